// Lists the entries of a folder, named as the core names files: for the
// tests and the end-to-end package builder (the updater never lists one).
//
// Contract: a function of the file system, any thread. Names come without
// "." and "..", in the order the system gives them, folders with a trailing
// backslash, as 8-bit texts in the ANSI code page (natively converted as the
// POSIX platform converts paths). Returns 0, or an error code (Win32 codes,
// kErrNoUnicodeTranslation for a name without a form in the code page), in
// which case nothing is added to names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace wym::test {

OsError ListFolder(const char* folder, std::vector<std::string>* names);

}  // namespace wym::test
