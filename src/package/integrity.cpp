#include "package/integrity.h"

#include <cstring>

#include "io/byte_stream.h"
#include "platform/md5.h"
#include "model/run_state.h"
#include "model/run_ui.h"
#include "model/worker_event.h"

namespace wym {

namespace {
constexpr uint32_t kPiece = 512;  // small enough that a cancel is noticed at once
constexpr uint64_t kDigestSize = 16;
}  // namespace

ResultCode CheckPackageIntegrity(ByteStream& stream, uint64_t offset, uint64_t size, RunState& state) {
  if (state.Ui) state.Ui->Notify(kEventIntegrity, 0);
  // A package too small to hold its digest cannot be checked.
  if (size < kDigestSize) return kResultReadFailed;

  const uint64_t digestAt = offset + (size - kDigestSize);
  if (digestAt < offset) return kResultReadFailed;
  uint64_t at = offset;
  Md5 md5;
  uint8_t buffer[kPiece];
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
