#include "package/package.h"

#include <cstring>
#include <memory>
#include <vector>

#include "checks/running.h"
#include "checks/verify.h"
#include "io/bounded_stream.h"
#include "io/file_stream.h"
#include "io/paths.h"
#include "package/folder.h"
#include "package/integrity.h"
#include "package/language.h"
#include "package/package_reader.h"
#include "patch/file_ops.h"
#include "patch/journal.h"
#include "model/run_ui.h"
#include "model/texts.h"
#include "model/worker_event.h"

namespace wym {

// ---- table names ----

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

// "ＭＳ Ｐゴシック" in Shift-JIS: the face of the built-in texts.
const char kBuiltinFace[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
constexpr int32_t kBuiltinFontSize = 12;
// A font description holds a face of at most 31 bytes.
constexpr size_t kMaxFaceLength = 31;

// Room for a formatted text: every placeholder of a 259-byte template may
// insert a 255-byte argument.
constexpr size_t kFormatRoom = size_t(kTextSize) * (kTextSize / 2 + 1);

// The values of one package; they live for one call of ApplyPackage.
class PackageRun {
 public:
  PackageRun(FileStream& stream, PackageRecord& package, RunState& state)
      : stream_(stream),
        header_(stream, package.Offset, PackageHeaderLimit(package.Offset, package.Size)),
        reader_(header_),
        package_(package),
        state_(state),
        sys_(*state.Sys) {}

  ResultCode Run();

 private:
  ResultCode ReadLeadingHeader();
  ResultCode ReadNames();
  void TakeTextsAndFont();
  ResultCode CheckIntegrity();
  ResultCode Interact();
  ResultCode FindFolder();
  ResultCode CheckRunningAndProgram();
  ResultCode ReadTables();
  ResultCode TakeFolder();
  bool AlreadyApplied() const;
  ResultCode ReadEntry(FileEntry& entry, PackageTable table);
  ResultCode ApplyEntries();
  ResultCode CheckFreeSpace();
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
  const char* Format(std::vector<char>& out, TextId id) {
    out.assign(kFormatRoom, 0);
    FormatText(sys_, state_.CodePage, out.data(), state_.Text(id), state_.Title, state_.OldVersionName,
               state_.NewVersionName);
    return out.data();
  }

  FileStream& stream_;
  BoundedStream header_;  // the package up to its digest
  PackageReader reader_;  // every header and table read goes through it
  PackageRecord& package_;
  RunState& state_;
  Platform& sys_;

  uint16_t version_ = 0;
  uint8_t passwordFlag_ = 0;
  uint8_t displayMode_ = 2;
  uint8_t confirmFolder_ = 0;
  bool pendingRunning_ = false;  // a window rule found the application
  bool firstShown_ = false;
  bool verified_ = false;        // the header was read and the digest matches
  std::unique_ptr<LanguageChoice> language_{new LanguageChoice};  // kept aside until verified_
  Documents docs_;
  TableOptions options_;
  FileTable modify_, add_, remove_;
  std::vector<char> caption_;
};

#define WYM_READ(expr) \
  if ((expr) != 0) return kResultReadFailed

ResultCode PackageRun::Run() {
  ResultCode result = ReadLeadingHeader();
  const bool headerRead = result == kResultOk;
  // The digest is checked before anything of the package is shown: the
  // texts and the font of a package that fails it, or whose header cannot be
  // read, are never taken, and its failure is told in the built-in texts.
  if (headerRead) result = CheckIntegrity();
  verified_ = headerRead && result == kResultOk;
  TakeTextsAndFont();
  if (headerRead) {
    Notify(kEventIntegrity, 0);
    // A cancel while the check ran, or while its line was shown.
    if (result == kResultOk && state_.Cancelled()) result = kResultCancelled;
  }
  if (result == kResultOk) result = Interact();
  if (result == kResultOk) result = FindFolder();
  if (result == kResultOk) result = CheckRunningAndProgram();
  if (result == kResultOk) result = ReadTables();
  if (result == kResultOk) result = ApplyEntries();
  End(result);
  return result;
}

// The header up to the early documents: what the integrity check needs to
// have been read, since the texts it reports in come from here.
ResultCode PackageRun::ReadLeadingHeader() {
  PackageStart start;
  ResultCode rc = reader_.ReadStart(&start);
  version_ = start.Version;
  if (rc == kResultOk) rc = ReadNames();
  if (rc != kResultOk) return rc;

  state_.CodePage = 0;
  language_->StartFrom(state_);
  LanguageSection languages;
  rc = reader_.ReadLanguageSection(version_, &languages);
  state_.DeleteBackupsDefault = languages.DeleteBackupsDefault;
  for (uint16_t i = 0; rc == kResultOk && i < languages.BlockCount; ++i)
    rc = ReadLanguageBlock(reader_, *language_, state_.SystemCodePage, version_);
  if (rc != kResultOk) return rc;

  if (version_ >= 152) {
    WYM_READ(reader_.ReadDisplayMode(&displayMode_));
    rc = ReadDocuments(reader_, state_, version_, docs_);
  }
  return rc;
}

// The names and the password. The texts are taken as far as they were read,
// even when the header ends early: the failure message names the title.
ResultCode PackageRun::ReadNames() {
  PackageNames names;
  const ResultCode rc = reader_.ReadNames(&names);
  char* const into[] = {state_.Title, state_.OldVersionName, state_.NewVersionName, state_.Copyright};
  const ShortText* const texts[] = {&names.Title, &names.OldVersionName, &names.NewVersionName, &names.Copyright};
  for (uint32_t i = 0; i < 4 && i < names.FieldsRead; ++i) CopyText(into[i], texts[i]->Text);
  // The backups are named after the old version, and the summary names both.
  if (names.FieldsRead >= 2) package_.OldVersionName = state_.OldVersionName;
  if (names.FieldsRead >= 3) package_.NewVersionName = state_.NewVersionName;
  passwordFlag_ = names.PasswordFlag;
  if (names.FieldsRead >= 6) std::memcpy(state_.PasswordDigest, names.PasswordDigest, sizeof names.PasswordDigest);
  return rc == kResultOk ? kResultOk : kResultReadFailed;
}

// The texts of a package that passed its digest (the built-in ones when it
// took no block); of any other, the built-in texts and the fallback font.
void PackageRun::TakeTextsAndFont() {
  // The fallback font serves a package that could not be read or failed its
  // digest, and a face name too long for a font description (it would name
  // some other font).
  const uint32_t systemCodePage = sys_.AnsiCodePage();
  const bool japaneseSystem = systemCodePage == 932;
  const char* fallback = japaneseSystem ? "MS UI Gothic" : "Arial";
  if (!verified_ && !japaneseSystem) {
    // Nothing of the package can be trusted: its failure is told in the
    // built-in English texts, which every Western font draws.
    state_.CodePage = int32_t(systemCodePage);
    CopyText(state_.FontFace, fallback);
    state_.FontSize = kBuiltinFontSize;
    LoadEnglishTexts(state_);
  } else if (!verified_ || !InstallLanguage(*language_, state_)) {
    state_.CodePage = 932;
    CopyText(state_.FontFace, kBuiltinFace);
    state_.FontSize = kBuiltinFontSize;
    LoadBuiltinTexts(state_);
  }
  if (state_.Ui) {
    if (verified_ && std::strlen(state_.FontFace) <= kMaxFaceLength)
      state_.Ui->MakeWindowFont(state_.FontFace, state_.FontSize);
    else
      state_.Ui->MakeWindowFont(fallback, verified_ ? state_.FontSize : kBuiltinFontSize);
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
    package_.OldVersionName = state_.OldVersionName;
  }
  if (state_.NewVersionName[0] == 0) {
    CopyText(state_.NewVersionName, "New Version");
    package_.NewVersionName = state_.NewVersionName;
  }

  std::vector<char> line;
  Notify(kEventCaption, uintptr_t(Format(caption_, TextId::kCaption)));
  Notify(kEventDescription, uintptr_t(Format(line, TextId::kHeaderLine)));
  Notify(kEventCopyright, 0);
  Notify(kEventCheckBoxDefault, 0);

  ShowFirstAt(0);
  if (!state_.Unattended && state_.Ui) {
    std::vector<char> question;
    if (!state_.Ui->AskYesNo(Format(question, TextId::kConfirmQuestion), caption_.data())) return kResultCancelled;
  }
  ShowFirstAt(1);
  if (passwordFlag_ == 1) return DialogResult(state_.Ui ? state_.Ui->PasswordDialog(state_) : 1);
  return kResultOk;
}

ResultCode PackageRun::FindFolder() {
  FolderSection folder;
  WYM_READ(reader_.ReadFolderSection(version_, &folder));
  confirmFolder_ = folder.ConfirmFolder;
  ShowFirstAt(2);

  FolderSearchOutcome found = SearchTargetFolder(reader_, folder.RuleCount, version_, state_);
  if (found.Result != kResultOk) return found.Result;
  if (version_ >= 156 && confirmFolder_ == 1 && found.FoundKind >= 1 && found.FoundKind <= 4) {
    if (ResultCode rc = DialogResult(state_.Ui ? state_.Ui->FolderDialog(state_) : 1)) return rc;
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
    RunningRule running;
    WYM_READ(reader_.ReadRunningRule(&running));
    if (running.Kind == kRunningWindow) {
      if (running.Wait == 1) Notify(kEventWaitingForApp, uintptr_t(state_.Title));
      // Reading goes on: the result 2 stands once the modify table is read.
      if (CheckWindowRule(sys_, running.WindowTitle.Text, running.WindowClass.Text, running.Wait) ==
          kResultAppRunning)
        pendingRunning_ = true;
    } else if (running.Kind == kRunningProcess) {
      if (running.Wait == 1) Notify(kEventWaitingForApp, uintptr_t(state_.Title));
      ResultCode rc = CheckProgramRunning(sys_, running.Executable.Text, running.Wait);
      if (rc != kResultOk) return rc;
    }
    ShortText program;
    WYM_READ(reader_.ReadProgramToRun(&program));
    CopyText(state_.ProgramToRun, program.Text);
    if (version_ <= 150) {
      ResultCode rc = ReadDocuments(reader_, state_, version_, docs_);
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

ResultCode PackageRun::ReadEntry(FileEntry& entry, PackageTable table) {
  uint8_t nameLength = 0;
  WYM_READ(reader_.ReadEntry(version_, options_, table, &entry, &nameLength));
  if (!IsSafeEntryName(entry.Name.data(), nameLength, &sys_)) return kResultReadFailed;
  if (table == kDeleteTable) return kResultOk;
  if (!EntryDataInside(entry, table, options_.DataCompressed == 1, package_.Size)) return kResultReadFailed;
  entry.AlreadyCurrent = 0;
  return kResultOk;
}

ResultCode PackageRun::ReadTables() {
  const ResultCode read = reader_.ReadTableOptions(version_, &options_);
  state_.HasNewDigests = options_.HasNewDigests;
  state_.IgnoreMissingOld = options_.IgnoreMissingOld;
  state_.OverwriteExisting = options_.OverwriteExisting;
  state_.IgnoreMissingDelete = options_.IgnoreMissingDelete;
  state_.DataCompressed = options_.DataCompressed;
  state_.VerifyMethod = options_.VerifyMethod;
  WYM_READ(read);

  uint32_t counts[kTableCount] = {0, 0, 0};
  WYM_READ(reader_.ReadTableCounts(counts));
  FileTable* tables[kTableCount] = {&modify_, &add_, &remove_};
  for (int t = 0; t < kTableCount; ++t) {
    const PackageTable table = PackageTable(t);
    if (table == kAddTable && pendingRunning_) return kResultAppRunning;
    // Each table is checked just before it is read, so that a pending result
    // after the modify table is not hidden by a damaged later count.
    WYM_READ(reader_.CheckTableFits(version_, options_, table, counts[t]));
    tables[t]->resize(counts[t]);
    for (FileEntry& entry : *tables[t]) {
      if (state_.Cancelled()) return kResultCancelled;
      ResultCode rc = ReadEntry(entry, table);
      if (rc != kResultOk) return rc;
    }
  }
  return kResultOk;
}

// Before anything in the target folder is looked at: a run that died there
// is finished first, and the folder is held for this run. A table that
// names the journal itself is refused, since the run could not keep both.
ResultCode PackageRun::TakeFolder() {
  RunJournal* journal = state_.Journal;
  if (journal == nullptr) return kResultOk;
  for (const FileTable* table : {&modify_, &add_, &remove_})
    for (const FileEntry& entry : *table)
      if (IsJournalName(entry.Name.c_str())) return kResultReadFailed;
  if (journal->IsOpen()) {
    // A batch keeps one journal, and its records stay inside its folder: a
    // package that finds another folder cannot be journalled, so it stops
    // the run before it changes anything.
    if (journal->Folder() != state_.TargetFolder) return kResultNewOpenFailed;
  } else {
    RecoveryOutcome outcome = RecoveryOutcome::None;
    uint32_t e = journal->Open(state_.TargetFolder, &outcome);
    if (e == kErrSharingViolation || e == kErrLockViolation) return kResultFolderBusy;
    if (outcome != RecoveryOutcome::None) Notify(kEventRecovered, uintptr_t(outcome));
    if (outcome == RecoveryOutcome::Refused) return kResultForeignJournal;
    if (e != 0) return kResultNewOpenFailed;
  }
  return journal->Package(state_.OldVersionName, state_.NewVersionName) ? kResultOk : kResultNewOpenFailed;
}

// A run of this package that had succeeded was found completed in the folder
// by the recovery: the installation is the new version, whatever the
// verification of the old files would now say.
bool PackageRun::AlreadyApplied() const {
  return state_.Journal != nullptr && state_.Journal->WasApplied(state_.OldVersionName, state_.NewVersionName);
}

ResultCode PackageRun::ApplyEntries() {
  ResultCode rc = TakeFolder();
  if (rc != kResultOk) return rc;
  if (AlreadyApplied()) {
    Notify(kEventAlreadyNew, 0);
    return kResultOk;
  }
  rc = VerifyOldFiles(modify_, add_, remove_, options_.VerifyMethod, state_);
  if (rc != kResultOk) return rc;
  rc = CheckFreeSpace();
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

// Before the first change: the files this package writes (new and rebuilt
// ones; the backups are renames and take no room) must fit the free space
// of the folder's volume, with a margin for the journal and the file
// system's own blocks. A volume that tells no figure is not checked.
ResultCode PackageRun::CheckFreeSpace() {
  uint64_t free = 0;
  if (sys_.FreeSpace(state_.TargetFolder, &free) != 0) return kResultOk;
  uint64_t writes = 0;
  auto add = [&writes](uint64_t bytes) { writes = bytes > ~uint64_t(0) - writes ? ~uint64_t(0) : writes + bytes; };
  for (const FileEntry& entry : modify_)
    if (entry.AlreadyCurrent != 1) add(PlannedModifyBytes(stream_, entry, package_, state_));
  for (const FileEntry& entry : add_)
    if (entry.AlreadyCurrent != 1) add(entry.DataSize);
  if (writes == 0) return kResultOk;
  add((1u << 20) + writes / 64);
  if (writes <= free) return kResultOk;
  const uint64_t figures[2] = {writes, free};
  Notify(kEventNoSpace, uintptr_t(figures));
  return kResultNoSpace;
}

void PackageRun::End(ResultCode result) {
  if (result == kResultOk) {
    Show(1);
  } else if (result != kResultCancelled && verified_) {
    // The failure document, when one was read before the failure; never one
    // of a package that failed its digest or could not be read up to it.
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
