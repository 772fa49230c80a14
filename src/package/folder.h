// Finding the installation folder from the package's rules.
#pragma once

#include <cstdint>
#include <vector>

#include "model/result_code.h"
#include "model/run_state.h"

namespace wym {

class ByteStream;
class Platform;

enum FolderRuleKind : uint8_t {
  kRuleAskUser = 0,
  kRuleRegistryValue = 1,
  kRuleIniValue = 2,
  kRuleSpecialFolderPath = 3,
  kRuleLookupList = 4,
};

enum LookupKind : uint8_t {
  kLookupRegistryValue = 1,
  kLookupIniValue = 2,  // any other kind: the entry is skipped
};

// One lookup of a kRuleLookupList rule. The three texts may name slots
// (%0..%9) filled by earlier entries.
struct LookupEntry {
  uint8_t Kind = 0;   // a LookupKind
  uint8_t Index = 0;  // root index (registry) or SpecialFolders index (INI)
  char SubkeyOrFile[kTextSize] = {};     // registry: the subkey; INI: the file
  char ValueOrSection[kTextSize] = {};   // registry: the value name; INI: the section
  char IniKey[kTextSize] = {};           // INI: the key; a registry lookup ignores it
  uint8_t Slot = 0;                      // 0..9: the slot that receives the value
};

struct FolderSearchOutcome {
  ResultCode Result = 0;
  int FoundKind = 0;  // kind of the rule that found the folder; 0 also when none did
};

// Reads ruleCount rules from the stream and evaluates them in order until one
// yields a folder (RunState.TargetFolder).
FolderSearchOutcome SearchTargetFolder(ByteStream& stream, uint8_t ruleCount, uint16_t version, RunState& state);

// 0 or kResultFolderNotFound; slot 0 is copied into folder in every case.
ResultCode ResolveLookupList(RunState& state, const std::vector<LookupEntry>& entries, char* folder /*260*/);

// %0..%9 by the slots, "%x" gives x, a trailing "%" is dropped. Returns false
// when the result would not fit size bytes (out is then truncated).
bool ExpandSlots(const char* text, const char slots[10][kTextSize], char* out, uint32_t size);

}  // namespace wym
