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
#include "package/package_walk.h"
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
  const uint32_t codePage = sys->PathCodePage();
  for (size_t i = 0; i < length;) {
    lastStart = i;
    i += (i + 1 < length && sys->IsLeadByte(codePage, uint8_t(text[i]))) ? 2 : 1;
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

// The values of one package; they live for one call of ApplyPackage. The
// walk reads the sections in their order; the hooks below take what the run
// needs and stop where it shows, asks or checks.
class PackageRun final : private PackageWalk<PackageRun> {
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
  friend class PackageWalk<PackageRun>;

  // The walk's hooks, in file order.
  ResultCode OnNames(const PackageNames& names, ResultCode read);
  ResultCode OnLanguageSection(const LanguageSection& section, ResultCode read);
  ResultCode OnLanguageBlock(uint16_t index);
  ResultCode OnDisplayMode(uint8_t mode, ResultCode read);
  ResultCode OnDocuments(DocumentPlace place);
  ResultCode OnLeadingHeader(ResultCode read);
  ResultCode OnFolderSection(const FolderSection& section, ResultCode read);
  ResultCode OnFolderRules(uint8_t count);
  ResultCode OnRunningRule(const RunningRule& rule, ResultCode read);
  ResultCode OnProgramToRun(const ShortText& program, ResultCode read);
  ResultCode OnSettings();
  ResultCode OnTableOptions(const TableOptions& options, ResultCode read);
  ResultCode OnTableCounts(const uint32_t counts[kTableCount], ResultCode read);
  ResultCode OnTable(PackageTable table, uint32_t count, ResultCode fits);
  ResultCode OnEntry(PackageTable table, uint32_t index);

  void TakeTextsAndFont();
  ResultCode CheckIntegrity();
  ResultCode Interact();
  ResultCode TakeFolder();
  bool AlreadyApplied() const;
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
  void ShowFirstAt(DisplayMode mode) {
    if (displayMode_ == mode && !firstShown_ && docs_.Doc[0]) {
      firstShown_ = true;
      Show(0);
    }
  }
  const char* Format(std::vector<char>& out, TextId id) {
    out.assign(kFormatRoom, 0);
    FormatText(sys_, state_.CodePage, out.data(), state_.Text(id), state_.Title, package_.OldVersionName.c_str(),
               package_.NewVersionName.c_str());
    return out.data();
  }

  FileStream& stream_;
  BoundedStream header_;  // the package up to its digest
  PackageReader reader_;  // every header and table read goes through it
  PackageRecord& package_;
  RunState& state_;
  Platform& sys_;

  uint8_t passwordFlag_ = 0;
  uint8_t displayMode_ = kShowBeforeSearch;
  uint8_t confirmFolder_ = 0;
  bool pendingRunning_ = false;  // a window rule found the application
  bool firstShown_ = false;
  bool verified_ = false;                                         // the header was read and the digest matches
  std::unique_ptr<LanguageChoice> language_{new LanguageChoice};  // kept aside until verified_
  Documents docs_;
  FileTable modify_, add_, remove_;
  std::vector<char> caption_;
};

#define WYM_READ(expr) \
  if ((expr) != kResultOk) return kResultReadFailed

ResultCode PackageRun::Run() {
  ResultCode result = Walk(reader_);
  if (result == kResultOk) result = ApplyEntries();
  End(result);
  return result;
}

// The names and the password. The texts are taken as far as they were read,
// even when the header ends early: the failure message names the title.
ResultCode PackageRun::OnNames(const PackageNames& names, ResultCode read) {
  // The backups are named after the old version, and the summary names both.
  if (names.FieldsRead >= 1) CopyText(state_.Title, names.Title.Text);
  if (names.FieldsRead >= 2) package_.OldVersionName = names.OldVersionName.Text;
  if (names.FieldsRead >= 3) package_.NewVersionName = names.NewVersionName.Text;
  if (names.FieldsRead >= 4) CopyText(state_.Copyright, names.Copyright.Text);
  passwordFlag_ = names.PasswordFlag;
  if (names.FieldsRead >= 6) std::memcpy(state_.PasswordDigest, names.PasswordDigest, sizeof names.PasswordDigest);
  WYM_READ(read);
  state_.CodePage = 0;
  language_->StartFrom(state_);
  return kResultOk;
}

ResultCode PackageRun::OnLanguageSection(const LanguageSection& section, ResultCode read) {
  state_.DeleteBackupsDefault = section.DeleteBackupsDefault;
  return read;
}

ResultCode PackageRun::OnLanguageBlock(uint16_t) {
  return ReadLanguageBlock(Reader(), *language_, state_.SystemCodePage, Version());
}

ResultCode PackageRun::OnDisplayMode(uint8_t mode, ResultCode read) {
  WYM_READ(read);
  displayMode_ = mode;
  return kResultOk;
}

ResultCode PackageRun::OnDocuments(DocumentPlace place) {
  const ResultCode rc = ReadDocuments(Reader(), state_, Version(), docs_);
  if (rc != kResultOk || place == DocumentPlace::kEarly) return rc;
  // These packages have no display mode; the moment of showing before the
  // search has passed before their documents are read, so the first one is
  // shown here, once, before the file tables.
  ShowFirstAt(kShowBeforeSearch);
  return kResultOk;
}

// The header up to the early documents was read (or failed): the integrity
// check needs it, since the texts it reports in come from there. The digest
// is checked before anything of the package is shown: the texts and the
// font of a package that fails it, or whose header cannot be read, are
// never taken, and its failure is told in the built-in texts.
ResultCode PackageRun::OnLeadingHeader(ResultCode result) {
  const bool headerRead = result == kResultOk;
  if (headerRead) result = CheckIntegrity();
  verified_ = headerRead && result == kResultOk;
  TakeTextsAndFont();
  if (headerRead) {
    Notify(kEventIntegrity, 0);
    // A cancel while the check ran, or while its line was shown.
    if (result == kResultOk && state_.Cancelled()) result = kResultCancelled;
  }
  if (result == kResultOk) result = Interact();
  return result;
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
  // The backups are named after the old version: the record carries the
  // name that the rollback and the clean-up will look for.
  if (package_.OldVersionName.empty()) package_.OldVersionName = "Old Version";
  if (package_.NewVersionName.empty()) package_.NewVersionName = "New Version";

  std::vector<char> line;
  Notify(kEventCaption, uintptr_t(Format(caption_, TextId::kCaption)));
  Notify(kEventDescription, uintptr_t(Format(line, TextId::kHeaderLine)));
  Notify(kEventCopyright, 0);
  Notify(kEventCheckBoxDefault, 0);

  ShowFirstAt(kShowBeforeConfirmation);
  if (!state_.Unattended && state_.Ui) {
    std::vector<char> question;
    if (!state_.Ui->AskYesNo(Format(question, TextId::kConfirmQuestion), caption_.data())) return kResultCancelled;
  }
  ShowFirstAt(kShowBeforePassword);
  if (passwordFlag_ == 1) return state_.Ui ? state_.Ui->PasswordDialog(state_) : kResultCancelled;
  return kResultOk;
}

ResultCode PackageRun::OnFolderSection(const FolderSection& section, ResultCode read) {
  WYM_READ(read);
  confirmFolder_ = section.ConfirmFolder;
  ShowFirstAt(kShowBeforeSearch);
  return kResultOk;
}

ResultCode PackageRun::OnFolderRules(uint8_t count) {
  FolderSearchOutcome found = SearchTargetFolder(Reader(), count, Version(), state_);
  if (found.Result != kResultOk) return found.Result;
  if (Version() >= kConfirmFolderVersion && confirmFolder_ == 1 && found.FoundByRule()) {
    if (ResultCode rc = state_.Ui ? state_.Ui->FolderDialog(state_) : kResultCancelled; rc != kResultOk) return rc;
  }

  // Names are appended directly to the folder. A double-byte character whose
  // second byte is 0x5C is no separator and gets one after it.
  if (!EndsWithBackslash(&sys_, state_.TargetFolder)) {
    const size_t length = std::strlen(state_.TargetFolder);
    if (length + 1 >= size_t(kTextSize)) return kResultFolderNotFound;  // no room for any name
    state_.TargetFolder[length] = '\\';
    state_.TargetFolder[length + 1] = 0;
  }
  ShowFirstAt(kShowAfterSearch);
  return kResultOk;
}

ResultCode PackageRun::OnRunningRule(const RunningRule& running, ResultCode read) {
  WYM_READ(read);
  if (running.Kind == kRunningWindow) {
    if (running.Wait == 1) Notify(kEventWaitingForApp, uintptr_t(state_.Title));
    // Reading goes on: the result 2 stands once the modify table is read.
    if (CheckWindowRule(sys_, running.WindowTitle.Text, running.WindowClass.Text, running.Wait) == kResultAppRunning)
      pendingRunning_ = true;
  } else if (running.Kind == kRunningProcess) {
    if (running.Wait == 1) Notify(kEventWaitingForApp, uintptr_t(state_.Title));
    return CheckProgramRunning(sys_, running.Executable.Text, running.Wait);
  }
  return kResultOk;
}

ResultCode PackageRun::OnProgramToRun(const ShortText& program, ResultCode read) {
  WYM_READ(read);
  CopyText(state_.ProgramToRun, program.Text);
  return kResultOk;
}

ResultCode PackageRun::OnSettings() {
  ShowFirstAt(kShowBeforeFiles);
  Notify(kEventTargetFolder, 0);
  Notify(kEventTablesNext, 0);
  return kResultOk;
}

// The options stay the walk's (Options()) and go to the verification and
// the file operations with the tables; the record keeps how the package
// tells a difference, for a batch that passes over every package.
ResultCode PackageRun::OnTableOptions(const TableOptions& options, ResultCode read) {
  package_.VerifyMethod = options.VerifyMethod;
  return read == kResultOk ? kResultOk : kResultReadFailed;
}

ResultCode PackageRun::OnTableCounts(const uint32_t[kTableCount], ResultCode read) {
  return read == kResultOk ? kResultOk : kResultReadFailed;
}

// Each table is checked just before it is read, so that a pending result
// after the modify table is not hidden by a damaged later count.
ResultCode PackageRun::OnTable(PackageTable table, uint32_t count, ResultCode fits) {
  if (table == kAddTable && pendingRunning_) return kResultAppRunning;
  WYM_READ(fits);
  FileTable* const tables[kTableCount] = {&modify_, &add_, &remove_};
  tables[table]->resize(count);
  return kResultOk;
}

ResultCode PackageRun::OnEntry(PackageTable table, uint32_t index) {
  if (state_.Cancelled()) return kResultCancelled;
  FileTable* const tables[kTableCount] = {&modify_, &add_, &remove_};
  FileEntry& entry = (*tables[table])[index];
  uint8_t nameLength = 0;
  WYM_READ(ReadEntry(table, &entry, &nameLength));
  if (!IsSafeEntryName(entry.Name.data(), nameLength, &sys_)) return kResultReadFailed;
  if (table == kDeleteTable) return kResultOk;
  if (!EntryDataInside(entry, table, Options().DataCompressed == 1, package_.Size)) return kResultReadFailed;
  entry.AlreadyCurrent = 0;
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
    OsError e = journal->Open(state_.TargetFolder, &outcome);
    if (e == kErrSharingViolation || e == kErrLockViolation) return kResultFolderBusy;
    if (outcome != RecoveryOutcome::None) Notify(kEventRecovered, uintptr_t(outcome));
    if (outcome == RecoveryOutcome::Refused) return kResultForeignJournal;
    if (e) return kResultNewOpenFailed;
  }
  return journal->Package(package_.OldVersionName.c_str(), package_.NewVersionName.c_str()) ? kResultOk
                                                                                            : kResultNewOpenFailed;
}

// A run of this package that had succeeded was found completed in the folder
// by the recovery: the installation is the new version, whatever the
// verification of the old files would now say.
bool PackageRun::AlreadyApplied() const {
  return state_.Journal != nullptr &&
         state_.Journal->WasApplied(package_.OldVersionName.c_str(), package_.NewVersionName.c_str());
}

ResultCode PackageRun::ApplyEntries() {
  ResultCode rc = TakeFolder();
  if (rc != kResultOk) return rc;
  if (AlreadyApplied()) {
    package_.CompletedByRecovery = true;
    Notify(kEventAlreadyNew, 0);
    return kResultOk;
  }
  rc = VerifyOldFiles(modify_, add_, remove_, Options(), state_);
  if (state_.IsBatch == 1) {
    // A batch tries its packages in turn: one that is not for this
    // installation says how far off it was, so that the run can tell at the
    // end where the installation stood; one whose files are all new already
    // has nothing to do and is passed over too.
    if (IsNotThisVersion(rc)) {
      CompareInstallation(modify_, add_, remove_, Options(), state_, package_);
      return state_.Cancelled() ? kResultCancelled : rc;
    }
    if (rc == kResultOk && NothingToDo(modify_, add_, remove_)) {
      package_.AtNewVersion = true;
      return kResultNothingToDo;
    }
  }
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
    if ((rc = ApplyModify(stream_, entry, Options(), package_, state_)) != kResultOk) return rc;
    progress();
  }
  for (FileEntry& entry : add_) {
    if ((rc = ApplyAdd(stream_, entry, Options(), package_, state_)) != kResultOk) return rc;
    progress();
  }
  for (FileEntry& entry : remove_) {
    if ((rc = ApplyDelete(entry, Options(), package_, state_)) != kResultOk) return rc;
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
  if (sys_.FreeSpace(state_.TargetFolder, &free) != kErrSuccess) return kResultOk;
  uint64_t writes = 0;
  auto add = [&writes](uint64_t bytes) { writes = bytes > ~uint64_t(0) - writes ? ~uint64_t(0) : writes + bytes; };
  for (const FileEntry& entry : modify_)
    if (entry.AlreadyCurrent != 1) add(PlannedModifyBytes(stream_, entry, Options(), package_, state_));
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
  if (state.Sys == nullptr || package.Offset > uint64_t(INT64_MAX)) return kResultReadFailed;
  PackageRun run(stream, package, state);
  return run.Run();
}

}  // namespace wym
