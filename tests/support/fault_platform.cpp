/*
 * Wraps a real platform so that tests can count its calls, make chosen ones fail and replace some
 * answers with a script. Each platform method first passes through Enter, which numbers the call,
 * runs the BeforeCall hook and looks for a matching fault; where a method can report failure, a
 * hit ends the call there. Otherwise the methods with scripted state answer from it once it is
 * set, and the rest forward to the wrapped platform. Counters, fault list and scripts are plain
 * members without locking, so scripts belong before the run they are meant to steer.
 */
#include "support/fault_platform.h"

#include <cctype>
#include <cstring>

namespace wym::test {

namespace {

// A null pointer becomes empty text, since std::string must not be built from null. The cast to
// unsigned char matters because std::tolower is undefined for negative values, which bytes above
// 127 may be.
std::string Lower(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Null is a wildcard, while an empty text matches only an empty one.
bool MatchesOrNull(const char* asked, const std::string& have) { return !asked || Lower(asked) == Lower(have.c_str()); }

// Indexed by the value of Op, so the order must follow the enum. The assertion below checks the
// number of names only; two swapped entries would still compile.
const char* const kOpNames[] = {
    "OpenFile", "Read", "ReadAt", "Write", "Seek", "Size", "Close", "GetWriteTime", "SetWriteTime",
    "FindFirst", "MakeDirectory", "Rename", "Remove", "SetCurrentDir", "GetCurrentDir", "ModulePath", "ListFolder",
    "AnsiCodePage", "IsLeadByte", "Milliseconds", "SleepMs",
    "WindowsFolder", "SystemFolder", "ShellFolderPath", "FileVersion",
    "RegOpen", "RegQuery", "RegCloseKey", "IniRead",
    "OsVersionClass", "ListProcesses", "WindowExists",
};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == size_t(Op::Count), "one name per operation");

}  // namespace

// Decides which calls advance the shared number used by FailFileSystemOp. Close, FindFirst and
// ListFolder fall to the default, so they never shift that numbering.
bool IsFileSystemOp(Op op) {
  switch (op) {
    case Op::OpenFile: case Op::Read: case Op::ReadAt: case Op::Write: case Op::Seek: case Op::Size:
    case Op::GetWriteTime: case Op::SetWriteTime: case Op::MakeDirectory: case Op::Rename: case Op::Remove:
      return true;
    default:
      return false;
  }
}

const char* OpName(Op op) { return op < Op::Count ? kOpNames[int(op)] : "?"; }

FaultPlatform::FaultPlatform(Platform& real) : real_(real) {}

// Armed faults stay and failed_ keeps its value. As faults compare against the live counters, one
// set for call 3 can hit again on the third call after a reset.
void FaultPlatform::ResetCounts() {
  for (int& c : calls_) c = 0;
  fsCalls_ = 0;
}

void FaultPlatform::FailOn(Op op, int nth, uint32_t error) { faults_.push_back({false, op, nth, error}); }

// Op::Count only fills the field: Enter does not look at Operation when FileSystem is true.
void FaultPlatform::FailFileSystemOp(int nth, uint32_t error) { faults_.push_back({true, Op::Count, nth, error}); }

void FaultPlatform::Disarm() { faults_.clear(); }

// Both numbers are fixed before BeforeCall runs, but the faults are scanned after it, so the hook
// can still arm or disarm a fault for this very call. Example: with FailFileSystemOp(3, e), the
// sequence OpenFile, Close, Size, Read fails at Read, because Close has no file-system number.
uint32_t FaultPlatform::Enter(Op op) {
  int n = ++calls_[int(op)];
  bool fs = IsFileSystemOp(op);
  int fsN = fs ? ++fsCalls_ : 0;
  if (BeforeCall) BeforeCall(op, n);
  // Leaves before the fault scan, so handles are released and failed_ stays unchanged even when a
  // fault names these operations.
  if (op == Op::Close || op == Op::SleepMs) return 0;
  for (const Fault& f : faults_) {
    // The test of fs is needed for kEveryCall, which would otherwise also hit calls outside the
    // file system.
    bool hit = f.FileSystem ? fs && (f.Nth == kEveryCall || f.Nth == fsN)
                            : f.Operation == op && (f.Nth == kEveryCall || f.Nth == n);
    // The first matching fault in arming order wins, and a call counts as failed once however many
    // match. The error must be nonzero: callers of Enter read 0 as permission to forward.
    if (hit) {
      ++failed_;
      return f.Error;
    }
  }
  return 0;
}

// ---- files and handles ----

uint32_t FaultPlatform::OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                                 uint32_t attributes, FileHandle* out) {
  if (uint32_t e = Enter(Op::OpenFile)) {
    // Overwrites any old handle in the caller's variable, so a later Close cannot act on a stale
    // one.
    if (out) *out = InvalidFile();
    return e;
  }
  return real_.OpenFile(path, access, share, disposition, attributes, out);
}

uint32_t FaultPlatform::Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) {
  if (uint32_t e = Enter(Op::Read)) {
    if (done) *done = 0;
    return e;
  }
  return real_.Read(h, buffer, count, done);
}

uint32_t FaultPlatform::ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  if (uint32_t e = Enter(Op::ReadAt)) {
    if (done) *done = 0;
    return e;
  }
  return real_.ReadAt(h, offset, buffer, count, done);
}

uint32_t FaultPlatform::Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) {
  if (uint32_t e = Enter(Op::Write)) {
    if (done) *done = 0;
    return e;
  }
  return real_.Write(h, buffer, count, done);
}

uint32_t FaultPlatform::Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) {
  // On an injected error the output stays untouched, as in Size and GetWriteTime.
  if (uint32_t e = Enter(Op::Seek)) return e;
  return real_.Seek(h, distance, origin, position);
}

uint32_t FaultPlatform::Size(FileHandle h, uint64_t* size) {
  if (uint32_t e = Enter(Op::Size)) return e;
  return real_.Size(h, size);
}


void FaultPlatform::Close(FileHandle h) {
  Enter(Op::Close);
  real_.Close(h);
}

uint32_t FaultPlatform::GetWriteTime(FileHandle h, FileTime* lastWrite) {
  if (uint32_t e = Enter(Op::GetWriteTime)) return e;
  return real_.GetWriteTime(h, lastWrite);
}

uint32_t FaultPlatform::SetWriteTime(FileHandle h, const FileTime& lastWrite) {
  if (uint32_t e = Enter(Op::SetWriteTime)) return e;
  return real_.SetWriteTime(h, lastWrite);
}

// ---- names ----

bool FaultPlatform::FindFirst(const char* path) {
  if (Enter(Op::FindFirst)) return false;
  return real_.FindFirst(path);
}

uint32_t FaultPlatform::MakeDirectory(const char* path) {
  if (uint32_t e = Enter(Op::MakeDirectory)) return e;
  return real_.MakeDirectory(path);
}

uint32_t FaultPlatform::Rename(const char* from, const char* to) {
  if (uint32_t e = Enter(Op::Rename)) return e;
  return real_.Rename(from, to);
}

uint32_t FaultPlatform::Remove(const char* path) {
  if (uint32_t e = Enter(Op::Remove)) return e;
  return real_.Remove(path);
}

uint32_t FaultPlatform::SetCurrentDir(const char* path) {
  if (uint32_t e = Enter(Op::SetCurrentDir)) return e;
  return real_.SetCurrentDir(path);
}

uint32_t FaultPlatform::GetCurrentDir(char* buffer, uint32_t size) {
  if (uint32_t e = Enter(Op::GetCurrentDir)) return e;
  return real_.GetCurrentDir(buffer, size);
}

uint32_t FaultPlatform::ModulePath(char* buffer, uint32_t size) {
  if (uint32_t e = Enter(Op::ModulePath)) return e;
  return real_.ModulePath(buffer, size);
}

uint32_t FaultPlatform::ListFolder(const char* folder, std::vector<std::string>* names) {
  if (uint32_t e = Enter(Op::ListFolder)) return e;
  return real_.ListFolder(folder, names);
}

// ---- text ----

uint32_t FaultPlatform::AnsiCodePage() {
  // The result of Enter is dropped because a code page has no error value; a fault here only
  // raises FailedCalls(). The same holds for IsLeadByte, Milliseconds, RegCloseKey and
  // OsVersionClass.
  Enter(Op::AnsiCodePage);
  return codePage_ ? *codePage_ : real_.AnsiCodePage();
}

bool FaultPlatform::IsLeadByte(uint32_t codePage, uint8_t byte) {
  Enter(Op::IsLeadByte);
  // Code page 0 takes the scripted page; an explicit page is passed on unchanged.
  if (codePage == 0 && codePage_) codePage = *codePage_;
  return real_.IsLeadByte(codePage, byte);
}

// ---- time ----

uint32_t FaultPlatform::Milliseconds() {
  Enter(Op::Milliseconds);
  if (!fakeClock_) return real_.Milliseconds();
  // Returns the time before the step is added. With UseFakeClock(100, 5) the first call gives 100
  // and leaves 105; after SleepMs(20) the next call gives 125.
  uint32_t t = now_;
  now_ += step_;
  return t;
}

void FaultPlatform::SleepMs(uint32_t ms) {
  Enter(Op::SleepMs);
  if (fakeClock_)
    now_ += ms;
  else
    real_.SleepMs(ms);
}

void FaultPlatform::UseFakeClock(uint32_t start, uint32_t stepPerCall) {
  fakeClock_ = true;
  now_ = start;
  step_ = stepPerCall;
}

// ---- well-known folders ----

bool FaultPlatform::FolderAnswer(Folder which, char* buffer, bool* answered) {
  const std::optional<std::string>& f = folders_[int(which)];
  *answered = f.has_value();
  if (!f) return false;
  // At most 259 characters pass, which with the NUL fill 260 bytes. The callers give no size, so
  // their buffer must hold the scripted text.
  if (f->empty() || f->size() >= 260) return false;
  std::memcpy(buffer, f->c_str(), f->size() + 1);
  return true;
}

bool FaultPlatform::WindowsFolder(char* buffer) {
  if (Enter(Op::WindowsFolder)) return false;
  bool answered;
  bool ok = FolderAnswer(Folder::Windows, buffer, &answered);
  return answered ? ok : real_.WindowsFolder(buffer);
}

bool FaultPlatform::SystemFolder(char* buffer) {
  if (Enter(Op::SystemFolder)) return false;
  bool answered;
  bool ok = FolderAnswer(Folder::System, buffer, &answered);
  return answered ? ok : real_.SystemFolder(buffer);
}

bool FaultPlatform::ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) {
  if (Enter(Op::ShellFolderPath)) return false;
  // Every kind other than ProgramFiles and Desktop is answered from the Personal script.
  Folder f = which == ShellFolder::ProgramFiles ? Folder::ProgramFiles
             : which == ShellFolder::Desktop    ? Folder::Desktop
                                                : Folder::Personal;
  bool answered;
  bool ok = FolderAnswer(f, buffer, &answered);
  return answered ? ok : real_.ShellFolderPath(which, ownerWindow, buffer);
}

uint64_t FaultPlatform::FileVersion(const char* path) {
  if (Enter(Op::FileVersion)) return 0;
  return fileVersion_ ? *fileVersion_ : real_.FileVersion(path);
}

// ---- registry and INI files ----

void FaultPlatform::SetRegistryValue(uint32_t rootIndex, const std::string& subkey, const std::string& valueName,
                                     std::optional<std::string> text) {
  // Nothing here turns this back off. Set it before any key is opened: a key from the wrapped
  // platform would afterwards be read as an index into handles_.
  registryScripted_ = true;
  keys_[{rootIndex, Lower(subkey.c_str())}].Values[Lower(valueName.c_str())] = std::move(text);
}

void FaultPlatform::AddRegistryKey(uint32_t rootIndex, const std::string& subkey) {
  registryScripted_ = true;
  // The bare subscript creates the key if it is absent and leaves the values of an existing one
  // alone.
  keys_[{rootIndex, Lower(subkey.c_str())}];
}

uint32_t FaultPlatform::RegOpen(uint32_t rootIndex, const char* subkey, RegKey* out) {
  if (out) *out = nullptr;
  if (uint32_t e = Enter(Op::RegOpen)) return e;
  if (!registryScripted_) return real_.RegOpen(rootIndex, subkey, out);
  if (rootIndex >= kRegRootCount) return kErrInvalidHandle;
  auto it = keys_.find({rootIndex, Lower(subkey)});
  if (it == keys_.end()) return kErrFileNotFound;
  // Storing the address is sound because std::map nodes do not move when more keys are scripted
  // later.
  handles_.push_back(&it->second);
  ++openKeys_;
  // The handle is index plus one, so a valid key is never null: the first open yields 1, the
  // second 2.
  if (out) *out = reinterpret_cast<RegKey>(static_cast<uintptr_t>(handles_.size()));
  return kErrSuccess;
}

uint32_t FaultPlatform::RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) {
  if (uint32_t e = Enter(Op::RegQuery)) return e;
  if (!registryScripted_) return real_.RegQuery(key, valueName, buffer, size);
  uintptr_t index = reinterpret_cast<uintptr_t>(key);
  if (index == 0 || index > handles_.size() || !handles_[index - 1]) return kErrInvalidHandle;
  const ScriptedKey& k = *handles_[index - 1];
  auto it = k.Values.find(Lower(valueName));
  if (it == k.Values.end() || !it->second) return kErrFileNotFound;
  const std::string& text = *it->second;
  // The NUL needs room too: "abc" requires size 4, and size 3 gives kErrMoreData with the buffer
  // untouched.
  if (!buffer || text.size() + 1 > size) return kErrMoreData;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kErrSuccess;
}

void FaultPlatform::RegCloseKey(RegKey key) {
  Enter(Op::RegCloseKey);
  if (!registryScripted_) return real_.RegCloseKey(key);
  uintptr_t index = reinterpret_cast<uintptr_t>(key);
  if (index == 0 || index > handles_.size() || !handles_[index - 1]) return;
  // The slot is emptied but not reused, so a second close does not lower openKeys_ again and a
  // query on the closed key gets kErrInvalidHandle.
  handles_[index - 1] = nullptr;
  --openKeys_;
}

uint32_t FaultPlatform::IniRead(const char* section, const char* key, const char* defaultText, char* buffer,
                                uint32_t size, const char* file) {
  if (Enter(Op::IniRead)) {
    // A failing read behaves as a missing file: the default.
    std::string d = defaultText ? defaultText : "";
    // Also keeps size - 1 below from wrapping round when size is 0.
    if (!buffer || size == 0) return 0;
    // Cuts the default to fit: "hello" with size 4 is stored as "hel" plus NUL and returns 3.
    uint32_t n = uint32_t(d.size() < size - 1 ? d.size() : size - 1);
    std::memcpy(buffer, d.data(), n);
    buffer[n] = '\0';
    return n;
  }
  const std::optional<std::string>& windows = folders_[int(Folder::Windows)];
  std::string path = file ? file : "";
  // Only a bare file name is redirected; a slash, backslash or colon means the caller chose a
  // place. The check for an empty folder also protects back() below.
  if (windows && !windows->empty() && !path.empty() && path.find_first_of("\\/:") == std::string::npos) {
    std::string folder = *windows;
    char last = folder.back();
    // Adds a separator in the style the folder already uses: "/tmp/win" takes a slash, "C:\WIN" a
    // backslash.
    if (last != '\\' && last != '/') folder += folder.find('/') != std::string::npos ? '/' : '\\';
    path = folder + path;
    return real_.IniRead(section, key, defaultText, buffer, size, path.c_str());
  }
  return real_.IniRead(section, key, defaultText, buffer, size, file);
}

// ---- processes and windows ----

int FaultPlatform::OsVersionClass() {
  Enter(Op::OsVersionClass);
  return osClass_ ? *osClass_ : real_.OsVersionClass();
}

void FaultPlatform::SetProcesses(bool allModules, std::vector<std::string> names, uint32_t error) {
  ScriptedProcesses& p = processes_[allModules ? 1 : 0];
  p.Set = true;
  p.Names = std::move(names);
  p.Error = error;
}

void FaultPlatform::SetProcesses(std::vector<std::string> names, uint32_t error) {
  // The first route gets a copy, so the names are still there to be moved into the second.
  SetProcesses(false, names, error);
  SetProcesses(true, std::move(names), error);
}

uint32_t FaultPlatform::ListProcesses(bool allModules, std::vector<std::string>* names) {
  if (uint32_t e = Enter(Op::ListProcesses)) return e;
  const ScriptedProcesses& p = processes_[allModules ? 1 : 0];
  if (!p.Set) return real_.ListProcesses(allModules, names);
  // A scripted error is an answer, not a fault, so FailedCalls() does not count it. Names are
  // appended below without clearing the caller's list.
  if (p.Error) return p.Error;
  if (names) names->insert(names->end(), p.Names.begin(), p.Names.end());
  return kErrSuccess;
}

void FaultPlatform::AddWindow(const std::string& windowClass, const std::string& title) {
  windowsScripted_ = true;
  windows_.emplace_back(windowClass, title);
}

// Order of precedence: fault, WindowHook, scripted windows, wrapped platform. After
// RemoveWindows() the script still applies, so the answer is false rather than the real machine's.
bool FaultPlatform::WindowExists(const char* windowClass, const char* title) {
  if (Enter(Op::WindowExists)) return false;
  if (WindowHook) return WindowHook(windowClass, title);
  if (!windowsScripted_) return real_.WindowExists(windowClass, title);
  for (const auto& w : windows_)
    if (MatchesOrNull(windowClass, w.first) && MatchesOrNull(title, w.second)) return true;
  return false;
}

}  // namespace wym::test
