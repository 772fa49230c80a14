// Conversions between UTF-8 (the builder's own texts and file names) and the
// 8-bit code pages that packages hold, through the system's converter.
//
// Contract: pure functions, any thread; false when a character has no form
// in the target code page (the output is then unspecified).
#pragma once

#include <cstdint>
#include <string>

namespace wym::cli {

bool FromUtf8(const std::string& utf8, uint32_t codePage, std::string* out);
bool ToUtf8(const std::string& bytes, uint32_t codePage, std::string* out);
// Bytes for display: converted when possible, else with \xNN escapes.
std::string Readable(const std::string& bytes, uint32_t codePage);

}  // namespace wym::cli
