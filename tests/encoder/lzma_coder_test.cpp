// The builder's LZMA against the updater's decoder: the dictionary that
// the builder declares stays within the decoder's window, and a stream
// that declares more (as earlier builders did) is decoded in the window
// while it declares no more than kMaxLzmaDictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "../patch/extended_frames.h"
#include "io/little_endian.h"
#include "patch/lzma_input.h"
#include "tools/encoder/lzma_coder.h"

namespace wym {
namespace {

// Noise of n bytes, then the same noise again: the second half is one
// match n bytes back.
std::string Repeated(size_t n) {
  std::string half(n, '\0');
  uint32_t seed = 7;
  for (char& c : half) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  return half + half;
}

// Codes data as the builder does.
void Code(const std::string& data, encoder::Bytes* props, encoder::Bytes* coded) {
  std::string error;
  ASSERT_TRUE(encoder::LzmaCompress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), props, coded, &error))
      << error;
  ASSERT_EQ(props->size(), kLzmaPropsSize);
}

// Decodes size bytes in one read, or in reads of 1 to step bytes.
bool Decode(const encoder::Bytes& props, const encoder::Bytes& coded, size_t size, std::string* out,
            uint32_t step = 0) {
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
  encoder::Bytes props, coded;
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
  encoder::Bytes props, coded;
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
}  // namespace wym
