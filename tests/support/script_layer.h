// A platform layer for tests that answers from a script what a Linux machine
// does not have, or what a test wants to fix: registry, windows, process
// lists, code page, clock, well-known folders, file versions. What is not
// scripted goes on to the platform below, usually the real one.
//
// Contract: does not own the platform below, which must outlive the layer.
// Calls may come from any one thread at a time (the worker while it runs,
// the test afterwards); the layer holds no locks. Texts handed to the script
// are copied. A scripted answer replaces the one from below only once it is
// set. To count calls or inject faults as well, put a FaultLayer over it:
//
//   ScriptLayer script;
//   FaultLayer sys(script);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/forwarding_platform.h"

namespace wym::test {

// The well-known folders that can be scripted.
// ProgramFiles32 is the 32-bit programs' folder: when only ProgramFiles is
// scripted, the system has none.
enum class Folder { Windows, System, ProgramFiles, Desktop, Personal, ProgramFiles32 };

class ScriptLayer : public ForwardingPlatform {
 public:
  explicit ScriptLayer(Platform& below = DefaultPlatform()) : ForwardingPlatform(below) {}

  // Registry: once anything is scripted, the registry is the script alone.
  // A key exists when it was added or holds a scripted value; a value given
  // as std::nullopt is missing from an existing key. Names compare without
  // regard to case. Queries copy the text with its NUL (kErrMoreData when it
  // does not fit, kErrFileNotFound when the value is missing). Each view
  // has keys of its own; the 32-bit one, which the folder rules read first,
  // unless told.
  void SetRegistryValue(uint32_t rootIndex, const std::string& subkey, const std::string& valueName,
                        std::optional<std::string> text, RegView view = RegView::k32);
  void AddRegistryKey(uint32_t rootIndex, const std::string& subkey, RegView view = RegView::k32);
  // Keys opened and not yet closed (a leak check).
  int OpenRegistryKeys() const { return openKeys_; }

  // The ANSI code page (IsLeadByte(0, ..) follows it). It is then the path
  // encoding as well, as on a platform that keeps paths in its ANSI code
  // page (PathFromAnsi copies); the platform below still converts the
  // paths it is handed with its own code page.
  void SetCodePage(uint32_t codePage) { codePage_ = codePage; }

  // Process lists: names for one route (allModules: process-status route,
  // else tool-help) or both, or an error code for the route.
  void SetProcesses(bool allModules, std::vector<std::string> names, OsError error = kErrSuccess);
  void SetProcesses(std::vector<std::string> names, OsError error = kErrSuccess);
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
  // The free space of every volume (or the error FreeSpace gives).
  void SetFreeSpace(uint64_t bytes, OsError error = kErrSuccess) { freeSpace_ = std::make_pair(bytes, error); }

  // ---- Platform: the operations a script can answer ----
  uint32_t AnsiCodePage() override;
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override;
  uint32_t PathCodePage() override;
  OsError PathFromAnsi(const char* text, char* out, uint32_t size) override;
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
  OsError FreeSpace(const char* folder, uint64_t* bytes) override {
    if (!freeSpace_) return ForwardingPlatform::FreeSpace(folder, bytes);
    *bytes = freeSpace_->second ? 0 : freeSpace_->first;
    return freeSpace_->second;
  }

 private:
  struct ScriptedKey {
    std::map<std::string, std::optional<std::string>> Values;  // by lower-case name
  };
  struct ScriptedProcesses {
    bool Set = false;
    std::vector<std::string> Names;
    OsError Error;
  };

  // True when the folder is scripted; *ok then says whether it was copied.
  bool FolderAnswer(Folder which, char* buffer, bool* ok) const;

  bool registryScripted_ = false;
  std::map<std::tuple<uint32_t, RegView, std::string>, ScriptedKey> keys_;  // (root, view, lower-case subkey)
  std::vector<ScriptedKey*> handles_;                                       // RegKey = index + 1
  int openKeys_ = 0;

  std::optional<uint32_t> codePage_;
  ScriptedProcesses processes_[2];  // [0] tool-help, [1] process-status
  std::optional<int> osClass_;
  bool windowsScripted_ = false;
  std::vector<std::pair<std::string, std::string>> windows_;
  bool fakeClock_ = false;
  uint32_t now_ = 0, step_ = 0;
  std::optional<std::string> folders_[6];
  std::optional<uint64_t> fileVersion_;
  std::optional<std::pair<uint64_t, OsError>> freeSpace_;
};

}  // namespace wym::test
