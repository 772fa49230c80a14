// The updater's applier (patch/diff_apply.h, both layouts) over memory
// buffers, for the builder's check of its own output.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "patch/extended_layouts.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::encoder {

namespace {

class MemoryInput final : public DiffInput {
 public:
  MemoryInput(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool Read(void* buffer, uint32_t count) override {
    if (count > left_) return false;
    if (count) std::memcpy(buffer, p_, count);
    p_ += count;
    left_ -= count;
    return true;
  }
  DiffInput* Fork() override { return new (std::nothrow) MemoryInput(p_, left_); }

 private:
  const uint8_t* p_;
  size_t left_;
};

// Any position can be reached (as a file can be positioned past its end);
// only the bytes read must lie inside the old file.
class MemoryOldFile final : public DiffOldFile {
 public:
  MemoryOldFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    if (count == 0) return true;
    if (position > size_ || count > size_ - position) return false;
    std::memcpy(buffer, data_ + position, count);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class MemoryOutput final : public DiffOutput {
 public:
  // limit: the most that the header's new size may reserve.
  MemoryOutput(Bytes* out, uint64_t limit) : out_(out), limit_(limit) {}
  // The header's new size is only a hint: a damaged one must not reserve
  // gigabytes, so the reservation stays within what old file and data hold.
  void Begin(const DiffHeader& header) override {
    if (header.Version != kDiffVersion && !IsExtendedDiffVersion(header.Version)) return;
    try {
      out_->reserve(size_t(std::min<uint64_t>(header.NewSize, limit_)));
    } catch (const std::bad_alloc&) {
    }
  }
  bool Write(const void* buffer, uint32_t count) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    try {
      out_->insert(out_->end(), p, p + count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  Bytes* out_;
  uint64_t limit_;
};

class Quiet final : public DiffMonitor {};

}  // namespace

const char* DescribeDiffResult(ResultCode result) {
  switch (result) {
    case kResultBadDiff:
      return "not difference data, or a block size or an operation length that it does not allow";
    case kResultUnknownDiffVersion:
      return "unknown version of difference data";
    case kResultReadFailed:
      return "the data is cut short: it ends before its End operation";
    case kResultOldReadFailed:
      return "a copy or an add reaches outside the old file";
    case kResultNewWriteFailed:
      return "not enough memory for the new file";
    default:
      return "the difference data cannot be applied";
  }
}

bool PeekDiffVersion(const uint8_t* data, size_t size, bool compressed, uint16_t* version) {
  *version = 0;
  uint8_t head[6];
  if (!compressed) {
    if (size < 6) return false;
    std::memcpy(head, data, 6);
  } else {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(std::min<size_t>(size, 1u << 30));
    z.next_out = head;
    z.avail_out = sizeof head;
    while (z.avail_out > 0) {
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK) break;
    }
    bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (!full) return false;
  }
  if (std::memcmp(head, "WYF ", 4) != 0) return false;
  *version = uint16_t(head[4] | head[5] << 8);
  return true;
}

bool ApplyDiffInMemory(const uint8_t* old, size_t oldSize, const uint8_t* data, size_t size, bool compressed,
                       Bytes* out, std::string* error) {
  Bytes inflated;
  if (compressed) {
    if (!ZlibInflate(data, size, &inflated, error)) return false;
    data = inflated.data();
    size = inflated.size();
  }
  out->clear();
  MemoryInput input(data, size);
  MemoryOldFile oldFile(old, oldSize);
  MemoryOutput output(out, uint64_t(oldSize) + size);
  Quiet quiet;
  ResultCode result = ApplyDiff(DiffStreams{input, oldFile, output, quiet, size}, AllDiffLayouts());
  if (result == kResultOk) return true;
  *error = DescribeDiffResult(result);
  return false;
}

}  // namespace wym::encoder
