// The per-file difference data ("WYF "): its header fields, versions and
// operation codes, shared by the applier (patch/diff_apply.h) and the
// builder's encoder.
//
// Contract: constants and a plain record, no code; any thread. Every integer
// of the data is little-endian and unaligned (io/little_endian.h). The
// header is magic, u16 version, u32 block size and, in layout 110 only, the
// u64 new size: 18 bytes in layout 110, 10 in the older layout.
#pragma once

#include <cstdint>

namespace wym {

constexpr uint16_t kDiffVersion = 110;  // 0..109: the older layout (u32 positions, no new size)
// The extended layout (patch/extended_diff.h), read by the extended updater
// only: far above the standard versions, which have only ever counted up to
// kDiffVersion, so a standard reader refuses it as an unknown version.
constexpr uint16_t kExtendedDiffVersion = 200;
// Its next version (patch/exe_diff.h): the same frames, coded by LZMA or
// left to the entry's deflate, over an old file whose references are
// predicted through the moves of an executable's code. Its first version
// predicts blocks of 4 KiB, the next blocks of 512 bytes
// (patch/exe_predict.h), which a region of a few hundred bytes in a block
// reaches with an eighth of the scan; the one written now may also code a
// small file whole, by LZMA over the old file.
constexpr uint16_t kExeDiffVersionFirst = 201;
constexpr uint16_t kExeDiffVersionSmallBlocks = 202;
constexpr uint16_t kExeDiffVersion = 203;
// Whether a version is one of the executable layout's (patch/exe_diff.h).
constexpr bool IsExeDiffVersion(uint16_t version) {
  return version >= kExeDiffVersionFirst && version <= kExeDiffVersion;
}
// Whether a version is one of the extended layouts, read by the extended
// updater only.
constexpr bool IsExtendedDiffVersion(uint16_t version) {
  return version == kExtendedDiffVersion || IsExeDiffVersion(version);
}
constexpr uint32_t kMaxDiffBlockSize = 64u << 20;
constexpr uint32_t kOlderDiffHeaderSize = 10;

enum DiffOp : uint8_t {
  kOpEnd = 0,
  kOpCopyBlock = 1,
  kOpCopyBlocks = 2,
  kOpCopyBytes = 3,
  kOpLiteralBlock = 4,
  kOpLiteralBlocks = 5,
  kOpLiteralBytes = 6,
  // 7 to 255 carry no operands and are skipped
};

struct DiffHeader {
  char Magic[4];
  uint16_t Version;
  uint32_t BlockSize;
  uint64_t NewSize;  // layouts 110, 200, 201 and 202 only
};

}  // namespace wym
