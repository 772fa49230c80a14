/*
 * Reduces the results of a finished run to one outcome and gives that outcome a name for the log.
 * Failure codes map straight to an outcome, several to one where the remedy is the same. Success
 * is looked at more closely, through the Failed and UpToDate marks and the package records,
 * because a run can end well without changing a file.
 */
#include "run/outcome.h"

#include "model/result_code.h"
#include "model/run_state.h"

namespace wym {

RunOutcome OutcomeOf(const RunResults& state) {
  switch (ResultCode(state.Result)) {
    case kResultOk: {
      // Tested before the records, because the result code alone would read as success here.
      if (state.Failed) return RunOutcome::kFailed;  // no run took place (no worker, no window)
      bool applied = false, changed = false;
      for (const PackageRecord& record : state.Packages) {
        applied = applied || record.Applied == 1;
        // A run that a kill interrupted after its success, completed now,
        // is an update that took place.
        changed = changed || !record.Backups.empty() || record.CompletedByRecovery;
      }
      // A batch that skipped every package found its newest version installed.
      if (state.UpToDate == 1) return RunOutcome::kUpToDate;
      // Packages were there but none applied. An empty list passes this test and ends as
      // kUpToDate, with changed still false.
      if (!applied && !state.Packages.empty()) return RunOutcome::kWrongVersion;
      return changed ? RunOutcome::kUpdated : RunOutcome::kUpToDate;
    }
    case kResultCancelled:
      return RunOutcome::kCancelled;
    case kResultAppRunning:
      return RunOutcome::kAppRunning;
    case kResultFolderNotFound:
      return RunOutcome::kNotInstalled;
    case kResultOldMissing:
    case kResultOldMd5Differs:
    case kResultOldDateSizeDiffers:
    case kResultAddExists:
      return RunOutcome::kWrongVersion;
    case kResultOpenContainerFailed:
    case kResultReadFailed:
    case kResultNotWym:
    case kResultUnknownPackageVersion:
    case kResultBadDiff:
    case kResultUnknownDiffVersion:
    case kResultIntegrityMismatch:
      return RunOutcome::kDamaged;
    case kResultNoSpace:
      return RunOutcome::kNoSpace;
    case kResultFolderBusy:
      return RunOutcome::kFolderBusy;
    case kResultNeedsPerson:
      return RunOutcome::kNeedsPerson;
    default:
      return RunOutcome::kFailed;
  }
}

const char* OutcomeName(RunOutcome outcome) {
  // Indexed by the value of RunOutcome, so a new outcome needs its name at the same position.
  static const char* const kNames[] = {
      "updated",
      "already up to date",
      "cancelled",
      "application running",
      "installation not found",
      "not this version (the installed files differ)",
      "damaged or unreadable update file",
      "not enough disk space",
      "another update is running on the folder",
      "needs a person",
      "failed",
  };
  const int i = int(outcome);
  // A value outside the table, negative ones included, reads as "failed" and never indexes past
  // the end.
  return i >= 0 && i < int(sizeof kNames / sizeof kNames[0]) ? kNames[i] : "failed";
}

}  // namespace wym
