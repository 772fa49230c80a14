#include "run/presenter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "io/paths.h"
#include "model/result_code.h"
#include "patch/journal.h"
#include "run/rollback.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "model/worker_event.h"

namespace wym {

namespace {

size_t Length(const char* s) { return s ? std::strlen(s) : 0; }

// One formatted line, built in a buffer as large as the expansion can get, so
// that a long path inside a text is never cut (and never cut inside a
// double-byte character): each two-byte placeholder grows to at most the
// longest argument.
class Line {
 public:
  Line(const RunState& state, const char* prefix, const char* templ, const char* a1 = nullptr,
       const char* a2 = nullptr, const char* a3 = nullptr) {
    size_t longest = Length(a1);
    if (Length(a2) > longest) longest = Length(a2);
    if (Length(a3) > longest) longest = Length(a3);
    const size_t prefixLength = Length(prefix);
    buffer_.assign(prefixLength + Length(templ) * (longest / 2 + 1) + 1, '\0');
    if (prefixLength) std::memcpy(&buffer_[0], prefix, prefixLength);
    FormatText(*state.Sys, state.CodePage, &buffer_[prefixLength], templ ? templ : "", a1, a2, a3);
  }
  const char* c_str() const { return buffer_.c_str(); }

 private:
  std::string buffer_;
};

void LogFormatted(RunState& state, ProgressView& view, TextId id, const char* a1, const char* a2 = nullptr,
                  const char* a3 = nullptr) {
  view.AppendLog(Line(state, nullptr, state.Text(id), a1, a2, a3).c_str());
}

// The status texts of a file take the file name and the extension of the path.
void StatusWithFileName(RunState& state, ProgressView& view, TextId id, const char* path) {
  char folder[kTextSize] = "", name[kTextSize] = "", extension[kTextSize] = "";
  if (Length(path) < size_t(kTextSize)) SplitPath(path, folder, name, extension, state.Sys);
  view.SetStatus(Line(state, nullptr, state.Text(id), name, extension).c_str());
}

// A file operation starts on a path: its log line, the status, the file bar to 0.
void FileStarted(RunState& state, ProgressView& view, TextId logId, TextId statusId, const char* path) {
  LogFormatted(state, view, logId, path);
  StatusWithFileName(state, view, statusId, path);
  view.SetFileProgress(0, nullptr);
}

// A text of the updater's own that no package overrides, in the language of
// the texts on screen: Japanese where they are in code page 932, else
// English, whose ASCII reads the same in every code page.
const char* OwnText(const RunState& state, TextId japanese, TextId english) {
  return BuiltinText(state.CodePage == 932 ? japanese : english);
}

EventOutcome EndWithFailure(RunState& state, ProgressView& view) {
  view.DisableCheckBox();
  view.AppendLog(state.Text(TextId::kLogRollingBack));
  RollBack(state);
  view.AppendLog(state.Text(TextId::kLogRolledBack));
  return EventOutcome::kEndedFailure;
}

}  // namespace

void FormatPercent(uint32_t permille, char out[16]) {
  std::snprintf(out, 16, "%d.%d%%", int(permille / 10), int(permille % 10));
}

const char* CancelLogText(const RunState& state) { return state.Text(TextId::kLogCancelling); }

EventOutcome PresentEvent(RunState& state, ProgressView& view, uint32_t event, uintptr_t value) {
  const char* text = reinterpret_cast<const char*>(value);
  char percent[16];
  switch (event) {
    case kEventSuccess:
      view.SetStatus(state.Text(TextId::kStatusFinished));
      view.AppendLog(state.Text(TextId::kLogSucceeded));
      return EventOutcome::kEndedSuccess;

    case kEventFailure: {
      state.Failed = 1;
      const ResultCode code = ResultCode(value);
      if (code == kResultOpenContainerFailed) view.ShowOpenFailedBox(state.Text(TextId::kErrorOpenContainer));
      if (code == kResultFolderBusy)
        view.AppendLog(OwnText(state, TextId::kFolderBusyJapanese, TextId::kFolderBusyEnglish));
      TextId ids[2];
      const int n = ResultTextIds(code, ids);
      for (int i = 0; i < n; ++i) {
        if (ids[i] == TextId::kErrorMaybeNotInstalled)
          LogFormatted(state, view, TextId::kErrorMaybeNotInstalled, state.Title);
        else
          view.AppendLog(state.Text(ids[i]));
      }
      view.AppendLog(state.Text(TextId::kLogFailed));
      return EndWithFailure(state, view);
    }
    case kEventCancelled:
      state.Failed = 1;
      view.AppendLog(state.Text(TextId::kLogCancelled));
      return EndWithFailure(state, view);
    case kEventAppRunning:
      state.Failed = 1;
      LogFormatted(state, view, TextId::kLogAppRunning, state.Title);
      return EndWithFailure(state, view);

    case kEventTablesNext:
      view.AppendLog(state.Text(TextId::kLogReadingTables));
      view.EnableCancel();
      break;
    case kEventDescription: view.SetDescription(text ? text : ""); break;
    case kEventCopyright: view.SetCopyright(state.Copyright); break;
    case kEventVerifyMd5: view.AppendLog(state.Text(TextId::kLogVerifyingMd5)); break;
    case kEventVerifyDateSize: view.AppendLog(state.Text(TextId::kLogVerifyingDateSize)); break;
    case kEventHashingFile:
      view.AppendLog(Line(state, LogPrefixFor(state.CodePage), state.Text(TextId::kLogHashingFile), text).c_str());
      break;
    case kEventStatingFile:
      view.AppendLog(Line(state, LogPrefixFor(state.CodePage), state.Text(TextId::kLogStatingFile), text).c_str());
      break;
    case kEventTargetFolder: LogFormatted(state, view, TextId::kLogTargetFolder, state.TargetFolder); break;
    case kEventUpdatingFile: FileStarted(state, view, TextId::kLogUpdatingFile, TextId::kStatusUpdating, text); break;
    case kEventAddingFile: FileStarted(state, view, TextId::kLogAddingFile, TextId::kStatusAdding, text); break;
    case kEventDeletingFile: FileStarted(state, view, TextId::kLogDeletingFile, TextId::kStatusDeleting, text); break;
    case kEventFileProgress:
      FormatPercent(uint32_t(value), percent);
      view.SetFileProgress(uint32_t(value), percent);
      break;
    case kEventPackageProgress:
      FormatPercent(uint32_t(value), percent);
      view.SetPackageProgress(uint32_t(value), percent);
      break;
    case kEventIntegrity: view.AppendLog(state.Text(TextId::kLogIntegrity)); break;
    case kEventWaitingForApp: LogFormatted(state, view, TextId::kLogWaitingForApp, text); break;
    case kEventCheckBoxDefault: view.SetCheckBox(state.DeleteBackupsDefault != 0); break;
    case kEventOldMissingSkipped: LogFormatted(state, view, TextId::kLogOldMissingSkipped, text); break;
    case kEventOverwriting: LogFormatted(state, view, TextId::kLogOverwriting, text); break;
    case kEventSeparator: view.AppendLog(state.Text(TextId::kLogSeparator)); break;
    case kEventDeleteMissingSkipped: LogFormatted(state, view, TextId::kLogDeleteMissingSkipped, text); break;
    case kEventTextsReady:
      view.ApplyPackageTexts();
      LogFormatted(state, view, TextId::kLogContainer, state.ContainerPath);
      break;
    case kEventPackageSkipped: view.AppendLog(state.Text(TextId::kLogPackageSkipped)); break;
    case kEventSummary: {
      const PackageRecord* record = reinterpret_cast<const PackageRecord*>(value);
      if (record)
        LogFormatted(state, view, record->Applied == 1 ? TextId::kSummaryApplied : TextId::kSummarySkipped, record->OldVersionName,
                     record->NewVersionName);
      break;
    }
    case kEventAlreadyUpdated: LogFormatted(state, view, TextId::kLogAlreadyUpdated, text); break;
    case kEventAddAlreadyUpdated: LogFormatted(state, view, TextId::kLogAddAlreadyUpdated, text); break;
    case kEventCaption: view.SetCaption(text ? text : ""); break;
    case kEventRecovered:
      switch (RecoveryOutcome(value)) {
        case RecoveryOutcome::RolledBack:
          view.AppendLog(OwnText(state, TextId::kRecoveredRolledBackJapanese, TextId::kRecoveredRolledBackEnglish));
          break;
        case RecoveryOutcome::FinishedForward:
          view.AppendLog(OwnText(state, TextId::kRecoveredFinishedJapanese, TextId::kRecoveredFinishedEnglish));
          break;
        case RecoveryOutcome::Damaged:
          view.AppendLog(OwnText(state, TextId::kRecoveredDamagedJapanese, TextId::kRecoveredDamagedEnglish));
          break;
        default:
          break;
      }
      break;
    default: break;  // codes without a meaning change nothing
  }
  return EventOutcome::kContinue;
}

}  // namespace wym
