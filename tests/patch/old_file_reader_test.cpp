// What reading the old file costs while a difference is applied, counted
// below the updater by a platform layer: copies that cluster fetch each old
// byte about once, a sequential stream costs a few calls, a short copy from
// far away costs its own bytes and no more, and a failed read is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extended_frames.h"
#include "io/file_stream.h"
#include "patch/extended_layouts.h"
#include "patch/old_file_reader.h"
#include "patch_fixture.h"
#include "support/fault_layer.h"

namespace wym {
namespace {

using test::Diff;

// Counts the positioned reads of files whose name ends in ".old" (the
// backup of an update, or any old file a test names so): each call, and
// how often each byte was fetched. It maps no file, so that the reads go
// through the cache, as on a platform without mappings.
class OldReadCounter : public ForwardingPlatform {
 public:
  OldReadCounter() : ForwardingPlatform(DefaultPlatform()) {}
  OsError OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition, uint32_t attributes,
                   FileHandle* out) override {
    const OsError rc = ForwardingPlatform::OpenFile(path, access, share, disposition, attributes, out);
    const std::string p = path;
    if (rc == kErrSuccess && p.size() > 4 && p.compare(p.size() - 4, 4, ".old") == 0) old_ = *out;
    return rc;
  }
  OsError MapFile(FileHandle, FileView* view) override {
    *view = FileView{};
    return kErrInvalidFunction;
  }
  OsError ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override {
    const OsError rc = ForwardingPlatform::ReadAt(h, offset, buffer, count, done);
    if (h == old_ && !rc) {
      Reads.push_back({offset, *done});
      if (Fetched.size() < offset + *done) Fetched.resize(offset + *done);
      for (uint32_t i = 0; i < *done; ++i) ++Fetched[offset + i];
    }
    return rc;
  }
  uint64_t BytesRead() const {
    uint64_t n = 0;
    for (const auto& r : Reads) n += r.second;
    return n;
  }
  int MostFetched() const { return Fetched.empty() ? 0 : *std::max_element(Fetched.begin(), Fetched.end()); }

  std::vector<std::pair<uint64_t, uint32_t>> Reads;  // offset, bytes
  std::vector<int> Fetched;                          // by old byte

 private:
  FileHandle old_ = InvalidFile();
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 r(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(r());
  return s;
}

// Short copies in the way a program's next build draws on its old one:
// pieces of a few dozen bytes from anywhere in a neighbourhood of a few
// KiB, in any order, the neighbourhood creeping through the file, and now
// and then one from another neighbourhood far away.
struct Piece {
  uint64_t at;
  uint32_t length;
};
std::vector<Piece> ClusteredCopies(uint64_t oldSize, unsigned seed) {
  std::mt19937 r(seed);
  std::vector<Piece> pieces;
  for (uint64_t base = 0; base + 8192 < oldSize; base += 1 + r() % 600) {
    const uint64_t from = r() % 10 == 0 ? r() % (oldSize - 8192) : base;
    pieces.push_back({from + r() % 8000, 8 + uint32_t(r() % 56)});
  }
  return pieces;
}

class OldFileReadingTest : public ::testing::Test, public test::PatchFixture {
 protected:
  OldFileReadingTest() { state.Sys = &counter; }
  OldReadCounter counter;
};

TEST_F(OldFileReadingTest, ClusteredShortCopiesFetchEachOldByteAFewTimes) {
  const std::string old = RandomBytes(1u << 20, 1);
  std::string expected;
  Diff diff(110, 64);
  for (const Piece& p : ClusteredCopies(old.size(), 2)) {
    diff.CopyBytes(p.at, p.length);
    expected += old.substr(p.at, p.length);
  }
  ASSERT_EQ(kResultOk, Update(diff.End().Bytes(), old));
  EXPECT_TRUE(expected == Installed("f.bin"));
  // Thousands of copies; each fetched its bytes with a call of its own before.
  EXPECT_LE(counter.BytesRead(), 2 * old.size());
  EXPECT_LE(counter.MostFetched(), 4);
  EXPECT_LT(counter.Reads.size(), old.size() / 2048);
}

TEST_F(OldFileReadingTest, ASequentialStreamCostsFewCalls) {
  const std::string old = RandomBytes(8u << 20, 3);
  ASSERT_EQ(kResultOk, Update(Diff(110, 4096).CopyBlocks(0, 2048).End().Bytes(), old));
  EXPECT_TRUE(old == Installed("f.bin"));
  // The first block is read alone (nothing says yet that a stream starts),
  // and part of it once more with the pages that follow it.
  EXPECT_LE(counter.BytesRead(), old.size() + 4096);
  EXPECT_LE(counter.MostFetched(), 2);
  EXPECT_LE(counter.Reads.size(), 16u);  // one call a MiB once the stream is under way
}

TEST_F(OldFileReadingTest, AShortFarCopyCostsItsOwnBytes) {
  const std::string old = RandomBytes(4u << 20, 4);
  // A stream through the first 128 KiB, then 20 bytes from 3 MiB on and
  // straight back: one read of the page that holds them and the next.
  ASSERT_EQ(
      kResultOk,
      Update(Diff(110, 4096).CopyBlocks(0, 32).CopyBytes(3u << 20, 20).CopyBlocks(131072, 32).End().Bytes(), old));
  EXPECT_TRUE(old.substr(0, 131072) + old.substr(3u << 20, 20) + old.substr(131072, 131072) == Installed("f.bin"));
  int far = 0;
  for (const auto& r : counter.Reads) {
    if (r.first + r.second <= (3u << 20) || r.first >= (3u << 20) + 20) continue;
    ++far;
    EXPECT_EQ((std::pair<uint64_t, uint32_t>(3u << 20, 2 * kOldPage)), r);
  }
  EXPECT_EQ(1, far);
  EXPECT_LE(counter.BytesRead(), 2 * 262144u);
}

// The extended layout reads the old file through the same reader.
TEST_F(OldFileReadingTest, TheExtendedLayoutFetchesClusteredBytesAFewTimes) {
  const std::string old = RandomBytes(1u << 20, 5);
  std::vector<test::Entry> entries;
  std::string expected;
  int64_t cursor = 0;
  for (const Piece& p : ClusteredCopies(old.size(), 6)) {
    entries.push_back({int64_t(p.at) - cursor, p.length, ""});
    expected += old.substr(p.at, p.length);
    cursor = int64_t(p.at + p.length);
  }
  std::string data;
  for (size_t k = 0; k < entries.size(); k += 1000) {
    std::vector<test::Entry> part(entries.begin() + k, entries.begin() + std::min(entries.size(), k + 1000));
    uint64_t adds = 0;
    for (const test::Entry& e : part) adds += e.add;
    data += test::Frame::Make(part, std::string(adds, '\0')).Bytes();
  }
  data = std::string("WYF ") + test::Le(kExtendedDiffVersion, 2) + test::Le(1u << 20, 4) +
         test::Le(expected.size(), 8) + data + test::Varint(0);
  dir.WriteFile("f.bin.old", old);
  FileStream file(counter);
  ASSERT_EQ(kErrSuccess, file.OpenRead((dir / "f.bin.old").c_str(), kShareRead, kAttrNormal));
  StreamOldFileSource source(file, file.GetSize());
  OldFileReader reader(source, file.GetSize());
  test::MemoryInput input(data);
  struct Out : DiffOutput {
    std::string bytes;
    bool Write(const void* b, uint32_t n) override {
      bytes.append(static_cast<const char*>(b), n);
      return true;
    }
  } out;
  struct : DiffMonitor {
  } monitor;
  ASSERT_EQ(kResultOk, ApplyDiff(DiffStreams{input, reader, out, monitor, data.size()}, AllDiffLayouts()));
  EXPECT_TRUE(expected == out.bytes);
  EXPECT_LE(counter.BytesRead(), 2 * old.size());
  EXPECT_LE(counter.MostFetched(), 4);
}

TEST_F(OldFileReadingTest, AFailedReadFailsAndLaterReadsStillHoldTheFile) {
  const std::string old = RandomBytes(300000, 7);
  dir.WriteFile("f.bin.old", old);
  test::FaultLayer faults(counter);
  FileStream file(faults);
  ASSERT_EQ(kErrSuccess, file.OpenRead((dir / "f.bin.old").c_str(), kShareRead, kAttrNormal));
  StreamOldFileSource source(file, file.GetSize());
  OldFileReader reader(source, file.GetSize());
  std::string got(100, '\0');
  ASSERT_TRUE(reader.ReadAt(1000, &got[0], 100));  // far from everything: its own pages
  faults.FailOn(test::Op::ReadAt, 2, kErrAccessDenied);
  EXPECT_FALSE(reader.ReadAt(20000, &got[0], 100));  // near: a run of pages, which fails
  faults.Disarm();
  for (uint64_t at : {20000u, 1100u, 5000u, 70000u, 299950u}) {
    SCOPED_TRACE(at);
    got.assign(50, '\0');
    ASSERT_TRUE(reader.ReadAt(at, &got[0], 50));
    EXPECT_TRUE(old.substr(at, 50) == got);
  }
  EXPECT_FALSE(reader.ReadAt(299960, &got[0], 50));  // past the end
  EXPECT_TRUE(reader.ReadAt(400000, &got[0], 0));    // positioned past the end, nothing read
}

}  // namespace
}  // namespace wym
