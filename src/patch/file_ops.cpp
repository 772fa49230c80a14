#include "patch/file_ops.h"

#include <cstring>
#include <new>

#include "io/compressed_reader.h"
#include "io/file_stream.h"
#include "io/paths.h"
#include "patch/diff_format.h"
#ifdef WYM_EXTENDED_DIFF
#include "patch/extended_modify.h"
#endif
#include "run/run_ui.h"
#include "run/worker_event.h"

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

// Per-mille of done in total, truncated; 0 for an empty total. Values past
// the total (data that says more than it holds) stay at 1000.
uint32_t PerMille(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 1000;
  return uint32_t(1000.0 * double(done) / double(total));
}

bool JoinPath(const char* folder, const char* name, char* out) {
  size_t a = std::strlen(folder), b = std::strlen(name);
  if (a + b >= size_t(kTextSize)) return false;
  std::memcpy(out, folder, a);
  std::memcpy(out + a, name, b + 1);
  return true;
}

// Target and backup path of an entry; false when either would not fit.
bool EntryPaths(RunState& state, const FileEntry& entry, char* target, char* backup) {
  return JoinPath(state.TargetFolder, entry.Name, target) &&
         BackupPath(*state.Sys, entry.Name, state.OldVersionName, state.TargetFolder, backup);
}

// The package bytes before the trailing digest, counted from the package's
// first byte; all bits set when the record does not say.
uint64_t PackageDataEnd(const PackageRecord& package) {
  return package.Size >= kDigestSize ? package.Size - kDigestSize : kToEndOfFile;
}

// The data of an entry, stored plainly in the package stream or as one
// compressed section read through a duplicate of its handle.
class DataSource {
 public:
  explicit DataSource(Platform& sys) : sys_(sys) {}
  ~DataSource() { Close(); }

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
    reader_ = new CompressedReader(sys_, kReaderBufferSize);
    uint64_t size = sectionSize == kToEndOfFile ? 0 : sectionSize;  // 0: the rest of the source
    if (reader_->Open(stream.Handle(), offset, size, kSourceHandle) != 0) return kResultReadFailed;
    return kResultOk;
  }

  // Exactly count bytes, or false.
  bool Read(void* buffer, uint32_t count) {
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
  Platform& sys_;
  FileStream* stream_ = nullptr;
  CompressedReader* reader_ = nullptr;
  uint64_t left_ = 0;  // plain bytes still in the section
};

#ifdef WYM_EXTENDED_DIFF
// The data source as the extended applier reads it.
class DataInput : public DiffInput {
 public:
  explicit DataInput(DataSource& source) : source_(source) {}
  bool ReadExact(void* buffer, uint32_t count) override { return source_.Read(buffer, count); }

 private:
  DataSource& source_;
};
#endif

uint64_t LittleEndian(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Runs the operation stream of one difference after its header.
class DiffApplier {
 public:
  DiffApplier(RunState& state, DataSource& data, FileStream& oldFile, FileStream& newFile, const FileEntry& entry)
      : state_(state), data_(data), old_(oldFile), new_(newFile), entry_(entry) {}
  ~DiffApplier() {
    delete[] block_;
#ifdef WYM_EXTENDED_DIFF
    delete extended_;
#endif
  }

  // Steps 1-4 of the data: magic, version, block size, new size. On
  // success the block buffer is allocated and progress 0 has gone out.
  ResultCode ReadHeader() {
    uint8_t magic[4];
    if (!data_.Read(magic, 4)) return kResultReadFailed;
    if (std::memcmp(magic, "WYF ", 4) != 0) return kResultBadDiff;
    uint64_t version = 0;
    if (!Field(2, &version)) return kResultReadFailed;
#ifdef WYM_EXTENDED_DIFF
    // The extended updater also reads the extended layout.
    if (version == kExtendedDiffVersion) {
      extended_ = new (std::nothrow) ExtendedModify(state_, input_, old_, new_);
      return extended_ == nullptr ? kResultBadDiff : extended_->ReadHeader();
    }
#endif
    if (version > kDiffVersion) return kResultUnknownDiffVersion;
    current_ = version == kDiffVersion;
    uint64_t blockSize = 0;
    if (!Field(4, &blockSize)) return kResultReadFailed;
    if (blockSize > kMaxDiffBlockSize) return kResultBadDiff;
    blockSize_ = uint32_t(blockSize);
    block_ = new (std::nothrow) uint8_t[blockSize_ ? blockSize_ : 1];
    if (block_ == nullptr) return kResultBadDiff;
    if (current_ && !Field(8, &newSize_)) return kResultReadFailed;
    consumed_ = 10;  // counted as the older layout's header, as progress has always been measured
    written_ = 0;
    lastProgress_ = 0;
    Notify(state_, kEventFileProgress, 0);
    return kResultOk;
  }

  // Steps 11-13: the operations up to End, a failure or a cancel.
  ResultCode Run() {
    if (state_.Cancelled()) return kResultCancelled;
#ifdef WYM_EXTENDED_DIFF
    if (extended_) return extended_->Run();
#endif
    for (;;) {
      uint64_t op = 0;
      if (!Field(1, &op)) return kResultReadFailed;
      if (op == kOpEnd) return kResultOk;
      ResultCode result = Operation(uint8_t(op));
      ProgressStep();
      if (result != kResultOk) return result;
      if (state_.Cancelled()) return kResultCancelled;
    }
  }

  uint32_t Progress() const {
#ifdef WYM_EXTENDED_DIFF
    if (extended_) return extended_->Progress();
#endif
    return current_ ? PerMille(written_, newSize_) : PerMille(consumed_, entry_.DataSize);
  }

 private:
  bool Field(int width, uint64_t* value) {
    uint8_t bytes[8];
    if (!data_.Read(bytes, uint32_t(width))) return false;
    consumed_ += uint32_t(width);
    *value = LittleEndian(bytes, width);
    return true;
  }
  bool Position(uint64_t* value) { return Field(current_ ? 8 : 4, value); }

  void ProgressStep() {
    uint32_t v = Progress();
    if (v > lastProgress_) {
      Notify(state_, kEventFileProgress, v);
      lastProgress_ = v;
    }
  }

  ResultCode SeekOld(uint64_t position) {
    if (position > uint64_t(INT64_MAX)) return kResultOldReadFailed;
    return old_.Seek(int64_t(position), kSeekBegin) == kSeekFailed ? kResultOldReadFailed : kResultOk;
  }
  ResultCode CopyFromOld(uint32_t length) {
    if (old_.Read(block_, length, nullptr) != 0) return kResultOldReadFailed;
    return Emit(length);
  }
  ResultCode CopyLiteral(uint32_t length) {
    if (!data_.Read(block_, length)) return kResultReadFailed;
    consumed_ += length;
    return Emit(length);
  }
  ResultCode Emit(uint32_t length) {
    if (new_.Write(block_, length, nullptr) != 0) return kResultNewWriteFailed;
    written_ += length;
    return kResultOk;
  }

  ResultCode Operation(uint8_t op) {
    uint64_t position = 0, count = 0;
    switch (op) {
      case kOpCopyBlock:
        if (!Position(&position)) return kResultReadFailed;
        if (ResultCode r = SeekOld(position)) return r;
        return CopyFromOld(blockSize_);
      case kOpCopyBlocks:
        if (!Position(&position) || !Field(4, &count)) return kResultReadFailed;
        if (ResultCode r = SeekOld(position)) return r;
        // With block size 0 a run of blocks appends nothing: a count of
        // billions must not spin through empty reads.
        if (blockSize_ == 0) return kResultOk;
        for (uint64_t i = 0; i < count; ++i) {
          if (state_.Cancelled()) return kResultCancelled;
          if (ResultCode r = CopyFromOld(blockSize_)) return r;
          ProgressStep();
        }
        return kResultOk;
      case kOpCopyBytes:
        if (!Position(&position) || !Field(4, &count)) return kResultReadFailed;
        if (count > blockSize_) return kResultBadDiff;  // would overrun the block buffer
        if (ResultCode r = SeekOld(position)) return r;
        return CopyFromOld(uint32_t(count));
      case kOpLiteralBlock:
        return CopyLiteral(blockSize_);
      case kOpLiteralBlocks:
        if (!Field(4, &count)) return kResultReadFailed;
        if (blockSize_ == 0) return kResultOk;
        for (uint64_t i = 0; i < count; ++i) {
          if (state_.Cancelled()) return kResultCancelled;
          if (ResultCode r = CopyLiteral(blockSize_)) return r;
          ProgressStep();
        }
        return kResultOk;
      case kOpLiteralBytes:
        if (!Field(4, &count)) return kResultReadFailed;
        if (count > blockSize_) return kResultBadDiff;
        return CopyLiteral(uint32_t(count));
      default:
        return kResultOk;  // opcodes 7 to 255 carry nothing
    }
  }

  RunState& state_;
  DataSource& data_;
  FileStream& old_;
  FileStream& new_;
  const FileEntry& entry_;
  bool current_ = false;
  uint32_t blockSize_ = 0;
  uint8_t* block_ = nullptr;
  uint64_t newSize_ = 0;
  uint64_t consumed_ = 0;
  uint64_t written_ = 0;
  uint32_t lastProgress_ = 0;
#ifdef WYM_EXTENDED_DIFF
  DataInput input_{data_};
  ExtendedModify* extended_ = nullptr;
#endif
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
ResultCode FinishFile(FileStream& file, const FileEntry& entry, ResultCode result) {
  if (result == kResultOk && file.Sys().SetWriteTime(file.Handle(), entry.WriteTime) != 0)
    result = kResultNewWriteFailed;
  file.Close();
  return result;
}

}  // namespace

// The backup sits beside its file: the file's own name, a dot, the old
// version name and ".old", with the characters that a name cannot hold
// replaced in that last component only. Rollback rebuilds the same path from
// the recorded full path, so the split is made as it makes it.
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

  if (sys.Rename(target, backup) != 0) return kResultBackupRenameFailed;
  package.Backups.push_back(target);

  FileStream oldFile(sys), newFile(sys);
  if (oldFile.OpenRead(backup, kShareNone, kAttrNormal) != 0) return kResultOldOpenFailed;
  if (newFile.Create(target, kShareNone, kAttrArchive) != 0) return kResultNewOpenFailed;

  uint64_t start = DataStart(package, entry);
  if (!WithinPackage(package, entry.DataOffset, entry.DataSize)) return kResultReadFailed;
  DataSource data(sys);
  if (ResultCode r = data.Open(stream, start, entry.DataSize, state.DataCompressed == 1)) return r;

  DiffApplier diff(state, data, oldFile, newFile, entry);
  if (ResultCode r = diff.ReadHeader()) return r;
  ResultCode result = diff.Run();

  Notify(state, kEventFileProgress, diff.Progress());
  data.Close();
  oldFile.Close();
  return FinishFile(newFile, entry, result);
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
    if (sys.Rename(target, backup) != 0) return kResultBackupRenameFailed;
    // Recorded at once: from here on only rollback brings the file back.
    package.Backups.push_back(target);
    recorded = true;
  } else {
    NotifyPath(state, kEventAddingFile, target);
  }

  char folder[kTextSize];
  SplitPath(target, folder, nullptr, nullptr, &sys);
  if (folder[0] != 0 && !CreateFolderChain(sys, folder)) return kResultNewOpenFailed;
  if (!recorded) package.Backups.push_back(target);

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
  DataSource data(sys);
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
  return FinishFile(newFile, entry, result);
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
  if (sys.Rename(target, backup) != 0) return kResultBackupRenameFailed;
  package.Backups.push_back(target);
  Notify(state, kEventFileProgress, 1000);
  return kResultOk;
}

}  // namespace wym
