#include "app/win32/progress_window.h"

#include <commctrl.h>
#include <richedit.h>

#include "app/win32/win_text.h"
#include "app/win32/win_ui.h"
#include "platform/platform.h"
#include "resources/resource.h"
#include "run/presenter.h"
#include "run/rollback.h"
#include "run/run_driver.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "model/worker_event.h"

namespace wym {
namespace {

constexpr DWORD kWorkerWaitMs = 30000;

// The controls that take the window font on event 28.
const int kFontedControls[] = {IDC_DESCRIPTION, IDC_COPYRIGHT_LABEL, IDC_COPYRIGHT, IDC_STATUS,
                               IDC_LOG_LABEL,   IDC_DELETE_BACKUPS,  IDC_LOG,       IDCANCEL};

class WindowView : public ProgressView {
 public:
  WindowView(HWND window, RunState& state) : window_(window), state_(state) {}

  void AppendLog(const ShownText& line) override { wym::AppendLog(Item(IDC_LOG), state_, line); }
  void SetStatus(const ShownText& text) override {
    SetDlgItemTextW(window_, IDC_STATUS, Widen(text, state_).c_str());
  }
  void SetDescription(const char* text) override { SetItemText(window_, IDC_DESCRIPTION, text, Cp()); }
  void SetCopyright(const char* text) override { SetItemText(window_, IDC_COPYRIGHT, text, Cp()); }
  void SetCaption(const char* text) override { wym::SetCaption(window_, text, Cp()); }
  void SetFileProgress(uint32_t permille, const char* label) override {
    SetBar(IDC_FILE_BAR, IDC_FILE_PERCENT, permille, label);
  }
  void SetPackageProgress(uint32_t permille, const char* label) override {
    SetBar(IDC_PACKAGE_BAR, IDC_PACKAGE_PERCENT, permille, label);
  }
  void SetCheckBox(bool checked) override {
    CheckDlgButton(window_, IDC_DELETE_BACKUPS, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  void DisableCheckBox() override { EnableWindow(Item(IDC_DELETE_BACKUPS), FALSE); }
  void EnableCancel() override { EnableWindow(Item(IDCANCEL), TRUE); }
  void ApplyPackageTexts() override {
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
    ShowWindow(window_, SW_HIDE);
    MessageBoxText(nullptr, text, Cp(), kProductTitleW, MB_ICONWARNING);
    endWhenDone_ = true;
  }

  bool EndWhenDone() const { return endWhenDone_; }

 private:
  HWND Item(int id) const { return GetDlgItem(window_, id); }
  UINT Cp() const { return TextCodePage(state_); }
  void SetBar(int bar, int label, uint32_t permille, const char* text) {
    SendMessageW(Item(bar), PBM_SETPOS, permille, 0);
    SetItemText(window_, label, text, CP_ACP);
  }

  HWND window_;
  RunState& state_;
  bool endWhenDone_ = false;
};

// The one progress window of the process.
struct Window {
  RunState* State = nullptr;
  WindowView* View = nullptr;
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
    AppendLog(GetDlgItem(window, IDC_LOG), state, ShownText(CancelLogText(state)));
    state.CancelRequested = 1;
    return;
  }
  if (CheckBoxWanted(window)) DeleteBackups(state);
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
  WaitForWorker(state);
  // The Cancel button becomes the Close button.
  HWND button = GetDlgItem(window, IDCANCEL);
  SetItemText(window, IDCANCEL, state.Text(TextId::kCloseButton), TextCodePage(state));
  EnableWindow(button, TRUE);
  // An unattended run that succeeded closes the window by itself, deleting
  // the backups first when the check box asks for it.
  if (success && state.Unattended == 1) {
    if (IsDlgButtonChecked(window, IDC_DELETE_BACKUPS) == BST_CHECKED) DeleteBackups(state);
    endWindow = true;
  }
  if (endWindow) EndDialog(window, 0);
}

INT_PTR CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState* state = g_window.State;
  switch (message) {
    case WM_INITDIALOG:
      g_window.View = new WindowView(window, *state);
      OnCreate(window, *state);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) {
        OnCancelCommand(window, *state);
        return TRUE;
      }
      break;
    case kWorkerMessage: {
      EventOutcome outcome =
          PresentEvent(*state, *g_window.View, static_cast<uint32_t>(wParam), static_cast<uintptr_t>(lParam));
      if (outcome != EventOutcome::kContinue)
        OnRunEnded(window, *state, outcome == EventOutcome::kEndedSuccess, g_window.View->EndWhenDone());
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void AppendLog(HWND log, const RunState& state, const ShownText& text) {
  LRESULT lines = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
  LRESULT end = SendMessageW(log, EM_LINEINDEX, lines, 0);
  if (end < 0) {
    LRESULT last = SendMessageW(log, EM_LINEINDEX, lines - 1, 0);
    end = last + SendMessageW(log, EM_LINELENGTH, last, 0);
  }
  SendMessageW(log, EM_SETSEL, end, end);
  SetRichTextFormat(log, state.FontFace, TextCodePage(state));
  // The line is converted whole, so a long text is never cut.
  Widen line(text, state, L"\r\n");
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void ShowProgressWindow(RunState& state) {
  g_window.State = &state;
  INT_PTR ended =
      DialogBoxParamW(static_cast<HINSTANCE>(state.Instance), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, ProgressProc, 0);
  // A window that cannot be made (the rich-text library missing, say) ran
  // nothing: that is a failure, not a successful run.
  if (ended == -1) state.Failed = 1;
  delete g_window.View;
  g_window.View = nullptr;
}

}  // namespace wym
