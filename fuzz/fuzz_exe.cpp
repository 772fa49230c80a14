// Executable-layout data (what follows "WYF " and the version) applied by
// the updater's applier (ApplyExeDiff) to an old file of code-like bytes
// (calls, jumps, RIP-relative loads, pointers), through the header, the
// LZMA decoder, the image's description and the predicted old file. It
// must never write past the new size the header gives. When the body is
// plain and describes no image, the result and every byte must be those
// of the extended layout (ApplyExtendedDiff) over the same frames; when it
// describes one, those of the extended layout over the old file predicted
// whole, block by block (PredictBlock), so the applier's kept blocks and
// its reads in pieces change nothing. Inputs of odd length are read as the
// layout's first version (blocks of 4 KiB), of even length as the current
// one (512 bytes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diff_memory.h"
#include "patch/diff_format.h"
#include "patch/exe_diff.h"
#include "patch/exe_predict.h"
#include "patch/extended_diff.h"

using namespace wym;

namespace {

using Bytes = std::vector<uint8_t>;

// 20 KiB: five predicted blocks, full of references.
Bytes OldFile() {
  Bytes b(20 << 10);
  uint32_t x = 12345;
  for (size_t i = 0; i < b.size(); ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = uint8_t(x >> 16);
  }
  for (size_t i = 0; i + 16 < b.size(); i += 16 + (b[i] & 7)) {
    const uint8_t k = b[i + 1] % 4;
    if (k == 0) b[i] = 0xE8;
    if (k == 1) b[i] = 0x0F, b[i + 1] = 0x85;
    if (k == 2) b[i] = 0x48, b[i + 1] = 0x8B, b[i + 2] = 0x05;
    b[i + 4] = b[i + 5] = 0;  // small displacements: targets inside the image
  }
  return b;
}

using Input = fuzz::MemoryInput;
using Old = fuzz::MemoryOldFile;
using Out = fuzz::MemoryOutput;
using Quiet = fuzz::QuietMonitor;

// The image description as the applier reads it, again, from a plain body:
// the old file predicted whole, and where the frames start; false when the
// description is not one the applier takes.
bool PredictWhole(const uint8_t* d, size_t n, uint32_t block, Bytes* predicted, size_t* frames) {
  size_t at = 0;
  auto varint = [&](uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= n) return false;
      const uint8_t b = d[at++];
      if (shift == 63 && b > 1) return false;
      *v |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  };
  uint64_t arch, oldSize, base, imageSize, count;
  if (!varint(&arch) || (arch != kExeX64 && arch != kExeX86)) return false;
  if (!varint(&oldSize) || !varint(&base) || !varint(&imageSize) || !varint(&count)) return false;
  if (oldSize > predicted->size() || imageSize >= (uint64_t(1) << 32) || count == 0 || count > kExeMaxSections)
    return false;
  std::vector<ExeSection> sections;
  uint64_t end = 0;
  for (uint64_t s = 0; s < count; ++s) {
    uint64_t off, raw, rva, kind;
    if (!varint(&off) || !varint(&raw) || !varint(&rva) || !varint(&kind)) return false;
    if (off > oldSize || raw > oldSize - off || rva >= (uint64_t(1) << 32) || kind > kScanRvas || off < end ||
        raw > (uint64_t(1) << 32) - 1 - rva)
      return false;
    sections.push_back({off, uint32_t(raw), uint32_t(rva), uint8_t(kind)});
    end = off + raw;
  }
  if (!varint(&count) || count > kExeMaxPieces) return false;
  std::vector<ExePiece> pieces;
  uint64_t rva = 0;
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t step, delta;
    if (!varint(&step) || !varint(&delta) || step > (uint64_t(1) << 32) - 1 - rva || (k > 0 && step == 0) ||
        delta >= (uint64_t(1) << 32))
      return false;
    rva += step;
    pieces.push_back({uint32_t(rva), uint32_t(delta >> 1) ^ (0u - uint32_t(delta & 1))});
  }
  ExeImage im;
  im.Arch = uint8_t(arch);
  im.OldSize = oldSize;
  im.ImageBase = base;
  im.ImageSize = uint32_t(imageSize);
  im.Sections = sections.data();
  im.SectionCount = uint32_t(sections.size());
  im.Pieces = pieces.data();
  im.PieceCount = uint32_t(pieces.size());
  im.Block = block;
  for (uint64_t b = 0; b < oldSize; b += block)
    PredictBlock(im, b, predicted->data() + b, uint32_t(oldSize - b < block ? oldSize - b : block));
  *frames = at;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Bytes old = OldFile();
  Input in(data, size);
  Old o(old);
  Out w;
  Quiet quiet;
  // Both versions of the layout, which cut the old file into blocks of
  // their own sizes: inputs of odd and even lengths.
  const uint16_t version = size % 2 ? kExeDiffVersionFirst : kExeDiffVersion;
  const uint32_t block = ExePredictBlock(version);
  // A whole-coded file of a few hundred bytes can decode into megabytes:
  // its new file stops at 64 KiB, as a full disk would stop it, so that
  // runs stay quick (the streams after the first start well before).
  if (size >= 13 && data[12] == 2) w.limit = 64u << 10;
  const ResultCode result = ApplyExeDiff(DiffStreams{in, o, w, quiet, size}, version);
  if (result != kResultReadFailed && size >= 13 && w.newSize < w.bytes.size()) {
    std::fprintf(stderr, "written past the new size\n");
    std::abort();
  }
  // A plain body: the same as the extended layout's frames.
  if (size < 14 || data[12] != 0) return 0;
  Bytes predicted = old;
  size_t frames = 1;
  if (data[13] != kExeNone && !PredictWhole(data + 13, size - 13, block, &predicted, &frames)) return 0;
  Bytes same(data, data + 12);
  same.insert(same.end(), data + 13 + frames, data + size);
  Input sameIn(same.data(), same.size());
  Old predictedOld(predicted);
  Out sameOut;
  const ResultCode expected = ApplyExtendedDiff(DiffStreams{sameIn, predictedOld, sameOut, quiet, same.size()});
  if (result != expected || (result == kResultOk && w.bytes != sameOut.bytes)) {
    std::fprintf(stderr, "the applier says %#x, the extended frames over the predicted file %#x\n", result, expected);
    std::abort();
  }
  return 0;
}
