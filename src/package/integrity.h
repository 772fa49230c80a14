// The trailing MD5 digest of a package.
//
// Contract: runs on the worker thread inside ApplyPackage. Reads the package
// through the stream's ReadAt, so the stream's position (where the header
// reader stands) is neither used nor moved; holds nothing after it returns.
// Sends nothing: the driver tells the check (event 17) once it knows in
// which texts, that is after the check.
#pragma once

#include <cstdint>

#include "model/result_code.h"

namespace wym {

class ByteStream;
struct RunState;

// The package of size bytes (the digest included) from offset in the
// stream: 0, kResultCancelled, kResultReadFailed or kResultIntegrityMismatch.
ResultCode CheckPackageIntegrity(ByteStream& stream, uint64_t offset, uint64_t size, RunState& state);

}  // namespace wym
