// The builder's LZMA: fed through a pipe from another thread, in whatever
// pieces, it codes the same bytes as from memory; a cancel or an abandoned
// pipe stops it with an error.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "encoder/diff_pairs.h"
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

}  // namespace
}  // namespace wym::encoder
