#include "io/byte_stream.h"

#include "io/little_endian.h"
#include "platform/platform.h"  // the seek origins

namespace wym {

// The string forms, built on Read/Seek/Write by dynamic dispatch only.

uint32_t ReadPrefixedString(ByteStream& s, char* buffer, uint32_t* outConsumed, uint32_t prefixBytes) {
  uint8_t prefix[4] = {0, 0, 0, 0};
  uint32_t rc = s.Read(prefix, prefixBytes, nullptr);
  if (rc != 0) return rc;
  uint32_t length = LoadU32(prefix);
  if (buffer == nullptr) {
    // A peek: back to the prefix, and the length in place of a result.
    s.Seek(-int64_t(prefixBytes), kSeekCurrent);
    return length;
  }
  rc = s.Read(buffer, length, nullptr);
  if (rc != 0) return rc;
  buffer[length] = 0;
  if (outConsumed) *outConsumed = length + prefixBytes;
  return 0;
}

uint32_t WritePrefixedString(ByteStream& s, const char* text, uint32_t length, uint32_t* outWritten,
                             uint32_t prefixBytes) {
  if (outWritten) *outWritten = 0;
  uint8_t prefix[4];
  StoreU32(prefix, length);
  uint32_t rc = s.Write(prefix, prefixBytes, nullptr);
  if (rc != 0) return rc;
  if (outWritten) *outWritten += prefixBytes;
  rc = s.Write(text, length, nullptr);
  if (rc != 0) return rc;
  if (outWritten) *outWritten += length;
  return 0;
}

uint32_t ReadLe(ByteStream& stream, uint32_t width, uint64_t* value) {
  uint8_t bytes[8] = {};
  uint32_t rc = stream.Read(bytes, width, nullptr);
  *value = rc == 0 ? LoadLe(bytes, width) : 0;
  return rc;
}

uint32_t ReadU8(ByteStream& stream, uint8_t* value) {
  uint64_t v = 0;
  uint32_t rc = ReadLe(stream, 1, &v);
  *value = uint8_t(v);
  return rc;
}

uint32_t ReadU16(ByteStream& stream, uint16_t* value) {
  uint64_t v = 0;
  uint32_t rc = ReadLe(stream, 2, &v);
  *value = uint16_t(v);
  return rc;
}

uint32_t ReadU32(ByteStream& stream, uint32_t* value) {
  uint64_t v = 0;
  uint32_t rc = ReadLe(stream, 4, &v);
  *value = uint32_t(v);
  return rc;
}

uint32_t ReadU64(ByteStream& stream, uint64_t* value) { return ReadLe(stream, 8, value); }

}  // namespace wym
