/*
 * Feeds a run of bytes to an MD5 through one reused buffer and leaves the digest open, so the
 * caller must still call Final.
 */
#include "checks/digest.h"

#include <memory>

#include "io/chunk_size.h"

namespace wym {

ResultCode DigestPieces(Md5& md5, PieceSource& source, uint64_t length, RunState& state, ResultCode readFailed) {
  // No more room than the run can fill.
  const uint32_t room = length < kChunkSize ? uint32_t(length) : kChunkSize;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[room ? room : 1]);
  uint64_t remaining = length;
  do {
    if (state.Cancelled()) return kResultCancelled;
    // A run of 2 * kChunkSize + 5 bytes goes in as two full pieces and one of 5.
    const uint32_t piece = remaining < kChunkSize ? uint32_t(remaining) : kChunkSize;
    if (piece) {
      if (!source.Next(buffer.get(), piece)) return readFailed;
      md5.Update(buffer.get(), piece);
    }
    remaining -= piece;
  } while (remaining);
  return kResultOk;
}

}  // namespace wym
