// A run of bytes into an MD5, piece by piece, with the run's cancel polled
// between pieces: the check of the installed files and the package's own
// digest both hash this way.
//
// Contract: DigestPieces runs on the worker thread, borrows the digest, the
// source and the run record for one call and owns one buffer of at most
// kChunkSize bytes (no larger than the run), released before it returns.
#pragma once

#include <cstdint>

#include "model/result_code.h"
#include "model/run_state.h"
#include "platform/md5.h"

namespace wym {

// Where the pieces come from, front to back.
class PieceSource {
 public:
  // Exactly count bytes (1 to kChunkSize), the next ones of the run; false on a failure.
  virtual bool Next(uint8_t* buffer, uint32_t count) = 0;

 protected:
  ~PieceSource() = default;
};

// Adds length bytes from source to md5. state.Cancelled() is polled before
// each piece, and once for an empty run. kResultOk, kResultCancelled, or
// readFailed when a piece cannot be read.
ResultCode DigestPieces(Md5& md5, PieceSource& source, uint64_t length, RunState& state, ResultCode readFailed);

}  // namespace wym
