// The end of a run: rolling it back or keeping it, removing the backups of a
// successful one, and settling its journal, in one place.
//
// Contract: everything here runs on the main thread after the worker's
// final event, when RunState.Packages no longer changes. FinishRun is what
// the front ends call; the three steps beneath it are its parts, open to the
// tests. They read the ChangedPath records that the file operations made
// (target and backup as recorded, no name is rebuilt) and undo them through
// the same engine as the recovery of a run that died (patch/undo.h); they
// ignore every failure.
#pragma once

#include "run/outcome.h"

namespace wym {

struct RunState;
class ProgressView;

enum class RunEnding {
  kRollBack,       // the run failed or was cancelled: every change is undone
  kKeepBackups,    // the run succeeded; its backups stay
  kDeleteBackups,  // the run succeeded; its backups go
};

// Ends the run once: does what ending says, then removes the journal (the
// files are final). A rollback is shown on view, when there is one, as the
// end of the failure the presenter showed. Later calls do nothing.
void FinishRun(RunState& state, RunEnding ending, ProgressView* view = nullptr);

// What a program does last, written once for both front ends: FinishRun
// with ending (view as there; nothing when the run has ended already), then,
// after a success, the program the package names is started through start
// (the front end's own way). Returns the run's outcome, for the exit code.
using StartProgramFn = void (*)(const RunState& state, const char* program);
RunOutcome EndProgram(RunState& state, RunEnding ending, ProgressView* view, StartProgramFn start);

// Last package first; within a package, last change first: what is at the
// target goes, and the backup, when there is one, is renamed back.
void RollBack(RunState& state);
// First package first; deletes the backup of every recorded change.
void DeleteBackups(RunState& state);
// The run's files are final (after either of the above, or when the backups
// of a successful run stay): its journal is removed. Idempotent.
void EndRun(RunState& state);

}  // namespace wym
