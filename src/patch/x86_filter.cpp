#include "patch/x86_filter.h"

#include "io/little_endian.h"

namespace wym {

namespace {

// The instruction at p (left bytes from it on): its length, and where its
// displacement starts; 0 when it is none of the three forms. p[0] and p[1]
// are never a displacement's bytes (a displacement starts at least two
// bytes after its instruction), and p[2] is looked at only when p[1] is 8B
// or 8D, where no instruction starts.
size_t Span(const uint8_t* p, size_t left, size_t* at) {
  if (p[0] == 0xE8) {
    *at = 1;
    return left >= 5 ? 5 : 0;
  }
  if (left >= 6 && p[0] == 0xFF && (p[1] == 0x15 || p[1] == 0x25)) {
    *at = 2;
    return 6;
  }
  if (left >= 7 && (p[0] == 0x48 || p[0] == 0x4C) && (p[1] == 0x8B || p[1] == 0x8D) && (p[2] & 0xC7) == 0x05) {
    *at = 3;
    return 7;
  }
  return 0;
}

// The bytes that may start one of the forms.
constexpr bool IsLead(uint8_t b) { return b == 0xE8 || b == 0xFF || b == 0x48 || b == 0x4C; }
struct LeadTable {
  bool Lead[256];
  constexpr LeadTable() : Lead() {
    for (int b = 0; b < 256; ++b) Lead[b] = IsLead(uint8_t(b));
  }
};
constexpr LeadTable kLeads;

// The scan both directions share, from data[0] on; stops where an
// instruction might not fit (unless last); returns that place.
template <bool kEncode>
size_t Convert(uint8_t* data, size_t size, uint32_t position, bool last) {
  const size_t end = last ? size : (size >= kX86MaxSpan ? size - kX86MaxSpan + 1 : 0);
  size_t i = 0;
  while (i < end) {
    // Most bytes start none of the forms: passed over in a loop of their own.
    while (i < end && !kLeads.Lead[data[i]]) ++i;
    if (i == end) break;
    size_t at = 0;
    const size_t span = Span(data + i, size - i, &at);
    if (span == 0) {
      ++i;
      continue;
    }
    const uint32_t v = LoadU32(data + i + at);
    // Between -2^24 and 2^24 - 1: the top byte is 00 or FF, and so is the
    // result's.
    if (((v + 0x01000000u) & 0xFE000000u) == 0) {
      const uint32_t next = position + uint32_t(i + span);
      uint32_t w = (kEncode ? v + next : v - next) & 0x01FFFFFFu;
      if (w & 0x01000000u) w |= 0xFE000000u;
      StoreU32(data + i + at, w);
    }
    i += span;
  }
  return i < size ? i : size;
}

}  // namespace

void X86Encode(uint8_t* data, size_t size) { Convert<true>(data, size, 0, true); }

size_t X86Decode(uint8_t* data, size_t size, uint64_t position, bool last) {
  return Convert<false>(data, size, uint32_t(position), last);
}

}  // namespace wym
