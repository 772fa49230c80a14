// The positioned byte stream through which every package byte is read.
//
// Contract: abstract, no data; the virtual table order below is fixed. Reads
// and writes are exact-length: a short read is a failure. The string
// operations are built on Read/Seek/Write through dynamic dispatch: every
// implementation forwards them to ReadPrefixedString / WritePrefixedString
// below. One thread uses a stream at a time.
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
  // With a buffer: reads u8 length L and L bytes, writes buffer[L] = 0, counter L+1.
  // Without one (peek): returns L and leaves the position unchanged.
  virtual uint32_t ReadShortString(char* buffer, uint32_t* outConsumed) = 0;
  // The same with a u32 length; counter L+4; the peek moves back by 4.
  virtual uint32_t ReadLongString(char* buffer, uint32_t* outConsumed) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count, uint32_t* outCount) = 0;
  // length 0: the text's own length (low 8 bits).
  virtual uint32_t WriteShortString(const char* text, uint8_t length, uint32_t* outWritten) = 0;
  virtual uint32_t WriteLongString(const char* text, uint32_t length, uint32_t* outWritten) = 0;
};

// The string operations on top of s.Read/Seek/Write, with a length prefix of
// prefixBytes (1 or 4) bytes, little-endian; the semantics are those of
// ReadShortString / ReadLongString and WriteShortString / WriteLongString.
uint32_t ReadPrefixedString(ByteStream& s, char* buffer, uint32_t* outConsumed, uint32_t prefixBytes);
uint32_t WritePrefixedString(ByteStream& s, const char* text, uint32_t length, uint32_t* outWritten,
                             uint32_t prefixBytes);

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
