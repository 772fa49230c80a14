/*
 * Checks the MD5 code against published digests, with the input given in one call and in pieces,
 * and with an input of a million bytes. Each digest becomes lowercase hex text before it is
 * compared, so a failure prints both digests in readable form.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/md5.h"

namespace wym {
namespace {

std::string Hex(const uint8_t d[16]) {
  // Two digits for each of 16 bytes and one NUL. Each snprintf writes a NUL that the next pair
  // overwrites; the last pair starts at 30 and ends with its NUL in out[32].
  char out[33];
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, Rfc1321Suite) {
  struct Case {
    const char* Input;
    const char* Digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Input);
    uint8_t d[16];
    Md5::Digest(c.Input, std::string(c.Input).size(), d);
    EXPECT_EQ(c.Digest, Hex(d));
    // The same text fed in pieces of every size gives the same digest.
    std::string in = c.Input;
    // The pieces are 1, 4 and 7 bytes long. For the empty input the inner loop does not run, so
    // Final follows no Update at all.
    for (size_t piece = 1; piece <= 7; piece += 3) {
      Md5 md5;
      EXPECT_TRUE(md5.Ok());
      for (size_t at = 0; at < in.size(); at += piece) md5.Update(in.data() + at, std::min(piece, in.size() - at));
      md5.Final(d);
      EXPECT_EQ(c.Digest, Hex(d));
    }
  }
}

TEST(Md5, LongInputCrossesManyBlocks) {
  std::string million(1000000, 'a');
  uint8_t d[16];
  Md5::Digest(million.data(), million.size(), d);
  EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", Hex(d));
}

}  // namespace
}  // namespace wym
