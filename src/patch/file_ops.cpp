#include "patch/file_ops.h"

#include <cstring>

#include "io/compressed_reader.h"
#include "io/file_stream.h"
#include "io/paths.h"
#include "patch/diff_apply.h"
#include "patch/journal.h"
#include "model/run_ui.h"
#include "model/worker_event.h"

namespace wym {

namespace {

constexpr uint32_t kReaderBufferSize = 8192;
constexpr uint32_t kAddChunk = 1024;
constexpr uint32_t kDigestSize = 16;
constexpr uint64_t kToEndOfFile = ~uint64_t(0);
// A target or backup path that does not fit the 260-byte buffers is refused
// before anything is touched, as a file that cannot be created.
constexpr ResultCode kResultPathTooLong = kResultNewOpenFailed;

void Notify(RunState& state, uint32_t event, uintptr_t value) {
  if (state.Ui) state.Ui->Notify(event, value);
}
void NotifyPath(RunState& state, uint32_t event, const char* path) {
  Notify(state, event, reinterpret_cast<uintptr_t>(path));
}

bool JoinPath(const char* folder, const char* name, char* out) {
  size_t a = std::strlen(folder), b = std::strlen(name);
  if (a + b >= size_t(kTextSize)) return false;
  std::memcpy(out, folder, a);
  std::memcpy(out + a, name, b + 1);
  return true;
}

// Target and backup path of an entry; false when either would not fit.
// The one place where both are made: what rollback and backup clean-up
// use is what Record keeps of them.
bool EntryPaths(RunState& state, const FileEntry& entry, char* target, char* backup) {
  return JoinPath(state.TargetFolder, entry.Name, target) &&
         BackupPath(*state.Sys, entry.Name, state.OldVersionName, state.TargetFolder, backup);
}

void Record(PackageRecord& package, ChangedPath::Kind kind, const char* target, const char* backup) {
  package.Backups.push_back(ChangedPath{kind, target, backup});
}

// The package bytes before the trailing digest, counted from the package's
// first byte; all bits set when the record does not say.
uint64_t PackageDataEnd(const PackageRecord& package) {
  return package.Size >= kDigestSize ? package.Size - kDigestSize : kToEndOfFile;
}

// The data of an entry, stored plainly in the package stream or as one
// compressed section read at its own offset (ReadAt) of the same stream.
class DataSource final : public DiffInput {
 public:
  DataSource() = default;
  ~DataSource() { Close(); }
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  // sectionSize bounds the compressed bytes (all bits set: up to the end of
  // the file); 0 or kResultReadFailed.
  ResultCode Open(FileStream& stream, uint64_t offset, uint64_t sectionSize, bool compressed) {
    if (int64_t(offset) < 0) return kResultReadFailed;
    if (!compressed) {
      // Plain data ends where the section does, as compressed data does:
      // data without its End byte must not run into the next entry's bytes.
      stream_ = &stream;
      left_ = sectionSize;
      return stream.Seek(int64_t(offset), kSeekBegin) == kSeekFailed ? kResultReadFailed : kResultOk;
    }
    if (sectionSize == 0) return kResultReadFailed;  // no compressed bytes at all
    reader_ = new CompressedReader(kReaderBufferSize);
    uint64_t size = sectionSize == kToEndOfFile ? 0 : sectionSize;  // 0: the rest of the source
    if (reader_->Open(stream, offset, size) != 0) return kResultReadFailed;
    return kResultOk;
  }

  // Exactly count bytes, or false.
  bool Read(void* buffer, uint32_t count) override {
    if (count == 0) return true;
    if (reader_) {
      uint32_t got = 0;
      uint32_t rc = reader_->Read(buffer, count, &got);
      return rc != kReaderFailed && got == count;
    }
    if (stream_ == nullptr || count > left_ || stream_->Read(buffer, count, nullptr) != 0) return false;
    if (left_ != kToEndOfFile) left_ -= count;
    return true;
  }

  void Close() {
    delete reader_;
    reader_ = nullptr;
    stream_ = nullptr;
  }

 private:
  FileStream* stream_ = nullptr;
  CompressedReader* reader_ = nullptr;
  uint64_t left_ = 0;  // plain bytes still in the section
};

// The backup, read at positions. The file is positioned only where a read
// does not continue the one before it, so a run of blocks is read straight on.
class OldFileReader final : public DiffOldFile {
 public:
  explicit OldFileReader(FileStream& file) : file_(file) {}

  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    if (position != next_) {
      next_ = kUnknown;
      if (position > uint64_t(INT64_MAX) || file_.Seek(int64_t(position), kSeekBegin) == kSeekFailed) return false;
      next_ = position;
    }
    if (count == 0) return true;
    if (file_.Read(buffer, count, nullptr) != 0) {
      next_ = kUnknown;
      return false;
    }
    next_ += count;
    return true;
  }

 private:
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  FileStream& file_;
  uint64_t next_ = kUnknown;  // where the file stands; all bits set: not known
};

class NewFileWriter final : public DiffOutput {
 public:
  explicit NewFileWriter(FileStream& file) : file_(file) {}
  bool Write(const void* buffer, uint32_t count) override { return file_.Write(buffer, count, nullptr) == 0; }

 private:
  FileStream& file_;
};

// Progress as event 12 to the window; the user's cancel.
class RunMonitor final : public DiffMonitor {
 public:
  explicit RunMonitor(RunState& state) : state_(state) {}
  void Progress(uint32_t perMille) override { Notify(state_, kEventFileProgress, perMille); }
  bool Cancelled() override { return state_.Cancelled(); }

 private:
  RunState& state_;
};

// Where an entry's data starts in the container, and whether a plainly
// stored range of size bytes stays inside the package's data.
uint64_t DataStart(const PackageRecord& package, const FileEntry& entry) { return package.Offset + entry.DataOffset; }
bool WithinPackage(const PackageRecord& package, uint64_t offset, uint64_t size) {
  uint64_t end = PackageDataEnd(package);
  return offset <= end && size <= end - offset;
}

// A successful file gets the entry's last-write time; a time that cannot be
// set leaves a file that the next verification would refuse, so it fails.
// With a journal the file's data is on the disk before it counts as done.
ResultCode FinishFile(FileStream& file, const FileEntry& entry, ResultCode result, RunState& state) {
  if (result == kResultOk && file.Sys().SetWriteTime(file.Handle(), entry.WriteTime) != 0)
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
  if (sys.Rename(target, backup) != 0) return kResultBackupRenameFailed;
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
// folders, as a backslash does).
bool BackupPath(Platform& sys, const char* name, const char* oldVersionName, const char* targetFolder, char* out) {
  out[0] = 0;
  char full[kTextSize];
  if (!JoinPath(targetFolder, name, full)) return false;
  char folder[kTextSize], base[kTextSize], extension[kTextSize];
  SplitPath(full, folder, base, extension, &sys);
  size_t f = std::strlen(folder), b = std::strlen(base), e = std::strlen(extension), v = std::strlen(oldVersionName);
  if (f + b + e + 1 + v + 4 >= size_t(kTextSize)) return false;
  char* p = out;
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
  return true;
}

ResultCode ApplyModify(FileStream& stream, FileEntry& entry, PackageRecord& package, RunState& state) {
  Platform& sys = *state.Sys;
  sys.SetCurrentDir(state.OwnFolder);
  char target[kTextSize], backup[kTextSize];
  if (!EntryPaths(state, entry, target, backup)) return kResultPathTooLong;

  ResultCode noted = kResultOk;
  if (!FileExists(sys, target)) {
    if (state.IgnoreMissingOld == 1) {
      NotifyPath(state, kEventOldMissingSkipped, target);
      return kResultOk;
    }
    noted = kResultOldMissing;
  }
  if (entry.AlreadyCurrent == 1) {
    Notify(state, kEventFileProgress, 1000);
    NotifyPath(state, kEventAlreadyUpdated, target);
    return kResultOk;
  }
  NotifyPath(state, kEventUpdatingFile, target);
  if (noted != kResultOk) return noted;

  if (ResultCode r = MoveToBackup(state, package, ChangedPath::kUpdated, target, backup)) return r;

  FileStream oldFile(sys), newFile(sys);
  if (oldFile.OpenRead(backup, kShareNone, kAttrNormal) != 0) return kResultOldOpenFailed;
  if (newFile.Create(target, kShareNone, kAttrArchive) != 0) return kResultNewOpenFailed;

  uint64_t start = DataStart(package, entry);
  if (!WithinPackage(package, entry.DataOffset, entry.DataSize)) return kResultReadFailed;
  DataSource data;
  if (ResultCode r = data.Open(stream, start, entry.DataSize, state.DataCompressed == 1)) return r;

  OldFileReader old(oldFile);
  NewFileWriter out(newFile);
  RunMonitor monitor(state);
  ResultCode result = ApplyDiff(DiffStreams{data, old, out, monitor, entry.DataSize});

  data.Close();
  oldFile.Close();
  return FinishFile(newFile, entry, result, state);
}

ResultCode ApplyAdd(FileStream& stream, FileEntry& entry, PackageRecord& package, RunState& state) {
  Platform& sys = *state.Sys;
  sys.SetCurrentDir(state.OwnFolder);
  char target[kTextSize], backup[kTextSize];
  if (!EntryPaths(state, entry, target, backup)) return kResultPathTooLong;

  bool recorded = false;
  if (FileExists(sys, target)) {
    if (entry.AlreadyCurrent == 1) {
      NotifyPath(state, kEventAddAlreadyUpdated, target);
      return kResultOk;
    }
    if (state.OverwriteExisting != 1) {
      NotifyPath(state, kEventAddingFile, target);
      return kResultAddExists;
    }
    NotifyPath(state, kEventOverwriting, target);
    // Recorded at once: from here on only rollback brings the file back.
    if (ResultCode r = MoveToBackup(state, package, ChangedPath::kOverwritten, target, backup)) return r;
    recorded = true;
  } else {
    NotifyPath(state, kEventAddingFile, target);
  }

  char folder[kTextSize];
  SplitPath(target, folder, nullptr, nullptr, &sys);
  FolderRecorder folders(state, package);
  if (folder[0] != 0 && !CreateFolderChain(sys, folder, &folders)) return kResultNewOpenFailed;
  if (!recorded) {
    if (state.Journal != nullptr && !state.Journal->Created(target)) return kResultNewOpenFailed;
    Record(package, ChangedPath::kAdded, target, backup);
  }

  FileStream newFile(sys);
  if (newFile.Create(target, kShareNone, kAttrArchive) != 0) return kResultNewOpenFailed;

  // Plain content lies wholly inside the package's data. A compressed
  // section may be longer than the file it holds (incompressible files), so
  // it is bounded by the end of the package's data rather than by the
  // file's size; exactly DataSize bytes are still taken from it.
  bool compressed = state.DataCompressed == 1;
  uint64_t dataEnd = PackageDataEnd(package);
  if (!WithinPackage(package, entry.DataOffset, compressed ? 0 : entry.DataSize)) return kResultReadFailed;
  uint64_t section = dataEnd == kToEndOfFile ? kToEndOfFile : dataEnd - entry.DataOffset;
  DataSource data;
  if (entry.DataSize != 0 || !compressed) {
    if (ResultCode r = data.Open(stream, DataStart(package, entry), section, compressed)) return r;
  }

  ResultCode result = kResultOk;
  uint64_t done = 0, remaining = entry.DataSize;
  uint8_t buffer[kAddChunk];
  if (state.Cancelled()) result = kResultCancelled;
  // At least one round, so that an empty file reports its progress as well.
  while (result == kResultOk) {
    uint32_t chunk = remaining < kAddChunk ? uint32_t(remaining) : kAddChunk;
    remaining -= chunk;
    if (!data.Read(buffer, chunk)) {
      result = kResultReadFailed;
      break;
    }
    done += chunk;
    if (newFile.Write(buffer, chunk, nullptr) != 0) {
      result = kResultNewWriteFailed;
      break;
    }
    Notify(state, kEventFileProgress, PerMille(done, entry.DataSize));
    if (remaining == 0) break;
    if (state.Cancelled()) result = kResultCancelled;
  }
  Notify(state, kEventFileProgress, PerMille(done, entry.DataSize));
  data.Close();
  return FinishFile(newFile, entry, result, state);
}

ResultCode ApplyDelete(FileEntry& entry, PackageRecord& package, RunState& state) {
  Platform& sys = *state.Sys;
  sys.SetCurrentDir(state.OwnFolder);
  char target[kTextSize], backup[kTextSize];
  if (!EntryPaths(state, entry, target, backup)) return kResultBackupRenameFailed;

  ResultCode noted = kResultOk;
  if (!FileExists(sys, target)) {
    if (state.IgnoreMissingDelete == 1) {
      NotifyPath(state, kEventDeleteMissingSkipped, target);
      return kResultOk;
    }
    noted = kResultOldMissing;
  }
  NotifyPath(state, kEventDeletingFile, target);
  if (noted != kResultOk) return noted;
  Notify(state, kEventFileProgress, 0);
  if (ResultCode r = MoveToBackup(state, package, ChangedPath::kDeleted, target, backup)) return r;
  Notify(state, kEventFileProgress, 1000);
  return kResultOk;
}

}  // namespace wym
