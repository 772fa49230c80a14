#include "patch/exe_diff.h"

#include <cstring>
#include <new>

#include "io/little_endian.h"
#include "patch/exe_predict.h"
#include "patch/extended_diff.h"
#include "patch/lzma_input.h"
#include "patch/x86_filter.h"

namespace wym {

namespace {

constexpr uint64_t kMaxOldSize = uint64_t(1) << 60;
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;

ResultCode ReadVarint(DiffInput& in, uint64_t* value) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t b;
    if (!in.Read(&b, 1)) return kResultReadFailed;
    if (shift == 63 && b > 1) return kResultBadDiff;
    v |= uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) {
      *value = v;
      return kResultOk;
    }
  }
  return kResultBadDiff;
}

// A varint no greater than limit.
ResultCode ReadBounded(DiffInput& in, uint64_t limit, uint64_t* value) {
  if (ResultCode r = ReadVarint(in, value); r != kResultOk) return r;
  return *value > limit ? kResultBadDiff : kResultOk;
}

// The image's description, read from the body and checked.
class ImageDescription {
 public:
  ~ImageDescription() {
    delete[] pieces_;
    delete[] index_;
  }

  ResultCode Read(DiffInput& in, uint16_t version) {
    image_.Block = ExePredictBlock(version);
    uint64_t arch = 0;
    if (ResultCode r = ReadBounded(in, kExeX64, &arch); r != kResultOk) return r;
    image_.Arch = uint8_t(arch);
    if (arch == kExeNone) return kResultOk;
    uint64_t imageSize = 0, count = 0;
    if (ResultCode r = ReadBounded(in, kMaxOldSize, &image_.OldSize); r != kResultOk) return r;
    if (ResultCode r = ReadVarint(in, &image_.ImageBase); r != kResultOk) return r;
    if (ResultCode r = ReadBounded(in, kAddressSpace - 1, &imageSize); r != kResultOk) return r;
    image_.ImageSize = uint32_t(imageSize);
    if (ResultCode r = ReadBounded(in, kExeMaxSections, &count); r != kResultOk) return r;
    if (count == 0) return kResultBadDiff;
    uint64_t end = 0;  // of the previous section in the file
    for (uint32_t s = 0; s < count; ++s) {
      uint64_t offset = 0, raw = 0, rva = 0, kind = 0;
      if (ResultCode r = ReadBounded(in, image_.OldSize, &offset); r != kResultOk) return r;
      if (ResultCode r = ReadBounded(in, image_.OldSize - offset, &raw); r != kResultOk) return r;
      if (ResultCode r = ReadBounded(in, kAddressSpace - 1, &rva); r != kResultOk) return r;
      if (ResultCode r = ReadBounded(in, kScanRvas, &kind); r != kResultOk) return r;
      if (offset < end || raw > kAddressSpace - 1 - rva) return kResultBadDiff;
      sections_[s] = {offset, uint32_t(raw), uint32_t(rva), uint8_t(kind)};
      end = offset + raw;
    }
    image_.Sections = sections_;
    image_.SectionCount = uint32_t(count);
    if (ResultCode r = ReadBounded(in, kExeMaxPieces, &count); r != kResultOk) return r;
    if (count > 0) {
      pieces_ = new (std::nothrow) ExePiece[count];
      if (pieces_ == nullptr) return kResultBadDiff;
    }
    uint64_t rva = 0;
    for (uint32_t k = 0; k < count; ++k) {
      uint64_t step = 0, delta = 0;
      if (ResultCode r = ReadBounded(in, kAddressSpace - 1 - rva, &step); r != kResultOk) return r;
      if (k > 0 && step == 0) return kResultBadDiff;
      if (ResultCode r = ReadBounded(in, kAddressSpace - 1, &delta); r != kResultOk) return r;
      rva += step;
      // Zigzag: the low bit is the sign.
      const uint32_t d = uint32_t(delta >> 1) ^ (0u - uint32_t(delta & 1));
      pieces_[k] = {uint32_t(rva), d};
    }
    image_.Pieces = pieces_;
    image_.PieceCount = uint32_t(count);
    // The index, then the memo.
    index_ = new (std::nothrow) uint32_t[kExePieceIndex + kExeMemo];
    if (index_ == nullptr) return kResultBadDiff;
    IndexPieces(&image_, index_);
    std::memset(index_ + kExePieceIndex, 0xFF, kExeMemo * sizeof(uint32_t));
    image_.Memo = index_ + kExePieceIndex;
    return kResultOk;
  }

  const ExeImage& Image() const { return image_; }

 private:
  ExeImage image_;
  ExeSection sections_[kExeMaxSections];
  ExePiece* pieces_ = nullptr;
  uint32_t* index_ = nullptr;
};

// The old file as predicted, one block (ExeImage.Block) at a time, and
// each only as far as a read needs it (a region often takes a few hundred
// bytes of a block); the last kHeldBytes of blocks read are kept (by their
// place modulo that many), since the regions of a file mostly go on near
// where the last one stopped.
constexpr uint32_t kHeldBytes = 1u << 20;
constexpr uint32_t kMaxHeldBlocks = kHeldBytes / kPredictBlock;
static_assert(kPredictBlock <= kPredictBlockFirst && kHeldBytes % kPredictBlockFirst == 0);
static_assert((kPredictBlock & (kPredictBlock - 1)) == 0 && (kPredictBlockFirst & (kPredictBlockFirst - 1)) == 0,
              "blocks are found by masks");
// A block is read from the old file in steps of at most kReadStep, as far
// as its scan needs it so far.
constexpr uint32_t kReadStep = 1024;

class PredictedOld final : public DiffOldFile {
 public:
  PredictedOld(DiffOldFile& old, const ExeImage& image)
      : old_(old),
        image_(image),
        block_(image.Block),
        shift_(uint32_t(__builtin_ctz(image.Block))),
        slots_(kHeldBytes / image.Block - 1),
        step_(image.Block < kReadStep ? image.Block : kReadStep) {}

  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (count == 0) return old_.ReadAt(position, buffer, 0);
    while (count > 0) {
      const uint64_t block = position & ~uint64_t(block_ - 1);
      if (block >= image_.OldSize) return old_.ReadAt(position, out, count);
      const uint32_t slot = uint32_t(block >> shift_) & slots_;
      Held& h = held_[slot];
      uint8_t* bytes = bytes_ + size_t(slot) * block_;
      if (!h.valid || block != h.at) {
        const uint64_t left = image_.OldSize - block;
        h.valid = true;
        h.at = block;
        h.size = left < block_ ? uint32_t(left) : block_;
        h.read = 0;
        h.scan = ExeBlockScan();
      }
      const uint32_t at = uint32_t(position - block);
      if (at >= h.size) return old_.ReadAt(position, out, count);
      const uint32_t n = h.size - at < count ? h.size - at : count;
      // The scan up to a byte looks at most kExeLookAhead bytes past it.
      uint32_t want = (at + n + kExeLookAhead + step_ - 1) / step_ * step_;
      if (want > h.size) want = h.size;
      if (h.read < want) {
        if (!old_.ReadAt(block + h.read, bytes + h.read, want - h.read)) {
          h.valid = false;
          return false;
        }
        h.read = want;
      }
      PredictBlockUpTo(image_, block, bytes, h.size, at + n, &h.scan);
      std::memcpy(out, bytes + at, n);
      out += n;
      position += n;
      count -= n;
    }
    return true;
  }

 private:
  DiffOldFile& old_;
  const ExeImage& image_;
  // A block's bytes and their log2; the mask of a held block's place; the
  // step of reading.
  const uint32_t block_, shift_, slots_, step_;
  struct Held {
    bool valid = false;
    uint64_t at = 0;
    uint32_t size = 0;
    uint32_t read = 0;  // the bytes read from the old file so far
    ExeBlockScan scan;
  };
  Held held_[kMaxHeldBlocks];
  uint8_t bytes_[kHeldBytes];  // the held blocks' bytes, block_ each
};

ResultCode Body(const DiffStreams& io, uint16_t version, DiffInput& body, uint32_t blockSize, uint64_t newSize) {
  ImageDescription description;
  if (ResultCode r = description.Read(body, version); r != kResultOk) return r;
  if (description.Image().Arch == kExeNone)
    return ApplyExtendedFrames(DiffStreams{body, io.Old, io.New, io.Monitor, io.StoredSize}, version, blockSize,
                               newSize);
  PredictedOld* old = new (std::nothrow) PredictedOld(io.Old, description.Image());
  if (old == nullptr) return kResultBadDiff;
  ResultCode r =
      ApplyExtendedFrames(DiffStreams{body, *old, io.New, io.Monitor, io.StoredSize}, version, blockSize, newSize);
  delete old;
  return r;
}

// The new bytes of the whole-file coding go out in pieces of this size.
constexpr uint32_t kWholePiece = 64u << 10;

// The whole file, decoded after the old one's first bytes.
ResultCode Whole(const DiffStreams& io, uint16_t version, LzmaInput& lzma, const uint8_t* props, uint64_t codedSize,
                 uint32_t presetSize, uint32_t blockSize, uint64_t newSize) {
  if (blockSize < kExtendedMinBlockSize || blockSize > kMaxDiffBlockSize) return kResultBadDiff;
  if (ResultCode r = lzma.Open(props, codedSize, LzmaPreset{kWholeWindow, presetSize}); r != kResultOk) return r;
  // The dictionary starts as the coder's did: the old file's first bytes,
  // their calls made absolute.
  uint8_t* preset = lzma.PresetBytes();
  for (uint32_t at = 0; at < presetSize;) {
    const uint32_t n = presetSize - at < kWholePiece ? presetSize - at : kWholePiece;
    if (!io.Old.ReadAt(at, preset + at, n)) return kResultOldReadFailed;
    at += n;
  }
  X86Encode(preset, presetSize);
  uint8_t* piece = new (std::nothrow) uint8_t[kWholePiece + kX86MaxSpan];
  if (piece == nullptr) return kResultBadDiff;
  DiffHeader header = {{}, version, blockSize, newSize};
  std::memcpy(header.Magic, kExtendedReaderMarker, 4);
  io.New.Begin(header);
  io.Monitor.Progress(0);
  // held: the last bytes of a piece whose calls are not yet undone (the
  // next piece finishes them).
  uint64_t written = 0;
  uint32_t held = 0, shown = 0;
  ResultCode r = kResultOk;
  while (written + held < newSize || held > 0) {
    if (io.Monitor.Cancelled()) {
      r = kResultCancelled;
      break;
    }
    const uint64_t left = newSize - written - held;
    const uint32_t n = left < kWholePiece ? uint32_t(left) : kWholePiece;
    if (!lzma.Read(piece + held, n)) {
      r = kResultReadFailed;
      break;
    }
    const uint32_t have = held + n;
    const uint32_t done = uint32_t(X86Decode(piece, have, written, written + have == newSize));
    if (!io.New.Write(piece, done)) {
      r = kResultNewWriteFailed;
      break;
    }
    written += done;
    held = have - done;
    std::memmove(piece, piece + done, held);
    if (const uint32_t v = PerMille(written, newSize); v > shown) io.Monitor.Progress(shown = v);
  }
  delete[] piece;
  if (r == kResultOk && !lzma.AtEnd()) r = kResultBadDiff;
  io.Monitor.Progress(PerMille(written, newSize));
  return r;
}

}  // namespace

ResultCode ApplyExeDiff(const DiffStreams& io, uint16_t version) {
  uint8_t h[13];
  if (!io.Data.Read(h, sizeof h)) return kResultReadFailed;
  const uint32_t blockSize = LoadU32(h);
  const uint64_t newSize = LoadU64(h + 4);
  const uint8_t coder = h[12];
  if (coder == 0) return Body(io, version, io.Data, blockSize, newSize);
  const bool whole = coder == 2 && version >= kExeDiffVersion;
  if (coder != 1 && !whole) return kResultBadDiff;
  uint8_t c[8 + kLzmaPropsSize + 4];
  if (!io.Data.Read(c, whole ? sizeof c : sizeof c - 4)) return kResultReadFailed;
  LzmaInput* lzma = new (std::nothrow) LzmaInput(io.Data);
  if (lzma == nullptr) return kResultBadDiff;
  ResultCode r = kResultOk;
  if (whole)
    r = Whole(io, version, *lzma, c + 8, LoadU64(c), LoadU32(c + 8 + kLzmaPropsSize), blockSize, newSize);
  else if ((r = lzma->Open(c + 8, LoadU64(c))) == kResultOk)
    r = Body(io, version, *lzma, blockSize, newSize);
  delete lzma;
  return r;
}

namespace {

ResultCode ApplyExeVersion(uint16_t version, const DiffStreams& io) { return ApplyExeDiff(io, version); }

}  // namespace

const DiffLayout kExeDiffLayout = {kExeDiffVersionFirst, kExeDiffVersion, &ApplyExeVersion};

}  // namespace wym
