// Strict text conversion through iconv, for the POSIX side of the platform
// and the builder's own POSIX services.
//
// Contract: a pure function, any thread. False when a byte sequence is not
// valid in the source encoding or a character has no form in the target
// (out is then unspecified); never substitutes a character.
#pragma once

#include <string>

namespace wym {

bool IconvConvert(const char* to, const char* from, const std::string& in, std::string* out);

}  // namespace wym
