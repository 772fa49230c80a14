/*
 * Converts text between UTF-8 and a package's code page: pure ASCII is copied unchanged without
 * asking the system, and other text goes through Recode with 65001, the number of UTF-8, on one
 * side.
 */
#include "tools/cli/codepage.h"

#include "tools/cli/host.h"

#include <cstdio>

namespace wym::cli {

namespace {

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
  return Recode(utf8, 65001, codePage, out);
}

bool ToUtf8(const std::string& bytes, uint32_t codePage, std::string* out) {
  if (IsAscii(bytes)) {
    *out = bytes;
    return true;
  }
  return Recode(bytes, codePage, 65001, out);
}

std::string Readable(const std::string& bytes, uint32_t codePage) {
  std::string s;
  if (ToUtf8(bytes, codePage ? codePage : 932, &s)) return s;
  // A failed conversion leaves s unspecified, so it is emptied before the escapes are built.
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
