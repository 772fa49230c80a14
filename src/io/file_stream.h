// ByteStream over one platform file handle, unbuffered.
//
// Contract: the stream owns its handle and closes it on Close, on a new
// OpenRead/Create and on destruction. Every Read, ReadAt and Write is one
// platform call; ReadAt leaves the file position alone, so positioned
// readers (the integrity check, the compressed reader) can share the stream
// with a sequential one. The Platform must outlive the stream. One thread.
#pragma once

#include "io/byte_stream.h"
#include "platform/platform.h"

namespace wym {

class FileStream : public ByteStream {
 public:
  explicit FileStream(Platform& sys) : sys_(sys) {}
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  uint64_t GetSize() override;
  uint64_t Seek(int64_t distance, uint32_t origin) override;
  OsError Read(void* buffer, uint32_t count, uint32_t* outCount) override;
  OsError ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) override;
  OsError Write(const void* buffer, uint32_t count, uint32_t* outCount) override;

  // kErrSuccess or the platform's error; the stream is closed on failure.
  OsError OpenRead(const char* path, uint32_t shareMode, uint32_t flagsAndAttributes);
  OsError Create(const char* path, uint32_t shareMode, uint32_t flagsAndAttributes);
  OsError Close();
  FileHandle Handle() const { return handle_; }
  bool IsOpen() const { return handle_ != InvalidFile(); }
  Platform& Sys() const { return sys_; }

 private:
  Platform& sys_;
  FileHandle handle_ = InvalidFile();
};

}  // namespace wym
