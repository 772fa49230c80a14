#include "package/package.h"

#include <cstring>
#include <vector>

#include "checks/running.h"
#include "checks/verify.h"
#include "io/file_stream.h"
#include "io/bounded_stream.h"
#include "package/folder.h"
#include "package/integrity.h"
#include "package/language.h"
#include "patch/file_ops.h"
#include "model/run_ui.h"
#include "model/texts.h"
#include "model/worker_event.h"

namespace wym {

// ---- table names ----

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension: the
// file system opens the device instead of a file of that name.
bool IsDeviceName(const char* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != '.') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  char name[4];
  if (base == 3 || base == 4) {
    for (size_t i = 0; i < base; ++i) name[i] = Upper(component[i]);
  } else {
    return false;
  }
  if (base == 3) {
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices)
      if (std::memcmp(name, device, 3) == 0) return true;
    return false;
  }
  return (std::memcmp(name, "COM", 3) == 0 || std::memcmp(name, "LPT", 3) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

bool IsSafeComponent(const char* component, size_t length) {
  if (length == 0) return false;                    // "a\\\\b", a leading or trailing separator
  const char last = component[length - 1];
  if (last == '.' || last == ' ') return false;     // ".", ".." and names Windows would trim
  return !IsDeviceName(component, length);
}

}  // namespace

bool IsSafeEntryName(const char* name, uint32_t length, Platform* sys) {
  if (name == nullptr || length == 0) return false;
  if (std::memchr(name, 0, length) != nullptr) return false;    // the file system would stop there
  if (std::memchr(name, ':', length) != nullptr) return false;  // drives and alternate data streams
  if (IsSeparator(name[0])) return false;                       // rooted, UNC and "\\?\" forms
  size_t start = 0;
  for (size_t i = 0; i <= length;) {
    if (i == length || IsSeparator(name[i])) {
      if (!IsSafeComponent(name + start, i - start)) return false;
      start = ++i;
      continue;
    }
    // A lead byte takes the next byte with it, so its 0x5C is no separator;
    // a slash is never a second byte and still separates.
    if (sys != nullptr && i + 1 < length && name[i + 1] != '/' && sys->IsLeadByte(0, uint8_t(name[i])))
      i += 2;
    else
      ++i;
  }
  return true;
}

bool EndsWithBackslash(Platform* sys, const char* text) {
  const size_t length = std::strlen(text);
  if (length == 0) return false;
  if (sys == nullptr) return text[length - 1] == '\\';
  size_t lastStart = 0;
  for (size_t i = 0; i < length;) {
    lastStart = i;
    i += (i + 1 < length && sys->IsLeadByte(0, uint8_t(text[i]))) ? 2 : 1;
  }
  return lastStart == length - 1 && text[lastStart] == '\\';
}

// ---- the driver ----

namespace {

constexpr uint64_t kDigestSize = 16;

// "ＭＳ Ｐゴシック" in Shift-JIS: the face of the built-in texts.
const char kBuiltinFace[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
constexpr int32_t kBuiltinFontSize = 12;
// A font description holds a face of at most 31 bytes.
constexpr size_t kMaxFaceLength = 31;

// Room for a formatted text: every placeholder of a 259-byte template may
// insert a 255-byte argument.
constexpr size_t kFormatRoom = size_t(kTextSize) * (kTextSize / 2 + 1);

enum : uint8_t { kRunningWindow = 1, kRunningProcess = 2 };

// The values of one package; they live for one call of ApplyPackage.
class PackageRun {
 public:
  PackageRun(FileStream& stream, PackageRecord& package, RunState& state)
      : stream_(stream),
        header_(stream, package.Offset, HeaderLimit(package)),
        package_(package),
        state_(state),
        sys_(*state.Sys) {}

  ResultCode Run();

 private:
  static uint64_t HeaderLimit(const PackageRecord& package) {
    if (package.Size < kDigestSize) return package.Offset;
    const uint64_t end = package.Offset + (package.Size - kDigestSize);
    return end < package.Offset ? ~uint64_t(0) : end;
  }

  ResultCode ReadLeadingHeader();
  void TakeTextsAndFont(bool headerRead);
  ResultCode CheckIntegrity();
  ResultCode Interact();
  ResultCode FindFolder();
  ResultCode CheckRunningAndProgram();
  ResultCode ReadTables();
  ResultCode ReadEntry(FileEntry& entry, int table);
  ResultCode ApplyEntries();
  void End(ResultCode result);

  void Notify(uint32_t event, uintptr_t value) {
    if (state_.Ui) state_.Ui->Notify(event, value);
  }
  void Show(int k) {
    if (docs_.Doc[k] && state_.Ui) state_.Ui->ShowDocument(docs_.Doc[k]);
  }
  // Document 1 is shown once, at the moment its display mode names.
  void ShowFirstAt(uint8_t mode) {
    if (displayMode_ == mode && !firstShown_ && docs_.Doc[0]) {
      firstShown_ = true;
      Show(0);
    }
  }
  const char* Format(std::vector<char>& out, int id) {
    out.assign(kFormatRoom, 0);
    FormatText(sys_, state_.CodePage, out.data(), state_.Text(id), state_.Title, state_.OldVersionName,
               state_.NewVersionName);
    return out.data();
  }

  FileStream& stream_;
  BoundedStream header_;  // every header and table read goes through it
  PackageRecord& package_;
  RunState& state_;
  Platform& sys_;

  uint16_t version_ = 0;
  uint8_t passwordFlag_ = 0;
  uint8_t displayMode_ = 2;
  uint8_t confirmFolder_ = 0;
  uint8_t ruleCount_ = 1;
  uint8_t verifyMethod_ = 0;
  bool pendingRunning_ = false;  // a window rule found the application
  bool firstShown_ = false;
  Documents docs_;
  FileTable modify_, add_, remove_;
  std::vector<char> caption_;
};

#define WYM_READ(expr) \
  if ((expr) != 0) return kResultReadFailed

ResultCode PackageRun::Run() {
  ResultCode result = ReadLeadingHeader();
  TakeTextsAndFont(result == kResultOk);
  if (result == kResultOk) result = CheckIntegrity();
  if (result == kResultOk) result = Interact();
  if (result == kResultOk) result = FindFolder();
  if (result == kResultOk) result = CheckRunningAndProgram();
  if (result == kResultOk) result = ReadTables();
  if (result == kResultOk) result = ApplyEntries();
  End(result);
  return result;
}

// Steps up to the early documents: what the integrity check needs to have
// been read, since the texts it reports in come from here.
ResultCode PackageRun::ReadLeadingHeader() {
  uint8_t magic[4];
  WYM_READ(header_.Read(magic, sizeof magic, nullptr));
  WYM_READ(ReadU16(header_, &version_));
  if (version_ > kMaxPackageVersion) return kResultUnknownPackageVersion;

  WYM_READ(header_.ReadShortString(state_.Title, nullptr));
  WYM_READ(header_.ReadShortString(state_.OldVersionName, nullptr));
  CopyText(package_.OldVersionName, state_.OldVersionName);
  WYM_READ(header_.ReadShortString(state_.NewVersionName, nullptr));
  CopyText(package_.NewVersionName, state_.NewVersionName);
  WYM_READ(header_.ReadShortString(state_.Copyright, nullptr));
  WYM_READ(ReadU8(header_, &passwordFlag_));
  if (passwordFlag_ == 1) WYM_READ(header_.Read(state_.PasswordDigest, 16, nullptr));

  state_.DeleteBackupsDefault = 1;
  state_.CodePage = 0;
  if (version_ >= 120) {
    WYM_READ(ReadU8(header_, &state_.DeleteBackupsDefault));
    uint16_t blocks = 0;
    WYM_READ(ReadU16(header_, &blocks));
    ResultCode rc = ReadLanguageBlocks(header_, state_, version_, blocks);
    if (rc != kResultOk) return rc;
  }

  if (version_ >= 152) {
    WYM_READ(ReadU8(header_, &displayMode_));
    ResultCode rc = ReadDocuments(header_, state_, version_, docs_);
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

void PackageRun::TakeTextsAndFont(bool headerRead) {
  if (state_.CodePage == 0) {
    state_.CodePage = 932;
    CopyText(state_.FontFace, kBuiltinFace);
    state_.FontSize = kBuiltinFontSize;
    LoadBuiltinTexts(state_);
  }
  // The fallback font serves a package that could not be read, and a face
  // name too long for a font description (it would name some other font).
  const char* fallback = sys_.AnsiCodePage() == 932 ? "MS UI Gothic" : "Arial";
  if (state_.Ui) {
    if (headerRead && std::strlen(state_.FontFace) <= kMaxFaceLength)
      state_.Ui->MakeWindowFont(state_.FontFace, state_.FontSize);
    else
      state_.Ui->MakeWindowFont(fallback, headerRead ? state_.FontSize : kBuiltinFontSize);
  }
  Notify(kEventTextsReady, 0);
}

// Read at the package's own offsets: the header goes on from where it stands.
ResultCode PackageRun::CheckIntegrity() {
  return CheckPackageIntegrity(stream_, package_.Offset, package_.Size, state_);
}

// Defaults, window texts, the question and the password.
ResultCode PackageRun::Interact() {
  if (state_.Title[0] == 0) CopyText(state_.Title, "No Title");
  // The backups are named after the old version, so the record must carry the
  // same name that the rollback and the clean-up will look for.
  if (state_.OldVersionName[0] == 0) {
    CopyText(state_.OldVersionName, "Old Version");
    CopyText(package_.OldVersionName, state_.OldVersionName);
  }
  if (state_.NewVersionName[0] == 0) {
    CopyText(state_.NewVersionName, "New Version");
    CopyText(package_.NewVersionName, state_.NewVersionName);
  }

  std::vector<char> line;
  Notify(kEventCaption, uintptr_t(Format(caption_, 1008)));
  Notify(kEventDescription, uintptr_t(Format(line, 1009)));
  Notify(kEventCopyright, 0);
  Notify(kEventCheckBoxDefault, 0);

  ShowFirstAt(0);
  if (!state_.Unattended && state_.Ui) {
    std::vector<char> question;
    if (!state_.Ui->AskYesNo(Format(question, 1010), caption_.data())) return kResultCancelled;
  }
  ShowFirstAt(1);
  if (passwordFlag_ == 1 && (!state_.Ui || state_.Ui->PasswordDialog(state_) != 0)) return kResultCancelled;
  return kResultOk;
}

ResultCode PackageRun::FindFolder() {
  if (version_ >= 156) WYM_READ(ReadU8(header_, &confirmFolder_));
  if (version_ >= 140) WYM_READ(ReadU8(header_, &ruleCount_));
  ShowFirstAt(2);

  FolderSearchOutcome found = SearchTargetFolder(header_, ruleCount_, version_, state_);
  if (found.Result != kResultOk) return found.Result;
  if (version_ >= 156 && confirmFolder_ == 1 && found.FoundKind >= 1 && found.FoundKind <= 4) {
    if (!state_.Ui || state_.Ui->FolderDialog(state_) != 0) return kResultCancelled;
  }

  // Names are appended directly to the folder. A double-byte character whose
  // second byte is 0x5C is no separator and gets one after it.
  if (!EndsWithBackslash(&sys_, state_.TargetFolder)) {
    const size_t length = std::strlen(state_.TargetFolder);
    if (length + 1 >= size_t(kTextSize)) return kResultFolderNotFound;  // no room for any name
    state_.TargetFolder[length] = '\\';
    state_.TargetFolder[length + 1] = 0;
  }
  ShowFirstAt(3);
  return kResultOk;
}

ResultCode PackageRun::CheckRunningAndProgram() {
  if (version_ >= 110) {
    uint8_t kind = 0;
    WYM_READ(ReadU8(header_, &kind));
    if (kind == kRunningWindow) {
      char title[kTextSize], windowClass[kTextSize];
      uint8_t wait = 0;
      WYM_READ(header_.ReadShortString(title, nullptr));
      WYM_READ(header_.ReadShortString(windowClass, nullptr));
      WYM_READ(ReadU8(header_, &wait));
      if (wait == 1) Notify(kEventWaitingForApp, uintptr_t(state_.Title));
      // Reading goes on: the result 2 stands once the modify table is read.
      if (CheckWindowRule(sys_, title, windowClass, wait) == kResultAppRunning) pendingRunning_ = true;
    } else if (kind == kRunningProcess) {
      char executable[kTextSize];
      uint8_t wait = 0;
      WYM_READ(header_.ReadShortString(executable, nullptr));
      WYM_READ(ReadU8(header_, &wait));
      if (wait == 1) Notify(kEventWaitingForApp, uintptr_t(state_.Title));
      ResultCode rc = CheckProgramRunning(sys_, executable, wait);
      if (rc != kResultOk) return rc;
    }
    WYM_READ(header_.ReadShortString(state_.ProgramToRun, nullptr));
    if (version_ <= 150) {
      ResultCode rc = ReadDocuments(header_, state_, version_, docs_);
      if (rc != kResultOk) return rc;
      // These packages have no display mode; the moment of mode 2 has passed
      // before their documents are read, so the first one is shown here,
      // once, before the file tables.
      ShowFirstAt(2);
    }
  }
  ShowFirstAt(4);
  Notify(kEventTargetFolder, 0);
  Notify(kEventTablesNext, 0);
  return kResultOk;
}

enum { kModifyTable, kAddTable, kDeleteTable };

ResultCode PackageRun::ReadEntry(FileEntry& entry, int table) {
  uint8_t length = 0;
  WYM_READ(ReadU8(header_, &length));
  WYM_READ(header_.Read(entry.Name, length, nullptr));
  entry.Name[length] = 0;
  if (!IsSafeEntryName(entry.Name, length, &sys_)) return kResultReadFailed;
  if (table != kAddTable) WYM_READ(header_.Read(entry.OldDigest, 16, nullptr));
  if (table == kDeleteTable) return kResultOk;
  if (state_.HasNewDigests == 1) WYM_READ(header_.Read(entry.NewDigest, 16, nullptr));
  WYM_READ(ReadU32(header_, &entry.WriteTime.Low));
  WYM_READ(ReadU32(header_, &entry.WriteTime.High));
  if (version_ >= 155) {
    WYM_READ(ReadU64(header_, &entry.DataOffset));
    WYM_READ(ReadU64(header_, &entry.DataSize));
  } else {
    uint32_t offset = 0, size = 0;
    WYM_READ(ReadU32(header_, &offset));
    WYM_READ(ReadU32(header_, &size));
    entry.DataOffset = offset;
    entry.DataSize = size;
  }
  // The data must lie inside the package, before its digest. A compressed
  // added file gives its own length as the size, which may exceed its section:
  // only its start is known to be bounded.
  const uint64_t dataEnd = package_.Size < kDigestSize ? 0 : package_.Size - kDigestSize;
  if (entry.DataOffset > dataEnd) return kResultReadFailed;
  const bool sizeIsFileLength = table == kAddTable && state_.DataCompressed == 1;
  if (!sizeIsFileLength && entry.DataSize > dataEnd - entry.DataOffset) return kResultReadFailed;
  entry.AlreadyCurrent = 0;
  return kResultOk;
}

ResultCode PackageRun::ReadTables() {
  state_.HasNewDigests = 0;
  state_.IgnoreMissingOld = 0;
  state_.OverwriteExisting = 0;
  state_.IgnoreMissingDelete = 0;
  if (version_ >= 140) WYM_READ(ReadU8(header_, &state_.HasNewDigests));
  if (version_ >= 120) {
    WYM_READ(ReadU8(header_, &state_.IgnoreMissingOld));
    WYM_READ(ReadU8(header_, &state_.OverwriteExisting));
    WYM_READ(ReadU8(header_, &state_.IgnoreMissingDelete));
  }
  WYM_READ(ReadU8(header_, &verifyMethod_));
  state_.DataCompressed = 0;
  if (version_ >= 200) WYM_READ(ReadU8(header_, &state_.DataCompressed));

  uint32_t counts[3] = {0, 0, 0};
  for (uint32_t& count : counts) WYM_READ(ReadU32(header_, &count));

  // The smallest entry of each table: a name of one byte, the digests, and for
  // modify and add entries the write time and the data's place.
  const uint64_t place = version_ >= 155 ? 16 : 8;
  const uint64_t newDigest = state_.HasNewDigests == 1 ? 16 : 0;
  const uint64_t minimum[3] = {2 + 16 + newDigest + 8 + place, 2 + newDigest + 8 + place, 2 + 16};
  FileTable* tables[3] = {&modify_, &add_, &remove_};
  for (int t = 0; t < 3; ++t) {
    if (t == kAddTable && pendingRunning_) return kResultAppRunning;
    // Each table is checked just before it is read, so that a pending result
    // after the modify table is not hidden by a damaged later count.
    if (uint64_t(counts[t]) * minimum[t] > RemainingBytes(header_)) return kResultReadFailed;
    tables[t]->resize(counts[t]);
    for (FileEntry& entry : *tables[t]) {
      if (state_.Cancelled()) return kResultCancelled;
      ResultCode rc = ReadEntry(entry, t);
      if (rc != kResultOk) return rc;
    }
  }
  return kResultOk;
}

ResultCode PackageRun::ApplyEntries() {
  ResultCode rc = VerifyOldFiles(modify_, add_, remove_, verifyMethod_, state_);
  if (rc != kResultOk) return rc;
  const uint64_t total = uint64_t(modify_.size()) + add_.size() + remove_.size();
  uint64_t done = 0;
  auto progress = [&] {
    ++done;
    Notify(kEventPackageProgress, uintptr_t(double(done) * 1000.0 / double(total)));
  };
  for (FileEntry& entry : modify_) {
    if ((rc = ApplyModify(stream_, entry, package_, state_)) != kResultOk) return rc;
    progress();
  }
  for (FileEntry& entry : add_) {
    if ((rc = ApplyAdd(stream_, entry, package_, state_)) != kResultOk) return rc;
    progress();
  }
  for (FileEntry& entry : remove_) {
    if ((rc = ApplyDelete(entry, package_, state_)) != kResultOk) return rc;
    progress();
  }
  return kResultOk;
}

void PackageRun::End(ResultCode result) {
  if (result == kResultOk) {
    Show(1);
  } else if (result != kResultCancelled) {
    // The failure document, when one was read before the failure (a damaged
    // package included: the document itself was read within its bounds).
    Show(2);
  }
  docs_.Release();
}

#undef WYM_READ

}  // namespace

ResultCode ApplyPackage(FileStream& stream, PackageRecord& package, RunState& state) {
  if (state.Sys == nullptr) return kResultReadFailed;
  if (package.Offset > uint64_t(INT64_MAX) || stream.Seek(int64_t(package.Offset), kSeekBegin) == kSeekFailed)
    return kResultReadFailed;
  PackageRun run(stream, package, state);
  return run.Run();
}

}  // namespace wym
