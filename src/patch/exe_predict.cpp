#include "patch/exe_predict.h"

#include "io/little_endian.h"

namespace wym {

namespace {

// Two-operand instructions whose ModRM may name a memory operand and that
// carry no immediate after it.
bool ModRmOp(uint8_t op) {
  switch (op) {
    case 0x01: case 0x03: case 0x09: case 0x0B: case 0x11: case 0x13: case 0x19: case 0x1B:
    case 0x21: case 0x23: case 0x29: case 0x2B: case 0x31: case 0x33: case 0x39: case 0x3B:
    case 0x63: case 0x84: case 0x85: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8D:
      return true;
    default:
      return false;
  }
}
// The same after the 0F escape: moves, compares and widening loads.
bool EscapedModRmOp(uint8_t op) {
  switch (op) {
    case 0x10: case 0x11: case 0x28: case 0x29: case 0x2E: case 0x2F: case 0x6F: case 0x7F:
    case 0xB6: case 0xB7: case 0xBE: case 0xBF: case 0x54: case 0x57: case 0x58: case 0x59:
      return true;
    default:
      return false;
  }
}
bool RipOperand(uint8_t modrm) { return (modrm & 0xC7) == 0x05; }

// The code of one section's part of a block: p[0 .. len), at address rva.
void ScanCode(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t rva) {
  const bool x64 = im.Arch == kExeX64;
  for (uint32_t i = 0; i + 5 <= len;) {
    const uint8_t op = p[i];
    const uint8_t next = p[i + 1];
    uint32_t field = 0, end = 0;  // relative: the address counts from end
    bool absolute = false;
    if (op == 0xE8 || op == 0xE9) {
      field = i + 1, end = i + 5;
    } else if (op == 0x0F && (next & 0xF0) == 0x80) {
      field = i + 2, end = i + 6;
    } else if (op == 0xFF && (next == 0x15 || next == 0x25)) {
      field = i + 2, end = i + 6, absolute = !x64;
    } else if (x64 && (op & 0xF0) == 0x40 && ModRmOp(next) && RipOperand(p[i + 2])) {
      field = i + 3, end = i + 7;
    } else if (op == 0x0F && EscapedModRmOp(next) && RipOperand(p[i + 2])) {
      field = i + 3, end = i + 7, absolute = !x64;
    } else if (ModRmOp(op) && RipOperand(next)) {
      field = i + 2, end = i + 6, absolute = !x64;
    } else if (!x64 && (op == 0x68 || op == 0xA1 || op == 0xA3 || (op >= 0xB8 && op <= 0xBF))) {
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
        StoreU32(p + field, v + ExeDelta(im, target));
        i = end;
        continue;
      }
    } else {
      const uint32_t from = rva + end;
      const uint32_t target = from + v;
      if (target < im.ImageSize) {
        StoreU32(p + field, v + ExeDelta(im, target) - ExeDelta(im, from));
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
  for (; i + width <= len; i += width) {
    if (rvas) {
      const uint32_t v = LoadU32(p + i);
      if (v >= kMinTableRva && v < im.ImageSize) StoreU32(p + i, v + ExeDelta(im, v));
    } else if (width == 4) {
      const uint32_t v = LoadU32(p + i);
      const uint32_t target = v - uint32_t(im.ImageBase);
      if (target < im.ImageSize) StoreU32(p + i, v + ExeDelta(im, target));
    } else {
      const uint64_t v = LoadU64(p + i);
      const uint64_t target = v - im.ImageBase;
      if (target < im.ImageSize) StoreU64(p + i, v + ExeDelta(im, uint32_t(target)));
    }
  }
}

}  // namespace

uint32_t ExeDelta(const ExeImage& image, uint32_t rva) {
  // The last piece that starts at or below rva.
  uint32_t lo = 0, hi = image.PieceCount;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (image.Pieces[mid].OldRva <= rva)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? 0 : image.Pieces[lo - 1].Delta;
}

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
