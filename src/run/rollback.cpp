#include "run/rollback.h"

#include "io/paths.h"
#include "platform/platform.h"
#include "model/run_state.h"

namespace wym {

void RollBack(RunState& state) {
  Platform& sys = *state.Sys;
  for (auto record = state.Packages.rbegin(); record != state.Packages.rend(); ++record) {
    for (const ChangedPath& change : record->Backups) {
      // The new, partly written or added file goes; the old one comes back.
      const char* target = change.Target.c_str();
      if (FileExists(sys, target) == 1) sys.Remove(target);
      const char* backup = change.Backup.c_str();
      if (FileExists(sys, backup) == 1) sys.Rename(backup, target);
    }
  }
}

void DeleteBackups(RunState& state) {
  Platform& sys = *state.Sys;
  for (const PackageRecord& record : state.Packages) {
    for (const ChangedPath& change : record.Backups) {
      const char* backup = change.Backup.c_str();
      if (FileExists(sys, backup) == 1) sys.Remove(backup);
    }
  }
}

}  // namespace wym
