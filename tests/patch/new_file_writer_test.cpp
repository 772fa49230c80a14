// The new file's writer: whatever the sizes of the writes, the file holds
// exactly what was written and the digest is that of those bytes, also for
// a large file, whose pieces are digested on a second thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "patch/file_io.h"
#include "platform/md5.h"
#include "support/fault_layer.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

std::string Pattern(size_t size) {
  std::string out(size, 0);
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return out;
}

TEST(NewFileWriterTest, FileAndDigestAreWhatWasWrittenWhateverThePieces) {
  struct Case {
    const char* Name;
    size_t Size;
    uint64_t Expected;             // the size hint
    std::vector<uint32_t> Writes;  // write sizes, repeated to the end
  } cases[] = {
      {"small file, small writes", 100000, 100000, {1, 7, 4096}},
      {"large file, small writes", 3u << 20, 3u << 20, {1000, 333, 65536}},
      {"large file, writes of the buffer's size", 3u << 20, 3u << 20, {kWriteChunk}},
      {"large file, writes larger than the buffer", 3u << 20, 3u << 20, {kWriteChunk * 3 + 5, 17}},
      {"large file, a hint of nothing", 3u << 20, 0, {70000}},
      {"a hint too large for the file", 5000, 64u << 20, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    const std::string data = Pattern(c.Size);
    const std::string path = dir / "new.bin";
    uint8_t digest[16] = {}, expected[16];
    {
      FileStream file(DefaultPlatform());
      ASSERT_EQ(kErrSuccess, file.Create(path.c_str(), kShareNone, kAttrArchive));
      NewFileWriter out(file, c.Expected, true);
      size_t at = 0;
      for (size_t i = 0; at < data.size(); ++i) {
        const uint32_t n = uint32_t(std::min<size_t>(c.Writes[i % c.Writes.size()], data.size() - at));
        ASSERT_TRUE(out.Write(data.data() + at, n));
        at += n;
      }
      ASSERT_TRUE(out.Finish());
      EXPECT_EQ(data.size(), out.Written());
      ASSERT_TRUE(out.Digest(digest));
    }
    Md5::Digest(data.data(), data.size(), expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(expected), 16), std::string(reinterpret_cast<char*>(digest), 16));
    EXPECT_EQ(data, dir.ReadFile("new.bin"));
  }
}

// A write that fails while a piece is being digested fails the writer, and
// the writer still ends cleanly (the second thread is waited for).
TEST(NewFileWriterTest, AFailedWriteOfALargeFileSticks) {
  test::TempDir dir;
  test::FaultLayer sys;
  const std::string data = Pattern(2u << 20);
  const std::string path = dir / "new.bin";
  FileStream file(sys);
  ASSERT_EQ(kErrSuccess, file.Create(path.c_str(), kShareNone, kAttrArchive));
  sys.FailOn(test::Op::Write, 3, kErrDiskFull);
  NewFileWriter out(file, data.size(), true);
  bool ok = true;
  for (size_t at = 0; at < data.size() && ok; at += 50000)
    ok = out.Write(data.data() + at, uint32_t(std::min<size_t>(50000, data.size() - at)));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(out.Write("x", 1));
  EXPECT_FALSE(out.Finish());
}

}  // namespace
}  // namespace wym
