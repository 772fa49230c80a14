#include "checks/verify.h"

#include <cstring>
#include <memory>

#include "checks/digest.h"
#include "io/file_stream.h"
#include "io/little_endian.h"
#include "io/paths.h"
#include "platform/md5.h"
#include "model/run_ui.h"
#include "model/worker_event.h"

namespace wym {

namespace {

void Send(RunState& state, uint32_t event, uintptr_t value) {
  if (state.Ui) state.Ui->Notify(event, value);
}

ResultCode Mismatch(uint8_t method) { return method == kVerifyMd5 ? kResultOldMd5Differs : kResultOldDateSizeDiffers; }

bool Same(const uint8_t a[kFingerprintSize], const uint8_t b[kFingerprintSize]) {
  return std::memcmp(a, b, kFingerprintSize) == 0;
}

// The file read front to back from where it stands.
class FilePieces final : public PieceSource {
 public:
  explicit FilePieces(FileStream& file) : file_(file) {}
  bool Next(uint8_t* buffer, uint32_t count) override {
    uint32_t done = 0;
    return file_.Read(buffer, count, &done) == kErrSuccess && done == count;
  }

 private:
  FileStream& file_;
};

ResultCode HashContent(FileStream& file, uint64_t size, uint8_t fingerprint[kFingerprintSize], RunState& state) {
  Md5 md5;
  FilePieces pieces(file);
  const ResultCode result = DigestPieces(md5, pieces, size, state, kResultOldReadFailed);
  md5.Final(fingerprint);
  return result;
}

}  // namespace

bool JoinTargetPath(const RunState& state, const char* name, char* out) {
  return JoinPackageName(*state.Sys, state.TargetFolder, name, out);
}

ResultCode ComputeFingerprint(const char* path, uint8_t fingerprint[kFingerprintSize], uint8_t method, RunState& state,
                              int missingAllowed) {
  std::memset(fingerprint, 0, kFingerprintSize);
  Platform& sys = *state.Sys;

  ResultCode pending = kResultOk;
  if (!FileExists(sys, path)) {
    if (missingAllowed == 1) return kFingerprintMissingAllowed;
    pending = kResultOldMissing;
  }
  // The window shows the path before anything is read, a missing file's too.
  Send(state, method == kVerifyMd5 ? kEventHashingFile : kEventStatingFile, reinterpret_cast<uintptr_t>(path));
  if (pending != kResultOk) return pending;

  FileStream file(sys);
  if (file.OpenRead(path, kShareRead, kAttrNormal) != kErrSuccess) return kResultOldOpenFailed;

  ResultCode result = kResultOk;
  uint64_t size = file.GetSize();
  if (size == kSizeUnknown) {
    result = kResultOldReadFailed;
  } else if (method != kVerifyMd5) {
    // A time the platform cannot give leaves zeros, which no stored
    // fingerprint of a real file matches.
    FileTime written;
    sys.GetWriteTime(file.Handle(), &written);
    StoreU64(fingerprint, written.Value());
    StoreU64(fingerprint + 8, size);
  } else {
    result = HashContent(file, size, fingerprint, state);
  }
  file.Close();
  return result;
}

void CompareInstallation(const FileTable& modify, const FileTable& add, const FileTable& remove,
                         const TableOptions& options, RunState& state, PackageRecord& record) {
  const uint8_t method = options.VerifyMethod;
  // Looked at quietly: the verification has shown these files already. A
  // cancel makes every file read as missing; the caller sees it after.
  RunUi* const ui = state.Ui;
  state.Ui = nullptr;
  uint32_t differences = 0;
  char first[kTextSize] = "";
  bool atNew = true;
  const FileTable* const tables[3] = {&modify, &remove, &add};
  for (int t = 0; t < 3; ++t)
    for (const FileEntry& entry : *tables[t]) {
      char path[kTextSize];
      uint8_t fingerprint[kFingerprintSize];
      const bool present = JoinTargetPath(state, entry.Name.c_str(), path) &&
                           ComputeFingerprint(path, fingerprint, method, state, 1) == kResultOk;
      // An update entry has both fingerprints; a file to delete is absent
      // in the new version, a file to add absent in the old one.
      const bool isOld = t == 2 ? !present : present && Same(fingerprint, entry.OldDigest);
      const bool isNew =
          t == 1 ? !present : present && options.HasNewDigests == 1 && Same(fingerprint, entry.NewDigest);
      atNew = atNew && isNew;
      if (!isOld && !isNew && differences++ == 0) CopyText(first, path[0] ? path : entry.Name.c_str());
    }
  state.Ui = ui;
  record.AtNewVersion = atNew;
  state.Nearest.Note(differences, first);
}

bool NothingToDo(const FileTable& modify, const FileTable& add, const FileTable& remove) {
  // A verified file to delete is there (or its absence is allowed): work.
  if (!remove.empty()) return false;
  for (const FileTable* table : {&modify, &add})
    for (const FileEntry& entry : *table)
      if (entry.AlreadyCurrent != 1) return false;
  return true;
}

namespace {

// One entry's file before it is compared: kResultOk with its fingerprint,
// kFingerprintMissingAllowed when it is missing and may be, or the result
// that stops the check (a cancel, a name too long to join, a failed read).
ResultCode EntryFingerprint(const FileEntry& entry, bool missingAllowed, uint8_t method, RunState& state, char* path,
                            uint8_t* fingerprint) {
  if (state.Cancelled()) return kResultCancelled;
  if (!JoinTargetPath(state, entry.Name.c_str(), path)) return kResultOldOpenFailed;
  return ComputeFingerprint(path, fingerprint, method, state, missingAllowed ? 1 : 0);
}

}  // namespace

ResultCode VerifyOldFiles(FileTable& modify, FileTable& add, FileTable& remove, const TableOptions& options,
                          RunState& state) {
  const uint8_t method = options.VerifyMethod;
  // A relative target folder is taken relative to the program's own folder,
  // exactly as the file operations take it afterwards: the files checked
  // here must be the files that are then changed.
  if (state.OwnFolder[0]) state.Sys->SetCurrentDir(state.OwnFolder);
  Send(state, method == kVerifyMd5 ? kEventVerifyMd5 : kEventVerifyDateSize, 0);

  char path[kTextSize];
  uint8_t fingerprint[kFingerprintSize];

  // A name that cannot be joined to the folder within the system's path
  // buffers names no file that could be opened: refused as such, before
  // anything is read or shown.
  for (FileEntry& entry : modify) {
    ResultCode r = EntryFingerprint(entry, options.IgnoreMissingOld == 1, method, state, path, fingerprint);
    if (r == kFingerprintMissingAllowed) continue;
    if (r != kResultOk) return r;
    if (Same(fingerprint, entry.OldDigest)) continue;
    if (options.HasNewDigests == 1 && Same(fingerprint, entry.NewDigest)) {
      entry.AlreadyCurrent = 1;
      continue;
    }
    return Mismatch(method);
  }

  for (FileEntry& entry : remove) {
    ResultCode r = EntryFingerprint(entry, options.IgnoreMissingDelete == 1, method, state, path, fingerprint);
    if (r == kFingerprintMissingAllowed) continue;
    if (r != kResultOk) return r;
    if (!Same(fingerprint, entry.OldDigest)) return Mismatch(method);
  }

  for (FileEntry& entry : add) {
    if (!JoinTargetPath(state, entry.Name.c_str(), path)) return kResultOldOpenFailed;
    if (!FileExists(*state.Sys, path)) continue;
    if (options.HasNewDigests == 1) {
      ResultCode r = ComputeFingerprint(path, fingerprint, method, state, 1);
      if (r == kFingerprintMissingAllowed) continue;  // gone since it was seen: nothing in the way
      if (r != kResultOk) return r;
      if (Same(fingerprint, entry.NewDigest)) {
        entry.AlreadyCurrent = 1;
        continue;
      }
      // A different file in the way: overwriting it is allowed or not, and
      // either way the later add entries are left as they are.
      return options.OverwriteExisting ? kResultOk : kResultAddExists;
    }
    if (options.OverwriteExisting == 0) return kResultAddExists;
  }
  return kResultOk;
}

}  // namespace wym
