/*
 * Binds the applier to the update's streams: ReadHeader takes the header fields, then Run takes
 * the frames from the same data, calling back here for old bytes, new bytes and progress.
 */
#include "patch/extended_modify.h"

#include <cstdint>

#include "run/run_ui.h"
#include "run/worker_event.h"

namespace wym {

namespace {

uint64_t SizeOf(FileStream& f) {
  uint64_t size = f.GetSize();
  return size == kSizeUnknown ? 0 : size;  // an unknown size lets no add range through
}

}  // namespace

ExtendedModify::ExtendedModify(RunState& state, DiffInput& data, FileStream& oldFile, FileStream& newFile)
    : state_(state), old_(oldFile), new_(newFile), observer_(*this), apply_(data, old_, SizeOf(oldFile), new_) {}

bool ExtendedModify::OldReader::ReadAt(uint64_t position, void* buffer, uint32_t count) {
  // Consecutive reads need no seek: after 100 bytes at 0, a read at 100 goes straight on.
  if (position != at_) {
    if (position > uint64_t(INT64_MAX) || f_.Seek(int64_t(position), kSeekBegin) == kSeekFailed) return false;
    at_ = position;
  }
  if (f_.Read(buffer, count, nullptr) != 0) {
    // The stream's position is unknown after a failure, so the next read seeks.
    at_ = ~uint64_t(0);
    return false;
  }
  at_ += count;
  return true;
}

bool ExtendedModify::NewWriter::Write(const void* buffer, uint32_t count) {
  return f_.Write(buffer, count, nullptr) == 0;
}

void ExtendedModify::Observer::Written(uint64_t) {
  uint32_t v = m_.Progress();
  // Only a rise is sent; the 0 went out with the header.
  if (v > m_.lastProgress_) {
    m_.lastProgress_ = v;
    if (m_.state_.Ui) m_.state_.Ui->Notify(kEventFileProgress, v);
  }
}

ResultCode ExtendedModify::ReadHeader() {
  ResultCode r = apply_.ReadHeader();
  if (r == kResultOk && state_.Ui) state_.Ui->Notify(kEventFileProgress, 0);
  return r;
}

ResultCode ExtendedModify::Run() { return apply_.Run(observer_); }

uint32_t ExtendedModify::Progress() const {
  const uint64_t total = apply_.NewSize(), done = apply_.Written();
  if (total == 0) return 0;
  if (done >= total) return 1000;
  // In floating point 1000 * done cannot overflow 64 bits; 3 of 8 bytes give 375.
  return uint32_t(1000.0 * double(done) / double(total));
}

}  // namespace wym
