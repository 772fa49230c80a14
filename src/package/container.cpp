/*
 * Tells a package from a batch table by four magic bytes and turns the table into package records.
 * Both table layouts share one loop, differing in field width and the leading version, and a
 * failed read ends in one lambda that notes the field.
 */
#include "package/container.h"

#include <cstring>

#include "platform/platform.h"

namespace wym {

ContainerKind ContainerKindOf(const char magic[4]) {
  if (std::memcmp(magic, "WYM ", 4) == 0) return ContainerKind::kPackage;
  if (std::memcmp(magic, "LUMP", 4) == 0) return ContainerKind::kBatch;
  if (std::memcmp(magic, "LMP2", 4) == 0) return ContainerKind::kBatch64;
  return ContainerKind::kUnknown;
}

ResultCode ReadBatchTable(ByteStream& stream, ContainerKind kind, bool wholeTableFirst, BatchTable* table) {
  auto stop = [table](BatchField field) {
    table->Stopped = field;
    return kResultReadFailed;
  };
  const bool wide = kind == ContainerKind::kBatch64;
  if (wide && ReadU16(stream, &table->Version) != kErrSuccess) return stop(BatchField::kVersion);
  if (ReadU16(stream, &table->Count) != kErrSuccess) return stop(BatchField::kCount);
  const uint32_t width = wide ? 8 : 4;
  if (wholeTableFirst) {
    const uint64_t size = stream.GetSize();
    const uint64_t position = stream.Seek(0, kSeekCurrent);
    // The position is compared first, since size - position would otherwise wrap. Three wide
    // entries need 3 * 2 * 8 = 48 bytes; with 47 left the table is refused.
    if (size == kSizeUnknown || position == kSeekFailed || position > size ||
        uint64_t(table->Count) * 2 * width > size - position)
      return stop(BatchField::kOffset);
    table->Packages.reserve(table->Count);
  }
  for (uint32_t i = 0; i < table->Count; ++i) {
    uint64_t offset = 0, size = 0;
    if (ReadLe(stream, width, &offset) != kErrSuccess) return stop(BatchField::kOffset);
    if (ReadLe(stream, width, &size) != kErrSuccess) return stop(BatchField::kSize);
    // Appended only after both reads, so a table cut inside a pair keeps whole records.
    PackageRecord& record = table->Packages.emplace_back();
    record.Offset = offset;
    record.Size = size;
  }
  return kResultOk;
}

}  // namespace wym
