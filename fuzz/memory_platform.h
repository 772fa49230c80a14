// A file system in memory behind the Platform interface, for the fuzz
// targets: no run touches a disk, and putting the installation back is a
// few map operations instead of deleting and writing real files.
//
// Contract: one fuzzing process, one thread; the platform lives for the
// whole process and Reset() empties it between runs. It behaves as Windows
// does where the updater depends on it: names compare without regard to
// ASCII case and keep the case they were made with, "\" and "/" both
// separate, a relative path starts at the current folder, a file opened
// without sharing cannot be opened again, renamed or deleted until it is
// closed, a rename never replaces and a folder goes only when it is empty;
// a file removed while open loses its name at once.
// Every file has the same last-write time until it is set. What
// the fuzz targets never reach is answered as a machine without it would:
// no registry keys, INI values, windows, processes or file versions (the
// fault layer above scripts those), and every INI file reads as missing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym::fuzz {

class MemoryPlatform : public Platform {
 public:
  // The last-write time of every file that nobody has set one for.
  static constexpr uint64_t kDefaultWriteTime = 0x01D6E0A4C2B60000ull;  // 2021-01-01

  MemoryPlatform();
  // Removes every file and folder but the root, closes every handle and
  // sets the current folder to the root.
  void Reset();
  // Makes the folders along path and writes the file whole (no checks):
  // leadingZeros zero bytes, then the data. The zeros take no memory, so
  // that a self-extracting file's program image costs nothing to write.
  void PutFile(const std::string& path, const void* data, size_t size, uint64_t leadingZeros = 0);
  // Every file below folder, by its path relative to it with "/" between
  // the parts, in lower case, with its content.
  std::map<std::string, std::string> FilesBelow(const std::string& folder) const;
  // Handles not yet closed (a leak check).
  size_t OpenHandles() const { return openHandles_; }

  // ---- Platform ----
  OsError OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition, uint32_t attributes,
                   FileHandle* out) override;
  OsError Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override;
  OsError ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override;
  OsError Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override;
  // A file opened for reading maps as its buffer while nobody writes it; one
  // that starts with unstored zeros (or is empty) is refused, so that both
  // ways of reading an old file are fuzzed.
  OsError MapFile(FileHandle h, FileView* view) override;
  OsError CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) override;
  OsError Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) override;
  OsError Size(FileHandle h, uint64_t* size) override;
  void Close(FileHandle h) override;
  OsError GetWriteTime(FileHandle h, FileTime* lastWrite) override;
  OsError SetWriteTime(FileHandle h, const FileTime& lastWrite) override;
  bool FindFirst(const char* path) override;
  OsError MakeDirectory(const char* path) override;
  OsError Rename(const char* from, const char* to) override;
  OsError Remove(const char* path) override;
  OsError RemoveFolder(const char* path) override;
  OsError Flush(FileHandle h) override;
  OsError RemoveWhileOpen(FileHandle h, const char* path) override;
  OsError SetFileSize(FileHandle h, uint64_t size) override;
  OsError FileId(FileHandle h, uint64_t* id) override;
  bool IsLink(const char*) override { return false; }
  OsError SetCurrentDir(const char* path) override;
  OsError GetCurrentDir(char* buffer, uint32_t size) override;
  OsError ModulePath(char* buffer, uint32_t size) override;
  uint32_t AnsiCodePage() override { return 932; }
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override;
  // Paths stay in the ANSI code page, as on POSIX.
  uint32_t PathCodePage() override { return AnsiCodePage(); }
  OsError PathFromAnsi(const char* text, char* out, uint32_t size) override;
  uint32_t Milliseconds() override { return clock_; }
  void SleepMs(uint32_t ms) override { clock_ += ms; }
  bool WindowsFolder(char*) override { return false; }
  bool SystemFolder(char*) override { return false; }
  bool ShellFolderPath(ShellFolder, void*, char*) override { return false; }
  uint64_t FileVersion(const char*) override { return 0; }
  OsError RegOpen(uint32_t, const char*, RegView, RegKey* out) override;
  OsError RegQuery(RegKey, const char*, char*, uint32_t) override { return kErrInvalidHandle; }
  void RegCloseKey(RegKey) override {}
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override;
  int OsVersionClass() override { return 6; }
  OsError ListProcesses(bool, std::vector<std::string>* names) override { return kErrSuccess; }
  bool WindowExists(const char*, const char*) override { return false; }

 private:
  struct Data;
  struct Open;
  struct Node {
    bool Folder = false;
    std::string Name;            // the last part, in the case it was made with
    std::shared_ptr<Data> File;  // files only
  };

  // The parts of a path from the root (relative paths from the current
  // folder); *trailing is set when it ends with a separator. False for an
  // empty path.
  bool Parts(const char* path, std::vector<std::string>* parts, bool* trailing) const;
  static std::string KeyOf(const std::vector<std::string>& parts, size_t count);
  const Node* Find(const std::string& key) const;
  // 0 when the folder of the path's last part exists, else kErrPathNotFound.
  OsError ParentExists(const std::vector<std::string>& parts) const;
  Open* HandleOf(FileHandle h) const;
  // Copies up to count bytes of the file from at; the count copied.
  static uint32_t CopyFrom(const Data& d, uint64_t at, void* buffer, uint32_t count);
  bool AnyOpenBelow(const std::string& key) const;

  std::map<std::string, Node> nodes_;           // by lower-case key: parts joined by "/", "" for the root
  std::vector<std::string> current_;            // parts of the current folder
  std::vector<std::shared_ptr<Open>> handles_;  // handle value - kFirstHandle; null once closed
  size_t openHandles_ = 0;
  uint32_t clock_ = 0;
};

}  // namespace wym::fuzz
