#include "patch/journal.h"

#include <zlib.h>

#include <cstring>

#include "io/little_endian.h"
#include "io/paths.h"
#include "model/run_state.h"
#include "patch/undo.h"

namespace wym {

namespace {

constexpr uint8_t kMagic[4] = {'W', 'Y', 'M', 'J'};
// Format 1 held full paths; its journals are refused as foreign.
constexpr uint32_t kFormat = 2;
constexpr size_t kHeaderSize = 16;
// No journal of a real run comes near this; a larger file is not read.
constexpr uint64_t kMaxJournalBytes = 256u << 20;
constexpr uint32_t kMaxPayload = 4 + 2 * (2 + 65535);

uint32_t Crc(const uint8_t* p, size_t n) { return uint32_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n))); }

void PutText(std::vector<uint8_t>& out, const char* text) {
  size_t n = std::strlen(text);
  if (n > 0xFFFF) n = 0xFFFF;  // paths are far shorter (260 bytes)
  uint8_t len[2];
  StoreU16(len, uint16_t(n));
  out.insert(out.end(), len, len + 2);
  out.insert(out.end(), text, text + n);
}

bool GetText(const uint8_t*& p, const uint8_t* end, std::string* out) {
  if (end - p < 2) return false;
  uint16_t n = LoadU16(p);
  p += 2;
  if (size_t(end - p) < n) return false;
  out->assign(reinterpret_cast<const char*>(p), n);
  p += n;
  return true;
}

bool ParsePayload(const uint8_t* p, const uint8_t* end, JournalRecord* r) {
  if (p == end) return false;
  uint8_t kind = *p++;
  switch (kind) {
    case JournalRecord::kRenamed:
      r->Type = JournalRecord::kRenamed;
      return GetText(p, end, &r->Path) && GetText(p, end, &r->Backup) && p == end;
    case JournalRecord::kCreated:
    case JournalRecord::kFolderCreated:
      r->Type = JournalRecord::Kind(kind);
      return GetText(p, end, &r->Path) && p == end;
    case JournalRecord::kPackage:
      r->Type = JournalRecord::kPackage;
      return GetText(p, end, &r->Path) && GetText(p, end, &r->Backup) && p == end;
    case JournalRecord::kPhase:
      if (end - p != 2 || p[0] < uint8_t(JournalPhase::Applying) || p[0] > uint8_t(JournalPhase::StepApplied) ||
          p[1] > 1)
        return false;
      r->Type = JournalRecord::kPhase;
      r->Phase = JournalPhase(p[0]);
      r->DeleteBackups = p[1] == 1;
      return true;
    default:
      return false;
  }
}

bool JoinJournalPath(const char* folder, std::string* out) {
  *out = folder;
  *out += kJournalName;
  return out->size() < size_t(kTextSize);
}

// Reads a whole file opened for reading; false when it cannot be read or is
// larger than any journal.
bool ReadAll(Platform& sys, FileHandle h, std::vector<uint8_t>* out) {
  uint64_t size = 0;
  if (sys.Size(h, &size) != kErrSuccess || size > kMaxJournalBytes) return false;
  out->resize(size_t(size));
  size_t got = 0;
  while (got < out->size()) {
    uint32_t want = uint32_t(std::min<size_t>(out->size() - got, 1u << 20)), done = 0;
    if (sys.Read(h, out->data() + got, want, &done) != kErrSuccess || done == 0) return false;
    got += done;
  }
  return true;
}

bool Exists(Platform& sys, const std::string& path) { return FileExists(sys, path.c_str()); }

void PutHeader(uint8_t* header, uint64_t fileId) {
  std::memcpy(header, kMagic, 4);
  StoreU32(header + 4, kFormat);
  StoreU32(header + 8, uint32_t(fileId));
  StoreU32(header + 12, uint32_t(fileId >> 32));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// No component of folder + relative, up to and with the last, is a link.
bool NoLinkOnTheWay(Platform& sys, const std::string& folder, const std::string& relative) {
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !IsSeparator(relative[i])) {
      // A lead byte takes its second byte along: a 0x5C there separates nothing.
      if (i + 1 < relative.size() && relative[i + 1] != '/' && sys.IsLeadByte(sys.PathCodePage(), uint8_t(relative[i])))
        ++i;
      continue;
    }
    if (sys.IsLink((folder + relative.substr(0, i)).c_str())) return false;
  }
  return true;
}

bool StaysInside(Platform& sys, const std::string& folder, const std::string& relative) {
  return IsSafeEntryName(relative.data(), uint32_t(relative.size()), &sys, sys.PathCodePage()) &&
         NoLinkOnTheWay(sys, folder, relative);
}

// The folder part of a relative path, with its separator ("" for a name in the folder itself).
std::string FolderPart(Platform& sys, const std::string& relative) {
  char folder[kTextSize];
  if (relative.size() >= size_t(kTextSize)) return relative;
  SplitPath(relative.c_str(), folder, nullptr, nullptr, &sys, sys.PathCodePage());
  return folder;
}

// A backup is named after its target, beside it: "<name>.<old version>.old"
// (the name's awkward characters replaced as the run replaced them).
bool IsBackupOf(Platform& sys, const std::string& target, const std::string& backup) {
  const std::string where = FolderPart(sys, target);
  if (FolderPart(sys, backup) != where || target.size() >= size_t(kTextSize)) return false;
  char name[kTextSize];
  CopyText(name, target.c_str() + where.size());
  ReplaceNameChars(sys, name, '_');
  const std::string expected = where + name + ".";
  return backup.size() > expected.size() + 4 && backup.compare(0, expected.size(), expected) == 0 &&
         backup.compare(backup.size() - 4, 4, ".old") == 0;
}

// The undo steps of the records, with the paths joined to the folder as it is now.
// The undo steps of records [from, to).
std::vector<UndoStep> UndoStepsOf(const std::string& folder, const std::vector<JournalRecord>& records, size_t from = 0,
                                  size_t to = SIZE_MAX) {
  std::vector<UndoStep> steps;
  for (size_t i = from; i < records.size() && i < to; ++i) {
    const JournalRecord& r = records[i];
    switch (r.Type) {
      case JournalRecord::kRenamed:
        steps.push_back({UndoStep::kRenamed, folder + r.Path, folder + r.Backup});
        break;
      case JournalRecord::kCreated:
        steps.push_back({UndoStep::kCreated, folder + r.Path, {}});
        break;
      case JournalRecord::kFolderCreated:
        steps.push_back({UndoStep::kFolderMade, folder + r.Path, {}});
        break;
      default:
        break;
    }
  }
  return steps;
}

// Keeps a journal's bytes beside it under the damaged name, for whoever looks into it.
void KeepAside(Platform& sys, const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string aside = path + kDamagedJournalSuffix;
  FileHandle h = InvalidFile();
  if (sys.OpenFile(aside.c_str(), FileAccess::Write, kShareNone, Disposition::CreateAlways, kAttrArchive, &h)) return;
  size_t put = 0;
  while (put < bytes.size()) {
    uint32_t want = uint32_t(std::min<size_t>(bytes.size() - put, 1u << 20)), done = 0;
    if (sys.Write(h, bytes.data() + put, want, &done) != kErrSuccess || done == 0) break;
    put += done;
  }
  sys.Flush(h);
  sys.Close(h);
}

// Removes the journal that h holds while it is held, then lets it go.
void RemoveHeld(Platform& sys, FileHandle h, const std::string& path) {
  if (sys.RemoveWhileOpen(h, path.c_str()) == kErrSuccess) {
    sys.Close(h);
    return;
  }
  // A file system that cannot remove an open file: the journal is emptied
  // first, so that an updater that opens it between the close and the
  // removal finds a journal that never began, and does nothing.
  if (sys.SetFileSize(h, 0) == kErrSuccess) sys.Flush(h);
  sys.Close(h);
  sys.Remove(path.c_str());
}

// Recovers the journal that h holds, read from its start, and keeps holding
// it: undoes its run (last operation first) unless that had succeeded, in
// which case *applied gets the run's packages. A journal that this updater
// did not write for this folder, or whose records lead out of it, is kept
// aside and nothing of it is done (Refused); one that cannot be read whole is
// recovered as far as it reads and kept aside too (Damaged).
RecoveryOutcome RecoverHeld(Platform& sys, const std::string& folder, FileHandle h, const std::string& path,
                            std::vector<std::pair<std::string, std::string>>* applied) {
  applied->clear();
  std::vector<uint8_t> bytes;
  std::vector<JournalRecord> records;
  bool damaged = false;
  uint64_t named = 0, id = 0;
  const bool read = ReadAll(sys, h, &bytes);
  const bool parsed = read && ParseJournal(bytes.data(), bytes.size(), &records, &damaged, &named);
  const bool own = parsed && (bytes.size() < kHeaderSize || (sys.FileId(h, &id) == kErrSuccess && id == named));
  if (read && (!own || !RecordsStayInside(sys, folder.c_str(), records))) {
    KeepAside(sys, path, bytes);
    return RecoveryOutcome::Refused;
  }
  if (!read) damaged = true;

  JournalPhase phase = JournalPhase::Applying;
  bool deleteBackups = false;
  size_t stepEnd = 0;  // the records of a batch's steps that were done
  bool stepBackups = false;
  for (size_t i = 0; i < records.size(); ++i) {
    const JournalRecord& r = records[i];
    if (r.Type != JournalRecord::kPhase) continue;
    if (r.Phase == JournalPhase::StepApplied) {
      stepEnd = i + 1;
      stepBackups = r.DeleteBackups;
    } else {
      phase = r.Phase;
      deleteBackups = r.DeleteBackups;
    }
  }
  // A batch that died after a step was done (not while rolling back): only
  // the step under way is undone; the steps before stand as a finished
  // run's would, their backups removed as the check box's default says.
  const bool backToStep = phase == JournalPhase::Applying && stepEnd > 0;
  if (backToStep) {
    phase = JournalPhase::Applied;
    deleteBackups = stepBackups;
    UndoSteps(sys, UndoStepsOf(folder, records, stepEnd));
  }

  RecoveryOutcome outcome;
  const std::vector<UndoStep> steps = UndoStepsOf(folder, records, 0, backToStep ? stepEnd : records.size());
  if (phase == JournalPhase::DeletingBackups || phase == JournalPhase::Applied) {
    // The update had succeeded: keep the new files; remove the backups when
    // that had begun, or when that is what closing the window would have done.
    if (phase == JournalPhase::DeletingBackups || deleteBackups)
      for (const UndoStep& step : steps)
        if (step.Change == UndoStep::kRenamed && Exists(sys, step.Backup)) sys.Remove(step.Backup.c_str());
    for (const JournalRecord& r : records)
      if (r.Type == JournalRecord::kPackage && !backToStep) applied->emplace_back(r.Path, r.Backup);
    outcome = backToStep ? RecoveryOutcome::RolledBack : RecoveryOutcome::FinishedForward;
  } else {
    UndoSteps(sys, steps);
    outcome = RecoveryOutcome::RolledBack;
  }
  // What could be read was recovered; the rest is not guessed at.
  if (damaged) KeepAside(sys, path, bytes);
  return damaged ? RecoveryOutcome::Damaged : outcome;
}

}  // namespace

RunJournal::~RunJournal() {
  if (IsOpen()) sys_.Close(file_);
}

OsError RunJournal::Open(const char* folder, RecoveryOutcome* recovered) {
  if (recovered != nullptr) *recovered = RecoveryOutcome::None;
  if (IsOpen()) return kErrSuccess;
  std::string path;
  if (!JoinJournalPath(folder, &path)) return kErrFilenameTooLong;
  FileHandle h = InvalidFile();
  if (OsError e =
          sys_.OpenFile(path.c_str(), FileAccess::ReadWrite, kShareNone, Disposition::OpenAlways, kAttrArchive, &h))
    return e;
  // From here the folder is held: a journal that a dead run left is
  // recovered under the same hold that then becomes this run's journal.
  uint64_t size = 0, id = 0;
  if (sys_.Size(h, &size) != kErrSuccess) size = 1;  // read it to find out
  if (size != 0) {
    RecoveryOutcome outcome = RecoverHeld(sys_, folder, h, path, &applied_);
    if (recovered != nullptr) *recovered = outcome;
    if (outcome == RecoveryOutcome::Refused) {
      RemoveHeld(sys_, h, path);
      return kErrSuccess;
    }
  }
  uint8_t header[kHeaderSize];
  uint32_t done = 0;
  if (sys_.FileId(h, &id) != kErrSuccess) id = 0;
  PutHeader(header, id);
  if (sys_.SetFileSize(h, 0) || sys_.Write(h, header, kHeaderSize, &done) || done != kHeaderSize || sys_.Flush(h)) {
    RemoveHeld(sys_, h, path);
    return kErrDiskFull;
  }
  file_ = h;
  folder_ = folder;
  path_ = path;
  return kErrSuccess;
}

bool RunJournal::Relative(const char* path, const char** rest) const {
  if (std::strncmp(path, folder_.c_str(), folder_.size()) != 0 || path[folder_.size()] == 0) return false;
  *rest = path + folder_.size();
  return true;
}

bool RunJournal::Append(const std::vector<uint8_t>& payload) {
  if (!IsOpen()) return true;  // no journal for this run: nothing to write
  std::vector<uint8_t> record(4 + payload.size() + 4);
  StoreU32(record.data(), uint32_t(payload.size()));
  std::memcpy(record.data() + 4, payload.data(), payload.size());
  StoreU32(record.data() + 4 + payload.size(), Crc(payload.data(), payload.size()));
  uint32_t done = 0;
  return sys_.Write(file_, record.data(), uint32_t(record.size()), &done) == kErrSuccess && done == record.size() &&
         sys_.Flush(file_) == kErrSuccess;
}

bool RunJournal::Renamed(const char* target, const char* backup) {
  if (!IsOpen()) return true;
  const char *t = nullptr, *b = nullptr;
  if (!Relative(target, &t) || !Relative(backup, &b)) return false;
  std::vector<uint8_t> p{JournalRecord::kRenamed};
  PutText(p, t);
  PutText(p, b);
  return Append(p);
}

bool RunJournal::Created(const char* path) {
  if (!IsOpen()) return true;
  const char* rest = nullptr;
  if (!Relative(path, &rest)) return false;
  std::vector<uint8_t> p{JournalRecord::kCreated};
  PutText(p, rest);
  return Append(p);
}

bool RunJournal::FolderCreated(const char* path) {
  if (!IsOpen()) return true;
  const char* rest = nullptr;
  if (!Relative(path, &rest)) return false;
  std::string relative = rest;
  while (!relative.empty() && IsSeparator(relative.back())) relative.pop_back();
  std::vector<uint8_t> p{JournalRecord::kFolderCreated};
  PutText(p, relative.c_str());
  return Append(p);
}

bool RunJournal::Package(const char* oldVersion, const char* newVersion) {
  std::vector<uint8_t> p{JournalRecord::kPackage};
  PutText(p, oldVersion);
  PutText(p, newVersion);
  return Append(p);
}

bool RunJournal::WasApplied(const char* oldVersion, const char* newVersion) const {
  for (const auto& package : applied_)
    if (package.first == oldVersion && package.second == newVersion) return true;
  return false;
}

bool RunJournal::Phase(JournalPhase phase, bool deleteBackups) {
  return Append({JournalRecord::kPhase, uint8_t(phase), uint8_t(deleteBackups ? 1 : 0)});
}

bool RunJournal::FlushFile(FileHandle file) { return !IsOpen() || sys_.Flush(file) == kErrSuccess; }

void RunJournal::Finish() {
  if (!IsOpen()) return;
  RemoveHeld(sys_, file_, path_);
  file_ = InvalidFile();
}

bool IsJournalName(const char* name) {
  auto same = [](const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
      char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
      char y = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
      if (x != y) return false;
    }
    return *a == *b;
  };
  std::string damaged = std::string(kJournalName) + kDamagedJournalSuffix;
  return same(name, kJournalName) || same(name, damaged.c_str());
}

bool ParseJournal(const uint8_t* data, size_t size, std::vector<JournalRecord>* records, bool* damaged,
                  uint64_t* fileId) {
  records->clear();
  *damaged = false;
  *fileId = 0;
  uint8_t header[kHeaderSize];
  PutHeader(header, 0);
  // A journal cut inside its header was being made: nothing had begun.
  if (size < kHeaderSize) return size == 0 || std::memcmp(data, header, std::min<size_t>(size, 8)) == 0;
  if (std::memcmp(data, header, 8) != 0) return false;
  *fileId = uint64_t(LoadU32(data + 8)) | (uint64_t(LoadU32(data + 12)) << 32);
  size_t pos = kHeaderSize;
  while (pos < size) {
    if (size - pos < 4) return true;  // cut inside the length: the record was being written
    uint32_t length = LoadU32(data + pos);
    if (length == 0 || length > kMaxPayload) {
      *damaged = true;
      return true;
    }
    if (size - pos - 4 < uint64_t(length) + 4) return true;  // cut short
    const uint8_t* payload = data + pos + 4;
    JournalRecord r;
    if (LoadU32(payload + length) != Crc(payload, length) || !ParsePayload(payload, payload + length, &r)) {
      // A whole record that fails its check: the file was damaged, not cut.
      *damaged = true;
      return true;
    }
    records->push_back(std::move(r));
    pos += 4 + size_t(length) + 4;
  }
  return true;
}

bool RecordsStayInside(Platform& sys, const char* folder, const std::vector<JournalRecord>& records) {
  const std::string base = folder;
  for (const JournalRecord& r : records) {
    switch (r.Type) {
      case JournalRecord::kRenamed:
        if (!StaysInside(sys, base, r.Path) || !StaysInside(sys, base, r.Backup) || !IsBackupOf(sys, r.Path, r.Backup))
          return false;
        break;
      case JournalRecord::kCreated:
      case JournalRecord::kFolderCreated:
        if (!StaysInside(sys, base, r.Path) || IsJournalName(r.Path.c_str())) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

RecoveryOutcome RecoverFolder(Platform& sys, const char* folder,
                              std::vector<std::pair<std::string, std::string>>* applied) {
  if (applied != nullptr) applied->clear();
  std::string path;
  if (!JoinJournalPath(folder, &path) || !Exists(sys, path)) return RecoveryOutcome::None;
  FileHandle h = InvalidFile();
  OsError e = sys.OpenFile(path.c_str(), FileAccess::ReadWrite, kShareNone, Disposition::OpenExisting, kAttrNormal, &h);
  if (e == kErrFileNotFound) return RecoveryOutcome::None;  // removed by its holder since it was seen
  if (e) return RecoveryOutcome::Busy;                      // held, or not ours to open: leave it alone
  std::vector<std::pair<std::string, std::string>> found;
  RecoveryOutcome outcome = RecoverHeld(sys, folder, h, path, applied != nullptr ? applied : &found);
  RemoveHeld(sys, h, path);
  return outcome;
}

}  // namespace wym
