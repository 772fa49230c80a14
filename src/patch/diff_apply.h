// The one applier of difference data: turns an old file and the "WYF " data
// of an entry into the new file. The updater runs it over the package (or a
// compressed section of it), the backup and the new file; the builder's tools
// run it over memory buffers.
//
// Contract: ApplyDiff borrows the four interfaces of DiffStreams for one
// call and owns only one buffer of the block size or 64 KB, whichever is
// smaller (released before it returns): a block is copied through it piece
// by piece, so the block size bounds lengths, not memory. It runs on the caller's thread; DiffMonitor::Cancelled
// is the only thing it reads that another thread may change. Nothing here
// throws: every outcome is a ResultCode. The data is read strictly front to
// back, one field at a time, and never past its End byte; the old file is
// read at any position; the new file is written front to back.
#pragma once

#include <cstdint>

#include "model/result_code.h"
#include "patch/diff_format.h"

namespace wym {

// Where the difference data comes from.
class DiffInput {
 public:
  // Exactly count bytes into buffer, or false (a read error, or the data
  // ends first). A count of 0 succeeds.
  virtual bool Read(void* buffer, uint32_t count) = 0;

 protected:
  ~DiffInput() = default;
};

// The old file, read at positions.
class DiffOldFile {
 public:
  // Exactly count bytes from position on into buffer, or false (a read
  // error, or the range is not wholly inside the file). With count 0 nothing
  // is read and only a position that cannot be reached fails. Positions are
  // at most INT64_MAX.
  virtual bool ReadAt(uint64_t position, void* buffer, uint32_t count) = 0;

 protected:
  ~DiffOldFile() = default;
};

// Where the new file goes.
class DiffOutput {
 public:
  // Once, after the header was read and before the first Write.
  virtual void Begin(const DiffHeader& header) {}
  // Appends exactly count bytes, or false.
  virtual bool Write(const void* buffer, uint32_t count) = 0;

 protected:
  ~DiffOutput() = default;
};

// Progress and cancellation.
class DiffMonitor {
 public:
  // The file's progress in per mille: 0 once the header was read, then each
  // time the value rises, and the value at the end once more.
  virtual void Progress(uint32_t perMille) {}
  // Polled before the first operation, after each one and before each block
  // of a run of blocks; true ends the application with kResultCancelled.
  virtual bool Cancelled() { return false; }

 protected:
  ~DiffMonitor() = default;
};

struct DiffStreams {
  DiffInput& Data;
  DiffOldFile& Old;
  DiffOutput& New;
  DiffMonitor& Monitor;
  // The entry's data as stored (compressed or not): the total of the older
  // layout's progress, which counts the data bytes consumed.
  uint64_t StoredSize;
};

// Reads the magic and the version and runs the layout that the version
// names. 0 (the new file is complete), kResultCancelled, or the failure:
//   kResultBadDiff            the magic is not "WYF ", the block size is above
//                             kMaxDiffBlockSize or no buffer can be had,
//                             or a CopyBytes / LiteralBytes is longer than a block
//   kResultUnknownDiffVersion the version is above kDiffVersion (in the
//                             extended updater's build, WYM_EXTENDED_DIFF: and
//                             not kExtendedDiffVersion, patch/extended_diff.h)
//   kResultReadFailed         a field or data bytes cannot be read in full
//   kResultOldReadFailed      a range of the old file cannot be read in full
//   kResultNewWriteFailed     the new file cannot be written
// A failure of the header (up to the block buffer) sends no progress at all.
ResultCode ApplyDiff(const DiffStreams& io);

// The layouts, entered after the magic and the version were read.
// Versions 0 to kDiffVersion: blocks of DiffHeader.BlockSize, copies and literals.
ResultCode ApplyBlockDiff(uint16_t version, const DiffStreams& io);

// trunc(1000 * done / total) in double precision; 0 for a total of 0, and
// 1000 for done at or past the total: the per-file progress measure.
uint32_t PerMille(uint64_t done, uint64_t total);

}  // namespace wym
