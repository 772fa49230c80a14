// A file written from the package must be the one its new digest names,
// when the package carries new digests: the MD5 is taken while the file is
// written, a date-and-size fingerprint's size is compared with what was
// written. A mismatch refuses the package as inconsistent (0x10010); the
// file does not get its time, and the change stays recorded for rollback.
#include <gtest/gtest.h>

#include "io/little_endian.h"
#include "package/package_test_support.h"
#include "patch/file_ops.h"
#include "patch_fixture.h"
#include "platform/md5.h"
#include "run/rollback.h"

namespace wym {
namespace {

using test::Diff;
using test::PatchFixture;

const std::string kOld = "the old version of the file";
const std::string kNew = "the new version, a little longer than the old";

void Md5Text(const std::string& s, uint8_t out[16]) { Md5::Digest(s.data(), s.size(), out); }

TEST(NewDigestTest, WrittenFilesAreCheckedAgainstTheirNewDigests) {
  enum What { kGood, kWrongMd5, kWrongSize, kNoDigests };
  struct Case {
    bool add;
    uint8_t method;  // kVerifyMd5 or date and size
    What what;
    ResultCode result;
  } cases[] = {
      {false, kVerifyMd5, kGood, kResultOk},
      {false, kVerifyMd5, kWrongMd5, kResultIntegrityMismatch},
      {false, kVerifyDateSize, kGood, kResultOk},
      {false, kVerifyDateSize, kWrongSize, kResultIntegrityMismatch},
      {false, kVerifyMd5, kNoDigests, kResultOk},
      {true, kVerifyMd5, kGood, kResultOk},
      {true, kVerifyMd5, kWrongMd5, kResultIntegrityMismatch},
      {true, kVerifyDateSize, kWrongSize, kResultIntegrityMismatch},
      {true, kVerifyMd5, kNoDigests, kResultOk},
  };
  for (uint8_t compressed : {0, 1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (c.add ? "add" : "modify") << " method " << int(c.method) << " case "
                                      << int(c.what) << " compressed " << int(compressed));
      PatchFixture f;
      f.options.DataCompressed = compressed;
      f.options.HasNewDigests = c.what == kNoDigests ? 0 : 1;
      f.options.VerifyMethod = c.method;
      if (!c.add) f.Install("f.bin", kOld);
      FileEntry e = f.AddData("f.bin", c.add ? kNew : Diff(110, 64, kNew.size()).LiteralBytes(kNew).End().Bytes());
      if (c.add && compressed) e.DataSize = kNew.size();
      if (c.method == kVerifyMd5) {
        Md5Text(c.what == kWrongMd5 || c.what == kNoDigests ? kNew + "?" : kNew, e.NewDigest);
      } else {
        StoreU64(e.NewDigest, e.WriteTime.Value());
        StoreU64(e.NewDigest + 8, kNew.size() + (c.what == kWrongSize ? 1 : 0));
      }
      f.Seal();
      const ResultCode rc = c.add ? ApplyAdd(f.container, e, f.options, f.package, f.state)
                                  : ApplyModify(f.container, e, f.options, f.package, f.state);
      EXPECT_EQ(c.result, rc);
      EXPECT_EQ(kNew, f.Installed("f.bin"));  // written whole either way
      EXPECT_EQ(rc == kResultOk, e.WriteTime.Value() == f.WriteTimeOf("f.bin"));
      ASSERT_FALSE(f.package.Backups.empty());  // recorded: rollback undoes it
      f.state.Packages.push_back(f.package);
      RollBack(f.state);
      EXPECT_EQ(!c.add, f.IsInstalled("f.bin"));
      if (!c.add) {
        EXPECT_EQ(kOld, f.Installed("f.bin"));
      }
    }
  }
}

// Tampered data under a recomputed trailer passes the package's digest, but
// not the file's: the run stops with 0x10010 before the later entries.
using NewDigestDriverTest = test::PackageFixture;

TEST_F(NewDigestDriverTest, TamperedDataUnderARecomputedTrailerIsRefused) {
  for (bool add : {false, true}) {
    SCOPED_TRACE(add ? "add" : "modify");
    ui = test::TimelineUi();
    Reinstall();
    tools::PackageDescription spec = BasicSpec(200);
    spec.HasNewDigests = 1;
    if (add)
      spec.Add[0].Data = tools::Bytes{'a', 'd', 'd', 'e', 'D'};
    else
      spec.Modify[0].Data = test::LiteralDiff("new contenT");
    EXPECT_EQ(kResultIntegrityMismatch, Apply(spec));
    // The later entries were not applied; what was changed is recorded.
    EXPECT_EQ("bye", dir.ReadFile("app\\gone.txt"));
    state.Packages.assign(1, record);
    RollBack(state);
    EXPECT_TRUE(OldUntouched());
  }
}

}  // namespace
}  // namespace wym
