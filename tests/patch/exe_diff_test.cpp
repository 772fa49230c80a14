// The executable layout's applier over memory: the prediction of each kind
// of reference, and that a damaged header, description or coder ends in
// its result code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extended_frames.h"
#include "io/little_endian.h"
#include "patch/diff_format.h"
#include "patch/exe_diff.h"
#include "patch/exe_predict.h"

namespace wym {
namespace {

using test::Frame;
using test::Le;
using test::Varint;

// An image of two sections: code at file offset 0x400 (address 0x1000)
// and data at 0x2400 (address 0x3000); the code from 0x1800 on and all
// data moved 0x10 up, the rest stayed.
struct Image {
  ExeSection sections[2] = {{0x400, 0x2000, 0x1000, kScanCode}, {0x2400, 0x1000, 0x3000, kScanPointers}};
  ExePiece pieces[2] = {{0x1000, 0}, {0x1800, 0x10}};
  ExeImage Make(uint8_t arch, uint8_t dataKind = kScanPointers) {
    sections[1].Kind = dataKind;
    ExeImage im;
    im.Arch = arch;
    im.OldSize = 0x3400;
    im.ImageBase = 0x140000000;
    im.ImageSize = 0x5000;
    im.Sections = sections;
    im.SectionCount = 2;
    im.Pieces = pieces;
    im.PieceCount = 2;
    return im;
  }
};

std::vector<uint8_t> Block(const std::string& at0) {
  std::vector<uint8_t> b(kPredictBlockFirst, 0xCC);  // room for a block of either version
  std::memcpy(b.data(), at0.data(), at0.size());
  return b;
}

TEST(ExePredict, EachReferenceGoesWhereItsTargetWent) {
  Image image;
  // Block at file offset 0x1000: code at addresses 0x1C00.. (moved), and
  // its references point at 0x1100 (stayed) or 0x1C40 (moved).
  struct Case {
    const char* what;
    uint8_t arch;
    std::string code;  // at the block's start
    size_t field;      // where the prediction shows, or SIZE_MAX: unchanged
    uint32_t expect;
  } cases[] = {
      // call from 0x1C05 to 0x1100: the call moved, its target did not.
      {"call back to code that stayed", kExeX64, "\xE8" + Le(uint32_t(0x1100 - 0x1C05), 4), 1,
       uint32_t(0x1100 - 0x1C05 - 0x10)},
      {"jump within moved code", kExeX64, "\xE9" + Le(0x3B, 4), 1, 0x3B},
      {"conditional jump", kExeX86, "\x0F\x84" + Le(uint32_t(0x1100 - 0x1C06), 4), 2, uint32_t(0x1100 - 0x1C06 - 0x10)},
      {"RIP-relative load with REX", kExeX64, "\x48\x8B\x05" + Le(uint32_t(0x3000 - 0x1C07), 4), 3, 0x3000 - 0x1C07},
      {"RIP-relative call through a pointer", kExeX64, "\xFF\x15" + Le(uint32_t(0x1100 - 0x1C06), 4), 2,
       uint32_t(0x1100 - 0x1C06 - 0x10)},
      // The image base's low 32 bits (0x40000000) make the x86 address.
      {"absolute operand on x86", kExeX86, "\xA1" + Le(0x40001C40, 4), 1, 0x40001C50},
      {"target outside the image", kExeX64, "\xE8" + Le(0x100000, 4), SIZE_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExeImage im = image.Make(c.arch);
    std::vector<uint8_t> b = Block(c.code), before = b;
    PredictBlock(im, 0x1000, b.data(), kPredictBlock);
    if (c.field == SIZE_MAX) {
      EXPECT_EQ(std::memcmp(b.data(), before.data(), 16), 0);
    } else {
      EXPECT_EQ(LoadU32(b.data() + c.field), c.expect);
    }
  }
}

TEST(ExePredict, AddressesInDataAndTablesAndTheBlockEdge) {
  Image image;
  // Data block at file offset 0x3000 (address 0x3C00): an aligned pointer
  // to 0x1C40 and one to 0x1100, then an unaligned one (not taken).
  std::string data = Le(0x140001C40ull, 8) + Le(0x140001100ull, 8) + std::string(1, '\0') + Le(0x140001C40ull, 8);
  ExeImage im = image.Make(kExeX64);
  std::vector<uint8_t> b = Block(data);
  PredictBlock(im, 0x3000, b.data(), 0x400);
  EXPECT_EQ(LoadU64(b.data()), 0x140001C50ull);
  EXPECT_EQ(LoadU64(b.data() + 8), 0x140001100ull);
  EXPECT_EQ(LoadU64(b.data() + 17), 0x140001C40ull);
  // As a table of addresses: 4-byte RVAs, at least kMinTableRva.
  im = image.Make(kExeX64, kScanRvas);
  b = Block(Le(0x1C40, 4) + Le(0x0800, 4) + Le(0x1100, 4));
  PredictBlock(im, 0x3000, b.data(), 0x400);
  EXPECT_EQ(LoadU32(b.data()), 0x1C50u);
  EXPECT_EQ(LoadU32(b.data() + 4), 0x0800u);
  EXPECT_EQ(LoadU32(b.data() + 8), 0x1100u);
  // A call whose field crosses the block's end stays as it is.
  im = image.Make(kExeX64);
  b = Block("");
  b[kPredictBlock - 3] = 0xE8;
  std::vector<uint8_t> before = b;
  PredictBlock(im, 0x1000, b.data(), kPredictBlock);
  EXPECT_TRUE(b == before);
}

// The scan as first written, a byte at a time, over a whole block: what
// the faster scan of the applier and the encoder must reproduce exactly.
namespace reference {
bool Rip(uint8_t m) { return (m & 0xC7) == 0x05; }
bool ModRm(uint8_t op) {
  const uint8_t ops[] = {0x01, 0x03, 0x09, 0x0B, 0x11, 0x13, 0x19, 0x1B, 0x21, 0x23, 0x29, 0x2B, 0x31,
                         0x33, 0x39, 0x3B, 0x63, 0x84, 0x85, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D};
  return std::memchr(ops, op, sizeof ops) != nullptr;
}
bool Escaped(uint8_t op) {
  const uint8_t ops[] = {0x10, 0x11, 0x28, 0x29, 0x2E, 0x2F, 0x6F, 0x7F,
                         0xB6, 0xB7, 0xBE, 0xBF, 0x54, 0x57, 0x58, 0x59};
  return std::memchr(ops, op, sizeof ops) != nullptr;
}
bool Immediate(uint8_t op) { return op == 0x68 || op == 0xA1 || op == 0xA3 || (op >= 0xB8 && op <= 0xBF); }
void Code(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t rva) {
  const bool x64 = im.Arch == kExeX64;
  for (uint32_t i = 0; i + 5 <= len;) {
    const uint8_t op = p[i], next = p[i + 1];
    const bool rex = op >= 0x40 && op <= 0x4F;
    uint32_t field = 0, end = 0;
    bool absolute = false;
    if (op == 0xE8 || op == 0xE9) {
      field = i + 1, end = i + 5;
    } else if (op == 0x0F && (next & 0xF0) == 0x80) {
      field = i + 2, end = i + 6;
    } else if (op == 0xFF && (next == 0x15 || next == 0x25)) {
      field = i + 2, end = i + 6, absolute = !x64;
    } else if (x64 && rex && ModRm(next) && Rip(p[i + 2])) {
      field = i + 3, end = i + 7;
    } else if (op == 0x0F && Escaped(next) && Rip(p[i + 2])) {
      field = i + 3, end = i + 7, absolute = !x64;
    } else if (ModRm(op) && Rip(next)) {
      field = i + 2, end = i + 6, absolute = !x64;
    } else if (!x64 && Immediate(op)) {
      field = i + 1, end = i + 5, absolute = true;
    }
    bool taken = false;
    if (end != 0 && end <= len) {
      const uint32_t v = LoadU32(p + field);
      const uint32_t target = absolute ? v - uint32_t(im.ImageBase) : rva + end + v;
      if (target < im.ImageSize) {
        StoreU32(p + field, absolute ? v + ExeDelta(im, target) : v + ExeDelta(im, target) - ExeDelta(im, rva + end));
        taken = true;
      }
    }
    i = taken ? end : i + 1;
  }
}
void Addresses(const ExeImage& im, uint8_t* p, uint32_t len, uint32_t rva, bool rvas) {
  const uint32_t width = rvas || im.Arch == kExeX86 ? 4 : 8;
  for (uint32_t i = (width - (rva & (width - 1))) & (width - 1); i + width <= len; i += width) {
    if (rvas) {
      const uint32_t v = LoadU32(p + i);
      if (v >= kMinTableRva && v < im.ImageSize) StoreU32(p + i, v + ExeDelta(im, v));
    } else if (width == 4) {
      const uint32_t t = LoadU32(p + i) - uint32_t(im.ImageBase);
      if (t < im.ImageSize) StoreU32(p + i, LoadU32(p + i) + ExeDelta(im, t));
    } else {
      const uint64_t t = LoadU64(p + i) - im.ImageBase;
      if (t < im.ImageSize) StoreU64(p + i, LoadU64(p + i) + ExeDelta(im, uint32_t(t)));
    }
  }
}
void Block(const ExeImage& im, uint64_t at, uint8_t* bytes, uint32_t n) {
  for (uint32_t s = 0; s < im.SectionCount; ++s) {
    const ExeSection& sec = im.Sections[s];
    const uint64_t from = std::max<uint64_t>(sec.FileOffset, at),
                   to = std::min<uint64_t>(sec.FileOffset + sec.RawSize, at + n);
    if (sec.Kind == kScanNone || from >= to) continue;
    const uint32_t rva = sec.Rva + uint32_t(from - sec.FileOffset);
    if (sec.Kind == kScanCode)
      Code(im, bytes + (from - at), uint32_t(to - from), rva);
    else
      Addresses(im, bytes + (from - at), uint32_t(to - from), rva, sec.Kind == kScanRvas);
  }
}
}  // namespace reference

// Blocks of code-like bytes (the opcodes and ModRM bytes of references,
// targets inside a small image, at random) under sections of each kind
// that start and end inside blocks: the scan, whole or in steps of any
// size (each with the old bytes only as far as it may look), with or
// without the index and the memo of pieces, makes what the reference scan
// makes.
TEST(ExePredict, EveryWayOfScanningMakesTheReferenceBytes) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  const uint8_t common[] = {0xE8, 0xE9, 0x0F, 0x80, 0x85, 0xFF, 0x15, 0x25, 0x48, 0x8B, 0x8D, 0x05,
                            0x0D, 0x3D, 0x10, 0xB6, 0x89, 0x63, 0x68, 0xA1, 0xB8, 0x00, 0x40, 0x01};
  for (uint8_t arch : {kExeX64, kExeX86}) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(testing::Message() << "arch " << int(arch) << " round " << round);
      const uint32_t size = 4 * kPredictBlockFirst + 100;
      std::vector<uint8_t> old(size);
      for (uint8_t& b : old) {
        const uint32_t r = next();
        b = r % 3 == 0 ? uint8_t(r >> 8) : common[(r >> 8) % sizeof common];
      }
      // Small targets: the low bytes of fields fall inside the image now and then.
      for (uint32_t k = 0; k < size; k += 1 + next() % 9) old[k] = uint8_t(next() % 0x60);
      // Addresses inside the image, now and then, in the data (at 0x1F10, address 0x3000) and the table (0x3310).
      const uint32_t width = arch == kExeX64 ? 8 : 4;
      for (uint32_t k = 0x1F10; k + 8 <= 0x3307; k += width)
        if (next() % 3 == 0) StoreLe(old.data() + k, 0x10000000 + next() % 0x9000, width);
      for (uint32_t k = 0x3310; k + 4 <= 0x3C10; k += 4)
        if (next() % 3 == 0) StoreU32(old.data() + k, next() % 0x9000);
      ExeSection sections[4] = {{0x10, 0x1F00, 0x1000, kScanCode},
                                {0x1F10, 0x13F7, 0x3000, kScanPointers},
                                {0x3310, 0x900, 0x5000, kScanRvas},
                                {0x3C10, uint32_t(size - 0x3C10 - 7), 0x6000, kScanCode}};
      std::vector<ExePiece> pieces;
      for (uint32_t rva = 0x1000 + next() % 64; rva < 0x9000; rva += 1 + next() % 700)
        pieces.push_back({rva, uint32_t(next() % 512) - 256});
      ExeImage im;
      im.Arch = arch;
      im.OldSize = size;
      im.ImageBase = 0x10000000;
      im.ImageSize = 0x9000 + next() % 0x100000;
      im.Sections = sections;
      im.SectionCount = 4;
      im.Pieces = pieces.data();
      im.PieceCount = uint32_t(pieces.size());
      std::vector<uint32_t> index(kExePieceIndex);
      std::vector<uint32_t> memo(kExeMemo, ~0u);
      ExeImage indexed = im;
      IndexPieces(&indexed, index.data());
      indexed.Memo = memo.data();
      // Cut into the blocks of either version of the layout.
      const uint32_t block = round % 4 < 2 ? kPredictBlock : kPredictBlockFirst;
      for (uint64_t at = 0; at < size; at += block) {
        const uint32_t n = uint32_t(std::min<uint64_t>(block, size - at));
        std::vector<uint8_t> want(old.begin() + at, old.begin() + at + n), whole = want, steps(n, 0xA5);
        reference::Block(im, at, want.data(), n);
        PredictBlock(indexed, at, whole.data(), n);
        // In steps, the old bytes are there only as far as a step may look.
        ExeBlockScan scan;
        uint32_t read = 0;
        for (uint32_t upTo = 0; upTo < n;) {
          upTo += 1 + next() % (round % 2 ? 40 : 1500);
          const uint32_t reach = std::min(n, upTo + kExeLookAhead);
          if (read < reach) std::memcpy(steps.data() + read, old.data() + at + read, reach - read), read = reach;
          PredictBlockUpTo(round % 3 ? indexed : im, at, steps.data(), n, upTo, &scan);
          const uint32_t done = std::min(upTo, n);
          ASSERT_EQ(std::memcmp(steps.data(), want.data(), done), 0) << "block " << at << " up to " << upTo;
        }
        ASSERT_TRUE(whole == want) << "block " << at;
        ASSERT_TRUE(steps == want) << "block " << at;
      }
    }
  }
}

// Applies data that follows the version field, over a 64-byte old file.
class Old : public DiffOldFile {
 public:
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    if (position > d.size() || count > d.size() - position) return false;
    std::memcpy(buffer, d.data() + position, count);
    return true;
  }
  std::string d = std::string(64, 'o');
};
class Out : public DiffOutput {
 public:
  bool Write(const void* buffer, uint32_t count) override {
    bytes.append(static_cast<const char*>(buffer), count);
    return true;
  }
  std::string bytes;
};
class Quiet : public DiffMonitor {};

ResultCode Apply(const std::string& data, std::string* out = nullptr, const std::string& old = "",
                 uint16_t version = kExeDiffVersion) {
  test::MemoryInput in(data);
  Old o;
  if (!old.empty()) o.d = old;
  Out w;
  Quiet m;
  ResultCode r = ApplyExeDiff(DiffStreams{in, o, w, m, data.size()}, version);
  if (out) *out = w.bytes;
  return r;
}

// Header, coder 0, and the body.
std::string Plain(uint64_t newSize, const std::string& body) {
  return Le(256, 4) + Le(newSize, 8) + std::string(1, '\0') + body;
}
std::string Frames() { return Frame::Make({{0, 4, "xy"}}, std::string(4, '\0')).Bytes() + Varint(0); }
std::string Section(uint64_t offset, uint64_t raw, uint64_t rva, uint64_t kind) {
  return Varint(offset) + Varint(raw) + Varint(rva) + Varint(kind);
}
// An x86-64 description of the 64-byte old file with the given sections and pieces.
std::string Described(const std::string& sections, uint64_t count, const std::string& pieces, uint64_t pieceCount) {
  return Varint(kExeX64) + Varint(64) + Varint(0x140000000) + Varint(0x2000) + Varint(count) + sections +
         Varint(pieceCount) + pieces;
}

TEST(ExeApplier, PlainAndDescribedBodiesAddOntoTheOldFile) {
  std::string out;
  ASSERT_EQ(Apply(Plain(6, Varint(kExeNone) + Frames()), &out), kResultOk);
  EXPECT_EQ(out, "ooooxy");
  // A call at address 0x1000 to 0x1030, whose target moved 0x100 up: the
  // add bytes are zero and the new file has the predicted field.
  const std::string old = "\xE8" + Le(0x2B, 4) + std::string(59, 'o');
  std::string body = Described(Section(0, 64, 0x1000, kScanCode), 1,
                               Varint(0x1000) + Varint(0) + Varint(0x20) + Varint(test::Zigzag(0x100)), 2);
  body += Frame::Make({{0, 6, ""}}, std::string(6, '\0')).Bytes() + Varint(0);
  ASSERT_EQ(Apply(Plain(6, body), &out, old), kResultOk);
  EXPECT_EQ(out, "\xE8" + Le(0x12B, 4) + "o");
}

TEST(ExeApplier, DamagedDataEndsInItsResultCode) {
  const std::string one = Section(0, 64, 0x1000, kScanCode);
  const std::string pieces = Varint(0x1000) + Varint(0);
  struct Case {
    const char* what;
    std::string data;
    ResultCode result;
  } cases[] = {
      {"header cut short", Le(256, 4) + Le(6, 4), kResultReadFailed},
      {"unknown coder", Le(256, 4) + Le(6, 8) + "\x03", kResultBadDiff},
      {"block size below the least", Le(8, 4) + Le(6, 8) + std::string(2, '\0') + Frames(), kResultBadDiff},
      {"unknown architecture", Plain(6, Varint(3) + Frames()), kResultBadDiff},
      {"no sections", Plain(6, Described("", 0, pieces, 1) + Frames()), kResultBadDiff},
      {"too many sections", Plain(6, Described(one, kExeMaxSections + 1, pieces, 1)), kResultBadDiff},
      {"section past the old size", Plain(6, Described(Section(0, 65, 0x1000, 1), 1, pieces, 1)), kResultBadDiff},
      {"sections overlapping", Plain(6, Described(Section(0, 32, 0x1000, 1) + Section(16, 8, 0x2000, 1), 2, pieces, 1)),
       kResultBadDiff},
      {"section past 4 GiB of addresses", Plain(6, Described(Section(0, 64, 0xFFFFFFF0, 1), 1, pieces, 1)),
       kResultBadDiff},
      {"unknown scan", Plain(6, Described(Section(0, 64, 0x1000, 4), 1, pieces, 1)), kResultBadDiff},
      {"pieces not rising", Plain(6, Described(one, 1, pieces + Varint(0) + Varint(2), 2)), kResultBadDiff},
      {"too many pieces", Plain(6, Described(one, 1, pieces, kExeMaxPieces + 1)), kResultBadDiff},
      {"pieces cut short", Plain(6, Described(one, 1, pieces, 2)), kResultReadFailed},
      {"LZMA header cut short", Le(256, 4) + Le(6, 8) + "\x01" + Le(5, 8), kResultReadFailed},
      {"LZMA dictionary above the bound",
       Le(256, 4) + Le(6, 8) + "\x01" + Le(5, 8) + "\x5D" + Le(64u << 20, 4) + std::string(5, '\0'), kResultBadDiff},
      {"LZMA context bits above the bound",
       Le(256, 4) + Le(6, 8) + "\x01" + Le(5, 8) + "\x67" + Le(1 << 16, 4) + std::string(5, '\0'), kResultBadDiff},
      {"LZMA data cut short", Le(256, 4) + Le(6, 8) + "\x01" + Le(3, 8) + "\x5D" + Le(1 << 16, 4) + "\0\0\0",
       kResultReadFailed},
      // The whole-file coding (its streams themselves: tests/encoder/whole_coder_test.cpp).
      {"whole: header cut short", Le(256, 4) + Le(6, 8) + "\x02" + Le(5, 8) + "\x5D" + Le(1 << 16, 4),
       kResultReadFailed},
      {"whole: dictionary above its bound",
       Le(256, 4) + Le(6, 8) + "\x02" + Le(5, 8) + "\x5D" + Le(kWholeWindow + 1, 4) + Le(0, 4) + std::string(5, '\0'),
       kResultBadDiff},
      {"whole: more old bytes than the dictionary holds",
       Le(256, 4) + Le(6, 8) + "\x02" + Le(5, 8) + "\x5D" + Le(1 << 16, 4) + Le((1 << 16) + 1, 4) +
           std::string(5, '\0'),
       kResultBadDiff},
      {"whole: more old bytes than the old file has",
       Le(256, 4) + Le(6, 8) + "\x02" + Le(5, 8) + "\x5D" + Le(1 << 16, 4) + Le(65, 4) + std::string(5, '\0'),
       kResultOldReadFailed},
      {"whole: block size below the least",
       Le(8, 4) + Le(6, 8) + "\x02" + Le(5, 8) + "\x5D" + Le(1 << 16, 4) + Le(0, 4) + std::string(5, '\0'),
       kResultBadDiff},
      {"whole: streams cut short",
       Le(256, 4) + Le(6, 8) + "\x02" + Le(5, 8) + "\x5D" + Le(1 << 16, 4) + Le(0, 4) + "\0", kResultReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Apply(c.data), c.result);
  }
  // The whole-file coding is version 203's: before it, an unknown coder.
  EXPECT_EQ(Apply(Le(256, 4) + Le(6, 8) + "\x02" + Le(5, 8) + "\x5D" + Le(1 << 16, 4) + Le(0, 4) + std::string(5, '\0'),
                  nullptr, "", kExeDiffVersionSmallBlocks),
            kResultBadDiff);
}

}  // namespace
}  // namespace wym
