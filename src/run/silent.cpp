/*
 * Runs the update without asking anyone: questions are answered from the options, and events are
 * presented on the thread that runs the packages. RunSilently puts a SilentUi into the state and
 * calls RunPackages; ordinary events then pass through the throttle to PresentEvent, while
 * NotifyFinal only stores its event. That event is presented after RunPackages returns, because
 * its outcome decides whether FinishRun rolls back, deletes the backups or keeps them.
 */
#include "run/silent.h"

#include <cstring>

#include "model/result_code.h"
#include "model/run_state.h"
#include "model/worker_event.h"
#include "package/dialog_logic.h"
#include "run/presenter.h"
#include "run/rollback.h"
#include "run/run_driver.h"

namespace wym {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The argument after a case-blind name, or null when it does not start with it.
const char* After(const char* argument, const char* name) {
  // Only the argument is folded, so name must be given in lower case. A shorter argument fails at
  // its terminating zero, and nothing behind it is read.
  for (; *name; ++name, ++argument)
    if (Lower(*argument) != *name) return nullptr;
  return argument;
}

}  // namespace

bool ReadSilentArgument(const char* argument, SilentOptions* options) {
  if (!argument) return false;
  const char* rest = nullptr;
  // The switch must be the whole argument: "/silent" leaves "ilent" in rest and is not accepted.
  if ((rest = After(argument, "/s")) && !*rest) return options->Silent = true;
  if ((rest = After(argument, "/quiet")) && !*rest) return options->Silent = true;
  if ((rest = After(argument, "/log="))) {
    options->HasLog = true;
    options->LogPath = rest;
    return true;
  }
  if ((rest = After(argument, "/d="))) {
    options->HasFolder = true;
    options->Folder = rest;
    return true;
  }
  return false;
}

SilentUi::SilentUi(RunState& state, ProgressView& view, const SilentOptions& options)
    : state_(state), view_(view), options_(options), throttle_(*state.Sys) {}

void SilentUi::Notify(uint32_t event, uintptr_t value) {
  throttle_.Forward(event, value, [this](uint32_t e, uintptr_t v) { PresentEvent(state_, view_, e, v); });
}

void SilentUi::NotifyFinal(uint32_t event, uintptr_t value) {
  // Flushed first, so that what the throttle hands over is presented ahead of the final event.
  throttle_.Flush([this](uint32_t e, uintptr_t v) { PresentEvent(state_, view_, e, v); });
  finalEvent_ = event;
  finalValue_ = value;
  hasFinal_ = true;
}

bool SilentUi::AskYesNo(const char*, const char*) { return true; }

ResultCode SilentUi::PasswordDialog(RunState& state) {
  // A missing and a wrong password end with the same result; only the value sent with the event
  // tells them apart.
  if (!options_.HasPassword) {
    Notify(kEventNeedsPerson, kNeedsPassword);
    return kResultNeedsPerson;
  }
  if (PasswordMatches(state, options_.Password.c_str())) return kResultOk;
  Notify(kEventNeedsPerson, kWrongPassword);
  return kResultNeedsPerson;
}

ResultCode SilentUi::FolderDialog(RunState& state) {
  if (!options_.HasFolder) {
    Notify(kEventNeedsPerson, kNeedsFolder);
    return kResultNeedsPerson;
  }
  // The folder named on the command line must exist, as the dialog would insist.
  if (options_.Folder.size() >= size_t(kTextSize)) return kResultFolderNotFound;
  return AcceptFolder(state, options_.Folder.c_str()) == FolderVerdict::kAccepted ? kResultOk : kResultFolderNotFound;
}

void SilentUi::ShowDocument(const char*) {}

void SilentUi::MakeWindowFont(const char*, int32_t) {}

RunOutcome RunSilently(RunState& state, ProgressView& view, const SilentOptions& options) {
  SilentUi ui(state, view, options);
  state.Ui = &ui;
  state.Unattended = 1;
  RunPackages(state);
  // Stays so when no final event came, or when a success does not ask for the backups to be
  // deleted.
  RunEnding ending = RunEnding::kKeepBackups;
  if (ui.HasFinal()) {
    const EventOutcome outcome = PresentEvent(state, view, ui.FinalEvent(), ui.FinalValue());
    if (outcome == EventOutcome::kEndedFailure) ending = RunEnding::kRollBack;
    if (outcome == EventOutcome::kEndedSuccess && state.DeleteBackupsDefault != 0) ending = RunEnding::kDeleteBackups;
  }
  FinishRun(state, ending, &view);  // the files are final: rolled back, or the backups deleted or kept
  // ui is a local object, so the state must not keep its address after the return.
  state.Ui = nullptr;
  return OutcomeOf(state);
}

}  // namespace wym
