// The difference appliers' streams over memory, for the fuzz targets that
// apply difference data: the data, the old file and the new file as byte
// vectors, no progress.
//
// Contract: each object borrows the bytes it is given for its whole life
// (the caller keeps them); one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "patch/diff_streams.h"

namespace wym::fuzz {

using Bytes = std::vector<uint8_t>;

// The difference data, read from the front (and again from where a fork
// started, unless told not to fork).
class MemoryInput final : public DiffInput {
 public:
  MemoryInput(const uint8_t* d, size_t n, bool forks = true) : d_(d), n_(n), forks_(forks) {}
  bool Read(void* buffer, uint32_t count) override {
    if (count > n_ - at_) return false;
    std::memcpy(buffer, d_ + at_, count);
    at_ += count;
    return true;
  }
  DiffInput* Fork() override { return forks_ ? new MemoryInput(*this) : nullptr; }
  size_t At() const { return at_; }

 private:
  const uint8_t* d_;
  size_t n_, at_ = 0;
  bool forks_;
};

// The old file: a read must lie inside it.
class MemoryOldFile final : public DiffOldFile {
 public:
  explicit MemoryOldFile(const Bytes& b) : b_(b) {}
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    if (count == 0) return true;
    if (position > b_.size() || count > b_.size() - position) return false;
    std::memcpy(buffer, b_.data() + position, count);
    return true;
  }

 private:
  const Bytes& b_;
};

// The new file, and the new size that the header announced.
class MemoryOutput final : public DiffOutput {
 public:
  void Begin(const DiffHeader& header) override { newSize = header.NewSize; }
  bool Write(const void* buffer, uint32_t count) override {
    if (count > limit - bytes.size()) return false;  // as a full disk would
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), b, b + count);
    return true;
  }
  Bytes bytes;
  uint64_t newSize = ~uint64_t(0);
  uint64_t limit = ~uint64_t(0);  // the most bytes it takes
};

class QuietMonitor final : public DiffMonitor {};

}  // namespace wym::fuzz
