// What a finished run amounts to, for a deployment tool: one outcome, its
// exit code and its name in the log.
//
// Contract: pure functions of the run's results (RunState's RunResults:
// Result, Failed, UpToDate and the package records) after the run's final
// event has been handled;
// any thread, nothing kept. The one place where result codes meet exit codes.
#pragma once

namespace wym {

struct RunResults;

// The exit codes of a silent run and of the console updater; the values are
// part of the command line's contract (README).
enum class RunOutcome : int {
  kUpdated = 0,       // the update was applied
  kUpToDate = 1,      // nothing to do: the installation already is the new version
  kCancelled = 2,     // cancelled (Ctrl-C, or the window closed)
  kAppRunning = 3,    // the application was still running after the wait
  kNotInstalled = 4,  // the installation folder was not found
  kWrongVersion = 5,  // the installed files are not the package's old version
  kDamaged = 6,       // the update file is damaged, unreadable or of another kind
  kNoSpace = 7,       // not enough free space on the installation's disk
  kFolderBusy = 8,    // another update is running on the folder
  kNeedsPerson = 9,   // a silent run reached a step that only a person can take
  kFailed = 10,       // any other failure (a file that could not be read or written)
};

RunOutcome OutcomeOf(const RunResults& state);
inline int ExitCodeOf(RunOutcome outcome) { return int(outcome); }
// "updated", "already up to date", ...: ASCII, for the log's last line.
const char* OutcomeName(RunOutcome outcome);

}  // namespace wym
