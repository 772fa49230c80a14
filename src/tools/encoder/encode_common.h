// What every layout's encoder takes and gives: the old file's index, the
// sources of the new file, the options and figures of one encoding, and the
// zlib stream of the data (patch/diff_format.h for the layouts themselves).
//
// Contract: vendor-side tool code (the builder, natively and on Windows). An OldIndex owns a copy of
// the old file and its suffix array (about 5 bytes per old byte, 9 above
// 2 GiB) from Build until destruction; one index may encode against any
// number of new files, one at a time, on the thread that uses it. A source
// is read on one thread. Nothing here throws across the interface: every
// function returns false and says why in *error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wym::encoder {

using Bytes = std::vector<uint8_t>;

// Where the new file's bytes come from, front to back.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to capacity bytes into buffer; *got = 0 means the end. False on a read error.
  virtual bool Read(uint8_t* buffer, size_t capacity, size_t* got) = 0;
  // Back to the first byte, for a second pass; false when the source cannot.
  virtual bool Rewind() { return false; }
};

// Over a buffer that outlives the source.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t* got) override;
  bool Rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Over a file the caller opened for reading (stdio), so that the caller
// decides how names become files.
class FileSource : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // Takes over a file opened for reading (closed here, also on failure).
  bool Attach(std::FILE* f, const std::string& name, std::string* error);
  bool Read(uint8_t* buffer, size_t capacity, size_t* got) override;
  bool Rewind() override;
  uint64_t Size() const { return size_; }

 private:
  void* file_ = nullptr;
  uint64_t size_ = 0;
};

// EncodeOptions.Layout for the smaller of layouts 110 and 109 (109 only
// while the old file allows 4-byte positions).
constexpr uint16_t kLayoutSmallestStandard = 0xFFFF;

struct EncodeOptions {
  uint16_t Layout = 110;   // 110, any lower value for the older layout (positions below 4 GiB),
                           // 200 for the extended layout (patch/extended_diff.h), or 203
                           // for its next version (patch/exe_diff.h; 201 and 202 for that
                           // layout's earlier versions)
  uint32_t BlockSize = 0;  // 0: chosen by the encoder
  bool Compress = false;   // one zlib stream over the whole data
  int Level = 12;          // libdeflate level, 1..12
  // Layouts 201 to 203: also measure where the bytes go (EncodeStats.Parts), at
  // the cost of coding each part once more.
  bool Breakdown = false;
  // The index encodes nothing after this call: layouts 201 to 203 free its
  // suffixes once its search is done and predicts the old file in the
  // index's own bytes, which leaves the index spent (Data() no longer the
  // old file). The encoded data is the same either way.
  bool LastUse = false;
  // Called now and then with the number of new-file bytes consumed so far.
  std::function<void(uint64_t done)> Progress;
};

struct EncodeStats {
  uint64_t NewSize = 0;
  uint64_t CopiedBytes = 0;
  uint64_t LiteralBytes = 0;
  uint64_t Operations = 0;
  uint64_t RawSize = 0;  // the data before compression
  uint32_t BlockSize = 0;
  // Layouts 201 to 203: the form it chose, and with EncodeOptions.Breakdown the
  // bytes of each part coded alone by the chosen coder (their total is
  // near the whole, not equal to it).
  bool Predicted = false;
  bool Lzma = false;
  bool Whole = false;  // layout 203: the whole file coded after the old one (no parts)
  struct {
    uint64_t References = 0;  // the image's description
    uint64_t Regions = 0;     // frame heads and entry fields
    uint64_t Adds = 0;        // run lengths and add values
    uint64_t Literals = 0;
  } Parts;
};

// The old file, indexed.
class OldIndex {
 public:
  OldIndex();
  ~OldIndex();
  OldIndex(const OldIndex&) = delete;
  OldIndex& operator=(const OldIndex&) = delete;

  // Takes the old file's bytes and sorts its suffixes.
  bool Build(Bytes old, std::string* error);
  const Bytes& Data() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// One zlib stream of the whole input (libdeflate, level 1..12).
bool ZlibCompress(const uint8_t* data, size_t size, int level, Bytes* out, std::string* error);
// Inflates one whole zlib stream.
bool ZlibInflate(const uint8_t* data, size_t size, Bytes* out, std::string* error);

}  // namespace wym::encoder
