/*
 * Answers platform calls from values a test has set and forwards the rest to ForwardingPlatform.
 * Settings are checked separately, so scripting the clock leaves the registry with the platform
 * below. The registry goes by one flag for all its keys: RegOpen hands out numbered handles to
 * scripted keys, which RegQuery and RegCloseKey resolve. Script it before the first RegOpen, since
 * a handle from the platform below would afterwards be looked up in the script.
 */
#include "support/script_layer.h"

#include <cctype>
#include <cstring>

namespace wym::test {

namespace {

// Folds case for the registry and window comparisons; null becomes the empty text. tolower is
// undefined for most negative values, so each byte passes through unsigned char first.
std::string Lower(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A null asked text matches anything, while an empty one matches only an empty text.
bool MatchesOrNull(const char* asked, const std::string& have) { return !asked || Lower(asked) == Lower(have.c_str()); }

}  // namespace

// ---- text ----

uint32_t ScriptLayer::AnsiCodePage() { return codePage_ ? *codePage_ : ForwardingPlatform::AnsiCodePage(); }

bool ScriptLayer::IsLeadByte(uint32_t codePage, uint8_t byte) {
  // Code page 0 means the ANSI code page, so it is replaced here; the platform below would
  // otherwise use its own. An explicit code page is passed on unchanged.
  if (codePage == 0 && codePage_) codePage = *codePage_;
  return ForwardingPlatform::IsLeadByte(codePage, byte);
}

uint32_t ScriptLayer::PathCodePage() { return codePage_ ? *codePage_ : ForwardingPlatform::PathCodePage(); }

OsError ScriptLayer::PathFromAnsi(const char* text, char* out, uint32_t size) {
  if (!codePage_) return ForwardingPlatform::PathFromAnsi(text, out, size);
  if (!text) return kErrInvalidParameter;
  const size_t length = std::strlen(text);
  // Equality is already too long because of the NUL: a text of 3 bytes needs a size of 4. On
  // failure a buffer with room holds an empty text, not a cut one.
  if (!out || length >= size) {
    if (out && size) out[0] = 0;
    return kErrInsufficientBuffer;
  }
  std::memcpy(out, text, length + 1);
  return kErrSuccess;
}

// ---- time ----

uint32_t ScriptLayer::Milliseconds() {
  if (!fakeClock_) return ForwardingPlatform::Milliseconds();
  // The reading is taken before the step: with start 100 and step 5, successive calls give 100,
  // 105, 110.
  uint32_t t = now_;
  now_ += step_;
  return t;
}

void ScriptLayer::SleepMs(uint32_t ms) {
  if (fakeClock_)
    now_ += ms;
  else
    ForwardingPlatform::SleepMs(ms);
}

void ScriptLayer::UseFakeClock(uint32_t start, uint32_t stepPerCall) {
  fakeClock_ = true;
  now_ = start;
  step_ = stepPerCall;
}

// ---- well-known folders ----

bool ScriptLayer::FolderAnswer(Folder which, char* buffer, bool* ok) const {
  const std::optional<std::string>& f = folders_[int(which)];
  *ok = false;
  if (!f) return false;
  // A scripted folder that is empty or too long counts as unavailable: the function still returns
  // true, so the caller reports failure instead of asking the platform below.
  if (!f->empty() && f->size() < kFolderBufferSize) {
    std::memcpy(buffer, f->c_str(), f->size() + 1);
    *ok = true;
  }
  return true;
}

bool ScriptLayer::WindowsFolder(char* buffer) {
  bool ok;
  return FolderAnswer(Folder::Windows, buffer, &ok) ? ok : ForwardingPlatform::WindowsFolder(buffer);
}

bool ScriptLayer::SystemFolder(char* buffer) {
  bool ok;
  return FolderAnswer(Folder::System, buffer, &ok) ? ok : ForwardingPlatform::SystemFolder(buffer);
}

bool ScriptLayer::ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) {
  Folder f = which == ShellFolder::ProgramFiles     ? Folder::ProgramFiles
             : which == ShellFolder::ProgramFiles32 ? Folder::ProgramFiles32
             : which == ShellFolder::Desktop        ? Folder::Desktop
                                                    : Folder::Personal;
  bool ok;
  // Without this test an unscripted ProgramFiles32 would be answered by the platform below, mixing
  // its folder into the scripted set.
  if (f == Folder::ProgramFiles32 && !folders_[int(f)] && folders_[int(Folder::ProgramFiles)]) {
    buffer[0] = 0;
    return false;
  }
  return FolderAnswer(f, buffer, &ok) ? ok : ForwardingPlatform::ShellFolderPath(which, ownerWindow, buffer);
}

uint64_t ScriptLayer::FileVersion(const char* path) {
  return fileVersion_ ? *fileVersion_ : ForwardingPlatform::FileVersion(path);
}

// ---- registry and INI files ----

void ScriptLayer::SetRegistryValue(uint32_t rootIndex, const std::string& subkey, const std::string& valueName,
                                   std::optional<std::string> text, RegView view) {
  registryScripted_ = true;
  keys_[{rootIndex, view, Lower(subkey.c_str())}].Values[Lower(valueName.c_str())] = std::move(text);
}

void ScriptLayer::AddRegistryKey(uint32_t rootIndex, const std::string& subkey, RegView view) {
  registryScripted_ = true;
  keys_[{rootIndex, view, Lower(subkey.c_str())}];
}

OsError ScriptLayer::RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) {
  if (out) *out = nullptr;
  if (!registryScripted_) return ForwardingPlatform::RegOpen(rootIndex, subkey, view, out);
  if (rootIndex >= kRegRootCount) return kErrInvalidHandle;
  auto it = keys_.find({rootIndex, view, Lower(subkey)});
  if (it == keys_.end()) return kErrFileNotFound;
  // std::map does not move its elements, so the pointer stays good while further keys are added.
  // Slots are appended and not reused, which keeps a closed handle invalid; numbering from 1 keeps
  // a handle from being null.
  handles_.push_back(&it->second);
  ++openKeys_;
  if (out) *out = reinterpret_cast<RegKey>(static_cast<uintptr_t>(handles_.size()));
  return kErrSuccess;
}

OsError ScriptLayer::RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) {
  if (!registryScripted_) return ForwardingPlatform::RegQuery(key, valueName, buffer, size);
  uintptr_t index = reinterpret_cast<uintptr_t>(key);
  if (index == 0 || index > handles_.size() || !handles_[index - 1]) return kErrInvalidHandle;
  const ScriptedKey& k = *handles_[index - 1];
  auto it = k.Values.find(Lower(valueName));
  if (it == k.Values.end() || !it->second) return kErrFileNotFound;
  const std::string& text = *it->second;
  if (!buffer || text.size() + 1 > size) return kErrMoreData;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kErrSuccess;
}

void ScriptLayer::RegCloseKey(RegKey key) {
  if (!registryScripted_) return ForwardingPlatform::RegCloseKey(key);
  uintptr_t index = reinterpret_cast<uintptr_t>(key);
  if (index == 0 || index > handles_.size() || !handles_[index - 1]) return;
  // The cleared slot makes a second close return early, so openKeys_ goes down once per opened
  // key.
  handles_[index - 1] = nullptr;
  --openKeys_;
}

uint32_t ScriptLayer::IniRead(const char* section, const char* key, const char* defaultText, char* buffer,
                              uint32_t size, const char* file) {
  const std::optional<std::string>& windows = folders_[int(Folder::Windows)];
  std::string path = file ? file : "";
  // Only a bare file name is redirected. With "C:\Windows" scripted, "app.ini" becomes
  // "C:\Windows\app.ini"; with "/win" it becomes "/win/app.ini".
  if (windows && !windows->empty() && !path.empty() && path.find_first_of("\\/:") == std::string::npos) {
    std::string folder = *windows;
    char last = folder.back();
    if (last != '\\' && last != '/') folder += folder.find('/') != std::string::npos ? '/' : '\\';
    path = folder + path;
    return ForwardingPlatform::IniRead(section, key, defaultText, buffer, size, path.c_str());
  }
  return ForwardingPlatform::IniRead(section, key, defaultText, buffer, size, file);
}

// ---- processes and windows ----

int ScriptLayer::OsVersionClass() { return osClass_ ? *osClass_ : ForwardingPlatform::OsVersionClass(); }

void ScriptLayer::SetProcesses(bool allModules, std::vector<std::string> names, OsError error) {
  ScriptedProcesses& p = processes_[allModules ? 1 : 0];
  p.Set = true;
  p.Names = std::move(names);
  p.Error = error;
}

void ScriptLayer::SetProcesses(std::vector<std::string> names, OsError error) {
  // Copies the list for the first route, because the second call moves it away.
  SetProcesses(false, names, error);
  SetProcesses(true, std::move(names), error);
}

OsError ScriptLayer::ListProcesses(bool allModules, std::vector<std::string>* names) {
  const ScriptedProcesses& p = processes_[allModules ? 1 : 0];
  if (!p.Set) return ForwardingPlatform::ListProcesses(allModules, names);
  if (p.Error) return p.Error;
  if (names) names->insert(names->end(), p.Names.begin(), p.Names.end());
  return kErrSuccess;
}

void ScriptLayer::AddWindow(const std::string& windowClass, const std::string& title) {
  // Stays set after RemoveWindows, so an emptied script still answers that no window exists.
  windowsScripted_ = true;
  windows_.emplace_back(windowClass, title);
}

bool ScriptLayer::WindowExists(const char* windowClass, const char* title) {
  if (WindowHook) return WindowHook(windowClass, title);
  if (!windowsScripted_) return ForwardingPlatform::WindowExists(windowClass, title);
  for (const auto& w : windows_)
    if (MatchesOrNull(windowClass, w.first) && MatchesOrNull(title, w.second)) return true;
  return false;
}

}  // namespace wym::test
