// The extended layout inside a file update: ExtendedModify over real file
// streams (progress events, cancel), and, in the extended updater's build,
// ApplyModify reading extended data in both storages.
#include <gtest/gtest.h>

#include <memory>

#include "extended_frames.h"
#include "patch/extended_modify.h"
#include "patch/file_ops.h"
#include "patch_fixture.h"
#include "run/worker_event.h"

namespace wym {
namespace {

using test::Data;
using test::Frame;
using test::PatchFixture;

const std::string kOld = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

// New: "DEFHHI" (G + 1) "ab", then 40000 bytes of the old file repeated
// with no change, so that progress takes several steps.
std::string ExtendedData(std::string* expected) {
  std::vector<Frame> frames = {Frame::Make({{3, 6, "ab"}}, std::string(3, '\0') + "\x01" + std::string(2, '\0'))};
  *expected = "DEFHHIab";
  // The cursor is at 11; each entry goes back to 0 and adds the whole old file.
  for (int k = 0; k < 1250; ++k) {
    frames.push_back(Frame::Make({{k == 0 ? -11 : -32, 32, ""}}, std::string(32, '\0')));
    *expected += kOld;
  }
  return "WYF " + test::Le(kExtendedDiffVersion, 2) + Data(expected->size(), frames);
}

// An ExtendedModify over the data, from the old file kOld to new.bin.
struct Opened {
  PatchFixture f;
  std::string expected;
  test::MemoryInput in{ExtendedData(&expected), 6};  // after the magic and the version
  FileStream oldFile{*f.state.Sys}, newFile{*f.state.Sys};
  std::unique_ptr<ExtendedModify> m;
  Opened() {
    f.dir.WriteFile("old.bin", kOld);
    EXPECT_EQ(oldFile.OpenRead((f.dir / "old.bin").c_str(), kShareNone, kAttrNormal), 0u);
    EXPECT_EQ(newFile.Create((f.dir / "new.bin").c_str(), kShareNone, kAttrArchive), 0u);
    m.reset(new ExtendedModify(f.state, in, oldFile, newFile));
  }
};

TEST(ExtendedModify, WritesTheNewFileWithProgressByBytes) {
  Opened o;
  ASSERT_EQ(o.m->ReadHeader(), kResultOk);
  ASSERT_EQ(o.m->Run(), kResultOk);
  EXPECT_EQ(o.m->Progress(), 1000u);
  o.newFile.Close();
  EXPECT_EQ(o.f.dir.ReadFile("new.bin"), o.expected);
  std::vector<uintptr_t> p = o.f.Progress();
  ASSERT_GE(p.size(), 10u);
  EXPECT_EQ(p.front(), 0u);
  EXPECT_EQ(p.back(), 1000u);
  for (size_t k = 1; k < p.size(); ++k) EXPECT_GT(p[k], p[k - 1]);
}

TEST(ExtendedModify, StopsBetweenEntriesWhenCancelled) {
  Opened o;
  ASSERT_EQ(o.m->ReadHeader(), kResultOk);
  o.f.state.CancelRequested = 1;
  EXPECT_EQ(o.m->Run(), kResultCancelled);
  EXPECT_EQ(o.m->Progress(), 0u);
}

#ifdef WYM_EXTENDED_DIFF
// The extended updater: ApplyModify takes extended data as it takes the
// standard layout, stored plainly or compressed.
TEST(ExtendedUpdate, ApplyModifyReadsExtendedData) {
  for (uint8_t compressed : {0, 1}) {
    SCOPED_TRACE(int(compressed));
    PatchFixture f;
    f.state.DataCompressed = compressed;
    std::string expected;
    ASSERT_EQ(f.Update(ExtendedData(&expected), kOld), kResultOk);
    EXPECT_EQ(f.Installed("f.bin"), expected);
    EXPECT_EQ(f.Installed("f.bin.1.0.old"), kOld);
    EXPECT_EQ(f.entry.WriteTime.Value(), f.WriteTimeOf("f.bin"));
    std::vector<uintptr_t> p = f.Progress();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), 0u);
    EXPECT_EQ(p[p.size() - 2], 1000u);
    EXPECT_EQ(p.back(), 1000u);  // the closing event
  }
}

TEST(ExtendedUpdate, DamagedExtendedDataKeepsTheOldFileAsBackup) {
  std::string expected;
  std::string data = ExtendedData(&expected);
  struct Case {
    const char* what;
    std::string diff;
    ResultCode result;
  } cases[] = {
      {"cut short", data.substr(0, data.size() - 5), kResultReadFailed},
      {"block size 0", "WYF " + test::Le(kExtendedDiffVersion, 2) + test::Le(0, 4) + test::Le(1, 8) + "\x00",
       kResultBadDiff},
      {"add past the old file", "WYF " + test::Le(kExtendedDiffVersion, 2) +
                                    Data(4, {Frame::Make({{30, 4, ""}}, std::string(4, '\0'))}),
       kResultOldReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFixture f;
    EXPECT_EQ(f.Update(c.diff, kOld), c.result);
    EXPECT_EQ(f.Installed("f.bin.1.0.old"), kOld);
    EXPECT_EQ(f.package.Backups.size(), 1u);
  }
}
#endif

}  // namespace
}  // namespace wym
