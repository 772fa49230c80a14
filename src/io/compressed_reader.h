// The inflated bytes of one zlib section of a file.
//
// Contract: owned by one file operation on the worker thread. The two
// buffers of B bytes live from construction to destruction; the inflater and
// an owned FileStream (source kinds 4 and 5) from Open to Close. A reader of
// kind 5 shares the file position with the stream whose handle it
// duplicated, so that stream is not read while the reader is in use. Never
// reads past the section.
#pragma once

#include <cstdint>

#include "io/byte_stream.h"
#include "platform/platform.h"

namespace wym {

class FileStream;

enum SourceKind : uint32_t {
  kSourceStream = 3,  // source: ByteStream*
  kSourcePath = 4,    // source: const char* path
  kSourceHandle = 5,  // source: FileHandle to duplicate
};

constexpr uint32_t kReaderFailed = 0x10000;

class CompressedReader {
 public:
  CompressedReader(Platform& sys, uint32_t bufferSize);
  ~CompressedReader();
  CompressedReader(const CompressedReader&) = delete;
  CompressedReader& operator=(const CompressedReader&) = delete;

  // size 0: the rest of the source from offset. 0 or kReaderFailed.
  uint32_t Open(const void* source, uint64_t offset, uint64_t size, uint32_t kind);
  // 1: all count bytes delivered; 0: the stream has ended, *outCount says how
  // many this call delivered; kReaderFailed: not open, or reading failed.
  uint32_t Read(void* buffer, uint32_t count, uint32_t* outCount);
  void Close();

 private:
  struct Impl;
  Platform& sys_;
  Impl* impl_;
};

}  // namespace wym
