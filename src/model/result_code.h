// Result codes of the worker's operations, and the message texts that the
// window shows for each.
//
// Contract: plain 32-bit values that every worker-side operation returns (0
// success; the first non-zero result ends the package); no exception
// crosses a module. ResultTextIds is a pure function, any thread.
#pragma once

#include <cstdint>

#include "model/text_id.h"

namespace wym {

using ResultCode = uint32_t;

enum : ResultCode {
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

// What a dialog of RunUi returned, as the run's result: 0 stays 0, 1 is a
// cancel, any other value is the ResultCode it names.
inline ResultCode DialogResult(int answer) { return answer == 1 ? kResultCancelled : ResultCode(answer); }

// The texts that the window logs for a failure code before
// TextId::kLogFailed: none for codes below 0x10002 or above 0x10012, two for
// 0x10008 (kErrorFolderNotFound, then kErrorMaybeNotInstalled), one otherwise.
// Returns the number of ids written to ids[0..1].
int ResultTextIds(ResultCode code, TextId ids[2]);

}  // namespace wym
