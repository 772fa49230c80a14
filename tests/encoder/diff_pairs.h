// The table of file pairs that every difference layout's round trip runs
// over, and the byte helpers that make them.
//
// Contract: test code; pure functions of their seeds.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "tools/encoder/diff_encoder.h"

namespace wym::encoder {

inline Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(rng());
  return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

struct Pair {
  const char* name;
  std::function<void(Bytes* old, Bytes* next)> make;
  uint32_t blockSize;   // 0: the encoder's choice
  size_t maxPlainSize;  // 0: no bound; else the plain layout-110 data must stay below it
};

inline const Bytes& Base() {
  static const Bytes b = Random(1 << 20, 1);
  return b;
}

inline std::vector<Pair> Pairs() {
  constexpr uint32_t N = 64;
  // Old: 8 KiB of random bytes; new: a copied run of len bytes between literals.
  auto copyRun = [](size_t len) {
    return [len](Bytes* o, Bytes* n) {
      *o = Random(8192, 2);
      *n = Cat({Random(100, 3), Slice(*o, 1000, len), Random(100, 4)});
    };
  };
  // New: a literal run of len bytes between two copies.
  auto literalRun = [](size_t len) {
    return [len](Bytes* o, Bytes* n) {
      *o = Random(8192, 5);
      *n = Cat({Slice(*o, 0, 500), Random(len, 6), Slice(*o, 4000, 500)});
    };
  };
  return {
      {"both empty", [](Bytes* o, Bytes* n) { o->clear(), n->clear(); }, 0, 0},
      {"old empty", [](Bytes* o, Bytes* n) { o->clear(), *n = Random(70000, 7); }, 0, 0},
      {"new empty", [](Bytes* o, Bytes* n) { *o = Random(5000, 8), n->clear(); }, 0, 20},
      {"identical", [](Bytes* o, Bytes* n) { *o = *n = Base(); }, 0, 64},
      {"unrelated", [](Bytes* o, Bytes* n) { *o = Random(200000, 9), *n = Random(300000, 10); }, 0, 0},
      {"insert at start",
       [](Bytes* o, Bytes* n) {
         *o = Base(), *n = Cat({Random(333, 11), Base()});
       },
       0, 500},
      {"insert in middle",
       [](Bytes* o, Bytes* n) {
         *o = Base();
         *n = Cat({Slice(Base(), 0, 400000), Random(777, 12), Slice(Base(), 400000, Base().size() - 400000)});
       },
       0, 1000},
      {"insert at end",
       [](Bytes* o, Bytes* n) {
         *o = Base(), *n = Cat({Base(), Random(55, 13)});
       },
       0, 200},
      {"byte changed every 4 KiB",
       [](Bytes* o, Bytes* n) {
         *o = *n = Base();
         for (size_t i = 100; i < n->size(); i += 4096) (*n)[i] ^= 0x5A;
       },
       0, 256 * 40},
      {"moved blocks",
       [](Bytes* o, Bytes* n) {
         *o = Base();
         const size_t q = Base().size() / 4;
         *n = Cat({Slice(*o, 2 * q, q), Slice(*o, 0, q), Slice(*o, 3 * q, q), Slice(*o, q, q)});
       },
       0, 200},
      {"repeated old bytes", [](Bytes* o, Bytes* n) { *o = Bytes(100000, 0), *n = Bytes(250000, 0); }, 0, 200},
      {"copy run N-1", copyRun(N - 1), N, 0},
      {"copy run N", copyRun(N), N, 0},
      {"copy run N+1", copyRun(N + 1), N, 0},
      {"copy run 2N+1", copyRun(2 * N + 1), N, 0},
      {"literal run N-1", literalRun(N - 1), N, 0},
      {"literal run N", literalRun(N), N, 0},
      {"literal run N+1", literalRun(N + 1), N, 0},
      {"literal run 2N+1", literalRun(2 * N + 1), N, 0},
      {"block size 1",
       [](Bytes* o, Bytes* n) {
         *o = Random(3000, 14), *n = Cat({Slice(*o, 7, 900), Random(9, 15)});
       },
       1, 0},
  };
}

}  // namespace wym::encoder
