// The standard layouts of difference data: versions 0 to kDiffVersion,
// blocks of DiffHeader.BlockSize, copies and literals (patch/diff_format.h).
// Every reader has them; ApplyDiff (patch/diff_apply.h) enters them.
//
// Contract: ApplyBlockDiff borrows the streams for one call, runs on the
// caller's thread and owns only one buffer of the block size or 64 KB,
// whichever is smaller (released before it returns). No exceptions: every
// failure is a ResultCode, as ApplyDiff lists them.
#pragma once

#include <cstdint>

#include "model/result_code.h"
#include "patch/diff_streams.h"

namespace wym {

// Entered after the magic and the version (0 to kDiffVersion) were read.
ResultCode ApplyBlockDiff(uint16_t version, const DiffStreams& io);

}  // namespace wym
