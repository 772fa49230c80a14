/*
 * Settles a finished run once: its changes are undone, or its backups are deleted or left in
 * place, and then its journal is finished. EndProgram goes through FinishRun, which picks the step
 * from the ending, and only afterwards may start a program. The steps share the change records and
 * the journal held in RunState.
 */
#include "run/rollback.h"

#include "io/paths.h"
#include "model/run_state.h"
#include "patch/journal.h"
#include "patch/undo.h"
#include "platform/platform.h"
#include "run/presenter.h"
#include "run/startup.h"

namespace wym {

namespace {

UndoStep StepOf(const ChangedPath& change) {
  switch (change.Change) {
    case ChangedPath::kAdded:
      return {UndoStep::kCreated, change.Target, {}};
    case ChangedPath::kFolderMade:
      return {UndoStep::kFolderMade, change.Target, {}};
    default:
      return {UndoStep::kRenamed, change.Target, change.Backup};
  }
}

}  // namespace

void FinishRun(RunState& state, RunEnding ending, ProgressView* view) {
  if (state.RunSettled) return;
  // Set before the work, so a repeated call returns above and cannot roll back or delete twice.
  state.RunSettled = 1;
  switch (ending) {
    case RunEnding::kRollBack:
      RollBack(state);
      if (view != nullptr) PresentRolledBack(state, *view);
      break;
    case RunEnding::kDeleteBackups:
      DeleteBackups(state);
      break;
    case RunEnding::kKeepBackups:
      break;
  }
  EndRun(state);
}

RunOutcome EndProgram(RunState& state, RunEnding ending, ProgressView* view, StartProgramFn start) {
  FinishRun(state, ending, view);
  char program[kTextSize];
  // Comes after FinishRun, so the started program meets the files in their final state.
  if (start != nullptr && ProgramToRunPath(state, program)) start(state, program);
  return OutcomeOf(state);
}

void RollBack(RunState& state) {
  // Noted before the first file is touched, so the journal can tell that a rollback was under way.
  if (state.Journal != nullptr) state.Journal->Phase(JournalPhase::RollingBack);
  std::vector<UndoStep> steps;
  for (const PackageRecord& record : state.Packages)
    for (const ChangedPath& change : record.Backups) steps.push_back(StepOf(change));
  UndoSteps(*state.Sys, steps);
  EndRun(state);
}

void DeleteBackups(RunState& state) {
  Platform& sys = *state.Sys;
  if (state.Journal != nullptr) state.Journal->Phase(JournalPhase::DeletingBackups);
  for (const PackageRecord& record : state.Packages) {
    for (const ChangedPath& change : record.Backups) {
      // A folder that was made has no backup to delete.
      if (change.Change == ChangedPath::kFolderMade) continue;
      const char* backup = change.Backup.c_str();
      if (FileExists(sys, backup)) sys.Remove(backup);
    }
  }
  EndRun(state);
}

void EndRun(RunState& state) {
  if (state.Journal != nullptr) state.Journal->Finish();
}

}  // namespace wym
