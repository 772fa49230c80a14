#include "package/integrity.h"

#include <cstring>

#include "io/byte_stream.h"
#include "platform/platform.h"
#include "platform/md5.h"
#include "model/run_state.h"
#include "model/run_ui.h"
#include "model/worker_event.h"

namespace wym {

namespace {
constexpr uint32_t kPiece = 512;  // small enough that a cancel is noticed at once
constexpr uint64_t kDigestSize = 16;
}  // namespace

ResultCode CheckPackageIntegrity(ByteStream& stream, uint64_t size, RunState& state) {
  if (state.Ui) state.Ui->Notify(kEventIntegrity, 0);
  const uint64_t start = stream.Seek(0, kSeekCurrent);
  if (start == kSeekFailed) return kResultReadFailed;
  // A package too small to hold its digest cannot be checked.
  if (size < kDigestSize) return kResultReadFailed;

  uint64_t remaining = size - kDigestSize;
  Md5 md5;
  uint8_t buffer[kPiece];
  ResultCode result = kResultOk;
  do {
    if (state.Cancelled()) {
      result = kResultCancelled;
      break;
    }
    const uint32_t piece = remaining < kPiece ? uint32_t(remaining) : kPiece;
    if (stream.Read(buffer, piece, nullptr) != 0) {
      result = kResultReadFailed;
      break;
    }
    md5.Update(buffer, piece);
    remaining -= piece;
  } while (remaining > 0);
  uint8_t computed[16];
  md5.Final(computed);
  if (result != kResultOk) return result;
  // Without a working digest provider nothing can be vouched for.
  if (!md5.Ok()) return kResultIntegrityMismatch;

  uint8_t stored[16];
  if (stream.Read(stored, sizeof stored, nullptr) != 0) return kResultReadFailed;
  if (std::memcmp(computed, stored, sizeof stored) != 0) return kResultIntegrityMismatch;
  if (stream.Seek(int64_t(start), kSeekBegin) == kSeekFailed) return kResultReadFailed;
  return kResultOk;
}

}  // namespace wym
