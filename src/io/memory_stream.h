// A read-only ByteStream over bytes in memory: the package reader's source
// where the bytes are already loaded (wym info, the fuzz targets, tests).
//
// Contract: views bytes that the caller owns and keeps unchanged for the
// stream's lifetime; copies nothing. Writes fail with kErrAccessDenied. A
// read that the bytes cannot satisfy fails with kErrHandleEof and moves
// nothing. One thread.
#pragma once

#include <cstdint>

#include "io/byte_stream.h"

namespace wym {

class MemoryStream : public ByteStream {
 public:
  MemoryStream(const void* data, uint64_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  uint64_t GetSize() override { return size_; }
  uint64_t Seek(int64_t distance, uint32_t origin) override;
  OsError Read(void* buffer, uint32_t count, uint32_t* outCount) override;
  OsError ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) override;
  OsError Write(const void* buffer, uint32_t count, uint32_t* outCount) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace wym
