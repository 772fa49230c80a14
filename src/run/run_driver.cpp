#include "run/run_driver.h"
#include "patch/journal.h"

#include <cstdio>
#include <cstring>

#include "io/file_stream.h"
#include "package/container.h"
#include "package/package.h"
#include "platform/platform.h"
#include "model/run_state.h"
#include "model/run_ui.h"
#include "model/texts.h"
#include "run/signed_image.h"
#include "model/worker_event.h"

namespace wym {

namespace {

// Lists the entries of a batch table, which follows its magic. The table
// must fit in what is left of the file before anything is allocated for it,
// and every entry must lie inside the file before any package runs: a
// package that would be read past the end is a read error of the
// container, not of whatever the previous packages left behind.
ResultCode ListBatch(FileStream& stream, RunState& state, ContainerKind kind) {
  state.IsBatch = 1;
  if (stream.Seek(int64_t(kSelfExtractOffset + 4), kSeekBegin) == kSeekFailed) return kResultReadFailed;
  BatchTable table;
  const ResultCode rc = ReadBatchTable(stream, kind, true, &table);
  if (table.Stopped == BatchField::kVersion || table.Version > kMaxBatchVersion) return kResultReadFailed;
  state.PackageCount = table.Count;
  state.Packages = std::move(table.Packages);
  if (rc != kResultOk) return kResultReadFailed;
  const uint64_t fileSize = stream.GetSize();
  for (const PackageRecord& r : state.Packages)
    if (!PackageInside(r.Offset, r.Size, fileSize)) return kResultReadFailed;
  return kResultOk;
}

ResultCode ListSingle(FileStream& stream, RunState& state) {
  state.PackageCount = 1;
  const uint64_t fileSize = stream.GetSize();
  if (fileSize == kSizeUnknown) return kResultReadFailed;
  // A signed file carries its certificate table behind the package.
  uint64_t end = ContainerEnd(stream, fileSize);
  if (end < kSelfExtractOffset + 4 || end > fileSize) end = fileSize;
  PackageRecord& record = state.Packages.emplace_back();
  record.Offset = kSelfExtractOffset;
  record.Size = end - kSelfExtractOffset;
  return kResultOk;
}

ResultCode ListContainer(FileStream& stream, RunState& state) {
  if (stream.OpenRead(state.ContainerPath, kShareRead, kAttrNormal) != kErrSuccess) return kResultOpenContainerFailed;
  // The magic says what follows; a batch's table is read from behind it.
  char magic[4];
  if (stream.ReadAt(kSelfExtractOffset, magic, 4, nullptr) != kErrSuccess) return kResultReadFailed;
  state.Packages.clear();
  switch (const ContainerKind kind = ContainerKindOf(magic)) {
    case ContainerKind::kBatch:
    case ContainerKind::kBatch64:
      return ListBatch(stream, state, kind);
    case ContainerKind::kPackage:
      return ListSingle(stream, state);
    case ContainerKind::kUnknown:
      break;
  }
  state.IsBatch = 0;
  return kResultNotWym;
}

// The drive letter of the Windows folder, then rest (":\\Program Files").
void DriveForm(const char* windowsFolder, const char* rest, char* out) {
  // Only a drive letter makes a drive form; a Windows folder without one
  // (missing, or a rooted path as the native build gives it) leaves it empty.
  const char c = windowsFolder[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
    out[0] = 0;
    return;
  }
  out[0] = c;
  std::strcpy(out + 1, rest);
}

// Every package of a batch was passed over. The installation is the
// newest version when every package that ends there found all its files
// new and none of those it deletes; otherwise it is none of the batch's
// versions, and the nearest package names the first file that differs.
// The run then ends as a package whose old files differ.
ResultCode WhereItStood(RunState& state) {
  const std::string& newest = state.Packages.back().NewVersionName;
  bool upToDate = true;
  for (const PackageRecord& r : state.Packages)
    if (r.NewVersionName == newest && !r.AtNewVersion) upToDate = false;
  if (upToDate) {
    state.UpToDate = 1;
    return kResultOk;
  }
  if (state.Nearest.FirstDifference[0] != 0)
    state.Ui->Notify(kEventFirstDifference, reinterpret_cast<uintptr_t>(state.Nearest.FirstDifference));
  // None of the versions: the failure of a package whose old files differ.
  return state.Packages.back().VerifyMethod == kVerifyMd5 ? kResultOldMd5Differs : kResultOldDateSizeDiffers;
}

}  // namespace

void FillSpecialFolders(RunState& state) {
  Platform& sys = *state.Sys;
  auto& f = state.SpecialFolders;
  const uint64_t shellVersion = sys.FileVersion("shell32.dll");
  if (!sys.WindowsFolder(f[0])) f[0][0] = 0;
  if (!sys.SystemFolder(f[1])) f[1][0] = 0;
  // The program-files folder is the 32-bit programs' one where the system
  // has two, as the packages of this format expect; the other is kept for
  // the rules that find nothing in the first.
  if (uint32_t(shellVersion >> 32) < 0x00050000u) {
    DriveForm(f[0], ":\\Program Files", f[2]);
    std::memcpy(state.NativeProgramFiles, f[2], kTextSize);
  } else {
    if (!sys.ShellFolderPath(ShellFolder::ProgramFiles, state.Window, state.NativeProgramFiles))
      state.NativeProgramFiles[0] = 0;
    if (!sys.ShellFolderPath(ShellFolder::ProgramFiles32, state.Window, f[2]))
      std::memcpy(f[2], state.NativeProgramFiles, kTextSize);
  }
  DriveForm(f[0], ":\\", f[3]);
  if (!sys.ShellFolderPath(ShellFolder::Desktop, state.Window, f[4])) f[4][0] = 0;
  if (!sys.ShellFolderPath(ShellFolder::Personal, state.Window, f[5])) f[5][0] = 0;
  for (auto& entry : f) entry[kTextSize - 1] = 0;
  state.NativeProgramFiles[kTextSize - 1] = 0;
}

void RunPackages(RunState& state, PackageHandler handler) {
  if (!handler) handler = ApplyPackage;
  state.IsBatch = 0;
  FileStream stream(*state.Sys);
  FillSpecialFolders(state);

  ResultCode result = ListContainer(stream, state);
  bool anyApplied = false;
  if (result == kResultOk) {
    for (size_t i = 0; i < state.Packages.size(); ++i) {
      PackageRecord& record = state.Packages[i];
      ResultCode r = handler(stream, record, state);
      if (state.IsBatch == 1 && IsNotThisVersion(r)) {
        // The installation is not this package's old version: try the next step.
        result = kResultOk;
        state.Ui->Notify(kEventPackageSkipped, 0);
        continue;
      }
      record.Applied = 1;
      result = r;
      if (r != kResultOk) break;
      anyApplied = true;
      // A step of a batch is done: a run that dies in a later step comes
      // back to this version, the one the next step starts from.
      if (state.Journal != nullptr && i + 1 < state.Packages.size())
        state.Journal->Phase(JournalPhase::StepApplied, state.DeleteBackupsDefault != 0);
    }
  }
  // A batch that applied nothing either finds the installation already at
  // its newest version or at none it knows; the second is a failure.
  if (result == kResultOk && state.IsBatch == 1 && !state.Packages.empty() && !anyApplied) result = WhereItStood(state);
  stream.Close();
  state.Result = int32_t(result);
  // No package got as far as its texts: the failure is still told in words.
  if (result != kResultOk && state.CodePage == 0) LoadRunFailureTexts(state);

  RunUi& ui = *state.Ui;
  switch (result) {
    case kResultOk:
      // Every new file is on the disk: from here on the update stands, even
      // if the program dies before the user closes it.
      if (state.Journal != nullptr) state.Journal->Phase(JournalPhase::Applied, state.DeleteBackupsDefault != 0);
      if (state.UpToDate == 1) {
        ui.Notify(kEventAlreadyNew, 0);
      } else if (state.PackageCount > 1) {
        ui.Notify(kEventSeparator, 0);
        for (const PackageRecord& record : state.Packages)
          ui.Notify(kEventSummary, reinterpret_cast<uintptr_t>(&record));
        ui.Notify(kEventSeparator, 0);
      }
      ui.NotifyFinal(kEventSuccess, 0);
      break;
    case kResultCancelled:
      ui.NotifyFinal(kEventCancelled, 0);
      break;
    case kResultAppRunning:
      ui.NotifyFinal(kEventAppRunning, 0);
      break;
    default:
      ui.NotifyFinal(kEventFailure, CodeOf(result));
      break;
  }
}

}  // namespace wym
