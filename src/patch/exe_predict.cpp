#include "patch/exe_predict.h"

#include <cstring>

#include "io/little_endian.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ExeDelta. From starts from the piece of its last look-up: the places
// that a scan asks for from one block mostly fall into one piece. To
// first tries the piece that the memo last found near the address (the
// same functions and data are the targets of many references), then
// searches the pieces that the index leaves (all of them without one),
// without a branch on each step: the targets of a block's references go
// anywhere.
class Deltas {
 public:
  explicit Deltas(const ExeImage& im) : im_(im) {}
  uint32_t From(uint32_t rva) {
    const ExePiece* p = im_.Pieces;
    const uint32_t n = im_.PieceCount;
    if (hint_ < n && p[hint_].OldRva <= rva && (hint_ + 1 == n || rva < p[hint_ + 1].OldRva)) return p[hint_].Delta;
    const uint32_t k = Below(rva);
    if (k == 0) return 0;
    hint_ = k - 1;
    return p[hint_].Delta;
  }
  uint32_t To(uint32_t rva) const {
    const ExePiece* p = im_.Pieces;
    const uint32_t n = im_.PieceCount;
    uint32_t* memo = im_.Memo != nullptr ? im_.Memo + ((rva >> 4) & (kExeMemo - 1)) : nullptr;
    if (memo != nullptr) {
      const uint32_t k = *memo;
      if (k < n && p[k].OldRva <= rva && (k + 1 == n || rva < p[k + 1].OldRva)) return p[k].Delta;
    }
    const uint32_t k = Below(rva);
    if (k == 0) return 0;
    if (memo != nullptr) *memo = k - 1;
    return p[k - 1].Delta;
  }

 private:
  // How many pieces start at or below rva.
  uint32_t Below(uint32_t rva) const {
    uint32_t lo = 0, hi = im_.PieceCount;  // the count lies in [lo, hi]
    if (im_.PieceIndex != nullptr) {
      const uint32_t b = rva >> im_.IndexShift;
      if (b < im_.IndexSize) {
        lo = im_.PieceIndex[b];
        if (b + 1 < im_.IndexSize) hi = im_.PieceIndex[b + 1];
      } else {
        lo = im_.PieceIndex[im_.IndexSize - 1];
      }
    }
    const ExePiece* base = im_.Pieces + lo;
    uint32_t n = hi - lo;
    if (n == 0) return lo;
    while (n > 1) {
      const uint32_t half = n / 2;
      base = base[half].OldRva <= rva ? base + half : base;
      n -= half;
    }
    return uint32_t(base - im_.Pieces) + (base->OldRva <= rva ? 1 : 0);
  }

  const ExeImage& im_;
  uint32_t hint_ = 0;
};

// The fields' loads and stores: the scan's inner loop.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
#else
template <typename T>
T Load(const uint8_t* p) {
  return T(LoadLe(p, sizeof(T)));
}
template <typename T>
void Store(uint8_t* p, T v) {
  StoreLe(p, v, sizeof(T));
}
#endif

bool RipOperand(uint8_t modrm) { return (modrm & 0xC7) == 0x05; }

// The reference that the scan of code takes at p[i] (i + 5 <= len), its
// field rewritten: the position after it, or 0 when none starts there.
uint32_t TakeAt(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t i, uint32_t rva, Deltas& from, Deltas& to) {
  const bool x64 = im.Arch == kExeX64;
  const uint8_t starts = uint8_t(kRel | kEscape | kIndirect | kModRm | (x64 ? kRex : kImmediate));
  const uint8_t op = p[i];
  const uint8_t bits = kOps.bits[op];
  if ((bits & starts) == 0) return 0;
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
  if (end == 0 || end > len) return 0;
  const uint32_t v = Load<uint32_t>(p + field);
  if (absolute) {
    const uint32_t target = v - uint32_t(im.ImageBase);
    if (target >= im.ImageSize) return 0;
    Store<uint32_t>(p + field, v + to.To(target));
  } else {
    const uint32_t source = rva + end;
    const uint32_t target = source + v;
    if (target >= im.ImageSize) return 0;
    Store<uint32_t>(p + field, v + to.To(target) - from.From(source));
  }
  return end;
}

// Whether a reference may start at p[i] (i + 5 <= len): every position
// where TakeAt takes one, and some more. Its opcode calls or jumps (E8,
// E9, 0F 8x); or it may take a ModRM and the next byte is a RIP-relative
// one; or it is a REX prefix or the 0F escape and the byte after the next
// is; or on x86 it carries an immediate address.
bool MayStart(const uint8_t* p, uint32_t i, bool x64) {
  const uint8_t b0 = p[i], b1 = p[i + 1], b2 = p[i + 2];
  if ((b0 & 0xFE) == 0xE8 || (b0 == 0x0F && (b1 & 0xF0) == 0x80)) return true;
  if (RipOperand(b1) && (kOps.bits[b0] & (kIndirect | kModRm))) return true;
  if (RipOperand(b2) && ((b0 & 0xF0) == 0x40 || b0 == 0x0F)) return true;
  return !x64 && (kOps.bits[b0] & kImmediate);
}

// MayStart for the positions [base, base + 64) below limit (the positions
// i with i + 5 <= len), as bits.
uint64_t Candidates(const uint8_t* p, uint32_t base, uint32_t limit, bool x64) {
  uint64_t mask = 0;
  uint32_t k = 0;
#if defined(__SSE2__)
  // Sixteen positions at a time while their three bytes each lie inside;
  // a ModRM opcode is FF, 63, 84..8F or (op & C5) == 01: some more than
  // the table's, never fewer.
  const auto is = [](__m128i v, int mask, int value) {
    return _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(mask))), _mm_set1_epi8(char(value)));
  };
  for (; k < 64 && base + k + 16 <= limit; k += 16) {
    const uint8_t* q = p + base + k;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
    const __m128i escape = is(v0, 0xFF, 0x0F);
    const __m128i modrm = _mm_or_si128(_mm_or_si128(is(v0, 0xFF, 0xFF), is(v0, 0xFF, 0x63)),
                                       _mm_or_si128(is(v0, 0xF0, 0x80), is(v0, 0xC5, 0x01)));
    __m128i m = _mm_or_si128(is(v0, 0xFE, 0xE8), _mm_and_si128(escape, is(v1, 0xF0, 0x80)));
    m = _mm_or_si128(m, _mm_and_si128(is(v1, 0xC7, 0x05), modrm));
    m = _mm_or_si128(m, _mm_and_si128(is(v2, 0xC7, 0x05), _mm_or_si128(escape, is(v0, 0xF0, 0x40))));
    if (!x64)
      m = _mm_or_si128(m, _mm_or_si128(_mm_or_si128(is(v0, 0xFF, 0x68), is(v0, 0xFD, 0xA1)), is(v0, 0xF8, 0xB8)));
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(m))) << k;
  }
#endif
  for (; k < 64 && base + k < limit; ++k)
    if (MayStart(p, base + k, x64)) mask |= uint64_t(1) << k;
  return mask;
}

int LowestBit(uint64_t v) { return __builtin_ctzll(v); }

// The code of one section's part of a block: p[0 .. len), at address rva.
// Front to back, a reference's field skipped once taken; only the
// positions that may start one are looked at. The scan goes on from
// position start and looks at the positions below stop; it returns where
// it would go on.
uint32_t ScanCode(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t rva, uint32_t start, uint32_t stop) {
  if (len < 5) return stop;
  const bool x64 = im.Arch == kExeX64;
  const uint32_t limit = len - 4 < stop ? len - 4 : stop;
  Deltas from(im), to(im);
  uint32_t i = start;
  for (uint32_t base = start; base < limit; base += 64) {
    uint64_t mask = Candidates(p, base, limit, x64);
    if (i > base) mask = i - base >= 64 ? 0 : mask & (~uint64_t(0) << (i - base));
    while (mask != 0) {
      const uint32_t at = base + uint32_t(LowestBit(mask));
      const uint32_t end = TakeAt(im, p, len, at, rva, from, to);
      mask &= mask - 1;
      if (end == 0) continue;
      i = end;
      mask = i - base >= 64 ? 0 : mask & (~uint64_t(0) << (i - base));
    }
  }
  return i > stop ? i : stop;
}

// Aligned absolute addresses (or, with rvas, relative ones) in data, as
// ScanCode goes: from start, those below stop.
uint32_t ScanAddresses(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t rva, bool rvas, uint32_t start,
                       uint32_t stop) {
  const uint32_t width = rvas || im.Arch == kExeX86 ? 4 : 8;
  uint32_t i = start + ((width - ((rva + start) & (width - 1))) & (width - 1));
  Deltas to(im);
  for (; i < stop && i + width <= len; i += width) {
    if (rvas) {
      const uint32_t v = Load<uint32_t>(p + i);
      if (v >= kMinTableRva && v < im.ImageSize) Store<uint32_t>(p + i, v + to.To(v));
    } else if (width == 4) {
      const uint32_t v = Load<uint32_t>(p + i);
      const uint32_t target = v - uint32_t(im.ImageBase);
      if (target < im.ImageSize) Store<uint32_t>(p + i, v + to.To(target));
    } else {
      const uint64_t v = Load<uint64_t>(p + i);
      const uint64_t target = v - im.ImageBase;
      if (target < im.ImageSize) Store<uint64_t>(p + i, v + to.To(uint32_t(target)));
    }
  }
  return i;
}

}  // namespace

uint32_t ExeDelta(const ExeImage& image, uint32_t rva) { return Deltas(image).To(rva); }

void IndexPieces(ExeImage* image, uint32_t* index) {
  uint8_t shift = 8;
  while (shift < 32 && (uint64_t(image->ImageSize) >> shift) >= kExePieceIndex) ++shift;
  const uint32_t size = uint32_t((uint64_t(image->ImageSize) >> shift) + 1);
  uint32_t k = 0;
  for (uint32_t b = 0; b < size; ++b) {
    const uint64_t start = uint64_t(b) << shift;
    while (k < image->PieceCount && image->Pieces[k].OldRva < start) ++k;
    index[b] = k;
  }
  image->PieceIndex = index;
  image->IndexSize = size;
  image->IndexShift = shift;
}

void PredictBlockUpTo(const ExeImage& image, uint64_t at, uint8_t* bytes, uint32_t n, uint32_t upTo,
                      ExeBlockScan* scan) {
  if (upTo > n) upTo = n;
  if (upTo <= scan->Done) return;
  const uint64_t end = at + n;
  for (uint32_t s = scan->Section; s < image.SectionCount; ++s) {
    const ExeSection& sec = image.Sections[s];
    const uint64_t secEnd = sec.FileOffset + sec.RawSize;
    if (sec.Kind == kScanNone || secEnd <= at || sec.FileOffset >= end) continue;
    const uint32_t from = uint32_t(sec.FileOffset > at ? sec.FileOffset - at : 0);
    const uint32_t to = uint32_t(secEnd < end ? secEnd - at : n);
    if (from >= upTo) {
      scan->Section = s;
      scan->Next = 0;
      break;
    }
    const uint32_t start = scan->Next > from ? scan->Next - from : 0;
    const uint32_t stop = (upTo < to ? upTo : to) - from;
    uint8_t* p = bytes + from;
    const uint32_t len = to - from;
    const uint32_t rva = sec.Rva + uint32_t(at + from - sec.FileOffset);
    const uint32_t next = sec.Kind == kScanCode ? ScanCode(image, p, len, rva, start, stop)
                                                : ScanAddresses(image, p, len, rva, sec.Kind == kScanRvas, start, stop);
    if (upTo < to) {  // the part goes on past what was asked for
      scan->Section = s;
      scan->Next = from + next;
      break;
    }
    scan->Section = s + 1;
    scan->Next = 0;
  }
  scan->Done = upTo;
}

void PredictBlock(const ExeImage& image, uint64_t at, uint8_t* bytes, uint32_t n) {
  ExeBlockScan scan;
  PredictBlockUpTo(image, at, bytes, n, n, &scan);
}

}  // namespace wym
