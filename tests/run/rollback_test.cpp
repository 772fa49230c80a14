/*
 * Checks how a run's recorded file changes are undone by RollBack, or made final by DeleteBackups.
 * Each test lays out a temporary folder as an update would have left it, with targets holding new
 * content and old content under backup names, and records matching packages in state_.Packages. It
 * then calls one or both functions and compares the files left on disk. No update is run here, so
 * the files written and the records must agree by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "patch/file_ops.h"
#include "platform/platform.h"
#include "run/rollback.h"
#include "model/run_state.h"
#include "support/list_folder.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override { state_.Sys = &DefaultPlatform(); }

  // One changed file as a test lists it; Package turns it into a ChangedPath with full target and
  // backup paths.
  struct Change {
    ChangedPath::Kind kind;
    std::string name;  // relative to the folder
  };

  // A package whose file operations changed the given files: each record
  // holds the target and the backup that BackupPath names for it.
  PackageRecord& Package(const char* oldName, std::vector<Change> changed) {
    PackageRecord r;
    r.OldVersionName = oldName;
    for (const Change& c : changed) {
      std::string target = dir_ / c.name;
      char backup[kTextSize];
      // BackupPath takes the name relative to the folder, so the folder's length is skipped at the
      // front of target. This relies on target beginning with exactly dir_.Path().
      EXPECT_TRUE(
          BackupPath(DefaultPlatform(), target.c_str() + dir_.Path().size(), oldName, dir_.Path().c_str(), backup));
      r.Backups.push_back(ChangedPath{c.kind, target, backup});
    }
    state_.Packages.push_back(r);
    // The reference points into the vector, so a later Package call may invalidate it; use it
    // before adding another record.
    return state_.Packages.back();
  }

  test::TempDir dir_;
  RunState state_;
};

// 1.0 -> 1.1 applied, then 1.1 -> 1.2 failed after writing part of app.exe.
TEST_F(RollbackTest, BatchReturnsToTheFirstOldVersion) {
  dir_.WriteFile("app.exe.1.0.old", "app 1.0");
  dir_.WriteFile("app.exe.1.1.old", "app 1.1");
  dir_.WriteFile("app.exe", "app 1.2 (part");
  // Records go in the order the packages ran. Undoing 1.1 first puts back "app 1.1", then undoing
  // 1.0 puts "app 1.0" over it; the opposite order would end at "app 1.1".
  Package("1.0", {{ChangedPath::kUpdated, "app.exe"}});
  Package("1.1", {{ChangedPath::kUpdated, "app.exe"}});
  RollBack(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "app 1.0");
  EXPECT_FALSE(dir_.Exists("app.exe.1.0.old"));
  EXPECT_FALSE(dir_.Exists("app.exe.1.1.old"));
}

TEST_F(RollbackTest, UpdatedAddedOverwrittenAndDeletedFilesComeBack) {
  dir_.WriteFile("sub\\upd.dll", "new");  // updated: backup beside it
  dir_.WriteFile("sub\\upd.dll.2.0.old", "old");
  dir_.WriteFile("added.txt", "added");      // added without an earlier file
  dir_.WriteFile("over.ini", "added over");  // added over an earlier file
  dir_.WriteFile("over.ini.2.0.old", "earlier");
  dir_.WriteFile("gone.bin.2.0.old", "deleted");  // deleted: only its backup is left
  dir_.WriteFile("untouched.txt", "keep");
  // One record mixes all four kinds. Only kAdded has no backup on disk, so undoing it means
  // removing the target, while the other three get their earlier content back.
  Package("2.0", {{ChangedPath::kUpdated, "sub\\upd.dll"},
                  {ChangedPath::kAdded, "added.txt"},
                  {ChangedPath::kOverwritten, "over.ini"},
                  {ChangedPath::kDeleted, "gone.bin"}});
  RollBack(state_);
  EXPECT_EQ(dir_.ReadFile("sub\\upd.dll"), "old");
  EXPECT_FALSE(dir_.Exists("added.txt"));
  EXPECT_EQ(dir_.ReadFile("over.ini"), "earlier");
  EXPECT_EQ(dir_.ReadFile("gone.bin"), "deleted");
  EXPECT_EQ(dir_.ReadFile("untouched.txt"), "keep");
  EXPECT_TRUE(dir_.Exists("sub"));  // folders made by an add stay
  std::vector<std::string> names;
  test::ListFolder(dir_.Path().c_str(), &names);
  for (auto& n : names) EXPECT_EQ(n.find(".old"), std::string::npos) << n;
}

TEST_F(RollbackTest, VersionNamesWithSlashesAndColonsUseUnderscores) {
  dir_.WriteFile("app.exe.2005_04_20 1_0.old", "old");
  dir_.WriteFile("app.exe", "new");
  // Package asks BackupPath for the name, so the file written above must match its result:
  // "2005/04/20 1:0" becomes "2005_04_20 1_0", with the space kept.
  Package("2005/04/20 1:0", {{ChangedPath::kUpdated, "app.exe"}});
  RollBack(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "old");
  EXPECT_FALSE(dir_.Exists("app.exe.2005_04_20 1_0.old"));
}

TEST_F(RollbackTest, EmptyListsChangeNothing) {
  dir_.WriteFile("app.exe", "1.0");
  // Named just like a 1.0 backup of app.exe, but no record lists it, so neither call may touch it.
  dir_.WriteFile("app.exe.1.0.old", "stray");
  Package("1.0", {});
  RollBack(state_);
  DeleteBackups(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "1.0");
  EXPECT_EQ(dir_.ReadFile("app.exe.1.0.old"), "stray");
}

TEST_F(RollbackTest, DeleteBackupsRemovesOnlyTheBackups) {
  dir_.WriteFile("app.exe", "1.2");
  dir_.WriteFile("app.exe.1.0.old", "1.0");
  dir_.WriteFile("app.exe.1.1.old", "1.1");
  dir_.WriteFile("lib.dll.1.1.old", "lib");
  dir_.WriteFile("new.txt", "added");  // an added file has no backup
  Package("1.0", {{ChangedPath::kUpdated, "app.exe"}});
  Package("1.1",
          {{ChangedPath::kUpdated, "app.exe"}, {ChangedPath::kDeleted, "lib.dll"}, {ChangedPath::kAdded, "new.txt"}});
  DeleteBackups(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "1.2");
  EXPECT_EQ(dir_.ReadFile("new.txt"), "added");
  EXPECT_FALSE(dir_.Exists("app.exe.1.0.old"));
  EXPECT_FALSE(dir_.Exists("app.exe.1.1.old"));
  EXPECT_FALSE(dir_.Exists("lib.dll.1.1.old"));
  // The deleted file must stay deleted: its backup is removed, not moved back.
  EXPECT_FALSE(dir_.Exists("lib.dll"));
}

// Both walks take the backup that was recorded; no name is rebuilt from
// the target and the version.
TEST_F(RollbackTest, TheRecordedBackupIsTheOneUsed) {
  dir_.WriteFile("app.exe", "new");
  dir_.WriteFile("app.exe.1.0.old", "a name the record does not hold");
  dir_.WriteFile("kept.bak", "old");
  // The empty list keeps BackupPath out of it, so the record can be given a backup name that does
  // not follow the pattern.
  PackageRecord& r = Package("1.0", {});
  r.Backups.push_back(ChangedPath{ChangedPath::kUpdated, dir_ / "app.exe", dir_ / "kept.bak"});
  DeleteBackups(state_);
  EXPECT_FALSE(dir_.Exists("kept.bak"));
  EXPECT_TRUE(dir_.Exists("app.exe.1.0.old"));

  // DeleteBackups removed the file but the record still lists it, so writing it again is enough
  // for RollBack to find it.
  dir_.WriteFile("kept.bak", "old");
  RollBack(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "old");
  EXPECT_FALSE(dir_.Exists("kept.bak"));
  EXPECT_EQ(dir_.ReadFile("app.exe.1.0.old"), "a name the record does not hold");
}

}  // namespace
}  // namespace wym
