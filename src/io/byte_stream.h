// The positioned byte stream through which every package byte is read.
//
// Contract: abstract, no data. Reads and writes are exact-length: a short
// read is a failure. ReadShortString is built on Read alone (by dynamic
// dispatch), so it behaves the same over every implementation. One thread
// uses a stream at a time.
#pragma once

#include <cstdint>

#include "platform/os_error.h"

namespace wym {

class ByteStream {
 public:
  virtual ~ByteStream() {}
  // Size of the whole underlying file, or all bits set when unknown.
  virtual uint64_t GetSize() = 0;
  // New absolute position, or all bits set when the move is refused.
  virtual uint64_t Seek(int64_t distance, uint32_t origin) = 0;
  // Exactly count bytes: kErrSuccess (counter = count), else the error, counter 0.
  virtual OsError Read(void* buffer, uint32_t count, uint32_t* outCount) = 0;
  // The same from the absolute offset, without using or moving the position.
  virtual OsError ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) = 0;
  virtual OsError Write(const void* buffer, uint32_t count, uint32_t* outCount) = 0;

  // A u8 length L and L bytes into buffer (kTextSize bytes), then buffer[L] =
  // 0; the counter, when given, becomes L + 1. kErrSuccess or the failed
  // Read's error, the counter untouched.
  OsError ReadShortString(char* buffer, uint32_t* outConsumed);
};

constexpr uint64_t kSeekFailed = ~uint64_t(0);
constexpr uint64_t kSizeUnknown = ~uint64_t(0);

// Reads a little-endian integer of the given width (1 to 8 bytes for
// ReadLe); kErrSuccess or the stream's error, with the value 0 on an error.
OsError ReadLe(ByteStream& stream, uint32_t width, uint64_t* value);
OsError ReadU8(ByteStream& stream, uint8_t* value);
OsError ReadU16(ByteStream& stream, uint16_t* value);
OsError ReadU32(ByteStream& stream, uint32_t* value);
OsError ReadU64(ByteStream& stream, uint64_t* value);

}  // namespace wym
