/*
 * Serves reads by copying from the viewed bytes, all or nothing; Read is ReadAt at position_,
 * which only Read and Seek move.
 */
#include "io/memory_stream.h"

#include <cstring>

#include "platform/platform.h"

namespace wym {

uint64_t MemoryStream::Seek(int64_t distance, uint32_t origin) {
  uint64_t base = 0;
  switch (origin) {
    case kSeekBegin:
      base = 0;
      break;
    case kSeekCurrent:
      base = position_;
      break;
    case kSeekEnd:
      base = size_;
      break;
    default:
      return kSeekFailed;
  }
  // Before the start is refused; beyond the end is allowed, as for a file.
  if (distance < 0 ? uint64_t(-(distance + 1)) >= base : uint64_t(distance) > ~base) return kSeekFailed;
  // A negative distance wraps as unsigned and the sum wraps back: base 10 and -3 give 7.
  position_ = base + uint64_t(distance);
  return position_;
}

OsError MemoryStream::Read(void* buffer, uint32_t count, uint32_t* outCount) {
  OsError rc = ReadAt(position_, buffer, count, outCount);
  if (!rc) position_ += count;
  return rc;
}

OsError MemoryStream::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  // Testing offset first keeps the subtraction from wrapping. With size 10, offset 8 and count 3,
  // only 2 bytes remain, so the read fails.
  if (offset > size_ || size_ - offset < count) return kErrHandleEof;
  if (count) std::memcpy(buffer, data_ + offset, count);
  if (outCount) *outCount = count;
  return kErrSuccess;
}

OsError MemoryStream::Write(const void*, uint32_t, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  return kErrAccessDenied;
}

}  // namespace wym
