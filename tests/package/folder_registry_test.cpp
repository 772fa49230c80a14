// Registry folder rules and registry lookups over a scripted registry.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "package/folder.h"
#include "package/folder_test_support.h"
#include "support/fault_layer.h"
#include "support/script_layer.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

using test::BytesStream;
using test::FaultLayer;
using test::Op;
using test::RuleBytes;
using test::ScriptedUi;
using test::ScriptLayer;
using test::TempDir;

// Root numbers as the rule bytes carry them. The scripted registry takes the same numbers, so a
// value set under one root is found only by a rule that names that root.
constexpr uint8_t kHkcu = 1, kHklm = 2;

// Each test scripts registry values, builds rule bytes and runs them through Search, which leaves
// the found folder in state. Registry calls go through sys, which counts them, to script, which
// holds the values and knows how many keys are still open.
class FolderRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Sys = &sys;
    state.Ui = &ui;
    script.SetRegistryValue(kHkcu, "Software\\Maker\\App", "InstallDir", std::string("C:\\Apps\\App"));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Config", std::string("app.ini"));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Empty", std::string(""));
    // 300 bytes are refused, while the 259 bytes of "Exactly" plus the terminating zero make 260
    // and are still accepted.
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Long", std::string(300, 'L'));
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Exactly", std::string(259, 'E'));
    // The key itself exists through its other values, so it opens and only the query fails. That
    // clears the target folder, whereas a key that cannot be opened leaves it alone.
    script.SetRegistryValue(kHklm, "Software\\Maker\\App", "Missing", std::nullopt);
    script.SetRegistryValue(kHklm, "Software\\Maker\\App\\2.0", "Edition", std::string("Pro"));
  }
  // Covers keys opened through script only; a test that puts another layer into state.Sys has to
  // check that layer itself.
  void TearDown() override { EXPECT_EQ(script.OpenRegistryKeys(), 0) << "a key was left open"; }

  // Runs the rules as those of a version 200 package, in which kind 4, the lookup list, is a rule.
  // The count is of rules, not entries: a list with three entries still counts as 1.
  FolderSearchOutcome Search(const RuleBytes& rules, uint8_t count) {
    return test::SearchRules(rules, count, 200, state, &stream);
  }
  std::string Folder() const { return state.TargetFolder; }

  ScriptLayer script;
  // Built from script, so script must stay declared before it.
  FaultLayer sys{script};
  ScriptedUi ui;
  RunState state;
  TempDir dir;
  // Replaced by each Search.
  std::unique_ptr<BytesStream> stream;
};

// The lower-case subkey in the first case shows that key names match regardless of case. The last
// case asks for InstallDir under the root that lacks it, so the other root's value must not be
// used.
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
    // A known old value tells an untouched folder ("before") from a cleared one ("").
    CopyText(state.TargetFolder, "before");
    FolderSearchOutcome o = Search(RuleBytes().Registry(c.root, c.subkey, c.value), 1);
    EXPECT_EQ(o.Result, c.result) << c.value;
    // FoundKind is the kind byte of the rule that found the folder, 1 for a registry rule, and 0
    // when none did.
    EXPECT_EQ(o.FoundKind, c.result == kResultOk ? 1 : 0);
    EXPECT_EQ(Folder(), c.folder) << c.value;
  }
}

TEST_F(FolderRegistryTest, RootBeyondTheTableFindsNothingWithoutAsking) {
  for (uint8_t root : {uint8_t(4), uint8_t(255)}) {
    // The counts add up over calls, so each root starts from zero.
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
  // Writing a file inside it makes the typed folder exist.
  dir.WriteFile("Typed\\x", "x");
  ui.Folders.push_back(typed);
  FolderSearchOutcome o = Search(RuleBytes().Registry(kHkcu, "Software\\Nothing", "Dir").Ask(), 2);
  EXPECT_EQ(o.Result, kResultOk);
  // The dialog's own kind byte is 0, so a typed folder looks like "no rule found it" here; only
  // the result tells success.
  EXPECT_EQ(o.FoundKind, 0);
  EXPECT_EQ(ui.FolderPrompts, 1);

  // A registry rule that succeeds: the dialog rule is read, not opened.
  o = Search(RuleBytes().Registry(kHkcu, "Software\\Maker\\App", "InstallDir").Ask(), 2);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 1);
  // The prompt count is cumulative: still 1 means that the second search asked nothing.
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
  // Traced: the first entry puts "Pro" into slot 2, the second "app.ini" into slot 1. The third
  // then expands to file app.ini in special folder 5, section [Pro], key Folder, and stores
  // D:\Pro\App in slot 0, which becomes the target folder.
  FolderSearchOutcome o = Search(rules, 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 4);
  EXPECT_EQ(Folder(), "D:\\Pro\\App");
}

// An installation is found wherever a 32-bit or a 64-bit installer put it:
// the 32-bit view first; the system's own view when the first yields no
// folder or one that does not exist, and then only for a folder that does
// (else the first outcome stands).
TEST_F(FolderRegistryTest, BothRegistryViewsAndBothProgramFilesFolders) {
  dir.WriteFile("x86\\App\\a", "a");
  dir.WriteFile("x64\\App\\a", "a");
  dir.WriteFile("x64\\Only64\\a", "a");
  const std::string x86 = dir.Path() + "x86", x64 = dir.Path() + "x64";
  const std::string gone = dir.Path() + "Gone", there = dir.Path() + "x64\\App";
  constexpr const char* kKey = "Software\\Views";
  // A 64-bit folder that does not exist is taken only when the 32-bit view gave nothing: an empty
  // value and Gone yield Gone, but Gone and Gone64 yield the 32-bit Gone.
  struct Case {
    const char* what;
    std::optional<std::string> in32, in64;  // the registry value in each view
    ResultCode result;
    std::string folder;
  } cases[] = {
      {"only the 32-bit view", dir.Path() + "x86\\App", std::nullopt, kResultOk, dir.Path() + "x86\\App"},
      {"only the 64-bit view", std::nullopt, there, kResultOk, there},
      {"both exist: the 32-bit one", dir.Path() + "x86\\App", there, kResultOk, dir.Path() + "x86\\App"},
      {"32-bit folder gone", gone, there, kResultOk, there},
      {"both gone: the 32-bit one", gone, gone + "64", kResultOk, gone},
      {"32-bit empty, 64-bit gone", std::string(""), gone, kResultOk, gone},
      {"neither", std::nullopt, std::nullopt, kResultFolderNotFound, ""},
  };
  for (const Case& c : cases) {
    // A fresh layer per case keeps one case's values out of the next.
    ScriptLayer views;
    views.SetRegistryValue(kHklm, kKey, "Dir", c.in32, RegView::k32);
    views.SetRegistryValue(kHklm, kKey, "Dir", c.in64, RegView::k64);
    state.Sys = &views;
    CopyText(state.TargetFolder, "before");
    FolderSearchOutcome o = Search(RuleBytes().Registry(kHklm, kKey, "Dir"), 1);
    EXPECT_EQ(o.Result, c.result) << c.what;
    EXPECT_EQ(Folder(), c.folder) << c.what;
    // A lookup list reads its registry entries in the same two views.
    o = Search(RuleBytes().ListHead(1).Entry(1, kHklm, kKey, "Dir", "", 0), 1);
    EXPECT_EQ(o.Result, c.result) << c.what << " (lookup)";
    EXPECT_EQ(Folder(), c.folder) << c.what << " (lookup)";
    // TearDown looks at script, not at this layer.
    EXPECT_EQ(views.OpenRegistryKeys(), 0);
  }
  // The last views layer is destroyed by now, so state must point at a living one before the next
  // search.
  state.Sys = &sys;

  // The program-files folder: the 32-bit programs' one, then the system's.
  CopyText(state.SpecialFolders[2], x86.c_str());
  CopyText(state.NativeProgramFiles, x64.c_str());
  struct FolderCase {
    const char* path;
    std::string folder;
  } folders[] = {
      {"App", x86 + "\\App"},
      {"Only64", x64 + "\\Only64"},
      {"Nowhere", x86 + "\\Nowhere"},  // neither exists: the first stands
  };
  for (const FolderCase& c : folders) {
    // A special folder rule succeeds even for a folder that does not exist, as "Nowhere" shows.
    FolderSearchOutcome o = Search(RuleBytes().Special(2, c.path), 1);
    EXPECT_EQ(o.Result, kResultOk) << c.path;
    EXPECT_EQ(Folder(), c.folder) << c.path;
  }
  // The INI file exists only under x64, so the value can come only from the second program-files
  // folder.
  dir.WriteFile("x64\\app.ini", "[S]\nDir=D:\\Found\n");
  FolderSearchOutcome o = Search(RuleBytes().Ini(2, "app.ini", "S", "Dir"), 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(Folder(), "D:\\Found");
}

// A failing entry ends the list, but what slot 0 held by then still reaches the target folder. The
// list clears the folder left by the case before, hence "" after "C:\Apps\App". In the last case
// "%1%1" expands to 2 * 259 = 518 characters, too many for a subkey.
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
    // Checked per case, so that a key left open is reported with the case that left it.
    EXPECT_EQ(script.OpenRegistryKeys(), 0) << c.what;
  }
}

TEST_F(FolderRegistryTest, IniFileWithoutAFolderIsNamedAsItStands) {
  // The platform looks a bare file name up in the Windows folder.
  std::string windows = dir.Path();
  windows.pop_back();
  // Points the scripted Windows folder at the temporary one, where win.ini is written.
  script.SetFolder(test::Folder::Windows, windows);
  dir.WriteFile("win.ini", "[App]\nPath=C:\\FromWindows\n");
  // Index 7 lies above 5, the last special folder an INI rule can name, so nothing is put before
  // the file name.
  FolderSearchOutcome o = Search(RuleBytes().Ini(7, "win.ini", "App", "Path"), 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(Folder(), "C:\\FromWindows");
}

}  // namespace
}  // namespace wym
