#include "run/presenter.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "io/paths.h"
#include "model/result_code.h"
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

void LogFormatted(RunState& state, ProgressView& view, int id, const char* a1, const char* a2 = nullptr,
                  const char* a3 = nullptr) {
  view.AppendLog(Line(state, nullptr, state.Text(id), a1, a2, a3).c_str());
}

// Texts 1012 to 1014 take the file name and the extension of the path.
void StatusWithFileName(RunState& state, ProgressView& view, int id, const char* path) {
  char folder[kTextSize] = "", name[kTextSize] = "", extension[kTextSize] = "";
  if (Length(path) < size_t(kTextSize)) SplitPath(path, folder, name, extension, state.Sys);
  view.SetStatus(Line(state, nullptr, state.Text(id), name, extension).c_str());
}

// A file operation starts on a path: its log line, the status, the file bar to 0.
void FileStarted(RunState& state, ProgressView& view, int logId, int statusId, const char* path) {
  LogFormatted(state, view, logId, path);
  StatusWithFileName(state, view, statusId, path);
  view.SetFileProgress(0, nullptr);
}

EventOutcome EndWithFailure(RunState& state, ProgressView& view) {
  view.DisableCheckBox();
  view.AppendLog(state.Text(1023));
  RollBack(state);
  view.AppendLog(state.Text(1024));
  return EventOutcome::kEndedFailure;
}

}  // namespace

void FormatPercent(uint32_t permille, char out[16]) {
  std::snprintf(out, 16, "%d.%d%%", int(permille / 10), int(permille % 10));
}

const char* CancelLogText(const RunState& state) { return state.Text(1018); }

EventOutcome PresentEvent(RunState& state, ProgressView& view, uint32_t event, uintptr_t value) {
  const char* text = reinterpret_cast<const char*>(value);
  char percent[16];
  switch (event) {
    case kEventSuccess:
      view.SetStatus(state.Text(1005));
      view.AppendLog(state.Text(1019));
      return EventOutcome::kEndedSuccess;

    case kEventFailure: {
      state.Failed = 1;
      const ResultCode code = ResultCode(value);
      if (code == kResultOpenContainerFailed) view.ShowOpenFailedBox(state.Text(1041));
      int ids[2];
      const int n = ResultTextIds(code, ids);
      for (int i = 0; i < n; ++i) {
        if (ids[i] == 1049)
          LogFormatted(state, view, 1049, state.Title);
        else
          view.AppendLog(state.Text(ids[i]));
      }
      view.AppendLog(state.Text(1020));
      return EndWithFailure(state, view);
    }
    case kEventCancelled:
      state.Failed = 1;
      view.AppendLog(state.Text(1021));
      return EndWithFailure(state, view);
    case kEventAppRunning:
      state.Failed = 1;
      LogFormatted(state, view, 1022, state.Title);
      return EndWithFailure(state, view);

    case kEventTablesNext:
      view.AppendLog(state.Text(1017));
      view.EnableCancel();
      break;
    case kEventDescription: view.SetDescription(text ? text : ""); break;
    case kEventCopyright: view.SetCopyright(state.Copyright); break;
    case kEventVerifyMd5: view.AppendLog(state.Text(1026)); break;
    case kEventVerifyDateSize: view.AppendLog(state.Text(1027)); break;
    case kEventHashingFile:
      view.AppendLog(Line(state, kLogPrefix, state.Text(1028), text).c_str());
      break;
    case kEventStatingFile:
      view.AppendLog(Line(state, kLogPrefix, state.Text(1029), text).c_str());
      break;
    case kEventTargetFolder: LogFormatted(state, view, 1025, state.TargetFolder); break;
    case kEventUpdatingFile: FileStarted(state, view, 1030, 1012, text); break;
    case kEventAddingFile: FileStarted(state, view, 1031, 1013, text); break;
    case kEventDeletingFile: FileStarted(state, view, 1032, 1014, text); break;
    case kEventFileProgress:
      FormatPercent(uint32_t(value), percent);
      view.SetFileProgress(uint32_t(value), percent);
      break;
    case kEventPackageProgress:
      FormatPercent(uint32_t(value), percent);
      view.SetPackageProgress(uint32_t(value), percent);
      break;
    case kEventIntegrity: view.AppendLog(state.Text(1015)); break;
    case kEventWaitingForApp: LogFormatted(state, view, 1034, text); break;
    case kEventCheckBoxDefault: view.SetCheckBox(state.DeleteBackupsDefault != 0); break;
    case kEventOldMissingSkipped: LogFormatted(state, view, 1035, text); break;
    case kEventOverwriting: LogFormatted(state, view, 1037, text); break;
    case kEventSeparator: view.AppendLog(state.Text(1039)); break;
    case kEventDeleteMissingSkipped: LogFormatted(state, view, 1038, text); break;
    case kEventTextsReady:
      view.ApplyPackageTexts();
      LogFormatted(state, view, 1011, state.ContainerPath);
      break;
    case kEventPackageSkipped: view.AppendLog(state.Text(1069)); break;
    case kEventSummary: {
      const PackageRecord* record = reinterpret_cast<const PackageRecord*>(value);
      if (record)
        LogFormatted(state, view, record->Applied == 1 ? 1071 : 1070, record->OldVersionName,
                     record->NewVersionName);
      break;
    }
    case kEventAlreadyUpdated: LogFormatted(state, view, 1072, text); break;
    case kEventAddAlreadyUpdated: LogFormatted(state, view, 1073, text); break;
    case kEventCaption: view.SetCaption(text ? text : ""); break;
    default: break;  // codes without a meaning change nothing
  }
  return EventOutcome::kContinue;
}

}  // namespace wym
