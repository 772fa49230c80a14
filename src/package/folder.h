// Finding the installation folder from the package's rules.
//
// Contract: runs on the worker thread inside ApplyPackage. The rules are
// read through the driver's PackageReader one at a time and evaluated in
// between, against the platform's registry, INI files and special folders
// (RunState.Sys); a rule that asks the user goes through RunState.Ui. The
// folder found is left in RunState.TargetFolder; nothing is kept between
// calls.
#pragma once

#include <cstdint>
#include <vector>

#include "model/result_code.h"
#include "model/run_state.h"
#include "package/package_reader.h"

namespace wym {

struct FolderSearchOutcome {
  ResultCode Result = kResultOk;
  int FoundKind = 0;  // kind of the rule that found the folder; 0 also when none did
  // A rule that looks the folder up (any kind but asking the user) found it.
  bool FoundByRule() const { return FoundKind >= kRuleRegistryValue && FoundKind <= kRuleLookupList; }
};

// Reads ruleCount rules and evaluates them in order until one yields a
// folder (RunState.TargetFolder); the later ones are read through but not
// evaluated. kResultReadFailed stops at once.
FolderSearchOutcome SearchTargetFolder(PackageReader& reader, uint8_t ruleCount, uint16_t version, RunState& state);

// 0 or kResultFolderNotFound; slot 0 is copied into folder in every case.
// The registry and the program-files folder are read as the view sees them.
ResultCode ResolveLookupList(RunState& state, const LookupList& entries, char* folder /*260*/,
                             RegView view = RegView::k32);

// The three texts of a rule or a lookup entry, read in the package's code
// page, in the platform's path encoding, in place.
bool InPathEncoding(Platform& sys, ShortText& a, ShortText& b, ShortText& c);

// %0..%9 by the slots, "%x" gives x, a trailing "%" is dropped. Returns false
// when the result would not fit size bytes (out is then truncated).
bool ExpandSlots(const char* text, const char slots[10][kTextSize], char* out, uint32_t size);

}  // namespace wym
