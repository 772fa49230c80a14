// Verification of the installed old files before anything changes.
#pragma once

#include <cstdint>

#include "model/file_entry.h"
#include "model/result_code.h"

namespace wym {

// The package's VerifyMethod: any value but kVerifyMd5 means date and size.
enum : uint8_t { kVerifyMd5 = 0, kVerifyDateSize = 1 };

// ComputeFingerprint's answer for a missing file whose absence is allowed:
// the entry is passed over. It never becomes the result of a run.
constexpr ResultCode kFingerprintMissingAllowed = 3;

// kResultOk, kResultCancelled, kFingerprintMissingAllowed (only with
// missingAllowed == 1) or 0x10005..0x10007.
ResultCode ComputeFingerprint(const char* path, uint8_t fingerprint[kFingerprintSize], uint8_t method,
                              RunState& state, int missingAllowed);

// Modify, delete, then add table. 0, 1 or the first problem's code.
ResultCode VerifyOldFiles(FileTable& modify, FileTable& add, FileTable& remove, uint8_t method, RunState& state);

// Joins RunState.TargetFolder and a name into a kTextSize buffer; false when
// the result would not fit.
bool JoinTargetPath(const RunState& state, const char* name, char* out /*260*/);

}  // namespace wym
