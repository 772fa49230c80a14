// The Windows implementation of the platform: the wide Win32 calls, one for
// each operation, with their own error codes; private to platform/win32.
// Paths and names come and go as UTF-8 and are turned into UTF-16 (and
// back) here, at the door, so that a folder outside the system's code page
// reads as it is.
//
// Contract: DefaultPlatform() makes the one Win32Platform on first use and
// never destroys it; it holds no state of its own, so any thread may call it
// (the caller keeps one handle to one thread at a time).
//
// The class is declared here and defined by job: files_win32.cpp (files,
// handles, names), processes_win32.cpp (the process list) and
// system_win32.cpp (code pages, clock, folders, versions, registry, INI
// files, windows).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym {
namespace win32 {

// GetLastError as an error code: a failure never reads as success.
inline OsError LastError() {
  DWORD e = GetLastError();
  return e ? OsError(uint32_t(e)) : kErrGenFailure;
}

// The longest UTF-16 text the doors below hand on (a path, a key name, an
// expanded INI text): longer ones fail rather than naming another file.
constexpr int kWideMax = 1024;

// A UTF-8 text of the core as UTF-16, on the stack; null stays null. Ok()
// is false when the bytes are not UTF-8 or do not fit: the text is then
// empty, which names no file (the file calls fail by themselves; the
// registry and INI calls, where an empty name means the default, test Ok).
class Wide {
 public:
  explicit Wide(const char* text);
  bool Ok() const { return ok_; }
  const wchar_t* c_str() const { return null_ ? nullptr : text_; }

 private:
  wchar_t text_[kWideMax];
  bool ok_ = true;
  bool null_ = false;
};

// UTF-16 (length characters, or up to its NUL with -1) as UTF-8 into out,
// terminated: 0, or kErrInsufficientBuffer (out empty) when it does not fit
// size bytes.
OsError Utf8Out(const wchar_t* text, int length, char* out, uint32_t size);

}  // namespace win32

class Win32Platform final : public Platform {
 public:
  // ---- files and handles ----
  OsError OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition, uint32_t attributes,
                   FileHandle* out) override;
  OsError Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override;
  OsError ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override;
  OsError Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override;
  OsError Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) override;
  OsError Size(FileHandle h, uint64_t* size) override;
  void Close(FileHandle h) override;
  OsError GetWriteTime(FileHandle h, FileTime* lastWrite) override;
  OsError SetWriteTime(FileHandle h, const FileTime& lastWrite) override;
  // view_*.cpp: mappings and the guarded copy out of them.
  OsError MapFile(FileHandle h, FileView* view) override;
  void UnmapFile(FileView* view) override;
  OsError CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) override;

  // ---- names ----
  bool FindFirst(const char* path) override;
  OsError MakeDirectory(const char* path) override;
  OsError Rename(const char* from, const char* to) override;
  OsError Remove(const char* path) override;
  OsError RemoveFolder(const char* path) override;
  OsError Flush(FileHandle h) override;
  OsError RemoveWhileOpen(FileHandle h, const char* path) override;
  OsError FileId(FileHandle h, uint64_t* id) override;
  OsError SetFileSize(FileHandle h, uint64_t size) override;
  bool IsLink(const char* path) override;
  OsError SetCurrentDir(const char* path) override;
  OsError GetCurrentDir(char* buffer, uint32_t size) override;
  OsError ModulePath(char* buffer, uint32_t size) override;

  // ---- text ----
  uint32_t AnsiCodePage() override;
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override;
  uint32_t PathCodePage() override;
  OsError PathFromAnsi(const char* text, char* out, uint32_t size) override;

  // ---- time ----
  uint32_t Milliseconds() override;
  void SleepMs(uint32_t ms) override;
  void LocalTime(uint16_t fields[6]) override;
  OsError FreeSpace(const char* folder, uint64_t* bytes) override;

  // ---- well-known folders ----
  bool WindowsFolder(char* buffer) override;
  bool SystemFolder(char* buffer) override;
  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override;
  uint64_t FileVersion(const char* path) override;

  // ---- registry and INI files ----
  OsError RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) override;
  OsError RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override;
  void RegCloseKey(RegKey key) override;
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override;

  // ---- processes and windows ----
  int OsVersionClass() override;
  OsError ListProcesses(bool allModules, std::vector<std::string>* names) override;
  bool WindowExists(const char* windowClass, const char* title) override;
};

}  // namespace wym
