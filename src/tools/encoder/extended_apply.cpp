// The builder's check of extended data: the updater's applier over memory.
#include <algorithm>
#include <cstring>
#include <new>

#include "patch/extended_diff.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::encoder {

namespace {

// Rebuilds a new file from an old one and its difference data with both held in memory, by giving
// the applier array-backed versions of its input, old file, output and observer.
// ApplyExtendedInMemory reads the header before it runs the operations, and turns a failing result
// code into text. The readers borrow the caller's arrays, and the writer appends to the caller's
// vector.
class MemoryInput : public DiffInput {
 public:
  MemoryInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool ReadExact(void* buffer, uint32_t count) override {
    // A short read takes nothing: with 3 bytes left, a request for 4 fails and the 3 remain.
    if (count > left_) return false;
    if (count) std::memcpy(buffer, p_, count);
    p_ += count;
    left_ -= count;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

class MemoryOld : public OldFileReader {
 public:
  MemoryOld(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    // Checking position first keeps the subtraction from wrapping, and no sum can overflow. With
    // 10 bytes, position 8 and count 3 fail (3 > 2), while position 10 and count 0 pass.
    if (position > size_ || count > size_ - position) return false;
    if (count) std::memcpy(buffer, data_ + position, count);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class MemoryOut : public NewFileWriter {
 public:
  explicit MemoryOut(Bytes& out) : out_(out) {}
  bool Write(const void* buffer, uint32_t count) override {
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    // Running out of memory here is reported as a failed write instead of an exception passing
    // through the applier.
    try {
      out_.insert(out_.end(), b, b + count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  Bytes& out_;
};

class Quiet : public ApplyObserver {
 public:
  void Written(uint64_t) override {}
  bool Cancelled() override { return false; }
};

}  // namespace

const char* DescribeExtendedResult(uint32_t r) {
  switch (r) {
    case kResultReadFailed: return "the data ends inside an operation";
    case kResultOldReadFailed: return "a copy reaches past the end of the old file";
    case kResultNewWriteFailed: return "the new file cannot be written";
    default: return "the extended difference data is damaged";
  }
}

bool ApplyExtendedInMemory(const uint8_t* old, size_t oldSize, const uint8_t* data, size_t size, Bytes* out,
                           std::string* error) {
  out->clear();
  MemoryInput in(data, size);
  MemoryOld o(old, oldSize);
  MemoryOut w(*out);
  Quiet quiet;
  ExtendedApplier apply(in, o, oldSize, w);
  ResultCode r = apply.ReadHeader();
  if (r == kResultOk) {
    // The header's new size is only a hint: reserve no more than the inputs can make.
    out->reserve(size_t(std::min<uint64_t>(apply.NewSize(), uint64_t(oldSize) + size)));
    r = apply.Run(quiet);
  }
  if (r != kResultOk) {
    *error = DescribeExtendedResult(r);
    // Bytes written before the failure stay in *out.
    return false;
  }
  return true;
}

}  // namespace wym::encoder
