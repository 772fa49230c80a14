// The package format as a whole and the driver that applies one package.
//
// Contract: ApplyPackage runs on the worker thread, once per package, with
// the container's open stream; it positions the stream itself. The entry
// lists and documents live for one call. Everything the user sees goes
// through RunState.Ui.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "run/result_code.h"
#include "run/run_state.h"

namespace wym {

class FileStream;
class ByteStream;

constexpr uint16_t kMaxPackageVersion = 200;

// One entry of a file table.
struct FileEntry {
  char Name[kTextSize] = {};   // relative to RunState.TargetFolder, no leading backslash
  uint8_t OldDigest[16] = {};  // modify and delete entries
  uint8_t NewDigest[16] = {};  // modify and add entries, when HasNewDigests
  FileTime WriteTime;          // modify and add entries
  uint64_t DataOffset = 0;     // from the package's first byte
  uint64_t DataSize = 0;
  int32_t AlreadyCurrent = 0;
};

using FileTable = std::vector<FileEntry>;

ResultCode ApplyPackage(FileStream& stream, PackageRecord& package, RunState& state);

// True when a table name stays a plain file inside the target folder: not
// absolute, drive-qualified or UNC, no "\\?\" form, no ".." or empty
// component, no colon, no component ending in a dot or space, no DOS device
// name, no byte 0 inside the name. Slashes count as separators here.
// With a platform, a double-byte character of the system's code page whose
// second byte is 0x5C stays one character, as the file system reads it;
// without one every 0x5C byte separates.
bool IsSafeEntryName(const char* name, uint32_t length, Platform* sys = nullptr);

// True when the last character of text is a backslash: a double-byte
// character of the system's code page ending in byte 0x5C does not count.
// Without a platform the last byte is tested.
bool EndsWithBackslash(Platform* sys, const char* text);

}  // namespace wym
