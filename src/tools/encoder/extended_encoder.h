// The encoder of the extended difference layout (patch/extended_diff.h).
//
// Contract: vendor-side tool code. Reads an OldIndex (not changed) and pulls
// the new file through a ByteSource front to back, keeping only the bytes
// that are still undecided; the parts and the written data are built in
// memory. One call per thread; nothing throws across the interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/encoder/encode_common.h"

namespace wym::encoder {

// The frame buffer that the encoder asks the applier for by default.
constexpr uint32_t kExtendedBlockSize = 1u << 20;

// One entry of a frame: change the old cursor by Seek, then Add add bytes,
// then Extra literal bytes.
struct ExtendedEntry {
  int64_t Seek = 0;
  uint64_t Add = 0;
  uint64_t Extra = 0;
};

// A region of the new file that the scan made: Length bytes from NewStart,
// each added onto the old byte at NewStart + Alignment onward.
struct ExtendedRegion {
  uint64_t NewStart = 0;
  uint64_t Length = 0;
  int64_t Alignment = 0;
};

// How the scan decides.
struct ExtendedTuning {
  size_t MinMatch = 12;     // shortest exact match that may start a region
  size_t SwitchMargin = 4;  // by how many bytes it must beat the current alignment
  // Bytes past the current region that are held while undecided; beyond
  // this many they are taken as literal bytes.
  uint64_t MaxUndecided = 8u << 20;
  // The bytes that regions follow and add onto, as long as the old file:
  // the old file as the applier will predict it. Null: the old file. The
  // index still finds the matches in the old file.
  const uint8_t* Compare = nullptr;
  // When set, receives every region, in the order of the new file.
  std::vector<ExtendedRegion>* Regions = nullptr;
  // When set, no search is made: the frames take these regions (as a scan
  // of the same new file wrote them to Regions, the old file as long as
  // the index's) with their add bytes made against Compare, and the bytes
  // between them as literal.
  const std::vector<ExtendedRegion>* Follow = nullptr;
  // When set, called with the output each time frames were appended to it
  // (after every frame and once more at the end), on the scanning thread.
  std::function<void(const Bytes& out)> Written;
  // When not 0, the first frame holds at most this many bytes and each
  // next one twice as many, up to the frame buffer: an applier that
  // decodes the data ahead starts on the first frame early.
  uint32_t FirstFrame = 0;
};

// Writes the extended layout for the new file read from next (options:
// BlockSize is the frame buffer, Compress and Level as for the standard
// layout; Layout is not read).
// The frames alone (up to their 0 count), appended to *frames, with
// NewSize, CopiedBytes, LiteralBytes and Operations in *stats.
bool ScanExtended(const OldIndex& index, ByteSource& next, uint32_t blockSize, const ExtendedTuning& tuning,
                  const std::function<void(uint64_t)>& progress, Bytes* frames, EncodeStats* stats, std::string* error);

// The frame buffer that options ask for (or the default), checked.
bool ExtendedBlockSize(const EncodeOptions& options, uint32_t* block, std::string* error);

bool EncodeExtended(const OldIndex& index, ByteSource& next, const EncodeOptions& options, const ExtendedTuning& tuning,
                    Bytes* out, EncodeStats* stats, std::string* error);

}  // namespace wym::encoder
