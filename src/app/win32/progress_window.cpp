#include "app/win32/progress_window.h"

#include <commctrl.h>
#include <cstdlib>
#include <richedit.h>

#include "app/win32/win_text.h"
#include "app/win32/win_ui.h"
#include "platform/platform.h"
#include "resources/resource.h"
#include "run/presenter.h"
#include "run/rollback.h"
#include "run/run_driver.h"
#include "run/run_log.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "model/worker_event.h"

namespace wym {
namespace {

constexpr DWORD kWorkerWaitMs = 30000;
constexpr UINT_PTR kScreenTimer = 1;
constexpr DWORD kScreenDelayMs = 50;

// A growing UTF-16 text on the heap; a text that cannot grow is kept as it was.
class WideText {
 public:
  ~WideText() { free(text_); }
  const wchar_t* c_str() const { return text_ ? text_ : L""; }
  bool Empty() const { return length_ == 0; }
  void Clear() { length_ = 0; }
  bool Append(const wchar_t* text) {
    int more = lstrlenW(text);
    if (length_ + more + 1 > capacity_) {
      int capacity = capacity_ ? capacity_ : 1024;
      while (capacity < length_ + more + 1) {
        if (capacity > (1 << 28)) return false;
        capacity *= 2;
      }
      void* grown = realloc(text_, capacity * sizeof(wchar_t));
      if (!grown) return false;
      text_ = static_cast<wchar_t*>(grown);
      capacity_ = capacity;
    }
    CopyMemory(text_ + length_, text, (more + 1) * sizeof(wchar_t));
    length_ += more;
    return true;
  }

 private:
  wchar_t* text_ = nullptr;
  int length_ = 0;
  int capacity_ = 0;
};

// What the run shows on its way to the controls. Every control that changes
// repaints, and under some systems a rich-text control takes milliseconds
// for each line it is given, so a run of many files would wait on its own
// window: log lines, the status and the two bars are gathered and go on
// screen together, at most 50 ms after the first change (a timer, or the next
// change once that time has passed), and at once before the run's end, a
// cancel line, a message box or a change of the log's face, so nothing is
// shown out of order and what is shown at the end is exact. Main thread only.
class PendingScreen {
 public:
  void AddLog(HWND window, const RunState& state, const ShownText& line) {
    Widen wide(line, state, L"\r\n", true);
    if (!log_.Append(wide.c_str())) {  // no room to gather: the line goes in directly
      Flush(window, state);
      InsertLogText(GetDlgItem(window, IDC_LOG), state, wide.c_str());
      return;
    }
    Changed(window, state);
  }
  void SetStatus(HWND window, const RunState& state, const ShownText& text) {
    status_.Clear();
    statusChanged_ = status_.Append(Widen(text, state).c_str());
    Changed(window, state);
  }
  void SetBar(HWND window, const RunState& state, int which, uint32_t permille, const char* label) {
    Bar& bar = bars_[which];
    bar.Permille = permille;
    lstrcpynA(bar.Label, label ? label : "", sizeof bar.Label);
    bar.Changed = true;
    Changed(window, state);
  }

  void Flush(HWND window, const RunState& state) {
    if (!pending_) return;
    pending_ = false;
    KillTimer(window, kScreenTimer);
    if (!log_.Empty()) InsertLogText(GetDlgItem(window, IDC_LOG), state, log_.c_str());
    log_.Clear();
    if (statusChanged_) SetDlgItemTextW(window, IDC_STATUS, status_.c_str());
    statusChanged_ = false;
    for (Bar& bar : bars_) {
      if (!bar.Changed) continue;
      SendDlgItemMessageW(window, bar.Id, PBM_SETPOS, bar.Permille, 0);
      SetItemText(window, bar.LabelId, bar.Label, CP_ACP);
      bar.Changed = false;
    }
  }

  static constexpr int kFileBar = 0;
  static constexpr int kPackageBar = 1;

 private:
  struct Bar {
    int Id;
    int LabelId;
    uint32_t Permille;
    char Label[16];
    bool Changed;
  };

  void Changed(HWND window, const RunState& state) {
    if (!pending_) {
      pending_ = true;
      since_ = GetTickCount();
      SetTimer(window, kScreenTimer, kScreenDelayMs, nullptr);
    } else if (GetTickCount() - since_ >= kScreenDelayMs) {
      Flush(window, state);
    }
  }

  WideText log_;
  WideText status_;
  bool statusChanged_ = false;
  Bar bars_[2] = {{IDC_FILE_BAR, IDC_FILE_PERCENT, 0, "", false}, {IDC_PACKAGE_BAR, IDC_PACKAGE_PERCENT, 0, "", false}};
  bool pending_ = false;
  DWORD since_ = 0;
};

// The controls that take the window font on event 28.
const int kFontedControls[] = {IDC_DESCRIPTION, IDC_COPYRIGHT_LABEL, IDC_COPYRIGHT, IDC_STATUS,
                               IDC_LOG_LABEL,   IDC_DELETE_BACKUPS,  IDC_LOG,       IDCANCEL};

class WindowView : public ProgressView {
 public:
  WindowView(HWND window, RunState& state, RunLog* log) : window_(window), state_(state), log_(log) {}

  void AppendLog(const ShownText& line) override {
    screen_.AddLog(window_, state_, line);
    if (log_) log_->Line(Utf8Of(Widen(line, state_).c_str()));
  }
  void FlushScreen() { screen_.Flush(window_, state_); }
  void SetStatus(const ShownText& text) override { screen_.SetStatus(window_, state_, text); }
  void SetDescription(const char* text) override { SetItemText(window_, IDC_DESCRIPTION, text, Cp()); }
  void SetCopyright(const char* text) override { SetItemText(window_, IDC_COPYRIGHT, text, Cp()); }
  void SetCaption(const char* text) override { wym::SetCaption(window_, text, Cp()); }
  void SetFileProgress(uint32_t permille, const char* label) override {
    screen_.SetBar(window_, state_, PendingScreen::kFileBar, permille, label);
  }
  void SetPackageProgress(uint32_t permille, const char* label) override {
    screen_.SetBar(window_, state_, PendingScreen::kPackageBar, permille, label);
    if (log_ && permille == 1000) log_->Flush();
  }
  void SetCheckBox(bool checked) override {
    CheckDlgButton(window_, IDC_DELETE_BACKUPS, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  void DisableCheckBox() override { EnableWindow(Item(IDC_DELETE_BACKUPS), FALSE); }
  void EnableCancel() override { EnableWindow(Item(IDCANCEL), TRUE); }
  void ApplyPackageTexts() override {
    FlushScreen();  // the lines so far keep the face they were written in
    if (HFONT font = WindowFont()) {
      for (int id : kFontedControls) SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      WindowFontApplied();
    }
    UINT cp = Cp();
    SetItemText(window_, IDC_COPYRIGHT_LABEL, state_.Text(TextId::kCopyrightLabel), cp);
    SetItemText(window_, IDC_STATUS, state_.Text(TextId::kStatusChecking), cp);
    SetItemText(window_, IDCANCEL, state_.Text(TextId::kCancelButton), cp);
    SetItemText(window_, IDC_DELETE_BACKUPS, state_.Text(TextId::kDeleteBackupsCheckBox), cp);
    SetItemText(window_, IDC_LOG_LABEL, state_.Text(TextId::kLogLabel), cp);
  }
  void ShowOpenFailedBox(const char* text) override {
    FlushScreen();
    ShowWindow(window_, SW_HIDE);
    if (log_) log_->Line(Utf8Of(Widen(text, Cp()).c_str()));
    MessageBoxText(nullptr, text, Cp(), kProductTitleW, MB_ICONWARNING);
    endWhenDone_ = true;
  }

  bool EndWhenDone() const { return endWhenDone_; }

 private:
  HWND Item(int id) const { return GetDlgItem(window_, id); }
  UINT Cp() const { return TextCodePage(state_); }

  HWND window_;
  RunState& state_;
  RunLog* log_;
  PendingScreen screen_;
  bool endWhenDone_ = false;
};

// The one progress window of the process.
struct Window {
  RunState* State = nullptr;
  WindowView* View = nullptr;
  RunLog* Log = nullptr;
};
Window g_window;

DWORD WINAPI WorkerMain(void* parameter) {
  RunPackages(*static_cast<RunState*>(parameter));
  return 0;
}

// A built-in text is Shift-JIS (or ASCII) whatever the system's code page.
void LogBuiltin(HWND window, const RunState& state, TextId id, const char* suffix) {
  ShownText line;
  line.Append(BuiltinText(id), TextSource::kFixed);
  line.Append(suffix, TextSource::kFixed);
  AppendLog(GetDlgItem(window, IDC_LOG), state, line);
}

void OnCreate(HWND window, RunState& state) {
  char caption[64];
  wsprintfA(caption, "%s ver.%d.%02d", kProductTitle, 2, 2);
  SetWindowTextA(window, caption);
  EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);

  HINSTANCE instance = static_cast<HINSTANCE>(state.Instance);
  HICON large = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_WYM), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  HICON small = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_WYM), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));

  CenterOnScreen(window);

  SendDlgItemMessageW(window, IDC_FILE_BAR, PBM_SETRANGE32, 0, 1000);
  SendDlgItemMessageW(window, IDC_PACKAGE_BAR, PBM_SETRANGE32, 0, 1000);
  SetDlgItemTextA(window, IDC_FILE_PERCENT, "0.0%");
  SetDlgItemTextA(window, IDC_PACKAGE_PERCENT, "0.0%");

  LoadStartTexts(state);

  state.Window = window;
  state.CancelRequested = 0;
  DWORD id = 0;  // unused, but older systems fail the call without somewhere to put it
  HANDLE worker = CreateThread(nullptr, 0, WorkerMain, &state, 0, &id);
  if (worker) {
    state.Worker = worker;
  } else {
    // No run takes place. The close box and Escape (the Cancel command with
    // no worker) still close the window; the exit code says it failed.
    LogBuiltin(window, state, ThreadFailedText(state), "\r\n");
    state.Failed = 1;
  }
  if (state.Unattended == 1) EnableWindow(GetDlgItem(window, IDC_DELETE_BACKUPS), FALSE);
}

bool CheckBoxWanted(HWND window) {
  HWND box = GetDlgItem(window, IDC_DELETE_BACKUPS);
  return IsWindowEnabled(box) && IsDlgButtonChecked(window, IDC_DELETE_BACKUPS) == BST_CHECKED;
}

void OnCancelCommand(HWND window, RunState& state) {
  if (state.Worker) {
    EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
    g_window.View->AppendLog(ShownText(CancelLogText(state)));
    g_window.View->FlushScreen();
    state.CancelRequested = 1;
    return;
  }
  FinishRun(state, CheckBoxWanted(window) ? RunEnding::kDeleteBackups : RunEnding::kKeepBackups, g_window.View);
  EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
  EndDialog(window, 0);
}

// The worker ends right after its final event: wait for it, within 30 s by
// the millisecond clock.
void WaitForWorker(RunState& state) {
  HANDLE worker = static_cast<HANDLE>(state.Worker);
  if (!worker) return;
  uint32_t start = state.Sys->Milliseconds();
  while (WaitForSingleObject(worker, 10) == WAIT_TIMEOUT) {
    if (state.Sys->Milliseconds() - start >= kWorkerWaitMs) break;
  }
  CloseHandle(worker);
  state.Worker = nullptr;
}

void OnRunEnded(HWND window, RunState& state, bool success, bool endWindow) {
  g_window.View->FlushScreen();
  WaitForWorker(state);
  // The Cancel button becomes the Close button.
  HWND button = GetDlgItem(window, IDCANCEL);
  SetItemText(window, IDCANCEL, state.Text(TextId::kCloseButton), TextCodePage(state));
  EnableWindow(button, TRUE);
  // An unattended run that succeeded closes the window by itself, deleting
  // the backups first when the check box asks for it.
  if (success && state.Unattended == 1) {
    const bool deleteBackups = IsDlgButtonChecked(window, IDC_DELETE_BACKUPS) == BST_CHECKED;
    FinishRun(state, deleteBackups ? RunEnding::kDeleteBackups : RunEnding::kKeepBackups, g_window.View);
    endWindow = true;
  }
  if (endWindow) EndDialog(window, 0);
}

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState* state = g_window.State;
  switch (message) {
    case WM_INITDIALOG:
      g_window.View = new WindowView(window, *state, g_window.Log);
      OnCreate(window, *state);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        OnCancelCommand(window, *state);
        return TRUE;
      }
      break;
    case WM_TIMER:
      if (wParam == kScreenTimer && g_window.View) {
        g_window.View->FlushScreen();
        return TRUE;
      }
      break;
    case kWorkerMessage: {
      EventOutcome outcome =
          PresentEvent(*state, *g_window.View, static_cast<uint32_t>(wParam), static_cast<uintptr_t>(lParam));
      // A failed run is undone at once, while the window still shows it.
      if (outcome == EventOutcome::kEndedFailure) FinishRun(*state, RunEnding::kRollBack, g_window.View);
      if (outcome != EventOutcome::kContinue)
        OnRunEnded(window, *state, outcome == EventOutcome::kEndedSuccess, g_window.View->EndWhenDone());
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void AppendLog(HWND log, const RunState& state, const ShownText& text) {
  // The line is converted whole, so a long text is never cut.
  Widen line(text, state, L"\r\n", true);
  InsertLogText(log, state, line.c_str());
}

void InsertLogText(HWND log, const RunState& state, const wchar_t* text) {
  LRESULT lines = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
  LRESULT end = SendMessageW(log, EM_LINEINDEX, lines, 0);
  if (end < 0) {
    LRESULT last = SendMessageW(log, EM_LINEINDEX, lines - 1, 0);
    end = last + SendMessageW(log, EM_LINELENGTH, last, 0);
  }
  SendMessageW(log, EM_SETSEL, end, end);
  SetRichTextFormat(log, state.FontFace, TextCodePage(state));
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void ShowProgressWindow(RunState& state, RunLog* log) {
  g_window.State = &state;
  g_window.Log = log;
  INT_PTR ended =
      DialogBoxParamW(static_cast<HINSTANCE>(state.Instance), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, ProgressProc, 0);
  // A window that cannot be made (the rich-text library missing, say) ran
  // nothing: that is a failure, not a successful run.
  if (ended == -1) state.Failed = 1;
  delete g_window.View;
  g_window.View = nullptr;
}

}  // namespace wym
