// Undoing file operations: the one engine behind both the rollback of a run
// in this process and the recovery of a run that died.
//
// Contract: free functions, no state; they run on the caller's thread and
// reach the disk only through the platform they are given. Every step looks
// at the disk before it acts, so that undoing the same steps again after an
// interruption finishes the same work and a step already undone does
// nothing. Failures are ignored: what can be undone is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wym {

class Platform;

struct UndoStep {
  enum Kind : uint8_t {
    kRenamed,     // Target was renamed to Backup (a new file may have been written at Target since)
    kCreated,     // a file was created at Target, where none was
    kFolderMade,  // the folder Target was made
  };
  Kind Change = kCreated;
  std::string Target;  // full paths
  std::string Backup;  // kRenamed only
};

// Undoes one step. A backup that exists is the file that the run moved away
// (it was renamed there only while the name was free): what stands at its
// target goes, and it comes back. A made folder goes only when empty.
void UndoStepOnDisk(Platform& sys, const UndoStep& step);
// Undoes the steps, last first: a file goes before the folder made for it.
void UndoSteps(Platform& sys, const std::vector<UndoStep>& steps);

}  // namespace wym
