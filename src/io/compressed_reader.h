// The inflated bytes of one zlib section of a stream.
//
// Contract: owned by one file operation on the worker thread. The two
// buffers of B bytes live from construction to destruction, the inflater
// from Open to Close. The source stream stays the caller's and must stay
// open while the reader is open; the section is read through its ReadAt at
// the reader's own offset, so the source's position is neither used nor
// moved and the stream may be read elsewhere in between. Never reads past
// the section.
#pragma once

#include <cstdint>

#include "io/byte_stream.h"

namespace wym {

// What one Read did.
enum class InflateRead : uint8_t {
  kFull,    // all count bytes delivered
  kEnded,   // the stream has ended; *outCount says how many this call delivered
  kFailed,  // not open, or reading or inflating failed (and it stays failed)
};

class CompressedReader {
 public:
  explicit CompressedReader(uint32_t bufferSize);
  ~CompressedReader();
  CompressedReader(const CompressedReader&) = delete;
  CompressedReader& operator=(const CompressedReader&) = delete;

  // The section [offset, offset + size) of source; size 0: the rest of the
  // source from offset. False when the source cannot tell its size, the
  // offset lies beyond its end or the inflater cannot start.
  bool Open(ByteStream& source, uint64_t offset, uint64_t size);
  InflateRead Read(void* buffer, uint32_t count, uint32_t* outCount);
  void Close();
  // A second reader of the same section that goes on from where this one
  // stands, by itself (its own inflater and buffers, the same source);
  // nullptr when this one is not reading or the inflater cannot be copied.
  CompressedReader* Fork() const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace wym
