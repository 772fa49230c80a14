#include "patch/file_io.h"

#include <cstring>
#include <new>

#include "io/compressed_reader.h"
#include "io/file_stream.h"
#include "platform/md5.h"

namespace wym {

namespace {

constexpr uint64_t kMaxOffset = uint64_t(INT64_MAX);

uint32_t Smaller(uint64_t a, uint32_t b) { return a < b ? uint32_t(a) : b; }

// A buffer of at most chunk bytes, and no more than limit (at least one).
std::unique_ptr<uint8_t[]> Allocate(uint64_t limit, uint32_t chunk, uint32_t* capacity) {
  *capacity = Smaller(limit, chunk);
  if (*capacity == 0) *capacity = 1;
  return std::unique_ptr<uint8_t[]>(new uint8_t[*capacity]);
}

// One positioned read that may deliver fewer bytes than asked at the end of
// the file; 0 or the platform's error.
uint32_t ReadSome(FileStream& file, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (!file.IsOpen()) return kErrInvalidHandle;
  return file.Sys().ReadAt(file.Handle(), offset, buffer, count, done);
}

}  // namespace

// ---- the entry's data ----

PackageData::PackageData() = default;
PackageData::~PackageData() { Close(); }

ResultCode PackageData::Open(FileStream& stream, uint64_t offset, uint64_t size, bool compressed) {
  Close();
  if (offset > kMaxOffset) return kResultReadFailed;
  if (compressed) {
    if (size == 0) return kResultReadFailed;  // no compressed bytes at all
    // The inflated bytes may be many more than the section holds, so the
    // reader's buffers are of the full chunk, its input never more than the section.
    reader_.reset(new CompressedReader(kChunkSize));
    if (!reader_->Open(stream, offset, size == kToEndOfFile ? 0 : size)) {  // 0: the rest of the file
      reader_.reset();
      return kResultReadFailed;
    }
    return kResultOk;
  }
  // Plain data ends where the section does, as compressed data does: data
  // without its End byte must not run into the next entry's bytes.
  stream_ = &stream;
  next_ = offset;
  left_ = size;
  at_ = fill_ = 0;
  return kResultOk;
}

bool PackageData::Refill() {
  if (left_ == 0) return false;
  if (!buffer_) buffer_ = Allocate(left_, kChunkSize, &capacity_);
  uint32_t done = 0;
  if (ReadSome(*stream_, next_, buffer_.get(), Smaller(left_, capacity_), &done) != 0 || done == 0) return false;
  next_ += done;
  if (left_ != kToEndOfFile) left_ -= done;
  at_ = 0;
  fill_ = done;
  return true;
}

bool PackageData::Read(void* buffer, uint32_t count) {
  if (count == 0) return true;
  if (reader_) {
    uint32_t got = 0;
    return reader_->Read(buffer, count, &got) != InflateRead::kFailed && got == count;
  }
  if (stream_ == nullptr) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count != 0) {
    if (at_ == fill_) {
      // A read as large as the buffer goes straight to its destination.
      if (count >= kChunkSize && left_ != kToEndOfFile && count <= left_) {
        uint32_t done = 0;
        if (ReadSome(*stream_, next_, out, count, &done) != 0 || done != count) return false;
        next_ += count;
        left_ -= count;
        return true;
      }
      if (!Refill()) return false;
    }
    const uint32_t n = Smaller(fill_ - at_, count);
    std::memcpy(out, buffer_.get() + at_, n);
    at_ += n;
    out += n;
    count -= n;
  }
  return true;
}

DiffInput* PackageData::Fork() {
  PackageData* fork = new (std::nothrow) PackageData;
  if (fork == nullptr) return nullptr;
  if (reader_) {
    fork->reader_.reset(reader_->Fork());
    if (!fork->reader_) {
      delete fork;
      return nullptr;
    }
    return fork;
  }
  if (stream_ == nullptr) {
    delete fork;
    return nullptr;
  }
  // The fork reads the bytes this one has buffered but not handed out again.
  const uint32_t buffered = fill_ - at_;
  fork->stream_ = stream_;
  fork->next_ = next_ - buffered;
  fork->left_ = left_ == kToEndOfFile ? left_ : left_ + buffered;
  return fork;
}

void PackageData::Close() {
  reader_.reset();
  stream_ = nullptr;
  left_ = 0;
  at_ = fill_ = 0;
}

// ---- the new file ----

NewFileWriter::NewFileWriter(FileStream& file, uint64_t expectedSize, bool withDigest)
    : file_(file), expected_(expectedSize) {
  if (withDigest) md5_.reset(new Md5);
}

NewFileWriter::~NewFileWriter() = default;

void NewFileWriter::Begin(const DiffHeader& header) {
  if (header.Version == kDiffVersion) expected_ = header.NewSize;
}

void NewFileWriter::DigestPiece(void* writer) {
  NewFileWriter* w = static_cast<NewFileWriter*>(writer);
  w->md5_->Update(w->digesting_, w->digestingCount_);
}

bool NewFileWriter::Put(const uint8_t* bytes, uint32_t count, bool fromBuffer) {
  if (count == 0) return true;
  // A large file is digested on the second thread while the piece is
  // written and the next one filled, so the digest costs little time of its
  // own; the pieces still reach the digest in order.
  bool aside = false;
  if (md5_ && expected_ >= kDigestAsideFrom) {
    digester_.Wait();  // the piece before is digested and its buffer free
    digesting_ = bytes;
    digestingCount_ = count;
    aside = digester_.Start(DigestPiece, this);
  }
  if (md5_ && !aside) md5_->Update(bytes, count);
  if (file_.Write(bytes, count, nullptr) != 0) failed_ = true;
  if (aside) {
    if (fromBuffer) {
      // The next piece is filled in the other buffer.
      if (!spare_) spare_.reset(new uint8_t[capacity_]);
      buffer_.swap(spare_);
    } else {
      digester_.Wait();  // the caller's bytes are the caller's again on return
    }
  }
  return !failed_;
}

bool NewFileWriter::Write(const void* buffer, uint32_t count) {
  if (failed_) return false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (!buffer_) {
    // The expected size bounds the buffer, which is still of a chunk at
    // least: a hint that is wrong (a new size of 0) costs no write an operation.
    const uint64_t room = expected_ > kChunkSize ? expected_ : kChunkSize;
    buffer_ = Allocate(room, kWriteChunk, &capacity_);
  }
  // A write as large as the buffer goes out as it is.
  if (fill_ == 0 && count >= capacity_) {
    if (!Put(in, count, false)) return false;
    written_ += count;
    return true;
  }
  while (count != 0) {
    const uint32_t n = Smaller(capacity_ - fill_, count);
    std::memcpy(buffer_.get() + fill_, in, n);
    fill_ += n;
    in += n;
    count -= n;
    written_ += n;
    if (fill_ == capacity_) {
      fill_ = 0;
      if (!Put(buffer_.get(), capacity_, true)) return false;
    }
  }
  return true;
}

bool NewFileWriter::Finish() {
  if (failed_) return false;
  const uint32_t n = fill_;
  fill_ = 0;
  const bool written = Put(buffer_.get(), n, true);
  digester_.Wait();
  return written;
}

bool NewFileWriter::Digest(uint8_t out[16]) {
  if (!md5_) return false;
  digester_.Wait();
  md5_->Final(out);
  return md5_->Ok();
}

}  // namespace wym
