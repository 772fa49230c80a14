// The driver that applies one package, and the rules that a table name of a
// package must keep.
//
// Contract: ApplyPackage runs on the worker thread, once per package, with
// the container's open stream; it positions the stream itself and reads the
// header and tables through the package parser (package_reader.h) over a
// view of the package that ends before its digest. The entry lists and
// documents live for one call. Everything the user sees goes through
// RunState.Ui.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "model/result_code.h"
#include "model/file_entry.h"
#include "model/run_state.h"

namespace wym {

class FileStream;
class ByteStream;

ResultCode ApplyPackage(FileStream& stream, PackageRecord& package, RunState& state);

// True when a table name stays a plain file inside the target folder: not
// absolute, drive-qualified or UNC, no "\\?\" form, no ".." or empty
// component, no colon, no component ending in a dot or space, no DOS device
// name, no byte 0 inside the name. Slashes count as separators here.
// With a platform, a double-byte character of the system's code page whose
// second byte is 0x5C stays one character, as the file system reads it;
// without one every 0x5C byte separates.
bool IsSafeEntryName(const char* name, uint32_t length, Platform* sys = nullptr);

// True when the last character of text (a path, in the platform's path
// encoding) is a backslash: a double-byte character ending in byte 0x5C
// does not count.
// Without a platform the last byte is tested.
bool EndsWithBackslash(Platform* sys, const char* text);

}  // namespace wym
