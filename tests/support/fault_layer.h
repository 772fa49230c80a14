// A platform layer for tests that counts the calls and fails chosen ones;
// everything else goes on to the platform below (the real one, or a
// ScriptLayer over it).
//
// Contract: does not own the platform below, which must outlive the layer.
// Calls may come from any one thread at a time (the worker while it runs,
// the test afterwards); the layer holds no locks.
//
// Counting. Every call increments Calls(op). The file-system operations
// (OpenFile, Read, ReadAt, Write, Seek, Size, GetWriteTime, SetWriteTime,
// MakeDirectory, Rename, Remove, RemoveFolder, Flush, RemoveWhileOpen,
// FileId, IsLink, SetFileSize, MapFile) also increment one shared counter,
// FileSystemCalls(). Counts start at 0 and restart at ResetCounts(); the
// first call has number 1.
//
// Faults. A failed call does not reach the platform below: nothing is
// opened, renamed or written. It returns the given error (out-handles are
// InvalidFile(), registry keys null, *done is 0); FindFirst, the folder
// queries and WindowExists answer false, FileVersion 0, IniRead its
// default. A fault on AnsiCodePage, IsLeadByte, Milliseconds,
// OsVersionClass or RegCloseKey is counted but has no effect; Close,
// UnmapFile and SleepMs never fail. A copy out of a view (CopyFromView) is
// counted apart from the file system: it touches memory, one call a copy. Disarm() removes every fault but keeps
// counting, so that a test can fail operation n and then roll back on a healthy system:
//
//   FaultLayer sys;
//   sys.FailFileSystemOp(n, kErrAccessDenied);
//   ResultCode r = RunPackages(state);   // state.Sys = &sys
//   sys.Disarm();
//   RollBack(state);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"

namespace wym::test {

enum class Op {
  OpenFile,
  Read,
  ReadAt,
  Write,
  Seek,
  Size,
  Close,
  GetWriteTime,
  SetWriteTime,
  FindFirst,
  MakeDirectory,
  Rename,
  Remove,
  SetCurrentDir,
  GetCurrentDir,
  ModulePath,
  AnsiCodePage,
  IsLeadByte,
  Milliseconds,
  SleepMs,
  WindowsFolder,
  SystemFolder,
  ShellFolderPath,
  FileVersion,
  RegOpen,
  RegQuery,
  RegCloseKey,
  IniRead,
  OsVersionClass,
  ListProcesses,
  WindowExists,
  RemoveFolder,
  Flush,
  RemoveWhileOpen,
  FileId,
  IsLink,
  SetFileSize,
  MapFile,
  CopyFromView,
  Count  // number of operations, not an operation
};

// True for the operations counted by FileSystemCalls().
bool IsFileSystemOp(Op op);
const char* OpName(Op op);

class FaultLayer : public ForwardingPlatform {
 public:
  static constexpr int kEveryCall = 0;

  explicit FaultLayer(Platform& below = DefaultPlatform()) : ForwardingPlatform(below) {}

  // ---- counting ----
  int Calls(Op op) const { return calls_[int(op)]; }
  int FileSystemCalls() const { return fsCalls_; }
  void ResetCounts();
  // Called before every call with the operation and its number (after
  // counting, before any fault): e.g. to cancel a run at a chosen moment.
  std::function<void(Op, int)> BeforeCall;
  // Pausing. Runs whilePaused once, on the calling thread, when file-system
  // operation number nth is about to reach the platform (after counting and
  // BeforeCall): the run stands still at that step for as long as it takes,
  // e.g. while a second updater is started on the same folder. 0 removes it.
  void PauseAt(int nth, std::function<void()> whilePaused);

  // ---- faults ----
  // Fails call number nth of op (kEveryCall: every call from now on).
  void FailOn(Op op, int nth, OsError error);
  // Fails file-system operation number nth overall (kEveryCall: all of them).
  void FailFileSystemOp(int nth, OsError error);
  // The process dies at file-system operation number nth: that operation
  // and every later one fail without touching anything, as if the program
  // had been killed just before it. With partWrite, a Write that is the
  // nth operation puts the first half of its buffer on the disk first.
  void StopDeadAt(int nth, bool partWrite);
  // Removes every fault (and the death); counts go on.
  void Disarm();
  // Number of calls failed so far.
  int FailedCalls() const { return failed_; }

  // ---- Platform ----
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
  OsError MapFile(FileHandle h, FileView* view) override;
  OsError CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) override;
  bool FindFirst(const char* path) override;
  OsError MakeDirectory(const char* path) override;
  OsError Rename(const char* from, const char* to) override;
  OsError Remove(const char* path) override;
  OsError RemoveFolder(const char* path) override;
  OsError Flush(FileHandle h) override;
  OsError RemoveWhileOpen(FileHandle h, const char* path) override;
  OsError FileId(FileHandle h, uint64_t* id) override;
  bool IsLink(const char* path) override;
  OsError SetFileSize(FileHandle h, uint64_t size) override;
  OsError SetCurrentDir(const char* path) override;
  OsError GetCurrentDir(char* buffer, uint32_t size) override;
  OsError ModulePath(char* buffer, uint32_t size) override;
  uint32_t AnsiCodePage() override;
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override;
  uint32_t Milliseconds() override;
  void SleepMs(uint32_t ms) override;
  bool WindowsFolder(char* buffer) override;
  bool SystemFolder(char* buffer) override;
  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override;
  uint64_t FileVersion(const char* path) override;
  OsError RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) override;
  OsError RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override;
  void RegCloseKey(RegKey key) override;
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override;
  int OsVersionClass() override;
  OsError ListProcesses(bool allModules, std::vector<std::string>* names) override;
  bool WindowExists(const char* windowClass, const char* title) override;

 private:
  struct Fault {
    bool FileSystem;
    Op Operation;
    int Nth;
    OsError Error;
  };

  // Counts the call; returns the error to inject, or kErrSuccess to forward.
  OsError Enter(Op op);

  int calls_[int(Op::Count)] = {};
  int fsCalls_ = 0;
  int failed_ = 0;
  std::vector<Fault> faults_;
  int deadFrom_ = 0;  // 0: alive
  bool partWrite_ = false;
  int pauseAt_ = 0;
  std::function<void()> whilePaused_;
};

}  // namespace wym::test
