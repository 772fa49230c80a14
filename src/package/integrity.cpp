#include "package/integrity.h"

#include <cstring>
#include <memory>

#include "io/byte_stream.h"
#include "platform/md5.h"
#include "model/run_state.h"

namespace wym {

namespace {
// Large enough that a big package costs few reads, small enough that a
// cancel is still noticed within a fraction of a millisecond.
constexpr uint32_t kPiece = 64 * 1024;
constexpr uint64_t kDigestSize = 16;
}  // namespace

ResultCode CheckPackageIntegrity(ByteStream& stream, uint64_t offset, uint64_t size, RunState& state) {
  // A package too small to hold its digest cannot be checked.
  if (size < kDigestSize) return kResultReadFailed;

  const uint64_t digestAt = offset + (size - kDigestSize);
  if (digestAt < offset) return kResultReadFailed;
  uint64_t at = offset;
  Md5 md5;
  // No more room than the package can fill.
  const uint32_t room = digestAt - offset < kPiece ? uint32_t(digestAt - offset) : kPiece;
  std::unique_ptr<uint8_t[]> piece(new uint8_t[room ? room : 1]);
  uint8_t* const buffer = piece.get();
  ResultCode result = kResultOk;
  do {
    if (state.Cancelled()) {
      result = kResultCancelled;
      break;
    }
    const uint64_t remaining = digestAt - at;
    const uint32_t piece = remaining < kPiece ? uint32_t(remaining) : kPiece;
    if (stream.ReadAt(at, buffer, piece, nullptr) != 0) {
      result = kResultReadFailed;
      break;
    }
    md5.Update(buffer, piece);
    at += piece;
  } while (at < digestAt);
  uint8_t computed[16];
  md5.Final(computed);
  if (result != kResultOk) return result;
  // Without a working digest provider nothing can be vouched for.
  if (!md5.Ok()) return kResultIntegrityMismatch;

  uint8_t stored[16];
  if (stream.ReadAt(digestAt, stored, sizeof stored, nullptr) != 0) return kResultReadFailed;
  if (std::memcmp(computed, stored, sizeof stored) != 0) return kResultIntegrityMismatch;
  return kResultOk;
}

}  // namespace wym
