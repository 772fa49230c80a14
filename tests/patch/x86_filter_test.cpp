// The transform of x86 code for the whole-file coding: the three forms of
// instruction become absolute and come back, however the decoder is given
// the file, and instructions that overlap are found the same way both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/little_endian.h"
#include "patch/x86_filter.h"

namespace wym {
namespace {

using Bytes = std::vector<uint8_t>;

// Random bytes thick with the three forms' opcodes, so that instructions
// start inside each other's displacements all the time.
Bytes Dense(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint8_t opcodes[] = {0xE8, 0xFF, 0x15, 0x25, 0x48, 0x4C, 0x8B, 0x8D, 0x05, 0x00, 0xFF};
  Bytes b(n);
  for (auto& c : b) c = rng() % 3 ? opcodes[rng() % sizeof opcodes] : uint8_t(rng());
  return b;
}

// Decodes in pieces of step bytes (as the applier does, holding back what
// is not final).
Bytes DecodeInSteps(Bytes coded, size_t step) {
  Bytes out, piece;
  size_t at = 0;
  while (at < coded.size() || !piece.empty()) {
    const size_t n = std::min(step, coded.size() - at);
    piece.insert(piece.end(), coded.begin() + ptrdiff_t(at), coded.begin() + ptrdiff_t(at + n));
    at += n;
    const size_t done = X86Decode(piece.data(), piece.size(), out.size(), at == coded.size());
    out.insert(out.end(), piece.begin(), piece.begin() + ptrdiff_t(done));
    piece.erase(piece.begin(), piece.begin() + ptrdiff_t(done));
    if (n == 0 && done == 0) break;  // would not end
  }
  return out;
}

TEST(X86Filter, EachFormBecomesAbsoluteWithinItsRange) {
  struct Case {
    const char* what;
    Bytes code;  // at position 0x1000 of the file
    size_t at;   // the displacement's place in code
    uint32_t before, after;
  } cases[] = {
      {"call", {0xE8, 0, 0, 0, 0}, 1, 0x100, 0x100 + 0x1005},
      {"call back", {0xE8, 0, 0, 0, 0}, 1, uint32_t(-0x2000), uint32_t(-0x2000 + 0x1005)},
      {"call through a pointer", {0xFF, 0x15, 0, 0, 0, 0}, 2, 0x40, 0x40 + 0x1006},
      {"jump through a pointer", {0xFF, 0x25, 0, 0, 0, 0}, 2, 0x40, 0x40 + 0x1006},
      {"64-bit load", {0x48, 0x8B, 0x05, 0, 0, 0, 0}, 3, 0x7000, 0x7000 + 0x1007},
      {"64-bit address, r8 to r15", {0x4C, 0x8D, 0x3D, 0, 0, 0, 0}, 3, 0x7000, 0x7000 + 0x1007},
      // Out of range, or not one of the forms: as they were.
      {"call 32 MiB away", {0xE8, 0, 0, 0, 0}, 1, 0x02000000, 0x02000000},
      {"load through a register", {0x48, 0x8B, 0x45, 0, 0, 0, 0}, 3, 0x10, 0x10},
      {"32-bit load", {0x40, 0x8B, 0x05, 0, 0, 0, 0}, 3, 0x10, 0x10},
      {"other indirect call", {0xFF, 0x14, 0, 0, 0, 0}, 2, 0x10, 0x10},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file(0x1000 + c.code.size() + 16, 0x90);
    StoreU32(&c.code[c.at], c.before);
    std::memcpy(&file[0x1000], c.code.data(), c.code.size());
    const Bytes original = file;
    X86Encode(file.data(), file.size());
    EXPECT_EQ(LoadU32(&file[0x1000 + c.at]), c.after);
    EXPECT_TRUE(DecodeInSteps(file, file.size()) == original);
  }
}

// The decoder holds back at most kX86MaxSpan - 1 bytes; in whatever steps
// it is given the file, it gives back the file, and the transform changed
// something of it.
TEST(X86Filter, DecodingInStepsOfAnySizeGivesTheFileBack) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const Bytes original = Dense(20000 + seed, seed);
    Bytes coded = original;
    X86Encode(coded.data(), coded.size());
    EXPECT_FALSE(coded == original);
    for (size_t step : {1u, 2u, 5u, 6u, 7u, 8u, 13u, 4096u, 1u << 20}) {
      SCOPED_TRACE(std::to_string(seed) + " step " + std::to_string(step));
      EXPECT_TRUE(DecodeInSteps(coded, step) == original);
    }
    // A piece that is not the last keeps back no more than it may.
    Bytes piece = coded;
    const size_t done = X86Decode(piece.data(), piece.size(), 0, false);
    EXPECT_GE(done + kX86MaxSpan - 1, piece.size());
  }
}

// The file's end: instructions cut by it stay as they are.
TEST(X86Filter, InstructionsCutByTheEndStay) {
  for (Bytes tail : {Bytes{0xE8, 1, 0, 0}, Bytes{0xFF, 0x15, 1, 0, 0}, Bytes{0x48, 0x8D, 0x05, 1, 0, 0}}) {
    Bytes coded = tail;
    X86Encode(coded.data(), coded.size());
    EXPECT_TRUE(coded == tail);
    EXPECT_EQ(X86Decode(coded.data(), coded.size(), 0, true), coded.size());
    EXPECT_EQ(X86Decode(coded.data(), coded.size(), 0, false), 0u);
  }
}

}  // namespace
}  // namespace wym
