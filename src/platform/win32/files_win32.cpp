// The Win32 platform's files, handles and names: one wide call each, the
// UTF-8 paths converted at the door.
#include <windows.h>

#include <string>

#include "platform/win32/win32_platform.h"

namespace wym {

using win32::LastError;
using win32::Wide;

namespace win32 {

// Converts UTF-8 paths to UTF-16 for the Win32 calls and turns their outcomes into OsError codes
// or plain yes and no answers. Path text goes in through a local Wide and comes out through
// Utf8Out; the calls that need just one path and an error code share OnPath. A handle from
// OpenFile belongs to the caller until Close. The methods in between work on its one file pointer,
// which Read, Write, Seek and SetFileSize move and ReadAt puts back.
Wide::Wide(const char* text) {
  text_[0] = 0;
  if (!text) {
    null_ = true;
    return;
  }
  if (!*text) return;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, text_, kWideMax);
  if (n <= 0) {
    text_[0] = 0;
    ok_ = false;
  }
}

// A negative length means NUL-terminated text that is measured here; with any other length the
// source needs no terminator. The NUL in out is written by hand, because the conversion adds none
// when it is given an explicit length.
OsError Utf8Out(const wchar_t* text, int length, char* out, uint32_t size) {
  if (!out || size == 0) return kErrInsufficientBuffer;
  out[0] = 0;
  if (length < 0) length = lstrlenW(text);
  // Zero characters is a good result, an empty text, but WideCharToMultiByte rejects a length of 0
  // and would turn it into an error.
  if (length == 0) return kErrSuccess;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, out, int(size) - 1, nullptr, nullptr);
  if (n <= 0) {
    out[0] = 0;
    return kErrInsufficientBuffer;
  }
  out[n] = 0;
  return kErrSuccess;
}

}  // namespace win32

namespace {

// A call that takes one path and says yes or no, with its error code.
OsError OnPath(BOOL(WINAPI* call)(LPCWSTR), const char* path) {
  Wide wide(path);
  return call(wide.c_str()) ? kErrSuccess : LastError();
}

// Drops the security argument so that the call has the one-path shape OnPath takes.
BOOL WINAPI MakeFolder(LPCWSTR path) { return CreateDirectoryW(path, nullptr); }

}  // namespace

// ---- files and handles ----
OsError Win32Platform::OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                                uint32_t attributes, FileHandle* out) {
  Wide wide(path);  // a path with no UTF-16 form is empty, which names no file
  // DELETE comes only with the read-and-write choice, and RemoveWhileOpen needs it: on a handle
  // opened for Read or Write alone Windows refuses to mark the file for removal.
  const DWORD rights = access == FileAccess::Read    ? GENERIC_READ
                       : access == FileAccess::Write ? GENERIC_WRITE
                                                     : GENERIC_READ | GENERIC_WRITE | DELETE;
  const DWORD how = disposition == Disposition::OpenExisting   ? OPEN_EXISTING
                    : disposition == Disposition::CreateAlways ? CREATE_ALWAYS
                                                               : OPEN_ALWAYS;
  HANDLE h = CreateFileW(wide.c_str(), rights, share, nullptr, how, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (out) *out = InvalidFile();
    return LastError();
  }
  if (out)
    *out = h;
  else
    CloseHandle(h);  // nobody to hand it to
  return kErrSuccess;
}

OsError Win32Platform::Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) {
  DWORD n = 0;
  if (!ReadFile(h, buffer, count, &n, nullptr)) {
    if (done) *done = 0;
    return LastError();
  }
  if (done) *done = n;
  return kErrSuccess;
}

OsError Win32Platform::Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) {
  DWORD n = 0;
  BOOL ok = WriteFile(h, buffer, count, &n, nullptr);
  if (done) *done = n;
  return ok ? kErrSuccess : LastError();
}

OsError Win32Platform::ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  // Written as a subtraction because offset + count could wrap round: an offset of 2^64 - 1 with a
  // count of 2 would come to 1 and pass.
  if (offset > uint64_t(INT64_MAX) - count) return kErrInvalidParameter;
  // On a handle opened for synchronous use a read at an offset still
  // leaves the file pointer behind the bytes read; it is put back.
  LARGE_INTEGER here, zero = {};
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return LastError();
  OVERLAPPED at = {};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD n = 0;
  const BOOL ok = ReadFile(h, buffer, count, &n, &at);
  const DWORD error = ok ? 0 : GetLastError();
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (!ok) return error == ERROR_HANDLE_EOF ? kErrSuccess : OsError(uint32_t(error));  // an offset at or behind the end
  if (done) *done = n;
  return kErrSuccess;
}

OsError Win32Platform::Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) {
  // The signed distance is split into two halves: -1 becomes high -1 and low 0xFFFFFFFF, which
  // SetFilePointer joins again into -1.
  LONG high = LONG(distance >> 32);
  SetLastError(0);
  DWORD low = SetFilePointer(h, LONG(uint32_t(distance)), &high, origin);
  // 0xFFFFFFFF is also a real low half, as in position 0x1FFFFFFFF, so only a non-zero error tells
  // a failure; hence the error is cleared before the call.
  if (low == INVALID_SET_FILE_POINTER) {
    DWORD e = GetLastError();
    if (e) return OsError(uint32_t(e));
  }
  if (position) *position = (uint64_t(uint32_t(high)) << 32) | low;
  return kErrSuccess;
}

OsError Win32Platform::Size(FileHandle h, uint64_t* size) {
  DWORD high = 0;
  SetLastError(0);
  DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE) {
    DWORD e = GetLastError();
    if (e) return OsError(uint32_t(e));
  }
  if (size) *size = (uint64_t(high) << 32) | low;
  return kErrSuccess;
}

void Win32Platform::Close(FileHandle h) {
  if (h != InvalidFile() && h) CloseHandle(h);
}

OsError Win32Platform::GetWriteTime(FileHandle h, FileTime* lastWrite) {
  FILETIME ft;
  if (!GetFileTime(h, nullptr, nullptr, &ft)) return LastError();
  if (lastWrite) *lastWrite = FileTime{ft.dwLowDateTime, ft.dwHighDateTime};
  return kErrSuccess;
}

OsError Win32Platform::SetWriteTime(FileHandle h, const FileTime& lastWrite) {
  FILETIME ft{lastWrite.Low, lastWrite.High};
  return SetFileTime(h, nullptr, nullptr, &ft) ? kErrSuccess : LastError();
}

// ---- names ----
bool Win32Platform::FindFirst(const char* path) {
  Wide wide(path);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wide.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

OsError Win32Platform::MakeDirectory(const char* path) { return OnPath(MakeFolder, path); }

OsError Win32Platform::Rename(const char* from, const char* to) {
  Wide a(from), b(to);
  // Without the replace and copy flags a file move fails if the target exists or lies on another
  // volume. Write-through holds the return back until the move has reached the disk.
  return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH) ? kErrSuccess : LastError();
}

OsError Win32Platform::Remove(const char* path) { return OnPath(DeleteFileW, path); }

OsError Win32Platform::RemoveFolder(const char* path) { return OnPath(RemoveDirectoryW, path); }

OsError Win32Platform::Flush(FileHandle h) { return FlushFileBuffers(h) ? kErrSuccess : LastError(); }

OsError Win32Platform::RemoveWhileOpen(FileHandle h, const char*) {
  // The name goes when the handle closes; until then no one can open it.
  FILE_DISPOSITION_INFO remove = {TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove) ? kErrSuccess : LastError();
}

// Grows or cuts the file to size and leaves the file pointer there, so a caller that goes on
// reading or writing elsewhere has to Seek first.
OsError Win32Platform::SetFileSize(FileHandle h, uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(size);
  if (size > uint64_t(INT64_MAX) || !SetFilePointerEx(h, at, nullptr, FILE_BEGIN))
    return size > uint64_t(INT64_MAX) ? kErrInvalidParameter : LastError();
  return SetEndOfFile(h) ? kErrSuccess : LastError();
}

// The index tells files apart only within one volume; the volume's serial number is not part of
// it.
OsError Win32Platform::FileId(FileHandle h, uint64_t* id) {
  if (id) *id = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!id || !GetFileInformationByHandle(h, &info)) return id ? LastError() : kErrInvalidParameter;
  *id = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return kErrSuccess;
}

bool Win32Platform::IsLink(const char* path) {
  Wide wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing path would
  // count as a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

OsError Win32Platform::SetCurrentDir(const char* path) { return OnPath(SetCurrentDirectoryW, path); }

OsError Win32Platform::GetCurrentDir(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return kErrInsufficientBuffer;
  wchar_t wide[win32::kWideMax];
  DWORD n = GetCurrentDirectoryW(win32::kWideMax, wide);
  buffer[0] = '\0';
  if (n == 0) return LastError();
  if (n >= DWORD(win32::kWideMax)) return kErrInsufficientBuffer;  // the length it would need
  return win32::Utf8Out(wide, int(n), buffer, size);
}

OsError Win32Platform::ModulePath(char* buffer, uint32_t size) {
  if (!buffer || size == 0) return kErrInsufficientBuffer;
  wchar_t wide[win32::kWideMax];
  DWORD n = GetModuleFileNameW(nullptr, wide, win32::kWideMax);
  buffer[0] = '\0';
  if (n == 0) return LastError();
  // A name that does not fit is cut and n equals the buffer size, so a cut path is refused and not
  // handed on.
  if (n >= DWORD(win32::kWideMax)) return kErrInsufficientBuffer;
  return win32::Utf8Out(wide, int(n), buffer, size);
}

}  // namespace wym
