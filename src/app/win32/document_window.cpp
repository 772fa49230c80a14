// The document window (112): one document of the package until the user
// presses its button (or Enter). Escape and the Cancel command do nothing.
#include <windows.h>
#include <richedit.h>

#include <cstring>

#include "app/win32/dialogs.h"
#include "app/win32/win_text.h"
#include "app/win32/win_ui.h"
#include "resources/resource.h"
#include "model/run_state.h"

namespace wym {
namespace {

struct DocumentArgs {
  RunState* State;
  const char* Text;
};

void SetDocumentText(HWND control, const char* text, UINT codePage) {
  SETTEXTEX how;
  how.flags = ST_DEFAULT;
  if (std::strncmp(text, "{\\rtf", 5) == 0) {
    // A rich-text document goes in as its bytes; the control reads the
    // header and shows it formatted.
    how.codepage = codePage;
    SendMessageW(control, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(text));
    return;
  }
  Widen wide(text, codePage);
  how.codepage = 1200;  // UTF-16
  SendMessageW(control, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(wide.c_str()));
}

INT_PTR CALLBACK DocumentProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const DocumentArgs* args = reinterpret_cast<const DocumentArgs*>(lParam);
      const RunState& state = *args->State;
      UINT cp = TextCodePage(state);
      CenterOnScreen(dialog);
      if (HFONT font = WindowFont()) {
        SendDlgItemMessageW(dialog, IDC_DOCUMENT, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        SendDlgItemMessageW(dialog, IDOK, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      }
      SetCaption(dialog, state.Text(TextId::kDocumentCaption), cp);
      SetItemText(dialog, IDOK, state.Text(TextId::kCloseButton), cp);
      HWND document = GetDlgItem(dialog, IDC_DOCUMENT);
      SetRichTextFormat(document, state.FontFace, cp);
      SetDocumentText(document, args->Text ? args->Text : "", cp);
      // The button has the focus, so Enter closes the window even though a
      // multi-line control comes first.
      SetFocus(GetDlgItem(dialog, IDOK));
      SetForegroundWindow(dialog);
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) EndDialog(dialog, 1);
      return TRUE;  // every other command, Cancel (Escape) included, is ignored
  }
  return FALSE;
}

}  // namespace

void ShowDocumentWindow(HWND owner, RunState& state, const char* text) {
  DocumentArgs args{&state, text};
  DialogBoxParamW(static_cast<HINSTANCE>(state.Instance), MAKEINTRESOURCEW(IDD_DOCUMENT), owner, DocumentProc,
                  reinterpret_cast<LPARAM>(&args));
}

}  // namespace wym
