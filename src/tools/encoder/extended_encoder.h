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

// How the scan decides.
struct ExtendedTuning {
  size_t MinMatch = 12;     // shortest exact match that may start a region
  size_t SwitchMargin = 4;  // by how many bytes it must beat the current alignment
  // Bytes past the current region that are held while undecided; beyond
  // this many they are taken as literal bytes.
  uint64_t MaxUndecided = 8u << 20;
};

// Writes the extended layout for the new file read from next (options:
// BlockSize is the frame buffer, Compress and Level as for the standard
// layout; Layout is not read).
bool EncodeExtended(const OldIndex& index, ByteSource& next, const EncodeOptions& options,
                    const ExtendedTuning& tuning, Bytes* out, EncodeStats* stats, std::string* error);

}  // namespace wym::encoder
