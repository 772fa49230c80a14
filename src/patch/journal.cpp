#include "patch/journal.h"

#include <zlib.h>

#include <cstring>

#include "io/little_endian.h"
#include "io/paths.h"
#include "model/run_state.h"

namespace wym {

namespace {

constexpr uint8_t kMagic[4] = {'W', 'Y', 'M', 'J'};
constexpr uint32_t kFormat = 1;
constexpr size_t kHeaderSize = 8;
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
  if (sys.Size(h, &size) != 0 || size > kMaxJournalBytes) return false;
  out->resize(size_t(size));
  size_t got = 0;
  while (got < out->size()) {
    uint32_t want = uint32_t(std::min<size_t>(out->size() - got, 1u << 20)), done = 0;
    if (sys.Read(h, out->data() + got, want, &done) != 0 || done == 0) return false;
    got += done;
  }
  return true;
}

bool Exists(Platform& sys, const std::string& path) { return FileExists(sys, path.c_str()) == 1; }

// Undoes the records, last first. Each step looks at the disk before it acts,
// so running it again after an interruption finishes the same work.
void Undo(Platform& sys, const std::vector<JournalRecord>& records) {
  for (size_t i = records.size(); i-- > 0;) {
    const JournalRecord& r = records[i];
    switch (r.Type) {
      case JournalRecord::kRenamed:
        // The record is written only when the backup name is free, so a
        // backup that exists now is the file that this run moved away.
        if (Exists(sys, r.Backup)) {
          if (Exists(sys, r.Path)) sys.Remove(r.Path.c_str());
          sys.Rename(r.Backup.c_str(), r.Path.c_str());
        }
        break;
      case JournalRecord::kCreated:
        if (Exists(sys, r.Path)) sys.Remove(r.Path.c_str());
        break;
      case JournalRecord::kFolderCreated:
        sys.RemoveFolder(r.Path.c_str());  // only when empty
        break;
      case JournalRecord::kPhase:
        break;
    }
  }
}

}  // namespace

RunJournal::~RunJournal() {
  if (IsOpen()) sys_.Close(file_);
}

uint32_t RunJournal::Open(const char* folder) {
  if (IsOpen()) return kErrSuccess;
  std::string path;
  if (!JoinJournalPath(folder, &path)) return kErrFilenameTooLong;
  FileHandle h = InvalidFile();
  if (uint32_t e = sys_.OpenFile(path.c_str(), FileAccess::Write, kShareNone, Disposition::CreateAlways,
                                 kAttrArchive, &h))
    return e;
  uint8_t header[kHeaderSize];
  std::memcpy(header, kMagic, 4);
  StoreU32(header + 4, kFormat);
  uint32_t done = 0;
  if (sys_.Write(h, header, kHeaderSize, &done) != 0 || done != kHeaderSize || sys_.Flush(h) != 0) {
    sys_.Close(h);
    sys_.Remove(path.c_str());
    return kErrDiskFull;
  }
  file_ = h;
  folder_ = folder;
  path_ = path;
  return kErrSuccess;
}

bool RunJournal::Append(const std::vector<uint8_t>& payload) {
  if (!IsOpen()) return true;  // no journal for this run: nothing to write
  std::vector<uint8_t> record(4 + payload.size() + 4);
  StoreU32(record.data(), uint32_t(payload.size()));
  std::memcpy(record.data() + 4, payload.data(), payload.size());
  StoreU32(record.data() + 4 + payload.size(), Crc(payload.data(), payload.size()));
  uint32_t done = 0;
  return sys_.Write(file_, record.data(), uint32_t(record.size()), &done) == 0 && done == record.size() &&
         sys_.Flush(file_) == 0;
}

bool RunJournal::Renamed(const char* target, const char* backup) {
  std::vector<uint8_t> p{JournalRecord::kRenamed};
  PutText(p, target);
  PutText(p, backup);
  return Append(p);
}

bool RunJournal::Created(const char* path) {
  std::vector<uint8_t> p{JournalRecord::kCreated};
  PutText(p, path);
  return Append(p);
}

bool RunJournal::FolderCreated(const char* path) {
  std::vector<uint8_t> p{JournalRecord::kFolderCreated};
  PutText(p, path);
  return Append(p);
}

bool RunJournal::Phase(JournalPhase phase, bool deleteBackups) {
  return Append({JournalRecord::kPhase, uint8_t(phase), uint8_t(deleteBackups ? 1 : 0)});
}

bool RunJournal::FlushFile(FileHandle file) { return !IsOpen() || sys_.Flush(file) == 0; }

void RunJournal::Finish() {
  if (!IsOpen()) return;
  sys_.Close(file_);
  file_ = InvalidFile();
  sys_.Remove(path_.c_str());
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

bool ParseJournal(const uint8_t* data, size_t size, std::vector<JournalRecord>* records, bool* damaged) {
  records->clear();
  *damaged = false;
  uint8_t header[kHeaderSize];
  std::memcpy(header, kMagic, 4);
  StoreU32(header + 4, kFormat);
  // A journal cut inside its header was being made: nothing had begun.
  if (size < kHeaderSize) return size == 0 || std::memcmp(data, header, size) == 0;
  if (std::memcmp(data, header, kHeaderSize) != 0) return false;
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

RecoveryOutcome RecoverFolder(Platform& sys, const char* folder) {
  std::string path;
  if (!JoinJournalPath(folder, &path) || !Exists(sys, path)) return RecoveryOutcome::None;
  FileHandle h = InvalidFile();
  uint32_t e = sys.OpenFile(path.c_str(), FileAccess::Read, kShareNone, Disposition::OpenExisting, kAttrNormal, &h);
  if (e == kErrSharingViolation || e == kErrLockViolation) return RecoveryOutcome::Busy;
  std::vector<uint8_t> bytes;
  std::vector<JournalRecord> records;
  bool damaged = false;
  bool readable = e == 0 && ReadAll(sys, h, &bytes) &&
                  ParseJournal(bytes.data(), bytes.size(), &records, &damaged);
  if (e == 0) sys.Close(h);
  if (!readable) damaged = true;

  JournalPhase phase = JournalPhase::Applying;
  bool deleteBackups = false;
  size_t stepEnd = 0;  // the records of the batch's steps that were done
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
  // The backups of the records before end, once their update stands.
  auto removeBackups = [&](size_t end) {
    for (size_t i = 0; i < end; ++i)
      if (records[i].Type == JournalRecord::kRenamed && Exists(sys, records[i].Backup))
        sys.Remove(records[i].Backup.c_str());
  };

  RecoveryOutcome outcome;
  if (phase == JournalPhase::DeletingBackups || phase == JournalPhase::Applied) {
    // The update had succeeded: keep the new files; remove the backups when
    // that had begun, or when that is what closing the window would have done.
    if (phase == JournalPhase::DeletingBackups || deleteBackups) removeBackups(records.size());
    outcome = RecoveryOutcome::FinishedForward;
  } else if (phase == JournalPhase::Applying && stepEnd > 0) {
    // Only the step that was under way is undone.
    Undo(sys, std::vector<JournalRecord>(records.begin() + ptrdiff_t(stepEnd), records.end()));
    if (stepBackups) removeBackups(stepEnd);
    outcome = RecoveryOutcome::RolledBack;
  } else {
    Undo(sys, records);
    outcome = RecoveryOutcome::RolledBack;
  }

  if (damaged) {
    // What could be read was recovered; the rest is not guessed at. The
    // journal stays, under another name, for whoever looks into it.
    std::string aside = path + kDamagedJournalSuffix;
    if (Exists(sys, aside)) sys.Remove(aside.c_str());
    sys.Rename(path.c_str(), aside.c_str());
    return RecoveryOutcome::Damaged;
  }
  sys.Remove(path.c_str());
  return outcome;
}

}  // namespace wym
