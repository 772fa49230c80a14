// The Windows implementation of the platform: the ANSI Win32 calls, one for
// each operation, with their own error codes; private to platform/win32.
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
inline uint32_t LastError() {
  DWORD e = GetLastError();
  return e ? uint32_t(e) : kErrGenFailure;
}

}  // namespace win32

class Win32Platform final : public Platform {
 public:
  // ---- files and handles ----
  uint32_t OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                    uint32_t attributes, FileHandle* out) override;
  uint32_t Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override;
  uint32_t ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override;
  uint32_t Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override;
  uint32_t Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) override;
  uint32_t Size(FileHandle h, uint64_t* size) override;
  void Close(FileHandle h) override;
  uint32_t GetWriteTime(FileHandle h, FileTime* lastWrite) override;
  uint32_t SetWriteTime(FileHandle h, const FileTime& lastWrite) override;

  // ---- names ----
  bool FindFirst(const char* path) override;
  uint32_t MakeDirectory(const char* path) override;
  uint32_t Rename(const char* from, const char* to) override;
  uint32_t Remove(const char* path) override;
  uint32_t RemoveFolder(const char* path) override;
  uint32_t Flush(FileHandle h) override;
  uint32_t RemoveWhileOpen(FileHandle h, const char* path) override;
  uint32_t FileId(FileHandle h, uint64_t* id) override;
  uint32_t SetFileSize(FileHandle h, uint64_t size) override;
  bool IsLink(const char* path) override;
  uint32_t SetCurrentDir(const char* path) override;
  uint32_t GetCurrentDir(char* buffer, uint32_t size) override;
  uint32_t ModulePath(char* buffer, uint32_t size) override;

  // ---- text ----
  uint32_t AnsiCodePage() override;
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override;

  // ---- time ----
  uint32_t Milliseconds() override;
  void SleepMs(uint32_t ms) override;
  void LocalTime(uint16_t fields[6]) override;
  uint32_t FreeSpace(const char* folder, uint64_t* bytes) override;

  // ---- well-known folders ----
  bool WindowsFolder(char* buffer) override;
  bool SystemFolder(char* buffer) override;
  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override;
  uint64_t FileVersion(const char* path) override;

  // ---- registry and INI files ----
  uint32_t RegOpen(uint32_t rootIndex, const char* subkey, RegKey* out) override;
  uint32_t RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override;
  void RegCloseKey(RegKey key) override;
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override;

  // ---- processes and windows ----
  int OsVersionClass() override;
  uint32_t ListProcesses(bool allModules, std::vector<std::string>* names) override;
  bool WindowExists(const char* windowClass, const char* title) override;
};

}  // namespace wym
