// Little-endian, unaligned integers: the one place where bytes of a file
// format become numbers and back.
//
// Contract: pure functions on caller-owned bytes; any thread. Readers of a
// stream use ReadU8..ReadU64 (io/byte_stream.h), which decode with these.
#pragma once

#include <cstdint>

namespace wym {

// The width low bytes of p (1 to 8), first byte least significant.
inline uint64_t LoadLe(const uint8_t* p, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t(LoadLe(p, 2)); }
inline uint32_t LoadU32(const uint8_t* p) { return uint32_t(LoadLe(p, 4)); }
inline uint64_t LoadU64(const uint8_t* p) { return LoadLe(p, 8); }

inline void StoreLe(uint8_t* p, uint64_t v, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreU16(uint8_t* p, uint16_t v) { StoreLe(p, v, 2); }
inline void StoreU32(uint8_t* p, uint32_t v) { StoreLe(p, v, 4); }
inline void StoreU64(uint8_t* p, uint64_t v) { StoreLe(p, v, 8); }

}  // namespace wym
