// Undoing a run, and removing the backups of a successful one.
//
// Contract: both run on the main thread after the worker's final event; they
// walk RunState.Packages, report nothing and ignore every failure.
#pragma once

namespace wym {

struct RunState;

// Last package first; within a package, paths in the order they were changed.
void RollBack(RunState& state);
// First package first; deletes the backup of every recorded path.
void DeleteBackups(RunState& state);

}  // namespace wym
