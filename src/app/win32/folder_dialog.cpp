// The target-folder dialog (103) and the shell's folder picker.
#include <windows.h>
#include <shlobj.h>

#include "app/win32/dialogs.h"
#include "app/win32/win_text.h"
#include "package/dialog_logic.h"
#include "platform/platform.h"
#include "resources/resource.h"
#include "model/run_state.h"

namespace wym {
namespace {

// Preselects a folder once the picker is ready for messages. data is the lParam of BROWSEINFOW,
// null when there is no starting folder; TRUE tells the picker that it is a path string and not an
// item list.
int CALLBACK BrowseCallback(HWND picker, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data) SendMessageW(picker, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

// FolderProc passes the length of this list as a literal 5, so the two must change together.
const int kControls[] = {IDC_PROMPT, IDC_FOLDER_EDIT, IDC_BROWSE, IDOK, IDCANCEL};

// Only an accepted folder ends the dialog. The other verdicts show their message, leave the switch
// and reach SelectEntry, so the dialog stays open for another try.
void OnOk(HWND dialog, RunState& state) {
  wchar_t typedWide[kTextSize];
  char typed[kTextSize];
  GetDlgItemTextW(dialog, IDC_FOLDER_EDIT, typedWide, kTextSize);
  // A folder is a path, so it goes back into the platform's path encoding
  // (the one RunState.TargetFolder is kept in).
  Narrow(typedWide, state.Sys->PathCodePage(), typed, kTextSize);
  switch (AcceptFolder(state, typed)) {
    case FolderVerdict::kAccepted:
      EndDialog(dialog, 0);
      return;
    case FolderVerdict::kEmpty:
      MessageBoxText(dialog, state.Text(TextId::kFolderEmpty), TextCodePage(state), kProductTitleW, MB_ICONINFORMATION);
      break;
    case FolderVerdict::kMissing:
      MessageBoxText(dialog, state.Text(TextId::kFolderMissing), TextCodePage(state), kProductTitleW,
                     MB_ICONINFORMATION);
      break;
  }
  SelectEntry(dialog, IDC_FOLDER_EDIT);
}

// The picked folder only fills the edit; it is judged by AcceptFolder when OK is pressed, just
// like a typed one. A cancelled picker leaves the edit as it was.
void OnBrowse(HWND dialog, RunState& state) {
  wchar_t current[MAX_PATH];
  wchar_t chosen[MAX_PATH];
  GetDlgItemTextW(dialog, IDC_FOLDER_EDIT, current, MAX_PATH);
  Widen title(state.Text(TextId::kFolderPickerTitle), TextCodePage(state));
  if (BrowseForFolder(dialog, title.c_str(), CSIDL_DESKTOP, current[0] ? current : nullptr, chosen))
    SetDlgItemTextW(dialog, IDC_FOLDER_EDIT, chosen);
}

INT_PTR CALLBACK FolderProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read before the switch, so it is still null while WM_INITDIALOG runs; that case uses the
  // reference from OpenEntryDialog instead.
  RunState* state = EntryDialogState(dialog);
  switch (message) {
    case WM_INITDIALOG: {
      RunState& opened =
          OpenEntryDialog(dialog, lParam, TextId::kFolderCaption, TextId::kFolderPrompt, IDC_FOLDER_EDIT, kControls, 5);
      SetItemText(dialog, IDC_BROWSE, opened.Text(TextId::kBrowseButton), TextCodePage(opened));
      // The folder is converted from the path encoding, while the labels use the package's code
      // page.
      if (opened.TargetFolder[0]) SetItemText(dialog, IDC_FOLDER_EDIT, opened.TargetFolder, opened.Sys->PathCodePage());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          OnOk(dialog, *state);
          return TRUE;
        // Escape arrives here too, since the dialog manager sends it as IDCANCEL.
        case IDCANCEL:
          EndDialog(dialog, 1);
          return TRUE;
        case IDC_BROWSE:
          OnBrowse(dialog, *state);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

bool BrowseForFolder(HWND owner, const wchar_t* title, int rootFolder, const wchar_t* initial, wchar_t* path) {
  // The picker needs COM on this (the worker's) thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool chosen = false;
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    LPITEMIDLIST root = nullptr;
    if (SUCCEEDED(SHGetSpecialFolderLocation(owner, rootFolder, &root))) {
      wchar_t displayName[MAX_PATH];
      BROWSEINFOW info;
      ZeroMemory(&info, sizeof info);
      info.hwndOwner = owner;
      info.pidlRoot = root;
      info.pszDisplayName = displayName;
      info.lpszTitle = title;
      // Limits the choice to file system folders, as SHGetPathFromIDListW can give a path for no
      // others.
      info.ulFlags = BIF_RETURNONLYFSDIRS;
      info.lpfn = BrowseCallback;
      info.lParam = reinterpret_cast<LPARAM>(initial);
      LPITEMIDLIST picked = SHBrowseForFolderW(&info);
      if (picked) {
        // path holds a result only when this succeeds; a picked item without a path counts as
        // nothing chosen.
        chosen = SHGetPathFromIDListW(picked, path) != FALSE;
        allocator->Free(picked);
      }
      // Freed only after the picker has closed, because info.pidlRoot points to it.
      allocator->Free(root);
    }
    allocator->Release();
  }
  // S_FALSE, for COM already initialised on this thread, also counts as success and needs its
  // matching call; a failed initialisation must not be balanced.
  if (SUCCEEDED(com)) CoUninitialize();
  return chosen;
}

ResultCode ShowFolderDialog(HWND owner, RunState& state) {
  return RunEntryDialog(state, owner, IDD_FOLDER, FolderProc);
}

}  // namespace wym
