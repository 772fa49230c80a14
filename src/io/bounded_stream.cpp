#include "io/bounded_stream.h"

#include "platform/platform.h"

namespace wym {

// Returned for a read that would leave the package.
static constexpr uint32_t kPastLimit = kErrHandleEof;

BoundedStream::BoundedStream(ByteStream& inner, uint64_t start, uint64_t limit)
    : inner_(inner), start_(start), limit_(limit < start ? start : limit), position_(start) {}

uint64_t BoundedStream::Seek(int64_t distance, uint32_t origin) {
  uint64_t position = inner_.Seek(distance, origin);
  position_ = position;
  return position;
}

uint32_t BoundedStream::Read(void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (position_ == kSeekFailed || position_ < start_ || position_ > limit_ || count > limit_ - position_)
    return kPastLimit;
  uint32_t done = 0;
  uint32_t rc = inner_.Read(buffer, count, &done);
  if (rc != 0) {
    // The inner stream moved by an unknown amount; ask it where it stands.
    position_ = inner_.Seek(0, kSeekCurrent);
    return rc;
  }
  position_ += count;
  if (outCount) *outCount = count;
  return 0;
}

uint32_t BoundedStream::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (offset < start_ || offset > limit_ || count > limit_ - offset) return kPastLimit;
  return inner_.ReadAt(offset, buffer, count, outCount);
}

uint32_t BoundedStream::Write(const void*, uint32_t, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  return kErrAccessDenied;
}

uint64_t RemainingBytes(ByteStream& stream) {
  uint64_t size = stream.GetSize();
  uint64_t position = stream.Seek(0, kSeekCurrent);
  if (size == kSizeUnknown || position == kSeekFailed || position > size) return 0;
  return size - position;
}

}  // namespace wym
