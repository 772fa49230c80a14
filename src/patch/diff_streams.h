// What a layout of difference data reads and writes: the data, the old
// file, the new file and the monitor, borrowed by an applier for one call;
// and DiffLayout, one layout's entry in a reader's table (patch/diff_apply.h).
//
// Contract: interfaces and plain records, no state; an applier uses them on
// the caller's thread, and DiffMonitor::Cancelled is the only thing it reads
// that another thread may change. Nothing here throws.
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
  // A second reader of the same data that starts where this one stands and
  // then reads on by itself (neither moves the other); the caller owns it
  // and deletes it before this one. nullptr when the data cannot be read
  // twice or the reader cannot be had. An applier that reads far-apart
  // parts of the data at once takes one per part in place of holding them.
  virtual DiffInput* Fork() { return nullptr; }
  virtual ~DiffInput() = default;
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

// One layout of difference data: the versions it reads and its applier,
// entered after the magic and the version were read (it reads everything
// after them).
struct DiffLayout {
  uint16_t FirstVersion;
  uint16_t LastVersion;
  ResultCode (*Apply)(uint16_t version, const DiffStreams& io);
};

// trunc(1000 * done / total) in double precision; 0 for a total of 0, and
// 1000 for done at or past the total: the per-file progress measure.
inline uint32_t PerMille(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 1000;
  return uint32_t(1000.0 * double(done) / double(total));
}

}  // namespace wym
