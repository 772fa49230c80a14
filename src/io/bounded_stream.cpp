/*
 * Gives a window onto another stream with its own position and one read-ahead buffer, allocated by
 * the first read that needs it. Read serves bytes from that buffer while the position lies inside
 * it, and otherwise refills it or reads straight into the caller's memory. Seek moves only the
 * position, so a short move back can still be served from the buffer.
 */
#include "io/bounded_stream.h"

#include <cstring>

#include "io/chunk_size.h"
#include "platform/platform.h"

namespace wym {

// Returned for a read that would leave the package.
static constexpr OsError kPastLimit = kErrHandleEof;

BoundedStream::BoundedStream(ByteStream& inner, uint64_t start, uint64_t limit)
    : inner_(inner), start_(start), limit_(limit < start ? start : limit), position_(start) {}

BoundedStream::~BoundedStream() { delete[] ahead_; }

uint64_t BoundedStream::Seek(int64_t distance, uint32_t origin) {
  const uint64_t base = origin == kSeekBegin ? 0 : origin == kSeekCurrent ? position_ : limit_;
  // Negating distance + 1 and adding 1 afterwards gets the magnitude without overflow even for the
  // smallest int64: -5 becomes 4, then 5, refused when base is below 5.
  if (origin > kSeekEnd || (distance < 0 && uint64_t(-(distance + 1)) + 1 > base)) return kSeekFailed;
  const uint64_t target = base + uint64_t(distance);
  if (distance > 0 && target < base) return kSeekFailed;
  position_ = target;
  return position_;
}

OsError BoundedStream::Read(void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  // The position is checked against the limit first, so the subtraction cannot wrap: at position
  // 90 with limit 100, a count of 10 passes and 11 fails.
  if (position_ < start_ || position_ > limit_ || count > limit_ - position_) return kPastLimit;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t left = count;
  const uint64_t from = position_;  // where a failed read leaves the view
  while (left != 0) {
    if (position_ >= aheadAt_ && position_ - aheadAt_ < aheadFill_) {
      const uint64_t at = position_ - aheadAt_;
      const uint32_t n = aheadFill_ - uint32_t(at) < left ? aheadFill_ - uint32_t(at) : left;
      std::memcpy(out, ahead_ + at, n);
      out += n;
      left -= n;
      position_ += n;
      continue;
    }
    const uint64_t rest = limit_ - position_;
    if (ahead_ == nullptr) {
      aheadSize_ = limit_ - start_ < kChunkSize ? uint32_t(limit_ - start_) : kChunkSize;
      ahead_ = new uint8_t[aheadSize_ ? aheadSize_ : 1];
    }
    // A read as large as the piece goes straight to its destination.
    if (left >= aheadSize_) {
      if (OsError rc = inner_.ReadAt(position_, out, left, nullptr)) {
        position_ = from;
        return rc;
      }
      position_ += left;
      break;
    }
    const uint32_t piece = rest < aheadSize_ ? uint32_t(rest) : aheadSize_;
    // A failed read may leave ahead_ partly overwritten, so the buffer counts as empty until the
    // read has succeeded.
    aheadFill_ = 0;
    if (OsError rc = inner_.ReadAt(position_, ahead_, piece, nullptr)) {
      position_ = from;
      return rc;
    }
    aheadAt_ = position_;
    aheadFill_ = piece;
  }
  if (outCount) *outCount = count;
  return kErrSuccess;
}

OsError BoundedStream::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (offset < start_ || offset > limit_ || count > limit_ - offset) return kPastLimit;
  return inner_.ReadAt(offset, buffer, count, outCount);
}

OsError BoundedStream::Write(const void*, uint32_t, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  return kErrAccessDenied;
}

// The position is taken by a seek of distance 0, which leaves it where it was.
uint64_t RemainingBytes(ByteStream& stream) {
  uint64_t size = stream.GetSize();
  uint64_t position = stream.Seek(0, kSeekCurrent);
  if (size == kSizeUnknown || position == kSeekFailed || position > size) return 0;
  return size - position;
}

}  // namespace wym
