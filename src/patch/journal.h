// The run's journal: the file operations of an update, written down before
// each one takes effect, so that a run that dies (a crash, a kill, a power
// loss) can be finished or undone by the next one.
//
// Contract: one RunJournal per run, owned by the program's main thread,
// which keeps it in RunState.Journal until the run ends. It is used by one
// thread at a time: the worker while it changes files, the main thread for
// the end of the run (run/finish.h) after the worker's final event. Every
// record is on the disk (flushed) when its call returns true; a caller that
// gets false must not perform the operation.
//
// The journal is a file in the target folder, named kJournalName, which the
// package tables may not name. It is the folder's lock: it is held open
// without sharing from the moment it is made until it is removed, and it is
// removed while still held (RemoveWhileOpen), so that no second updater can
// open it at any moment; the recovery of a dead run's journal holds it the
// same way, from before it reads it until it has removed it.
//
// Layout: "WYMJ", u32 format version, u64 the journal file's own identity
// (Platform::FileId: a journal copied from elsewhere does not match), then
// records, each a u32 payload length, the payload (u8 kind, then its fields)
// and the CRC-32 of the payload. Texts are u16 length + bytes; paths are
// relative to the journal's folder, so that a moved folder recovers where
// it is found. A record that ends early is the one being written when the
// run died: its operation had not begun.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// What recovery found in a folder.
enum class RecoveryOutcome {
  None,             // no journal: nothing to do
  RolledBack,       // an unfinished run was undone
  FinishedForward,  // a run that had succeeded was completed
  Damaged,          // the journal could not be read whole: what it said was undone, it is kept aside
  Busy,             // another updater holds the folder
  Refused,          // not a journal of this updater for this folder, or a record that leads out of it:
                    // nothing was done, it is kept aside
};

class RunJournal {
 public:
  explicit RunJournal(Platform& sys) : sys_(sys) {}
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Takes the folder (ending with a backslash): opens its journal without
  // sharing, or creates it, and holds it from then on. A journal that a dead
  // run left there is recovered first under the same hold (see
  // RecoverFolder); *recovered says what was found. A Refused journal is
  // kept aside and removed, and the journal is not open: the run must stop.
  // kErrSuccess, kErrSharingViolation when another updater holds the folder,
  // or the platform's error.
  OsError Open(const char* folder, RecoveryOutcome* recovered = nullptr);
  bool IsOpen() const { return file_ != InvalidFile(); }
  // The folder the journal lives in, with its trailing backslash.
  const std::string& Folder() const { return folder_; }

  // Paths are full paths inside Folder(); one outside it is not recorded
  // (false). target is about to be renamed to backup (which does not exist).
  bool Renamed(const char* target, const char* backup);
  // path, where no file was, is about to be created.
  bool Created(const char* path);
  // The folder path is about to be made.
  bool FolderCreated(const char* path);
  // With Applied, deleteBackups is what happens to the backups unless the
  // user says otherwise (the check box's default): what recovery does.
  bool Phase(JournalPhase phase, bool deleteBackups = false);
  // The package from oldVersion to newVersion is about to change the folder:
  // a later run of the same package after this one succeeded is told that
  // the installation is already the new version.
  bool Package(const char* oldVersion, const char* newVersion);
  // Makes the data of a new file durable: flushes it (no record).
  bool FlushFile(FileHandle file);

  // The run is over: removes the journal while it holds it, then closes it.
  void Finish();

  // True when the recovery in Open found that a run of this package
  // (oldVersion, newVersion) had succeeded: the folder is its new version.
  bool WasApplied(const char* oldVersion, const char* newVersion) const;

 private:
  bool Append(const std::vector<uint8_t>& payload);

  // The part of path after Folder(); false when path is not inside it.
  bool Relative(const char* path, const char** rest) const;

  Platform& sys_;
  FileHandle file_ = InvalidFile();
  std::string folder_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> applied_;
};

// One record, as read back.
struct JournalRecord {
  enum Kind : uint8_t { kRenamed = 1, kCreated = 2, kFolderCreated = 3, kPhase = 4, kPackage = 5 } Type = kPhase;
  std::string Path;    // the target, created file or folder, relative to the folder; kPackage: the old version
  std::string Backup;  // kRenamed only; kPackage: the new version
  JournalPhase Phase = JournalPhase::Applying;
  bool DeleteBackups = false;  // kPhase
};

// True for the journal's own name and its damaged copy's, in any case: no
// package table may name them.
bool IsJournalName(const char* name);

// Parses a journal's bytes: false when the header is not a journal's of
// this format. *fileId is the identity the header names (0 for a header cut
// short). The records before the first one that is cut short or damaged are
// returned; *damaged is set when a whole record fails its check (not a cut tail).
bool ParseJournal(const uint8_t* data, size_t size, std::vector<JournalRecord>* records, bool* damaged,
                  uint64_t* fileId);

// True when every path of the records stays inside folder: plain relative
// names (no "..", no absolute, drive or UNC form, no device name), no
// component on the way a link, junction or other reparse point, and every
// backup a backup name of its own target, beside it.
bool RecordsStayInside(Platform& sys, const char* folder, const std::vector<JournalRecord>& records);

// Finishes the run that a journal in folder describes, if there is one,
// holding the journal from before it reads it until it has removed it:
// undoes it (last operation first) unless it had succeeded, then removes
// the journal. A batch that died after one of its steps was done (and not
// while rolling back) is undone only back to that step; the steps before
// stand as a finished run's would. Run before anything else is done to the
// folder. *applied, when given, gets the packages of a run that had succeeded.
RecoveryOutcome RecoverFolder(Platform& sys, const char* folder,
                              std::vector<std::pair<std::string, std::string>>* applied = nullptr);

}  // namespace wym
