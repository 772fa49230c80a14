// The difference encoder: writes "WYF " data that turns an old file into a
// new one, and the updater's applier over memory to check it.
//
// Contract: vendor-side tool code (the builder, natively and on Windows). An OldIndex owns a copy of
// the old file and its suffix array (about 5 bytes per old byte, 9 above
// 2 GiB) from Build until destruction; one index may encode against any
// number of new files, one at a time, on the thread that uses it. The new
// file is pulled through a ByteSource and never held whole; the operation
// stream is built in memory and, when asked, compressed in one piece as a
// zlib stream (the smallest standard data compresses its candidates on a
// second thread of its own as well as on the caller's). Nothing here throws
// across the interface: every function returns false and says why in *error.
//
// How matches become operations (block size N):
//   a copy of L bytes from old position p is CopyBlocks(p, L / N) (CopyBlock
//   when L / N is 1) followed by CopyBytes(p + (L / N) * N, L % N) when
//   L % N is not 0; a literal run of L bytes is LiteralBlocks(L / N)
//   (LiteralBlock for one block) followed by LiteralBytes(L % N). So every
//   run costs at most two operations. Copies that continue each other in the
//   old file are merged before they are written, and so are neighbouring
//   literals. N defaults to 64 KiB, which keeps any run of a file below
//   256 TiB within a u32 block count; it grows for larger files.
//
// A match is taken when the bytes it saves outweigh what its operations
// cost against writing the same bytes literally (a copy that continues the
// previous one costs nothing); there is no fixed minimum length.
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
                           // 200 for the extended layout (patch/extended_diff.h), or 201
                           // for its next version (patch/exe_diff.h)
  uint32_t BlockSize = 0;  // 0: chosen by the encoder
  bool Compress = false;   // one zlib stream over the whole data
  int Level = 12;          // libdeflate level, 1..12
  // Layout 201: also measure where the bytes go (EncodeStats.Parts), at
  // the cost of coding each part once more.
  bool Breakdown = false;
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
  // Layout 201: the form it chose, and with EncodeOptions.Breakdown the
  // bytes of each part coded alone by the chosen coder (their total is
  // near the whole, not equal to it).
  bool Predicted = false;
  bool Lzma = false;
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

// Encodes the new file read from next against the indexed old file.
bool EncodeDiff(const OldIndex& old, ByteSource& next, const EncodeOptions& options, Bytes* out,
                EncodeStats* stats, std::string* error);

// Convenience form.
bool EncodeBuffers(const Bytes& old, const Bytes& next, const EncodeOptions& options, Bytes* out,
                   std::string* error, EncodeStats* stats = nullptr);

// Turns old plus difference data (plain, or one zlib stream when compressed)
// back into the new file through the updater's own applier (patch/diff_apply.h;
// the extended layout too, as the extended updater reads it), so it refuses
// exactly what the updater refuses; *error says which failure.
bool ApplyDiffInMemory(const uint8_t* old, size_t oldSize, const uint8_t* data, size_t size, bool compressed,
                       Bytes* out, std::string* error);

// The version field of difference data (plain, or the start of a zlib
// stream), or -1 when the data does not start as difference data.
int PeekDiffVersion(const uint8_t* data, size_t size, bool compressed);

// One line on a failure of the applier (a ResultCode of patch/diff_apply.h).
const char* DescribeDiffResult(uint32_t result);

// One zlib stream of the whole input (libdeflate, level 1..12).
bool ZlibCompress(const uint8_t* data, size_t size, int level, Bytes* out, std::string* error);
// Inflates one whole zlib stream.
bool ZlibInflate(const uint8_t* data, size_t size, Bytes* out, std::string* error);

}  // namespace wym::encoder
