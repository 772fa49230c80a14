// Where the container of a self-extracting file ends, with and without a
// certificate table named by the program's own image header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/file_stream.h"
#include "model/run_state.h"
#include "run/signed_image.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

// The fabricated headers start at 0x80, and the fields after it are found by adding to this value,
// so moving the image header means changing only this constant.
constexpr uint32_t kPe = 0x80;           // e_lfanew of the fabricated image
// 0x80 + 24 = 0x98: the signature takes 4 bytes and the file header after it 20.
constexpr uint32_t kOpt = kPe + 4 + 20;  // the optional header
constexpr uint64_t kTable = kSelfExtractOffset + 100;
// The 24-byte table ends exactly at the end of the file, so a size of 25 is already one byte too
// many.
constexpr uint64_t kFile = kTable + 24;

// Little-endian. The casts drop the higher bits, so Put32 can pass its whole value for the low
// half. Nothing here grows the string, so it must already reach past the bytes written.
void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// A 64-bit image whose security directory names a 24-byte table at kTable.
std::string SignedImage(uint32_t magic = 0x20B) {
  std::string b(kFile, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kPe);
  std::memcpy(&b[kPe], "PE\0\0", 4);
  const bool wide = magic == 0x20B;
  Put16(b, kPe + 4 + 16, wide ? 0xF0 : 0xE0);  // SizeOfOptionalHeader
  Put16(b, kOpt, magic);
  // Directories begin 112 bytes into a 64-bit optional header and 96 into a 32-bit one, with their
  // count in the four bytes before. An entry takes 8 bytes, so the security directory, index 4,
  // sits at dirs + 32; its first field is a file offset, not an RVA.
  const uint32_t dirs = wide ? 112 : 96;
  Put32(b, kOpt + dirs - 4, 16);  // NumberOfRvaAndSizes
  Put32(b, kOpt + dirs + 8 * 4, uint32_t(kTable));
  Put32(b, kOpt + dirs + 8 * 4 + 4, 24);
  std::memcpy(&b[kSelfExtractOffset], "WYM ", 4);
  return b;
}

uint64_t EndOf(const std::string& bytes) {
  test::TempDir dir;
  dir.WriteFile("u.exe", bytes);
  FileStream stream(DefaultPlatform());
  // EXPECT, since a fatal assertion cannot be used in a function that returns a value.
  EXPECT_EQ(stream.OpenRead((dir / "u.exe").c_str(), kShareRead, kAttrNormal), kErrSuccess);
  return ContainerEnd(stream, stream.GetSize());
}

TEST(ContainerEnd, EndsWhereTheCertificateTableBegins) {
  EXPECT_EQ(EndOf(SignedImage(0x20B)), kTable);
  EXPECT_EQ(EndOf(SignedImage(0x10B)), kTable);
  std::string atImageEnd = SignedImage();
  // The lower bound is inclusive: a table right at kSelfExtractOffset still sets the end.
  Put32(atImageEnd, kOpt + 112 + 32, uint32_t(kSelfExtractOffset));
  Put32(atImageEnd, kOpt + 112 + 36, uint32_t(kFile - kSelfExtractOffset));
  EXPECT_EQ(EndOf(atImageEnd), kSelfExtractOffset);
}

// Each case changes a fresh 64-bit image, so the literal offsets 108 and 112 hold. A start of
// 0xFFFFFFF0 plus 24 wraps to 8 in 32 bits, where a sum that narrow would seem to fit the file.
// The directory entry ends 112 + 40 = 152 bytes into the optional header, one more than the size
// 0x97 = 151 allows.
TEST(ContainerEnd, AnythingElseReachesToTheEndOfTheFile) {
  struct Case {
    const char* what;
    void (*change)(std::string&);
  } cases[] = {
      {"unsigned: empty security directory",
       [](std::string& b) {
         Put32(b, kOpt + 112 + 36, 0);
         Put32(b, kOpt + 112 + 32, 0);
       }},
      {"no size", [](std::string& b) { Put32(b, kOpt + 112 + 36, 0); }},
      {"table inside the program image",
       [](std::string& b) { Put32(b, kOpt + 112 + 32, uint32_t(kSelfExtractOffset - 8)); }},
      {"table running past the end", [](std::string& b) { Put32(b, kOpt + 112 + 36, 25); }},
      {"table starting past the end", [](std::string& b) { Put32(b, kOpt + 112 + 32, 0xFFFFFFF0u); }},
      {"no MZ", [](std::string& b) { b[0] = 'Z'; }},
      {"no PE signature", [](std::string& b) { b[kPe + 2] = 'x'; }},
      {"unknown optional-header magic", [](std::string& b) { Put16(b, kOpt, 0x107); }},
      {"header offset beyond the file", [](std::string& b) { Put32(b, 0x3C, 0xFFFFFF00u); }},
      {"only four directories", [](std::string& b) { Put32(b, kOpt + 108, 4); }},
      {"optional header too short for the directory", [](std::string& b) { Put16(b, kPe + 4 + 16, 0x97); }},
  };
  for (const Case& c : cases) {
    std::string image = SignedImage();
    c.change(image);
    EXPECT_EQ(EndOf(image), kFile) << c.what;
  }
  // Two bytes match the MZ mark but leave no header offset at 0x3C to read, so the file size comes
  // back.
  EXPECT_EQ(EndOf("MZ"), 2u) << "a file shorter than any header";
  EXPECT_EQ(EndOf(""), 0u);
}

}  // namespace
}  // namespace wym
