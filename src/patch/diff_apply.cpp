/*
 * Checks the magic of difference data, reads its version and passes the streams, now standing just
 * after the version, to the layout that reads it. Versions up to kDiffVersion go straight to the
 * block layout; higher ones are looked up in a table whose version ranges Add keeps apart, so at
 * most one layout matches.
 */
#include "patch/diff_apply.h"

#include <cstring>

#include "io/little_endian.h"
#include "patch/block_diff.h"

namespace wym {

namespace {

// Zero-initialised before any code runs; filled by the program's start-up.
DiffLayouts g_programLayouts;

// Both ends are inclusive: 200 to 210 and 210 to 220 overlap at 210.
bool Overlap(const DiffLayout& a, uint16_t first, uint16_t last) {
  return a.FirstVersion <= last && first <= a.LastVersion;
}

}  // namespace

bool DiffLayouts::Add(const DiffLayout& layout) {
  for (size_t i = 0; i < count_; ++i) {
    const DiffLayout& in = items_[i];
    // Tested before the overlap, since a layout added again overlaps itself and would be refused.
    if (in.Apply == layout.Apply && in.FirstVersion == layout.FirstVersion && in.LastVersion == layout.LastVersion)
      return true;
    if (Overlap(in, layout.FirstVersion, layout.LastVersion)) return false;
  }
  if (layout.Apply == nullptr || layout.FirstVersion > layout.LastVersion || layout.FirstVersion <= kDiffVersion ||
      count_ == kCapacity)
    return false;
  items_[count_++] = layout;
  return true;
}

const DiffLayout* DiffLayouts::Find(uint16_t version) const {
  for (size_t i = 0; i < count_; ++i)
    if (Overlap(items_[i], version, version)) return &items_[i];
  return nullptr;
}

DiffLayouts& ProgramDiffLayouts() { return g_programLayouts; }

ResultCode ApplyDiff(const DiffStreams& io, const DiffLayouts& layouts) {
  uint8_t magic[4];
  if (!io.Data.Read(magic, 4)) return kResultReadFailed;
  if (std::memcmp(magic, "WYF ", 4) != 0) return kResultBadDiff;
  uint8_t version[2];
  if (!io.Data.Read(version, 2)) return kResultReadFailed;
  const uint16_t v = LoadU16(version);
  if (v <= kDiffVersion) return ApplyBlockDiff(v, io);
  if (const DiffLayout* layout = layouts.Find(v)) return layout->Apply(v, io);
  return kResultUnknownDiffVersion;
}

ResultCode ApplyDiff(const DiffStreams& io) { return ApplyDiff(io, g_programLayouts); }

}  // namespace wym
