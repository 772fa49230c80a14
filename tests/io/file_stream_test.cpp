/*
 * Runs FileStream against real files in a temporary folder, to pin down how sequential reads,
 * positioned reads and seeks treat the stream's position, and what error and count a failed call
 * leaves. The fixture writes a file's exact bytes and returns its path, which the test then opens
 * itself. A BoundedStream laid over an open FileStream shows the limits of a view, and a derived
 * stream that counts its reads shows how short strings fetch their data.
 */
#include "io/file_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/bounded_stream.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

using test::TempDir;

// GoogleTest builds a new fixture for each test, so each has a TempDir of its own.
class FileStreamTest : public ::testing::Test {
 protected:
  Platform& sys = DefaultPlatform();
  TempDir dir;

  std::string Write(const std::string& name, const std::string& bytes) {
    dir.WriteFile(name, bytes);
    return dir / name;
  }
};

TEST_F(FileStreamTest, ShortStringsReadBack) {
  // The length 7 keeps the zero byte inside the string. It holds a 3-character string, an empty
  // one, and a length of 2 with one byte behind it. The literal is split because "\x03abc" would
  // be read as one long hex escape.
  std::string path = Write("s.bin", std::string("\x03"
                                                "abc"
                                                "\x00"
                                                "\x02"
                                                "x",
                                                7));
  FileStream in(sys);
  ASSERT_EQ(kErrSuccess, in.OpenRead(path.c_str(), kShareRead, kAttrNormal));
  char text[260];
  // Filled with 'x', so the terminator that EXPECT_STREQ needs can only come from the call.
  std::memset(text, 'x', sizeof text);
  uint32_t consumed = 0;
  EXPECT_EQ(kErrSuccess, in.ReadShortString(text, &consumed));
  EXPECT_STREQ("abc", text);
  // The length byte counts too: 1 + 3 here, and 1 for the empty string below.
  EXPECT_EQ(4u, consumed);
  EXPECT_EQ(kErrSuccess, in.ReadShortString(text, &consumed));
  EXPECT_STREQ("", text);
  EXPECT_EQ(1u, consumed);
  // A length that the file cannot satisfy fails and leaves the counter alone.
  consumed = 99;
  EXPECT_NE(kErrSuccess, in.ReadShortString(text, &consumed));
  EXPECT_EQ(99u, consumed);
  // Nothing left at all.
  EXPECT_NE(kErrSuccess, in.ReadShortString(text, &consumed));
}

TEST_F(FileStreamTest, ShortReadFailsWithCounterZeroAndPositionAtEnd) {
  std::string path = Write("four.bin", "ABCD");
  FileStream in(sys);
  ASSERT_EQ(kErrSuccess, in.OpenRead(path.c_str(), kShareRead, kAttrNormal));
  EXPECT_EQ(4u, in.GetSize());
  char buffer[16];
  // A preset that no read here returns, so the zero below must be written by the call.
  uint32_t count = 77;
  EXPECT_EQ(kErrSuccess, in.Read(buffer, 0, &count));
  EXPECT_EQ(0u, count);
  // Ten bytes asked of four: the call fails as a whole and reports none, yet the position has
  // moved to 4. A caller that wants those bytes must seek back first, as the next step does.
  EXPECT_NE(kErrSuccess, in.Read(buffer, 10, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(4u, in.Seek(0, kSeekCurrent));

  EXPECT_EQ(1u, in.Seek(1, kSeekBegin));
  EXPECT_EQ(kErrSuccess, in.Read(buffer, 3, &count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(0, std::memcmp(buffer, "BCD", 3));

  // Targets before the start are refused: -5, and 4 - 5 = -1 from the end. From the end, -2 gives
  // 4 - 2 = 2.
  EXPECT_EQ(kSeekFailed, in.Seek(-5, kSeekBegin));
  EXPECT_EQ(kSeekFailed, in.Seek(-5, kSeekEnd));
  EXPECT_EQ(2u, in.Seek(-2, kSeekEnd));
  EXPECT_EQ(100u, in.Seek(100, kSeekBegin));  // beyond the end is allowed
  EXPECT_EQ(4u, in.GetSize());
}

TEST_F(FileStreamTest, FailedOpenLeavesStreamClosedAndOperationsFailWith6) {
  std::string path = Write("real.bin", "data");
  FileStream s(sys);
  ASSERT_EQ(kErrSuccess, s.OpenRead(path.c_str(), kShareRead, kAttrNormal));
  std::string missing = dir / "missing.bin";
  // The stream still has real.bin open here. A failed open must not leave that file in place, or
  // the calls below would act on the wrong one.
  EXPECT_EQ(kErrFileNotFound, s.OpenRead(missing.c_str(), kShareRead, kAttrNormal));
  EXPECT_FALSE(s.IsOpen());
  char buffer[4];
  uint32_t count = 5;
  EXPECT_EQ(kErrInvalidHandle, s.Read(buffer, 1, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(kErrInvalidHandle, s.Write("x", 1, &count));
  EXPECT_EQ(kErrInvalidHandle, s.ReadShortString(buffer, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(kErrInvalidHandle, s.ReadAt(0, buffer, 1, &count));
  // Closing a stream that is already closed counts as success.
  EXPECT_EQ(kErrSuccess, s.Close());
}

TEST_F(FileStreamTest, ReadAtIsExactAndLeavesThePosition) {
  std::string path = Write("at.bin", "0123456789");
  FileStream a(sys);
  ASSERT_EQ(kErrSuccess, a.OpenRead(path.c_str(), kShareRead, kAttrNormal));
  // Moves the position off zero, so that a ReadAt which disturbed it would show in the Seek and
  // the Read at the end.
  ASSERT_EQ(4u, a.Seek(4, kSeekBegin));
  char buffer[4];
  uint32_t count = 9;
  ASSERT_EQ(kErrSuccess, a.ReadAt(7, buffer, 3, &count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(0, std::memcmp(buffer, "789", 3));
  // 8 + 3 passes the end at 10; the two bytes that are there are not reported.
  EXPECT_EQ(kErrHandleEof, a.ReadAt(8, buffer, 3, &count));  // a short read fails
  EXPECT_EQ(0u, count);
  EXPECT_EQ(4u, a.Seek(0, kSeekCurrent));
  ASSERT_EQ(kErrSuccess, a.Read(buffer, 2, nullptr));
  EXPECT_EQ(0, std::memcmp(buffer, "45", 2));
}

// The view refuses what lies outside [start, limit) before the inner stream
// is asked, and reads inside it at the inner stream's offsets.
TEST_F(FileStreamTest, BoundedReadAtStaysInsideTheView) {
  std::string path = Write("view.bin", "0123456789");
  FileStream file(sys);
  ASSERT_EQ(kErrSuccess, file.OpenRead(path.c_str(), kShareRead, kAttrNormal));
  BoundedStream view(file, 2, 6);
  char buffer[4];
  uint32_t count = 9;
  // Four bytes from offset 2 end exactly at the limit 6, the longest read the view allows.
  ASSERT_EQ(kErrSuccess, view.ReadAt(2, buffer, 4, &count));
  EXPECT_EQ(0, std::memcmp(buffer, "2345", 4));
  EXPECT_EQ(4u, count);
  // In order: before the start; from inside to 7, past the limit; at the limit; and an offset
  // whose sum with the count wraps round to 1, which a plain check of offset + count against the
  // limit would let through.
  struct Case {
    uint64_t offset;
    uint32_t count;
  } outside[] = {{1, 1}, {3, 4}, {6, 1}, {~uint64_t(0), 2}};
  for (const Case& c : outside) {
    EXPECT_EQ(kErrHandleEof, view.ReadAt(c.offset, buffer, c.count, &count)) << c.offset;
    EXPECT_EQ(0u, count);
  }
  EXPECT_EQ(kErrSuccess, view.ReadAt(6, buffer, 0, &count));  // nothing at the limit
  EXPECT_EQ(0u, file.Seek(0, kSeekCurrent));
}

// The string operation reaches the data only through the virtual Read, so
// a derived stream changes what it sees.
class CountingStream : public FileStream {
 public:
  using FileStream::FileStream;
  OsError Read(void* buffer, uint32_t count, uint32_t* outCount) override {
    ++Reads;
    return FileStream::Read(buffer, count, outCount);
  }
  int Reads = 0;
};

TEST_F(FileStreamTest, ShortStringUsesTheVirtualRead) {
  std::string path = Write("v.bin",
                           "\x02"
                           "ab");
  CountingStream in(sys);
  ASSERT_EQ(kErrSuccess, in.OpenRead(path.c_str(), kShareRead, kAttrNormal));
  char text[4];
  EXPECT_EQ(kErrSuccess, in.ReadShortString(text, nullptr));
  EXPECT_STREQ("ab", text);
  // One read for the length byte and one for the two characters.
  EXPECT_EQ(2, in.Reads);
}

}  // namespace
}  // namespace wym
