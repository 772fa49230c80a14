#include "run/rollback.h"

#include <cstring>

#include "io/paths.h"
#include "patch/file_ops.h"
#include "platform/platform.h"
#include "model/run_state.h"

namespace wym {

namespace {

// The backup of a recorded path, rebuilt from the path alone: the file
// operations named it after the package's old version, beside the file.
bool BackupOf(Platform& sys, const std::string& path, const char* oldVersionName, char* out) {
  if (path.size() >= size_t(kTextSize)) return false;
  char folder[kTextSize], name[kTextSize], extension[kTextSize], fileName[kTextSize * 2];
  SplitPath(path.c_str(), folder, name, extension);
  std::strcpy(fileName, name);
  std::strcat(fileName, extension);  // both parts of one path: together below kTextSize
  return BackupPath(sys, fileName, oldVersionName, folder, out);
}

}  // namespace

void RollBack(RunState& state) {
  Platform& sys = *state.Sys;
  for (auto record = state.Packages.rbegin(); record != state.Packages.rend(); ++record) {
    for (const std::string& path : record->Backups) {
      // The new, partly written or added file goes; the old one comes back.
      if (FileExists(sys, path.c_str()) == 1) sys.Remove(path.c_str());
      char backup[kTextSize];
      if (!BackupOf(sys, path, record->OldVersionName, backup)) continue;
      if (FileExists(sys, backup) == 1) sys.Rename(backup, path.c_str());
    }
  }
}

void DeleteBackups(RunState& state) {
  Platform& sys = *state.Sys;
  for (const PackageRecord& record : state.Packages) {
    for (const std::string& path : record.Backups) {
      char backup[kTextSize];
      if (!BackupOf(sys, path, record.OldVersionName, backup)) continue;
      if (FileExists(sys, backup) == 1) sys.Remove(backup);
    }
  }
}

}  // namespace wym
