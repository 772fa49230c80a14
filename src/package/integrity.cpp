#include "package/integrity.h"

#include <cstring>

#include "checks/digest.h"
#include "io/byte_stream.h"
#include "model/run_state.h"
#include "package/package_reader.h"
#include "platform/md5.h"

namespace wym {

namespace {

// The package read at its own offsets, so that the header reader's place
// is neither used nor moved.
class StreamPieces final : public PieceSource {
 public:
  StreamPieces(ByteStream& stream, uint64_t at) : stream_(stream), at_(at) {}
  bool Next(uint8_t* buffer, uint32_t count) override {
    if (stream_.ReadAt(at_, buffer, count, nullptr) != kErrSuccess) return false;
    at_ += count;
    return true;
  }

 private:
  ByteStream& stream_;
  uint64_t at_;
};

}  // namespace

ResultCode CheckPackageIntegrity(ByteStream& stream, uint64_t offset, uint64_t size, RunState& state) {
  // A package too small to hold its digest cannot be checked.
  if (size < kPackageDigestSize) return kResultReadFailed;

  const uint64_t digestAt = offset + (size - kPackageDigestSize);
  if (digestAt < offset) return kResultReadFailed;
  Md5 md5;
  StreamPieces pieces(stream, offset);
  const ResultCode result = DigestPieces(md5, pieces, digestAt - offset, state, kResultReadFailed);
  uint8_t computed[kPackageDigestSize];
  md5.Final(computed);
  if (result != kResultOk) return result;
  // Without a working digest provider nothing can be vouched for.
  if (!md5.Ok()) return kResultIntegrityMismatch;

  uint8_t stored[kPackageDigestSize];
  if (stream.ReadAt(digestAt, stored, sizeof stored, nullptr) != kErrSuccess) return kResultReadFailed;
  if (std::memcmp(computed, stored, sizeof stored) != 0) return kResultIntegrityMismatch;
  return kResultOk;
}

}  // namespace wym
