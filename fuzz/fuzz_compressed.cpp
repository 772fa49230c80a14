// CompressedReader over one section of a file, read in pieces of random
// sizes. Input: byte 0 picks the buffer size, byte 1 seeds the piece sizes,
// byte 2 picks the source (bits 0-1: 0 memory, else a file), a section
// reaching to the end of the source (bit 3) and whether the rest is deflated
// here first (bit 2, so that most inputs are valid streams). What the reader delivers must be a
// prefix of what zlib itself makes of the section's bytes; an end must come
// exactly where zlib's stream ends, and a whole valid stream must not fail.
#include <zlib.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "io/compressed_reader.h"
#include "io/file_stream.h"
#include "io/memory_stream.h"

using namespace wym;

namespace {

struct Reference {
  const uint8_t* Out = nullptr;
  size_t Size = 0;
  bool Ended = false;  // Z_STREAM_END within the section
};

// zlib's own output for the section, up to a little past limit, straight
// into one buffer that is made once.
Reference Inflate(const uint8_t* data, size_t size, size_t limit) {
  static std::vector<uint8_t> buffer;
  if (buffer.size() < limit + 4096) buffer.resize(limit + 4096);
  Reference r;
  r.Out = buffer.data();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) std::abort();
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  for (;;) {
    z.next_out = buffer.data() + r.Size;
    z.avail_out = 4096;
    int rc = inflate(&z, Z_NO_FLUSH);
    r.Size = size_t(z.next_out - buffer.data());
    if (rc == Z_STREAM_END) {
      r.Ended = true;
      break;
    }
    if (rc != Z_OK || r.Size > limit) break;
  }
  inflateEnd(&z);
  return r;
}

void Fail(const char* what, size_t at) {
  std::fprintf(stderr, "compressed reader: %s (after %zu bytes)\n", what, at);
  std::abort();
}

// How much of a section's output is compared: past a few pieces the reader
// only repeats what it did, and a run that inflates more is mostly zlib.
// The reference goes on further than the last piece can reach.
constexpr size_t kOutputLimit = 256u << 10;
constexpr size_t kLongestPiece = 65536;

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
    section = fuzz::Deflate(section.data(), section.size(), 9);
  }
  std::vector<uint8_t> file = {'H', 'E', 'A', 'D'};
  const uint64_t offset = file.size();
  file.insert(file.end(), section.begin(), section.end());
  if (!toEnd) file.insert(file.end(), {'T', 'A', 'I', 'L', 0x78, 0x9C});
  const Reference reference = Inflate(section.data(), section.size(), kOutputLimit + kLongestPiece);

  fuzz::SandboxPlatform sys;
  MemoryStream memory(file.data(), file.size());
  FileStream container(sys);
  if (fromFile) {
    fuzz::ResetInstallation();
    fuzz::WriteScratchFile("section.bin", file.data(), file.size());
    if (container.OpenRead((fuzz::Root() + "section.bin").c_str(), kShareRead, kAttrNormal)) std::abort();
  }
  ByteStream& source = fromFile ? static_cast<ByteStream&>(container) : memory;

  CompressedReader reader(bufferSize);
  if (!reader.Open(source, offset, toEnd ? 0 : section.size())) {
    Fail("open failed", 0);
  }
  // What the reader delivered so far is the first `done` bytes of zlib's
  // output: each piece is checked against the next bytes of it.
  size_t done = 0;
  static std::vector<uint8_t> piece;
  InflateRead rc = InflateRead::kFull;
  for (int reads = 0; rc == InflateRead::kFull && done <= kOutputLimit && reads < (1 << 20); ++reads) {
    rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
    static const uint32_t kPieces[] = {0, 1, 2, 4, 3, 17, 1024, 8191, 8192, 8193, kLongestPiece};
    uint32_t want = kPieces[rng % 11];
    piece.assign(want + 1, 0xEE);
    uint32_t got = 0xFFFFFFFFu;
    rc = reader.Read(piece.data(), want, &got);
    if (rc == InflateRead::kFull && got != want) Fail("a full read delivered a different count", done);
    if (rc == InflateRead::kEnded && got > want) Fail("a read delivered more than asked", done);
    if (rc == InflateRead::kFailed) {
      if (got != 0 && got > want) Fail("a failed read delivered more than asked", done);
      got = got > want ? 0 : got;
    }
    if (piece[want] != 0xEE) Fail("a read wrote past the buffer", done);
    if (got > reference.Size - done || !std::equal(piece.begin(), piece.begin() + got, reference.Out + done))
      Fail("delivered bytes that zlib does not make of the section", done);
    done += got;
  }
  if (rc == InflateRead::kEnded) {
    if (!reference.Ended) Fail("reported an end where the zlib stream has none", done);
    if (done != reference.Size) Fail("ended before the stream's last byte", done);
    uint32_t got = 7;
    if (reader.Read(piece.data(), 1, &got) != InflateRead::kEnded || got != 0)
      Fail("a read after the end delivered more", 0);
  }
  if (rc == InflateRead::kFailed && reference.Ended && done < reference.Size)
    Fail("failed inside a whole valid stream", done);
  return 0;
}
