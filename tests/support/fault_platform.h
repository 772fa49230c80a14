// A Platform for tests: forwards every call to a real platform, counts the
// calls, fails chosen calls, and answers from a script what a Linux machine
// does not have (registry, windows, process lists, code page, clock).
//
// Contract: the FaultPlatform does not own the wrapped platform, which must
// outlive it. Calls may come from any one thread at a time (the worker while
// it runs, the test afterwards); the double holds no locks. Texts handed to
// the script are copied.
//
// Counting. Every call increments Calls(op). The file-system operations
// (OpenFile, Read, ReadAt, Write, Seek, Size, GetWriteTime, SetWriteTime,
// MakeDirectory, Rename, Remove) also increment one shared counter,
// FileSystemCalls(). Counts start at 0 and restart at ResetCounts(); the
// first call has number 1.
//
// Faults. A failed call does not reach the wrapped platform: nothing is
// opened, renamed or written. It returns the given error (out-handles are
// InvalidFile(), *done is 0); FindFirst answers false. Close and SleepMs
// never fail. Disarm() removes every fault but keeps counting, so that a
// test can fail operation n and then roll back on a healthy system:
//
//   FaultPlatform sys;
//   sys.FailFileSystemOp(n, kErrAccessDenied);
//   ResultCode r = RunPackages(state);   // state.Sys = &sys
//   sys.Disarm();
//   RollBack(state);
//
// Scripted answers replace the wrapped platform's only once they are set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"

namespace wym::test {

enum class Op {
  OpenFile, Read, ReadAt, Write, Seek, Size, Close, GetWriteTime, SetWriteTime,
  FindFirst, MakeDirectory, Rename, Remove, SetCurrentDir, GetCurrentDir, ModulePath, ListFolder,
  AnsiCodePage, IsLeadByte, Milliseconds, SleepMs,
  WindowsFolder, SystemFolder, ShellFolderPath, FileVersion,
  RegOpen, RegQuery, RegCloseKey, IniRead,
  OsVersionClass, ListProcesses, WindowExists,
  Count  // number of operations, not an operation
};

// True for the operations counted by FileSystemCalls().
bool IsFileSystemOp(Op op);
const char* OpName(Op op);

// The well-known folders that can be scripted.
enum class Folder { Windows, System, ProgramFiles, Desktop, Personal };

class FaultPlatform : public Platform {
 public:
  static constexpr int kEveryCall = 0;

  explicit FaultPlatform(Platform& real = DefaultPlatform());

  // ---- counting ----
  int Calls(Op op) const { return calls_[int(op)]; }
  int FileSystemCalls() const { return fsCalls_; }
  void ResetCounts();
  // Called before every call with the operation and its number (after
  // counting, before any fault): e.g. to cancel a run at a chosen moment.
  std::function<void(Op, int)> BeforeCall;

  // ---- faults ----
  // Fails call number nth of op (kEveryCall: every call from now on).
  void FailOn(Op op, int nth, uint32_t error);
  // Fails file-system operation number nth overall (kEveryCall: all of them).
  void FailFileSystemOp(int nth, uint32_t error);
  // Removes every fault; counts go on.
  void Disarm();
  // Number of calls failed so far.
  int FailedCalls() const { return failed_; }

  // ---- scripted answers ----
  // Registry: once anything is scripted, the registry is the script alone.
  // A key exists when it was added or holds a scripted value; a value given
  // as std::nullopt is missing from an existing key. Names compare without
  // regard to case. Queries copy the text with its NUL (kErrMoreData when it
  // does not fit, kErrFileNotFound when the value is missing).
  void SetRegistryValue(uint32_t rootIndex, const std::string& subkey, const std::string& valueName,
                        std::optional<std::string> text);
  void AddRegistryKey(uint32_t rootIndex, const std::string& subkey);
  // Keys opened and not yet closed (a leak check).
  int OpenRegistryKeys() const { return openKeys_; }

  // The ANSI code page (IsLeadByte(0, ..) follows it). Paths are still
  // converted by the wrapped platform with its own code page.
  void SetCodePage(uint32_t codePage) { codePage_ = codePage; }

  // Process lists: names for one route (allModules: process-status route,
  // else tool-help) or both, or an error code for the route.
  void SetProcesses(bool allModules, std::vector<std::string> names, uint32_t error = 0);
  void SetProcesses(std::vector<std::string> names, uint32_t error = 0);
  void SetOsVersionClass(int versionClass) { osClass_ = versionClass; }

  // Windows: a window matches when the asked class and title are null or
  // equal without regard to case (FindWindowA). WindowHook, when set, decides
  // instead and may change its answer over time.
  void AddWindow(const std::string& windowClass, const std::string& title);
  void RemoveWindows() { windows_.clear(); }
  std::function<bool(const char* windowClass, const char* title)> WindowHook;

  // Fake clock: Milliseconds() returns the clock and then advances it by
  // stepPerCall; SleepMs(ms) advances it by ms at once. The clock wraps at 32 bits.
  void UseFakeClock(uint32_t start = 0, uint32_t stepPerCall = 0);
  uint32_t Now() const { return now_; }
  void AdvanceClock(uint32_t ms) { now_ += ms; }

  // Well-known folders (an empty text: unavailable) and the file version
  // answer for every path. An INI file without a folder is looked up in the
  // scripted Windows folder.
  void SetFolder(Folder which, const std::string& path) { folders_[int(which)] = path; }
  void SetFileVersion(uint64_t version) { fileVersion_ = version; }

  // ---- Platform ----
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
  bool FindFirst(const char* path) override;
  uint32_t MakeDirectory(const char* path) override;
  uint32_t Rename(const char* from, const char* to) override;
  uint32_t Remove(const char* path) override;
  uint32_t SetCurrentDir(const char* path) override;
  uint32_t GetCurrentDir(char* buffer, uint32_t size) override;
  uint32_t ModulePath(char* buffer, uint32_t size) override;
  uint32_t ListFolder(const char* folder, std::vector<std::string>* names) override;
  uint32_t AnsiCodePage() override;
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override;
  uint32_t Milliseconds() override;
  void SleepMs(uint32_t ms) override;
  bool WindowsFolder(char* buffer) override;
  bool SystemFolder(char* buffer) override;
  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override;
  uint64_t FileVersion(const char* path) override;
  uint32_t RegOpen(uint32_t rootIndex, const char* subkey, RegKey* out) override;
  uint32_t RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override;
  void RegCloseKey(RegKey key) override;
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override;
  int OsVersionClass() override;
  uint32_t ListProcesses(bool allModules, std::vector<std::string>* names) override;
  bool WindowExists(const char* windowClass, const char* title) override;

 private:
  struct Fault {
    bool FileSystem;
    Op Operation;
    int Nth;
    uint32_t Error;
  };
  struct ScriptedKey {
    std::map<std::string, std::optional<std::string>> Values;  // by lower-case name
  };
  struct ScriptedProcesses {
    bool Set = false;
    std::vector<std::string> Names;
    uint32_t Error = 0;
  };

  // Counts the call; returns the error to inject, or 0 to forward.
  uint32_t Enter(Op op);
  bool FolderAnswer(Folder which, char* buffer, bool* answered);

  Platform& real_;
  int calls_[int(Op::Count)] = {};
  int fsCalls_ = 0;
  int failed_ = 0;
  std::vector<Fault> faults_;

  bool registryScripted_ = false;
  std::map<std::tuple<uint32_t, std::string>, ScriptedKey> keys_;  // (root, lower-case subkey)
  std::vector<ScriptedKey*> handles_;                               // RegKey = index + 1
  int openKeys_ = 0;

  std::optional<uint32_t> codePage_;
  ScriptedProcesses processes_[2];  // [0] tool-help, [1] process-status
  std::optional<int> osClass_;
  bool windowsScripted_ = false;
  std::vector<std::pair<std::string, std::string>> windows_;
  bool fakeClock_ = false;
  uint32_t now_ = 0, step_ = 0;
  std::optional<std::string> folders_[5];
  std::optional<uint64_t> fileVersion_;
};

}  // namespace wym::test
