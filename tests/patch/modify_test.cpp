#include <gtest/gtest.h>

#include <filesystem>

#include "patch/file_ops.h"
#include "patch_fixture.h"
#include "model/worker_event.h"
#include "run/rollback.h"
#include "support/fault_layer.h"

namespace wym {
namespace {

using test::Diff;
using test::PatchFixture;

// o0..o15 of the worked example.
const std::string kOld = "ABCDEFGHIJKLMNOP";
// o4..o11, the eight literal bytes, o0..o3, o12..o14.
const std::string kNew =
    "EFGHIJKL"
    "wxyzpqrs"
    "ABCD"
    "MNO";

std::string WorkedExample(uint16_t version) {
  return Diff(version, 4, 23).CopyBlocks(4, 2).LiteralBlocks(2, "wxyzpqrs").CopyBlock(0).CopyBytes(12, 3).End().Bytes();
}

class ModifyTest : public ::testing::Test, public PatchFixture {
 protected:
  ResultCode Update(const std::string& diff, const std::string& old = kOld, const std::string& name = "f.bin") {
    return PatchFixture::Update(diff, old, name);
  }
};

TEST_F(ModifyTest, WorkedExampleInBothLayoutsAndStorages) {
  using V = std::vector<uintptr_t>;
  struct Case {
    uint16_t version;
    uint8_t compressed;
    size_t plainSize;
    V progress;  // empty: only rising, ending at 1000
  } cases[] = {
      {110, 0, 67, {0, 173, 347, 521, 695, 869, 1000, 1000}},
      {110, 1, 67, {0, 173, 347, 521, 695, 869, 1000, 1000}},
      {109, 0, 47, {0, 404, 595, 680, 787, 978, 1000}},
      {109, 1, 47, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " compressed " << int(c.compressed));
    PatchFixture f;
    f.options.DataCompressed = c.compressed;
    std::string diff = WorkedExample(c.version);
    ASSERT_EQ(c.plainSize, diff.size());
    ASSERT_EQ(kResultOk, f.Update(diff, kOld));
    EXPECT_EQ(kNew, f.Installed("f.bin"));
    EXPECT_EQ(kOld, f.Installed("f.bin.1.0.old"));
    EXPECT_EQ(f.entry.WriteTime.Value(), f.WriteTimeOf("f.bin"));
    ASSERT_EQ(std::vector<std::string>{f.Change("updated", "f.bin")}, f.Changes());
    ASSERT_FALSE(f.ui.Events.empty());
    EXPECT_EQ(kEventUpdatingFile, f.ui.Events[0].Code);
    EXPECT_EQ(f.TargetPath("f.bin"), f.ui.Events[0].Text);
    V progress = f.Progress();
    EXPECT_EQ(size_t(f.ui.Events.size() - 1), progress.size());  // nothing else is sent
    if (!c.progress.empty()) {
      EXPECT_EQ(c.progress, progress);
    } else {
      ASSERT_GE(progress.size(), 2u);
      EXPECT_EQ(0u, progress.front());
      EXPECT_EQ(1000u, progress.back());
      for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]);
    }
  }
}

TEST_F(ModifyTest, OperandsThatAppendNothingAndOddOpcodes) {
  struct Case {
    const char* what;
    std::string diff;
    std::string expected;
  } cases[] = {
      {"header and End only", Diff(110, 4, 0).End().Bytes(), ""},
      {"zero counts and lengths",
       Diff(110, 4, 3)
           .CopyBlocks(0, 0)
           .LiteralBlocks(0, "")
           .CopyBytes(5, 0)
           .LiteralBytes("")
           .CopyBytes(1, 3)
           .End()
           .Bytes(),
       "BCD"},
      {"block size 0", Diff(109, 0).CopyBlock(3).CopyBlocks(0, 5).LiteralBlock("").LiteralBlocks(9, "").End().Bytes(),
       ""},
      {"block size 0 with runs of four billion blocks",
       Diff(110, 0, 0).CopyBlocks(2, 0xFFFFFFFFu).LiteralBlocks(0xFFFFFFFFu, "").End().Bytes(), ""},
      {"opcodes 7 to 255 are skipped",
       Diff(110, 2, 4).Raw("\x07\xFF\x80").CopyBlock(0).Raw("\x09").LiteralBytes("xy").End().Bytes(), "ABxy"},
      {"positions at random, backwards",
       Diff(109, 3).CopyBlock(13).CopyBlock(1).CopyBytes(15, 1).CopyBlocks(0, 2).End().Bytes(), "NOPBCDPABCDEF"},
      {"version 0 is the older layout", Diff(0, 2).CopyBlock(2).LiteralBlock("!!").End().Bytes(), "CD!!"},
      {"bytes after End are never read", Diff(110, 4, 4).CopyBlock(0).End().Raw("\x01garbage").Bytes(), "ABCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFixture f;
    EXPECT_EQ(kResultOk, f.Update(c.diff, kOld));
    EXPECT_EQ(c.expected, f.Installed("f.bin"));
  }
}

TEST_F(ModifyTest, BadDataFailsWithItsCodeAndKeepsTheOldFileAsBackup) {
  struct Case {
    const char* what;
    std::string diff;
    ResultCode result;
  } cases[] = {
      {"wrong magic", "WYFX" + test::Le(110, 2) + test::Le(4, 4) + test::Le(0, 8) + "\x00", kResultBadDiff},
      {"unknown version", "WYF " + test::Le(111, 2), kResultUnknownDiffVersion},
#ifndef WYM_TEST_EXTENDED_LAYOUTS
      // The extended layout is for the extended updater only; this one reads no further.
      {"extended layout", "WYF " + test::Le(200, 2) + test::Le(1 << 20, 4) + test::Le(8, 8) + "\x01",
       kResultUnknownDiffVersion},
#endif
      {"header cut short", "WYF " + test::Le(110, 2) + test::Le(4, 4) + "\x01\x02", kResultReadFailed},
      {"no End", Diff(110, 4, 4).CopyBlock(0).Bytes(), kResultReadFailed},
      {"literal cut short",
       Diff(109, 4)
           .Raw("\x04"
                "ab")
           .Bytes(),
       kResultReadFailed},
      {"copy past the old file", Diff(110, 4, 4).CopyBlock(13).End().Bytes(), kResultOldReadFailed},
      {"copy at a huge position", Diff(110, 4, 4).CopyBlock(~0ull).End().Bytes(), kResultOldReadFailed},
      {"CopyBytes longer than the block", Diff(110, 4, 5).CopyBytes(0, 5).End().Bytes(), kResultBadDiff},
      {"LiteralBytes longer than the block", Diff(110, 4, 5).LiteralBytes("12345").End().Bytes(), kResultBadDiff},
      {"block size above 64 MiB", Diff(110, kMaxDiffBlockSize + 1, 0).End().Bytes(), kResultBadDiff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFixture f;
    EXPECT_EQ(c.result, f.Update(c.diff, kOld));
    EXPECT_EQ(kOld, f.Installed("f.bin.1.0.old"));
    EXPECT_TRUE(f.IsInstalled("f.bin"));
    EXPECT_EQ(std::vector<std::string>{f.Change("updated", "f.bin")}, f.Changes());  // rollback will restore it
    EXPECT_NE(f.entry.WriteTime.Value(), f.WriteTimeOf("f.bin"));
  }
}

TEST_F(ModifyTest, HeaderFailuresSendNoProgress) {
  EXPECT_EQ(kResultBadDiff, Update("NOPE"));
  EXPECT_EQ("", Installed("f.bin"));  // the new file is left empty
  EXPECT_EQ(std::vector<uint32_t>{kEventUpdatingFile}, ui.Codes());
}

TEST_F(ModifyTest, CompressedDataCutShortFails) {
  options.DataCompressed = 1;
  Install("f.bin", kOld);
  entry = AddData("f.bin", WorkedExample(110));
  entry.DataSize -= 6;  // the section ends inside its zlib stream
  Seal();
  EXPECT_EQ(kResultReadFailed, ApplyModify(container, entry, options, package, state));
}

// The data of an entry is DataSize bytes long, however it is stored: data
// without its End byte fails even when the next entry's bytes follow it.
TEST_F(ModifyTest, DataWithoutEndDoesNotRunIntoTheNextEntry) {
  for (uint8_t compressed : {0, 1}) {
    SCOPED_TRACE(int(compressed));
    PatchFixture f;
    f.options.DataCompressed = compressed;
    f.Install("f.bin", kOld);
    FileEntry e = f.AddData("f.bin", Diff(110, 4, 4).CopyBlock(0).Bytes());
    f.AddData("g.bin", WorkedExample(110));
    f.Seal();
    EXPECT_EQ(kResultReadFailed, ApplyModify(f.container, e, f.options, f.package, f.state));
    EXPECT_NE(e.WriteTime.Value(), f.WriteTimeOf("f.bin"));
  }
}

TEST_F(ModifyTest, MissingOldFile) {
  entry = AddData("gone.bin", WorkedExample(110));
  Seal();
  EXPECT_EQ(kResultOldMissing, ApplyModify(container, entry, options, package, state));
  EXPECT_EQ(std::vector<uint32_t>{kEventUpdatingFile}, ui.Codes());
  EXPECT_TRUE(package.Backups.empty());

  ui.Events.clear();
  options.IgnoreMissingOld = 1;
  EXPECT_EQ(kResultOk, ApplyModify(container, entry, options, package, state));
  EXPECT_EQ(std::vector<uint32_t>{kEventOldMissingSkipped}, ui.Codes());
  EXPECT_EQ(TargetPath("gone.bin"), ui.Events[0].Text);
  EXPECT_FALSE(IsInstalled("gone.bin"));
  EXPECT_TRUE(package.Backups.empty());
}

TEST_F(ModifyTest, AlreadyCurrentIsLeftAlone) {
  Install("f.bin", kNew);
  entry = AddData("f.bin", WorkedExample(110));
  entry.AlreadyCurrent = 1;
  Seal();
  EXPECT_EQ(kResultOk, ApplyModify(container, entry, options, package, state));
  EXPECT_EQ((std::vector<uint32_t>{kEventFileProgress, kEventAlreadyUpdated}), ui.Codes());
  EXPECT_EQ(1000u, ui.Events[0].Value);
  EXPECT_EQ(kNew, Installed("f.bin"));
  EXPECT_FALSE(IsInstalled("f.bin.1.0.old"));
  EXPECT_TRUE(package.Backups.empty());
}

TEST_F(ModifyTest, ExistingBackupRefusesBeforeAnythingChanges) {
  Install("f.bin.1.0.old", "left over");
  EXPECT_EQ(kResultBackupRenameFailed, Update(WorkedExample(110)));
  EXPECT_EQ(kOld, Installed("f.bin"));
  EXPECT_EQ("left over", Installed("f.bin.1.0.old"));
  EXPECT_TRUE(package.Backups.empty());
}

TEST_F(ModifyTest, BackupNameReplacesVersionCharactersAndKeepsFolders) {
  package.OldVersionName = "2005/04/20 v1:2";
  EXPECT_EQ(kResultOk, Update(WorkedExample(110), kOld, "sub\\f.bin"));
  EXPECT_EQ(kOld, Installed("sub\\f.bin.2005_04_20 v1_2.old"));
  EXPECT_EQ(kNew, Installed("sub\\f.bin"));
  ASSERT_EQ(1u, package.Backups.size());
  EXPECT_EQ(TargetPath("sub\\f.bin.2005_04_20 v1_2.old"), package.Backups[0].Backup);  // what rollback renames back
}

TEST_F(ModifyTest, PathsTooLongAreRefusedUntouched) {
  std::string name(255 - std::string(state.TargetFolder).size(), 'n');  // the target fits, its backup not
  Install(name, kOld);
  entry = AddData(name, WorkedExample(110));
  Seal();
  EXPECT_EQ(kResultNewOpenFailed, ApplyModify(container, entry, options, package, state));
  EXPECT_TRUE(ui.Events.empty());
  EXPECT_EQ(kOld, Installed(name));
  EXPECT_TRUE(package.Backups.empty());
}

TEST_F(ModifyTest, NewSizeZeroGivesAnEmptyFileWithItsTime) {
  EXPECT_EQ(kResultOk, Update(Diff(110, 4, 0).End().Bytes()));
  EXPECT_EQ("", Installed("f.bin"));
  EXPECT_EQ((std::vector<uintptr_t>{0, 0}), Progress());
  EXPECT_EQ(entry.WriteTime.Value(), WriteTimeOf("f.bin"));
}

// An old file of size bytes and data that copies it whole, block by block,
// then 4 bytes from near its end and 4 from near its start.
std::string OldOf(size_t size) {
  std::string old(size, 'o');
  for (size_t i = 0; i < old.size(); ++i) old[i] = char('a' + i % 26 + (i / 65536));
  return old;
}

std::string CopiesOf(const std::string& old) {
  const uint32_t blocks = uint32_t(old.size() / 4096);
  return Diff(110, 4096, old.size() + 8)
      .CopyBlocks(0, blocks)
      .CopyBytes(blocks * 4096u, uint32_t(old.size() - blocks * 4096u))
      .CopyBytes(old.size() - 3300, 4)
      .CopyBytes(100, 4)
      .End()
      .Bytes();
}

std::string CopiedOf(const std::string& old) { return old + old.substr(old.size() - 3300, 4) + old.substr(100, 4); }

// A small old file is read at positions through a cache, never positioned
// nor mapped: it is read whole in one call at the first copy, every later
// copy costs no further read, and the new file goes out in one write.
TEST_F(ModifyTest, OldFileIsReadThroughACache) {
  test::FaultLayer sys;
  state.Sys = &sys;
  const std::string old = OldOf(200000);
  sys.ResetCounts();
  ASSERT_EQ(kResultOk, Update(CopiesOf(old), old));
  EXPECT_TRUE(CopiedOf(old) == Installed("f.bin"));
  EXPECT_EQ(0, sys.Calls(test::Op::MapFile));
  EXPECT_EQ(0, sys.Calls(test::Op::Seek));
  EXPECT_EQ(0, sys.Calls(test::Op::Read));
  EXPECT_EQ(1, sys.Calls(test::Op::ReadAt));
  EXPECT_EQ(1, sys.Calls(test::Op::Write));
}

// A larger one is mapped where the platform can: every copy comes out of
// the view and nothing is read; the view is gone once the file is done, so
// that the backup can be put back. Where it cannot, the cache reads it.
void UpdateALargerFile(ModifyTest& t, bool maps) {
  const std::string old = OldOf(400000);
  test::FaultLayer sys;
  t.state.Sys = &sys;
  if (!maps) sys.FailOn(test::Op::MapFile, test::FaultLayer::kEveryCall, kErrInvalidFunction);
  ASSERT_EQ(kResultOk, t.PatchFixture::Update(CopiesOf(old), old));
  EXPECT_TRUE(CopiedOf(old) == t.Installed("f.bin"));
  EXPECT_EQ(1, sys.Calls(test::Op::MapFile));
  EXPECT_EQ(maps, sys.Calls(test::Op::ReadAt) == 0);
  EXPECT_EQ(maps, sys.Calls(test::Op::CopyFromView) >= 3);
  sys.Disarm();
  t.state.Packages.push_back(t.package);
  RollBack(t.state);
  EXPECT_TRUE(old == t.Installed("f.bin"));
  EXPECT_FALSE(t.IsInstalled("f.bin.1.0.old"));
}

TEST_F(ModifyTest, ALargerOldFileIsCopiedFromItsView) { UpdateALargerFile(*this, true); }
TEST_F(ModifyTest, ALargerOldFileThatCannotBeMappedIsReadThroughTheCache) { UpdateALargerFile(*this, false); }

// A page of the view that cannot be read fails the file as a read error
// of the old file does; the rollback brings the old file back.
TEST_F(ModifyTest, APageOfTheViewThatCannotBeReadFailsTheOldFile) {
  test::FaultLayer sys;
  state.Sys = &sys;
  const std::string old = OldOf(400000);
  sys.FailOn(test::Op::CopyFromView, 3, kErrInPageError);
  EXPECT_EQ(kResultOldReadFailed, Update(CopiesOf(old), old));
  sys.Disarm();
  state.Packages.push_back(package);
  RollBack(state);
  EXPECT_TRUE(old == Installed("f.bin"));
}

#ifndef _WIN32
// The backup cut short by another program while it is applied: the pages
// that are gone fail the copy (the system's SIGBUS, caught for the copy),
// the update fails as a read error and is rolled back; nothing crashes.
TEST_F(ModifyTest, ABackupCutShortUnderItsViewFailsTheFileAndRollsBack) {
  test::FaultLayer sys;
  state.Sys = &sys;
  const std::string old = OldOf(400000);
  sys.BeforeCall = [&](test::Op op, int n) {
    if (op == test::Op::CopyFromView && n == 2) std::filesystem::resize_file(dir / "app\\f.bin.1.0.old", 1000);
  };
  EXPECT_EQ(kResultOldReadFailed, Update(CopiesOf(old), old));
  sys.BeforeCall = nullptr;
  state.Packages.push_back(package);
  RollBack(state);
  EXPECT_EQ(1000u, Installed("f.bin").size());  // what is left of it, where it was
  EXPECT_FALSE(IsInstalled("f.bin.1.0.old"));
}
#endif

TEST_F(ModifyTest, CancelStopsBetweenBlocks) {
  std::string old(4000, 'o');
  for (size_t i = 0; i < old.size(); ++i) old[i] = char('a' + i % 26);
  ui.OnNotify = [&](uint32_t code, uintptr_t value) {
    if (code == kEventFileProgress && value >= 100) state.CancelRequested = 1;
  };
  EXPECT_EQ(kResultCancelled, Update(Diff(110, 4, 4000).CopyBlocks(0, 1000).End().Bytes(), old));
  std::vector<uintptr_t> progress = Progress();
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(100u, progress[progress.size() - 2]);
  EXPECT_EQ(100u, progress.back());  // the final event still goes out
  EXPECT_EQ(old.substr(0, 400), Installed("f.bin"));
  EXPECT_NE(entry.WriteTime.Value(), WriteTimeOf("f.bin"));
  EXPECT_EQ(std::vector<std::string>{Change("updated", "f.bin")}, Changes());
}

TEST_F(ModifyTest, CancelBeforeTheFirstOperation) {
  state.CancelRequested = 1;
  EXPECT_EQ(kResultCancelled, Update(WorkedExample(110)));
  EXPECT_EQ((std::vector<uintptr_t>{0, 0}), Progress());
  EXPECT_EQ("", Installed("f.bin"));
}

}  // namespace
}  // namespace wym
