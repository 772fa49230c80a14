#include "tools/cli/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace wym::cli {

namespace {

std::string IconvName(uint32_t codePage) {
  if (codePage == 65001) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

bool Convert(const std::string& in, const std::string& from, const std::string& to, std::string* out) {
  out->clear();
  if (in.empty()) return true;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buf(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buf.data();
  size_t dstLeft = buf.size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == size_t(-1) || srcLeft != 0) return false;
  out->assign(buf.data(), buf.size() - dstLeft);
  return true;
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

bool FromUtf8(const std::string& utf8, uint32_t codePage, std::string* out) {
  if (IsAscii(utf8)) {
    *out = utf8;
    return true;
  }
  return Convert(utf8, "UTF-8", IconvName(codePage), out);
}

bool ToUtf8(const std::string& bytes, uint32_t codePage, std::string* out) {
  if (IsAscii(bytes)) {
    *out = bytes;
    return true;
  }
  return Convert(bytes, IconvName(codePage), "UTF-8", out);
}

std::string Readable(const std::string& bytes, uint32_t codePage) {
  std::string s;
  if (ToUtf8(bytes, codePage ? codePage : 932, &s)) return s;
  s.clear();
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x80) {
      s += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s;
}

}  // namespace wym::cli
