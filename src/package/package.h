// The driver that applies one package, and the rules that a table name of a
// package must keep.
//
// Contract: ApplyPackage runs on the worker thread, once per package, with
// the container's open stream; it reads the header and tables through the
// package parser (package_reader.h) over a view of the package that ends
// before its digest, and every other byte at its own offset: the stream's
// position is neither used nor moved. The entry lists and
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

// True when the last character of text (a path, in the platform's path
// encoding) is a backslash: a double-byte character ending in byte 0x5C
// does not count.
// Without a platform the last byte is tested.
bool EndsWithBackslash(Platform* sys, const char* text);

}  // namespace wym
