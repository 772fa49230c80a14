// The three file operations: update from a difference, add, delete.
//
// Contract: run on the worker thread by ApplyPackage, after the verification.
// They never delete a file: a displaced file is renamed to its backup and the
// target path is appended to PackageRecord.Backups, so that RollBack can undo it.
#pragma once

#include "package/package.h"

namespace wym {

ResultCode ApplyModify(FileStream& stream, FileEntry& entry, PackageRecord& package, RunState& state);
ResultCode ApplyAdd(FileStream& stream, FileEntry& entry, PackageRecord& package, RunState& state);
ResultCode ApplyDelete(FileEntry& entry, PackageRecord& package, RunState& state);

// TargetFolder + ReplaceNameChars(name + "." + oldVersion + ".old"); false
// when the path would not fit kTextSize.
bool BackupPath(Platform& sys, const char* name, const char* oldVersionName, const char* targetFolder,
                char* out /*260*/);

}  // namespace wym
