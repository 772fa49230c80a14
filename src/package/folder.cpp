#include "package/folder.h"

#include <cstring>

#include "io/paths.h"
#include "platform/platform.h"
#include "model/run_ui.h"

namespace wym {

namespace {

// Expanded texts may grow beyond a package string; they are held in buffers
// of this size (511 characters and the terminator).
constexpr uint32_t kExpandedSize = 512;
constexpr int kSlotCount = 10;

// Appends text to out (holding a terminated text) within size bytes; false,
// and out unchanged, when it would not fit.
bool Append(char* out, uint32_t size, const char* text) {
  size_t have = std::strlen(out);
  size_t add = std::strlen(text);
  if (have + add >= size) return false;
  std::memcpy(out + have, text, add + 1);
  return true;
}

constexpr uint8_t kProgramFilesIndex = 2;

// Whether the system has a program-files folder of its own beside the 32-bit one.
bool ProgramFilesDiffer(const RunState& state) {
  return state.NativeProgramFiles[0] != 0 &&
         std::strcmp(state.SpecialFolders[kProgramFilesIndex], state.NativeProgramFiles) != 0;
}

// The special folder of an index as a view sees it: in the 64-bit view the
// program-files folder is the system's own, in the 32-bit one that of the
// 32-bit programs (the table's).
const char* SpecialFolder(const RunState& state, RegView view, uint8_t index) {
  return index == kProgramFilesIndex && view == RegView::k64 && ProgramFilesDiffer(state) ? state.NativeProgramFiles
                                                                                          : state.SpecialFolders[index];
}

// A special folder (index 0..5) and a backslash unless it already ends with
// one, then the file; an index above 5 gives the file alone. False when the
// path would not fit its kTextSize buffer (out is then empty).
bool ComposeFolderPath(const RunState& state, RegView view, uint8_t index, const char* file, char* out /*kTextSize*/) {
  out[0] = 0;
  if (index < kSpecialFolderCount) {
    const char* folder = SpecialFolder(state, view, index);
    size_t len = std::strlen(folder);
    bool ok = Append(out, kTextSize, folder);
    if (ok && (len == 0 || folder[len - 1] != '\\')) ok = Append(out, kTextSize, "\\");
    if (!ok) {
      out[0] = 0;
      return false;
    }
  }
  if (!Append(out, kTextSize, file)) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Reads a registry value as a text into out (kTextSize bytes). A value that
// does not fit with its terminator, or whose bytes carry none, fails rather
// than being cut; out is left empty then.
bool QueryText(Platform& sys, RegKey key, const char* valueName, char* out /*kTextSize*/) {
  char value[kTextSize + 1];
  std::memset(value, 0, sizeof value);
  out[0] = 0;
  if (sys.RegQuery(key, valueName, value, kTextSize) != kErrSuccess) return false;
  if (std::strlen(value) >= size_t(kTextSize)) return false;
  std::memcpy(out, value, std::strlen(value) + 1);
  return true;
}

// Reads section/key of an INI file into out (kTextSize bytes), the empty
// text as default.
void ReadIni(Platform& sys, const char* section, const char* key, const char* file, char* out /*kTextSize*/) {
  out[0] = 0;
  uint32_t n = sys.IniRead(section, key, "", out, kTextSize, file);
  if (n >= uint32_t(kTextSize)) n = kTextSize - 1;
  out[n] = 0;
}

ResultCode EvaluateRegistryValue(RunState& state, RegView view, uint8_t root, const char* subkey,
                                 const char* valueName) {
  Platform& sys = *state.Sys;
  // Roots beyond the four known ones name no key: the rule finds nothing.
  if (root >= kRegRootCount) return kResultFolderNotFound;
  RegKey key = nullptr;
  if (sys.RegOpen(root, subkey, view, &key) != kErrSuccess) return kResultFolderNotFound;
  bool ok = QueryText(sys, key, valueName, state.TargetFolder);
  sys.RegCloseKey(key);
  if (!ok || state.TargetFolder[0] == 0) return kResultFolderNotFound;
  return kResultOk;
}

ResultCode EvaluateIniValue(RunState& state, RegView view, uint8_t folder, const char* file, const char* section,
                            const char* key) {
  char path[kTextSize];
  if (!ComposeFolderPath(state, view, folder, file, path)) {
    state.TargetFolder[0] = 0;
    return kResultFolderNotFound;
  }
  ReadIni(*state.Sys, section, key, path, state.TargetFolder);
  return state.TargetFolder[0] ? kResultOk : kResultFolderNotFound;
}

ResultCode EvaluateSpecialFolderPath(RunState& state, RegView view, uint8_t folder, const char* path) {
  // Composed in full before it is stored: a path too long for the folder
  // buffer leaves no cut-off folder behind.
  char composed[kTextSize];
  if (!ComposeFolderPath(state, view, folder, path, composed)) {
    state.TargetFolder[0] = 0;
    return kResultFolderNotFound;
  }
  std::memcpy(state.TargetFolder, composed, std::strlen(composed) + 1);
  return state.TargetFolder[0] ? kResultOk : kResultFolderNotFound;
}

ResultCode EvaluateInView(RunState& state, const FolderRule& rule, RegView view) {
  switch (rule.Kind) {
    case kRuleRegistryValue:
      return EvaluateRegistryValue(state, view, rule.Index, rule.Location.Text, rule.Name.Text);
    case kRuleIniValue:
      return EvaluateIniValue(state, view, rule.Index, rule.Location.Text, rule.Name.Text, rule.Key.Text);
    case kRuleSpecialFolderPath:
      return EvaluateSpecialFolderPath(state, view, rule.Index, rule.Location.Text);
    case kRuleLookupList:
      return ResolveLookupList(state, rule.Lookups, state.TargetFolder, view) == kResultOk ? kResultOk
                                                                                           : kResultFolderNotFound;
    default:
      return kResultOk;
  }
}

// Whether the rule may read anything that the two views see differently:
// the registry, or the program-files folder where the two are not the same.
bool DependsOnView(const RunState& state, const FolderRule& rule) {
  switch (rule.Kind) {
    case kRuleRegistryValue:
      return true;
    case kRuleIniValue:
    case kRuleSpecialFolderPath:
      return rule.Index == kProgramFilesIndex && ProgramFilesDiffer(state);
    case kRuleLookupList:  // its registry entries, or INI files in the program-files folder: tried again
      return true;
    default:
      return false;
  }
}

// A rule is evaluated as a 32-bit installer wrote it first (the 32-bit
// registry view, the 32-bit programs' folder), as the packages of this
// format expect. It finds nothing there when it yields no folder, or one
// that does not exist; then it is evaluated in the system's own view, whose
// folder is taken when it yields one and the first yielded none or this one
// exists. Otherwise the first outcome stands, whatever it was, so that the
// folder the run reports and uses is the one that exists.
ResultCode EvaluateRule(RunState& state, const FolderRule& rule) {
  if (rule.Kind == kRuleAskUser) return state.Ui ? state.Ui->FolderDialog(state) : kResultCancelled;
  Platform& sys = *state.Sys;
  const ResultCode first = EvaluateInView(state, rule, RegView::k32);
  if ((first == kResultOk && FolderExists(sys, state.TargetFolder)) || !DependsOnView(state, rule)) return first;
  char kept[kTextSize];
  std::memcpy(kept, state.TargetFolder, sizeof kept);
  const ResultCode second = EvaluateInView(state, rule, RegView::k64);
  if (second == kResultOk && (first != kResultOk || FolderExists(sys, state.TargetFolder))) return second;
  std::memcpy(state.TargetFolder, kept, sizeof kept);
  return first;
}

}  // namespace

// The three texts of a rule or a lookup entry (the package's code page) in
// the platform's path encoding, in place, once: its registry, INI and file
// calls take them so. False when one has no form there or outgrows its 255
// bytes.
bool InPathEncoding(Platform& sys, ShortText& a, ShortText& b, ShortText& c) {
  for (ShortText* t : {&a, &b, &c}) {
    char converted[sizeof t->Text];
    if (sys.PathFromAnsi(t->Text, converted, sizeof converted) != kErrSuccess) return false;
    std::memcpy(t->Text, converted, sizeof converted);
  }
  return true;
}

bool ExpandSlots(const char* text, const char slots[10][kTextSize], char* out, uint32_t size) {
  if (size == 0) return false;
  uint32_t n = 0;
  auto put = [&](char c) {
    if (n + 1 >= size) return false;
    out[n++] = c;
    return true;
  };
  bool ok = true;
  for (const char* p = text; *p && ok; ++p) {
    if (*p != '%') {
      ok = put(*p);
      continue;
    }
    char next = p[1];
    if (next == 0) break;  // a trailing "%" is dropped
    ++p;
    if (next >= '0' && next <= '9') {
      for (const char* s = slots[next - '0']; *s && ok; ++s) ok = put(*s);
    } else {
      ok = put(next);
    }
  }
  out[n] = 0;
  return ok;
}

ResultCode ResolveLookupList(RunState& state, const LookupList& entries, char* folder, RegView view) {
  Platform& sys = *state.Sys;
  char slots[kSlotCount][kTextSize];
  for (auto& slot : slots) slot[0] = 0;

  ResultCode result = kResultOk;
  char a[kExpandedSize], b[kExpandedSize], c[kExpandedSize];
  for (LookupEntry e : entries) {  // unpacked one at a time
    if (e.Kind != kLookupRegistryValue && e.Kind != kLookupIniValue) continue;
    // A slot beyond %9 cannot receive the value: the lookup fails.
    if (e.Slot >= kSlotCount) {
      result = kResultFolderNotFound;
      break;
    }
    char* slot = slots[e.Slot];
    if (!InPathEncoding(sys, e.Location, e.Name, e.Key)) {
      result = kResultFolderNotFound;
      break;
    }
    if (e.Kind == kLookupRegistryValue) {
      if (!ExpandSlots(e.Location.Text, slots, a, sizeof a) || !ExpandSlots(e.Name.Text, slots, b, sizeof b) ||
          e.Index >= kRegRootCount) {
        result = kResultFolderNotFound;
        break;
      }
      RegKey key = nullptr;
      if (sys.RegOpen(e.Index, a, view, &key) != kErrSuccess) {
        result = kResultFolderNotFound;
        break;
      }
      bool ok = QueryText(sys, key, b, slot);
      sys.RegCloseKey(key);
      if (!ok) {
        result = kResultFolderNotFound;
        break;
      }
    } else {
      char path[kTextSize];
      if (!ExpandSlots(e.Location.Text, slots, a, sizeof a) || !ExpandSlots(e.Name.Text, slots, b, sizeof b) ||
          !ExpandSlots(e.Key.Text, slots, c, sizeof c) || !ComposeFolderPath(state, view, e.Index, a, path)) {
        result = kResultFolderNotFound;
        break;
      }
      ReadIni(sys, b, c, path, slot);
    }
    if (slot[0] == 0) {
      result = kResultFolderNotFound;
      break;
    }
  }
  std::memcpy(folder, slots[0], std::strlen(slots[0]) + 1);
  return result;
}

FolderSearchOutcome SearchTargetFolder(PackageReader& reader, uint8_t ruleCount, uint16_t version, RunState& state) {
  FolderSearchOutcome outcome;
  bool found = false;
  for (uint8_t i = 0; i < ruleCount; ++i) {
    FolderRule rule;
    // A lookup list after the rule that found the folder is never evaluated: not kept.
    if (reader.ReadFolderRule(version, &rule, !found) != kResultOk) return {kResultReadFailed, 0};
    // Later rules are read through but no longer evaluated once a folder is found.
    if (found || !rule.Known) continue;
    // Texts with no form in the path encoding name nothing: the rule finds no folder.
    outcome.Result = InPathEncoding(*state.Sys, rule.Location, rule.Name, rule.Key) ? EvaluateRule(state, rule)
                                                                                    : kResultFolderNotFound;
    if (outcome.Result == kResultOk) {
      found = true;
      outcome.FoundKind = rule.Kind;
    }
  }
  return outcome;
}

}  // namespace wym
