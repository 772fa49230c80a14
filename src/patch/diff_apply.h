// The one applier of difference data: turns an old file and the "WYF " data
// of an entry into the new file. The updater runs it over the package (or a
// compressed section of it), the backup and the new file; the builder's tools
// run it over memory buffers.
//
// It reads the magic and the version and hands the rest to the layout that
// the version names: the standard block layouts (patch/block_diff.h), which
// every reader has, or one of a table of further layouts. A program chooses
// its further layouts when it is linked: the extended updater's start-up
// adds them to ProgramDiffLayouts() (patch/extended_layouts.h), the standard
// updater links none, so their code is not in it.
//
// Contract: ApplyDiff borrows the four interfaces of DiffStreams for one
// call and owns only one buffer of the block size or 64 KB, whichever is
// smaller (released before it returns): a block is copied through it piece
// by piece, so the block size bounds lengths, not memory. It runs on the
// caller's thread; DiffMonitor::Cancelled is the only thing it reads that
// another thread may change. Nothing here throws: every outcome is a
// ResultCode. The data is read strictly front to back, one field at a time,
// and never past its End byte; the old file is read at any position; the new
// file is written front to back. ProgramDiffLayouts() is changed only by the
// program's start-up, before any worker runs, and only read after that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/result_code.h"
#include "patch/diff_format.h"
#include "patch/diff_streams.h"

namespace wym {

// The layouts a reader knows beside the standard ones: a fixed table, no
// allocation.
class DiffLayouts {
 public:
  static constexpr size_t kCapacity = 8;

  constexpr DiffLayouts() = default;

  // Adds a layout. A layout already in the table is not added twice; false
  // when the table is full or the layout reads a version that the standard
  // layouts or another layout of the table read.
  bool Add(const DiffLayout& layout);
  // The layout of the table that reads version, or nullptr.
  const DiffLayout* Find(uint16_t version) const;

 private:
  DiffLayout items_[kCapacity] = {};
  size_t count_ = 0;
};

// The program's further layouts, empty until its start-up adds some.
DiffLayouts& ProgramDiffLayouts();

// Reads the magic and the version and runs the layout that the version
// names. 0 (the new file is complete), kResultCancelled, or the failure:
//   kResultBadDiff            the magic is not "WYF ", the block size is above
//                             kMaxDiffBlockSize or no buffer can be had,
//                             or a CopyBytes / LiteralBytes is longer than a block
//   kResultUnknownDiffVersion the version is above kDiffVersion and no layout
//                             of the table reads it
//   kResultReadFailed         a field or data bytes cannot be read in full
//   kResultOldReadFailed      a range of the old file cannot be read in full
//   kResultNewWriteFailed     the new file cannot be written
// (a further layout names its own failures among these).
// A failure of the header (up to the block buffer) sends no progress at all.
ResultCode ApplyDiff(const DiffStreams& io, const DiffLayouts& layouts);
// With the program's layouts.
ResultCode ApplyDiff(const DiffStreams& io);

}  // namespace wym
