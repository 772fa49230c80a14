// One code point appended to a text as UTF-8, for the builder's own texts
// (resource strings read back from UTF-16, case-folded names).
//
// Contract: a pure function, any thread; the caller has checked that the
// code point is one (below 0x110000).
#pragma once

#include <cstdint>
#include <string>

namespace wym::tools {

inline void AppendUtf8(uint32_t codePoint, std::string* out) {
  const uint32_t cp = codePoint;
  if (cp < 0x80) {
    *out += char(cp);
  } else if (cp < 0x800) {
    *out += char(0xC0 | (cp >> 6));
    *out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += char(0xE0 | (cp >> 12));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  } else {
    *out += char(0xF0 | (cp >> 18));
    *out += char(0x80 | ((cp >> 12) & 0x3F));
    *out += char(0x80 | ((cp >> 6) & 0x3F));
    *out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace wym::tools
