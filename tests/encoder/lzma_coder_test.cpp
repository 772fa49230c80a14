// The builder's LZMA: fed through a pipe from another thread, in whatever
// pieces, it codes the same bytes as from memory; a cancel or an abandoned
// pipe stops it with an error. Against the updater's decoder: the
// dictionary that the builder declares stays within the decoder's window,
// and a stream that declares more (as earlier builders did, up to
// kMaxLzmaDictionary) is decoded in the window, and a match farther back
// than the window fails. A long stream, decoded ahead on a second thread,
// gives the same bytes in reads of any size, and forks of it too; damaged
// or cut short, it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "encoder/diff_pairs.h"
#include "io/little_endian.h"
#include "patch/extended_frames.h"
#include "patch/lzma_input.h"
#include "tools/encoder/lzma_coder.h"

// The SDK's header sees no _WIN32, as its sources do.
#pragma push_macro("_WIN32")
#undef _WIN32
#include "LzmaEnc.h"
#pragma pop_macro("_WIN32")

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

// Codes data with a dictionary of the given size, straight with the SDK.
void CodeWithDictionary(const std::string& data, uint32_t dictionary, Bytes* props, Bytes* coded) {
  CLzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.level = 5;
  p.dictSize = dictionary;
  p.writeEndMark = 1;
  ISzAlloc alloc = {[](void*, size_t size) { return std::malloc(size); }, [](void*, void* a) { std::free(a); }};
  props->assign(kLzmaPropsSize, 0);
  coded->assign(data.size() + data.size() / 2 + 4096, 0);
  SizeT codedSize = coded->size(), propsSize = kLzmaPropsSize;
  ASSERT_EQ(LzmaEncode(coded->data(), &codedSize, reinterpret_cast<const Byte*>(data.data()), data.size(), &p,
                       props->data(), &propsSize, 1, nullptr, &alloc, &alloc),
            SZ_OK);
  coded->resize(codedSize);
}

TEST(LzmaCoder, AMatchFartherBackThanTheWindowFails) {
  // The second half is one match half the data back, coded with a declared
  // 4 MiB dictionary: decoded within the window, refused past it. A reader
  // that decodes ahead holds more than the window and must fail all the
  // same, as must a fork, which decodes on its own.
  for (const size_t half : {size_t(kLzmaWindow) * 3 / 4, size_t(kLzmaWindow) * 3 / 2}) {
    const std::string data = Repeated(half);
    const bool within = half < kLzmaWindow;
    Bytes props, coded;
    CodeWithDictionary(data, 4u << 20, &props, &coded);
    ASSERT_GE(coded.size(), kLzmaAheadSize);
    std::string out;
    EXPECT_EQ(Decode(props, coded, data.size(), &out), within) << half;
    if (within) {
      EXPECT_TRUE(out == data);
    }
    test::MemoryInput in(std::string(coded.begin(), coded.end()));
    LzmaInput lzma(in);
    ASSERT_EQ(lzma.Open(props.data(), coded.size()), kResultOk);
    std::unique_ptr<DiffInput> fork(lzma.Fork());
    ASSERT_NE(fork, nullptr);
    out.assign(data.size(), '\0');
    EXPECT_EQ(fork->Read(out.data(), uint32_t(data.size())), within) << half;
  }
}

TEST(LzmaCoder, ALongStreamGivesTheSameBytesInReadsOfAnySizeAndInItsForks) {
  const Bytes data = Compressible(5u << 20);  // rounds the reader's dictionary more than once
  Bytes props, coded;
  std::string error;
  ASSERT_TRUE(LzmaCompress(data.data(), data.size(), data.size(), &props, &coded, &error)) << error;
  ASSERT_GE(coded.size(), kLzmaAheadSize);
  test::MemoryInput in(std::string(coded.begin(), coded.end()));
  LzmaInput lzma(in);
  ASSERT_EQ(lzma.Open(props.data(), coded.size()), kResultOk);
  const uint32_t sizes[] = {1, 7, 4096, 300000, 1u << 20, (1u << 20) + 17, 65536, 3, 900000};
  Bytes out;
  size_t at = 0;
  for (size_t k = 0; at < data.size(); ++k) {
    const uint32_t n = uint32_t(std::min<size_t>(sizes[k % std::size(sizes)], data.size() - at));
    out.resize(n);
    ASSERT_TRUE(lzma.Read(out.data(), n)) << "at " << at;
    ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + at)) << "at " << at;
    at += n;
    if (k % 4 == 2 && at < data.size()) {
      // A fork here reads on from the same place.
      std::unique_ptr<DiffInput> fork(lzma.Fork());
      ASSERT_NE(fork, nullptr);
      const uint32_t m = uint32_t(std::min<size_t>(200000, data.size() - at));
      out.resize(m);
      ASSERT_TRUE(fork->Read(out.data(), m)) << "fork at " << at;
      ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + at)) << "fork at " << at;
    }
  }
  uint8_t past;
  EXPECT_FALSE(lzma.Read(&past, 1));  // the end mark
}

TEST(LzmaCoder, ALongStreamDamagedOrCutShortFails) {
  const Bytes data = Compressible(3u << 20);
  Bytes props, coded;
  std::string error;
  ASSERT_TRUE(LzmaCompress(data.data(), data.size(), data.size(), &props, &coded, &error)) << error;
  Bytes damaged = coded;
  for (size_t i = coded.size() / 2; i < coded.size() / 2 + 64; ++i) damaged[i] ^= 0x5A;
  std::string out;
  EXPECT_FALSE(Decode(props, damaged, data.size(), &out));
  EXPECT_FALSE(Decode(props, damaged, data.size(), &out, 70000));
  // Cut short: the coded input ends before the length it was given.
  for (size_t keep : {coded.size() / 3, coded.size() - 1}) {
    test::MemoryInput in(std::string(coded.begin(), coded.begin() + long(keep)));
    LzmaInput lzma(in);
    ASSERT_EQ(lzma.Open(props.data(), coded.size()), kResultOk);
    out.assign(data.size(), '\0');
    EXPECT_FALSE(lzma.Read(out.data(), uint32_t(data.size()))) << keep;
  }
}

}  // namespace
}  // namespace wym::encoder
