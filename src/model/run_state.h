// The one record of a run, shared by the window (main thread) and the worker.
//
// Contract: start-up creates one RunState and keeps it until the process
// ends; nothing else owns it. While the worker runs, the main thread writes
// only CancelRequested; it reads the rest while it handles a synchronous
// notification or after the final one. Texts points to 74 buffers of
// kTextSize bytes that AllocateTexts makes and FreeTexts releases.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/text_id.h"

namespace wym {

class Platform;
class RunUi;
class RunJournal;

constexpr int kTextSize = 260;     // every 8-bit text buffer of the system
constexpr int kTextCount = 74;     // slots 0..73 = text ids 1000..1073
constexpr int kSpecialFolderCount = 6;
constexpr uint64_t kSelfExtractOffset = 0x2A000;

// One file that a file operation changed, recorded at once when it changes
// it: before a new file is written at Target, and right after the file that
// was there has been renamed to Backup. Rollback deletes what is at Target
// and renames Backup, when there is one, back; backup clean-up deletes
// Backup. Both are full paths; Backup is named for every kind, also for an
// added file that displaced nothing.
struct ChangedPath {
  enum Kind : uint8_t {
    kUpdated,      // Target renamed to Backup; the new version is written at Target
    kOverwritten,  // an add over an existing file: the same
    kAdded,        // nothing was at Target (its folders may have been made); a file is written there
    kDeleted,      // Target renamed to Backup; nothing is written
    kFolderMade,   // the folder Target was made for an added file (no Backup)
  };
  Kind Change = kUpdated;
  std::string Target;
  std::string Backup;

  // Target was renamed to Backup.
  bool Renamed() const { return Change == kUpdated || Change == kOverwritten || Change == kDeleted; }
  // A new file is created at Target.
  bool Writes() const { return Change == kUpdated || Change == kOverwritten || Change == kAdded; }
};

// One package of the container, in container order.
struct PackageRecord {
  // A batch holds up to 65,535 records: the names are strings (most fit in
  // the string itself), not 260-byte buffers.
  std::string OldVersionName;
  std::string NewVersionName;
  uint64_t Offset = 0;
  uint64_t Size = 0;                 // the trailing 16-byte digest included
  std::vector<ChangedPath> Backups;  // the files replaced, added or deleted, in order
  int32_t Applied = 0;

  // A package that a batch skipped found every file it makes already new
  // and nothing it deletes present.
  bool AtNewVersion = false;
  // The recovery found this package's earlier run succeeded and completed
  // it: the update took place, though this run changed nothing itself.
  bool CompletedByRecovery = false;
};

// How far the installation is from the nearest package that a batch passed
// over: the files that are neither its old nor its new version, and the
// full path of the first of them.
struct Standing {
  uint32_t Differences = UINT32_MAX;
  char FirstDifference[kTextSize] = {};
  // Keeps the nearer one: fewer differences; on a tie the later package,
  // whose versions are the newer ones.
  void Note(uint32_t differences, const char* first);
};

struct RunState {
  void* Instance = nullptr;
  char OwnFolder[kTextSize] = {};
  int32_t Result = 0;
  char ContainerPath[kTextSize] = {};
  char TargetFolder[kTextSize] = {};
  char Title[kTextSize] = {};
  char OldVersionName[kTextSize] = {};
  char NewVersionName[kTextSize] = {};
  char Copyright[kTextSize] = {};
  char ProgramToRun[kTextSize] = {};
  uint8_t PasswordDigest[16] = {};
  uint8_t DeleteBackupsDefault = 0;
  int32_t CodePage = 0;
  char FontFace[kTextSize] = {};
  int32_t FontSize = 0;
  char* Texts[kTextCount] = {};
  uint8_t HasNewDigests = 0;
  uint8_t IgnoreMissingOld = 0;
  uint8_t OverwriteExisting = 0;
  uint8_t IgnoreMissingDelete = 0;
  uint8_t DataCompressed = 0;
  uint8_t VerifyMethod = 0;  // the package's: how old and new digests are made (kVerifyMd5 or not)
  int32_t IsBatch = 0;
  uint16_t PackageCount = 0;
  std::vector<PackageRecord> Packages;
  void* Window = nullptr;
  void* Worker = nullptr;
  std::atomic<uint32_t> CancelRequested{0};  // a plain 32-bit flag, read relaxed
  uint32_t Unattended = 0;
  uint32_t Failed = 0;
  uint8_t RunSettled = 0;  // FinishRun has ended the run: its files are final
  // A batch found the installation already at its newest version and
  // changed nothing (Result stays 0).
  uint32_t UpToDate = 0;
  Standing Nearest;  // of the packages a batch skipped

  // Run-wide values kept beside the record.
  uint32_t SystemCodePage = 0;
  char SpecialFolders[kSpecialFolderCount][kTextSize] = {};
  // The system's own program-files folder, where 64-bit installers put their
  // programs; SpecialFolders[2] is the 32-bit programs' one, where the system
  // has it (the two are the same text otherwise). Paths here and in every
  // folder and path of the run are in the platform's path encoding.
  char NativeProgramFiles[kTextSize] = {};

  // The services of this run: never owned, set by start-up or the test.
  Platform* Sys = nullptr;
  RunUi* Ui = nullptr;
  // The journal of this run's file operations (owned by the program's main
  // thread, which keeps it until the run ends); none in runs without one.
  RunJournal* Journal = nullptr;

  bool Cancelled() const { return CancelRequested.load(std::memory_order_relaxed) == 1; }
  // The slot of a text id of 1000..1073.
  const char* Text(TextId id) const { return Texts[int(id) - kFirstSlotTextId]; }
  char* TextSlot(TextId id) { return Texts[int(id) - kFirstSlotTextId]; }
};

// Allocates the 74 text buffers, each holding an empty text.
void AllocateTexts(RunState& state);
void FreeTexts(RunState& state);

// Copies at most kTextSize-1 bytes and terminates: the helper every fixed
// 260-byte buffer is filled with.
void CopyText(char* destination, const char* source);

}  // namespace wym
