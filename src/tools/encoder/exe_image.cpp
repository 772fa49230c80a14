/*
 * Reads the headers of a PE image, describes how code and data moved between two such images, and
 * changes the old file's bytes to match that description. ParsePe runs on both files first;
 * DescribeExe then turns the regions matched between them into section kinds and address moves,
 * which WriteExeDescription serializes. The prediction works from the same ExeImage, whose Block
 * the caller sets after DescribeExe. That image points into the description's own vectors, so the
 * description has to outlive it unchanged.
 */
#include "tools/encoder/exe_image.h"

#include <algorithm>
#include <cstring>

#include "io/little_endian.h"

namespace wym::encoder {

namespace {

constexpr uint32_t kCodeSection = 0x20, kExecutable = 0x20000000, kInitializedData = 0x40;

// Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes AC 02, and 0
// still takes one byte.
void Varint(Bytes& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}

// The address that file offset `at` loads at, and how many bytes from it
// on stay in the same piece of the image; false outside what loads.
bool AddressOf(const PeImage& im, uint64_t at, uint32_t* rva, uint64_t* run) {
  for (const PeSection& s : im.Sections) {
    if (at >= s.FileOffset && at < uint64_t(s.FileOffset) + s.RawSize) {
      *rva = s.Rva + uint32_t(at - s.FileOffset);
      *run = s.FileOffset + uint64_t(s.RawSize) - at;
      return true;
    }
  }
  // Header bytes load at their own file offset, so offset and address are the same here.
  if (at < im.HeaderSize) {
    *rva = uint32_t(at);
    *run = im.HeaderSize - at;
    return true;
  }
  return false;
}

}  // namespace

// data may be just the file's first size bytes: the headers must lie within size, while the
// sections are checked against fileSize. *image is written only on success.
bool ParsePe(const uint8_t* data, size_t size, uint64_t fileSize, PeImage* image) {
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const uint64_t pe = LoadU32(data + 0x3C);
  if (pe + 24 > size || std::memcmp(data + pe, "PE\0\0", 4) != 0) return false;
  const uint16_t machine = LoadU16(data + pe + 4);
  const uint32_t sections = LoadU16(data + pe + 6);
  const uint64_t optSize = LoadU16(data + pe + 20);
  const uint64_t opt = pe + 24;
  if (opt + optSize > size || optSize < 96) return false;
  const uint16_t magic = LoadU16(data + opt);
  PeImage im;
  if (machine == 0x8664 && magic == 0x20B) {
    im.Arch = kExeX64;
    im.ImageBase = LoadU64(data + opt + 24);
  } else if (machine == 0x14C && magic == 0x10B) {
    im.Arch = kExeX86;
    im.ImageBase = LoadU32(data + opt + 28);
  } else {
    return false;
  }
  im.ImageSize = LoadU32(data + opt + 56);
  im.HeaderSize = LoadU32(data + opt + 60);
  // The directory table starts later in the 64-bit optional header, whose base address and stack
  // and heap sizes are wider; the entry count is the four bytes before it.
  const uint64_t dirs = opt + (im.Arch == kExeX64 ? 112 : 96);
  const uint32_t dirCount = LoadU32(data + dirs - 4);
  // Entry 3 is the exception directory; it is read only when the header counts at least four
  // entries and has room for them.
  if (dirCount > 3 && dirs + 4 * 8 <= opt + optSize) im.ExceptionRva = LoadU32(data + dirs + 3 * 8);
  const uint64_t table = opt + optSize;
  if (table + uint64_t(sections) * 40 > size) return false;
  for (uint32_t k = 0; k < sections; ++k) {
    const uint8_t* h = data + table + 40 * k;
    PeSection s;
    std::memcpy(s.Name, h, 8);
    const uint32_t virtualSize = LoadU32(h + 8);
    s.Rva = LoadU32(h + 12);
    s.RawSize = LoadU32(h + 16);
    s.FileOffset = LoadU32(h + 20);
    s.Characteristics = LoadU32(h + 36);
    // Stored bytes past the virtual size are file padding: with 0x600 stored and a virtual size of
    // 0x5A4, 0x5A4 count.
    if (virtualSize != 0 && virtualSize < s.RawSize) s.RawSize = virtualSize;
    if (s.FileOffset >= fileSize || s.RawSize == 0) continue;
    if (s.FileOffset + uint64_t(s.RawSize) > fileSize) s.RawSize = uint32_t(fileSize - s.FileOffset);
    // Keeps the 32-bit address sums in AddressOf from wrapping.
    if (uint64_t(s.Rva) + s.RawSize > 0xFFFFFFFFu) continue;
    im.Sections.push_back(s);
  }
  // In file order, the pass below need compare a section only with the last one kept, and the
  // front one bounds the headers.
  std::sort(im.Sections.begin(), im.Sections.end(),
            [](const PeSection& a, const PeSection& b) { return a.FileOffset < b.FileOffset; });
  // Overlapping stored ranges are cut back to the earlier section's end.
  std::vector<PeSection> kept;
  for (PeSection s : im.Sections) {
    if (!kept.empty()) {
      const uint64_t end = uint64_t(kept.back().FileOffset) + kept.back().RawSize;
      if (s.FileOffset < end) {
        // With 0x400 to 0xA00 kept, a section at 0x800 of 0x400 bytes loses 0x200: it starts at
        // 0xA00 with 0x200 left, its address moved on equally.
        const uint64_t cut = end - s.FileOffset;
        if (cut >= s.RawSize) continue;
        s.FileOffset += uint32_t(cut), s.Rva += uint32_t(cut), s.RawSize -= uint32_t(cut);
      }
    }
    kept.push_back(s);
  }
  if (kept.empty()) return false;
  im.Sections = std::move(kept);
  if (im.HeaderSize > im.Sections.front().FileOffset) im.HeaderSize = im.Sections.front().FileOffset;
  *image = std::move(im);
  return true;
}

void DescribeExe(const PeImage& oldImage, uint64_t oldSize, const PeImage& newImage,
                 const std::vector<ExtendedRegion>& regions, ExeDescription* out) {
  out->Sections.clear();
  for (const PeSection& s : oldImage.Sections) {
    ExeSection e;
    e.FileOffset = s.FileOffset;
    e.RawSize = s.RawSize;
    e.Rva = s.Rva;
    const bool rsrc = std::strncmp(s.Name, ".rsrc", 8) == 0, reloc = std::strncmp(s.Name, ".reloc", 8) == 0;
    // The first match decides: an executable section is scanned as code even when it holds the
    // exception table. Resources and relocations that match neither earlier case keep the default
    // kind.
    if (s.Characteristics & (kCodeSection | kExecutable))
      e.Kind = kScanCode;
    else if (oldImage.ExceptionRva >= s.Rva && oldImage.ExceptionRva - s.Rva < s.RawSize)
      e.Kind = kScanRvas;
    else if ((s.Characteristics & kInitializedData) && !rsrc && !reloc)
      e.Kind = kScanPointers;
    if (out->Sections.size() < kExeMaxSections) out->Sections.push_back(e);
  }
  // Every region, cut where a section ends in either file, gives a piece:
  // the old addresses it covers went as far as the new ones are.
  struct Move {
    uint32_t OldRva, Length, Delta;
  };
  std::vector<Move> moves;
  for (const ExtendedRegion& r : regions) {
    for (uint64_t done = 0; done < r.Length;) {
      // Alignment is the old position minus the new one, so it may be negative.
      const int64_t oldAt = int64_t(r.NewStart + done) + r.Alignment;
      uint32_t oldRva = 0, newRva = 0;
      uint64_t oldRun = 0, newRun = 0;
      if (oldAt < 0) break;
      if (!AddressOf(oldImage, uint64_t(oldAt), &oldRva, &oldRun) ||
          !AddressOf(newImage, r.NewStart + done, &newRva, &newRun)) {
        ++done;  // bytes that do not load: passed over
        continue;
      }
      // Stops at the nearest of the old section's end, the new section's end and the region's end,
      // so one delta holds for the whole move.
      const uint64_t n = std::min({oldRun, newRun, r.Length - done});
      // The delta is modulo 2^32: a move from 0x3000 to 0x1000 gives 0xFFFFE000, and adding that
      // wraps back to 0x1000.
      moves.push_back({oldRva, uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu)), newRva - oldRva});
      done += n;
    }
  }
  // At equal old addresses the longest move comes first, so it claims the range and the shorter
  // ones are skipped as covered.
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
    return a.OldRva != b.OldRva ? a.OldRva < b.OldRva : a.Length > b.Length;
  });
  // Short regions say little about where code went: the shortest that
  // counts doubles until the pieces fit.
  for (uint32_t minLength = 24;; minLength *= 2) {
    out->Pieces.clear();
    uint64_t covered = 0;
    for (const Move& m : moves) {
      if (m.Length < minLength) continue;
      const uint64_t end = uint64_t(m.OldRva) + m.Length;
      if (end <= covered) continue;
      // An overlapping move keeps only its uncovered tail: after 0x1000 to 0x1100, a move covering
      // 0x1080 to 0x1180 with another delta starts its piece at 0x1100.
      const uint32_t from = uint32_t(std::max<uint64_t>(m.OldRva, covered));
      // The same delta as the last piece needs no new one, even across a gap, since a piece
      // records a start and a delta but no end.
      if (!out->Pieces.empty() && out->Pieces.back().Delta == m.Delta) {
        covered = end;
        continue;
      }
      if (!out->Pieces.empty() && out->Pieces.back().OldRva == from) out->Pieces.pop_back();
      if (!out->Pieces.empty() && out->Pieces.back().Delta == m.Delta) {
        covered = end;
        continue;
      }
      out->Pieces.push_back({from, m.Delta});
      covered = end;
    }
    if (out->Pieces.size() <= kExeMaxPieces) break;
  }
  ExeImage& im = out->Image;
  im.Arch = oldImage.Arch;
  im.OldSize = oldSize;
  im.ImageBase = oldImage.ImageBase;
  im.ImageSize = oldImage.ImageSize;
  // Borrowed pointers: changing either vector after this may leave the image pointing at freed
  // memory.
  im.Sections = out->Sections.data();
  im.SectionCount = uint32_t(out->Sections.size());
  im.Pieces = out->Pieces.data();
  im.PieceCount = uint32_t(out->Pieces.size());
}

// The architecture is not among these values: EncodeExe puts it in the byte before them. The order
// here is the format, so a change needs the reader to follow.
void WriteExeDescription(const ExeDescription& d, Bytes* out) {
  const ExeImage& im = d.Image;
  Varint(*out, im.OldSize);
  Varint(*out, im.ImageBase);
  Varint(*out, im.ImageSize);
  Varint(*out, im.SectionCount);
  for (uint32_t s = 0; s < im.SectionCount; ++s) {
    const ExeSection& e = im.Sections[s];
    Varint(*out, e.FileOffset);
    Varint(*out, e.RawSize);
    Varint(*out, e.Rva);
    Varint(*out, e.Kind);
  }
  Varint(*out, im.PieceCount);
  uint32_t rva = 0;
  for (uint32_t k = 0; k < im.PieceCount; ++k) {
    // Pieces ascend by old address, so the difference from the previous start is never negative.
    Varint(*out, im.Pieces[k].OldRva - rva);
    rva = im.Pieces[k].OldRva;
    const int32_t delta = int32_t(im.Pieces[k].Delta);
    // Folds the sign into the lowest bit, so that short moves either way stay short: 0x10 becomes
    // 0x20 and -0x10 becomes 0x1F.
    Varint(*out, (uint32_t(delta) << 1) ^ uint32_t(delta >> 31));
  }
}

// Leaves old untouched at the cost of a second buffer of its size; EncodeExe uses it when the
// index has to stay usable.
Bytes PredictOld(const Bytes& old, const ExeImage& image) {
  Bytes p(old);
  PredictInPlace(&p, image);
  return p;
}

void PredictInPlace(Bytes* old, const ExeImage& image) {
  const uint64_t size = std::min<uint64_t>(old->size(), image.OldSize);
  // Blocks lie at multiples of image.Block, which must not be zero or the loop would not advance.
  // The last may be shorter: 10000 bytes in blocks of 4096 end with one of 1808.
  for (uint64_t at = 0; at < size; at += image.Block)
    PredictBlock(image, at, old->data() + at, uint32_t(std::min<uint64_t>(image.Block, size - at)));
}

}  // namespace wym::encoder
