// The password dialog (104): the typed password's MD5 against the package's.
#include <windows.h>

#include "app/win32/dialogs.h"
#include "app/win32/win_text.h"
#include "package/dialog_logic.h"
#include "resources/resource.h"
#include "model/run_state.h"

namespace wym {
namespace {

const int kControls[] = {IDC_PROMPT, IDC_PASSWORD_EDIT, IDOK, IDCANCEL};

INT_PTR CALLBACK PasswordProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  RunState* state = EntryDialogState(dialog);
  switch (message) {
    case WM_INITDIALOG:
      OpenEntryDialog(dialog, lParam, TextId::kPasswordCaption, TextId::kPasswordPrompt, IDC_PASSWORD_EDIT, kControls,
                      4);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          wchar_t typedWide[kTextSize];
          char typed[kTextSize];
          GetDlgItemTextW(dialog, IDC_PASSWORD_EDIT, typedWide, kTextSize);
          // The digest was made from the password's bytes in the package's
          // code page, so the typed text is compared in that code page.
          Narrow(typedWide, TextCodePage(*state), typed, kTextSize);
          bool matches = PasswordMatches(*state, typed);
          SecureZeroMemory(typedWide, sizeof typedWide);
          SecureZeroMemory(typed, sizeof typed);
          if (matches) {
            EndDialog(dialog, 0);
          } else {
            MessageBoxText(dialog, state->Text(TextId::kPasswordWrong), TextCodePage(*state), kProductTitleW,
                           MB_ICONINFORMATION);
            SelectEntry(dialog, IDC_PASSWORD_EDIT);
          }
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, 1);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

ResultCode ShowPasswordDialog(HWND owner, RunState& state) {
  return RunEntryDialog(state, owner, IDD_PASSWORD, PasswordProc);
}

}  // namespace wym
