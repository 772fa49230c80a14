// The executable layout's whole-file coding: the new file as LZMA streams
// after the old one, both with their calls made absolute, and back through
// the updater's applier; and the encoder choosing it where it codes smaller.
#include <gtest/gtest.h>

#include <string>

#include "encoder/diff_pairs.h"
#include "io/little_endian.h"
#include "patch/diff_format.h"
#include "patch/exe_diff.h"
#include "tools/encoder/diff_encoder.h"
#include "tools/encoder/whole_coder.h"

namespace wym::encoder {
namespace {

// Code-like bytes: calls and RIP-relative loads to a few hundred targets
// between random bytes.
Bytes Program(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b = Random(n, seed);
  for (size_t at = 0; at + 16 <= n; at += 5 + rng() % 24) {
    const uint32_t target = uint32_t(rng() % 400) * 64;
    if (rng() % 2) {
      b[at] = 0xE8;
      StoreU32(&b[at + 1], target - uint32_t(at + 5));
    } else {
      b[at] = 0x48, b[at + 1] = 0x8D, b[at + 2] = 0x05;
      StoreU32(&b[at + 3], target - uint32_t(at + 7));
    }
  }
  return b;
}

// A byte put in after every `every` bytes: no long match is left, so the
// frames would hold it all as literal bytes.
Bytes Spread(const Bytes& b, size_t every) {
  Bytes out;
  for (size_t i = 0; i < b.size(); ++i) {
    out.push_back(b[i]);
    if (i % every == every - 1) out.push_back(uint8_t(i * 7));
  }
  return out;
}

Bytes Whole(const Bytes& old, const Bytes& next) {
  WholeInput input;
  std::string err;
  EXPECT_TRUE(MakeWholeInput(old.data(), old.size(), next, &input, &err)) << err;
  Bytes data = {'W', 'Y', 'F', ' '};
  for (int b = 0; b < 2; ++b) data.push_back(uint8_t(kExeDiffVersion >> (8 * b)));
  for (int b = 0; b < 4; ++b) data.push_back(uint8_t((1u << 20) >> (8 * b)));
  for (int b = 0; b < 8; ++b) data.push_back(uint8_t(uint64_t(next.size()) >> (8 * b)));
  data.push_back(2);
  EXPECT_TRUE(WholeCompress(input, &data, &err)) << err;
  return data;
}

bool Apply(const Bytes& old, const Bytes& data, Bytes* back) {
  std::string err;
  return ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), false, back, &err);
}

TEST(WholeCoder, EveryPairComesBackThroughTheApplier) {
  // Near the window, the old file and the new one's later streams no longer
  // fit the dictionary together: a stream then starts from its last part.
  // (Random bytes: a copy of code whose relative calls keep their bytes
  // where it moves would change under the transform.)
  const size_t big = kWholeWindow - (256u << 10) - 999;
  const Bytes program = Random(big, 3);
  struct Case {
    const char* what;
    Bytes old, next;
  } cases[] = {
      {"both empty", {}, {}},
      {"no old file", {}, Program(5000, 1)},
      {"no new file", Program(5000, 1), {}},
      {"a program edited here and there", Program(300000, 2), {}},
      {"the old file near the window, the new one in six streams", program,
       Cat({Slice(program, 1u << 20, 600000), Random(300000, 4), Slice(program, 2u << 20, 700000)})},
  };
  cases[3].next = Cat({Slice(cases[3].old, 0, 100000), Random(777, 5), Slice(cases[3].old, 100000, 200000)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes data = Whole(c.old, c.next);
    Bytes back;
    ASSERT_TRUE(Apply(c.old, data, &back));
    EXPECT_TRUE(back == c.next);
    // What the old file has costs little; 300,000 random bytes cost themselves.
    if (c.next.size() > 1000000) EXPECT_LT(data.size(), 300000u + 30000u);
  }
}

// The streams end where the data says, with their last mark: data cut
// short, or with more after it, is refused.
TEST(WholeCoder, DataCutShortOrGoingOnIsRefused) {
  const Bytes old = Program(200000, 6), next = Spread(old, 50);
  const Bytes data = Whole(old, next);
  const size_t fields = 4 + 2 + 4 + 8 + 1;  // up to the coder byte
  Bytes back;
  ASSERT_TRUE(Apply(old, data, &back));
  Bytes shorter = data;
  shorter.pop_back();
  StoreU64(&shorter[fields], LoadU64(&data[fields]) - 1);
  EXPECT_FALSE(Apply(old, shorter, &back));
  EXPECT_FALSE(Apply(old, Slice(data, 0, data.size() / 2), &back));
  Bytes longer = Cat({data, data});
  StoreU64(&longer[fields], LoadU64(&data[fields]) * 2 + fields + 17);
  EXPECT_FALSE(Apply(old, longer, &back));
  // The new size one byte less than the streams hold.
  Bytes smaller = data;
  StoreU64(&smaller[10], next.size() - 1);
  EXPECT_FALSE(Apply(old, smaller, &back));
  // An old file shorter than the coder had.
  EXPECT_FALSE(Apply(Slice(old, 0, old.size() - 1), data, &back));
}

// A small program whose every part changed codes smaller whole, and the
// encoder takes that form; version 202 never does.
TEST(WholeCoder, TheEncoderTakesTheWholeFormWhereItIsSmaller) {
  const Bytes old = Program(100000, 7), next = Spread(old, 10);
  for (uint16_t layout : {kExeDiffVersion, kExeDiffVersionSmallBlocks}) {
    SCOPED_TRACE(layout);
    for (bool compress : {false, true}) {
      EncodeOptions opt;
      opt.Layout = layout;
      opt.Compress = compress;
      std::string err;
      Bytes data, back;
      EncodeStats stats;
      ASSERT_TRUE(EncodeBuffers(old, next, opt, &data, &err, &stats)) << err;
      EXPECT_EQ(stats.Whole, layout == kExeDiffVersion);
      ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), compress, &back, &err)) << err;
      EXPECT_TRUE(back == next);
    }
  }
}

}  // namespace
}  // namespace wym::encoder
