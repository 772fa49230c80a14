// A read-only view of one package's bytes inside its container.
//
// Contract: wraps a ByteStream that the caller owns and keeps open for the
// view's lifetime; positions are those of the underlying stream (absolute),
// but the view keeps its own: it reads through the inner stream's ReadAt,
// ahead in pieces of up to 64 KB (never past the limit), so that a header
// read field by field costs a read a piece, and the inner stream's position
// is neither used nor moved. Reads that would pass the limit fail without
// touching the underlying stream, so a damaged header can never read the
// trailing digest or the next package as if it were its own. GetSize reports
// the limit, which lets every reader compare a length from the package with
// what remains. One thread.
#pragma once

#include <cstdint>

#include "io/byte_stream.h"

namespace wym {

class BoundedStream : public ByteStream {
 public:
  // Bytes [start, limit) of inner are readable; the view starts at start.
  BoundedStream(ByteStream& inner, uint64_t start, uint64_t limit);
  ~BoundedStream() override;
  BoundedStream(const BoundedStream&) = delete;
  BoundedStream& operator=(const BoundedStream&) = delete;

  uint64_t GetSize() override { return limit_; }
  // The view's own position; kSeekEnd counts from the limit. A position
  // before 0 is refused; one beyond the limit is kept, and reads there fail.
  uint64_t Seek(int64_t distance, uint32_t origin) override;
  OsError Read(void* buffer, uint32_t count, uint32_t* outCount) override;
  // Through the inner stream's ReadAt, within [start, limit) like Read.
  OsError ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) override;
  // The view never writes.
  OsError Write(const void* buffer, uint32_t count, uint32_t* outCount) override;

 private:
  ByteStream& inner_;
  uint64_t start_;
  uint64_t limit_;
  uint64_t position_;
  uint8_t* ahead_ = nullptr;  // the bytes [aheadAt_, aheadAt_ + aheadFill_) of inner
  uint32_t aheadSize_ = 0;
  uint64_t aheadAt_ = 0;
  uint32_t aheadFill_ = 0;
};

// Bytes between the stream's position and its size (GetSize); 0 when either
// is unknown or the position lies beyond the end.
uint64_t RemainingBytes(ByteStream& stream);

}  // namespace wym
