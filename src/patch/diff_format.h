// The per-file difference data ("WYF ").
#pragma once

#include <cstdint>

namespace wym {

constexpr uint16_t kDiffVersion = 110;  // 0..109: the older layout (u32 positions, no new size)
constexpr uint32_t kMaxDiffBlockSize = 64u << 20;

enum DiffOp : uint8_t {
  kOpEnd = 0,
  kOpCopyBlock = 1,
  kOpCopyBlocks = 2,
  kOpCopyBytes = 3,
  kOpLiteralBlock = 4,
  kOpLiteralBlocks = 5,
  kOpLiteralBytes = 6,
};

struct DiffHeader {
  char Magic[4];
  uint16_t Version;
  uint32_t BlockSize;
  uint64_t NewSize;  // layout 110 only
};

}  // namespace wym
