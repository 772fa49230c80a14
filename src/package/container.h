// The container behind the program image: one package ("WYM ") or a batch
// table of packages ("LUMP": a u16 count, then u32 offset and size pairs;
// "LMP2": a u16 version, a u16 count, then u64 pairs). The run lists its
// packages with it, and `wym info` shows them.
//
// Contract: plain functions over a ByteStream that the caller owns, on the
// caller's thread; nothing is kept between calls and nothing throws. Every
// count and place read is checked before it is used: the table against
// what remains of the stream (when asked), each package against the file.
#pragma once

#include <cstdint>
#include <vector>

#include "io/byte_stream.h"
#include "model/result_code.h"
#include "model/run_state.h"

namespace wym {

enum class ContainerKind : uint8_t { kUnknown, kPackage, kBatch, kBatch64 };

// What the four bytes of magic name.
ContainerKind ContainerKindOf(const char magic[4]);

// The newest batch table version ("LMP2") the updater reads.
constexpr uint16_t kMaxBatchVersion = 100;

// The field at which a batch table ended early.
enum class BatchField : uint8_t { kNone, kVersion, kCount, kOffset, kSize };

struct BatchTable {
  uint16_t Version = 0;  // "LMP2" only
  uint16_t Count = 0;
  std::vector<PackageRecord> Packages;  // Offset and Size, as far as they were read
  BatchField Stopped = BatchField::kNone;
};

// Reads a batch table of kind kBatch or kBatch64 from the stream's position,
// just behind its magic. With wholeTableFirst the entries must all fit in
// what remains of the stream before the first is read (so that nothing is
// taken on the word of a count the file cannot hold; Stopped is then
// kOffset); without it they are read one by one as far as they go.
// kResultOk, or kResultReadFailed with Stopped set and what was read kept.
ResultCode ReadBatchTable(ByteStream& stream, ContainerKind kind, bool wholeTableFirst, BatchTable* table);

// Whether size bytes from offset on lie inside a file of fileSize bytes.
inline bool PackageInside(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace wym
