// The silent run: no window, no question, no document; the answers a person
// would give come from the command line and the environment, and a step
// that still needs a person ends the run.
//
// Contract: ReadSilentArgument is a pure function. A SilentUi belongs to the
// program's main thread, which runs the worker itself (RunSilently): every
// RunUi call arrives on that thread, Notify is handled at once through
// PresentEvent on the given view, and the final event is handled after
// RunPackages has returned. The options, the state and the view are the
// caller's and outlive the SilentUi. The password is never shown or logged.
#pragma once

#include <cstdint>
#include <string>

#include "model/run_ui.h"
#include "run/outcome.h"
#include "run/progress_throttle.h"

namespace wym {

class ProgressView;

// The environment variable that holds a protected package's password.
constexpr const char* kPasswordVariable = "WYM_PASSWORD";

struct SilentOptions {
  bool Silent = false;  // /S or /quiet
  bool HasLog = false;  // /LOG=path
  std::string LogPath;
  bool HasFolder = false;    // /D=folder: the answer to a folder question
  std::string Folder;        // in the system's code page
  bool HasPassword = false;  // WYM_PASSWORD was set
  std::string Password;      // in the system's code page
};

// One command-line argument: /S, /quiet, /LOG=path or /D=folder (the names
// in any case). True when it is one of them; the path and the folder are
// taken as they are given (the caller's encoding).
bool ReadSilentArgument(const char* argument, SilentOptions* options);

class SilentUi final : public RunUi {
 public:
  SilentUi(RunState& state, ProgressView& view, const SilentOptions& options);

  void Notify(uint32_t event, uintptr_t value) override;
  void NotifyFinal(uint32_t event, uintptr_t value) override;
  bool AskYesNo(const char* text, const char* caption) override;  // yes
  ResultCode PasswordDialog(RunState& state) override;            // WYM_PASSWORD, or kResultNeedsPerson
  ResultCode FolderDialog(RunState& state) override;              // /D=, or kResultNeedsPerson
  void ShowDocument(const char* text) override;                   // not shown
  void MakeWindowFont(const char* face, int32_t height) override;

  bool HasFinal() const { return hasFinal_; }
  uint32_t FinalEvent() const { return finalEvent_; }
  uintptr_t FinalValue() const { return finalValue_; }

 private:
  RunState& state_;
  ProgressView& view_;
  const SilentOptions& options_;
  ProgressThrottle throttle_;
  bool hasFinal_ = false;
  uint32_t finalEvent_ = 0;
  uintptr_t finalValue_ = 0;
};

// The whole run on the calling thread, unattended: the packages, then the
// end of the run as the window would make it (the rollback of a failure;
// after a success, the backups deleted when the package's check box asks
// for it), and the journal closed. Sets RunState.Unattended and .Ui for the
// run. Returns the run's outcome.
RunOutcome RunSilently(RunState& state, ProgressView& view, const SilentOptions& options);

}  // namespace wym
