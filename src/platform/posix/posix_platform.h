// The native implementation of the platform, used by the Linux build of the
// core, the tools and the tests; private to platform/posix (the tests' folder
// listing also names files through its path conversion).
//
// Contract: DefaultPlatform() makes the one PosixPlatform on first use and
// never destroys it; it holds no state of its own, so any thread may call it
// (the caller keeps one handle to one thread at a time). The helpers below
// are functions of their arguments, the environment and the locale.
//
// The class is declared here and defined by job: files_posix.cpp (files,
// handles, names), text_posix.cpp (code pages and the path conversion),
// ini_posix.cpp (INI files), processes_posix.cpp (the process list) and
// system_posix.cpp (clock, well-known folders, versions, the registry and
// window stand-ins).
//
// Paths arrive as the core writes them: backslash-separated bytes in the ANSI
// code page. They are converted to UTF-8 with iconv (pure ASCII is taken as
// it is) and the backslashes become slashes; paths and names going back to
// the core take the opposite road. A path that has no form in the other
// encoding fails with kErrNoUnicodeTranslation rather than naming some other
// file.
//
// Stand-ins for what Linux does not have:
//   Windows folder    $WYM_WINDOWS_DIR, else /etc (where INI-like files live)
//   System folder     $WYM_SYSTEM_DIR, else /usr/lib
//   Program files     $WYM_PROGRAM_FILES_DIR, else /opt
//   32-bit programs'  $WYM_PROGRAM_FILES_X86_DIR, else none
//   Desktop           $WYM_DESKTOP_DIR, else $XDG_DESKTOP_DIR, else $HOME/Desktop
//   Personal          $WYM_PERSONAL_DIR, else $HOME
//   registry          none: every key is missing
//   windows           none exist
//   file versions     none (0), but the shell library stands in as version 6.0
// Share modes are not enforced: Linux has no mandatory sharing locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym {
namespace posix {

// ---- names and errors (files_posix.cpp) ----
// The nearest Win32 error code of an errno value.
OsError MapErrno(int e);
// ENOENT names the missing file only when its folder exists; otherwise the
// path is what is missing, as Windows reports it.
OsError MapMissing(int e, const std::string& native);
bool IsDirectory(const std::string& native);
// The part of a slash-separated path after its last slash.
std::string BaseName(const std::string& path);
// The whole content of a file; false when it cannot be opened.
bool ReadWhole(const std::string& native, std::string* out);
// Copies text into a buffer of size bytes; false (and an empty buffer) when it does not fit.
bool CopyOut(const std::string& text, char* buffer, uint32_t size);
// Copies at most size-1 bytes of text and terminates; the number copied.
uint32_t CopyTruncated(const std::string& text, char* buffer, uint32_t size);

// ---- code pages and paths (text_posix.cpp) ----
// GetACP as Windows would choose it for the locale's language.
uint32_t CodePageFromLocale();
bool LeadByteOf(uint32_t codePage, uint8_t b);
// A core path (ANSI, backslashes) as a native one (UTF-8, slashes), and back;
// 0 or kErrNoUnicodeTranslation (kErrInvalidParameter for a null path).
OsError ToNative(const char* path, std::string* out);
OsError FromNative(const std::string& native, std::string* out);

}  // namespace posix

class PosixPlatform final : public Platform {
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
