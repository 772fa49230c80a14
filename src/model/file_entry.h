// One entry of a package's file tables, as the package driver reads it and
// the verification and file operations use it.
//
// Contract: plain values. The package driver fills the three tables of one
// package and its table options and owns them for one call of ApplyPackage; the checks and the
// file operations read and mark entries on the worker thread during it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/run_state.h"
#include "platform/platform.h"

namespace wym {

// The size of a file's fingerprint: the MD5 of its content, or its
// last-write time and size (8 bytes each, little-endian).
constexpr uint32_t kFingerprintSize = 16;

// The package's VerifyMethod: any value but kVerifyMd5 means date and size.
enum : uint8_t { kVerifyMd5 = 0, kVerifyDateSize = 1 };

// How a package's file tables are read and applied: read by the package
// driver with its tables, for one package, and handed to the verification
// and the file operations that need them.
struct TableOptions {
  uint8_t HasNewDigests = 0;     // version 140
  uint8_t IgnoreMissingOld = 0;  // these three from version 120
  uint8_t OverwriteExisting = 0;
  uint8_t IgnoreMissingDelete = 0;
  uint8_t VerifyMethod = 0;    // kVerifyMd5, or date and size
  uint8_t DataCompressed = 0;  // version 200
};

// The name is held as long as it is (a package's tables take about as much
// memory as their bytes in the package, not a path buffer an entry).
struct FileEntry {
  std::string Name;                          // relative to RunState.TargetFolder, no leading backslash; < 256 bytes
  uint8_t OldDigest[kFingerprintSize] = {};  // modify and delete entries
  uint8_t NewDigest[kFingerprintSize] = {};  // modify and add entries, when HasNewDigests
  FileTime WriteTime;                        // modify and add entries
  uint64_t DataOffset = 0;                   // from the package's first byte
  uint64_t DataSize = 0;
  int32_t AlreadyCurrent = 0;
};

using FileTable = std::vector<FileEntry>;

}  // namespace wym
