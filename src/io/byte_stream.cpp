/*
 * Builds the typed reads on the stream's virtual Read: the integers pass through ReadLe, and a
 * short string gets its length byte from ReadU8. Nothing is rewound on failure, so a string whose
 * text cannot be read has already consumed its length byte.
 */
#include "io/byte_stream.h"

#include "io/little_endian.h"

namespace wym {

OsError ByteStream::ReadShortString(char* buffer, uint32_t* outConsumed) {
  uint8_t length = 0;
  OsError rc = ReadU8(*this, &length);
  if (!rc) rc = Read(buffer, length, nullptr);
  if (rc) return rc;
  // The length is at most 255, so the terminator lands at index 255 at the latest.
  buffer[length] = 0;
  if (outConsumed) *outConsumed = uint32_t(length) + 1;
  return kErrSuccess;
}

OsError ReadLe(ByteStream& stream, uint32_t width, uint64_t* value) {
  uint8_t bytes[8] = {};
  OsError rc = stream.Read(bytes, width, nullptr);
  *value = !rc ? LoadLe(bytes, width) : 0;
  return rc;
}

OsError ReadU8(ByteStream& stream, uint8_t* value) {
  uint64_t v = 0;
  OsError rc = ReadLe(stream, 1, &v);
  *value = uint8_t(v);
  return rc;
}

OsError ReadU16(ByteStream& stream, uint16_t* value) {
  uint64_t v = 0;
  OsError rc = ReadLe(stream, 2, &v);
  *value = uint16_t(v);
  return rc;
}

OsError ReadU32(ByteStream& stream, uint32_t* value) {
  uint64_t v = 0;
  OsError rc = ReadLe(stream, 4, &v);
  *value = uint32_t(v);
  return rc;
}

OsError ReadU64(ByteStream& stream, uint64_t* value) { return ReadLe(stream, 8, value); }

}  // namespace wym
