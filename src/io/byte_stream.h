// The positioned byte stream through which every package byte is read.
//
// Contract: abstract, no data. Reads and writes are exact-length: a short
// read is a failure. ReadShortString is built on Read alone (by dynamic
// dispatch), so it behaves the same over every implementation. One thread
// uses a stream at a time.
#pragma once

#include <cstdint>

namespace wym {

class ByteStream {
 public:
  virtual ~ByteStream() {}
  // Size of the whole underlying file, or all bits set when unknown.
  virtual uint64_t GetSize() = 0;
  // New absolute position, or all bits set when the move is refused.
  virtual uint64_t Seek(int64_t distance, uint32_t origin) = 0;
  // Exactly count bytes, 0 on success (counter = count); else non-zero, counter 0.
  virtual uint32_t Read(void* buffer, uint32_t count, uint32_t* outCount) = 0;
  // The same from the absolute offset, without using or moving the position.
  virtual uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count, uint32_t* outCount) = 0;

  // A u8 length L and L bytes into buffer (kTextSize bytes), then buffer[L] =
  // 0; the counter, when given, becomes L + 1. 0 or the failed Read's error,
  // the counter untouched.
  uint32_t ReadShortString(char* buffer, uint32_t* outConsumed);
};

constexpr uint64_t kSeekFailed = ~uint64_t(0);
constexpr uint64_t kSizeUnknown = ~uint64_t(0);

// Reads a little-endian integer of the given width (1 to 8 bytes for
// ReadLe); 0 or the stream's error, with the value 0 on an error.
uint32_t ReadLe(ByteStream& stream, uint32_t width, uint64_t* value);
uint32_t ReadU8(ByteStream& stream, uint8_t* value);
uint32_t ReadU16(ByteStream& stream, uint16_t* value);
uint32_t ReadU32(ByteStream& stream, uint32_t* value);
uint32_t ReadU64(ByteStream& stream, uint64_t* value);

}  // namespace wym
