#include "package/folder.h"

#include <cstring>

#include "io/byte_stream.h"
#include "platform/platform.h"
#include "model/run_ui.h"

namespace wym {

namespace {

// Expanded texts may grow beyond a package string; they are held in buffers
// of this size (511 characters and the terminator).
constexpr uint32_t kExpandedSize = 512;
constexpr int kSlotCount = 10;
// Smallest lookup entry on the stream: kind, index, three empty strings, slot.
constexpr uint64_t kMinLookupEntryBytes = 6;

// The table readers below answer true on success.
bool ReadByte(ByteStream& stream, uint8_t* out) { return ReadU8(stream, out) == 0; }

bool ReadShort(ByteStream& stream, char* out /*kTextSize*/) {
  uint32_t n = 0;
  if (stream.ReadShortString(out, &n) != 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

// Appends text to out (holding a terminated text) within size bytes; false,
// and out unchanged, when it would not fit.
bool Append(char* out, uint32_t size, const char* text) {
  size_t have = std::strlen(out);
  size_t add = std::strlen(text);
  if (have + add >= size) return false;
  std::memcpy(out + have, text, add + 1);
  return true;
}

// A special folder (index 0..5) and a backslash unless it already ends with
// one, then the file; an index above 5 gives the file alone. False when the
// path would not fit its kTextSize buffer (out is then empty).
bool ComposeFolderPath(const RunState& state, uint8_t index, const char* file, char* out /*kTextSize*/) {
  out[0] = 0;
  if (index < kSpecialFolderCount) {
    const char* folder = state.SpecialFolders[index];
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
  if (sys.RegQuery(key, valueName, value, kTextSize) != 0) return false;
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

ResultCode EvaluateRegistryValue(RunState& state, uint8_t root, const char* subkey, const char* valueName) {
  Platform& sys = *state.Sys;
  // Roots beyond the four known ones name no key: the rule finds nothing.
  if (root >= kRegRootCount) return kResultFolderNotFound;
  RegKey key = nullptr;
  if (sys.RegOpen(root, subkey, &key) != 0) return kResultFolderNotFound;
  bool ok = QueryText(sys, key, valueName, state.TargetFolder);
  sys.RegCloseKey(key);
  if (!ok || state.TargetFolder[0] == 0) return kResultFolderNotFound;
  return kResultOk;
}

ResultCode EvaluateIniValue(RunState& state, uint8_t folder, const char* file, const char* section,
                            const char* key) {
  char path[kTextSize];
  if (!ComposeFolderPath(state, folder, file, path)) {
    state.TargetFolder[0] = 0;
    return kResultFolderNotFound;
  }
  ReadIni(*state.Sys, section, key, path, state.TargetFolder);
  return state.TargetFolder[0] ? kResultOk : kResultFolderNotFound;
}

ResultCode EvaluateSpecialFolderPath(RunState& state, uint8_t folder, const char* path) {
  // Composed in full before it is stored: a path too long for the folder
  // buffer leaves no cut-off folder behind.
  char composed[kTextSize];
  if (!ComposeFolderPath(state, folder, path, composed)) {
    state.TargetFolder[0] = 0;
    return kResultFolderNotFound;
  }
  std::memcpy(state.TargetFolder, composed, std::strlen(composed) + 1);
  return state.TargetFolder[0] ? kResultOk : kResultFolderNotFound;
}

// The bytes left from the stream's position to the end of its file, or all
// bits set when the stream cannot tell.
uint64_t Remaining(ByteStream& stream) {
  uint64_t size = stream.GetSize();
  uint64_t at = stream.Seek(0, kSeekCurrent);
  if (size == kSizeUnknown || at == kSeekFailed) return ~uint64_t(0);
  return at <= size ? size - at : 0;
}

bool ReadLookupList(ByteStream& stream, std::vector<LookupEntry>* entries) {
  uint32_t count = 0;
  if (ReadU32(stream, &count) != 0) return false;
  // Every entry takes some bytes: a count that the rest of the file cannot
  // hold is damage, refused before anything is allocated.
  if (uint64_t(count) > Remaining(stream) / kMinLookupEntryBytes) return false;
  entries->clear();
  for (uint32_t i = 0; i < count; ++i) {
    LookupEntry e;
    if (!ReadByte(stream, &e.Kind) || !ReadByte(stream, &e.Index) || !ReadShort(stream, e.SubkeyOrFile) ||
        !ReadShort(stream, e.ValueOrSection) || !ReadShort(stream, e.IniKey) || !ReadByte(stream, &e.Slot))
      return false;
    entries->push_back(e);
  }
  return true;
}

}  // namespace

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

ResultCode ResolveLookupList(RunState& state, const std::vector<LookupEntry>& entries, char* folder) {
  Platform& sys = *state.Sys;
  char slots[kSlotCount][kTextSize];
  for (auto& slot : slots) slot[0] = 0;

  ResultCode result = kResultOk;
  char a[kExpandedSize], b[kExpandedSize], c[kExpandedSize];
  for (const LookupEntry& e : entries) {
    if (e.Kind != kLookupRegistryValue && e.Kind != kLookupIniValue) continue;
    // A slot beyond %9 cannot receive the value: the lookup fails.
    if (e.Slot >= kSlotCount) {
      result = kResultFolderNotFound;
      break;
    }
    char* slot = slots[e.Slot];
    if (e.Kind == kLookupRegistryValue) {
      if (!ExpandSlots(e.SubkeyOrFile, slots, a, sizeof a) || !ExpandSlots(e.ValueOrSection, slots, b, sizeof b) ||
          e.Index >= kRegRootCount) {
        result = kResultFolderNotFound;
        break;
      }
      RegKey key = nullptr;
      if (sys.RegOpen(e.Index, a, &key) != 0) {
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
      if (!ExpandSlots(e.SubkeyOrFile, slots, a, sizeof a) || !ExpandSlots(e.ValueOrSection, slots, b, sizeof b) ||
          !ExpandSlots(e.IniKey, slots, c, sizeof c) || !ComposeFolderPath(state, e.Index, a, path)) {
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

FolderSearchOutcome SearchTargetFolder(ByteStream& stream, uint8_t ruleCount, uint16_t version, RunState& state) {
  FolderSearchOutcome outcome;
  bool found = false;
  char a[kTextSize], b[kTextSize], c[kTextSize];
  std::vector<LookupEntry> entries;

  for (uint8_t i = 0; i < ruleCount; ++i) {
    uint8_t kind = 0;
    if (!ReadByte(stream, &kind)) return {kResultReadFailed, 0};
    uint8_t index = 0;
    bool known = true;
    switch (kind) {
      case kRuleAskUser:
        break;
      case kRuleRegistryValue:
      case kRuleSpecialFolderPath:
        if (!ReadByte(stream, &index) || !ReadShort(stream, a)) return {kResultReadFailed, 0};
        if (kind == kRuleRegistryValue && !ReadShort(stream, b)) return {kResultReadFailed, 0};
        break;
      case kRuleIniValue:
        if (!ReadByte(stream, &index) || !ReadShort(stream, a) || !ReadShort(stream, b) || !ReadShort(stream, c))
          return {kResultReadFailed, 0};
        break;
      case kRuleLookupList:
        if (version < 120) {
          known = false;
          break;
        }
        if (!ReadLookupList(stream, &entries)) return {kResultReadFailed, 0};
        break;
      default:
        known = false;
        break;
    }
    // Later rules are read through but no longer evaluated once a folder is found.
    if (found || !known) continue;

    ResultCode r = kResultOk;
    switch (kind) {
      case kRuleAskUser:
        r = (state.Ui && state.Ui->FolderDialog(state) == 0) ? kResultOk : kResultCancelled;
        break;
      case kRuleRegistryValue:
        r = EvaluateRegistryValue(state, index, a, b);
        break;
      case kRuleIniValue:
        r = EvaluateIniValue(state, index, a, b, c);
        break;
      case kRuleSpecialFolderPath:
        r = EvaluateSpecialFolderPath(state, index, a);
        break;
      case kRuleLookupList:
        r = ResolveLookupList(state, entries, state.TargetFolder) == kResultOk ? kResultOk : kResultFolderNotFound;
        break;
    }
    outcome.Result = r;
    if (r == kResultOk) {
      found = true;
      outcome.FoundKind = kind;
    }
  }
  return outcome;
}

}  // namespace wym
