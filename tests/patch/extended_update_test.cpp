// Extended data inside a file update. In the extended updater's build
// (test_patch_x, WYM_TEST_EXTENDED_LAYOUTS) ApplyModify reads it in both storages, with progress
// by bytes written and the old file kept as backup on damage; in the
// standard build the same data is refused as an unknown version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extended_frames.h"
#include "patch/file_ops.h"
#include "patch_fixture.h"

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

#ifdef WYM_TEST_EXTENDED_LAYOUTS

TEST(ExtendedUpdate, ApplyModifyReadsExtendedData) {
  for (uint8_t compressed : {0, 1}) {
    SCOPED_TRACE(int(compressed));
    PatchFixture f;
    f.options.DataCompressed = compressed;
    std::string expected;
    ASSERT_EQ(f.Update(ExtendedData(&expected), kOld), kResultOk);
    EXPECT_EQ(f.Installed("f.bin"), expected);
    EXPECT_EQ(f.Installed("f.bin.1.0.old"), kOld);
    EXPECT_EQ(f.entry.WriteTime.Value(), f.WriteTimeOf("f.bin"));
    std::vector<uintptr_t> p = f.Progress();
    ASSERT_GE(p.size(), 10u);
    EXPECT_EQ(p.front(), 0u);
    EXPECT_EQ(p[p.size() - 2], 1000u);
    EXPECT_EQ(p.back(), 1000u);  // the closing event
    for (size_t k = 1; k + 1 < p.size(); ++k) EXPECT_GT(p[k], p[k - 1]);
  }
}

TEST(ExtendedUpdate, CancelStopsBetweenEntries) {
  PatchFixture f;
  f.state.CancelRequested = 1;
  std::string expected;
  EXPECT_EQ(f.Update(ExtendedData(&expected), kOld), kResultCancelled);
  EXPECT_EQ(f.Installed("f.bin.1.0.old"), kOld);
  EXPECT_EQ(f.Progress(), (std::vector<uintptr_t>{0, 0}));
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
      {"add past the old file",
       "WYF " + test::Le(kExtendedDiffVersion, 2) + Data(4, {Frame::Make({{30, 4, ""}}, std::string(4, '\0'))}),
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

#else

// The standard updater reads no byte past the version of extended data.
TEST(ExtendedUpdate, TheStandardUpdaterRefusesExtendedData) {
  for (uint8_t compressed : {0, 1}) {
    SCOPED_TRACE(int(compressed));
    PatchFixture f;
    f.options.DataCompressed = compressed;
    std::string expected;
    EXPECT_EQ(f.Update(ExtendedData(&expected), kOld), kResultUnknownDiffVersion);
    EXPECT_EQ(f.Installed("f.bin.1.0.old"), kOld);
    EXPECT_EQ(f.package.Backups.size(), 1u);
    EXPECT_TRUE(f.Progress().empty());
  }
}

#endif

}  // namespace
}  // namespace wym
