#include "patch/block_diff.h"

#include <cstring>
#include <new>

#include "io/chunk_size.h"
#include "io/little_endian.h"

namespace wym {

namespace {

constexpr uint64_t kMaxPosition = uint64_t(INT64_MAX);

// One application of the block layout, after magic and version. Every copy
// and literal goes through one buffer of at most kChunkSize bytes, whatever
// the block size: the block size bounds the lengths only.
class BlockDiff {
 public:
  BlockDiff(uint16_t version, const DiffStreams& io) : io_(io), current_(version == kDiffVersion) {
    header_.Version = version;
  }
  ~BlockDiff() { delete[] chunk_; }
  BlockDiff(const BlockDiff&) = delete;
  BlockDiff& operator=(const BlockDiff&) = delete;

  // Block size, then the new size in layout 110. On success the block
  // buffer is allocated and progress 0 has gone out.
  ResultCode ReadHeader() {
    std::memcpy(header_.Magic, "WYF ", 4);
    uint64_t blockSize = 0;
    if (!Field(4, &blockSize)) return kResultReadFailed;
    if (blockSize > kMaxDiffBlockSize) return kResultBadDiff;
    blockSize_ = uint32_t(blockSize);
    chunkSize_ = blockSize_ < kChunkSize ? (blockSize_ ? blockSize_ : 1) : kChunkSize;
    chunk_ = new (std::nothrow) uint8_t[chunkSize_];
    if (chunk_ == nullptr) return kResultBadDiff;
    header_.BlockSize = blockSize_;
    header_.NewSize = 0;
    if (current_ && !Field(8, &header_.NewSize)) return kResultReadFailed;
    // Counted as the older layout's header, as progress has always been measured.
    consumed_ = kOlderDiffHeaderSize;
    io_.New.Begin(header_);
    io_.Monitor.Progress(0);
    return kResultOk;
  }

  // The operations up to End, a failure or a cancel; then the value at the
  // end goes out once more, risen or not.
  ResultCode Run() {
    ResultCode result = Operations();
    io_.Monitor.Progress(Progress());
    return result;
  }

 private:
  ResultCode Operations() {
    if (io_.Monitor.Cancelled()) return kResultCancelled;
    for (;;) {
      uint64_t op = 0;
      if (!Field(1, &op)) return kResultReadFailed;
      if (op == kOpEnd) return kResultOk;
      ResultCode result = Operation(uint8_t(op));
      ProgressStep();
      if (result != kResultOk) return result;
      if (io_.Monitor.Cancelled()) return kResultCancelled;
    }
  }

  uint32_t Progress() const {
    return current_ ? PerMille(written_, header_.NewSize) : PerMille(consumed_, io_.StoredSize);
  }

  void ProgressStep() {
    uint32_t v = Progress();
    if (v > lastProgress_) {
      io_.Monitor.Progress(v);
      lastProgress_ = v;
    }
  }

  // One little-endian field of width bytes (1 to 8), read in one piece.
  bool Field(uint32_t width, uint64_t* value) {
    uint8_t bytes[8];
    if (!io_.Data.Read(bytes, width)) return false;
    consumed_ += width;
    *value = LoadLe(bytes, width);
    return true;
  }
  bool Position(uint64_t* value) { return Field(current_ ? 8 : 4, value); }

  // Every copy takes its position first, even when it copies nothing.
  ResultCode Reach(uint64_t position) {
    return position > kMaxPosition || !io_.Old.ReadAt(position, chunk_, 0) ? kResultOldReadFailed : kResultOk;
  }
  // A copy or a literal of up to a block, piece by piece through the buffer;
  // a failure stops it where it happened.
  ResultCode CopyFromOld(uint64_t position, uint32_t length) {
    if (position > kMaxPosition) return kResultOldReadFailed;
    if (length == 0) return Reach(position) != kResultOk ? kResultOldReadFailed : Emit(0);
    for (uint32_t done = 0; done < length;) {
      const uint32_t n = length - done < chunkSize_ ? length - done : chunkSize_;
      if (!io_.Old.ReadAt(position + done, chunk_, n)) return kResultOldReadFailed;
      if (ResultCode r = Emit(n); r != kResultOk) return r;
      done += n;
    }
    return kResultOk;
  }
  ResultCode CopyLiteral(uint32_t length) {
    for (uint32_t done = 0; done < length;) {
      const uint32_t n = length - done < chunkSize_ ? length - done : chunkSize_;
      if (!io_.Data.Read(chunk_, n)) return kResultReadFailed;
      consumed_ += n;
      if (ResultCode r = Emit(n); r != kResultOk) return r;
      done += n;
    }
    return kResultOk;
  }
  ResultCode Emit(uint32_t length) {
    if (!io_.New.Write(chunk_, length)) return kResultNewWriteFailed;
    written_ += length;
    return kResultOk;
  }

  ResultCode Operation(uint8_t op) {
    uint64_t position = 0, count = 0;
    switch (op) {
      case kOpCopyBlock:
        if (!Position(&position)) return kResultReadFailed;
        return CopyFromOld(position, blockSize_);
      case kOpCopyBlocks:
        if (!Position(&position) || !Field(4, &count)) return kResultReadFailed;
        // With block size 0 a run of blocks appends nothing: a count of
        // billions must not spin through empty reads.
        if (blockSize_ == 0 || count == 0) return Reach(position);
        for (uint64_t i = 0; i < count; ++i) {
          if (io_.Monitor.Cancelled()) return kResultCancelled;
          // Below 2^63 + 2^58: the sum cannot wrap; past INT64_MAX it fails.
          if (ResultCode r = CopyFromOld(position + i * blockSize_, blockSize_); r != kResultOk) return r;
          ProgressStep();
        }
        return kResultOk;
      case kOpCopyBytes:
        if (!Position(&position) || !Field(4, &count)) return kResultReadFailed;
        if (count > blockSize_) return kResultBadDiff;  // would overrun the block buffer
        return CopyFromOld(position, uint32_t(count));
      case kOpLiteralBlock:
        return CopyLiteral(blockSize_);
      case kOpLiteralBlocks:
        if (!Field(4, &count)) return kResultReadFailed;
        if (blockSize_ == 0) return kResultOk;
        for (uint64_t i = 0; i < count; ++i) {
          if (io_.Monitor.Cancelled()) return kResultCancelled;
          if (ResultCode r = CopyLiteral(blockSize_); r != kResultOk) return r;
          ProgressStep();
        }
        return kResultOk;
      case kOpLiteralBytes:
        if (!Field(4, &count)) return kResultReadFailed;
        if (count > blockSize_) return kResultBadDiff;
        return CopyLiteral(uint32_t(count));
      default:
        return kResultOk;  // opcodes 7 to 255 carry nothing
    }
  }

  const DiffStreams& io_;
  const bool current_;
  DiffHeader header_ = {};
  uint32_t blockSize_ = 0;
  uint32_t chunkSize_ = 0;
  uint8_t* chunk_ = nullptr;  // min(block size, kChunkSize) bytes
  uint64_t consumed_ = 0;
  uint64_t written_ = 0;
  uint32_t lastProgress_ = 0;
};

}  // namespace

ResultCode ApplyBlockDiff(uint16_t version, const DiffStreams& io) {
  BlockDiff diff(version, io);
  if (ResultCode r = diff.ReadHeader(); r != kResultOk) return r;
  return diff.Run();
}

}  // namespace wym
