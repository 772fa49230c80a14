#include "patch/exe_predict.h"

#include "io/little_endian.h"

namespace wym {

namespace {

// What a byte may start, as bits: a rel32 opcode, the 0F escape, FF, a REX
// prefix, a two-operand instruction whose ModRM may name a memory operand
// and that carries no immediate after it, an x86 immediate address; and
// the 0F-escaped moves, compares and widening loads of that kind.
enum : uint8_t { kRel = 1, kEscape = 2, kIndirect = 4, kRex = 8, kModRm = 16, kImmediate = 32, kEscapedModRm = 64 };

struct OpTable {
  uint8_t bits[256] = {};
  constexpr OpTable() {
    bits[0xE8] = bits[0xE9] = kRel;
    bits[0x0F] = kEscape;
    bits[0xFF] = kIndirect;
    for (int r = 0x40; r <= 0x4F; ++r) bits[r] = kRex;
    const uint8_t modrm[] = {0x01, 0x03, 0x09, 0x0B, 0x11, 0x13, 0x19, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31,
                             0x33, 0x39, 0x3B, 0x63, 0x84, 0x85, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D};
    for (uint8_t op : modrm) bits[op] |= kModRm;
    bits[0x68] |= kImmediate, bits[0xA1] |= kImmediate, bits[0xA3] |= kImmediate;
    for (int r = 0xB8; r <= 0xBF; ++r) bits[r] |= kImmediate;
    const uint8_t escaped[] = {0x10, 0x11, 0x28, 0x29, 0x2E, 0x2F, 0x6F, 0x7F,
                               0xB6, 0xB7, 0xBE, 0xBF, 0x54, 0x57, 0x58, 0x59};
    for (uint8_t op : escaped) bits[op] |= kEscapedModRm;
  }
};
constexpr OpTable kOps;

// ExeDelta, starting from the piece of the last look-up: the addresses
// that a scan asks for from one block mostly fall into one piece.
class Deltas {
 public:
  explicit Deltas(const ExeImage& im) : im_(im) {}
  uint32_t At(uint32_t rva) {
    const ExePiece* p = im_.Pieces;
    const uint32_t n = im_.PieceCount;
    if (hint_ < n && p[hint_].OldRva <= rva && (hint_ + 1 == n || rva < p[hint_ + 1].OldRva)) return p[hint_].Delta;
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (p[mid].OldRva <= rva)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == 0) return 0;
    hint_ = lo - 1;
    return p[hint_].Delta;
  }

 private:
  const ExeImage& im_;
  uint32_t hint_ = 0;
};

bool RipOperand(uint8_t modrm) { return (modrm & 0xC7) == 0x05; }

// The code of one section's part of a block: p[0 .. len), at address rva.
void ScanCode(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t rva) {
  const bool x64 = im.Arch == kExeX64;
  const uint8_t starts = uint8_t(kRel | kEscape | kIndirect | kModRm | (x64 ? kRex : kImmediate));
  Deltas from(im), to(im);
  for (uint32_t i = 0; i + 5 <= len;) {
    const uint8_t op = p[i];
    const uint8_t bits = kOps.bits[op];
    if ((bits & starts) == 0) {
      ++i;
      continue;
    }
    const uint8_t next = p[i + 1];
    uint32_t field = 0, end = 0;  // relative: the address counts from end
    bool absolute = false;
    if (op == 0xE8 || op == 0xE9) {
      field = i + 1, end = i + 5;
    } else if (op == 0x0F && (next & 0xF0) == 0x80) {
      field = i + 2, end = i + 6;
    } else if (op == 0xFF && (next == 0x15 || next == 0x25)) {
      field = i + 2, end = i + 6, absolute = !x64;
    } else if (x64 && (bits & kRex) && (kOps.bits[next] & kModRm) && RipOperand(p[i + 2])) {
      field = i + 3, end = i + 7;
    } else if (op == 0x0F && (kOps.bits[next] & kEscapedModRm) && RipOperand(p[i + 2])) {
      field = i + 3, end = i + 7, absolute = !x64;
    } else if ((bits & kModRm) && RipOperand(next)) {
      field = i + 2, end = i + 6, absolute = !x64;
    } else if (!x64 && (bits & kImmediate)) {
      field = i + 1, end = i + 5, absolute = true;
    }
    if (end == 0 || end > len) {
      ++i;
      continue;
    }
    const uint32_t v = LoadU32(p + field);
    if (absolute) {
      const uint32_t target = v - uint32_t(im.ImageBase);
      if (target < im.ImageSize) {
        StoreU32(p + field, v + to.At(target));
        i = end;
        continue;
      }
    } else {
      const uint32_t source = rva + end;
      const uint32_t target = source + v;
      if (target < im.ImageSize) {
        StoreU32(p + field, v + to.At(target) - from.At(source));
        i = end;
        continue;
      }
    }
    ++i;
  }
}

// Aligned absolute addresses (or, with rvas, relative ones) in data.
void ScanAddresses(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t rva, bool rvas) {
  const uint32_t width = rvas || im.Arch == kExeX86 ? 4 : 8;
  uint32_t i = (width - (rva & (width - 1))) & (width - 1);
  Deltas to(im);
  for (; i + width <= len; i += width) {
    if (rvas) {
      const uint32_t v = LoadU32(p + i);
      if (v >= kMinTableRva && v < im.ImageSize) StoreU32(p + i, v + to.At(v));
    } else if (width == 4) {
      const uint32_t v = LoadU32(p + i);
      const uint32_t target = v - uint32_t(im.ImageBase);
      if (target < im.ImageSize) StoreU32(p + i, v + to.At(target));
    } else {
      const uint64_t v = LoadU64(p + i);
      const uint64_t target = v - im.ImageBase;
      if (target < im.ImageSize) StoreU64(p + i, v + to.At(uint32_t(target)));
    }
  }
}

}  // namespace

uint32_t ExeDelta(const ExeImage& image, uint32_t rva) { return Deltas(image).At(rva); }

void PredictBlock(const ExeImage& image, uint64_t at, uint8_t* bytes, uint32_t n) {
  const uint64_t end = at + n;
  for (uint32_t s = 0; s < image.SectionCount; ++s) {
    const ExeSection& sec = image.Sections[s];
    const uint64_t secEnd = sec.FileOffset + sec.RawSize;
    if (sec.Kind == kScanNone || secEnd <= at || sec.FileOffset >= end) continue;
    const uint64_t from = sec.FileOffset > at ? sec.FileOffset : at;
    const uint64_t to = secEnd < end ? secEnd : end;
    uint8_t* p = bytes + (from - at);
    const uint32_t len = uint32_t(to - from);
    const uint32_t rva = sec.Rva + uint32_t(from - sec.FileOffset);
    if (sec.Kind == kScanCode)
      ScanCode(image, p, len, rva);
    else
      ScanAddresses(image, p, len, rva, sec.Kind == kScanRvas);
  }
}

}  // namespace wym
