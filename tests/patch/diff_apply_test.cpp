// The applier through its four interfaces: which reads it makes of the data
// and of the old file, in which order, and what it tells its output and
// monitor. The updater's and the tools' adapters rely on exactly this.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "patch/diff_apply.h"
#include "patch/extended_diff.h"
#include "patch_fixture.h"

namespace wym {
namespace {

using test::Diff;

struct Trace : DiffInput, DiffOldFile, DiffOutput, DiffMonitor {
  std::string data;
  size_t at = 0;
  std::string old;
  std::vector<std::string> calls;
  std::string out;

  bool Read(void* buffer, uint32_t count) override {
    calls.push_back("data " + std::to_string(count));
    if (count > data.size() - at) return false;
    std::memcpy(buffer, data.data() + at, count);
    at += count;
    return true;
  }
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    calls.push_back("old " + std::to_string(position) + " " + std::to_string(count));
    if (count == 0) return true;
    if (position > old.size() || count > old.size() - position) return false;
    std::memcpy(buffer, old.data() + position, count);
    return true;
  }
  void Begin(const DiffHeader& h) override {
    calls.push_back("begin " + std::to_string(h.Version) + " " + std::to_string(h.BlockSize) + " " +
                    std::to_string(h.NewSize));
  }
  bool Write(const void* buffer, uint32_t count) override {
    calls.push_back("write " + std::to_string(count));
    out.append(static_cast<const char*>(buffer), count);
    return true;
  }
  void Progress(uint32_t v) override { calls.push_back("progress " + std::to_string(v)); }

  ResultCode Apply(const std::string& diff, uint64_t storedSize = 0) {
    data = diff;
    DiffStreams io{*this, *this, *this, *this, storedSize};
    return ApplyDiff(io);
  }
};

TEST(DiffApply, ReadsFieldByFieldAndRunsOfBlocksStraightOn) {
  Trace t;
  t.old = "ABCDEFGHIJKLMNOP";
  ASSERT_EQ(kResultOk, t.Apply(Diff(110, 4, 14)
                                   .CopyBlocks(4, 2)
                                   .LiteralBlocks(1, "wxyz")
                                   .CopyBlocks(9, 0)
                                   .CopyBytes(30, 0)
                                   .LiteralBytes("pq")
                                   .Raw("\x09")
                                   .End()
                                   .Raw("never read")
                                   .Bytes()));
  EXPECT_EQ("EFGHIJKLwxyzpq", t.out);
  const std::vector<std::string> expected = {
      "data 4",  "data 2",        "data 4",       "data 8",   "begin 110 4 14", "progress 0",    // header
      "data 1",  "data 8",        "data 4",       "old 4 4",  "write 4",        "progress 285",  // CopyBlocks
      "old 8 4", "write 4",       "progress 571",                                                //
      "data 1",  "data 4",        "data 4",       "write 4",  "progress 857",                    // LiteralBlocks
      "data 1",  "data 8",        "data 4",       "old 9 0",                    // no blocks: the position only
      "data 1",  "data 8",        "data 4",       "old 30 0", "write 0",        // no bytes, past the end
      "data 1",  "data 4",        "data 2",       "write 2",  "progress 1000",  // LiteralBytes
      "data 1",                                                                 // opcode 9: nothing
      "data 1",  "progress 1000",                                               // End, the value at the end
  };
  EXPECT_EQ(expected, t.calls);
}

// The older layout measures progress by the data consumed against the
// stored size, and the header counts as its 10 bytes.
TEST(DiffApply, OlderLayoutCountsTheDataConsumed) {
  Trace t;
  t.old = "ABCD";
  std::string diff = Diff(109, 2).CopyBlock(2).LiteralBlock("xy").End().Bytes();
  ASSERT_EQ(19u, diff.size());
  ASSERT_EQ(kResultOk, t.Apply(diff, 38));  // as if stored twice as long
  EXPECT_EQ("CDxy", t.out);
  std::vector<std::string> progress;
  for (const std::string& c : t.calls)
    if (c.rfind("progress", 0) == 0 || c.rfind("begin", 0) == 0) progress.push_back(c);
  EXPECT_EQ((std::vector<std::string>{"begin 109 2 0", "progress 0", "progress 394", "progress 473", "progress 500"}),
            progress);
}

// Magic and version are all that is read before the version chooses a
// layout; an unknown one stops there.
TEST(DiffApply, TheVersionChoosesTheLayoutBeforeAnythingElseIsRead) {
  struct Case {
    std::string data;
    ResultCode result;
    size_t reads;
  } cases[] = {
      {"WYF " + test::Le(111, 2) + test::Le(4, 4), kResultUnknownDiffVersion, 2},
      {"WYF " + test::Le(0xFFFF, 2), kResultUnknownDiffVersion, 2},
      {"WYFX" + test::Le(110, 2), kResultBadDiff, 1},
      {"WYF", kResultReadFailed, 1},
      {"WYF " + test::Le(109, 2) + test::Le(kMaxDiffBlockSize + 1, 4), kResultBadDiff, 3},
#ifndef WYM_TEST_EXTENDED_LAYOUTS
      // The standard updater: the extended layout is one more unknown version.
      {"WYF " + test::Le(kExtendedDiffVersion, 2) + test::Le(1 << 20, 4) + test::Le(8, 8), kResultUnknownDiffVersion,
       2},
      {"WYF " + test::Le(kExeDiffVersion, 2) + test::Le(1 << 20, 4) + test::Le(8, 8) + "\x01",
       kResultUnknownDiffVersion, 2},
#else
      // The extended updater reads its header (block size and new size in one read).
      {"WYF " + test::Le(kExtendedDiffVersion, 2) + test::Le(kExtendedMinBlockSize - 1, 4) + test::Le(8, 8),
       kResultBadDiff, 3},
      // Its next version: block size, new size and coder in one read.
      {"WYF " + test::Le(kExeDiffVersion, 2) + test::Le(1 << 20, 4) + test::Le(8, 8) + "\x03", kResultBadDiff, 3},
      {"WYF " + test::Le(kExeDiffVersion + 1, 2), kResultUnknownDiffVersion, 2},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Trace t;
    EXPECT_EQ(c.result, t.Apply(c.data));
    EXPECT_EQ(c.reads, t.calls.size());  // and no progress
  }
}

}  // namespace
}  // namespace wym
