// Registry folder rules against the real registry of a Windows system.
// Runs only when WYM_REGISTRY_LIVE is set, after tests/e2e/registry_rules.sh
// has created these values:
//   HKCU\Software\wymtest      InstallDir = C:\wymtest\App
//                              Long       = 300 x "L"
//   HKLM\Software\wymtest      InstallDir = C:\wymtest\Machine
//                              Vendor     = wymtest\Vendor
//   HKCU\Software\wymtest\Vendor  Folder  = C:\wymtest\FromLookup
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "package/folder.h"
#include "package/folder_test_support.h"
#include "platform/platform.h"
#include "support/scripted_ui.h"

namespace wym {
namespace {

using test::BytesStream;
using test::RuleBytes;

// An unset or empty variable skips in SetUp, and then the test body does not run, so state is
// never used without its platform and user interface. The stream is a member because the search
// hands it back through a pointer and it has to outlive the call.
class RegistryLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* on = std::getenv("WYM_REGISTRY_LIVE");
    if (!on || !*on) GTEST_SKIP() << "set WYM_REGISTRY_LIVE (tests/e2e/registry_rules.sh does)";
    state.Sys = &DefaultPlatform();
    state.Ui = &ui;
  }
  FolderSearchOutcome Search(const RuleBytes& rules, uint8_t count) {
    return test::SearchRules(rules, count, 200, state, &stream);
  }

  test::ScriptedUi ui;
  RunState state;
  std::unique_ptr<BytesStream> stream;
};

// Root 1 is HKCU and root 2 is HKLM; the same value name holds a different folder in each, so a
// mixed-up root shows. The second case also changes the letter case of the key, which the registry
// ignores.
TEST_F(RegistryLiveTest, ValueRulesReadBothRoots) {
  struct Case {
    uint8_t root;
    const char* subkey;
    const char* value;
    ResultCode result;
    const char* folder;
  } cases[] = {
      {1, "Software\\wymtest", "InstallDir", kResultOk, "C:\\wymtest\\App"},
      {2, "SOFTWARE\\WYMTEST", "InstallDir", kResultOk, "C:\\wymtest\\Machine"},
      {1, "Software\\wymtest", "NoSuchValue", kResultFolderNotFound, ""},
      {1, "Software\\wymtest-absent", "InstallDir", kResultFolderNotFound, "unchanged"},
      {1, "Software\\wymtest", "Long", kResultFolderNotFound, ""},
  };
  for (const Case& c : cases) {
    // The failures differ in what they leave behind: an absent key keeps this text, while an
    // absent value or the 300-character one empties the target. Without a refill per case the two
    // could not be told apart.
    CopyText(state.TargetFolder, "unchanged");
    FolderSearchOutcome o = Search(RuleBytes().Registry(c.root, c.subkey, c.value), 1);
    EXPECT_EQ(o.Result, c.result) << c.subkey << " " << c.value;
    EXPECT_STREQ(state.TargetFolder, c.folder) << c.subkey << " " << c.value;
  }
}

// The first entry reads Vendor from HKLM, which gives wymtest\Vendor for slot 1. The second puts
// it into its key, making Software\wymtest\Vendor, and reads Folder there from HKCU. The order
// matters, since the slot must be filled before %1 is used. Both entries belong to one list, so
// the rule count passed is 1.
TEST_F(RegistryLiveTest, LookupListNamesAKeyThroughASlot) {
  RuleBytes rules = RuleBytes()
                        .ListHead(2)
                        .Entry(1, 2, "Software\\wymtest", "Vendor", "", 1)
                        .Entry(1, 1, "Software\\%1", "Folder", "", 0);
  FolderSearchOutcome o = Search(rules, 1);
  EXPECT_EQ(o.Result, kResultOk);
  EXPECT_EQ(o.FoundKind, 4);
  EXPECT_STREQ(state.TargetFolder, "C:\\wymtest\\FromLookup");
}

}  // namespace
}  // namespace wym
