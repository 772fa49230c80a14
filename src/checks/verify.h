// Verification of the installed old files before anything changes: each
// file named by the update, delete and add tables is fingerprinted (MD5 of
// its content, or its last-write time and size) and compared with the
// package's fingerprints.
//
// Contract: called by the package driver on the worker thread. The tables
// belong to the caller; VerifyOldFiles only marks FileEntry.AlreadyCurrent.
// Each file is opened for the length of one call and closed on every return.
// Reads the package's table options and RunState (target folder, Sys, Ui), sets the process's
// current folder to RunState.OwnFolder when that is set, sends its events
// synchronously through RunState.Ui, and polls RunState.CancelRequested
// between the update and delete entries and between the pieces of a digest.
#pragma once

#include <cstdint>

#include "model/file_entry.h"
#include "model/result_code.h"

namespace wym {

// ComputeFingerprint's answer for a missing file whose absence is allowed:
// the entry is passed over. It never becomes the result of a run.
constexpr ResultCode kFingerprintMissingAllowed = ResultCode(3);

// kResultOk, kResultCancelled, kFingerprintMissingAllowed (only with
// missingAllowed == 1) or 0x10005..0x10007.
ResultCode ComputeFingerprint(const char* path, uint8_t fingerprint[kFingerprintSize], uint8_t method, RunState& state,
                              int missingAllowed);

// Modify, delete, then add table. 0, 1 or the first problem's code.
ResultCode VerifyOldFiles(FileTable& modify, FileTable& add, FileTable& remove, const TableOptions& options,
                          RunState& state);

// For a package that a batch passes over: whether the installation is its
// new version (record.AtNewVersion), and how far it is from its old and new
// version, kept in RunState.Nearest when nearer than the packages before.
// Every file of the tables is looked at once, without events.
void CompareInstallation(const FileTable& modify, const FileTable& add, const FileTable& remove,
                         const TableOptions& options, RunState& state, PackageRecord& record);

// True when the verified tables leave nothing to do: every update and add
// entry is already the new version and there is nothing to delete.
bool NothingToDo(const FileTable& modify, const FileTable& add, const FileTable& remove);

// Joins RunState.TargetFolder and a name into a kTextSize buffer; false when
// the result would not fit.
bool JoinTargetPath(const RunState& state, const char* name, char* out /*260*/);

}  // namespace wym
