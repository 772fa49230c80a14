// Undoing a run, and removing the backups of a successful one.
//
// Contract: both run on the main thread after the worker's final event, when
// RunState.Packages no longer changes; they read the ChangedPath records
// that the file operations made (target and backup as recorded, no name is
// rebuilt), report nothing and ignore every failure.
#pragma once

namespace wym {

struct RunState;

// Last package first; within a package, changes in the order they were made:
// what is at the target goes, and the backup, when there is one, is renamed back.
void RollBack(RunState& state);
// First package first; deletes the backup of every recorded change.
void DeleteBackups(RunState& state);
// The run's files are final (after either of the above, or when the backups
// of a successful run stay): its journal is closed and removed. Idempotent.
void EndRun(RunState& state);

}  // namespace wym
