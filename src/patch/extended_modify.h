// The extended difference layout inside a file update: the applier bound to
// the update's data source and its old and new file streams, with the
// update's progress events (event 12, per mille of the new size written)
// and its cancel checks between pieces.
//
// Contract: made by the update operation on the worker thread once the data's
// magic and version have been read, and destroyed before the streams it
// borrows; owns the applier and its buffers.
#pragma once

#include "io/file_stream.h"
#include "patch/extended_diff.h"
#include "run/run_state.h"

namespace wym {

class ExtendedModify {
 public:
  ExtendedModify(RunState& state, DiffInput& data, FileStream& oldFile, FileStream& newFile);
  ExtendedModify(const ExtendedModify&) = delete;
  ExtendedModify& operator=(const ExtendedModify&) = delete;

  // The fields after the version; on success event 12 with 0 has gone out.
  ResultCode ReadHeader();
  // The frames; 1 when cancelled.
  ResultCode Run();
  // Per mille of the new size written so far.
  uint32_t Progress() const;

 private:
  class OldReader : public OldFileReader {
   public:
    explicit OldReader(FileStream& f) : f_(f) {}
    bool ReadAt(uint64_t position, void* buffer, uint32_t count) override;

   private:
    FileStream& f_;
    uint64_t at_ = ~uint64_t(0);  // the first read seeks
  };
  class NewWriter : public NewFileWriter {
   public:
    explicit NewWriter(FileStream& f) : f_(f) {}
    bool Write(const void* buffer, uint32_t count) override;

   private:
    FileStream& f_;
  };
  class Observer : public ApplyObserver {
   public:
    explicit Observer(ExtendedModify& m) : m_(m) {}
    void Written(uint64_t bytes) override;
    bool Cancelled() override { return m_.state_.Cancelled(); }

   private:
    ExtendedModify& m_;
  };

  RunState& state_;
  OldReader old_;
  NewWriter new_;
  Observer observer_;
  ExtendedApplier apply_;
  uint32_t lastProgress_ = 0;
};

}  // namespace wym
