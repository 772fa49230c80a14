// The executable layout's encoder: PE images whose code moved get their
// references predicted, everything else keeps the plain frames, and every
// form comes back through the updater's applier.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "encoder/diff_pairs.h"
#include "io/little_endian.h"
#include "patch/diff_format.h"
#include "tools/encoder/diff_encoder.h"
#include "tools/encoder/extended_encoder.h"

namespace wym::encoder {
namespace {

constexpr uint32_t kText = 0x1000, kHeaders = 0x400;

// A small x86-64 image: headers, .text of calls and RIP-relative loads
// into itself and .data, and .data of pointers into .text. With `insert`
// bytes put into the middle of .text, every reference that crosses the
// insertion changes, and .data moves by the insertion too.
Bytes Image(uint32_t insert) {
  const uint32_t code = 0x30000, data = 0x4000;
  const uint32_t textSize = code + insert, dataRva = kText + ((textSize + 0xFFF) & ~0xFFFu);
  Bytes f(kHeaders + textSize + data, 0);
  f[0] = 'M', f[1] = 'Z';
  StoreU32(&f[0x3C], 0x40);
  std::memcpy(&f[0x40], "PE\0\0", 4);
  StoreU16(&f[0x44], 0x8664);
  StoreU16(&f[0x46], 2);
  StoreU16(&f[0x54], 240);
  const size_t opt = 0x58;
  StoreU16(&f[opt], 0x20B);
  StoreU64(&f[opt + 24], 0x140000000ull);
  StoreU32(&f[opt + 56], dataRva + data);
  StoreU32(&f[opt + 60], kHeaders);
  StoreU32(&f[opt + 108], 16);
  const size_t table = opt + 240;
  auto section = [&](size_t at, const char* name, uint32_t rva, uint32_t size, uint32_t raw, uint32_t flags) {
    std::memcpy(&f[at], name, std::strlen(name));
    StoreU32(&f[at + 8], size);
    StoreU32(&f[at + 12], rva);
    StoreU32(&f[at + 16], size);
    StoreU32(&f[at + 20], raw);
    StoreU32(&f[at + 36], flags);
  };
  section(table, ".text", kText, textSize, kHeaders, 0x60000020);
  section(table + 40, ".data", dataRva, data, kHeaders + textSize, 0xC0000040);
  // Old address a of .text is at new address a, or a + insert past the middle.
  const uint32_t middle = kText + code / 2;
  auto moved = [&](uint32_t a) { return a >= middle ? a + insert : a; };
  std::mt19937 rng(5);
  uint32_t at = 0;  // old offset in .text
  auto put = [&](uint32_t oldOffset, uint8_t b) {
    const uint32_t a = moved(kText + oldOffset) - kText;
    f[kHeaders + a] = b;
  };
  // Instructions of 17 bytes: now and then a field crosses the end of a
  // predicted block, of either version's size, and stays unpredicted.
  for (; at + 17 <= code; at += 17) {
    const uint32_t from = kText + at;
    const bool rip = (at / 17) % 3 == 0;
    const uint32_t target = rip ? dataRva - (moved(middle) - middle) + (rng() % data & ~7u) : kText + rng() % code;
    const uint32_t oldTarget = target;
    // The new field: both ends where they went.
    const uint32_t newFrom = moved(from + (rip ? 7 : 5));
    const uint32_t newTarget = rip ? oldTarget + (dataRva - (dataRva - (moved(middle) - middle))) : moved(oldTarget);
    const uint32_t field = newTarget - newFrom;
    const uint8_t head[3] = {0x48, 0x8B, 0x05};
    uint32_t k = 0;
    if (rip) {
      for (uint8_t b : head) put(at + k++, b);
    } else {
      put(at + k++, 0xE8);
    }
    for (int i = 0; i < 4; ++i) put(at + k++, uint8_t(field >> (8 * i)));
    for (; k < 17; ++k) put(at + k, uint8_t(0x90 + (at / 17 + k) % 7));
  }
  // The inserted code: new bytes.
  for (uint32_t i = 0; i < insert; ++i) f[kHeaders + (middle - kText) + i] = uint8_t(rng());
  // .data: pointers into .text.
  for (uint32_t i = 0; i + 8 <= data; i += 8) {
    std::mt19937 r2(i);
    StoreU64(&f[kHeaders + textSize + i], 0x140000000ull + moved(kText + r2() % code));
  }
  return f;
}

TEST(ExeEncoder, MovedCodeCostsLittleOnceItsReferencesArePredicted) {
  const Bytes old = Image(0), next = Image(0x200);
  std::string err;
  EncodeOptions opt;
  opt.Compress = true;
  opt.Layout = kExtendedDiffVersion;
  Bytes before;
  ASSERT_TRUE(EncodeBuffers(old, next, opt, &before, &err)) << err;
  // Both versions of the layout: blocks of 512 bytes, and of 4 KiB in the first.
  for (uint16_t version : {kExeDiffVersion, kExeDiffVersionFirst}) {
    SCOPED_TRACE(version);
    opt.Layout = version;
    EncodeStats stats;
    Bytes after, back;
    ASSERT_TRUE(EncodeBuffers(old, next, opt, &after, &err, &stats)) << err;
    ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), after.data(), after.size(), true, &back, &err)) << err;
    EXPECT_TRUE(back == next);
    EXPECT_TRUE(stats.Predicted);
    // The 0x200 inserted random bytes stay; of the 12,000 changed fields
    // next to nothing does.
    EXPECT_LT(after.size() * 5, before.size());
    EXPECT_LT(after.size(), 0x200u + 1500u);
  }
}

// An index kept for more (the old file predicted in a copy) and one spent
// by the call (predicted in its own bytes, its suffixes freed) give the
// same data; the kept one still encodes the same again.
TEST(ExeEncoder, TheDataIsTheSameWhetherTheIndexIsKeptOrSpent) {
  const Bytes old = Image(0), next = Image(0x200);
  std::string err;
  Bytes data[3];
  OldIndex kept, spent;
  ASSERT_TRUE(kept.Build(old, &err)) << err;
  ASSERT_TRUE(spent.Build(old, &err)) << err;
  EncodeOptions opt;
  opt.Layout = kExeDiffVersion;
  for (int k = 0; k < 3; ++k) {
    opt.LastUse = k == 2;
    MemorySource src(next.data(), next.size());
    EncodeStats stats;
    ASSERT_TRUE(EncodeDiff(k == 2 ? spent : kept, src, opt, &data[k], &stats, &err)) << err;
    EXPECT_TRUE(stats.Predicted);
  }
  EXPECT_TRUE(kept.Data() == old);
  EXPECT_TRUE(data[0] == data[1]);
  EXPECT_TRUE(data[0] == data[2]);
}

// A file that is no image, and an image against one whose architecture
// differs, keep the plain frames; plain or coded, damage never gets past
// the applier's checks.
TEST(ExeEncoder, OtherFilesKeepThePlainFramesAndDamageIsRefused) {
  Bytes image = Image(0x40), other = image;
  StoreU16(&other[0x44], 0x14C);  // x86 in the file header, PE32+ magic: not an image
  Bytes text(100000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t('a' + (i / 3 + i / 1000) % 17);
  Bytes edited = Cat({Slice(text, 0, 40000), Bytes(3000, 'q'), Slice(text, 41000, 59000)});
  for (size_t i = 100; i < edited.size(); i += 97) edited[i] = uint8_t(edited[i] + 1);
  const std::vector<std::pair<Bytes, Bytes>> pairs = {{text, edited}, {other, image}};
  for (const auto& [old, next] : pairs) {
    for (bool compress : {false, true}) {
      std::string err;
      EncodeOptions opt;
      opt.Compress = compress;
      opt.Layout = kExeDiffVersion;
      Bytes data, back;
      EncodeStats stats;
      ASSERT_TRUE(EncodeBuffers(old, next, opt, &data, &err, &stats)) << err;
      EXPECT_FALSE(stats.Predicted);
      ASSERT_TRUE(ApplyDiffInMemory(old.data(), old.size(), data.data(), data.size(), compress, &back, &err)) << err;
      EXPECT_TRUE(back == next);
      if (compress) continue;
      if (&old == &pairs[0].first) {
        EXPECT_TRUE(stats.Lzma);  // uncompressed, LZMA is the smaller
      }
      for (size_t at = 19; at < data.size(); at += data.size() / 7) {
        Bytes bad = data;
        bad[at] ^= 0x5A;
        // Either refused or a file of the new size; no crash, no overrun.
        if (ApplyDiffInMemory(old.data(), old.size(), bad.data(), bad.size(), false, &back, &err)) {
          EXPECT_EQ(back.size(), next.size());
        }
      }
    }
  }
}

// The first frame holds at most FirstFrame bytes and each next one twice
// as many, up to the frame buffer: the updater applies the first frames
// while it decodes the next ones.
TEST(ExeEncoder, TheFirstFramesGrowUpToTheFrameBuffer) {
  // Frames of 4 KiB growing to 64 KiB, filled by literal bytes: a
  // few copied bytes, then one long run of new ones.
  const Bytes old = Random(1u << 16, 3), next = Cat({Slice(old, 0, 5000), Random(300000, 4)});
  OldIndex index;
  std::string err;
  ASSERT_TRUE(index.Build(old, &err)) << err;
  const uint32_t block = 64u << 10, first = 4u << 10;
  for (uint32_t firstFrame : {first, 0u}) {
    ExtendedTuning tuning;
    tuning.FirstFrame = firstFrame;
    std::vector<size_t> ends;
    tuning.Written = [&](const Bytes& out) {
      if (ends.empty() || out.size() != ends.back()) ends.push_back(out.size());
    };
    MemorySource src(next.data(), next.size());
    Bytes frames;
    EncodeStats stats;
    ASSERT_TRUE(ScanExtended(index, src, block, tuning, nullptr, &frames, &stats, &err)) << err;
    ASSERT_GE(ends.size(), 6u);
    size_t from = 0;
    for (size_t k = 0; k + 1 < ends.size(); ++k) {  // the last end is the closing 0 count
      const size_t frame = ends[k] - from, limit = firstFrame == 0 || k >= 4 ? block : size_t(first) << k;
      EXPECT_LE(frame, limit + 64) << "frame " << k;  // and its header's few varints
      EXPECT_GT(frame, limit / 2) << "frame " << k;
      from = ends[k];
      if (ends[k + 1] - ends[k] <= 1) break;
    }
  }
}

}  // namespace
}  // namespace wym::encoder
