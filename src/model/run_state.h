// The record of a run, shared by the window (main thread) and the worker,
// in parts that each hold their own values: what start-up found
// (RunInputs), the services (RunServices), the texts shown and their font
// (RunTexts), the header values of the package being applied
// (PackageValues), what became of the packages (RunResults) and the
// hand-off between the window and the worker (RunControl). RunState is the
// aggregate of the parts, so that the hand-off passes one pointer; a
// function that needs only one part takes only that part.
//
// Contract: start-up creates one RunState and keeps it until the process
// ends; nothing else owns it. Before the worker starts, start-up fills
// RunInputs and RunServices and the window sets Window (Worker once the
// thread is made; only the main thread reads it); the worker adds the special folders when it starts, and nothing
// changes these parts while the worker runs. The worker alone writes RunTexts, PackageValues and RunResults while it
// runs, with two exceptions on the main thread: the folder dialog, which writes TargetFolder while the worker waits for
// its answer, and the presenter, which sets Failed as it handles an event. Besides, the main thread writes only
// CancelRequested, and it reads the rest while it handles a synchronous notification or after the final one; FinishRun
// (RunSettled) runs after the final one. RunTexts.Texts points to 74 buffers of kTextSize bytes that AllocateTexts
// makes and FreeTexts releases.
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

constexpr int kTextSize = 260;  // every 8-bit text buffer of the system
constexpr int kTextCount = 74;  // slots 0..73 = text ids 1000..1073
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
  // The package's version names, as its header gives them (the defaults
  // when it gives none): the only place the run keeps them. The driver's
  // texts, the journal and the backup names take them from here. A batch
  // holds up to 65,535 records: the names are strings (most fit in the
  // string itself), not 260-byte buffers.
  std::string OldVersionName;
  std::string NewVersionName;
  uint64_t Offset = 0;
  uint64_t Size = 0;                 // the trailing 16-byte digest included
  std::vector<ChangedPath> Backups;  // the files replaced, added or deleted, in order
  int32_t Applied = 0;
  // How the package tells a difference (kVerifyMd5 or date and size), once
  // its table options were read: a batch that passes over every package
  // fails as its last package's verification would.
  uint8_t VerifyMethod = 0;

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

// What start-up found: the program's own place and the container, the
// system's code page and special folders. Paths here and in every folder
// and path of the run are in the platform's path encoding.
struct RunInputs {
  void* Instance = nullptr;
  char OwnFolder[kTextSize] = {};
  char ContainerPath[kTextSize] = {};
  uint32_t Unattended = 0;  // no question is asked (-f, /S, the console's --yes)
  uint32_t SystemCodePage = 0;
  // Filled by the worker before the first package (FillSpecialFolders).
  char SpecialFolders[kSpecialFolderCount][kTextSize] = {};
  // The system's own program-files folder, where 64-bit installers put their
  // programs; SpecialFolders[2] is the 32-bit programs' one, where the system
  // has it (the two are the same text otherwise).
  char NativeProgramFiles[kTextSize] = {};
};

// The services of this run: never owned, set by start-up or the test.
struct RunServices {
  Platform* Sys = nullptr;
  RunUi* Ui = nullptr;
  // The journal of this run's file operations (owned by the program's main
  // thread, which keeps it until the run ends); none in runs without one.
  RunJournal* Journal = nullptr;
};

// The texts that the window and the log show, with their code page and the
// window's font: the built-in texts, or those of the package being applied.
struct RunTexts {
  char* Texts[kTextCount] = {};
  int32_t CodePage = 0;  // of the texts; 0 until a package or a failure loads some
  char FontFace[kTextSize] = {};
  int32_t FontSize = 0;

  // The slot of a text id of 1000..1073.
  const char* Text(TextId id) const { return Texts[int(id) - kFirstSlotTextId]; }
  char* TextSlot(TextId id) { return Texts[int(id) - kFirstSlotTextId]; }
};

// The header values of the package being applied, and of the last one once
// the run has ended. Its version names are its PackageRecord's.
struct PackageValues {
  char TargetFolder[kTextSize] = {};
  char Title[kTextSize] = {};  // the product's name until a package names its own
  char Copyright[kTextSize] = {};
  char ProgramToRun[kTextSize] = {};
  uint8_t PasswordDigest[16] = {};
  uint8_t DeleteBackupsDefault = 0;
};

// What became of the run and of each of its packages.
struct RunResults {
  int32_t Result = 0;  // the run's ResultCode, once its final event is sent
  int32_t IsBatch = 0;
  uint16_t PackageCount = 0;
  std::vector<PackageRecord> Packages;
  uint32_t Failed = 0;     // the window or the presenter saw the run fail
  uint8_t RunSettled = 0;  // FinishRun has ended the run: its files are final
  // A batch found the installation already at its newest version and
  // changed nothing (Result stays 0).
  uint32_t UpToDate = 0;
  Standing Nearest;  // of the packages a batch skipped
};

// The hand-off between the window and the worker.
struct RunControl {
  void* Window = nullptr;
  void* Worker = nullptr;
  std::atomic<uint32_t> CancelRequested{0};  // a plain 32-bit flag, read relaxed

  bool Cancelled() const { return CancelRequested.load(std::memory_order_relaxed) == 1; }
};

struct RunState : RunInputs, RunServices, RunTexts, PackageValues, RunResults, RunControl {};

// Allocates the 74 text buffers, each holding an empty text.
void AllocateTexts(RunTexts& texts);
void FreeTexts(RunTexts& texts);

// Copies at most kTextSize-1 bytes and terminates: the helper every fixed
// 260-byte buffer is filled with.
void CopyText(char* destination, const char* source);

}  // namespace wym
