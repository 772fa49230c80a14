// Result codes of the worker's operations, and the message texts that the
// window shows for each.
//
// Contract: plain values that every worker-side operation returns
// (kResultOk; the first other result ends the package); no exception
// crosses a module. ResultTextIds is a pure function, any thread.
#pragma once

#include <cstdint>

#include "model/text_id.h"

namespace wym {

// What an operation of the worker came to: kResultOk, or the one reason it
// stopped. A type of its own, so that it is never mistaken for an OS error
// (Platform's OsError) or a count; its value (CodeOf) is what the
// window shows and the run's exit reports.
enum class ResultCode : uint32_t {
  kResultOk = 0,
  kResultCancelled = 1,
  kResultAppRunning = 2,
  kResultOpenContainerFailed = 0x10001,
  kResultReadFailed = 0x10002,
  kResultNotWym = 0x10003,
  kResultUnknownPackageVersion = 0x10004,
  kResultOldMissing = 0x10005,
  kResultOldOpenFailed = 0x10006,
  kResultOldReadFailed = 0x10007,
  kResultFolderNotFound = 0x10008,
  kResultOldMd5Differs = 0x10009,
  kResultOldDateSizeDiffers = 0x1000A,
  kResultBackupRenameFailed = 0x1000B,
  kResultNewOpenFailed = 0x1000C,
  kResultNewWriteFailed = 0x1000D,
  kResultBadDiff = 0x1000E,
  kResultUnknownDiffVersion = 0x1000F,
  kResultIntegrityMismatch = 0x10010,
  kResultProcessListFailed = 0x10011,
  kResultAddExists = 0x10012,
  // Another updater is working on the target folder; nothing was changed.
  kResultFolderBusy = 0x10013,
  // The folder holds a journal that this updater did not write for it (or one
  // whose records lead out of it); it was kept aside and nothing was changed.
  kResultForeignJournal = 0x10014,
  // A silent run reached a step that only a person can take (a password, a
  // folder to type or confirm); nothing was changed.
  kResultNeedsPerson = 0x10015,
  // The target folder's disk has too little free space for the files the
  // package writes; nothing was changed.
  kResultNoSpace = 0x10016,
};

// The names as every caller writes them.
constexpr ResultCode kResultOk = ResultCode::kResultOk;
constexpr ResultCode kResultCancelled = ResultCode::kResultCancelled;
constexpr ResultCode kResultAppRunning = ResultCode::kResultAppRunning;
constexpr ResultCode kResultOpenContainerFailed = ResultCode::kResultOpenContainerFailed;
constexpr ResultCode kResultReadFailed = ResultCode::kResultReadFailed;
constexpr ResultCode kResultNotWym = ResultCode::kResultNotWym;
constexpr ResultCode kResultUnknownPackageVersion = ResultCode::kResultUnknownPackageVersion;
constexpr ResultCode kResultOldMissing = ResultCode::kResultOldMissing;
constexpr ResultCode kResultOldOpenFailed = ResultCode::kResultOldOpenFailed;
constexpr ResultCode kResultOldReadFailed = ResultCode::kResultOldReadFailed;
constexpr ResultCode kResultFolderNotFound = ResultCode::kResultFolderNotFound;
constexpr ResultCode kResultOldMd5Differs = ResultCode::kResultOldMd5Differs;
constexpr ResultCode kResultOldDateSizeDiffers = ResultCode::kResultOldDateSizeDiffers;
constexpr ResultCode kResultBackupRenameFailed = ResultCode::kResultBackupRenameFailed;
constexpr ResultCode kResultNewOpenFailed = ResultCode::kResultNewOpenFailed;
constexpr ResultCode kResultNewWriteFailed = ResultCode::kResultNewWriteFailed;
constexpr ResultCode kResultBadDiff = ResultCode::kResultBadDiff;
constexpr ResultCode kResultUnknownDiffVersion = ResultCode::kResultUnknownDiffVersion;
constexpr ResultCode kResultIntegrityMismatch = ResultCode::kResultIntegrityMismatch;
constexpr ResultCode kResultProcessListFailed = ResultCode::kResultProcessListFailed;
constexpr ResultCode kResultAddExists = ResultCode::kResultAddExists;
constexpr ResultCode kResultFolderBusy = ResultCode::kResultFolderBusy;
constexpr ResultCode kResultForeignJournal = ResultCode::kResultForeignJournal;
constexpr ResultCode kResultNeedsPerson = ResultCode::kResultNeedsPerson;
constexpr ResultCode kResultNoSpace = ResultCode::kResultNoSpace;

constexpr uint32_t CodeOf(ResultCode code) { return uint32_t(code); }

// A stream (the tests' messages, the builder's) shows a result as its value.
template <typename Stream>
auto operator<<(Stream& out, ResultCode code) -> decltype(out << uint32_t(0)) {
  return out << CodeOf(code);
}

// A package of a batch whose every file already is the new version: it has
// nothing to do and is passed over like a mismatch. Never a run's result.
constexpr ResultCode kResultNothingToDo = ResultCode(4);

// The results that say the installation is not the package's old version:
// a batch skips such a package and tries the next one.
bool IsNotThisVersion(ResultCode code);

// The texts that the window logs for a failure code before
// TextId::kLogFailed: none for codes below 0x10002 or above 0x10012, two for
// 0x10008 (kErrorFolderNotFound, then kErrorMaybeNotInstalled), one otherwise.
// Returns the number of ids written to ids[0..1].
int ResultTextIds(ResultCode code, TextId ids[2]);

}  // namespace wym
