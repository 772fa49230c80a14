// The silent run's pieces: its options, its answers in place of a person's,
// the outcome (exit code) of a finished run, and the log file.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "model/result_code.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "model/worker_event.h"
#include "platform/md5.h"
#include "platform/platform.h"
#include "run/outcome.h"
#include "run/presenter.h"
#include "run/run_log.h"
#include "run/silent.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

// Matching ignores case. /S and /quiet must match whole, so "/Sx" is refused, while /LOG= and /D=
// need their equals sign and take the rest as the value, spaces included. "/LOG=" alone counts as
// given with an empty path, which HasLog tells apart from no option.
TEST(SilentOptionsTest, TheOptionsAndNothingElse) {
  struct Row {
    const char* argument;
    bool taken, silent, log, folder;
    const char* value;
  } rows[] = {
      {"/S", true, true, false, false, ""},
      {"/s", true, true, false, false, ""},
      {"/quiet", true, true, false, false, ""},
      {"/QUIET", true, true, false, false, ""},
      {"/LOG=C:\\a b\\u.log", true, false, true, false, "C:\\a b\\u.log"},
      {"/log=", true, false, true, false, ""},
      {"/D=C:\\App", true, false, false, true, "C:\\App"},
      {"/d=/opt/app", true, false, false, true, "/opt/app"},
      {"-F", false, false, false, false, ""},
      {"/F", false, false, false, false, ""},
      {"/Sx", false, false, false, false, ""},
      {"/LOGFILE", false, false, false, false, ""},
      {"S", false, false, false, false, ""},
      {"", false, false, false, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.argument);
    // A new object for each row, so a flag set by one argument cannot hide a missing one in the
    // next.
    SilentOptions o;
    EXPECT_EQ(r.taken, ReadSilentArgument(r.argument, &o));
    EXPECT_EQ(r.silent, o.Silent);
    EXPECT_EQ(r.log, o.HasLog);
    EXPECT_EQ(r.folder, o.HasFolder);
    // Rows without a log compare Folder, which also shows that refused arguments leave it empty.
    EXPECT_EQ(r.value, r.log ? o.LogPath : o.Folder);
  }
  SilentOptions o;
  EXPECT_FALSE(ReadSilentArgument(nullptr, &o));
}

// Failed is set and no package is recorded, so the result code alone picks the outcome. Several
// codes can share one: a missing old file, a differing MD5 and a file that should have been new
// are all kWrongVersion. Codes with no closer outcome, such as kResultNewWriteFailed, end as
// kFailed.
TEST(OutcomeTest, EveryResultHasItsExitCode) {
  struct Row {
    ResultCode result;
    RunOutcome outcome;
  } rows[] = {
      {kResultCancelled, RunOutcome::kCancelled},
      {kResultAppRunning, RunOutcome::kAppRunning},
      {kResultFolderNotFound, RunOutcome::kNotInstalled},
      {kResultOldMissing, RunOutcome::kWrongVersion},
      {kResultOldMd5Differs, RunOutcome::kWrongVersion},
      {kResultOldDateSizeDiffers, RunOutcome::kWrongVersion},
      {kResultAddExists, RunOutcome::kWrongVersion},
      {kResultOpenContainerFailed, RunOutcome::kDamaged},
      {kResultReadFailed, RunOutcome::kDamaged},
      {kResultNotWym, RunOutcome::kDamaged},
      {kResultUnknownPackageVersion, RunOutcome::kDamaged},
      {kResultBadDiff, RunOutcome::kDamaged},
      {kResultUnknownDiffVersion, RunOutcome::kDamaged},
      {kResultIntegrityMismatch, RunOutcome::kDamaged},
      {kResultNoSpace, RunOutcome::kNoSpace},
      {kResultFolderBusy, RunOutcome::kFolderBusy},
      {kResultNeedsPerson, RunOutcome::kNeedsPerson},
      {kResultNewWriteFailed, RunOutcome::kFailed},
      {kResultOldReadFailed, RunOutcome::kFailed},
      {kResultProcessListFailed, RunOutcome::kFailed},
  };
  for (const Row& r : rows) {
    RunState state;
    state.Result = int32_t(r.result);
    state.Failed = 1;
    EXPECT_EQ(r.outcome, OutcomeOf(state)) << std::hex << CodeOf(r.result);
  }
  // Checks the number itself, because a change to the value of kFailed would pass the rows above
  // unnoticed.
  EXPECT_EQ(10, ExitCodeOf(RunOutcome::kFailed));
  EXPECT_STREQ("not enough disk space", OutcomeName(RunOutcome::kNoSpace));
}

// One state is carried from step to step, so the order counts: each check builds on the fields the
// one before left behind.
TEST(OutcomeTest, SuccessSaysWhetherAnythingChanged) {
  RunState state;
  state.Packages.resize(2);
  state.Packages[0].Applied = 1;
  state.Packages[1].Applied = 1;
  EXPECT_EQ(RunOutcome::kUpToDate, OutcomeOf(state));  // every file was current already
  // One backup in one package is enough to make the whole run an update; the other package still
  // has none.
  state.Packages[1].Backups.push_back(ChangedPath{ChangedPath::kAdded, "t", "b"});
  EXPECT_EQ(RunOutcome::kUpdated, OutcomeOf(state));
  // A rerun after a kill that came after success changes nothing itself, yet
  // the update it completed took place: success, not "already up to date".
  state.Packages[1].Backups.clear();
  // The backups had to be cleared first, or the next check would pass because of them and say
  // nothing about this flag.
  state.Packages[1].CompletedByRecovery = true;
  EXPECT_EQ(RunOutcome::kUpdated, OutcomeOf(state));
  // A batch whose every package was skipped fits no installed version.
  for (PackageRecord& r : state.Packages) r = PackageRecord();
  // Failed has not been set in this state: a run that applied no package is not a success merely
  // because nothing failed.
  EXPECT_EQ(RunOutcome::kWrongVersion, OutcomeOf(state));
  // One that found its newest version installed is up to date.
  state.UpToDate = 1;
  // The package records are unchanged since the last check, so UpToDate alone turns kWrongVersion
  // into kUpToDate.
  EXPECT_EQ(RunOutcome::kUpToDate, OutcomeOf(state));
  // No run at all (no worker, no window) is a failure, not a success.
  RunState none;
  none.Failed = 1;
  EXPECT_EQ(RunOutcome::kFailed, OutcomeOf(none));
}

// Only the log lines matter here.
class LogLines : public ProgressView {
 public:
  // The bytes of the logged lines in order. Tests compare the whole vector, so an unexpected extra
  // line fails them too.
  std::vector<std::string> Lines;
  void AppendLog(const ShownText& line) override { Lines.push_back(line.Bytes()); }
  void SetStatus(const ShownText&) override {}
  void SetDescription(const char*) override {}
  void SetCopyright(const char*) override {}
  void SetCaption(const char*) override {}
  void SetFileProgress(uint32_t, const char*) override {}
  void SetPackageProgress(uint32_t, const char*) override {}
  void SetCheckBox(bool) override {}
  void DisableCheckBox() override {}
  void EnableCancel() override {}
  void ApplyPackageTexts() override {}
  void ShowOpenFailedBox(const char*) override {}
};

// TearDown gives back the texts that SetUp allocated; the test framework runs it even when a test
// stops at a fatal assertion.
class SilentUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Sys = &DefaultPlatform();
    AllocateTexts(state);
    LoadBuiltinTexts(state);
    state.CodePage = 1252;
    // The state holds a digest, not the password. The length 6 leaves out the terminating null, so
    // a given password matches when its own characters hash to the same value.
    Md5::Digest("secret", 6, state.PasswordDigest);
  }
  void TearDown() override { FreeTexts(state); }

  RunState state;
  LogLines view;
  // A SilentUi sees changes made here after it was built. The tests rely on this when they set a
  // password or a folder between two dialogs.
  SilentOptions options;
  test::TempDir dir;
};

// A yes/no question is answered yes without logging a line, but a password cannot be made up. A
// missing and a wrong password both return kResultNeedsPerson, so only the logged text tells them
// apart.
TEST_F(SilentUiTest, ThePasswordComesFromTheEnvironmentOrTheRunEnds) {
  SilentUi ui(state, view, options);
  EXPECT_TRUE(ui.AskYesNo("apply?", "caption"));
  EXPECT_EQ(kResultNeedsPerson, ui.PasswordDialog(state));
  EXPECT_EQ(std::vector<std::string>{BuiltinText(TextId::kNeedsPasswordEnglish)}, view.Lines);
  options.HasPassword = true;
  options.Password = "hunter2";
  view.Lines.clear();
  EXPECT_EQ(kResultNeedsPerson, ui.PasswordDialog(state));
  EXPECT_EQ(std::vector<std::string>{BuiltinText(TextId::kWrongPasswordEnglish)}, view.Lines);
  // The rejected password must not appear in the line, or it would be readable in the log.
  EXPECT_EQ(std::string::npos, view.Lines[0].find("hunter2"));
  options.Password = "secret";
  EXPECT_EQ(kResultOk, ui.PasswordDialog(state));
}

TEST_F(SilentUiTest, TheFolderComesFromTheCommandLineOrTheRunEnds) {
  SilentUi ui(state, view, options);
  EXPECT_EQ(kResultNeedsPerson, ui.FolderDialog(state));
  EXPECT_EQ(std::vector<std::string>{BuiltinText(TextId::kNeedsFolderEnglish)}, view.Lines);
  options.HasFolder = true;
  options.Folder = dir / "missing";
  // A folder that was given but does not exist is a different result from one not given: OutcomeOf
  // turns this one into kNotInstalled, the other into kNeedsPerson.
  EXPECT_EQ(kResultFolderNotFound, ui.FolderDialog(state));
  // Writing the file also creates its folder, which gives the dialog an existing one to accept.
  dir.WriteFile("app\\file.txt", "x");
  options.Folder = dir / "app";
  EXPECT_EQ(kResultOk, ui.FolderDialog(state));
  EXPECT_EQ(dir / "app", std::string(state.TargetFolder));
  // Documents are not shown, and no font is made: nothing to see.
  ui.ShowDocument("text");
  // Still the single line from the first dialog: neither the missing folder, nor the accepted one,
  // nor the document added to the log.
  EXPECT_EQ(1u, view.Lines.size());
}

TEST(RunLogTest, LinesWithTimeStampsAndTheResultLast) {
  test::TempDir dir;
  const std::string path = dir / "u.log";
  {
    // The block ends this object's life before the whole file is read back below.
    RunLog log(DefaultPlatform(), "\r\n");
    ASSERT_EQ(kErrSuccess, log.Open(path.c_str()));
    log.Line("first line");
    log.Line("\xE5\xB7\xAE\xE5\x88\x86 second");  // UTF-8 goes in as it is
    // Written as it comes: readable before the log is closed.
    EXPECT_NE(std::string::npos, dir.ReadFile("u.log").find("first line\r\n"));
    // The exit code is passed beside the outcome, and the line shows both: the outcome in words,
    // then the 5 as given here.
    log.Result(RunOutcome::kWrongVersion, 5);
  }
  const std::string text = dir.ReadFile("u.log");
  // regex_match must cover the whole text, so an extra line, another order or a missing line end
  // fails as well. The parentheses in the outcome's name are escaped, as they would otherwise form
  // a group.
  const std::regex form(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d first line\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \xE5\xB7\xAE\xE5\x88\x86 second\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d result: not this version \\(the installed files differ\\), exit code "
      "5\r\n");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
  RunLog closed(DefaultPlatform(), "\n");
  closed.Line("nowhere");  // a log that was never opened takes lines and writes nothing
  // Open does not create missing parent folders; it returns an error.
  EXPECT_NE(kErrSuccess, closed.Open((dir / "no\\such\\folder\\u.log").c_str()));
}

}  // namespace
}  // namespace wym
