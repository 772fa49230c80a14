/*
 * Turns the events of a run into what the progress view shows: log lines, status, bars and
 * captions. PresentEvent picks a text for each event, from the run's texts or the updater's own,
 * fills in its arguments and hands the result to the view. A line is kept as bytes in pieces, each
 * marked with its source, because package text and file names can be in different encodings within
 * one line. The returned outcome tells the caller whether the run goes on or has ended, and
 * failing ends also set state.Failed, which the run's outcome is read from later.
 */
#include "run/presenter.h"

#include <cstdio>
#include <cstring>

#include "io/paths.h"
#include "model/result_code.h"
#include "patch/journal.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "model/worker_event.h"

namespace wym {

namespace {

// A null text counts as empty, which lets optional prefixes and unused arguments pass through
// without tests of their own.
size_t Length(const char* s) { return s ? std::strlen(s) : 0; }

// An argument of a text and the encoding its bytes are in.
struct Arg {
  // Only points at the text, so the text must outlive the formatting.
  const char* Text = nullptr;
  TextSource Source = TextSource::kPackage;
};
Arg PackageArg(const char* text) { return Arg{text, TextSource::kPackage}; }
Arg FileNameArg(const char* text) { return Arg{text, TextSource::kFileName}; }

// The template's bytes stay package text; each argument keeps its own source.
class PieceSink : public TemplateSink {
 public:
  // Keeps a reference to the line and a pointer to the arguments; both must live until the
  // template has been expanded.
  PieceSink(ShownText& out, const Arg* args) : out_(out), args_(args) {}
  void Literal(const char* bytes, size_t length) override { out_.Append(bytes, length, TextSource::kPackage); }
  // The index is not checked here, so the array must have an entry for every index that
  // ExpandTemplate can pass; the callers give three.
  void Argument(int index) override { out_.Append(args_[index].Text, args_[index].Source); }

 private:
  ShownText& out_;
  const Arg* args_;
};

// A template formatted with the arguments, after an optional fixed prefix.
// The line grows as it needs, so a long path inside a text is never cut.
ShownText FormatTemplate(const RunState& state, const char* text, Arg a1, Arg a2 = {},
                         const char* fixedPrefix = nullptr) {
  ShownText line;
  // A null prefix adds nothing. The prefix has a source of its own because it need not be in the
  // package's code page.
  line.Append(fixedPrefix, TextSource::kFixed);
  // The third entry stays empty, so an argument with index 2 appends nothing.
  const Arg args[3] = {a1, a2, Arg{}};
  PieceSink sink(line, args);
  ExpandTemplate(*state.Sys, state.CodePage, text, sink);
  return line;
}

// A slot text formatted so.
ShownText Format(const RunState& state, TextId id, Arg a1, Arg a2 = {}, const char* fixedPrefix = nullptr) {
  return FormatTemplate(state, state.Text(id), a1, a2, fixedPrefix);
}

void Log(ProgressView& view, const char* text) { view.AppendLog(ShownText(text)); }

void LogFormatted(RunState& state, ProgressView& view, TextId id, Arg a1, Arg a2 = {}) {
  view.AppendLog(Format(state, id, a1, a2));
}

// The status texts of a file take the file name and the extension of the path.
void StatusWithFileName(RunState& state, ProgressView& view, TextId id, const char* path) {
  char folder[kTextSize] = "", name[kTextSize] = "", extension[kTextSize] = "";
  // SplitPath gets buffers of kTextSize, so a path that might not fit is not split. The status
  // then shows an empty name and extension, while the log line still has the whole path.
  if (Length(path) < size_t(kTextSize))
    SplitPath(path, folder, name, extension, state.Sys, state.Sys ? state.Sys->PathCodePage() : 0);
  view.SetStatus(Format(state, id, FileNameArg(name), FileNameArg(extension)));
}

// A file operation starts on a path: its log line, the status, the file bar to 0.
void FileStarted(RunState& state, ProgressView& view, TextId logId, TextId statusId, const char* path) {
  // The log takes the full path and the status only the name and extension. The bar is reset last,
  // so it does not keep the previous file's progress.
  LogFormatted(state, view, logId, FileNameArg(path));
  StatusWithFileName(state, view, statusId, path);
  view.SetFileProgress(0, nullptr);
}

// A text of the updater's own that no package overrides, in the language of
// the texts on screen: Japanese where they are in code page 932, else
// English, whose ASCII reads the same in every code page.
const char* OwnText(const RunState& state, TextId japanese, TextId english) {
  // The choice follows the code page and not the system's language, so the Japanese bytes are used
  // only where the texts around them are read as 932 too.
  return BuiltinText(state.CodePage == 932 ? japanese : english);
}

// Whether any package of the run recorded a change of the installation.
bool AnyChange(const RunState& state) {
  // Backups are the evidence of a change: a package without any left nothing to restore.
  for (const PackageRecord& record : state.Packages)
    if (!record.Backups.empty()) return true;
  return false;
}

// The rollback itself is the end of the run's (FinishRun), which shows its
// end. A run that ended before its first change has nothing to restore, and
// says nothing about it.
EventOutcome EndWithFailure(RunState& state, ProgressView& view) {
  // The check box no longer accepts a choice once the run has failed.
  view.DisableCheckBox();
  // Only announces the rollback. PresentRolledBack tests the same condition, so the two lines
  // appear together or not at all.
  if (AnyChange(state)) Log(view, state.Text(TextId::kLogRollingBack));
  return EventOutcome::kEndedFailure;
}

}  // namespace

void ShownText::Append(const char* bytes, size_t length, TextSource source) {
  if (!bytes || length == 0) return;
  // Neighbouring bytes of one source share a piece. Adding "ab" and "c" as kPackage gives one
  // piece of length 3; "x" as kFileName then starts a piece at offset 3. This also keeps a
  // character whole when its bytes arrive in two calls.
  if (!pieces_.empty() && pieces_.back().Source == source)
    pieces_.back().Length += length;
  else
    pieces_.push_back(Piece{bytes_.size(), length, source});
  bytes_.append(bytes, length);
}

void ShownText::Append(const char* text, TextSource source) { Append(text, Length(text), source); }

// Returns the position of the NUL it wrote, so a caller can go on writing there, as FormatPercent
// does. The buffer must hold the digits, or width if that is more, and the NUL.
char* WriteDecimal(char* out, uint64_t value, int width) {
  // Written by hand, so the updater needs no printf.
  char digits[24];
  int n = 0;
  // The digits come out lowest first and are copied back in reverse. The do loop runs once even
  // for 0, which gives "0"; 7 with a width of 3 is stored as 7, 0, 0 and written as "007".
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  while (n < width && n < int(sizeof digits)) digits[n++] = '0';
  while (n) *out++ = digits[--n];
  *out = 0;
  return out;
}

void FormatPercent(uint32_t permille, char out[16]) {
  // "0.0%" to "100.0%".
  char* p = WriteDecimal(out, permille / 10);
  *p++ = '.';
  *p++ = char('0' + permille % 10);
  *p++ = '%';
  *p = 0;
}

void PresentRolledBack(RunState& state, ProgressView& view) {
  // To be called once the rollback is over. A run that changed nothing gets no line, just as it
  // got none when it failed.
  if (AnyChange(state)) Log(view, state.Text(TextId::kLogRolledBack));
}

const char* CancelLogText(const RunTexts& texts) { return texts.Text(TextId::kLogCancelling); }

// The meaning of value depends on the event: a text, a number, a result code, or a pointer to a
// record or to figures. The sender and the case here must agree on it, since nothing checks the
// type. Pointers have to stay valid for the duration of the call.
EventOutcome PresentEvent(RunState& state, ProgressView& view, uint32_t event, uintptr_t value) {
  // Converted for all events but used only in the cases whose value is a text; elsewhere it may be
  // a plain number and must not be read.
  const char* text = reinterpret_cast<const char*>(value);
  char percent[16];
  switch (event) {
    case kEventSuccess:
      view.SetStatus(ShownText(state.Text(TextId::kStatusFinished)));
      Log(view, state.Text(TextId::kLogSucceeded));
      return EventOutcome::kEndedSuccess;

    case kEventFailure: {
      // Set before anything is shown. OutcomeOf reports a failure from this mark even where the
      // result code says success.
      state.Failed = 1;
      const ResultCode code = ResultCode(value);
      // This failure gets a message box in addition to the log lines that follow.
      if (code == kResultOpenContainerFailed) view.ShowOpenFailedBox(state.Text(TextId::kErrorOpenContainer));
      if (code == kResultFolderBusy) Log(view, OwnText(state, TextId::kFolderBusyJapanese, TextId::kFolderBusyEnglish));
      // ResultTextIds fills in the ids and returns how many there are, so this array must hold the
      // largest count it can give. With 0 only the general failure line is logged.
      TextId ids[2];
      const int n = ResultTextIds(code, ids);
      for (int i = 0; i < n; ++i) {
        // This text names the application, so it is a template that needs the title; the others
        // are logged as they stand.
        if (ids[i] == TextId::kErrorMaybeNotInstalled)
          LogFormatted(state, view, TextId::kErrorMaybeNotInstalled, PackageArg(state.Title));
        else
          Log(view, state.Text(ids[i]));
      }
      Log(view, state.Text(TextId::kLogFailed));
      return EndWithFailure(state, view);
    }
    case kEventCancelled:
      state.Failed = 1;
      Log(view, state.Text(TextId::kLogCancelled));
      return EndWithFailure(state, view);
    case kEventAppRunning:
      state.Failed = 1;
      LogFormatted(state, view, TextId::kLogAppRunning, PackageArg(state.Title));
      return EndWithFailure(state, view);

    case kEventTablesNext:
      Log(view, state.Text(TextId::kLogReadingTables));
      // Cancelling is made possible from this event on.
      view.EnableCancel();
      break;
    case kEventDescription:
      // A null text clears the field, so the view is never handed a null here.
      view.SetDescription(text ? text : "");
      break;
    case kEventCopyright:
      view.SetCopyright(state.Copyright);
      break;
    case kEventVerifyMd5:
      Log(view, state.Text(TextId::kLogVerifyingMd5));
      break;
    case kEventVerifyDateSize:
      Log(view, state.Text(TextId::kLogVerifyingDateSize));
      break;
    // LogPrefix is this program's own Shift-JIS text, whatever the package's code page.
    case kEventHashingFile:
      view.AppendLog(Format(state, TextId::kLogHashingFile, FileNameArg(text), {}, kLogPrefix));
      break;
    case kEventStatingFile:
      view.AppendLog(Format(state, TextId::kLogStatingFile, FileNameArg(text), {}, kLogPrefix));
      break;
    case kEventTargetFolder:
      LogFormatted(state, view, TextId::kLogTargetFolder, FileNameArg(state.TargetFolder));
      break;
    case kEventUpdatingFile:
      FileStarted(state, view, TextId::kLogUpdatingFile, TextId::kStatusUpdating, text);
      break;
    case kEventAddingFile:
      FileStarted(state, view, TextId::kLogAddingFile, TextId::kStatusAdding, text);
      break;
    case kEventDeletingFile:
      FileStarted(state, view, TextId::kLogDeletingFile, TextId::kStatusDeleting, text);
      break;
    case kEventFileProgress:
      // The value is in tenths of a percent. The bar takes the number and the label the formatted
      // text, both from the same value so that they agree.
      FormatPercent(uint32_t(value), percent);
      view.SetFileProgress(uint32_t(value), percent);
      break;
    case kEventPackageProgress:
      FormatPercent(uint32_t(value), percent);
      view.SetPackageProgress(uint32_t(value), percent);
      break;
    case kEventIntegrity:
      Log(view, state.Text(TextId::kLogIntegrity));
      break;
    case kEventWaitingForApp:
      LogFormatted(state, view, TextId::kLogWaitingForApp, PackageArg(text));
      break;
    case kEventCheckBoxDefault:
      view.SetCheckBox(state.DeleteBackupsDefault != 0);
      break;
    case kEventOldMissingSkipped:
      LogFormatted(state, view, TextId::kLogOldMissingSkipped, FileNameArg(text));
      break;
    case kEventOverwriting:
      LogFormatted(state, view, TextId::kLogOverwriting, FileNameArg(text));
      break;
    case kEventSeparator:
      Log(view, state.Text(TextId::kLogSeparator));
      break;
    case kEventDeleteMissingSkipped:
      LogFormatted(state, view, TextId::kLogDeleteMissingSkipped, FileNameArg(text));
      break;
    case kEventTextsReady:
      // The package's texts are applied before the first line that uses them is logged.
      view.ApplyPackageTexts();
      LogFormatted(state, view, TextId::kLogContainer, FileNameArg(state.ContainerPath));
      break;
    case kEventPackageSkipped:
      Log(view, state.Text(TextId::kLogPackageSkipped));
      break;
    case kEventSummary: {
      // The value points to a package's record, and a null one shows nothing. Applied equal to 1
      // selects the applied text and any other value the skipped one; both take the old and the
      // new version name.
      const PackageRecord* record = reinterpret_cast<const PackageRecord*>(value);
      if (record)
        LogFormatted(state, view, record->Applied == 1 ? TextId::kSummaryApplied : TextId::kSummarySkipped,
                     PackageArg(record->OldVersionName.c_str()), PackageArg(record->NewVersionName.c_str()));
      break;
    }
    case kEventAlreadyUpdated:
      LogFormatted(state, view, TextId::kLogAlreadyUpdated, FileNameArg(text));
      break;
    case kEventAddAlreadyUpdated:
      LogFormatted(state, view, TextId::kLogAddAlreadyUpdated, FileNameArg(text));
      break;
    case kEventCaption:
      view.SetCaption(text ? text : "");
      break;
    case kEventFirstDifference:
      // An own text can be expanded with the run's code page, because OwnText gives Japanese only
      // where that page is 932 and plain ASCII otherwise.
      view.AppendLog(FormatTemplate(
          state, OwnText(state, TextId::kFirstDifferenceJapanese, TextId::kFirstDifferenceEnglish), FileNameArg(text)));
      break;
    case kEventAlreadyNew:
      Log(view, OwnText(state, TextId::kAlreadyNewJapanese, TextId::kAlreadyNewEnglish));
      break;
    case kEventRecovered:
      // An outcome without a case here adds no line to the log.
      switch (RecoveryOutcome(value)) {
        case RecoveryOutcome::RolledBack:
          Log(view, OwnText(state, TextId::kRecoveredRolledBackJapanese, TextId::kRecoveredRolledBackEnglish));
          break;
        case RecoveryOutcome::FinishedForward:
          Log(view, OwnText(state, TextId::kRecoveredFinishedJapanese, TextId::kRecoveredFinishedEnglish));
          break;
        case RecoveryOutcome::Damaged:
          Log(view, OwnText(state, TextId::kRecoveredDamagedJapanese, TextId::kRecoveredDamagedEnglish));
          break;
        case RecoveryOutcome::Refused:
          Log(view, OwnText(state, TextId::kRecoveryRefusedJapanese, TextId::kRecoveryRefusedEnglish));
          break;
        default:
          break;
      }
      break;
    case kEventNeedsPerson: {
      // The value of the event is the row: 0 password needed, 1 wrong password, 2 folder needed.
      // The order must match the sender's numbers.
      static const TextId kTexts[][2] = {{TextId::kNeedsPasswordJapanese, TextId::kNeedsPasswordEnglish},
                                         {TextId::kWrongPasswordJapanese, TextId::kWrongPasswordEnglish},
                                         {TextId::kNeedsFolderJapanese, TextId::kNeedsFolderEnglish}};
      // value is unsigned, so this one comparison keeps every index inside the table.
      if (value < sizeof kTexts / sizeof kTexts[0]) Log(view, OwnText(state, kTexts[value][0], kTexts[value][1]));
      break;
    }
    case kEventNoSpace: {
      // Two numbers: the space needed, then the space free. The order decides which argument of
      // the text each one becomes.
      const uint64_t* figures = reinterpret_cast<const uint64_t*>(value);
      if (!figures) break;
      // Room for the 20 digits of the largest value and its NUL.
      char needed[24], free[24];
      WriteDecimal(needed, figures[0]);
      WriteDecimal(free, figures[1]);
      ShownText line;
      // The figures are ASCII digits made here, so they are marked as fixed text and not as
      // package text or a file name.
      const Arg args[3] = {Arg{needed, TextSource::kFixed}, Arg{free, TextSource::kFixed}, Arg{}};
      PieceSink sink(line, args);
      // The updater's own text, in its own encoding (Shift-JIS or ASCII).
      const char* templ = OwnText(state, TextId::kNoSpaceJapanese, TextId::kNoSpaceEnglish);
      // The code page is always 932 and not the package's: it is right for the Shift-JIS text, and
      // the English one is ASCII, which reads the same in it.
      ExpandTemplate(*state.Sys, 932, templ, sink);
      view.AppendLog(line);
      break;
    }
    default:
      break;  // codes without a meaning change nothing
  }
  // Every event that ends the run has returned above, so whatever arrives here lets it go on.
  return EventOutcome::kContinue;
}

}  // namespace wym
