// The three file operations: update from a difference, add, delete.
//
// Contract: run on the worker thread by ApplyPackage, after the verification;
// the streams, entry, table options and records are the caller's, borrowed
// for one call. The table options are the package's: how its data is stored
// and which missing or existing files are allowed. They never delete a
// file: a displaced file is renamed to its backup (named after
// PackageRecord.OldVersionName), and every change is appended to
// PackageRecord.Backups as a ChangedPath (target, backup, kind) the moment
// it is made, so that RollBack can undo it. A target or backup path that
// would not fit kTextSize is refused before anything is touched: 0x1000C
// for ApplyModify and ApplyAdd, 0x1000B for ApplyDelete. The caller has
// checked, before any operation of the package ran, that each entry's data
// lies inside the package's data (EntryDataInside); a compressed add
// section is bounded by the end of that data.
#pragma once

#include "model/file_entry.h"
#include "model/result_code.h"

namespace wym {

class FileStream;

ResultCode ApplyModify(FileStream& stream, FileEntry& entry, const TableOptions& options, PackageRecord& package,
                       RunState& state);
ResultCode ApplyAdd(FileStream& stream, FileEntry& entry, const TableOptions& options, PackageRecord& package,
                    RunState& state);
ResultCode ApplyDelete(FileEntry& entry, const TableOptions& options, PackageRecord& package, RunState& state);

// The bytes that ApplyModify will write for the entry: the new size that
// its difference data names (layouts 110 and 200), else the size of the
// installed old file (the older layout names none); 0 when neither can be
// read (the run then fails on the entry itself). Reads only.
uint64_t PlannedModifyBytes(FileStream& stream, const FileEntry& entry, const TableOptions& options,
                            const PackageRecord& package, RunState& state);

// The file's folder + ReplaceNameChars(file name + "." + oldVersion + ".old"),
// the characters replaced in the last component only: the one place where a
// backup is named; the file operations record what it gives. False (and an
// empty text) when the path would not fit kTextSize.
bool BackupPath(Platform& sys, const char* name, const char* oldVersionName, const char* targetFolder,
                char* out /*260*/);

}  // namespace wym
