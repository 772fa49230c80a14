// Round trips through the encoder and the in-memory applier, and the shape
// of the operations the encoder writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "patch/diff_format.h"
#include "patch/extended_diff.h"
#include "tools/encoder/diff_encoder.h"
#include "encoder/diff_pairs.h"

namespace wym::encoder {
namespace {

// One way of storing the data, given to the encoder and, for compress, to the applier as well. The
// default of the last field lets most rows of the list below leave it out.
struct Storage {
  uint16_t layout;
  bool compress;
  bool smallFrames = false;  // extended layout: frames of the least block size, so many of them
};

// Holds no state; it exists to hand a Storage to the parameterized test.
class RoundTrip : public ::testing::TestWithParam<Storage> {};

// Runs the full list of pairs under one storage. A failed ASSERT ends the loop, so later pairs
// then go untested for this storage; a failed EXPECT lets it go on. The trace names the pair in
// either message.
TEST_P(RoundTrip, EveryPairComesBackExactly) {
  const Storage s = GetParam();
  for (const Pair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    Bytes old, next, data, back;
    pair.make(&old, &next);
    EncodeOptions opt;
    opt.Layout = s.layout;
    opt.Compress = s.compress;
    opt.BlockSize = pair.blockSize;
    // The extended layout's block size is its frame buffer, not a unit of the operations.
    if (IsExtendedDiffVersion(s.layout)) opt.BlockSize = s.smallFrames ? kExtendedMinBlockSize : 0;
    EncodeStats stats;
    std::string err;
    ASSERT_TRUE(EncodeBuffers(old, next, opt, &data, &err, &stats)) << err;
    EXPECT_EQ(stats.NewSize, next.size());
    // Each byte of the new file is counted once, as copied or as literal, so the two sums must
    // meet its size exactly. A gap or an overlap between operations would show here even before
    // the data is applied.
    EXPECT_EQ(stats.CopiedBytes + stats.LiteralBytes, next.size());
    ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), s.compress, &back, &err)) << err;
    EXPECT_TRUE(back == next) << "sizes " << back.size() << " and " << next.size();
    // A maxPlainSize of 0 means that the pair sets no limit. The limit is checked for one layout
    // without compression, because other layouts use other header and operand widths and
    // compression changes the size again.
    if (pair.maxPlainSize && s.layout == kDiffVersion && !s.compress) {
      EXPECT_LT(data.size(), pair.maxPlainSize);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RoundTrip,
    ::testing::Values(Storage{110, false}, Storage{110, true}, Storage{109, false}, Storage{109, true},
                      Storage{0, true}, Storage{kExtendedDiffVersion, false}, Storage{kExtendedDiffVersion, true},
                      Storage{kExtendedDiffVersion, false, true}, Storage{kExtendedDiffVersion, true, true},
                      Storage{kExeDiffVersion, false}, Storage{kExeDiffVersion, true},
                      Storage{kExeDiffVersion, false, true}, Storage{kExeDiffVersionFirst, false},
                      Storage{kExeDiffVersionFirst, true}, Storage{kLayoutSmallestStandard, false},
                      Storage{kLayoutSmallestStandard, true}),
    [](const auto& info) {
      // Test names must be unique within the suite, so each field of Storage has its part in the
      // name: Storage{110, true} becomes v110_zlib. The suffix for small frames keeps those rows
      // apart from the rows with the same layout and compression.
      return (info.param.layout == kLayoutSmallestStandard ? std::string("smallest_standard")
                                                           : "v" + std::to_string(info.param.layout)) +
             (info.param.compress ? "_zlib" : "_plain") + (info.param.smallFrames ? "_small_frames" : "");
    });

// The operations of plain data, as "op:operand" words.
std::vector<std::string> Ops(const Bytes& d) {
  // Reads the header by hand: the version in bytes 4 and 5, the block size from byte 6. Data of
  // kDiffVersion has an eight-byte new size next, so its operations start at 18 and hold
  // eight-byte positions; other data starts at 10 with four-byte positions. Pass only uncompressed
  // data of these standard layouts.
  std::vector<std::string> ops;
  uint16_t version = uint16_t(d[4] | d[5] << 8);
  uint32_t n;
  std::memcpy(&n, &d[6], 4);
  const size_t posWidth = version == kDiffVersion ? 8 : 4;
  size_t i = version == kDiffVersion ? 18 : 10;
  // Reads w bytes, lowest first, and moves i past them: E8 03 00 00 gives 1000. Because at()
  // checks the range, data that ends too early throws and fails the test.
  auto u = [&](size_t w) {
    uint64_t v = 0;
    for (size_t k = 0; k < w; ++k) v |= uint64_t(d.at(i + k)) << (8 * k);
    i += w;
    return v;
  };
  for (;;) {
    uint8_t op = d.at(i++);
    switch (op) {
      case kOpEnd:
        ops.push_back("End");
        return ops;
      case kOpCopyBlock:
        ops.push_back("CopyBlock@" + std::to_string(u(posWidth)));
        break;
      case kOpCopyBlocks: {
        // The position is read in a statement of its own because the order in which the parts of a
        // concatenation are evaluated is not fixed; with both reads in one expression the count
        // could be taken first.
        uint64_t p = u(posWidth);
        ops.push_back("CopyBlocks@" + std::to_string(p) + "x" + std::to_string(u(4)));
        break;
      }
      case kOpCopyBytes: {
        uint64_t p = u(posWidth);
        ops.push_back("CopyBytes@" + std::to_string(p) + ":" + std::to_string(u(4)));
        break;
      }
      case kOpLiteralBlock:
        ops.push_back("LiteralBlock");
        // Literal bytes follow their operation directly and have to be stepped over, or they would
        // be read as opcodes. The word in the list does not show them.
        i += n;
        break;
      case kOpLiteralBlocks: {
        uint64_t c = u(4);
        ops.push_back("LiteralBlocks x" + std::to_string(c));
        i += c * n;
        break;
      }
      case kOpLiteralBytes: {
        uint64_t l = u(4);
        ops.push_back("LiteralBytes:" + std::to_string(l));
        i += l;
        break;
      }
      default:
        // The operand length of an unknown opcode is not known, so the listing stops here with a
        // failure. The applier differs: it skips such an opcode.
        ADD_FAILURE() << "opcode " << int(op);
        return ops;
    }
  }
}

// A run is split into whole blocks and one rest. With blocks of 64, a run of 129 bytes from
// position 1000 is two blocks and one byte, and that byte lies at 1000 + 2 * 64 = 1128. The cases
// sit just below, at and above one block, and above two.
TEST(EncoderShape, RunsBecomeAtMostTwoOperations) {
  constexpr uint32_t N = 64;
  const Bytes old = Random(8192, 20);
  struct Case {
    size_t len;
    std::vector<std::string> copy;
  } cases[] = {
      {N - 1, {"CopyBytes@1000:63"}},
      {N, {"CopyBlock@1000"}},
      {N + 1, {"CopyBlock@1000", "CopyBytes@1064:1"}},
      {2 * N + 1, {"CopyBlocks@1000x2", "CopyBytes@1128:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    EncodeOptions opt;
    opt.BlockSize = N;
    Bytes data;
    std::string err;
    // A copied run alone, then a literal run of the same length behind a copy.
    ASSERT_TRUE(EncodeBuffers(old, Slice(old, 1000, c.len), opt, &data, &err)) << err;
    std::vector<std::string> want = c.copy;
    want.push_back("End");
    EXPECT_EQ(Ops(data), want);

    // A seed other than that of the old file gives bytes that it does not contain, so they must be
    // written as literals. The two blocks put before them must become a copy.
    Bytes lit = Random(c.len, 21);
    ASSERT_TRUE(EncodeBuffers(old, Cat({Slice(old, 0, 2 * N), lit}), opt, &data, &err)) << err;
    std::vector<std::string> ops = Ops(data);
    // Read this as position 0, count 2, not as a hexadecimal number. The copy is checked and
    // removed so that the literal operations can be compared alone.
    ASSERT_EQ(ops.front(), "CopyBlocks@0x2");
    ops.erase(ops.begin());
    std::vector<std::string> wantLit;
    // The same split as for copies: 63 gives LiteralBytes:63, 64 one LiteralBlock, and 129 gives
    // LiteralBlocks x2 and LiteralBytes:1.
    if (c.len / N == 1) wantLit.push_back("LiteralBlock");
    if (c.len / N > 1) wantLit.push_back("LiteralBlocks x" + std::to_string(c.len / N));
    if (c.len % N) wantLit.push_back("LiteralBytes:" + std::to_string(c.len % N));
    wantLit.push_back("End");
    EXPECT_EQ(ops, wantLit);
  }
}

// The 2000 bytes from position 100 are one block of 1024 and a rest of 976 at 100 + 1024 = 1124.
// Both layouts must give these same operations and differ just in header and position width.
TEST(EncoderShape, OlderLayoutHasNoNewSizeAndShortPositions) {
  const Bytes old = Random(4096, 30);
  const Bytes next = Slice(old, 100, 2000);
  EncodeOptions opt;
  opt.BlockSize = 1024;
  for (uint16_t layout : {uint16_t(110), uint16_t(109)}) {
    opt.Layout = layout;
    Bytes data;
    std::string err;
    ASSERT_TRUE(EncodeBuffers(old, next, opt, &data, &err)) << err;
    ASSERT_EQ(std::string(data.begin(), data.begin() + 4), "WYF ");
    EXPECT_EQ(data[4] | data[5] << 8, layout);
    EXPECT_EQ(data[6] | data[7] << 8, 1024);
    if (layout == 110) {
      // Two of the eight bytes of the new size are enough to check, as 2000 is below 65536.
      EXPECT_EQ(data[10] | data[11] << 8, 2000);
      EXPECT_EQ(data.size(), 18u + 9 + 13 + 1);  // CopyBlock, CopyBytes, End
    } else {
      // The header is 10 bytes, the block copy 1 + 4, the byte copy 1 + 4 + 4 and End 1, which
      // makes 25 bytes against 41 for layout 110.
      EXPECT_EQ(data.size(), 10u + 5 + 9 + 1);
    }
    EXPECT_EQ(Ops(data), (std::vector<std::string>{"CopyBlock@100", "CopyBytes@1124:976", "End"}));
  }
}

// Short matches only pay when they save more than their operations cost.
TEST(EncoderShape, ShortMatchesStayLiteral) {
  const Bytes old = Random(4096, 40);
  // Copying the 8-byte match would cost 1 + 4 + 4 bytes even with short positions, and 5 more to
  // start a second literal run, so it joins its neighbours: 50 + 8 + 50 = 108. The 40-byte match
  // is worth its operations and splits the literals.
  const Bytes next = Cat({Random(50, 41), Slice(old, 10, 8), Random(50, 42), Slice(old, 2000, 40), Random(5, 43)});
  Bytes data;
  std::string err;
  ASSERT_TRUE(EncodeBuffers(old, next, EncodeOptions{}, &data, &err)) << err;
  EXPECT_EQ(Ops(data), (std::vector<std::string>{"LiteralBytes:108", "CopyBytes@2000:40", "LiteralBytes:5", "End"}));
}

// The smallest standard data is one of layouts 110 and 109, never larger
// than either written alone, and it reads back.
TEST(EncoderShape, SmallestStandardIsNoLargerThanEitherLayout) {
  Bytes old = Random(300000, 80), next = old;
  // The exclusive or always changes the byte, so the copies are broken about every 300 bytes. This
  // gives many operations, for which the width of the positions matters.
  for (size_t at = 1000; at + 4 < next.size(); at += 300) next[at] ^= 0x40;  // bytes changed in place
  next.insert(next.begin() + 150000, 5000, 0x33);
  std::string err;
  // Sizes are compared after compression. The check inside is an EXPECT because ASSERT needs a
  // function that returns nothing, and this one returns the size.
  auto size = [&](uint16_t layout, Bytes* data) {
    EncodeOptions opt;
    opt.Layout = layout;
    opt.Compress = true;
    EXPECT_TRUE(EncodeBuffers(old, next, opt, data, &err)) << err;
    return data->size();
  };
  Bytes a, b, c, back;
  size_t wide = size(110, &a), narrow = size(109, &b), best = size(kLayoutSmallestStandard, &c);
  EXPECT_LE(best, wide);
  EXPECT_LE(best, narrow);
  // The requested layout is a choice and not a version that is written, so the data is unpacked to
  // see which one was taken. The low version byte is enough to tell 109 from 110.
  ASSERT_TRUE(ZlibInflate(c.data(), c.size(), &back, &err)) << err;
  EXPECT_TRUE(back[4] == 109 || back[4] == 110);
  ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), c.data(), c.size(), true, &back, &err)) << err;
  EXPECT_TRUE(back == next);
}

TEST(EncoderErrors, RefusesLayoutsAndBlockSizesItCannotWrite) {
  Bytes data;
  std::string err;
  EncodeOptions opt;
  opt.Layout = 111;
  EXPECT_FALSE(EncodeBuffers({1, 2}, {1, 2}, opt, &data, &err));
  EXPECT_NE(err.find("layout"), std::string::npos);
  // Starts again from the defaults, so that the second refusal can come from the block size alone.
  opt = EncodeOptions{};
  opt.BlockSize = kMaxDiffBlockSize + 1;
  EXPECT_FALSE(EncodeBuffers({1, 2}, {1, 2}, opt, &data, &err));
}

// The checking applier refuses what the updater would refuse.
TEST(InMemoryApplier, RefusesDamagedData) {
  const Bytes old = Random(256, 50);
  Bytes good;
  std::string err;
  EncodeOptions opt;
  opt.BlockSize = 16;
  ASSERT_TRUE(EncodeBuffers(old, Cat({Slice(old, 10, 100), Random(20, 51)}), opt, &good, &err)) << err;
  // Builds the ten-byte header without a new size, so with version 109 the operations follow at
  // once. It writes the low 16 bits of n, enough for the 16 used here.
  auto header = [](uint16_t version, uint32_t n) {
    Bytes h = {'W', 'Y', 'F', ' ', uint8_t(version), uint8_t(version >> 8), uint8_t(n), uint8_t(n >> 8), 0, 0};
    return h;
  };
  // Each case breaks one rule. The copy starts at 250 and needs 16 bytes, up to 266, but the old
  // file has 256. The literal of 17 bytes has its bytes present, so just the block size of 16
  // forbids it. The huge count asks for 4,294,967,295 blocks with one byte of data left.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"wrong magic", Cat({{'W', 'Y', 'X', ' '}, Slice(good, 4, good.size() - 4)})},
      {"version 111", Cat({header(111, 16), {0}})},
      {"cut before End", Slice(good, 0, good.size() - 1)},
      {"cut inside an operation", Slice(good, 0, 20)},
      {"copy past the old end", Cat({header(109, 16), {kOpCopyBlock, 250, 0, 0, 0, 0}})},
      {"length above the block size", Cat({header(109, 16), {kOpLiteralBytes, 17, 0, 0, 0}, Bytes(17, 1), {0}})},
      {"huge block count", Cat({header(109, 16), {kOpLiteralBlocks, 255, 255, 255, 255, 0}})},
  };
  for (const Case& c : cases) {
    Bytes out;
    // Cleared for each case, so that a message left from the case before cannot pass for this
    // one's.
    err.clear();
    EXPECT_FALSE(ApplyDiffInMemory(old.data(), old.size(), c.data.data(), c.data.size(), false, &out, &err)) << c.name;
    EXPECT_FALSE(err.empty()) << c.name;
  }
  Bytes out;
  Bytes z;
  ASSERT_TRUE(ZlibCompress(good.data(), good.size(), 12, &z, &err));
  // Cutting three bytes off the compressed form checks that an incomplete stream is refused too,
  // not just incomplete operations.
  EXPECT_FALSE(ApplyDiffInMemory(old.data(), old.size(), z.data(), z.size() - 3, true, &out, &err));
}

// Unknown opcodes are skipped, and bytes after End are never read.
TEST(InMemoryApplier, SkipsUnknownOpcodesAndStopsAtEnd) {
  const Bytes old = {10, 11, 12, 13, 14, 15, 16, 17};
  // The block size is 4. The values 7, 200 and 255 are not opcodes and are passed over one byte at
  // a time. The block copy from position 4 gives 14 to 17, the literal adds 1 and 2, the copy of
  // zero blocks adds nothing, and the byte after End stays unread.
  Bytes data = {'W',
                'Y',
                'F',
                ' ',
                109,
                0,
                4,
                0,
                0,
                0,
                7,
                200,
                kOpCopyBlock,
                4,
                0,
                0,
                0,
                255,
                kOpLiteralBytes,
                2,
                0,
                0,
                0,
                1,
                2,
                kOpCopyBlocks,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                0,
                kOpEnd,
                0xEE};
  Bytes out;
  std::string err;
  ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), false, &out, &err)) << err;
  EXPECT_EQ(out, (Bytes{14, 15, 16, 17, 1, 2}));
}

// A damaged header's new size of 4 GiB must not become a 4 GiB reservation:
// the output stays within what the old file and the data can make.
TEST(InMemoryApplier, HugeNewSizeReservesNoMoreThanTheInputs) {
  const Bytes old = {1, 2, 3, 4};
  // The eight bytes from offset 10 hold 1 shifted left by 32, which is 4 GiB, while the one
  // operation copies a block of 4 bytes.
  const Bytes data = {'W', 'Y', 'F', ' ', 110,          0, 4, 0, 0, 0, 0, 0, 0, 0,
                      1,   0,   0,   0,   kOpCopyBlock, 0, 0, 0, 0, 0, 0, 0, 0, kOpEnd};
  Bytes out;
  std::string err;
  // The call succeeds although the header's size and the bytes made differ: the applier does not
  // compare them. The capacity, at most 4 + 28 = 32 bytes, shows that the size was not taken for
  // the reservation either.
  ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), false, &out, &err)) << err;
  EXPECT_EQ(out, old);
  EXPECT_LE(out.capacity(), old.size() + data.size());
}

// Two versions of a 100 MB file; set WYM_BIG_TESTS=1 to run it (it takes
// long under the sanitizers). The benchmark runs the same size natively.
TEST(EncoderBig, HundredMegabytePair) {
  if (!std::getenv("WYM_BIG_TESTS")) GTEST_SKIP() << "set WYM_BIG_TESTS=1";
  const size_t size = 100u << 20;
  Bytes old = Random(size, 60);
  Bytes next;
  next.reserve(size + (1 << 20));
  std::mt19937 rng(61);
  // Each round keeps 100,000 to 999,999 old bytes, inserts up to 4,999 fresh ones and skips up to
  // 2,999 old ones. The minimum stops the copy at the end of the old file; a skip past the end
  // just ends the loop. Fixed seeds make the pair the same in each run.
  for (size_t at = 0; at < size;) {
    size_t keep = std::min<size_t>(size - at, 100000 + rng() % 900000);
    next.insert(next.end(), old.begin() + at, old.begin() + at + keep);
    Bytes fresh = Random(rng() % 5000, uint32_t(at));
    next.insert(next.end(), fresh.begin(), fresh.end());
    at += keep + rng() % 3000;
  }
  for (bool compress : {false, true}) {
    EncodeOptions opt;
    opt.Compress = compress;
    opt.Level = compress ? 6 : 12;
    Bytes data, back;
    std::string err;
    ASSERT_TRUE(EncodeBuffers(old, next, opt, &data, &err)) << err;
    // About 190 rounds with some 2,500 fresh bytes each make roughly 475,000 literal bytes, well
    // below 2 MiB. Random bytes hardly compress, so one limit serves both runs.
    EXPECT_LT(data.size(), 2u << 20);
    ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), compress, &back, &err)) << err;
    EXPECT_TRUE(back == next);
  }
}

}  // namespace
}  // namespace wym::encoder
