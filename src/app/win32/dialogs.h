// The modal dialogs that the worker opens, owned by the progress window.
//
// Contract: called on the worker thread; each returns when its dialog has
// closed and keeps nothing. Texts come from RunState.Texts in the package's
// code page; typed text goes back into 8 bits before it is compared or used.
#pragma once

#include <windows.h>

#include "model/result_code.h"
#include "model/text_id.h"

namespace wym {

struct RunState;

// kResultOk when the typed password matched, kResultCancelled when the user cancelled.
ResultCode ShowPasswordDialog(HWND owner, RunState& state);

// kResultOk when RunState.TargetFolder holds an existing folder, kResultCancelled when cancelled.
ResultCode ShowFolderDialog(HWND owner, RunState& state);

// The shell's folder picker below the root folder (a CSIDL), starting at
// initial when given. True with the chosen folder in path (MAX_PATH units).
bool BrowseForFolder(HWND owner, const wchar_t* title, int rootFolder, const wchar_t* initial, wchar_t* path);

// The document window (dialog 112) until the user presses its button or Enter.
void ShowDocumentWindow(HWND owner, RunState& state, const char* text);

// ---- shared by the password and folder dialogs ----

// WM_INITDIALOG of an entry dialog: keeps the RunState (lParam) with the
// dialog, puts WindowFont on every control of ids (count entries), sets the
// caption, the prompt (1026), OK (text 1000) and Cancel (text 1001), limits
// the edit to 259 characters and centres the dialog.
RunState& OpenEntryDialog(HWND dialog, LPARAM lParam, TextId captionText, TextId promptText, int editId, const int* ids,
                          int count);
// The RunState kept by OpenEntryDialog; null before WM_INITDIALOG.
RunState* EntryDialogState(HWND dialog);
// After a refused entry: the edit gets the focus with its text selected, so
// that the next try replaces it.
void SelectEntry(HWND dialog, int editId);
// Opens an entry dialog modally: kResultOk when it ended with 0, else
// kResultCancelled (a dialog that cannot open counts as cancelled).
ResultCode RunEntryDialog(RunState& state, HWND owner, int templateId, DLGPROC procedure);

}  // namespace wym
