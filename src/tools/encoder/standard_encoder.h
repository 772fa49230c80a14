// The encoder of the standard layouts (patch/block_diff.h): layout 110, the
// older layout 109, or the smaller of both.
//
// Contract: vendor-side tool code. Reads an OldIndex (not changed) and pulls
// the new file through a ByteSource, once or, for the smallest data, twice;
// the operation stream is built in memory and, when asked, compressed in one
// piece as a zlib stream (the smallest standard data compresses its
// candidates on a second thread of its own as well as on the caller's). One
// call per thread; nothing throws across the interface.
//
// How matches become operations (block size N):
//   a copy of L bytes from old position p is CopyBlocks(p, L / N) (CopyBlock
//   when L / N is 1) followed by CopyBytes(p + (L / N) * N, L % N) when
//   L % N is not 0; a literal run of L bytes is LiteralBlocks(L / N)
//   (LiteralBlock for one block) followed by LiteralBytes(L % N). So every
//   run costs at most two operations. Copies that continue each other in the
//   old file are merged before they are written, and so are neighbouring
//   literals. N defaults to 64 KiB, which keeps any run of a file below
//   256 TiB within a u32 block count; it grows for larger files.
//
// A match is taken when the bytes it saves outweigh what its operations
// cost against writing the same bytes literally (a copy that continues the
// previous one costs nothing); there is no fixed minimum length.
#pragma once

#include <string>

#include "tools/encoder/encode_common.h"

namespace wym::encoder {

// Writes the standard layout that options.Layout names (kLayoutSmallestStandard
// for the smaller of 110 and 109) for the new file read from next.
bool EncodeStandard(const OldIndex& index, ByteSource& next, const EncodeOptions& options, Bytes* out,
                    EncodeStats* stats, std::string* error);

}  // namespace wym::encoder
