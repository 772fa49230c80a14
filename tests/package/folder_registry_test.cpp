// Registry folder rules and registry lookups over a scripted registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "package/folder.h"
#include "package/folder_test_support.h"
#include "support/fault_layer.h"
#include "support/script_layer.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

using test::FaultLayer;
using test::BytesStream;
using test::Op;
using test::RuleBytes;
using test::ScriptLayer;
using test::ScriptedUi;
using test::TempDir;

constexpr uint8_t kHkcu = 1, kHklm = 2;

class FolderRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Sys = &sys;
    state.Ui = &ui;
    script.SetRegistryValue(kHkcu, "Software\\Maker\\App", "InstallDir", std::string("C:\\Apps\\App"));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Config", std::string("app.ini"));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Empty", std::string(""));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Long", std::string(300, 'L'));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Exactly", std::string(259, 'E'));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Missing", std::nullopt);
    script.SetRegistryValue(kHklm, "Software\\Maker\\App\\2.0", "Edition", std::string("Pro"));
  }
  void TearDown() override { EXPECT_EQ(script.OpenRegistryKeys(), 0) << "a key was left open"; }

  FolderSearchOutcome Search(const RuleBytes& rules, uint8_t count) {
    return test::SearchRules(rules, count, 200, state, &stream);
  }
  std::string Folder() const { return state.TargetFolder; }

  ScriptLayer script;
  FaultLayer sys{script};
  ScriptedUi ui;
  RunState state;
  TempDir dir;
  std::unique_ptr<BytesStream> stream;
};

TEST_F(FolderRegistryTest, RegistryValueRule) {
  struct Case {
    uint8_t root;
    const char* subkey;
    const char* value;
    ResultCode result;
    std::string folder;
  } cases[] = {
      {kHkcu, "software\\maker\\app", "InstallDir", kResultOk, "C:\\Apps\\App"},
      {kHklm, "Software\\Maker\\App", "Exactly", kResultOk, std::string(259, 'E')},
      {kHkcu, "Software\\Other", "InstallDir", kResultFolderNotFound, "before"},  // no key: untouched
      {kHklm, "Software\\Maker\\App", "Missing", kResultFolderNotFound, ""},
      {kHklm, "Software\\Maker\\App", "Empty", kResultFolderNotFound, ""},
      {kHklm, "Software\\Maker\\App", "Long", kResultFolderNotFound, ""},  // 300 bytes do not fit
      {kHklm, "Software\\Maker\\App", "InstallDir", kResultFolderNotFound, ""},
  };
  for (const Case& c : cases) {
    CopyText(state.TargetFolder, "before");
    FolderSearchOutcome o = Search(RuleBytes().Registry(c.root, c.subkey, c.value), 1);
    EXPECT_EQ(o.Result, c.result) << c.value;
    EXPECT_EQ(o.FoundKind, c.result == kResultOk ? 1 : 0);
    EXPECT_EQ(Folder(), c.folder) << c.value;
  }
}

TEST_F(FolderRegistryTest, RootBeyondTheTableFindsNothingWithoutAsking) {
  for (uint8_t root : {uint8_t(4), uint8_t(255)}) {
    sys.ResetCounts();
    EXPECT_EQ(Search(RuleBytes().Registry(root, "Software\\Maker\\App", "InstallDir"), 1).Result,
              kResultFolderNotFound);
    EXPECT_EQ(sys.Calls(Op::RegOpen), 0);
    // The same in a lookup entry.
    RuleBytes list = RuleBytes().ListHead(1).Entry(1, root, "Software\\Maker\\App", "InstallDir", "", 0);
    EXPECT_EQ(Search(list, 1).Result, kResultFolderNotFound);
    EXPECT_EQ(sys.Calls(Op::RegOpen), 0);
  }
}

TEST_F(FolderRegistryTest, MissingKeyThenDialog) {
  std::string typed = dir.Path() + "Typed";
  dir.WriteFile("Typed\\x", "x");
  ui.Folders.push_back(typed);
  FolderSearchOutcome o = Search(RuleBytes().Registry(kHkcu, "Software\\Nothing", "Dir").Ask(), 2);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 0);
  EXPECT_EQ(ui.FolderPrompts, 1);

  // A registry rule that succeeds: the dialog rule is read, not opened.
  o = Search(RuleBytes().Registry(kHkcu, "Software\\Maker\\App", "InstallDir").Ask(), 2);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 1);
  EXPECT_EQ(ui.FolderPrompts, 1);
  EXPECT_EQ(Folder(), "C:\\Apps\\App");
}

TEST_F(FolderRegistryTest, LookupListCombinesRegistryAndIni) {
  // Slot 2 names the edition's key, slot 1 the INI file, slot 0 the folder.
  dir.WriteFile("app.ini", "[Pro]\nFolder=D:\\Pro\\App\n");
  std::string d = dir.Path();
  d.pop_back();
  CopyText(state.SpecialFolders[5], d.c_str());
  RuleBytes rules = RuleBytes()
                        .ListHead(3)
                        .Entry(1, kHklm, "Software\\Maker\\App\\2.0", "Edition", "unused", 2)
                        .Entry(1, kHklm, "Software\\Maker\\App", "Config", "", 1)
                        .Entry(2, 5, "%1", "%2", "Folder", 0);
  FolderSearchOutcome o = Search(rules, 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 4);
  EXPECT_EQ(Folder(), "D:\\Pro\\App");
}

TEST_F(FolderRegistryTest, LookupRegistryFailuresStopTheList) {
  struct Case {
    const char* what;
    RuleBytes rules;
    std::string folder;
  } cases[] = {
      {"missing key", RuleBytes().ListHead(1).Entry(1, kHkcu, "Software\\None", "X", "", 0), ""},
      {"failed query after slot 0 was set",
       RuleBytes()
           .ListHead(2)
           .Entry(1, kHkcu, "Software\\Maker\\App", "InstallDir", "", 0)
           .Entry(1, kHklm, "Software\\Maker\\App", "Long", "", 3),
       "C:\\Apps\\App"},
      {"empty value", RuleBytes().ListHead(1).Entry(1, kHklm, "Software\\Maker\\App", "Empty", "", 0), ""},
      {"slot above 9", RuleBytes().ListHead(1).Entry(1, kHkcu, "Software\\Maker\\App", "InstallDir", "", 10), ""},
      {"expanded subkey too long",
       RuleBytes()
           .ListHead(2)
           .Entry(1, kHklm, "Software\\Maker\\App", "Exactly", "", 1)
           .Entry(1, kHklm, "%1%1", "X", "", 0),
       ""},
  };
  for (Case& c : cases) {
    sys.ResetCounts();
    FolderSearchOutcome o = Search(c.rules, 1);
    EXPECT_EQ(o.Result, kResultFolderNotFound) << c.what;
    EXPECT_EQ(Folder(), c.folder) << c.what;
    EXPECT_EQ(script.OpenRegistryKeys(), 0) << c.what;
  }
}

TEST_F(FolderRegistryTest, IniFileWithoutAFolderIsNamedAsItStands) {
  // The platform looks a bare file name up in the Windows folder.
  std::string windows = dir.Path();
  windows.pop_back();
  script.SetFolder(test::Folder::Windows, windows);
  dir.WriteFile("win.ini", "[App]\nPath=C:\\FromWindows\n");
  FolderSearchOutcome o = Search(RuleBytes().Ini(7, "win.ini", "App", "Path"), 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(Folder(), "C:\\FromWindows");
}

}  // namespace
}  // namespace wym
