// The one size of a piece of bulk data read or written at a time: package
// data, digests, copies of the old file, the read-ahead of a bounded stream.
//
// Contract: a constant; any thread.
#pragma once

#include <cstdint>

namespace wym {

// Large enough that a big file costs few calls, small enough that a cancel
// is still noticed within a fraction of a millisecond and that a buffer of
// it is never a burden.
constexpr uint32_t kChunkSize = 64u << 10;

}  // namespace wym
