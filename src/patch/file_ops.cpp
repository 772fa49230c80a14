#include "patch/file_ops.h"

#include <cstring>
#include <memory>

#include "io/file_stream.h"
#include "io/little_endian.h"
#include "io/paths.h"
#include "patch/diff_apply.h"
#include "patch/file_io.h"
#include "patch/journal.h"
#include "patch/old_file_reader.h"
#include "model/package_format.h"
#include "model/run_ui.h"
#include "model/worker_event.h"

namespace wym {

namespace {

// A target or backup path that does not fit the 260-byte buffers is refused
// before anything is touched, as a file that cannot be created.
constexpr ResultCode kResultPathTooLong = kResultNewOpenFailed;

void Notify(RunState& state, uint32_t event, uintptr_t value) {
  if (state.Ui) state.Ui->Notify(event, value);
}
void NotifyPath(RunState& state, uint32_t event, const char* path) {
  Notify(state, event, reinterpret_cast<uintptr_t>(path));
}

// Target and backup path of an entry; false when either would not fit.
// The one place where both are made: what rollback and backup clean-up
// use is what Record keeps of them.
bool EntryPaths(RunState& state, const PackageRecord& package, const FileEntry& entry, char* target, char* backup) {
  return JoinPackageName(*state.Sys, state.TargetFolder, entry.Name.c_str(), target) &&
         BackupPath(*state.Sys, entry.Name.c_str(), package.OldVersionName.c_str(), state.TargetFolder, backup);
}

void Record(PackageRecord& package, ChangedPath::Kind kind, const char* target, const char* backup) {
  package.Backups.push_back(ChangedPath{kind, target, backup});
}

// The package bytes before the trailing digest, counted from the package's
// first byte; all bits set when the record does not say.
uint64_t PackageDataEnd(const PackageRecord& package) {
  return package.Size >= kPackageDigestSize ? package.Size - kPackageDigestSize : kToEndOfFile;
}

// Progress as event 12 to the window; the user's cancel.
class RunMonitor final : public DiffMonitor {
 public:
  explicit RunMonitor(RunState& state) : state_(state) {}
  void Progress(uint32_t perMille) override { Notify(state_, kEventFileProgress, perMille); }
  bool Cancelled() override { return state_.Cancelled(); }

 private:
  RunState& state_;
};

// Where an entry's data starts in the container.
uint64_t DataStart(const PackageRecord& package, const FileEntry& entry) { return package.Offset + entry.DataOffset; }

// Whether the new file is the one the package names by its new digest: the
// MD5 of what was written, or (date-and-size fingerprints) its size, since
// the time is the entry's own. Only when the package carries new digests.
bool WantsContentDigest(const TableOptions& options) {
  return options.HasNewDigests == 1 && options.VerifyMethod == kVerifyMd5;
}

bool MatchesNewDigest(NewFileWriter& out, const FileEntry& entry, const TableOptions& options) {
  if (options.HasNewDigests != 1) return true;
  if (options.VerifyMethod != kVerifyMd5) return LoadU64(entry.NewDigest + 8) == out.Written();
  uint8_t digest[kFingerprintSize];
  return out.Digest(digest) && std::memcmp(digest, entry.NewDigest, sizeof digest) == 0;
}

// The end of a written file: what is buffered goes out (also after a
// failure or a cancel: the file stays as far as it was written); a complete
// file must match its new digest, else the package is refused as
// inconsistent (0x10010) and rolled back. A successful file gets the
// entry's last-write time; a time that cannot be set leaves a file that the
// next verification would refuse, so it fails. With a journal the file's
// data is on the disk before it counts as done.
ResultCode FinishFile(FileStream& file, NewFileWriter& out, const FileEntry& entry, const TableOptions& options,
                      ResultCode result, RunState& state) {
  if (!out.Finish() && result == kResultOk) result = kResultNewWriteFailed;
  if (result == kResultOk && !MatchesNewDigest(out, entry, options)) result = kResultIntegrityMismatch;
  if (result == kResultOk && file.Sys().SetWriteTime(file.Handle(), entry.WriteTime) != kErrSuccess)
    result = kResultNewWriteFailed;
  if (result == kResultOk && state.Journal != nullptr && !state.Journal->FlushFile(file.Handle()))
    result = kResultNewWriteFailed;
  file.Close();
  return result;
}

// Moves target to its backup and records it. With a journal the move is
// written down first, and only while the backup name is free: a backup
// found at recovery is then always the file that this run moved there.
ResultCode MoveToBackup(RunState& state, PackageRecord& package, ChangedPath::Kind kind, const char* target,
                        const char* backup) {
  Platform& sys = *state.Sys;
  if (state.Journal != nullptr && (FileExists(sys, backup) || !state.Journal->Renamed(target, backup)))
    return kResultBackupRenameFailed;
  if (sys.Rename(target, backup) != kErrSuccess) return kResultBackupRenameFailed;
  Record(package, kind, target, backup);
  return kResultOk;
}

// The folders made on the way to an added file: journalled before each is
// made, recorded once it is, so that rollback can take them away again.
class FolderRecorder final : public FolderWatcher {
 public:
  FolderRecorder(RunState& state, PackageRecord& package) : state_(state), package_(package) {}
  bool Making(const char* folder) override {
    return state_.Journal == nullptr || state_.Journal->FolderCreated(folder);
  }
  void Made(const char* folder) override { Record(package_, ChangedPath::kFolderMade, folder, ""); }

 private:
  RunState& state_;
  PackageRecord& package_;
};

}  // namespace

// The backup sits beside its file: the file's own name, a dot, the old
// version name and ".old", with the characters that a name cannot hold
// replaced in that last component only (a slash in the name separates
// folders, as a backslash does). It is made in the package's code page, as
// the name and the version name are, and joined to the folder after.
bool BackupPath(Platform& sys, const char* name, const char* oldVersionName, const char* targetFolder, char* out) {
  out[0] = 0;
  char folder[kTextSize], base[kTextSize], extension[kTextSize];
  if (std::strlen(name) >= size_t(kTextSize)) return false;
  SplitPath(name, folder, base, extension, &sys);
  size_t f = std::strlen(folder), b = std::strlen(base), e = std::strlen(extension), v = std::strlen(oldVersionName);
  if (f + b + e + 1 + v + 4 >= size_t(kTextSize)) return false;
  char relative[kTextSize];
  char* p = relative;
  std::memcpy(p, folder, f);
  p += f;
  char* backupName = p;
  std::memcpy(p, base, b);
  p += b;
  std::memcpy(p, extension, e);
  p += e;
  *p++ = '.';
  std::memcpy(p, oldVersionName, v);
  p += v;
  std::memcpy(p, ".old", 5);
  ReplaceNameChars(sys, backupName, '_');
  return JoinPackageName(sys, targetFolder, relative, out);
}

namespace {

// Whether the file to change or delete is there. A missing one that may be
// missing is told (skipEvent) and passed over; one that may not still has
// its line in the log before the run stops on it.
enum class OldPresence { kThere, kSkipped, kMissing };

OldPresence CheckOld(RunState& state, const char* target, bool mayBeMissing, uint32_t skipEvent) {
  if (FileExists(*state.Sys, target)) return OldPresence::kThere;
  if (!mayBeMissing) return OldPresence::kMissing;
  NotifyPath(state, skipEvent, target);
  return OldPresence::kSkipped;
}

}  // namespace

ResultCode ApplyModify(FileStream& stream, FileEntry& entry, const TableOptions& options, PackageRecord& package,
                       RunState& state) {
  Platform& sys = *state.Sys;
  sys.SetCurrentDir(state.OwnFolder);
  char target[kTextSize], backup[kTextSize];
  if (!EntryPaths(state, package, entry, target, backup)) return kResultPathTooLong;

  const OldPresence presence = CheckOld(state, target, options.IgnoreMissingOld == 1, kEventOldMissingSkipped);
  if (presence == OldPresence::kSkipped) return kResultOk;
  if (entry.AlreadyCurrent == 1) {
    Notify(state, kEventFileProgress, 1000);
    NotifyPath(state, kEventAlreadyUpdated, target);
    return kResultOk;
  }
  NotifyPath(state, kEventUpdatingFile, target);
  if (presence == OldPresence::kMissing) return kResultOldMissing;

  if (ResultCode r = MoveToBackup(state, package, ChangedPath::kUpdated, target, backup); r != kResultOk) return r;

  FileStream oldFile(sys), newFile(sys);
  if (oldFile.OpenRead(backup, kShareNone, kAttrNormal) != kErrSuccess) return kResultOldOpenFailed;
  if (newFile.Create(target, kShareNone, kAttrArchive) != kErrSuccess) return kResultNewOpenFailed;

  PackageData data;
  if (ResultCode r = data.Open(stream, DataStart(package, entry), entry.DataSize, options.DataCompressed == 1);
      r != kResultOk)
    return r;

  const uint64_t oldSize = oldFile.GetSize();
  // The new file is about the size of the old one: a hint for its buffer.
  NewFileWriter out(newFile, oldSize, WantsContentDigest(options));
  RunMonitor monitor(state);
  ResultCode result;
  {
    // The old file's view ends here, before the file is closed.
    StreamOldFileSource oldSource(oldFile, oldSize);
    OldFileReader old(oldSource, oldSize);
    result = ApplyDiff(DiffStreams{data, old, out, monitor, entry.DataSize});
  }

  data.Close();
  oldFile.Close();
  return FinishFile(newFile, out, entry, options, result, state);
}

uint64_t PlannedModifyBytes(FileStream& stream, const FileEntry& entry, const TableOptions& options,
                            const PackageRecord& package, RunState& state) {
  // "WYF ", the version, the block size and, from layout 110 on, the new size.
  uint8_t header[18];
  PackageData data;
  if (entry.DataSize >= sizeof header &&
      data.Open(stream, DataStart(package, entry), entry.DataSize, options.DataCompressed == 1) == kResultOk &&
      data.Read(header, sizeof header) && std::memcmp(header, "WYF ", 4) == 0 && LoadU16(header + 4) >= kDiffVersion)
    return LoadU64(header + 10);
  char target[kTextSize], backup[kTextSize];
  FileStream old(*state.Sys);
  if (!EntryPaths(state, package, entry, target, backup) || old.OpenRead(target, kShareRead, kAttrNormal)) return 0;
  const uint64_t size = old.GetSize();
  return size == kSizeUnknown ? 0 : size;
}

ResultCode ApplyAdd(FileStream& stream, FileEntry& entry, const TableOptions& options, PackageRecord& package,
                    RunState& state) {
  Platform& sys = *state.Sys;
  sys.SetCurrentDir(state.OwnFolder);
  char target[kTextSize], backup[kTextSize];
  if (!EntryPaths(state, package, entry, target, backup)) return kResultPathTooLong;

  bool recorded = false;
  if (FileExists(sys, target)) {
    if (entry.AlreadyCurrent == 1) {
      NotifyPath(state, kEventAddAlreadyUpdated, target);
      return kResultOk;
    }
    if (options.OverwriteExisting != 1) {
      NotifyPath(state, kEventAddingFile, target);
      return kResultAddExists;
    }
    NotifyPath(state, kEventOverwriting, target);
    // Recorded at once: from here on only rollback brings the file back.
    if (ResultCode r = MoveToBackup(state, package, ChangedPath::kOverwritten, target, backup); r != kResultOk)
      return r;
    recorded = true;
  } else {
    NotifyPath(state, kEventAddingFile, target);
  }

  char folder[kTextSize];
  SplitPath(target, folder, nullptr, nullptr, &sys, sys.PathCodePage());
  FolderRecorder folders(state, package);
  if (folder[0] != 0 && !CreateFolderChain(sys, folder, &folders)) return kResultNewOpenFailed;
  if (!recorded) {
    if (state.Journal != nullptr && !state.Journal->Created(target)) return kResultNewOpenFailed;
    Record(package, ChangedPath::kAdded, target, backup);
  }

  FileStream newFile(sys);
  if (newFile.Create(target, kShareNone, kAttrArchive) != kErrSuccess) return kResultNewOpenFailed;

  // Plain content lies wholly inside the package's data. A compressed
  // section may be longer than the file it holds (incompressible files), so
  // it is bounded by the end of the package's data rather than by the
  // file's size; exactly DataSize bytes are still taken from it.
  bool compressed = options.DataCompressed == 1;
  uint64_t dataEnd = PackageDataEnd(package);
  uint64_t section = dataEnd == kToEndOfFile ? kToEndOfFile : dataEnd - entry.DataOffset;
  PackageData data;
  if (entry.DataSize != 0 || !compressed) {
    if (ResultCode r = data.Open(stream, DataStart(package, entry), section, compressed); r != kResultOk) return r;
  }

  // Copied in chunks of kChunkSize, never more than the file holds; the
  // progress goes out when its value changes, and once more at the end.
  ResultCode result = kResultOk;
  uint64_t done = 0, remaining = entry.DataSize;
  uint32_t room = remaining < kChunkSize ? uint32_t(remaining) : kChunkSize;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[room ? room : 1]);
  NewFileWriter out(newFile, entry.DataSize, WantsContentDigest(options));
  uint32_t shown = ~uint32_t(0);
  if (state.Cancelled()) result = kResultCancelled;
  // At least one round, so that an empty file reports its progress as well.
  while (result == kResultOk) {
    uint32_t chunk = remaining < room ? uint32_t(remaining) : room;
    remaining -= chunk;
    if (!data.Read(buffer.get(), chunk)) {
      result = kResultReadFailed;
      break;
    }
    done += chunk;
    if (!out.Write(buffer.get(), chunk)) {
      result = kResultNewWriteFailed;
      break;
    }
    const uint32_t value = PerMille(done, entry.DataSize);
    if (value != shown) {
      Notify(state, kEventFileProgress, value);
      shown = value;
    }
    if (remaining == 0) break;
    if (state.Cancelled()) result = kResultCancelled;
  }
  Notify(state, kEventFileProgress, PerMille(done, entry.DataSize));
  data.Close();
  return FinishFile(newFile, out, entry, options, result, state);
}

ResultCode ApplyDelete(FileEntry& entry, const TableOptions& options, PackageRecord& package, RunState& state) {
  Platform& sys = *state.Sys;
  sys.SetCurrentDir(state.OwnFolder);
  char target[kTextSize], backup[kTextSize];
  if (!EntryPaths(state, package, entry, target, backup)) return kResultBackupRenameFailed;

  const OldPresence presence = CheckOld(state, target, options.IgnoreMissingDelete == 1, kEventDeleteMissingSkipped);
  if (presence == OldPresence::kSkipped) return kResultOk;
  NotifyPath(state, kEventDeletingFile, target);
  if (presence == OldPresence::kMissing) return kResultOldMissing;
  Notify(state, kEventFileProgress, 0);
  if (ResultCode r = MoveToBackup(state, package, ChangedPath::kDeleted, target, backup); r != kResultOk) return r;
  Notify(state, kEventFileProgress, 1000);
  return kResultOk;
}

}  // namespace wym
