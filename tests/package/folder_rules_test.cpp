// Target folder rules over real folders and INI files: the rule sequence,
// special folders, INI values, lookup lists and slot expansion.
#include "package/folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/folder_test_support.h"
#include "platform/platform.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

using test::BytesStream;
using test::RuleBytes;
using test::ScriptedUi;
using test::TempDir;

class FolderRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Sys = &DefaultPlatform();
    state.Ui = &ui;
    // The folders are named without their trailing separator, as the shell gives them.
    std::string d = dir.Path();
    d.pop_back();
    CopyText(state.SpecialFolders[0], d.c_str());
    CopyText(state.SpecialFolders[2], "C:\\Program Files");
    CopyText(state.SpecialFolders[3], "C:\\");
  }

  FolderSearchOutcome Search(const RuleBytes& rules, uint8_t count, uint16_t version = 200) {
    return test::SearchRules(rules, count, version, state, &stream);
  }
  std::string Folder() const { return state.TargetFolder; }

  TempDir dir;
  ScriptedUi ui;
  RunState state;
  std::unique_ptr<BytesStream> stream;
};

TEST(ExpandSlotsTest, PlaceholdersPercentSignsAndTheEnd) {
  char slots[10][kTextSize] = {};
  CopyText(slots[0], "zero");
  CopyText(slots[1], "C:\\A");
  CopyText(slots[9], "nine");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%1\\%x%", "C:\\A\\x"}, {"100%%", "100%"}, {"%0-%9", "zero-nine"}, {"%5|", "|"},
      {"plain", "plain"},      {"%", ""},         {"a%%%1", "a%C:\\A"},
  };
  for (const Case& c : cases) {
    char out[512];
    EXPECT_TRUE(ExpandSlots(c.in, slots, out, sizeof out)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(ExpandSlotsTest, ResultThatDoesNotFitIsRefused) {
  char slots[10][kTextSize] = {};
  CopyText(slots[1], std::string(259, 'q').c_str());
  CopyText(slots[2], std::string(255, 'w').c_str());
  char out[512];
  EXPECT_FALSE(ExpandSlots("%1\\%1", slots, out, sizeof out));  // 519 characters
  EXPECT_LT(std::strlen(out), sizeof out);
  EXPECT_TRUE(ExpandSlots("%2-%2", slots, out, sizeof out));  // exactly 511
  EXPECT_EQ(std::strlen(out), 511u);
  EXPECT_FALSE(ExpandSlots("%2-%2!", slots, out, sizeof out));
}

TEST_F(FolderRulesTest, SpecialFolderPathComposition) {
  struct Case {
    uint8_t folder;
    std::string path;
    ResultCode result;
    std::string want;
  } cases[] = {
      {2, "App", kResultOk, "C:\\Program Files\\App"},
      {3, "App", kResultOk, "C:\\App"},  // the drive root keeps its one backslash
      {9, "D:\\Tools\\App", kResultOk, "D:\\Tools\\App"},
      {6, "", kResultFolderNotFound, ""},
      {2, "", kResultOk, "C:\\Program Files\\"},
      {2, std::string(255, 'p'), kResultFolderNotFound, ""},  // too long: refused, not cut
  };
  for (const Case& c : cases) {
    CopyText(state.TargetFolder, "previous");
    FolderSearchOutcome o = Search(RuleBytes().Special(c.folder, c.path), 1);
    EXPECT_EQ(o.Result, c.result) << int(c.folder) << c.path;
    EXPECT_EQ(o.FoundKind, c.result == kResultOk ? 3 : 0);
    EXPECT_EQ(Folder(), c.want) << int(c.folder) << c.path;
  }
}

TEST_F(FolderRulesTest, RulesAreAlternativesTriedInOrder) {
  std::string install = dir.Path() + "Installed";
  dir.WriteFile("Installed\\marker", "m");

  // A failing rule, then the dialog: typed folders are not confirmed by the search.
  ui.Folders.push_back(install);
  FolderSearchOutcome o = Search(RuleBytes().Special(7, "").Ask(), 2);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 0);
  EXPECT_EQ(ui.FolderPrompts, 1);

  // A winning rule: the later dialog rule is read through, not evaluated.
  o = Search(RuleBytes().Special(2, "App").Ask().Special(9, "X:\\later"), 3);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 3);
  EXPECT_EQ(Folder(), "C:\\Program Files\\App");
  EXPECT_EQ(ui.FolderPrompts, 1);
  EXPECT_EQ(stream->Position(), stream->GetSize());

  // A cancelled dialog, then a rule that finds the folder.
  o = Search(RuleBytes().Ask().Special(2, "App"), 2);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 3);
  EXPECT_EQ(ui.FolderPrompts, 2);

  // The last evaluated rule's outcome counts.
  EXPECT_EQ(Search(RuleBytes().Ask(), 1).Result, kResultCancelled);
  EXPECT_EQ(Search(RuleBytes().Ask().Special(6, ""), 2).Result, kResultFolderNotFound);
  EXPECT_EQ(Search(RuleBytes().Special(6, "").Ask(), 2).Result, kResultCancelled);
}

TEST_F(FolderRulesTest, NoRulesKeepThePreviousFolder) {
  CopyText(state.TargetFolder, "C:\\Kept\\");
  FolderSearchOutcome o = Search(RuleBytes(), 0);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(Folder(), "C:\\Kept\\");
}

TEST_F(FolderRulesTest, IgnoredKindsReadNothing) {
  // 9 is no rule; in a version-110 package neither is 4. Each is one byte.
  for (uint16_t version : {uint16_t(200), uint16_t(110)}) {
    RuleBytes rules;
    rules.U8(9);
    if (version < 120) rules.U8(4);
    rules.Special(9, "E:\\Found");
    uint8_t count = version < 120 ? 3 : 2;
    FolderSearchOutcome o = Search(rules, count, version);
    EXPECT_EQ(o.Result, kResultOk) << version;
    EXPECT_EQ(Folder(), "E:\\Found");
    EXPECT_EQ(stream->Position(), stream->GetSize());
  }
  // An ignored rule alone leaves the result at 0.
  EXPECT_EQ(Search(RuleBytes().U8(200), 1).Result, kResultOk);
}

TEST_F(FolderRulesTest, ShortRuleDataIsAReadFailure) {
  RuleBytes ok = RuleBytes().Special(2, "App");
  struct Case {
    RuleBytes rules;
    uint8_t count;
  } cases[] = {
      {RuleBytes().Special(2, "App"), 2},                  // the second rule is missing
      {RuleBytes().U8(3).U8(2).U8(10).U8('A'), 1},         // string cut short
      {RuleBytes().U8(2).U8(0).Str("a.ini").Str("S"), 1},  // no key
      {RuleBytes().U8(4).U8(1).U8(0), 1},                  // count cut short
      {RuleBytes().ListHead(2).Entry(1, 1, "k", "v", "", 0), 1},
      {RuleBytes().ListHead(0xFFFFFFFF).Entry(1, 1, "k", "v", "", 0), 1},  // more than the data holds
  };
  for (Case& c : cases) {
    FolderSearchOutcome o = Search(c.rules, c.count);
    EXPECT_EQ(o.Result, kResultReadFailed);
    EXPECT_EQ(o.FoundKind, 0);
  }
  // After the folder is found, later rules are still read: short data fails too.
  EXPECT_EQ(Search(RuleBytes().Special(2, "App").U8(3), 2).Result, kResultReadFailed);
}

TEST_F(FolderRulesTest, IniValueFromASpecialFolderOrAPath) {
  dir.WriteFile("app.ini", "[Setup]\nDir=C:\\Apps\\Tool\nEmpty=\n");
  FolderSearchOutcome o = Search(RuleBytes().Ini(0, "app.ini", "Setup", "Dir"), 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 2);
  EXPECT_EQ(Folder(), "C:\\Apps\\Tool");

  // A folder index above 5: the file is named as it stands.
  std::string full = dir / "app.ini";
  o = Search(RuleBytes().Ini(8, full, "Setup", "Dir"), 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(Folder(), "C:\\Apps\\Tool");

  for (const char* key : {"Empty", "Absent"}) {
    o = Search(RuleBytes().Ini(0, "app.ini", "Setup", key), 1);
    EXPECT_EQ(o.Result, kResultFolderNotFound) << key;
    EXPECT_EQ(Folder(), "");
  }
  EXPECT_EQ(Search(RuleBytes().Ini(0, "none.ini", "Setup", "Dir"), 1).Result, kResultFolderNotFound);

  // A special folder that already ends with a separator gets no second one.
  std::string withSep = dir.Path();
  withSep.back() = '\\';
  CopyText(state.SpecialFolders[5], withSep.c_str());
  EXPECT_EQ(Search(RuleBytes().Ini(5, "app.ini", "Setup", "Dir"), 1).Result, kResultOk);
}

TEST_F(FolderRulesTest, IniPathThatDoesNotFitIsRefused) {
  std::string deep(200, 'd');
  CopyText(state.SpecialFolders[4], deep.c_str());
  FolderSearchOutcome o = Search(RuleBytes().Ini(4, std::string(60, 'f'), "S", "K"), 1);
  EXPECT_EQ(o.Result, kResultFolderNotFound);
  EXPECT_EQ(Folder(), "");
}

TEST_F(FolderRulesTest, LookupListChainsSlots) {
  // Entry 1 finds another INI file's name, entry 2 reads that file through %1.
  dir.WriteFile("where.ini", "[Paths]\nConfig=real.ini\n");
  dir.WriteFile("real.ini", "[Install]\nHome=C:\\Real\\App\n");
  RuleBytes rules = RuleBytes()
                        .ListHead(3)
                        .Entry(2, 0, "where.ini", "Paths", "Config", 1)
                        .Entry(3, 77, "ignored", "", "", 42)  // kind 3: skipped, its slot unchecked
                        .Entry(2, 0, "%1", "Install", "Home", 0);
  FolderSearchOutcome o = Search(rules, 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 4);
  EXPECT_EQ(Folder(), "C:\\Real\\App");
  EXPECT_EQ(stream->Position(), stream->GetSize());
}

TEST_F(FolderRulesTest, LookupListFailures) {
  dir.WriteFile("a.ini", "[S]\nK=value\n");
  struct Case {
    const char* what;
    RuleBytes rules;
    ResultCode result;
    std::string folder;
  } cases[] = {
      {"no entry writes slot 0", RuleBytes().ListHead(1).Entry(2, 0, "a.ini", "S", "K", 3), kResultOk, ""},
      {"empty value stops", RuleBytes().ListHead(2).Entry(2, 0, "a.ini", "S", "K", 0).Entry(2, 0, "a.ini", "S", "X", 1),
       kResultFolderNotFound, "value"},
      {"slot above 9 is refused", RuleBytes().ListHead(1).Entry(2, 0, "a.ini", "S", "K", 10), kResultFolderNotFound,
       ""},
      {"no entries", RuleBytes().ListHead(0), kResultOk, ""},
  };
  for (Case& c : cases) {
    FolderSearchOutcome o = Search(c.rules, 1);
    EXPECT_EQ(o.Result, c.result) << c.what;
    EXPECT_EQ(Folder(), c.folder) << c.what;
  }
}

TEST_F(FolderRulesTest, LookupExpansionThatDoesNotFitIsRefused) {
  // Slot 1 holds 250 bytes; "%1%1%1" would need 750.
  dir.WriteFile("long.ini", "[S]\nK=" + std::string(250, 'z') + "\n");
  RuleBytes rules = RuleBytes().ListHead(2).Entry(2, 0, "long.ini", "S", "K", 1).Entry(2, 0, "a.ini", "%1%1%1", "K", 0);
  FolderSearchOutcome o = Search(rules, 1);
  EXPECT_EQ(o.Result, kResultFolderNotFound);
  // And an INI path that the expanded file name makes too long.
  rules = RuleBytes().ListHead(2).Entry(2, 0, "long.ini", "S", "K", 1).Entry(2, 0, "%1", "S", "K", 0);
  EXPECT_EQ(Search(rules, 1).Result, kResultFolderNotFound);
}

}  // namespace
}  // namespace wym
