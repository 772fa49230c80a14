// The builder's LZMA: fed through a pipe from another thread, in whatever
// pieces, it codes the same bytes as from memory; a cancel or an abandoned
// pipe stops it with an error. Against the updater's decoder: the
// dictionary that the builder declares stays within the decoder's window,
// and a stream that declares more (as earlier builders did, up to
// kMaxLzmaDictionary) is decoded in the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "encoder/diff_pairs.h"
#include "io/little_endian.h"
#include "patch/extended_frames.h"
#include "patch/lzma_input.h"
#include "tools/encoder/lzma_coder.h"

namespace wym::encoder {
namespace {

Bytes Compressible(size_t n) {
  Bytes b = Random(n, 40);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(b[i] % 11 + (i % 4096 < 300 ? b[i / 3] : 0));
  return b;
}

TEST(LzmaCoder, APipeCodesTheSameBytesAsMemoryWhateverItsPieces) {
  const Bytes data = Compressible(400000);
  Bytes props, coded;
  std::string err;
  ASSERT_TRUE(LzmaCompress(data.data(), data.size(), 1u << 20, &props, &coded, &err)) << err;
  EXPECT_LT(coded.size(), data.size() / 2);
  for (size_t most : {size_t(1), size_t(700), size_t(1) << 16}) {
    BytePipe pipe;
    std::thread feeder([&] {
      std::mt19937 rng{uint32_t(most)};
      for (size_t at = 0; at < data.size();) {
        const size_t n = std::min(data.size() - at, 1 + rng() % most);
        ASSERT_TRUE(pipe.Put(data.data() + at, n));
        at += n;
        if (rng() % 64 == 0) std::this_thread::yield();
      }
      pipe.Close();
    });
    Bytes pipeProps, pipeCoded;
    EXPECT_TRUE(LzmaCompress(pipe, 1u << 20, &pipeProps, &pipeCoded, &err)) << err;
    feeder.join();
    EXPECT_EQ(pipeProps, props) << most;
    EXPECT_TRUE(pipeCoded == coded) << most;
  }
}

TEST(LzmaCoder, CancelOrAnAbandonedPipeStopsIt) {
  const Bytes data = Compressible(300000);
  std::string err;
  Bytes props, coded;
  std::atomic<bool> cancel{true};
  EXPECT_FALSE(LzmaCompress(data.data(), data.size(), data.size(), &props, &coded, &err, &cancel));
  EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
  BytePipe pipe;
  ASSERT_TRUE(pipe.Put(data.data(), 1000));
  std::thread quitter([&] { pipe.Abort(); });
  EXPECT_FALSE(LzmaCompress(pipe, 1u << 20, &props, &coded, &err));
  quitter.join();
  EXPECT_FALSE(pipe.Put(data.data(), 10));  // the putter is refused from then on
}

// Noise of n bytes, then the same noise again: the second half is one
// match n bytes back.
std::string Repeated(size_t n) {
  std::string half(n, '\0');
  uint32_t seed = 7;
  for (char& c : half) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  return half + half;
}

// Codes data as the builder does.
void Code(const std::string& data, Bytes* props, Bytes* coded) {
  std::string error;
  ASSERT_TRUE(
      LzmaCompress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), data.size(), props, coded, &error))
      << error;
  ASSERT_EQ(props->size(), kLzmaPropsSize);
}

// Decodes size bytes in one read, or in reads of 1 to step bytes.
bool Decode(const Bytes& props, const Bytes& coded, size_t size, std::string* out, uint32_t step = 0) {
  test::MemoryInput in(std::string(coded.begin(), coded.end()));
  LzmaInput lzma(in);
  if (lzma.Open(props.data(), coded.size()) != kResultOk) return false;
  out->assign(size, '\0');
  if (step == 0) return lzma.Read(out->data(), uint32_t(size));
  for (size_t at = 0, k = 0; at < size; ++k) {
    const uint32_t n = uint32_t(std::min<size_t>(1 + k * 7919 % step, size - at));
    if (!lzma.Read(out->data() + at, n)) return false;
    at += n;
  }
  return true;
}

TEST(LzmaCoder, TheBuildersDictionaryFitsTheUpdatersWindow) {
  const std::string data = Repeated(kLzmaWindow + (kLzmaWindow >> 1));
  Bytes props, coded;
  Code(data, &props, &coded);
  EXPECT_LE(LoadU32(props.data() + 1), kLzmaWindow);
  std::string out;
  ASSERT_TRUE(Decode(props, coded, data.size(), &out));
  EXPECT_TRUE(out == data);
  // In reads of a few bytes, round the window more than once.
  ASSERT_TRUE(Decode(props, coded, data.size(), &out, 300));
  EXPECT_TRUE(out == data);
  // Asked for one byte more than the stream holds: the end mark comes first.
  EXPECT_FALSE(Decode(props, coded, data.size() + 1, &out));
}

TEST(LzmaCoder, ALargerDeclaredDictionaryIsDecodedInTheWindow) {
  // Matches within the window: decoded whole, as declared 8 MiB.
  std::string data = Repeated(kLzmaWindow / 4);
  Bytes props, coded;
  Code(data, &props, &coded);
  StoreU32(props.data() + 1, kMaxLzmaDictionary);
  std::string out;
  ASSERT_TRUE(Decode(props, coded, data.size(), &out));
  EXPECT_TRUE(out == data);
  // Above kMaxLzmaDictionary the properties are refused outright.
  StoreU32(props.data() + 1, kMaxLzmaDictionary + 1);
  EXPECT_FALSE(Decode(props, coded, data.size(), &out));
}

}  // namespace
}  // namespace wym::encoder
