// The end of the container in a possibly code-signed self-extracting file.
// Only the fields needed to find the security directory are read; anything
// that does not look like a well-formed image header leaves the container
// reaching to the end of the file, exactly as for an unsigned file.
#include "run/signed_image.h"

#include "io/byte_stream.h"
#include "io/little_endian.h"
#include "model/run_state.h"

namespace wym {
namespace {

// True when all count bytes at offset were read.
bool Fetch(ByteStream& stream, uint64_t offset, void* buffer, uint32_t count) {
  return stream.ReadAt(offset, buffer, count, nullptr) == kErrSuccess;
}

constexpr uint32_t kPeSignatureOffsetField = 0x3C;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kSecurityDirectory = 4;

}  // namespace

uint64_t ContainerEnd(ByteStream& stream, uint64_t fileSize) {
  uint8_t mz[2];
  if (!Fetch(stream, 0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z') return fileSize;
  uint8_t field[4];
  if (!Fetch(stream, kPeSignatureOffsetField, field, 4)) return fileSize;
  const uint64_t pe = LoadU32(field);
  // Signature, file header and the start of the optional header, all inside the image.
  uint8_t head[4 + kCoffHeaderSize + 2];
  if (pe + sizeof head > fileSize || !Fetch(stream, pe, head, sizeof head)) return fileSize;
  if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return fileSize;
  const uint32_t optionalSize = LoadU16(head + 4 + 16);
  const uint32_t magic = LoadU16(head + 4 + kCoffHeaderSize);

  // Where the count of directories and the directories themselves sit in
  // the optional header, for 32-bit and 64-bit images.
  uint32_t countAt, dirsAt;
  if (magic == 0x10B) {
    countAt = 92;
    dirsAt = 96;
  } else if (magic == 0x20B) {
    countAt = 108;
    dirsAt = 112;
  } else {
    return fileSize;
  }
  const uint32_t entryAt = dirsAt + 8 * kSecurityDirectory;
  if (optionalSize < entryAt + 8) return fileSize;
  const uint64_t optional = pe + 4 + kCoffHeaderSize;
  if (!Fetch(stream, optional + countAt, field, 4) || LoadU32(field) <= kSecurityDirectory) return fileSize;
  uint8_t entry[8];
  if (!Fetch(stream, optional + entryAt, entry, 8)) return fileSize;
  // The security directory holds a file offset, not an address.
  const uint64_t tableOffset = LoadU32(entry);
  const uint64_t tableSize = LoadU32(entry + 4);
  if (tableSize == 0 || tableOffset < kSelfExtractOffset || tableOffset + tableSize > fileSize) return fileSize;
  return tableOffset;
}

}  // namespace wym
