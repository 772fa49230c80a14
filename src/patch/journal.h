// The run's journal: the file operations of an update, written down before
// each one takes effect, so that a run that dies (a crash, a kill, a power
// loss) can be finished or undone by the next one.
//
// Contract: one RunJournal per run, owned by whoever starts the work on a
// folder (the package driver), kept in RunState.Journal until the run ends.
// It is used by one thread at a time: the worker while it changes files, the
// main thread for the rollback or the backup deletion after the worker's
// final event. Every record is on the disk (flushed) when its call returns
// true; a caller that gets false must not perform the operation.
//
// The journal is a file in the target folder, named kJournalName, which the
// package tables may not name. It is held open without sharing while the run
// lasts, so it is also the lock that keeps a second updater out of a folder
// that another one is working on.
//
// Layout: "WYMJ", u32 format version, then records, each a u32 payload
// length, the payload (u8 kind, then its fields) and the CRC-32 of the
// payload. Texts are u16 length + bytes. A record that ends early is the
// one being written when the run died: its operation had not begun.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym {

// The journal's file name in the target folder.
constexpr char kJournalName[] = "~wym-update.journal";
// A journal that cannot be read whole is kept under this suffix for the user.
constexpr char kDamagedJournalSuffix[] = ".damaged";

enum class JournalPhase : uint8_t {
  Applying = 1,         // files are being changed
  RollingBack = 2,      // the run failed or was cancelled: undo it
  DeletingBackups = 3,  // the run succeeded: its backups are being removed
  Applied = 4,          // the run succeeded; the user has not yet said what becomes of the backups
  StepApplied = 5,      // a package of a batch is done, more follow: a run that dies later comes back here
};

class RunJournal {
 public:
  explicit RunJournal(Platform& sys) : sys_(sys) {}
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Creates the journal in folder (ending with a backslash) and holds it.
  // 0, kErrSharingViolation when another run holds the folder, or the
  // platform's error. The folder must have been recovered first.
  uint32_t Open(const char* folder);
  bool IsOpen() const { return file_ != InvalidFile(); }
  // The folder the journal lives in, with its trailing backslash.
  const std::string& Folder() const { return folder_; }

  // target is about to be renamed to backup (which does not exist).
  bool Renamed(const char* target, const char* backup);
  // path, where no file was, is about to be created.
  bool Created(const char* path);
  // The folder path is about to be made.
  bool FolderCreated(const char* path);
  // With Applied, deleteBackups is what happens to the backups unless the
  // user says otherwise (the check box's default): what recovery does.
  bool Phase(JournalPhase phase, bool deleteBackups = false);
  // Makes the data of a new file durable: flushes it (no record).
  bool FlushFile(FileHandle file);

  // The run is over: closes and deletes the journal.
  void Finish();

 private:
  bool Append(const std::vector<uint8_t>& payload);

  Platform& sys_;
  FileHandle file_ = InvalidFile();
  std::string folder_;
  std::string path_;
};

// What recovery found in a folder.
enum class RecoveryOutcome {
  None,            // no journal: nothing to do
  RolledBack,      // an unfinished run was undone
  FinishedForward, // a run that had succeeded was completed
  Damaged,         // the journal could not be read whole: what it said was undone, it is kept aside
  Busy,            // another updater holds the folder
};

// One record, as read back.
struct JournalRecord {
  enum Kind : uint8_t { kRenamed = 1, kCreated = 2, kFolderCreated = 3, kPhase = 4 } Type = kPhase;
  std::string Path;    // the target, created file or folder
  std::string Backup;  // kRenamed only
  JournalPhase Phase = JournalPhase::Applying;
  bool DeleteBackups = false;  // kPhase
};

// True for the journal's own name and its damaged copy's, in any case: no
// package table may name them.
bool IsJournalName(const char* name);

// Parses a journal's bytes: false when the header is not a journal's. The
// records before the first one that is cut short or damaged are returned;
// *damaged is set when a whole record fails its check (not a cut tail).
bool ParseJournal(const uint8_t* data, size_t size, std::vector<JournalRecord>* records, bool* damaged);

// Finishes the run that a journal in folder describes, if there is one:
// undoes it (last operation first) unless it had succeeded, then removes
// the journal. A batch that died after one of its steps was done (and not
// while rolling back) is undone only back to that step; the steps before
// are completed as a successful run would be. Run before anything else is done to the folder.
RecoveryOutcome RecoverFolder(Platform& sys, const char* folder);

}  // namespace wym
