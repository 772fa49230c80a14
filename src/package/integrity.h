// The trailing MD5 digest of a package.
#pragma once

#include <cstdint>

#include "model/result_code.h"

namespace wym {

class ByteStream;
struct RunState;

// The stream stands at the package's first byte; size includes the digest.
// 0 (stream back at the first byte), 1, kResultReadFailed or kResultIntegrityMismatch.
ResultCode CheckPackageIntegrity(ByteStream& stream, uint64_t size, RunState& state);

}  // namespace wym
