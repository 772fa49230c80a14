// CompressedReader over one section of a file, read in pieces of random
// sizes. Input: byte 0 picks the buffer size, byte 1 seeds the piece sizes,
// byte 2 picks the source (bits 0-1: 0 memory, else a file), a section
// reaching to the end of the source (bit 3) and whether the rest is deflated
// here first (bit 2, so that most inputs are valid streams). What the reader delivers must be a
// prefix of what zlib itself makes of the section's bytes; an end must come
// exactly where zlib's stream ends, and a whole valid stream must not fail.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "io/compressed_reader.h"
#include "io/file_stream.h"
#include "io/memory_stream.h"

using namespace wym;

namespace {

struct Reference {
  std::vector<uint8_t> Out;
  bool Ended = false;  // Z_STREAM_END within the section
};

Reference Inflate(const uint8_t* data, size_t size, size_t limit) {
  Reference r;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  uint8_t chunk[4096];
  for (;;) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    r.Out.insert(r.Out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    if (rc == Z_STREAM_END) {
      r.Ended = true;
      break;
    }
    if (rc != Z_OK || r.Out.size() > limit) break;
  }
  inflateEnd(&z);
  return r;
}

void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "compressed reader: %s (after %zu bytes)\n", what, at);
  std::abort();
}

constexpr size_t kOutputLimit = 32u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint32_t kBufferSizes[] = {1, 2, 3, 7, 16, 64, 255, 1024, 8192};
  const uint32_t bufferSize = kBufferSizes[data[0] % 9];
  uint32_t rng = 0x9E3779B9u ^ (uint32_t(data[1]) * 0x01000193u);
  const bool fromFile = (data[2] & 3) != 0;
  const bool deflateHere = data[2] & 4;
  const bool toEnd = data[2] & 8;

  std::vector<uint8_t> section(data + 3, data + size);
  if (deflateHere) {
    uLongf bound = compressBound(uLong(section.size()));
    std::vector<uint8_t> packed(bound);
    if (compress2(packed.data(), &bound, section.data(), uLong(section.size()), 9) != Z_OK) std::abort();
    packed.resize(bound);
    section.swap(packed);
  }
  std::vector<uint8_t> file = {'H', 'E', 'A', 'D'};
  const uint64_t offset = file.size();
  file.insert(file.end(), section.begin(), section.end());
  if (!toEnd) file.insert(file.end(), {'T', 'A', 'I', 'L', 0x78, 0x9C});
  const Reference reference = Inflate(section.data(), section.size(), kOutputLimit);

  fuzz::SandboxPlatform sys;
  MemoryStream memory(file.data(), file.size());
  FileStream container(sys);
  if (fromFile) {
    fuzz::WriteScratchFile("section.bin", file.data(), file.size());
    if (container.OpenRead((fuzz::Root() + "section.bin").c_str(), kShareRead, kAttrNormal) != 0) std::abort();
  }
  ByteStream& source = fromFile ? static_cast<ByteStream&>(container) : memory;

  CompressedReader reader(bufferSize);
  if (reader.Open(source, offset, toEnd ? 0 : section.size()) != 0) {
    Fail("open failed", 0);
  }
  std::vector<uint8_t> delivered;
  std::vector<uint8_t> piece;
  uint32_t rc = 1;
  for (int reads = 0; rc == 1 && delivered.size() <= kOutputLimit && reads < (1 << 20); ++reads) {
    rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
    static const uint32_t kPieces[] = {0, 1, 2, 4, 3, 17, 1024, 8191, 8192, 8193, 65536};
    uint32_t want = kPieces[rng % 11];
    piece.assign(want + 1, 0xEE);
    uint32_t got = 0xFFFFFFFFu;
    rc = reader.Read(piece.data(), want, &got);
    if (rc == 1 && got != want) Fail("a full read delivered a different count", delivered.size());
    if (rc == 0 && got > want) Fail("a read delivered more than asked", delivered.size());
    if (rc == kReaderFailed) {
      if (got != 0 && got > want) Fail("a failed read delivered more than asked", delivered.size());
      got = got > want ? 0 : got;
    } else if (rc > 1) {
      Fail("unknown result", delivered.size());
    }
    if (piece[want] != 0xEE) Fail("a read wrote past the buffer", delivered.size());
    delivered.insert(delivered.end(), piece.begin(), piece.begin() + got);
    if (delivered.size() > reference.Out.size() ||
        !std::equal(delivered.begin(), delivered.end(), reference.Out.begin()))
      Fail("delivered bytes that zlib does not make of the section", delivered.size());
  }
  if (rc == 0) {
    if (!reference.Ended) Fail("reported an end where the zlib stream has none", delivered.size());
    if (delivered.size() != reference.Out.size()) Fail("ended before the stream's last byte", delivered.size());
    uint32_t got = 7;
    if (reader.Read(piece.data(), 1, &got) != 0 || got != 0) Fail("a read after the end delivered more", 0);
  }
  if (rc == kReaderFailed && reference.Ended && delivered.size() < reference.Out.size())
    Fail("failed inside a whole valid stream", delivered.size());
  return 0;
}
