// Verification of the installed old files before anything changes.
#pragma once

#include <cstdint>

#include "model/file_entry.h"
#include "model/result_code.h"

namespace wym {

enum : uint8_t { kVerifyMd5 = 0 };  // any other value: date and size

// 0, 1 (cancelled), 3 (missing and allowed) or 0x10005..0x10007.
ResultCode ComputeFingerprint(const char* path, uint8_t fingerprint[16], uint8_t method, RunState& state,
                              int missingAllowed);

// Modify, delete, then add table. 0, 1 or the first problem's code.
ResultCode VerifyOldFiles(FileTable& modify, FileTable& add, FileTable& remove, uint8_t method, RunState& state);

// Joins RunState.TargetFolder and a name into a kTextSize buffer; false when
// the result would not fit.
bool JoinTargetPath(const RunState& state, const char* name, char* out /*260*/);

}  // namespace wym
