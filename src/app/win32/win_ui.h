// The worker's side of the Windows program: the RunUi that reaches the
// progress window through message 2024 and opens the modal dialogs, and the
// run-wide window font.
//
// Contract: one WinRunUi per run, owned by start-up, living as long as the
// RunState it was made for. Every RunUi call comes from the worker thread:
// Notify waits (SendMessage) until the window has handled the event, except
// for progress values, which are queued in order among the sent messages
// (SendNotifyMessage); NotifyFinal is queued (PostMessage); the dialogs are modal and owned by
// RunState.Window. The worker never touches a control of the progress window.
// Progress values reach the window through a ProgressThrottle: each one is
// a message, and the worker reports one for every piece it copies.
#pragma once

#include <windows.h>

#include "model/run_ui.h"
#include "model/run_state.h"
#include "run/progress_throttle.h"

namespace wym {

class WinRunUi : public RunUi {
 public:
  explicit WinRunUi(RunState& state) : state_(state), throttle_(*state.Sys) {}

  void Notify(uint32_t event, uintptr_t value) override;
  void NotifyFinal(uint32_t event, uintptr_t value) override;
  bool AskYesNo(const char* text, const char* caption) override;
  ResultCode PasswordDialog(RunState& state) override;
  ResultCode FolderDialog(RunState& state) override;
  void ShowDocument(const char* text) override;
  void MakeWindowFont(const char* face, int32_t height) override;

 private:
  RunState& state_;
  ProgressThrottle throttle_;
};

// The font of the package's texts (null until the package driver makes it).
// The progress window's controls take it on event 28 (main thread, while
// the worker waits), and the font they held until then is deleted there
// (WindowFontApplied); a font is never deleted while a control holds it.
HFONT WindowFont();
void WindowFontApplied();
// At exit: deletes every font still alive.
void DeleteWindowFonts();

}  // namespace wym
