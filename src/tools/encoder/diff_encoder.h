// The difference encoder: writes "WYF " data that turns an old file into a
// new one in the layout that EncodeOptions.Layout names (the standard one,
// tools/encoder/standard_encoder.h, or the extended one,
// tools/encoder/extended_encoder.h), and the updater's applier over memory to
// check it.
//
// Contract: vendor-side tool code (the builder, natively and on Windows). An OldIndex owns a copy of
// the old file and its suffix array (about 5 bytes per old byte, 9 above
// 2 GiB) from Build until destruction; one index may encode against any
// number of new files, one at a time, on the thread that uses it. The new
// file is pulled through a ByteSource and never held whole; the operation
// stream is built in memory and, when asked, compressed in one piece as a
// zlib stream (the smallest standard data compresses its candidates on a
// second thread of its own as well as on the caller's). Nothing here throws
// across the interface: every function returns false and says why in *error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/result_code.h"
#include "tools/encoder/encode_common.h"

namespace wym::encoder {

// Encodes the new file read from next against the indexed old file.
bool EncodeDiff(const OldIndex& old, ByteSource& next, const EncodeOptions& options, Bytes* out, EncodeStats* stats,
                std::string* error);

// Convenience form.
bool EncodeBuffers(const Bytes& old, const Bytes& next, const EncodeOptions& options, Bytes* out, std::string* error,
                   EncodeStats* stats = nullptr);

// Turns old plus difference data (plain, or one zlib stream when compressed)
// back into the new file through the updater's own applier (patch/diff_apply.h;
// the extended layout too, as the extended updater reads it), so it refuses
// exactly what the updater refuses; *error says which failure.
bool ApplyDiffInMemory(const uint8_t* old, size_t oldSize, const uint8_t* data, size_t size, bool compressed,
                       Bytes* out, std::string* error);

// The version field of difference data (plain, or the start of a zlib
// stream) into *version: false (and 0) when the data does not start as
// difference data.
bool PeekDiffVersion(const uint8_t* data, size_t size, bool compressed, uint16_t* version);

// One line on a failure of the applier (a ResultCode of patch/diff_apply.h).
const char* DescribeDiffResult(ResultCode result);

}  // namespace wym::encoder
