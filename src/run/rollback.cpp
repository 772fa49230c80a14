#include "run/rollback.h"

#include "io/paths.h"
#include "patch/journal.h"
#include "platform/platform.h"
#include "model/run_state.h"

namespace wym {

void RollBack(RunState& state) {
  Platform& sys = *state.Sys;
  if (state.Journal != nullptr) state.Journal->Phase(JournalPhase::RollingBack);
  for (auto record = state.Packages.rbegin(); record != state.Packages.rend(); ++record) {
    for (const ChangedPath& change : record->Backups) {
      if (change.Change == ChangedPath::kFolderMade) continue;
      // The new, partly written or added file goes; the old one comes back.
      const char* target = change.Target.c_str();
      if (FileExists(sys, target) == 1) sys.Remove(target);
      const char* backup = change.Backup.c_str();
      if (FileExists(sys, backup) == 1) sys.Rename(backup, target);
    }
    // Then the folders that the run made, deepest (last made) first; one
    // that holds anything else stays.
    for (auto change = record->Backups.rbegin(); change != record->Backups.rend(); ++change)
      if (change->Change == ChangedPath::kFolderMade) sys.RemoveFolder(change->Target.c_str());
  }
  EndRun(state);
}

void DeleteBackups(RunState& state) {
  Platform& sys = *state.Sys;
  if (state.Journal != nullptr) state.Journal->Phase(JournalPhase::DeletingBackups);
  for (const PackageRecord& record : state.Packages) {
    for (const ChangedPath& change : record.Backups) {
      if (change.Change == ChangedPath::kFolderMade) continue;
      const char* backup = change.Backup.c_str();
      if (FileExists(sys, backup) == 1) sys.Remove(backup);
    }
  }
  EndRun(state);
}

void EndRun(RunState& state) {
  if (state.Journal != nullptr) state.Journal->Finish();
}

}  // namespace wym
