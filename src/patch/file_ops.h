// The three file operations: update from a difference, add, delete.
//
// Contract: run on the worker thread by ApplyPackage, after the verification;
// the streams, entry and records are the caller's, borrowed for one call.
// They never delete a file: a displaced file is renamed to its backup, and
// every change is appended to PackageRecord.Backups as a ChangedPath (target,
// backup, kind) the moment it is made, so that RollBack can undo it.
// A target or backup path that would not fit kTextSize is refused before
// anything is touched: 0x1000C for ApplyModify and ApplyAdd, 0x1000B for
// ApplyDelete. Entry data must lie inside the package's data (before its
// trailing digest); a compressed add section is bounded by that end.
#pragma once

#include "model/file_entry.h"
#include "model/result_code.h"

namespace wym {

class FileStream;

ResultCode ApplyModify(FileStream& stream, FileEntry& entry, PackageRecord& package, RunState& state);
ResultCode ApplyAdd(FileStream& stream, FileEntry& entry, PackageRecord& package, RunState& state);
ResultCode ApplyDelete(FileEntry& entry, PackageRecord& package, RunState& state);

// The bytes that ApplyModify will write for the entry: the new size that
// its difference data names (layouts 110 and 200), else the size of the
// installed old file (the older layout names none); 0 when neither can be
// read (the run then fails on the entry itself). Reads only.
uint64_t PlannedModifyBytes(FileStream& stream, const FileEntry& entry, const PackageRecord& package,
                            RunState& state);

// The file's folder + ReplaceNameChars(file name + "." + oldVersion + ".old"),
// the characters replaced in the last component only: the one place where a
// backup is named; the file operations record what it gives. False (and an
// empty text) when the path would not fit kTextSize.
bool BackupPath(Platform& sys, const char* name, const char* oldVersionName, const char* targetFolder,
                char* out /*260*/);

}  // namespace wym
