/*
 * Hands the work to one of three encoders chosen by options.Layout and returns its result
 * unchanged; the buffer form indexes the old bytes first, then takes the same path.
 */
#include "tools/encoder/diff_encoder.h"

#include "patch/diff_format.h"
#include "tools/encoder/exe_encoder.h"
#include "tools/encoder/extended_encoder.h"
#include "tools/encoder/standard_encoder.h"

namespace wym::encoder {

bool EncodeDiff(const OldIndex& index, ByteSource& next, const EncodeOptions& options, Bytes* out, EncodeStats* stats,
                std::string* error) {
  if (options.Layout == kExtendedDiffVersion)
    return EncodeExtended(index, next, options, ExtendedTuning{}, out, stats, error);
  if (IsExeDiffVersion(options.Layout)) return EncodeExe(index, next, options, out, stats, error);
  // Any other Layout value lands here; none is refused at this point.
  return EncodeStandard(index, next, options, out, stats, error);
}

bool EncodeBuffers(const Bytes& old, const Bytes& next, const EncodeOptions& options, Bytes* out, std::string* error,
                   EncodeStats* stats) {
  OldIndex index;
  if (!index.Build(old, error)) return false;
  MemorySource src(next.data(), next.size());
  EncodeOptions once = options;
  // The index is local and dies on return, so no later encode can need it.
  once.LastUse = true;
  return EncodeDiff(index, src, once, out, stats, error);
}

}  // namespace wym::encoder
