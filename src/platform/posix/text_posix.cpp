// The POSIX platform's code pages and the conversion of paths between the
// core's ANSI form and the native UTF-8 one.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/posix/iconv_text.h"
#include "platform/posix/posix_platform.h"

namespace wym {
namespace {

// Decides in both path conversions whether the bytes can be kept as they are, without asking for
// the locale's code page. An empty string counts as ASCII, so an empty path converts to an empty
// one.
bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

const char* IconvName(uint32_t codePage) {
  switch (codePage) {
    case kCodePageJapanese:
      return "CP932";
    case kCodePageSimplifiedChinese:
      return "CP936";
    case kCodePageKorean:
      return "CP949";
    case kCodePageTraditionalChinese:
      return "CP950";
    default:
      return "CP1252";  // not used: the Western page is converted by hand
  }
}

// Code page 1252 by hand: iconv refuses the five bytes that the page leaves
// undefined, where Windows passes them through as U+0081, U+008D, ... so
// that every byte string names some file, as it does there.
const uint16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes at most three bytes, so c must not exceed 0xFFFF; the values from k1252High and single
// bytes stay below that.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

std::string Utf8From1252(const std::string& in) {
  std::string out;
  // Only 0x80 to 0x9F need the table; other bytes equal their code points. Byte 0x80 gives U+20AC,
  // written as E2 82 AC.
  for (unsigned char b : in) AppendUtf8(b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : b, &out);
  return out;
}

// The reverse of Utf8From1252. It stops at the first character the page cannot hold, so after
// false out may contain the part converted so far.
bool Utf8To1252(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size();) {
    unsigned char b = in[i];
    uint32_t c;
    size_t n;
    if (b < 0x80) {
      c = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else
      return false;  // outside the page's reach (or not UTF-8)
    // A sequence cut off by the end of the string fails here, before its missing bytes are read.
    if (i + n > in.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char t = in[i + k];
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    i += n;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      *out += char(c);
      continue;
    }
    // What is left must be in the table, whose index gives the byte: C2 81 decodes to U+0081,
    // found at 1, and becomes byte 0x81. U+0080 is not in the table and fails.
    int found = -1;
    for (int k = 0; k < 32; ++k)
      if (k1252High[k] == c) found = k;
    if (found < 0) return false;
    *out += char(0x80 + found);
  }
  return true;
}

}  // namespace

namespace posix {

// The first variable that is set and not empty decides alone: LC_ALL=C with LANG=ja_JP.UTF-8 gives
// the Western page. The environment is read on each call, so a changed locale affects later
// conversions.
uint32_t CodePageFromLocale() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char* value = nullptr;
  for (const char* n : names) {
    const char* v = getenv(n);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return kCodePageWestern;
  struct Entry {
    const char* Prefix;
    uint32_t CodePage;
  };
  static const Entry kTable[] = {
      {"ja_JP", kCodePageJapanese}, {"zh_CN", kCodePageSimplifiedChinese},  {"zh_SG", kCodePageSimplifiedChinese},
      {"ko_KR", kCodePageKorean},   {"zh_TW", kCodePageTraditionalChinese}, {"zh_HK", kCodePageTraditionalChinese},
  };
  // Comparing only the prefix lets an encoding suffix follow, as in ja_JP.UTF-8.
  for (const Entry& e : kTable)
    if (strncmp(value, e.Prefix, strlen(e.Prefix)) == 0) return e.CodePage;
  return kCodePageWestern;
}

bool LeadByteOf(uint32_t codePage, uint8_t b) {
  switch (codePage) {
    case kCodePageJapanese:
      // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana, which must not
      // swallow the next byte.
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case kCodePageSimplifiedChinese:
    case kCodePageKorean:
    case kCodePageTraditionalChinese:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

OsError ToNative(const char* path, std::string* out) {
  if (!path) return kErrInvalidParameter;
  std::string in(path);
  if (IsAscii(in)) {
    *out = in;
  } else {
    uint32_t cp = CodePageFromLocale();
    if (cp == kCodePageWestern)
      *out = Utf8From1252(in);
    else if (!IconvConvert("UTF-8", IconvName(cp), in, out))
      return kErrNoUnicodeTranslation;
  }
  // Slashes are replaced only after the conversion, because a double-byte character may have 0x5C
  // as its second byte. In code page 932, 95 5C is one character and becomes E8 A1 A8, with no
  // backslash left to mistake for a separator.
  for (char& c : *out)
    if (c == '\\') c = '/';
  return kErrSuccess;
}

OsError FromNative(const std::string& native, std::string* out) {
  // Here the replacement comes first, for the same reason: in UTF-8 a slash byte is always a real
  // slash, while the converted text may contain 0x5C inside a character.
  std::string in(native);
  for (char& c : in)
    if (c == '/') c = '\\';
  if (IsAscii(in)) {
    *out = in;
    return kErrSuccess;
  }
  uint32_t cp = CodePageFromLocale();
  bool ok = cp == kCodePageWestern ? Utf8To1252(in, out) : IconvConvert(IconvName(cp), "UTF-8", in, out);
  return ok ? kErrSuccess : kErrNoUnicodeTranslation;
}

}  // namespace posix

uint32_t PosixPlatform::AnsiCodePage() { return posix::CodePageFromLocale(); }

bool PosixPlatform::IsLeadByte(uint32_t codePage, uint8_t byte) {
  // Code page 0 stands for the current ANSI page.
  return posix::LeadByteOf(codePage == 0 ? AnsiCodePage() : codePage, byte);
}

// Paths stay in the ANSI code page here: ToNative makes them UTF-8.
uint32_t PosixPlatform::PathCodePage() { return AnsiCodePage(); }

OsError PosixPlatform::PathFromAnsi(const char* text, char* out, uint32_t size) {
  if (!text) return kErrInvalidParameter;
  return posix::CopyOut(text, out, size) ? kErrSuccess : kErrInsufficientBuffer;
}

}  // namespace wym
