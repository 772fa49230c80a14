// The package format's numbers, shared by the reader (package/), the writer
// (tools/writer) and the builder's checks: the versions at which the format
// changed, and the kinds of the folder rules, lookups and running rules. A
// field that a version gate names is read and written only from that
// version on (or, for kLastLateDocumentsVersion, up to it).
//
// Contract: constants only; any thread.
#pragma once

#include <cstdint>

namespace wym {

// What must not run (a window or a program), the program to run after the
// update, and the document sets at their late place (after the program).
constexpr uint16_t kRunningRuleVersion = 110;
// Language blocks and the delete-backups default; lookup-list rules; the
// table options ignore-missing-old, overwrite-existing, ignore-missing-delete.
constexpr uint16_t kLanguageBlocksVersion = 120;
// All 74 texts in a language block (kTextCount); 69 (kOldTextCount) before.
constexpr uint16_t kFullTextsVersion = 130;
// Counted lists: several document sets with their code page, several folder
// rules; the new-digests flag.
constexpr uint16_t kCountedListsVersion = 140;
// The last version whose documents stand late, after the program to run.
constexpr uint16_t kLastLateDocumentsVersion = 150;
// The display mode, and the documents at their early place (after the
// language blocks).
constexpr uint16_t kDisplayModeVersion = 152;
// A third document in each set (shown on failure); 64-bit entry offsets and sizes.
constexpr uint16_t kWideEntriesVersion = 155;
// The confirm-folder flag of the folder section.
constexpr uint16_t kConfirmFolderVersion = 156;
// Compressed entry data (the compression flag of the table options).
constexpr uint16_t kCompressionVersion = 200;

// The MD5 of everything before it, at the package's end.
constexpr uint64_t kPackageDigestSize = 16;

// The newest version this system reads and writes.
constexpr uint16_t kMaxPackageVersion = kCompressionVersion;

// Texts of a language block below kFullTextsVersion.
constexpr int kOldTextCount = 69;

// When the first document is shown (the display mode, from
// kDisplayModeVersion; packages before it show it before the search).
enum DisplayMode : uint8_t {
  kShowBeforeConfirmation = 0,
  kShowBeforePassword = 1,
  kShowBeforeSearch = 2,
  kShowAfterSearch = 3,
  kShowBeforeFiles = 4,
  kShowNever = 5,
};
constexpr uint8_t kDisplayModeCount = 6;

// How a folder rule finds the installation folder.
enum FolderRuleKind : uint8_t {
  kRuleAskUser = 0,
  kRuleRegistryValue = 1,
  kRuleIniValue = 2,
  kRuleSpecialFolderPath = 3,
  kRuleLookupList = 4,  // from kLanguageBlocksVersion; a kind byte alone before
};

// An entry of a lookup-list rule.
enum LookupKind : uint8_t {
  kLookupRegistryValue = 1,
  kLookupIniValue = 2,  // any other kind: the entry is skipped
};

// What must not be running while the package applies.
enum RunningKind : uint8_t { kRunningNone = 0, kRunningWindow = 1, kRunningProcess = 2 };

}  // namespace wym
