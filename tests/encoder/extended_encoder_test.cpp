// What the extended layout's approximate regions and carry groups are for
// (its round trips run with the standard layout's, over the same pairs).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/diff_pairs.h"
#include "patch/diff_format.h"
#include "patch/extended_diff.h"
#include "tools/encoder/diff_encoder.h"
#include "tools/encoder/extended_encoder.h"

namespace wym::encoder {
namespace {

// Code that moved: the same instructions, with a 4-byte field changed every
// 40 to 70 bytes (relative addresses), and a block inserted. Exact matches
// break at every field; the extended layout covers them with one region.
void MovedCode(Bytes* old, Bytes* next) {
  *old = Random(400000, 70);
  *next = Cat({Random(3000, 71), Slice(*old, 0, 150000), Random(20000, 72), Slice(*old, 150000, 250000)});
  std::mt19937 rng(73);
  for (size_t at = 3100; at + 4 < next->size(); at += 40 + rng() % 31) {
    uint32_t field;
    std::memcpy(&field, next->data() + at, 4);
    field += 0x1234;
    std::memcpy(next->data() + at, &field, 4);
  }
}

TEST(ExtendedEncoder, MovedCodeWithChangedFieldsStaysSmall) {
  Bytes old, next, standard, extended, back;
  MovedCode(&old, &next);
  std::string err;
  EncodeOptions opt;
  opt.Compress = true;
  ASSERT_TRUE(EncodeBuffers(old, next, opt, &standard, &err)) << err;
  opt.Layout = kExtendedDiffVersion;
  EncodeStats stats;
  ASSERT_TRUE(EncodeBuffers(old, next, opt, &extended, &err, &stats)) << err;
  ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), extended.data(), extended.size(), true, &back, &err)) << err;
  EXPECT_TRUE(back == next);
  // Two inserted random runs (23000 bytes) cannot shrink; the rest nearly vanishes.
  EXPECT_LT(extended.size(), 23000u + 8000u);
  EXPECT_LT((extended.size() - 23000) * 4, standard.size() - 23000);
  EXPECT_LT(stats.Operations, 10u);
}

// The same 16-bit change at fields whose old values carry differently
// gives the same add bytes: the carry groups make them one pattern.
TEST(ExtendedEncoder, ChangedFieldsCarryTheirAddAsOneNumber) {
  Bytes old(4096), next;
  for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(i * 7 + (i >> 8));
  next = old;
  for (size_t at = 100; at + 2 < next.size(); at += 64) {
    uint16_t v = uint16_t(next[at] | next[at + 1] << 8);
    v = uint16_t(v + 0x00F0);  // carries into the high byte for about half of them
    next[at] = uint8_t(v);
    next[at + 1] = uint8_t(v >> 8);
  }
  EncodeOptions opt;
  opt.Layout = kExtendedDiffVersion;
  Bytes data, back;
  std::string err;
  ASSERT_TRUE(EncodeBuffers(old, next, opt, &data, &err)) << err;
  ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), false, &back, &err)) << err;
  EXPECT_TRUE(back == next);
  // The 63 fields add F0 00 each: one value byte F0 per field, the 00 joins
  // the zeros (without the carry, half of them would add F0 01).
  Bytes values(data.end() - 1 - 63, data.end() - 1);
  EXPECT_EQ(values, Bytes(63, 0xF0));
}

// A long run that matches nothing is taken as literal bytes as it streams
// in, not held to its end; what follows it still matches.
TEST(ExtendedEncoder, LongUnmatchedRunsBecomeLiteralOnTheWay) {
  Bytes old = Random(100000, 90);
  Bytes next = Cat({Slice(old, 0, 30000), Random(200000, 91), Slice(old, 30000, 70000)});
  OldIndex index;
  std::string err;
  ASSERT_TRUE(index.Build(old, &err)) << err;
  ExtendedTuning tuning;
  tuning.MaxUndecided = 5000;
  EncodeOptions opt;
  opt.BlockSize = 4096;
  MemorySource src(next.data(), next.size());
  Bytes data, back;
  EncodeStats stats;
  ASSERT_TRUE(EncodeExtended(index, src, opt, tuning, &data, &stats, &err)) << err;
  ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), false, &back, &err)) << err;
  EXPECT_TRUE(back == next);
  EXPECT_EQ(stats.CopiedBytes, 100000u);
  EXPECT_LT(data.size(), 200000u + 2000u);
}

// Frames made from given regions, against other bytes than the index's:
// the regions' adds are made against those bytes, everything between
// them (more than a few MB at a time too) is literal; regions that do not
// fit the files are refused.
TEST(ExtendedEncoder, FollowsGivenRegionsAgainstOtherBytes) {
  const Bytes old = Random(200000, 80);
  Bytes other = old;
  for (size_t i = 0; i < other.size(); i += 100) other[i] = uint8_t(other[i] + 3);
  const size_t gap = (5u << 20) + 3;
  const Bytes next = Cat({Random(gap, 81), Slice(old, 1000, 50000), Slice(old, 120000, 30000), Random(9u << 20, 82)});
  OldIndex index;
  std::string err;
  ASSERT_TRUE(index.Build(old, &err)) << err;
  const int64_t g = int64_t(gap);
  const std::vector<ExtendedRegion> regions = {{gap, 50000, 1000 - g}, {gap + 50000, 30000, 120000 - g - 50000}};
  ExtendedTuning tuning;
  tuning.Compare = other.data();
  tuning.Follow = &regions;
  EncodeOptions opt;
  MemorySource src(next.data(), next.size());
  Bytes data, back;
  EncodeStats stats;
  ASSERT_TRUE(EncodeExtended(index, src, opt, tuning, &data, &stats, &err)) << err;
  ASSERT_TRUE(ApplyDiffInMemory(other.data(), other.size(), data.data(), data.size(), false, &back, &err)) << err;
  EXPECT_TRUE(back == next);
  EXPECT_EQ(stats.CopiedBytes, 80000u);
  EXPECT_EQ(stats.LiteralBytes, next.size() - 80000u);
  const std::vector<std::vector<ExtendedRegion>> wrong = {
      {{next.size() - 10, 20, -int64_t(next.size()) + 100}},  // past the new file's end
      {{gap, 50000, 190000 - g}},                             // past the old file's end
      {{gap, 50000, -g - 1}},                                 // before its start
      {{gap, 50000, 1000 - g}, {gap + 49999, 10, 0}},         // overlapping
  };
  for (const auto& w : wrong) {
    tuning.Follow = &w;
    MemorySource again(next.data(), next.size());
    err.clear();
    EXPECT_FALSE(EncodeExtended(index, again, opt, tuning, &data, &stats, &err)) << w.back().NewStart;
    EXPECT_NE(err.find("regions do not fit"), std::string::npos) << err;
  }
}

// A short region between two of one alignment joins them when that
// alignment matches its bytes as well as its own, and stays a region of its
// own otherwise.
TEST(ExtendedEncoder, FollowJoinsAShortDetourThatTheAlignmentCovers) {
  const Bytes old = Random(100000, 83);
  OldIndex index;
  std::string err;
  ASSERT_TRUE(index.Build(old, &err)) << err;
  for (const size_t middle : {size_t(11000), size_t(50000)}) {
    const Bytes next = Cat({Slice(old, 1000, 10000), Slice(old, middle, 100), Slice(old, 11100, 19900)});
    // The middle region says its bytes come from 50000 on.
    const std::vector<ExtendedRegion> regions = {{0, 10000, 1000}, {10000, 100, 40000}, {10100, 19900, 1000}};
    ExtendedTuning tuning;
    tuning.Follow = &regions;
    EncodeOptions opt;
    MemorySource src(next.data(), next.size());
    Bytes data, back;
    EncodeStats stats;
    ASSERT_TRUE(EncodeExtended(index, src, opt, tuning, &data, &stats, &err)) << err;
    ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), false, &back, &err)) << err;
    EXPECT_TRUE(back == next);
    EXPECT_EQ(stats.Operations, middle == 11000 ? 1u : 3u) << middle;
  }
}

TEST(ExtendedEncoder, RefusesBlockSizesOutsideItsRange) {
  Bytes data;
  std::string err;
  EncodeOptions opt;
  opt.Layout = kExtendedDiffVersion;
  for (uint32_t n : {kExtendedMinBlockSize - 1, kMaxDiffBlockSize + 1}) {
    opt.BlockSize = n;
    EXPECT_FALSE(EncodeBuffers({1, 2}, {1, 2}, opt, &data, &err)) << n;
    EXPECT_NE(err.find("block size"), std::string::npos);
  }
}

}  // namespace
}  // namespace wym::encoder
