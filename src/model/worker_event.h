// Codes of the notifications from the worker to the window (message 2024),
// each sent with a pointer-sized value (uintptr_t): a number, or a pointer
// to a path, a text or a PackageRecord.
//
// Contract: plain constants. The worker sends them through RunUi from the
// worker thread and the window handles them on the main thread. A value that
// points to a path, a text or a PackageRecord belongs to the worker and is
// read only while the synchronous Notify is handled; the final events (0, 1,
// 2, 18), which are queued, carry no pointer.
#pragma once

#include <cstdint>

namespace wym {

enum WorkerEvent : uint32_t {
  kEventSuccess = 0,                // final, queued
  kEventFailure = 1,                // final, queued; value: the ResultCode
  kEventCancelled = 2,              // final, queued
  kEventTablesNext = 3,             // log 1017, enable Cancel
  kEventDescription = 4,            // value: text of control 1010
  kEventCopyright = 5,              // show RunState.Copyright
  kEventVerifyMd5 = 6,              // log 1026
  kEventVerifyDateSize = 7,         // log 1027
  kEventHashingFile = 8,            // value: path; LogPrefix + 1028
  kEventStatingFile = 9,            // value: path; LogPrefix + 1029
  kEventTargetFolder = 10,          // log 1025 with RunState.TargetFolder
  kEventUpdatingFile = 11,          // value: path
  kEventFileProgress = 12,          // value: 0..1000
  kEventPackageProgress = 13,       // value: 0..1000
  kEventAddingFile = 14,            // value: path
  kEventDeletingFile = 15,          // value: path
  kEventIntegrity = 17,             // log 1015
  kEventAppRunning = 18,            // final, queued
  kEventWaitingForApp = 19,         // value: title text
  kEventCheckBoxDefault = 20,       // check box from RunState.DeleteBackupsDefault
  kEventOldMissingSkipped = 21,     // value: path
  kEventOverwriting = 23,           // value: path
  kEventSeparator = 25,             // log 1039
  kEventDeleteMissingSkipped = 27,  // value: path
  kEventTextsReady = 28,            // WindowFont and texts in place
  kEventPackageSkipped = 29,        // log 1069
  kEventSummary = 30,               // value: const PackageRecord*
  kEventAlreadyUpdated = 31,        // value: path
  kEventAddAlreadyUpdated = 33,     // value: path
  kEventRecovered = 34,             // value: the RecoveryOutcome of an interrupted run found in the folder
  kEventAlreadyNew = 35,            // the recovery completed this very package: the installation is the new version
  kEventNeedsPerson = 40,           // value: the NeedsPerson step that nobody can take in a silent run
  kEventNoSpace = 41,               // value: const uint64_t[2], the bytes needed and the bytes free
  kEventFirstDifference = 43,       // value: path of the first file that no version of a batch has
  kEventCaption = 100,              // value: caption text
};

// The steps of event 40.
enum NeedsPerson : uintptr_t {
  kNeedsPassword = 0,  // a password, and none in the environment
  kWrongPassword = 1,  // the environment's password does not match
  kNeedsFolder = 2,    // a folder to type or to confirm, and no /D=
};

// The window message that carries the events: WM_USER + 1000.
constexpr uint32_t kWorkerMessage = 0x0400 + 1000;

}  // namespace wym
