// What the password and folder dialogs decide on OK.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/dialog_logic.h"
#include "platform/md5.h"
#include "model/run_state.h"
#include "support/script_layer.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

// The state holds a digest and no password text, so a match means hashing the typed bytes and
// comparing. Letter case and a trailing blank therefore count.
TEST(PasswordTest, ComparesTheDigestOfTheTypedBytes) {
  RunState state;
  Md5::Digest("", 0, state.PasswordDigest);
  EXPECT_TRUE(PasswordMatches(state, ""));  // the empty text has a digest too
  EXPECT_FALSE(PasswordMatches(state, " "));
  Md5::Digest("Secret", 6, state.PasswordDigest);
  EXPECT_TRUE(PasswordMatches(state, "Secret"));
  EXPECT_FALSE(PasswordMatches(state, "secret"));
  EXPECT_FALSE(PasswordMatches(state, "Secret "));
  // The edit gives at most 259 characters.
  const std::string longer(300, 'p');
  Md5::Digest(longer.data(), 259, state.PasswordDigest);
  // The digest covers 259 of the 300 typed bytes, so this matches only if the rest is cut off
  // before hashing.
  EXPECT_TRUE(PasswordMatches(state, longer.c_str()));
}

// The empty files exist for the sake of their folders, which are what the tests type in. The
// current directory is saved last in SetUp and put back in TearDown, before the temporary folder
// is destroyed, so no test leaves its directory to the next one.
class FolderAcceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Sys = &sys;
    dir.WriteFile("own\\x", "");
    dir.WriteFile("own\\Relative\\x", "");
    dir.WriteFile("Target\\x", "");
    std::string own = dir / "own";
    CopyText(state.OwnFolder, own.c_str());
    sys.GetCurrentDir(saved, sizeof saved);
  }
  void TearDown() override { sys.SetCurrentDir(saved); }

  test::TempDir dir;
  test::ScriptLayer sys;
  RunState state;
  char saved[kTextSize] = {};
};

TEST_F(FolderAcceptTest, Verdicts) {
  const std::string target = dir / "Target";
  struct Case {
    std::string typed;
    FolderVerdict verdict;
    std::string folder;  // RunState.TargetFolder afterwards
  } cases[] = {
      {"", FolderVerdict::kEmpty, ""},
      {target, FolderVerdict::kAccepted, target},
      {target + "\\", FolderVerdict::kAccepted, target},   // one trailing backslash goes
      {"Relative", FolderVerdict::kAccepted, "Relative"},  // found in the updater's own folder
      {dir / "Missing", FolderVerdict::kMissing, dir / "Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The state is shared by the cases, so a known text goes in first. It shows that even an empty
    // or missing folder replaces the old target.
    CopyText(state.TargetFolder, "before");
    EXPECT_EQ(c.verdict, AcceptFolder(state, c.typed.c_str()));
    EXPECT_EQ(c.folder, state.TargetFolder);
  }
}

// In code page 932 the bytes 94 5C are one character. Taking the final 5C for a separator would
// leave a lone 94 and name another folder. With a real backslash behind the pair, just that one is
// removed, so both calls store the same text.
TEST_F(FolderAcceptTest, KeepsADoubleByteCharacterEndingIn5C) {
  sys.SetCodePage(932);
  EXPECT_EQ(FolderVerdict::kMissing, AcceptFolder(state, "C:\\\x8B\x40\x94\x5C"));
  EXPECT_STREQ("C:\\\x8B\x40\x94\x5C", state.TargetFolder);
  AcceptFolder(state, "C:\\\x8B\x40\x94\x5C\\");
  EXPECT_STREQ("C:\\\x8B\x40\x94\x5C", state.TargetFolder);
}

}  // namespace
}  // namespace wym
