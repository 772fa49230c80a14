// The one interface through which the core reaches the operating system.
//
// Contract: the core holds a Platform by reference and never owns it; the
// program (or a test) creates one, usually DefaultPlatform(), and keeps it
// alive for the whole run. Every call may come from the worker thread or the
// main thread, but never from both at once for the same handle.
//
// Texts are 8-bit strings in the system's ANSI code page. Paths (and the
// registry's key and value names, the INI file's sections and keys, which
// the core composes with them) are 8-bit strings in the platform's path
// encoding, PathCodePage(): UTF-8 on Windows, where every call goes through
// the wide API so that a folder outside the system's code page works; the
// ANSI code page on POSIX, which turns them into native UTF-8 itself. A
// package's names are in the system's code page and are converted into the
// path encoding once, by PathFromAnsi, where a path is composed of them. The
// core writes paths with backslashes; the POSIX implementation turns them
// into slashes at this boundary, and back on the way out.
//
// A call that can fail answers with an OsError (platform/os_error.h): a Win32
// error number, kErrSuccess on success, on both systems; the POSIX
// implementation maps errno onto the nearest one (ENOENT -> kErrFileNotFound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace wym {

using FileHandle = void*;
// The closed / invalid handle value, INVALID_HANDLE_VALUE on Windows.
inline FileHandle InvalidFile() { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(-1)); }

using RegKey = void*;

// A read-only view of a whole open file (MapFile): its bytes at Bytes, Size
// of them. Empty (Bytes null) when nothing is mapped.
struct FileView {
  const uint8_t* Bytes = nullptr;
  uint64_t Size = 0;
};

// FILETIME: 100-ns intervals since 1601-01-01, low 32 bits first.
struct FileTime {
  uint32_t Low = 0;
  uint32_t High = 0;
  uint64_t Value() const { return (uint64_t(High) << 32) | Low; }
  static FileTime From(uint64_t v) { return FileTime{uint32_t(v), uint32_t(v >> 32)}; }
  bool operator==(const FileTime& o) const { return Low == o.Low && High == o.High; }
};

// ReadWrite also allows the open file to be removed through its handle
// (GENERIC_READ | GENERIC_WRITE | DELETE): see RemoveWhileOpen.
enum class FileAccess { Read, Write, ReadWrite };                   // GENERIC_READ / GENERIC_WRITE
enum class Disposition { OpenExisting, CreateAlways, OpenAlways };  // OPEN_EXISTING / CREATE_ALWAYS / OPEN_ALWAYS

// Share modes and attributes, with their Win32 values.
enum : uint32_t { kShareNone = 0, kShareRead = 1 };
enum : uint32_t { kAttrArchive = 0x20, kAttrNormal = 0x80 };

// Seek origins, the Win32 move methods.
enum : uint32_t { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Registry roots by the package's index: 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU.
enum : uint32_t { kRegRootCount = 4 };

// Folders that only the shell knows. ProgramFiles is the system's own
// program-files folder; ProgramFiles32 the one that 32-bit programs install
// into on a 64-bit system ("Program Files (x86)"), false where there is none.
enum class ShellFolder { ProgramFiles, Desktop, Personal, ProgramFiles32 };

// The two registry views of a 64-bit system: what a 32-bit program reads
// (KEY_WOW64_32KEY, the WOW6432Node keys) and the system's own
// (KEY_WOW64_64KEY). One system with a single view reads the same in both.
enum class RegView : uint8_t { k32, k64 };

// The buffer that a folder query fills: MAX_PATH bytes, the NUL included.
constexpr uint32_t kFolderBufferSize = 260;

// Code pages by their Windows numbers: the double-byte pages whose lead bytes
// matter, and the Western page.
enum : uint32_t {
  kCodePageJapanese = 932,
  kCodePageSimplifiedChinese = 936,
  kCodePageKorean = 949,
  kCodePageTraditionalChinese = 950,
  kCodePageWestern = 1252,
  kCodePageUtf8 = 65001,
};

// The values of OsVersionClass, from GetVersionExA's platform and version.
enum : int {
  kOsClassUnknown = -1,  // NT before 4, or the query failed
  kOsClass95 = 1,        // not NT, a minor version other than 10 and 90
  kOsClass98 = 2,        // not NT 4.10
  kOsClassNt4 = 3,       // the one class that lists processes through the process-status library
  kOsClass2000 = 4,      // NT 5 or later, a minor version other than 1
  kOsClassMe = 5,        // not NT 4.90
  kOsClassXp = 6,        // NT 5 or later, minor version 1
};

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- files and handles ----
  // CreateFileA(path, access, share, NULL, disposition, attributes, NULL).
  // A file opened with kShareNone cannot be opened again until it is
  // closed: kErrSharingViolation (on POSIX among the processes that open it
  // through this interface, by a lock; a refused CreateAlways truncates nothing).
  virtual OsError OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                           uint32_t attributes, FileHandle* out) = 0;
  // ReadFile: kErrSuccess with *done bytes read (fewer than count at the end
  // of the file), else the error code and *done = 0.
  virtual OsError Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) = 0;
  // The same from the given offset, without using or moving the file
  // position (pread; ReadFile with an OVERLAPPED offset on Windows). An
  // offset at or behind the end reads 0 bytes; one above 2^63 - 1 - count is
  // kErrInvalidParameter.
  virtual OsError ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) = 0;
  // WriteFile: kErrSuccess with *done bytes written, else the error code.
  virtual OsError Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) = 0;
  // SetFilePointer with a 64-bit distance; a target before the start fails
  // (kErrNegativeSeek). Moving beyond the end is allowed.
  virtual OsError Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) = 0;
  // GetFileSize, high:low.
  virtual OsError Size(FileHandle h, uint64_t* size) = 0;
  virtual void Close(FileHandle h) = 0;
  // GetFileTime / SetFileTime, last-write time only.
  virtual OsError GetWriteTime(FileHandle h, FileTime* lastWrite) = 0;
  virtual OsError SetWriteTime(FileHandle h, const FileTime& lastWrite) = 0;
  // A read-only view of the whole file that h (opened for reading) holds:
  // CreateFileMapping(PAGE_READONLY) + MapViewOfFile(FILE_MAP_READ), mmap
  // (PROT_READ, MAP_SHARED) on POSIX. The view's pages are the system's
  // file cache, not the caller's memory. It stays valid until UnmapFile,
  // which must come before h is closed; the handle itself is not used or
  // moved. 0, or an error and an empty view: an empty file, a pipe, a file
  // larger than the address space, a platform without mappings (the base
  // class: kErrInvalidFunction). A caller then reads as it would without.
  virtual OsError MapFile(FileHandle h, FileView* view) {
    (void)h;
    *view = FileView{};
    return kErrInvalidFunction;
  }
  // Ends a view of MapFile and empties it; an empty view is left alone.
  virtual void UnmapFile(FileView* view) { *view = FileView{}; }
  // Copies count bytes at offset of a view into buffer. A page that cannot
  // be read (the file shrank under the view, the disk or the share failed)
  // is kErrInPageError, never a crash: the system's fault is caught for the
  // copy alone and only when it lies inside the view (see the
  // implementations), any other goes on to whoever handled it before. A
  // range outside the view is kErrInvalidParameter. Any thread, one copy at
  // a time per thread.
  virtual OsError CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) {
    (void)view, (void)offset, (void)buffer, (void)count;
    return kErrInvalidFunction;
  }

  // ---- names ----
  // FindFirstFileA + FindClose: true when the directory search finds an entry.
  // A folder counts, wildcards match as patterns, a trailing backslash is not found.
  virtual bool FindFirst(const char* path) = 0;
  // CreateDirectoryA(path, NULL).
  virtual OsError MakeDirectory(const char* path) = 0;
  // MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH): a rename that fails when
  // the destination exists, on the disk when it returns.
  virtual OsError Rename(const char* from, const char* to) = 0;
  // DeleteFileA.
  virtual OsError Remove(const char* path) = 0;
  // RemoveDirectoryA: only an empty folder goes.
  virtual OsError RemoveFolder(const char* path) = 0;
  // FlushFileBuffers: the file's data is on the disk when this succeeds.
  virtual OsError Flush(FileHandle h) = 0;
  // Removes the file that h (opened ReadWrite, without sharing) holds while
  // the caller still holds it, so that nobody can open it in between: its
  // name is gone once h is closed (FileDispositionInfo on Windows; unlink
  // under the lock on POSIX, where an opener that finds the lock released
  // on a removed file is refused). path is the name h was opened by.
  virtual OsError RemoveWhileOpen(FileHandle h, const char* path) = 0;
  // SetFilePointerEx + SetEndOfFile: the file (opened for writing) ends at
  // size, and its position is there.
  virtual OsError SetFileSize(FileHandle h, uint64_t size) = 0;
  // The file's identity on its volume, kept across renames and moves within
  // the volume (the file index; the inode on POSIX).
  virtual OsError FileId(FileHandle h, uint64_t* id) = 0;
  // True when path is a symbolic link, a junction or another reparse point
  // (one that is not followed); false for everything else, a missing path too.
  virtual bool IsLink(const char* path) = 0;
  // SetCurrentDirectoryA / GetCurrentDirectoryA. Both return kErrSuccess or an error
  // code; GetCurrentDir fails with kErrInsufficientBuffer (and an empty
  // buffer) when the folder does not fit.
  virtual OsError SetCurrentDir(const char* path) = 0;
  virtual OsError GetCurrentDir(char* buffer, uint32_t size) = 0;
  // GetModuleFileName(NULL): the running program's full path, at most size-1
  // bytes; kErrSuccess or an error (kErrInsufficientBuffer, and an empty buffer, when
  // it does not fit: a cut path would name some other file).
  virtual OsError ModulePath(char* buffer, uint32_t size) = 0;

  // ---- text ----
  // GetACP. POSIX: from the locale as Windows would (ja_JP 932, zh_CN 936,
  // ko_KR 949, zh_TW 950, otherwise 1252: the kCodePage values).
  virtual uint32_t AnsiCodePage() = 0;
  // IsDBCSLeadByteEx; code page 0 means the system's ANSI code page. The
  // path encoding of Windows (UTF-8, kCodePageUtf8) has no lead bytes.
  virtual bool IsLeadByte(uint32_t codePage, uint8_t byte) = 0;
  // The code page of the paths this platform takes and gives (see the top).
  virtual uint32_t PathCodePage() = 0;
  // A text of the system's ANSI code page in the path encoding, terminated,
  // within size bytes: 0, kErrInsufficientBuffer (out empty) when it does
  // not fit, kErrNoUnicodeTranslation when the bytes do not read.
  virtual OsError PathFromAnsi(const char* text, char* out, uint32_t size) = 0;

  // ---- time ----
  // timeGetTime: milliseconds, wrapping at 32 bits.
  virtual uint32_t Milliseconds() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // GetLocalTime: year, month, day, hour, minute, second of the local clock.
  // The base gives zeros (a platform without a clock).
  virtual void LocalTime(uint16_t fields[6]) {
    for (int i = 0; i < 6; ++i) fields[i] = 0;
  }

  // ---- disk space ----
  // GetDiskFreeSpaceExA on the folder (statvfs): the bytes this process may
  // still write on its volume. kErrSuccess or an error; the base knows none
  // (kErrInvalidFunction), and a caller then goes on without the figure.
  virtual OsError FreeSpace(const char* folder, uint64_t* bytes) {
    (void)folder;
    *bytes = 0;
    return kErrInvalidFunction;
  }

  // ---- well-known folders ----
  // GetWindowsDirectoryA / GetSystemDirectoryA into a kFolderBufferSize
  // buffer; false when unavailable.
  virtual bool WindowsFolder(char* buffer /*kFolderBufferSize*/) = 0;
  virtual bool SystemFolder(char* buffer /*kFolderBufferSize*/) = 0;
  // SHGetSpecialFolderPathA (owner: the given window, may be null).
  virtual bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer /*kFolderBufferSize*/) = 0;
  // The fixed file version block (dwFileVersionMS << 32 | dwFileVersionLS), 0 when there is none.
  virtual uint64_t FileVersion(const char* path) = 0;

  // ---- registry and INI files (read only) ----
  // RegOpenKeyEx(root, subkey, 0, KEY_READ with the view's flag). A root
  // index above 3 fails.
  virtual OsError RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) = 0;
  // RegQueryValueEx into buffer (size bytes, the path encoding); the type is not checked. kErrSuccess or an error
  // (kErrMoreData when the value does not fit).
  virtual OsError RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) = 0;
  virtual void RegCloseKey(RegKey key) = 0;
  // GetPrivateProfileString: returns the number of bytes copied (without the NUL).
  // A file without a folder is looked up in the Windows folder.
  virtual uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                           const char* file) = 0;

  // ---- processes and windows ----
  // The OsVersionClass of the running system (a kOsClass value).
  virtual int OsVersionClass() = 0;
  // Names (file name and extension, no folder) of the running programs: with
  // allModules, of every module of every process (process-status library),
  // else of every process's executable (tool-help snapshot). kErrSuccess or an error.
  virtual OsError ListProcesses(bool allModules, std::vector<std::string>* names) = 0;
  // FindWindowA(class, title), either may be null: true when a top-level window matches.
  virtual bool WindowExists(const char* windowClass, const char* title) = 0;
};

// The build's implementation (Win32 or POSIX), created on first use and never destroyed.
Platform& DefaultPlatform();
// The handle of an open C stream for the build's platform, borrowed: valid
// while the stream is open, never closed through the Platform (InvalidFile()
// when the stream has none).
FileHandle StreamFileHandle(std::FILE* stream);

}  // namespace wym
