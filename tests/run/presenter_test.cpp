/*
 * Sends run events to PresentEvent and checks what reaches the screen, using a view that records
 * its calls instead of drawing. A test sets up the run state, passes an event with its value
 * through Present and compares the recorded calls, in order, with the expected ones. The value is
 * a number, a text pointer or a pointer to a record, depending on the event. After a failing event
 * Present also runs the rollback on the same view, so those expectations include its lines.
 * Further tests look at the pieces of a shown text, each marked with the source that decides its
 * encoding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch/journal.h"
#include "platform/platform.h"
#include "run/presenter.h"
#include "run/rollback.h"
#include "model/result_code.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "model/worker_event.h"
#include "support/script_layer.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

// Every call as one "kind:text" line.
class RecordingView : public ProgressView {
 public:
  // In call order, so a comparison with the whole list also catches calls that are extra, missing
  // or swapped.
  std::vector<std::string> Calls;
  std::vector<ShownText> Lines;  // every log line and status text, with its pieces
  void AppendLog(const ShownText& t) override {
    Calls.push_back(std::string("log:") + t.Bytes());
    Lines.push_back(t);
  }
  void SetStatus(const ShownText& t) override {
    Calls.push_back(std::string("status:") + t.Bytes());
    Lines.push_back(t);
  }
  void SetDescription(const char* t) override { Calls.push_back(std::string("description:") + t); }
  void SetCopyright(const char* t) override { Calls.push_back(std::string("copyright:") + t); }
  void SetCaption(const char* t) override { Calls.push_back(std::string("caption:") + t); }
  void SetFileProgress(uint32_t v, const char* l) override {
    // A null label leaves the number alone: "file:0" for a bar that is just reset, "file:5 0.5%"
    // for one with a label.
    Calls.push_back("file:" + std::to_string(v) + (l ? std::string(" ") + l : std::string()));
  }
  void SetPackageProgress(uint32_t v, const char* l) override {
    Calls.push_back("package:" + std::to_string(v) + (l ? std::string(" ") + l : std::string()));
  }
  void SetCheckBox(bool c) override { Calls.push_back(c ? "check:1" : "check:0"); }
  void DisableCheckBox() override { Calls.push_back("check:disabled"); }
  void EnableCancel() override { Calls.push_back("cancel:enabled"); }
  void ApplyPackageTexts() override { Calls.push_back("texts"); }
  void ShowOpenFailedBox(const char* t) override { Calls.push_back(std::string("box:") + t); }
};

// Builds an expected text with the program's own FormatText. Tests that use it therefore check
// which template and arguments were chosen, not how the formatting works. The result must fit in
// 4096 bytes.
std::string Fmt(const char* templ, const char* a1, const char* a2 = nullptr) {
  std::string out(4096, '\0');
  FormatText(DefaultPlatform(), 932, &out[0], templ, a1, a2, nullptr);
  // Returning the C string cuts the buffer at its first NUL, so the unused rest does not take part
  // in comparisons.
  return out.c_str();
}

std::string T(TextId id) { return BuiltinText(id); }
std::string Expanded(TextId id) {
  std::string t = T(id);
  // Works in place, in the buffer of the string itself.
  ExpandLineBreaks(&t[0]);
  return t;
}

// Each test gets a fresh state with the built-in texts, code page 932 and the title "App". Within
// one test the state is kept from event to event, so a code page or text that was changed stays
// until it is set again.
class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.Sys = &DefaultPlatform();
    // The slots must exist before the built-in texts are loaded into them; TearDown releases them.
    AllocateTexts(state_);
    LoadBuiltinTexts(state_);
    state_.CodePage = 932;
    CopyText(state_.Title, "App");
  }
  void TearDown() override { FreeTexts(state_); }

  std::vector<std::string> Present(uint32_t event, ResultCode code, EventOutcome expected) {
    return Present(event, CodeOf(code), expected);
  }
  std::vector<std::string> Present(uint32_t event, uintptr_t value, EventOutcome expected = EventOutcome::kContinue) {
    // Both records start empty for each event, so the returned list and view_.Lines describe the
    // latest event alone.
    view_.Calls.clear();
    view_.Lines.clear();
    EXPECT_EQ(PresentEvent(state_, view_, event, value), expected) << event;
    // A failed run ends as the front ends end it: rolled back, shown on the same view.
    if (expected == EventOutcome::kEndedFailure) {
      // Its calls go into the same record, so the list returned for a failure holds the lines of
      // the event first and those of the ending after them, such as "check:disabled".
      FinishRun(state_, RunEnding::kRollBack, &view_);
      state_.RunSettled = 0;  // the next case is a run of its own
    }
    return view_.Calls;
  }
  std::vector<std::string> PresentText(uint32_t event, const char* text) {
    // The event carries the bare pointer, so the text must live until the call returns.
    return Present(event, reinterpret_cast<uintptr_t>(text));
  }

  RunState state_;
  RecordingView view_;
};

using Calls = std::vector<std::string>;

TEST_F(PresenterTest, FileEventsLogThePathAndShowNameAndExtension) {
  const char* path = "C:\\App\\bin\\app.dll";
  // The log line has the whole path. The status line has the name and the extension as two
  // arguments, split at the dot, which stays with the extension: "app" and ".dll". The file's
  // progress starts again at 0.
  EXPECT_EQ(PresentText(kEventUpdatingFile, path),
            (Calls{"log:" + Fmt(T(TextId::kLogUpdatingFile).c_str(), path),
                   "status:" + Fmt(T(TextId::kStatusUpdating).c_str(), "app", ".dll"), "file:0"}));
  EXPECT_EQ(PresentText(kEventAddingFile, path)[1], "status:" + Fmt(T(TextId::kStatusAdding).c_str(), "app", ".dll"));
  // A name without a dot gives an empty extension, not a missing status line.
  EXPECT_EQ(PresentText(kEventDeletingFile, "C:\\App\\README")[1],
            "status:" + Fmt(T(TextId::kStatusDeleting).c_str(), "README", ""));
  // Hashing and stating give a log line with the prefix in front, but touch neither the status nor
  // the progress.
  EXPECT_EQ(PresentText(kEventHashingFile, path),
            (Calls{"log:" + std::string(kLogPrefix) + Fmt(T(TextId::kLogHashingFile).c_str(), path)}));
  EXPECT_EQ(PresentText(kEventStatingFile, path),
            (Calls{"log:" + std::string(kLogPrefix) + Fmt(T(TextId::kLogStatingFile).c_str(), path)}));
  // The prefix keeps its Shift-JIS bytes whatever the package's code page:
  // it is shown through code page 932 as two ideographic spaces.
  state_.CodePage = 1252;
  // The first 12 bytes are "log:" and the 8 bytes of the prefix: two double-byte spaces, "-->" and
  // a blank.
  EXPECT_EQ(PresentText(kEventHashingFile, path)[0].substr(0, 12), "log:" + std::string(kLogPrefix));
  state_.CodePage = 932;
}

// A Shift-JIS name whose second byte is 0x5C (ソフト.exe) is one name, not a folder.
TEST_F(PresenterTest, StatusNameKeepsDoubleByteCharacters) {
  // File names are in the system's code page, so the system is scripted to 932 and the result does
  // not depend on the locale of the machine.
  test::ScriptLayer sys;
  sys.SetCodePage(932);
  state_.Sys = &sys;
  // The first character is 83 5C. A search for the last 5C byte would take it for a separator and
  // show the name without its first character, as 83 74 83 67.
  const char* name = "\x83\x5c\x83\x74\x83\x67";
  const std::string path = std::string("C:\\App\\") + name + ".exe";
  EXPECT_EQ(PresentText(kEventUpdatingFile, path.c_str())[1],
            "status:" + Fmt(T(TextId::kStatusUpdating).c_str(), name, ".exe"));
  EXPECT_EQ(PresentText(kEventDeletingFile, path.c_str())[1],
            "status:" + Fmt(T(TextId::kStatusDeleting).c_str(), name, ".exe"));
}

// Each piece of a shown text as "source:bytes".
std::vector<std::string> PiecesOf(const ShownText& text) {
  // Indexed by the number of the source, so the order here must follow that enumeration.
  static const char* const kNames[] = {"package", "file", "fixed"};
  std::vector<std::string> out;
  for (const ShownText::Piece& p : text.Pieces())
    out.push_back(std::string(kNames[int(p.Source)]) + ":" + std::string(text.Bytes() + p.Offset, p.Length));
  return out;
}

// LogPrefix is this program's own Shift-JIS text: it stays a piece of its
// own, to be read as code page 932, whatever code page the package uses.
TEST_F(PresenterTest, LogPrefixIsReadAsShiftJisWhateverThePackagesCodePage) {
  state_.CodePage = 1252;
  // Slots 28 and 29 hold the templates of the hashing and stating lines. The brackets make it
  // visible where the package's text stops and the file name begins.
  CopyText(state_.Texts[28], "[%s] hashing");
  CopyText(state_.Texts[29], "[%s] stating");
  const char* path = "C:\\App\\caf\xE9.dat";
  PresentText(kEventHashingFile, path);
  // Stops the test if there is no line, because the next check reads the first one.
  ASSERT_EQ(view_.Lines.size(), 1u);
  EXPECT_EQ(PiecesOf(view_.Lines[0]),
            (Calls{"fixed:\x81\x40\x81\x40--> ", "package:[", std::string("file:") + path, "package:] hashing"}));
  PresentText(kEventStatingFile, path);
  EXPECT_EQ(PiecesOf(view_.Lines[0])[0], "fixed:\x81\x40\x81\x40--> ");
  EXPECT_EQ(PiecesOf(view_.Lines[0]).back(), "package:] stating");
}

// File names are in the system's code page, the texts around them and the
// package's own names (title, versions) in the package's.
TEST_F(PresenterTest, EveryArgumentKeepsItsOwnEncoding) {
  state_.CodePage = 1252;
  // The literal is split because a hex escape takes in all hex digits that follow: in one piece,
  // the "be" after \xDC would become part of the number. The version names below are split for the
  // same reason.
  const char* path =
      "C:\\App\\\xDC"
      "bersicht.txt";
  CopyText(state_.TargetFolder, "C:\\Caf\xE9\\");
  CopyText(state_.ContainerPath, "C:\\Caf\xE9\\upd.exe");
  CopyText(state_.Title, "Caf\xE9 App");
  // The same template in each slot, so the expected pieces do not depend on which slot an event
  // uses.
  for (int slot = 0; slot < kTextCount; ++slot) CopyText(state_.Texts[slot], "<%s|%s>");
  const std::string file = std::string("file:") + path;
  // These events have one argument. The second placeholder becomes nothing and adds no piece of
  // its own, so "|" and ">" join into one package piece.
  const Calls aroundFile = {"package:<", file, "package:|>"};
  for (uint32_t event :
       {kEventUpdatingFile, kEventAddingFile, kEventDeletingFile, kEventOldMissingSkipped, kEventOverwriting,
        kEventDeleteMissingSkipped, kEventAlreadyUpdated, kEventAddAlreadyUpdated}) {
    PresentText(event, path);
    ASSERT_FALSE(view_.Lines.empty()) << event;
    EXPECT_EQ(PiecesOf(view_.Lines[0]), aroundFile) << event;
  }
  // The status line: name and extension, both of the file name.
  PresentText(kEventUpdatingFile, path);
  EXPECT_EQ(PiecesOf(view_.Lines[1]), (Calls{"package:<",
                                             "file:\xDC"
                                             "bersicht",
                                             "package:|", "file:.txt", "package:>"}));
  // The event's value is 0 because the folder is read from the state. It came from the system, so
  // it is a file piece even though the package's texts surround it.
  Present(kEventTargetFolder, 0);
  EXPECT_EQ(PiecesOf(view_.Lines[0]), (Calls{"package:<", "file:C:\\Caf\xE9\\", "package:|>"}));
  Present(kEventTextsReady, 0);
  EXPECT_EQ(PiecesOf(view_.Lines[0]), (Calls{"package:<", "file:C:\\Caf\xE9\\upd.exe", "package:|>"}));
  // The package's own texts stay one piece with the template.
  PresentText(kEventWaitingForApp, "Caf\xE9 App");
  EXPECT_EQ(PiecesOf(view_.Lines[0]), (Calls{"package:<Caf\xE9 App|>"}));
  Present(kEventAppRunning, 0, EventOutcome::kEndedFailure);
  EXPECT_EQ(PiecesOf(view_.Lines[0]), (Calls{"package:<Caf\xE9 App|>"}));
  // Lives on the stack and is passed by address, which is enough because the event is handled
  // before Present returns.
  PackageRecord r;
  r.OldVersionName =
      "\xE9"
      "1";
  r.NewVersionName =
      "\xE9"
      "2";
  Present(kEventSummary, reinterpret_cast<uintptr_t>(&r));
  EXPECT_EQ(PiecesOf(view_.Lines[0]), (Calls{"package:<\xE9"
                                             "1|\xE9"
                                             "2>"}));
}

TEST_F(PresenterTest, PathTextsTable) {
  const std::pair<uint32_t, TextId> cases[] = {{kEventOldMissingSkipped, TextId::kLogOldMissingSkipped},
                                               {kEventOverwriting, TextId::kLogOverwriting},
                                               {kEventDeleteMissingSkipped, TextId::kLogDeleteMissingSkipped},
                                               {kEventAlreadyUpdated, TextId::kLogAlreadyUpdated},
                                               {kEventAddAlreadyUpdated, TextId::kLogAddAlreadyUpdated},
                                               {kEventWaitingForApp, TextId::kLogWaitingForApp}};
  // The list must hold exactly one call: these events log a line and leave status and progress
  // alone.
  for (auto [event, id] : cases) EXPECT_EQ(PresentText(event, "X:\\f"), (Calls{"log:" + Fmt(T(id).c_str(), "X:\\f")}));
}

// The value counts tenths of a percent, so 1000 is the full bar: 5 is shown as 0.5% and 999 as
// 99.9%. The bar gets the number as it is, the label the formatted text.
TEST_F(PresenterTest, PercentLabels) {
  EXPECT_EQ(Present(kEventFileProgress, 1000), (Calls{"file:1000 100.0%"}));
  EXPECT_EQ(Present(kEventFileProgress, 5), (Calls{"file:5 0.5%"}));
  EXPECT_EQ(Present(kEventPackageProgress, 0), (Calls{"package:0 0.0%"}));
  EXPECT_EQ(Present(kEventPackageProgress, 999), (Calls{"package:999 99.9%"}));
}

// Most of these events carry no value: what they show is taken from the fields of the state that
// are filled in first.
TEST_F(PresenterTest, StateEvents) {
  CopyText(state_.Copyright, "(c) Maker");
  CopyText(state_.TargetFolder, "C:\\App\\");
  CopyText(state_.ContainerPath, "C:\\upd.exe");
  state_.DeleteBackupsDefault = 1;
  // Reading the tables is also the moment from which the run can be cancelled.
  EXPECT_EQ(Present(kEventTablesNext, 0), (Calls{"log:" + T(TextId::kLogReadingTables), "cancel:enabled"}));
  EXPECT_EQ(Present(kEventCopyright, 0), (Calls{"copyright:(c) Maker"}));
  EXPECT_EQ(Present(kEventTargetFolder, 0), (Calls{"log:" + Fmt(T(TextId::kLogTargetFolder).c_str(), "C:\\App\\")}));
  // The view takes over the package's texts before the log line that is already written with one
  // of them.
  EXPECT_EQ(Present(kEventTextsReady, 0),
            (Calls{"texts", "log:" + Fmt(T(TextId::kLogContainer).c_str(), "C:\\upd.exe")}));
  EXPECT_EQ(Present(kEventCheckBoxDefault, 0), (Calls{"check:1"}));
  state_.DeleteBackupsDefault = 0;
  EXPECT_EQ(Present(kEventCheckBoxDefault, 0), (Calls{"check:0"}));
  EXPECT_EQ(PresentText(kEventDescription, "line"), (Calls{"description:line"}));
  EXPECT_EQ(PresentText(kEventCaption, "cap"), (Calls{"caption:cap"}));
  EXPECT_EQ(Present(kEventSeparator, 0), (Calls{"log:----------"}));
  EXPECT_EQ(Present(kEventPackageSkipped, 0), (Calls{"log:" + T(TextId::kLogPackageSkipped)}));
  EXPECT_EQ(Present(kEventIntegrity, 0), (Calls{"log:" + T(TextId::kLogIntegrity)}));
}

// The same two version names go into one of two templates, chosen by Applied. A new record has it
// at 0 and so counts as skipped.
TEST_F(PresenterTest, SummaryLines) {
  PackageRecord r;
  r.OldVersionName = "1.0";
  r.NewVersionName = "1.1";
  EXPECT_EQ(Present(kEventSummary, reinterpret_cast<uintptr_t>(&r)),
            (Calls{"log:" + Fmt(T(TextId::kSummarySkipped).c_str(), "1.0", "1.1")}));
  r.Applied = 1;
  EXPECT_EQ(Present(kEventSummary, reinterpret_cast<uintptr_t>(&r)),
            (Calls{"log:" + Fmt(T(TextId::kSummaryApplied).c_str(), "1.0", "1.1")}));
}

// A code the presenter does not know lets the run go on: no call to the view, the outcome
// kContinue and no failure noted in the state.
TEST_F(PresenterTest, UnknownCodesChangeNothing) {
  for (uint32_t code : {16u, 22u, 24u, 26u, 32u, 34u, 99u, 101u, 2024u}) EXPECT_TRUE(Present(code, 0).empty()) << code;
  EXPECT_EQ(state_.Failed, 0u);
}

TEST_F(PresenterTest, SuccessEndsWithoutRollback) {
  // The status changes before the log line. Nothing about the check box or a rollback follows,
  // since Present finishes the run just for failures.
  EXPECT_EQ(Present(kEventSuccess, 0, EventOutcome::kEndedSuccess),
            (Calls{"status:" + T(TextId::kStatusFinished), "log:" + T(TextId::kLogSucceeded)}));
  EXPECT_EQ(state_.Failed, 0u);
}

TEST_F(PresenterTest, FailuresLogTheirTextsAndRollBack) {
  // One change recorded (of a file that is not there: the rollback finds nothing to undo).
  state_.Packages.resize(1);
  state_.Packages[0].Backups.push_back(
      ChangedPath{ChangedPath::kAdded, "/nonexistent/wym/a.txt", "/nonexistent/wym/a.txt.old"});
  // What the ending adds after each failure below. It is expected every time because Present marks
  // the run as not settled again between the cases.
  const Calls tail = {"check:disabled", "log:" + T(TextId::kLogRollingBack), "log:" + T(TextId::kLogRolledBack)};
  auto with = [&](Calls head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(Present(kEventFailure, kResultNewWriteFailed, EventOutcome::kEndedFailure),
            with({"log:" + T(TextId::kErrorNewWriteFailed), "log:" + T(TextId::kLogFailed)}));
  // A missing folder gets a second line that names the product by its title, as it may not be
  // installed at all. The general failure line comes last.
  EXPECT_EQ(Present(kEventFailure, kResultFolderNotFound, EventOutcome::kEndedFailure),
            with({"log:" + T(TextId::kErrorFolderNotFound),
                  "log:" + Fmt(T(TextId::kErrorMaybeNotInstalled).c_str(), "App"), "log:" + T(TextId::kLogFailed)}));
  // A result without a text of its own still ends with the general failure line, so the log is not
  // silent about it.
  EXPECT_EQ(Present(kEventFailure, 0x10016, EventOutcome::kEndedFailure), with({"log:" + T(TextId::kLogFailed)}));
  // A folder held by another updater: the updater's own text, in the language on screen.
  for (int32_t codePage : {932, 1252}) {
    state_.CodePage = codePage;
    // Texts that are not in the package exist in two languages: Japanese for code page 932,
    // English for another one.
    const TextId busy = codePage == 932 ? TextId::kFolderBusyJapanese : TextId::kFolderBusyEnglish;
    EXPECT_EQ(Present(kEventFailure, kResultFolderBusy, EventOutcome::kEndedFailure),
              with({"log:" + std::string(BuiltinText(busy)), "log:" + T(TextId::kLogFailed)}));
  }
  // A cancelled run has its own closing line in place of the general failure line, and so has one
  // that stops because the program is running.
  EXPECT_EQ(Present(kEventCancelled, 0, EventOutcome::kEndedFailure), with({"log:" + T(TextId::kLogCancelled)}));
  EXPECT_EQ(Present(kEventAppRunning, 0, EventOutcome::kEndedFailure),
            with({"log:" + Fmt(T(TextId::kLogAppRunning).c_str(), "App")}));
  EXPECT_EQ(state_.Failed, 1u);
}

// A run that ends before its first change (No to the question, a wrong
// version found by the verification) has nothing to restore and says so by
// saying nothing about it.
TEST_F(PresenterTest, FailureBeforeAnyChangeLogsNoRestoring) {
  // No package has a recorded change here, so the two rollback lines are missing, while the check
  // box is disabled all the same.
  EXPECT_EQ(Present(kEventCancelled, 0, EventOutcome::kEndedFailure),
            (Calls{"log:" + T(TextId::kLogCancelled), "check:disabled"}));
  EXPECT_EQ(Present(kEventFailure, kResultOldMd5Differs, EventOutcome::kEndedFailure),
            (Calls{"log:" + T(TextId::kErrorOldMd5Differs), "log:" + T(TextId::kLogFailed), "check:disabled"}));
}

TEST_F(PresenterTest, SilentRunStepsAndTheSpaceCheckAreToldInTheLanguageOnScreen) {
  for (int32_t codePage : {932, 1252}) {
    state_.CodePage = codePage;
    const bool ja = codePage == 932;
    // The value says what the silent run lacks, and each reason has its own pair of texts. The run
    // is not ended by this event itself.
    EXPECT_EQ(Present(kEventNeedsPerson, kNeedsPassword),
              (Calls{"log:" +
                     std::string(BuiltinText(ja ? TextId::kNeedsPasswordJapanese : TextId::kNeedsPasswordEnglish))}));
    EXPECT_EQ(Present(kEventNeedsPerson, kWrongPassword),
              (Calls{"log:" +
                     std::string(BuiltinText(ja ? TextId::kWrongPasswordJapanese : TextId::kWrongPasswordEnglish))}));
    EXPECT_EQ(
        Present(kEventNeedsPerson, kNeedsFolder),
        (Calls{"log:" + std::string(BuiltinText(ja ? TextId::kNeedsFolderJapanese : TextId::kNeedsFolderEnglish))}));
    // A reason without a text shows nothing, not an empty line.
    EXPECT_TRUE(Present(kEventNeedsPerson, 7).empty());
  }
  state_.CodePage = 1252;
  // The bytes needed come first, then the bytes free. They are passed by address, as 12345678901
  // does not fit in the 32 bits a pointer-sized value may have. The 0 must be printed as a figure
  // too.
  const uint64_t figures[2] = {12345678901ull, 0};
  EXPECT_EQ(Present(kEventNoSpace, reinterpret_cast<uintptr_t>(figures)),
            (Calls{"log:[Error] Not enough free space on the disk of the folder to update: the update needs "
                   "12345678901 bytes, 0 bytes are free."}));
}

// The outcome itself is the event's value. All four of them, even damaged and refused, are told in
// one log line and leave the run to continue.
TEST_F(PresenterTest, RecoveryOfAnInterruptedRunIsLoggedOnce) {
  struct Row {
    RecoveryOutcome outcome;
    TextId japanese, english;
  } rows[] = {
      {RecoveryOutcome::RolledBack, TextId::kRecoveredRolledBackJapanese, TextId::kRecoveredRolledBackEnglish},
      {RecoveryOutcome::FinishedForward, TextId::kRecoveredFinishedJapanese, TextId::kRecoveredFinishedEnglish},
      {RecoveryOutcome::Damaged, TextId::kRecoveredDamagedJapanese, TextId::kRecoveredDamagedEnglish},
      {RecoveryOutcome::Refused, TextId::kRecoveryRefusedJapanese, TextId::kRecoveryRefusedEnglish},
  };
  for (const Row& row : rows) {
    for (int32_t codePage : {932, 1252}) {
      state_.CodePage = codePage;
      EXPECT_EQ(Present(kEventRecovered, uintptr_t(row.outcome), EventOutcome::kContinue),
                (Calls{"log:" + std::string(BuiltinText(codePage == 932 ? row.japanese : row.english))}));
    }
  }
}

// Where a batch found the installation, when it was none of its versions:
// the first file that differs, in the language on screen.
TEST_F(PresenterTest, TheFirstDifferenceIsNamedInTheLanguageOnScreen) {
  const char* path = "C:\\App\\watcher.node";
  for (int32_t codePage : {932, 1252}) {
    state_.CodePage = codePage;
    const bool ja = codePage == 932;
    // The path is put into the built-in text as for the other path events, but no status line
    // follows.
    EXPECT_EQ(PresentText(kEventFirstDifference, path),
              (Calls{"log:" +
                     Fmt(BuiltinText(ja ? TextId::kFirstDifferenceJapanese : TextId::kFirstDifferenceEnglish), path)}));
  }
}

TEST_F(PresenterTest, AnInstallationAlreadyNewIsSaidInTheLanguageOnScreen) {
  for (int32_t codePage : {932, 1252}) {
    state_.CodePage = codePage;
    // Told in one log line, and the outcome is kContinue: the presenter does not treat it as a
    // failure or as the end.
    EXPECT_EQ(Present(kEventAlreadyNew, 0),
              (Calls{"log:" + std::string(BuiltinText(codePage == 932 ? TextId::kAlreadyNewJapanese
                                                                      : TextId::kAlreadyNewEnglish))}));
  }
}

TEST_F(PresenterTest, FailureRollsBackTheRecordedFiles) {
  test::TempDir dir;
  // The folder as an update leaves it: the new content under the real name, the old one beside it
  // as the backup.
  dir.WriteFile("app.exe", "new");
  dir.WriteFile("app.exe.1.0.old", "old");
  PackageRecord r;
  r.OldVersionName = "1.0";
  // First the kind of change, then the file, then its backup. The rollback works from this record,
  // so without it the file would stay new.
  r.Backups.push_back(ChangedPath{ChangedPath::kUpdated, dir / "app.exe", dir / "app.exe.1.0.old"});
  state_.Packages.push_back(r);
  // Cancelling is enough to start the restoring, since Present finishes a failed run with a
  // rollback.
  Present(kEventCancelled, 0, EventOutcome::kEndedFailure);
  EXPECT_EQ(dir.ReadFile("app.exe"), "old");
}

// Before any package text: only slots 41 and 42 hold texts.
TEST_F(PresenterTest, OpenFailureShowsTheBoxBeforePackageTexts) {
  // Done a second time to get empty slots in place of the texts that SetUp loaded.
  AllocateTexts(state_);
  LoadBuiltinText(TextId::kOpenFailedEnglish, state_.TextSlot(TextId::kErrorOpenContainer));
  LoadBuiltinText(TextId::kReadFailedEnglish, state_.TextSlot(TextId::kErrorReadFailed));
  // The failure to open goes to a box instead of the log. The general failure line still follows,
  // but its slot is empty at this point, so it appears as an empty log line.
  EXPECT_EQ(Present(kEventFailure, kResultOpenContainerFailed, EventOutcome::kEndedFailure),
            (Calls{"box:[Error] Unable to open wym file.", "log:", "check:disabled"}));
  // A failed read is an ordinary log line even this early; the box belongs to the failure to open.
  EXPECT_EQ(Present(kEventFailure, kResultReadFailed, EventOutcome::kEndedFailure)[0],
            "log:[Error] Unable to read wym file.");
}

TEST_F(PresenterTest, LongPathIsLoggedWhole) {
  // 612 characters, far beyond the 260 of a classic Windows path.
  std::string path = "C:\\" + std::string(600, 'a') + "\\file.txt";
  auto calls = PresentText(kEventUpdatingFile, path.c_str());
  // Log, status and progress, as for a short path.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "log:" + Fmt(T(TextId::kLogUpdatingFile).c_str(), path.c_str()));
  EXPECT_NE(calls[0].find(path), std::string::npos);
  // A package text full of placeholders cannot overrun the line either.
  std::string many;
  // 240 characters of template grow to 120 copies of the path, 73440 bytes, so the line must be
  // sized by its arguments and not by a fixed limit.
  for (int i = 0; i < 120; ++i) many += "%1";
  CopyText(state_.Texts[35], many.c_str());
  calls = PresentText(kEventOldMissingSkipped, path.c_str());
  // Compared by length, with 4 for "log:", because the result would not fit in the buffer of Fmt.
  EXPECT_EQ(calls[0].size(), 4 + 120 * path.size());
}

TEST_F(PresenterTest, HelpersTexts) {
  // The text comes back with its line breaks already expanded, ready to be logged.
  EXPECT_EQ(std::string(CancelLogText(state_)), Expanded(TextId::kLogCancelling));
  char buf[16];
  FormatPercent(1000, buf);
  EXPECT_STREQ(buf, "100.0%");
  FormatPercent(5, buf);
  EXPECT_STREQ(buf, "0.5%");
}

}  // namespace
}  // namespace wym
