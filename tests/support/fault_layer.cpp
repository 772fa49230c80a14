/*
 * Stands between the code under test and a platform, counting calls and making chosen ones fail.
 * Each override first calls Enter, which numbers the call, runs the hooks and decides on an error.
 * An override that reports the error does so without reaching ForwardingPlatform, so an injected
 * failure has no effect on the disk, apart from the half write StopDeadAt can ask for. File-system
 * operations also share one counter, so a test can move a fault through the steps of a run by
 * number.
 */
#include "support/fault_layer.h"

#include <cstring>

namespace wym::test {

namespace {

// Indexed by the value of Op, so the order must follow the enum. The assertion below checks just
// the number of names; two swapped ones would still compile and mislabel calls.
const char* const kOpNames[] = {
    "OpenFile",      "Read",         "ReadAt",          "Write",           "Seek",
    "Size",          "Close",        "GetWriteTime",    "SetWriteTime",    "FindFirst",
    "MakeDirectory", "Rename",       "Remove",          "SetCurrentDir",   "GetCurrentDir",
    "ModulePath",    "AnsiCodePage", "IsLeadByte",      "Milliseconds",    "SleepMs",
    "WindowsFolder", "SystemFolder", "ShellFolderPath", "FileVersion",     "RegOpen",
    "RegQuery",      "RegCloseKey",  "IniRead",         "OsVersionClass",  "ListProcesses",
    "WindowExists",  "RemoveFolder", "Flush",           "RemoveWhileOpen", "FileId",
    "IsLink",        "SetFileSize",  "MapFile",         "CopyFromView",
};
static_assert(sizeof kOpNames / sizeof kOpNames[0] == size_t(Op::Count), "one name per operation");

}  // namespace

// Decides which calls get a number in the count shared by FailFileSystemOp, StopDeadAt and
// PauseAt, so adding a case here shifts the numbers of later calls. Close, FindFirst and
// CopyFromView are left out, and a dead stop does not reach them.
bool IsFileSystemOp(Op op) {
  switch (op) {
    case Op::OpenFile:
    case Op::Read:
    case Op::ReadAt:
    case Op::Write:
    case Op::Seek:
    case Op::Size:
    case Op::GetWriteTime:
    case Op::SetWriteTime:
    case Op::MakeDirectory:
    case Op::Rename:
    case Op::Remove:
    case Op::RemoveFolder:
    case Op::Flush:
    case Op::RemoveWhileOpen:
    case Op::FileId:
    case Op::IsLink:
    case Op::SetFileSize:
    case Op::MapFile:
      return true;
    default:
      return false;
  }
}

// Op::Count gives "?" instead of reading past the table.
const char* OpName(Op op) { return op < Op::Count ? kOpNames[int(op)] : "?"; }

// The numbers given to the fault methods count from here. Armed faults, the dead stop and a
// pending pause stay in force, so a fault that has already struck can strike again after a reset.
void FaultLayer::ResetCounts() {
  for (int& c : calls_) c = 0;
  fsCalls_ = 0;
}

// Faults add up, and when several match one call the first added supplies the error. nth counts
// from 1 among the calls of op alone; kEveryCall hits each of them.
void FaultLayer::FailOn(Op op, int nth, OsError error) { faults_.push_back({false, op, nth, error}); }

// Op::Count is only a filler: Enter does not read Operation when the file-system flag is set.
void FaultLayer::FailFileSystemOp(int nth, OsError error) { faults_.push_back({true, Op::Count, nth, error}); }

// Acts like a process that dies in mid-run: file-system call nth and those after it fail until
// Disarm. Counting starts at 1, and 0 means no stop. With partWrite, a Write that falls exactly on
// nth still passes on half its bytes.
void FaultLayer::StopDeadAt(int nth, bool partWrite) {
  deadFrom_ = nth;
  partWrite_ = partWrite;
}

// The callback runs once, inside file-system call nth, after the call is counted and before it is
// carried out, so a test can look at or change the files at that exact point.
void FaultLayer::PauseAt(int nth, std::function<void()> whilePaused) {
  pauseAt_ = nth;
  whilePaused_ = std::move(whilePaused);
}

// partWrite_ can stay set, as Write heeds it only while deadFrom_ is above 0. The counts and a
// pending pause are kept.
void FaultLayer::Disarm() {
  faults_.clear();
  deadFrom_ = 0;
}

// Both numbers are taken before the hooks run, so calls made by a hook do not change the number
// this call is judged by. The callers' "if (OsError e = Enter(...))" relies on kErrSuccess being
// zero.
OsError FaultLayer::Enter(Op op) {
  int n = ++calls_[int(op)];
  bool fs = IsFileSystemOp(op);
  int fsN = fs ? ++fsCalls_ : 0;
  if (BeforeCall) BeforeCall(op, n);
  if (fs && pauseAt_ > 0 && fsN == pauseAt_ && whilePaused_) {
    // Taken out of the member before it runs: file calls made by the callback come back through
    // Enter and must not start the pause again. A moved-from std::function has no specified
    // content, hence the explicit null.
    std::function<void()> paused = std::move(whilePaused_);
    whilePaused_ = nullptr;
    paused();
  }
  // Neither operation can report an error, so a fault aimed at one is ignored and not added to
  // failed_.
  if (op == Op::Close || op == Op::SleepMs) return kErrSuccess;
  // Tested before the single faults, so once the stop is reached kErrGenFailure wins over whatever
  // error a fault asks for.
  if (fs && deadFrom_ > 0 && fsN >= deadFrom_) {
    ++failed_;
    return kErrGenFailure;
  }
  for (const Fault& f : faults_) {
    // With FailFileSystemOp(3, e), the calls OpenFile, Close, Size, Read fail at Read, because
    // Close takes no file-system number. FailOn(Op::Read, 3, e) would let that Read through, as it
    // is only the first of its kind.
    bool hit = f.FileSystem ? fs && (f.Nth == kEveryCall || f.Nth == fsN)
                            : f.Operation == op && (f.Nth == kEveryCall || f.Nth == n);
    if (hit) {
      ++failed_;
      return f.Error;
    }
  }
  return kErrSuccess;
}

// ---- files and handles ----

OsError FaultLayer::OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                             uint32_t attributes, FileHandle* out) {
  // The real open is not reached, so a failed call neither creates nor empties a file, whatever
  // the disposition.
  if (OsError e = Enter(Op::OpenFile)) {
    if (out) *out = InvalidFile();
    return e;
  }
  // Qualified with the base class, since a plain OpenFile would call this override again without
  // end.
  return ForwardingPlatform::OpenFile(path, access, share, disposition, attributes, out);
}

OsError FaultLayer::Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) {
  if (OsError e = Enter(Op::Read)) {
    if (done) *done = 0;
    return e;
  }
  return ForwardingPlatform::Read(h, buffer, count, done);
}

OsError FaultLayer::Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) {
  if (OsError e = Enter(Op::Write)) {
    if (done) *done = 0;
    // fsCalls_ equals deadFrom_ only for the call the stop falls on. After StopDeadAt(3, true), a
    // 10-byte Write as third file-system call passes on 5 bytes, yet reports 0 done and an error;
    // a Write as the fourth passes on none. A single byte has no half, hence count > 1.
    if (partWrite_ && deadFrom_ > 0 && fsCalls_ == deadFrom_ && count > 1)
      ForwardingPlatform::Write(h, buffer, count / 2, nullptr);  // the half that reached the disk
    return e;
  }
  return ForwardingPlatform::Write(h, buffer, count, done);
}

OsError FaultLayer::Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) {
  if (OsError e = Enter(Op::Seek)) return e;
  return ForwardingPlatform::Seek(h, distance, origin, position);
}

OsError FaultLayer::Size(FileHandle h, uint64_t* size) {
  if (OsError e = Enter(Op::Size)) return e;
  return ForwardingPlatform::Size(h, size);
}

OsError FaultLayer::ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) {
  if (OsError e = Enter(Op::ReadAt)) {
    if (done) *done = 0;
    return e;
  }
  return ForwardingPlatform::ReadAt(h, offset, buffer, count, done);
}

// view must not be null: a failure empties it without a check, unlike the optional output pointers
// of OpenFile and Read.
OsError FaultLayer::MapFile(FileHandle h, FileView* view) {
  if (OsError e = Enter(Op::MapFile)) {
    *view = FileView{};
    return e;
  }
  return ForwardingPlatform::MapFile(h, view);
}

// Counted under its own operation but not as a file-system call, so a view can still be read after
// a dead stop and fails only through FailOn.
OsError FaultLayer::CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) {
  if (OsError e = Enter(Op::CopyFromView)) return e;
  return ForwardingPlatform::CopyFromView(view, offset, buffer, count);
}

void FaultLayer::Close(FileHandle h) {
  // The result is dropped: the real handle is closed even after a dead stop, so it does not stay
  // open.
  Enter(Op::Close);
  ForwardingPlatform::Close(h);
}

OsError FaultLayer::GetWriteTime(FileHandle h, FileTime* lastWrite) {
  if (OsError e = Enter(Op::GetWriteTime)) return e;
  return ForwardingPlatform::GetWriteTime(h, lastWrite);
}

OsError FaultLayer::SetWriteTime(FileHandle h, const FileTime& lastWrite) {
  if (OsError e = Enter(Op::SetWriteTime)) return e;
  return ForwardingPlatform::SetWriteTime(h, lastWrite);
}

// ---- names ----

bool FaultLayer::FindFirst(const char* path) {
  // A bool has no room for an error, so an injected one looks as if nothing was found.
  if (Enter(Op::FindFirst)) return false;
  return ForwardingPlatform::FindFirst(path);
}

OsError FaultLayer::MakeDirectory(const char* path) {
  if (OsError e = Enter(Op::MakeDirectory)) return e;
  return ForwardingPlatform::MakeDirectory(path);
}

OsError FaultLayer::Rename(const char* from, const char* to) {
  if (OsError e = Enter(Op::Rename)) return e;
  return ForwardingPlatform::Rename(from, to);
}

OsError FaultLayer::Remove(const char* path) {
  if (OsError e = Enter(Op::Remove)) return e;
  return ForwardingPlatform::Remove(path);
}

OsError FaultLayer::RemoveFolder(const char* path) {
  if (OsError e = Enter(Op::RemoveFolder)) return e;
  return ForwardingPlatform::RemoveFolder(path);
}

OsError FaultLayer::Flush(FileHandle h) {
  if (OsError e = Enter(Op::Flush)) return e;
  return ForwardingPlatform::Flush(h);
}

OsError FaultLayer::RemoveWhileOpen(FileHandle h, const char* path) {
  if (OsError e = Enter(Op::RemoveWhileOpen)) return e;
  return ForwardingPlatform::RemoveWhileOpen(h, path);
}

OsError FaultLayer::FileId(FileHandle h, uint64_t* id) {
  if (OsError e = Enter(Op::FileId)) {
    if (id) *id = 0;
    return e;
  }
  return ForwardingPlatform::FileId(h, id);
}

OsError FaultLayer::SetFileSize(FileHandle h, uint64_t size) {
  if (OsError e = Enter(Op::SetFileSize)) return e;
  return ForwardingPlatform::SetFileSize(h, size);
}

bool FaultLayer::IsLink(const char* path) {
  // An injected error reads as "not a link". Unlike FindFirst this takes a file-system number, so
  // a dead stop also makes it false.
  if (Enter(Op::IsLink)) return false;
  return ForwardingPlatform::IsLink(path);
}

OsError FaultLayer::SetCurrentDir(const char* path) {
  if (OsError e = Enter(Op::SetCurrentDir)) return e;
  return ForwardingPlatform::SetCurrentDir(path);
}

OsError FaultLayer::GetCurrentDir(char* buffer, uint32_t size) {
  if (OsError e = Enter(Op::GetCurrentDir)) return e;
  return ForwardingPlatform::GetCurrentDir(buffer, size);
}

OsError FaultLayer::ModulePath(char* buffer, uint32_t size) {
  if (OsError e = Enter(Op::ModulePath)) return e;
  return ForwardingPlatform::ModulePath(buffer, size);
}

// ---- text and time: counted, never failed ----

uint32_t FaultLayer::AnsiCodePage() {
  Enter(Op::AnsiCodePage);
  return ForwardingPlatform::AnsiCodePage();
}

bool FaultLayer::IsLeadByte(uint32_t codePage, uint8_t byte) {
  Enter(Op::IsLeadByte);
  return ForwardingPlatform::IsLeadByte(codePage, byte);
}

uint32_t FaultLayer::Milliseconds() {
  Enter(Op::Milliseconds);
  return ForwardingPlatform::Milliseconds();
}

void FaultLayer::SleepMs(uint32_t ms) {
  Enter(Op::SleepMs);
  ForwardingPlatform::SleepMs(ms);
}

// ---- well-known folders ----

bool FaultLayer::WindowsFolder(char* buffer) {
  if (Enter(Op::WindowsFolder)) return false;
  return ForwardingPlatform::WindowsFolder(buffer);
}

bool FaultLayer::SystemFolder(char* buffer) {
  if (Enter(Op::SystemFolder)) return false;
  return ForwardingPlatform::SystemFolder(buffer);
}

bool FaultLayer::ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) {
  if (Enter(Op::ShellFolderPath)) return false;
  return ForwardingPlatform::ShellFolderPath(which, ownerWindow, buffer);
}

uint64_t FaultLayer::FileVersion(const char* path) {
  // An injected error comes back as version 0, with no code beside it.
  if (Enter(Op::FileVersion)) return 0;
  return ForwardingPlatform::FileVersion(path);
}

// ---- registry and INI files ----

OsError FaultLayer::RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) {
  if (OsError e = Enter(Op::RegOpen)) {
    if (out) *out = nullptr;
    return e;
  }
  return ForwardingPlatform::RegOpen(rootIndex, subkey, view, out);
}

OsError FaultLayer::RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) {
  if (OsError e = Enter(Op::RegQuery)) return e;
  return ForwardingPlatform::RegQuery(key, valueName, buffer, size);
}

void FaultLayer::RegCloseKey(RegKey key) {
  // As with Close, the real key is closed whatever Enter returns.
  Enter(Op::RegCloseKey);
  ForwardingPlatform::RegCloseKey(key);
}

uint32_t FaultLayer::IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                             const char* file) {
  if (Enter(Op::IniRead)) {
    // A failing read behaves as a missing file: the default.
    std::string d = defaultText ? defaultText : "";
    // Must come before size - 1 is formed, which for a size of 0 would wrap to the largest
    // uint32_t.
    if (!buffer || size == 0) return 0;
    // Leaves one byte for the terminator: with size 4 and the default "hello", n is 3, the buffer
    // gets "hel" and 3 is returned.
    uint32_t n = uint32_t(d.size() < size - 1 ? d.size() : size - 1);
    std::memcpy(buffer, d.data(), n);
    buffer[n] = '\0';
    return n;
  }
  return ForwardingPlatform::IniRead(section, key, defaultText, buffer, size, file);
}

// ---- processes and windows ----

int FaultLayer::OsVersionClass() {
  Enter(Op::OsVersionClass);
  return ForwardingPlatform::OsVersionClass();
}

OsError FaultLayer::ListProcesses(bool allModules, std::vector<std::string>* names) {
  // On an injected error names stays as the caller passed it, so the return value must be checked
  // before the list is used.
  if (OsError e = Enter(Op::ListProcesses)) return e;
  return ForwardingPlatform::ListProcesses(allModules, names);
}

bool FaultLayer::WindowExists(const char* windowClass, const char* title) {
  // An injected error reads as "no such window".
  if (Enter(Op::WindowExists)) return false;
  return ForwardingPlatform::WindowExists(windowClass, title);
}

}  // namespace wym::test
