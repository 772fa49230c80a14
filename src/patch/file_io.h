// Two of the three files of one file operation, read and written in large
// pieces: the entry's data in the package (stored plainly or as one
// compressed section) and the new file written front to back with, when
// asked, the MD5 of everything written (the backup is read through
// patch/old_file_reader.h).
//
// Contract: each object belongs to one file operation on the worker thread
// and borrows the FileStream it is given, which stays open (and the caller's)
// while the object is used; reads go through the stream's positioned reads,
// so its position is neither used nor moved. Each object owns one buffer of
// at most kChunkSize bytes (kWriteChunk for the new file), allocated when it
// is first needed, never larger than what its source can fill (the new
// file's: than its expected size, or a chunk), and released on destruction.
// The new file of a large file takes a second buffer and a second thread,
// which digests one piece while the next is written and filled; both end
// with the writer. Nothing here throws or sends events.
#pragma once

#include <cstdint>
#include <memory>

#include "io/chunk_size.h"
#include "model/result_code.h"
#include "patch/diff_apply.h"
#include "platform/background_job.h"

namespace wym {

class CompressedReader;
class FileStream;
class Md5;

constexpr uint32_t kWriteChunk = 256u << 10;     // writes of the new file
constexpr uint64_t kDigestAsideFrom = 1u << 20;  // a new file this large is digested beside its writes
constexpr uint64_t kToEndOfFile = ~uint64_t(0);

// The data of an entry: exactly the bytes asked for, never past its section.
class PackageData final : public DiffInput {
 public:
  PackageData();
  ~PackageData();
  PackageData(const PackageData&) = delete;
  PackageData& operator=(const PackageData&) = delete;

  // The section [offset, offset + size) of stream (size kToEndOfFile: to the
  // end of the file), inflated when compressed. 0 or kResultReadFailed.
  ResultCode Open(FileStream& stream, uint64_t offset, uint64_t size, bool compressed);
  // Exactly count bytes, or false (a read error, or the section ends first).
  bool Read(void* buffer, uint32_t count) override;
  // A reader of the same section from here on, over the same stream (which
  // must stay open while it is used); nullptr when closed.
  DiffInput* Fork() override;
  void Close();

 private:
  bool Refill();

  FileStream* stream_ = nullptr;
  std::unique_ptr<CompressedReader> reader_;
  uint64_t next_ = 0;  // where the next bytes not yet buffered start
  uint64_t left_ = 0;  // section bytes not yet taken from the file
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t capacity_ = 0, at_ = 0, fill_ = 0;
};

// The new file, written through one buffer; its MD5 when asked for.
class NewFileWriter final : public DiffOutput {
 public:
  // expectedSize: what the file is thought to become (a hint that only
  // bounds the buffer, between kChunkSize and kWriteChunk bytes); withDigest:
  // keep the MD5 of the bytes written.
  NewFileWriter(FileStream& file, uint64_t expectedSize, bool withDigest);
  ~NewFileWriter();
  NewFileWriter(const NewFileWriter&) = delete;
  NewFileWriter& operator=(const NewFileWriter&) = delete;

  // The new size of layout 110 replaces the hint.
  void Begin(const DiffHeader& header) override;
  // Appends exactly count bytes, or false; a failure sticks.
  bool Write(const void* buffer, uint32_t count) override;
  // Writes out what is buffered; false when this or an earlier write failed.
  bool Finish();
  uint64_t Written() const { return written_; }
  // The MD5 of the bytes written (after Finish); false without a digest or
  // when the provider failed.
  bool Digest(uint8_t out[16]);

 private:
  // Writes count bytes and digests them; fromBuffer: they are buffer_'s,
  // which may then change places with the spare.
  bool Put(const uint8_t* bytes, uint32_t count, bool fromBuffer);
  static void DigestPiece(void* writer);

  FileStream& file_;
  uint64_t expected_;
  std::unique_ptr<Md5> md5_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<uint8_t[]> spare_;  // filled while buffer_'s bytes are digested
  uint32_t capacity_ = 0, fill_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
  const uint8_t* digesting_ = nullptr;
  uint32_t digestingCount_ = 0;
  BackgroundJob digester_;  // last: it ends (waiting for its piece) before the buffers go
};

}  // namespace wym
