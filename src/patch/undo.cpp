/*
 * Rolls back recorded changes from the newest to the oldest, picking the disk calls by each step's
 * kind and going on whatever they return.
 */
#include "patch/undo.h"

#include "io/paths.h"
#include "platform/platform.h"

namespace wym {

void UndoStepOnDisk(Platform& sys, const UndoStep& step) {
  const char* target = step.Target.c_str();
  switch (step.Change) {
    case UndoStep::kRenamed:
      if (FileExists(sys, step.Backup.c_str())) {
        // Reached only with a backup on disk; without one, the target may be the only copy and
        // stays.
        if (FileExists(sys, target)) sys.Remove(target);
        sys.Rename(step.Backup.c_str(), target);
      }
      break;
    case UndoStep::kCreated:
      if (FileExists(sys, target)) sys.Remove(target);
      break;
    case UndoStep::kFolderMade:
      sys.RemoveFolder(target);
      break;
  }
}

void UndoSteps(Platform& sys, const std::vector<UndoStep>& steps) {
  // Two steps run as 1, 0; an empty list runs none.
  for (size_t i = steps.size(); i-- > 0;) UndoStepOnDisk(sys, steps[i]);
}

}  // namespace wym
