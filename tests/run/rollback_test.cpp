#include <gtest/gtest.h>

#include <string>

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

  PackageRecord& Package(const char* oldName, std::vector<std::string> changed) {
    PackageRecord r;
    CopyText(r.OldVersionName, oldName);
    for (auto& name : changed) r.Backups.push_back(dir_ / name);
    state_.Packages.push_back(r);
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
  Package("1.0", {"app.exe"});
  Package("1.1", {"app.exe"});
  RollBack(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "app 1.0");
  EXPECT_FALSE(dir_.Exists("app.exe.1.0.old"));
  EXPECT_FALSE(dir_.Exists("app.exe.1.1.old"));
}

TEST_F(RollbackTest, UpdatedAddedOverwrittenAndDeletedFilesComeBack) {
  dir_.WriteFile("sub\\upd.dll", "new");         // updated: backup beside it
  dir_.WriteFile("sub\\upd.dll.2.0.old", "old");
  dir_.WriteFile("added.txt", "added");          // added without an earlier file
  dir_.WriteFile("over.ini", "added over");      // added over an earlier file
  dir_.WriteFile("over.ini.2.0.old", "earlier");
  dir_.WriteFile("gone.bin.2.0.old", "deleted"); // deleted: only its backup is left
  dir_.WriteFile("untouched.txt", "keep");
  Package("2.0", {"sub\\upd.dll", "added.txt", "over.ini", "gone.bin"});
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
  Package("2005/04/20 1:0", {"app.exe"});
  RollBack(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "old");
  EXPECT_FALSE(dir_.Exists("app.exe.2005_04_20 1_0.old"));
}

TEST_F(RollbackTest, EmptyListsChangeNothing) {
  dir_.WriteFile("app.exe", "1.0");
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
  Package("1.0", {"app.exe"});
  Package("1.1", {"app.exe", "lib.dll", "new.txt"});
  DeleteBackups(state_);
  EXPECT_EQ(dir_.ReadFile("app.exe"), "1.2");
  EXPECT_EQ(dir_.ReadFile("new.txt"), "added");
  EXPECT_FALSE(dir_.Exists("app.exe.1.0.old"));
  EXPECT_FALSE(dir_.Exists("app.exe.1.1.old"));
  EXPECT_FALSE(dir_.Exists("lib.dll.1.1.old"));
  EXPECT_FALSE(dir_.Exists("lib.dll"));
}

}  // namespace
}  // namespace wym
