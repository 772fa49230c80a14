// The notification sink and the user interaction that the worker needs.
//
// Contract: implemented by the Win32 progress window (app/win32), the console
// front end (app/console) and the scripted fake of the tests. The worker
// calls it from the worker thread only. Notify is synchronous: it returns
// after the event was handled, so a text value may point to the caller's
// storage. NotifyFinal is queued and returns at once; the worker sends it
// exactly once, as its last call. The dialogs are modal, owned by the window.
#pragma once

#include <cstdint>

#include "model/result_code.h"

namespace wym {

struct RunState;

class RunUi {
 public:
  virtual ~RunUi() = default;

  virtual void Notify(uint32_t event, uintptr_t value) = 0;
  virtual void NotifyFinal(uint32_t event, uintptr_t value) = 0;

  // The Yes/No confirmation (MB_ICONQUESTION | MB_YESNO): true for Yes.
  virtual bool AskYesNo(const char* text, const char* caption) = 0;
  // kResultOk when the typed password's MD5 equals RunState.PasswordDigest,
  // kResultCancelled when cancelled, or the result that ends the run when
  // nobody can answer (a silent run: kResultNeedsPerson).
  virtual ResultCode PasswordDialog(RunState& state) = 0;
  // kResultOk when RunState.TargetFolder holds an existing folder,
  // kResultCancelled when cancelled, or the result that ends the run (a
  // silent run: kResultNeedsPerson, kResultFolderNotFound for a given folder
  // that does not exist).
  virtual ResultCode FolderDialog(RunState& state) = 0;
  // Shows one document until the user closes it.
  virtual void ShowDocument(const char* text) = 0;
  // Replaces WindowFont (height in logical units, face in RunState's code page).
  virtual void MakeWindowFont(const char* face, int32_t height) = 0;
};

}  // namespace wym
