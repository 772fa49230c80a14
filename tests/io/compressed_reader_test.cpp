#include "io/compressed_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/bounded_stream.h"
#include "io/file_stream.h"
#include "support/fault_layer.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

using test::TempDir;

std::string Compress(const std::string& data, int level = 9) {
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
                            uLong(data.size()), level));
  out.resize(size);
  return out;
}

// Bytes that compress only a little, so that sections span many buffers.
std::string Noise(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char((seed >> 16) & 0x3F);
  }
  return s;
}

class CompressedReaderTest : public ::testing::Test {
 protected:
  Platform& sys = DefaultPlatform();
  TempDir dir;

  // The bytes as the file c.bin, opened as the reader's source.
  FileStream& Put(const std::string& bytes) {
    source.Close();  // Windows refuses to rewrite a file that is open
    dir.WriteFile("c.bin", bytes);
    EXPECT_EQ(kErrSuccess, source.OpenRead((dir / "c.bin").c_str(), kShareRead, kAttrNormal));
    return source;
  }
  FileStream source{sys};

  // Reads everything in pieces of the given size; the results of the calls in order.
  static std::string Drain(CompressedReader& r, uint32_t piece, InflateRead* last) {
    std::string all;
    std::vector<char> buffer(piece);
    for (;;) {
      uint32_t got = 0;
      *last = r.Read(buffer.data(), piece, &got);
      if (*last == InflateRead::kFailed) return all;
      all.append(buffer.data(), got);
      if (*last == InflateRead::kEnded) return all;
      EXPECT_EQ(piece, got);
    }
  }
};

TEST_F(CompressedReaderTest, DeliversTheStartTheRestAndThenTheEnd) {
  std::string data = "The quick brown fox jumps over the lazy dog";
  FileStream& file = Put(Compress(data));
  CompressedReader r(8192);
  ASSERT_TRUE(r.Open(file, 0, 0));
  char buffer[100];
  uint32_t got = 0;
  EXPECT_EQ(InflateRead::kFull, r.Read(buffer, 0, &got));  // nothing asked while data remains
  EXPECT_EQ(InflateRead::kFull, r.Read(buffer, 4, &got));
  EXPECT_EQ(4u, got);
  EXPECT_EQ("The ", std::string(buffer, 4));
  EXPECT_EQ(InflateRead::kEnded, r.Read(buffer, 100, &got));  // more than remains
  EXPECT_EQ(data.size() - 4, got);
  EXPECT_EQ(data.substr(4), std::string(buffer, got));
  EXPECT_EQ(InflateRead::kEnded, r.Read(buffer, 100, &got));
  EXPECT_EQ(0u, got);
  EXPECT_EQ(InflateRead::kEnded, r.Read(buffer, 0, &got));
}

TEST_F(CompressedReaderTest, TheEndIsReportedWithTheLastBytes) {
  std::string data = "0123456789";
  FileStream& file = Put(Compress(data));
  CompressedReader r(8192);
  ASSERT_TRUE(r.Open(file, 0, 0));
  char buffer[10];
  uint32_t got = 0;
  EXPECT_EQ(InflateRead::kEnded, r.Read(buffer, 10, &got));  // exactly the rest: 0, not 1
  EXPECT_EQ(10u, got);
}

// A fork goes on from where the reader stood, with the input and output
// that were pending, and neither moves the other: forks taken at the start,
// inside a buffer, at a buffer's end and at the stream's end.
TEST_F(CompressedReaderTest, AForkReadsOnFromWhereTheReaderStood) {
  const std::string data = Noise(40000) + std::string(20000, 'z') + Noise(9000, 5);
  FileStream& file = Put(Compress(data));
  CompressedReader closed(8192);
  EXPECT_EQ(nullptr, closed.Fork());
  for (size_t at : {size_t(0), size_t(1), size_t(5000), size_t(8192), size_t(30001), data.size()}) {
    SCOPED_TRACE(at);
    CompressedReader r(8192);
    ASSERT_TRUE(r.Open(file, 0, 0));
    std::string head(at, '\0');
    uint32_t got = 0;
    ASSERT_NE(InflateRead::kFailed, r.Read(&head[0], uint32_t(at), &got));
    CompressedReader* fork = r.Fork();
    ASSERT_NE(nullptr, fork);
    InflateRead last = InflateRead::kFailed;
    const std::string forked = Drain(*fork, 777, &last);
    EXPECT_EQ(InflateRead::kEnded, last);
    delete fork;
    EXPECT_TRUE(Drain(r, 1000, &last) == data.substr(at));
    EXPECT_TRUE(forked == data.substr(at));
  }
}

TEST_F(CompressedReaderTest, LongDataComesOutUnbrokenAcrossBuffers) {
  std::string data = Noise(50000) + std::string(30000, 'z') + Noise(7000, 9);
  FileStream& file = Put(Compress(data));
  for (uint32_t piece : {1u, 1000u, 8192u, 9000u}) {
    CompressedReader r(8192);
    ASSERT_TRUE(r.Open(file, 0, 0));
    InflateRead last = InflateRead::kFailed;
    std::string out = Drain(r, piece, &last);
    EXPECT_EQ(InflateRead::kEnded, last) << piece;
    EXPECT_TRUE(out == data) << piece;
  }
}

// Small buffers make the input run out together with a full output buffer
// at many places; valid data must still come out whole.
TEST_F(CompressedReaderTest, EverySmallBufferSizeReadsValidDataWhole) {
  std::string data = std::string(3000, 'a') + Noise(700) + std::string(5000, '\0') + Noise(300, 5);
  FileStream& file = Put(Compress(data));
  for (uint32_t size = 1; size <= 64; ++size) {
    CompressedReader r(size);
    ASSERT_TRUE(r.Open(file, 0, 0));
    InflateRead last = InflateRead::kFailed;
    std::string out = Drain(r, 7, &last);
    ASSERT_EQ(InflateRead::kEnded, last) << "buffer size " << size;
    ASSERT_TRUE(out == data) << "buffer size " << size;
  }
}

TEST_F(CompressedReaderTest, DamagedOrShortSectionsFail) {
  std::string data = Noise(20000);
  std::string packed = Compress(data);
  std::string corrupt = packed;
  corrupt[packed.size() / 2] ^= 0x55;
  corrupt[packed.size() / 2 + 1] ^= 0x55;
  struct Case {
    const char* what;
    std::string file;
    uint64_t offset, size;
  } cases[] = {
      {"cut short", packed + "trailing bytes", 0, packed.size() - 10},
      {"corrupt", corrupt, 0, corrupt.size()},
      {"past the end of the file", packed.substr(0, packed.size() - 10), 0, packed.size()},
      {"no zlib header", "\x12\x34" + packed, 0, packed.size() + 2},
  };
  for (const Case& c : cases) {
    FileStream& file = Put(c.file);
    CompressedReader r(8192);
    ASSERT_TRUE(r.Open(file, c.offset, c.size)) << c.what;
    InflateRead last = InflateRead::kEnded;
    Drain(r, 4096, &last);
    EXPECT_EQ(InflateRead::kFailed, last) << c.what;
    char b;
    EXPECT_EQ(InflateRead::kFailed, r.Read(&b, 1, nullptr)) << c.what;  // and it stays failed
  }
}

TEST_F(CompressedReaderTest, NeverReadsPastItsSection) {
  std::string data = Noise(40000);
  std::string packed = Compress(data);
  Put("HEAD" + packed + std::string(20000, 'T'));
  test::FaultLayer counted(sys);
  FileStream container(counted);
  ASSERT_EQ(kErrSuccess, container.OpenRead((dir / "c.bin").c_str(), kShareRead, kAttrNormal));
  // A view that refuses every byte outside the section.
  BoundedStream section(container, 4, 4 + packed.size());
  CompressedReader r(8192);
  ASSERT_TRUE(r.Open(section, 4, packed.size()));
  InflateRead last = InflateRead::kFailed;
  EXPECT_TRUE(Drain(r, 1024, &last) == data);
  EXPECT_EQ(InflateRead::kEnded, last);
  // Whole buffers, the last one cut at the section's end, and no other read.
  EXPECT_EQ(int((packed.size() + 8191) / 8192), counted.Calls(test::Op::ReadAt));
  EXPECT_EQ(0, counted.Calls(test::Op::Read));
}

// The section is read at the reader's own offsets: the stream's position is
// neither used nor moved, so the stream can be read in between.
TEST_F(CompressedReaderTest, TheSourcePositionStaysTheCallers) {
  std::string data = "own position";
  std::string packed = Compress(data);
  FileStream& container = Put("XY" + packed);
  CompressedReader r(8192);
  ASSERT_TRUE(r.Open(container, 2, packed.size()));
  ASSERT_EQ(1u, container.Seek(1, kSeekBegin));
  char buffer[64];
  uint32_t got = 0;
  EXPECT_EQ(InflateRead::kFull, r.Read(buffer, 3, &got));
  EXPECT_EQ(1u, container.Seek(0, kSeekCurrent));
  EXPECT_EQ(kErrSuccess, container.Read(buffer + 3, 1, nullptr));  // 'Y', from the stream's own position
  EXPECT_EQ('Y', buffer[3]);
  EXPECT_EQ(InflateRead::kEnded, r.Read(buffer + 3, sizeof buffer - 3, &got));
  EXPECT_EQ(data, std::string(buffer, 3 + got));
  EXPECT_EQ(2u, container.Seek(0, kSeekCurrent));
  r.Close();
  EXPECT_TRUE(container.IsOpen());  // the source stays the caller's
}

TEST_F(CompressedReaderTest, SourcesThatCannotBeReadFail) {
  CompressedReader r(8192);
  char b;
  EXPECT_EQ(InflateRead::kFailed, r.Read(&b, 1, nullptr));  // never opened
  FileStream closed(sys);
  EXPECT_FALSE(r.Open(closed, 0, 10));  // no size to measure the section by
  EXPECT_EQ(InflateRead::kFailed, r.Read(&b, 1, nullptr));

  FileStream& container = Put(Compress("x"));
  EXPECT_FALSE(r.Open(container, uint64_t(1) << 63, 10));  // beyond the end
  EXPECT_FALSE(r.Open(container, container.GetSize() + 1, 0));
  EXPECT_EQ(InflateRead::kFailed, r.Read(&b, 1, nullptr));
}

TEST_F(CompressedReaderTest, SizeZeroTakesTheRestOfTheSource) {
  std::string data = Noise(30000);
  std::string packed = Compress(data);
  FileStream& file = Put("0123456789" + packed);
  CompressedReader r(8192);
  ASSERT_TRUE(r.Open(file, 10, 0));
  InflateRead last = InflateRead::kFailed;
  EXPECT_TRUE(Drain(r, 4000, &last) == data);
  EXPECT_EQ(InflateRead::kEnded, last);
}

}  // namespace
}  // namespace wym
