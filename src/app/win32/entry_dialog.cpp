// What the password and folder dialogs share: opening, texts, font, result.
#include "app/win32/dialogs.h"
#include "app/win32/win_text.h"
#include "app/win32/win_ui.h"
#include "resources/resource.h"
#include "model/run_state.h"

namespace wym {

RunState& OpenEntryDialog(HWND dialog, LPARAM lParam, TextId captionText, TextId promptText, int editId, const int* ids,
                          int count) {
  // Stored first because lParam carries the state in WM_INITDIALOG alone; every later message has
  // to find it through EntryDialogState.
  SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  RunState& state = *reinterpret_cast<RunState*>(lParam);
  if (HFONT font = WindowFont())
    for (int i = 0; i < count; ++i)
      SendDlgItemMessageW(dialog, ids[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  UINT cp = TextCodePage(state);
  SetCaption(dialog, state.Text(captionText), cp);
  SetItemText(dialog, IDC_PROMPT, state.Text(promptText), cp);
  SetItemText(dialog, IDOK, state.Text(TextId::kOkButton), cp);
  SetItemText(dialog, IDCANCEL, state.Text(TextId::kCancelButton), cp);
  // The limit leaves one place for the terminating null in the kTextSize buffer that the folder
  // dialog reads the edit into.
  SendDlgItemMessageW(dialog, editId, EM_LIMITTEXT, kTextSize - 1, 0);
  CenterOnScreen(dialog);
  SetForegroundWindow(dialog);
  return state;
}

// Dialog procedures may call this on every message, but some arrive before WM_INITDIALOG, so the
// result must not be dereferenced until then.
RunState* EntryDialogState(HWND dialog) { return reinterpret_cast<RunState*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

void SelectEntry(HWND dialog, int editId) {
  HWND edit = GetDlgItem(dialog, editId);
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0, -1);
}

ResultCode RunEntryDialog(RunState& state, HWND owner, int templateId, DLGPROC procedure) {
  INT_PTR r = DialogBoxParamW(static_cast<HINSTANCE>(state.Instance), MAKEINTRESOURCEW(templateId), owner, procedure,
                              reinterpret_cast<LPARAM>(&state));
  // The value is what the procedure gave EndDialog, not a button id: FolderProc passes 0 after an
  // accepted folder and 1 for Cancel.
  return r == 0 ? kResultOk : kResultCancelled;
}

}  // namespace wym
