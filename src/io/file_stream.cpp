/*
 * Forwards each stream operation to the platform with the one handle the stream holds, and turns
 * partial transfers into errors. OpenRead or Create must succeed first; until then transfers
 * return kErrInvalidHandle, while GetSize and Seek return their own failure values. Read, ReadAt
 * and Write zero the caller's counter, make one platform call and let Exact judge the result.
 */
#include "io/file_stream.h"

namespace wym {

// Returned for a read that the platform completed with fewer bytes than asked:
// the end of the file came first.
static constexpr OsError kShortRead = kErrHandleEof;

// The end of an exact-length transfer: the platform's error, shortError when
// fewer than count bytes moved, else success with the counter set.
static OsError Exact(OsError rc, uint32_t done, uint32_t count, OsError shortError, uint32_t* outCount) {
  // The platform's own error wins over a short count. With count 10 and done 7, the caller gets
  // shortError and its counter stays at the 0 set on entry, so partial progress is not reported.
  if (rc) return rc;
  if (done != count) return shortError;
  if (outCount) *outCount = count;
  return kErrSuccess;
}

FileStream::~FileStream() { Close(); }

uint64_t FileStream::GetSize() {
  uint64_t size = 0;
  if (!IsOpen() || sys_.Size(handle_, &size) != kErrSuccess) return kSizeUnknown;
  return size;
}

uint64_t FileStream::Seek(int64_t distance, uint32_t origin) {
  uint64_t position = 0;
  if (!IsOpen() || sys_.Seek(handle_, distance, origin, &position) != kErrSuccess) return kSeekFailed;
  return position;
}

OsError FileStream::Read(void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (!IsOpen()) return kErrInvalidHandle;
  uint32_t done = 0;
  const OsError rc = sys_.Read(handle_, buffer, count, &done);
  return Exact(rc, done, count, kShortRead, outCount);
}

OsError FileStream::ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (!IsOpen()) return kErrInvalidHandle;
  uint32_t done = 0;
  const OsError rc = sys_.ReadAt(handle_, offset, buffer, count, &done);
  return Exact(rc, done, count, kShortRead, outCount);
}

OsError FileStream::Write(const void* buffer, uint32_t count, uint32_t* outCount) {
  if (outCount) *outCount = 0;
  if (!IsOpen()) return kErrInvalidHandle;
  uint32_t done = 0;
  const OsError rc = sys_.Write(handle_, buffer, count, &done);
  // A write that moves fewer bytes than asked without a platform error is reported as a full disk.
  return Exact(rc, done, count, kErrDiskFull, outCount);
}

OsError FileStream::OpenRead(const char* path, uint32_t shareMode, uint32_t flagsAndAttributes) {
  Close();
  // The handle goes into a local first, so a failed open leaves handle_ invalid, as Close set it.
  FileHandle h = InvalidFile();
  OsError rc = sys_.OpenFile(path, FileAccess::Read, shareMode, Disposition::OpenExisting, flagsAndAttributes, &h);
  if (rc) return rc;
  handle_ = h;
  return kErrSuccess;
}

OsError FileStream::Create(const char* path, uint32_t shareMode, uint32_t flagsAndAttributes) {
  Close();
  FileHandle h = InvalidFile();
  OsError rc = sys_.OpenFile(path, FileAccess::Write, shareMode, Disposition::CreateAlways, flagsAndAttributes, &h);
  if (rc) return rc;
  handle_ = h;
  return kErrSuccess;
}

OsError FileStream::Close() {
  if (IsOpen()) {
    sys_.Close(handle_);
    // Resetting the handle makes a repeated Close, such as the destructor's, do nothing.
    handle_ = InvalidFile();
  }
  return kErrSuccess;
}

}  // namespace wym
