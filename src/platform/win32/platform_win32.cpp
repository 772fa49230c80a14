// The Windows implementation of the platform: the ANSI Win32 calls, one for
// each operation, with their own error codes. The process-status library is
// loaded only when its route is asked for, and freed before the call
// returns; the tool-help functions are taken from the already loaded system
// library.
#include <windows.h>
#include <mmsystem.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym {
namespace {

// Implements the Platform interface on the ANSI Win32 calls, from files and folders to the
// registry, INI files, time and process lists. Win32Platform has no fields, so what lasts between
// calls sits in the handles and keys the caller opens and closes, and in the process itself, such
// as its current directory. ListFolder and ListProcesses collect into a local vector first, so the
// caller's list changes only on success. DefaultPlatform hands out the one shared object.
uint32_t LastError() {
  DWORD e = GetLastError();
  return e ? uint32_t(e) : kErrGenFailure;  // a failure never reads as success
}

// The text after the last backslash, slash or drive colon.
const char* FileNamePart(const char* path) {
  // Without a separator the whole text is the name. C:\bin\a.exe and C:a.exe both give a.exe, and
  // a path ending in a backslash gives an empty name.
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

// length is what a Win32 folder call returned: 0 for failure, the characters without the NUL when
// the path fitted, or else the size it needs. With MAX_PATH at 260 a fit is therefore at most 259,
// and the other results leave an empty text.
bool FolderFrom(UINT length, char* buffer) {
  if (length == 0 || length >= MAX_PATH) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
using GetModuleFileNameExAFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using Process32Fn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);

// Gives null when the library lacks the function, so callers test before use. The pointer is good
// only while the module stays loaded.
template <typename T>
T ProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Every module of every process that can be opened, through psapi.dll.
uint32_t ListModules(std::vector<std::string>* names) {
  HMODULE psapi = LoadLibraryA("psapi.dll");
  if (!psapi) return LastError();
  auto enumProcesses = ProcAddress<EnumProcessesFn>(psapi, "EnumProcesses");
  auto enumModules = ProcAddress<EnumProcessModulesFn>(psapi, "EnumProcessModules");
  auto moduleName = ProcAddress<GetModuleFileNameExAFn>(psapi, "GetModuleFileNameExA");
  if (!enumProcesses || !enumModules || !moduleName) {
    FreeLibrary(psapi);
    return kErrProcNotFound;
  }
  uint32_t result = kErrSuccess;
  std::vector<DWORD> ids(1000);
  std::vector<HMODULE> modules(1000);
  DWORD idBytes = 0;
  if (!enumProcesses(ids.data(), DWORD(ids.size() * sizeof(DWORD)), &idBytes)) {
    result = LastError();
  } else {
    DWORD idCount = idBytes / sizeof(DWORD);
    if (idCount > ids.size()) idCount = DWORD(ids.size());
    for (DWORD i = 0; i < idCount && result == kErrSuccess; ++i) {
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
      if (!process) continue;  // not ours to look at
      DWORD moduleBytes = 0;
      if (enumModules(process, modules.data(), DWORD(modules.size() * sizeof(HMODULE)), &moduleBytes)) {
        DWORD count = moduleBytes / sizeof(HMODULE);
        // moduleBytes is the room all the modules would need, not what was written, so it can
        // exceed the vector: 1200 modules report 1200, but only 1000 entries were filled.
        if (count > 1000) count = 1000;
        for (DWORD m = 0; m < count; ++m) {
          char path[MAX_PATH];
          if (!moduleName(process, modules[m], path, MAX_PATH)) {
            // The break still reaches CloseHandle below, and the non-zero result then ends the
            // outer loop.
            result = LastError();  // an unreadable module name makes the whole list unreliable
            break;
          }
          path[MAX_PATH - 1] = '\0';
          names->push_back(FileNamePart(path));
        }
      }
      CloseHandle(process);
    }
  }
  FreeLibrary(psapi);
  return result;
}

// The executable of every process, through the tool-help snapshot.
uint32_t ListExecutables(std::vector<std::string>* names) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return LastError();
  auto snapshot = ProcAddress<CreateSnapshotFn>(kernel, "CreateToolhelp32Snapshot");
  auto first = ProcAddress<Process32Fn>(kernel, "Process32First");
  auto next = ProcAddress<Process32Fn>(kernel, "Process32Next");
  if (!snapshot || !first || !next) return kErrProcNotFound;
  HANDLE snap = snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return LastError();
  PROCESSENTRY32 entry;
  // The size of the ANSI entry of this build (296 bytes in a 32-bit program).
  entry.dwSize = sizeof entry;
  for (BOOL more = first(snap, &entry); more; more = next(snap, &entry)) {
    entry.szExeFile[MAX_PATH - 1] = '\0';
    names->push_back(FileNamePart(entry.szExeFile));
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snap);
  return kErrSuccess;
}

class Win32Platform final : public Platform {
 public:
  // ---- files and handles ----
  uint32_t OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                    uint32_t attributes, FileHandle* out) override {
    // CREATE_ALWAYS empties a file that is already there; OpenExisting keeps its bytes, and fails
    // when the file is missing.
    HANDLE h = CreateFileA(path, access == FileAccess::Read ? GENERIC_READ : GENERIC_WRITE, share, nullptr,
                           disposition == Disposition::OpenExisting ? OPEN_EXISTING : CREATE_ALWAYS, attributes,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (out) *out = InvalidFile();
      return LastError();
    }
    if (out)
      *out = h;
    else
      CloseHandle(h);  // nobody to hand it to
    return kErrSuccess;
  }

  uint32_t Read(FileHandle h, void* buffer, uint32_t count, uint32_t* done) override {
    DWORD n = 0;
    if (!ReadFile(h, buffer, count, &n, nullptr)) {
      if (done) *done = 0;
      return LastError();
    }
    if (done) *done = n;
    return kErrSuccess;
  }

  uint32_t ReadAt(FileHandle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* done) override {
    if (done) *done = 0;
    if (offset > uint64_t(INT64_MAX) - count) return kErrInvalidParameter;
    // On a handle opened for synchronous use a read at an offset still
    // leaves the file pointer behind the bytes read; it is put back.
    LARGE_INTEGER here, zero = {};
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return LastError();
    OVERLAPPED at = {};
    // A 64-bit offset goes in as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD n = 0;
    const BOOL ok = ReadFile(h, buffer, count, &n, &at);
    // Saved now, because putting the pointer back is another call that may overwrite the thread's
    // last error.
    const DWORD error = ok ? 0 : GetLastError();
    SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    if (!ok) return error == ERROR_HANDLE_EOF ? uint32_t(kErrSuccess) : error;  // an offset at or behind the end
    if (done) *done = n;
    return kErrSuccess;
  }

  uint32_t Write(FileHandle h, const void* buffer, uint32_t count, uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = WriteFile(h, buffer, count, &n, nullptr);
    if (done) *done = n;
    return ok ? kErrSuccess : LastError();
  }

  uint32_t Seek(FileHandle h, int64_t distance, uint32_t origin, uint64_t* position) override {
    LONG high = LONG(distance >> 32);
    // Cleared because SetFilePointer's failure value 0xFFFFFFFF is also a true low half; a stale
    // error would make a good seek to 0x1FFFFFFFF look failed.
    SetLastError(0);
    DWORD low = SetFilePointer(h, LONG(uint32_t(distance)), &high, origin);
    if (low == INVALID_SET_FILE_POINTER) {
      DWORD e = GetLastError();
      if (e) return e;
    }
    if (position) *position = (uint64_t(uint32_t(high)) << 32) | low;
    return kErrSuccess;
  }

  uint32_t Size(FileHandle h, uint64_t* size) override {
    DWORD high = 0;
    SetLastError(0);
    // The same double meaning as in Seek: a file of 0x1FFFFFFFF bytes returns 0xFFFFFFFF with high
    // at 1 and no error, and its size is joined from both halves.
    DWORD low = GetFileSize(h, &high);
    if (low == INVALID_FILE_SIZE) {
      DWORD e = GetLastError();
      if (e) return e;
    }
    if (size) *size = (uint64_t(high) << 32) | low;
    return kErrSuccess;
  }

  void Close(FileHandle h) override {
    if (h != InvalidFile() && h) CloseHandle(h);
  }

  uint32_t GetWriteTime(FileHandle h, FileTime* lastWrite) override {
    FILETIME ft;
    if (!GetFileTime(h, nullptr, nullptr, &ft)) return LastError();
    if (lastWrite) *lastWrite = FileTime{ft.dwLowDateTime, ft.dwHighDateTime};
    return kErrSuccess;
  }

  uint32_t SetWriteTime(FileHandle h, const FileTime& lastWrite) override {
    FILETIME ft{lastWrite.Low, lastWrite.High};
    return SetFileTime(h, nullptr, nullptr, &ft) ? kErrSuccess : LastError();
  }

  // ---- names ----
  bool FindFirst(const char* path) override {
    // The path may hold wildcards, in which case one match is enough; folders count as well as
    // files.
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
  }

  uint32_t MakeDirectory(const char* path) override {
    return CreateDirectoryA(path, nullptr) ? kErrSuccess : LastError();
  }
  uint32_t Rename(const char* from, const char* to) override {
    return MoveFileA(from, to) ? kErrSuccess : LastError();
  }
  uint32_t Remove(const char* path) override { return DeleteFileA(path) ? kErrSuccess : LastError(); }
  uint32_t SetCurrentDir(const char* path) override {
    return SetCurrentDirectoryA(path) ? kErrSuccess : LastError();
  }

  uint32_t GetCurrentDir(char* buffer, uint32_t size) override {
    if (!buffer || size == 0) return kErrInsufficientBuffer;
    // C:\Temp has 7 characters: with size 8 the call returns 7 and the text fits, with size 7 it
    // returns 8, the room it needs with the NUL.
    DWORD n = GetCurrentDirectoryA(size, buffer);
    if (n == 0) return LastError();
    if (n >= size) {  // the length it would need
      buffer[0] = '\0';
      return kErrInsufficientBuffer;
    }
    return kErrSuccess;
  }

  uint32_t ModulePath(char* buffer, uint32_t size) override {
    if (!buffer || size == 0) return kErrInsufficientBuffer;
    DWORD n = GetModuleFileNameA(nullptr, buffer, size);
    if (n == 0) return LastError();
    // With size 10 a longer name returns n as 10, so the NUL goes to buffer[9]; the cut name still
    // counts as success.
    buffer[n < size ? n : size - 1] = '\0';  // older systems leave a cut name unterminated
    return kErrSuccess;
  }

  uint32_t ListFolder(const char* folder, std::vector<std::string>* names) override {
    std::string pattern = folder ? folder : "";
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return LastError();
    std::vector<std::string> found;
    uint32_t result = kErrSuccess;
    do {
      // In a do loop continue goes to the condition, so FindNextFileA still moves on past these
      // two entries.
      if (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, "..")) continue;
      std::string name = data.cFileName;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += '\\';
      found.push_back(name);
    } while (FindNextFileA(find, &data));
    // Read before FindClose, which could change it. ERROR_NO_MORE_FILES is the normal end; another
    // error throws away the names found so far.
    DWORD e = GetLastError();
    if (e != ERROR_NO_MORE_FILES) result = e ? uint32_t(e) : uint32_t(kErrGenFailure);
    FindClose(find);
    if (result) return result;
    if (names) names->insert(names->end(), found.begin(), found.end());
    return kErrSuccess;
  }

  // ---- text ----
  uint32_t AnsiCodePage() override { return GetACP(); }
  bool IsLeadByte(uint32_t codePage, uint8_t byte) override {
    return IsDBCSLeadByteEx(codePage == 0 ? CP_ACP : codePage, byte) != 0;
  }

  // ---- time ----
  uint32_t Milliseconds() override { return timeGetTime(); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }

  // ---- well-known folders ----
  bool WindowsFolder(char* buffer) override { return FolderFrom(GetWindowsDirectoryA(buffer, MAX_PATH), buffer); }
  bool SystemFolder(char* buffer) override { return FolderFrom(GetSystemDirectoryA(buffer, MAX_PATH), buffer); }

  bool ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) override {
    int csidl = which == ShellFolder::ProgramFiles ? CSIDL_PROGRAM_FILES
                : which == ShellFolder::Desktop    ? CSIDL_DESKTOPDIRECTORY
                                                   : CSIDL_PERSONAL;
    buffer[0] = '\0';
    LPITEMIDLIST list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(static_cast<HWND>(ownerWindow), csidl, &list)) || !list) return false;
    bool ok = SHGetPathFromIDListA(list, buffer) != 0;
    // The shell allocated the list and leaves it to its caller, so it is freed whether or not the
    // path conversion worked.
    CoTaskMemFree(list);
    if (!ok) buffer[0] = '\0';
    return ok;
  }

  // Packs four 16-bit parts, highest first, so versions compare as plain numbers: 5.1.2600.0 gives
  // 0x000500010A280000. The result 0 also stands for a file that has no version data or cannot be
  // read.
  uint64_t FileVersion(const char* path) override {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return 0;
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path, 0, size, block.data())) return 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    char root[] = "\\";
    if (!VerQueryValueA(block.data(), root, reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
      return 0;
    return (uint64_t(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
  }

  // ---- registry and INI files ----
  uint32_t RegOpen(uint32_t rootIndex, const char* subkey, RegKey* out) override {
    // rootIndex picks by position, so the order is part of the interface: 0 is HKEY_CLASSES_ROOT
    // and 3 is HKEY_USERS.
    static const HKEY kRoots[kRegRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                                               HKEY_USERS};
    if (out) *out = nullptr;
    if (rootIndex >= kRegRootCount) return kErrInvalidHandle;
    HKEY key = nullptr;
    LONG e = RegOpenKeyExA(kRoots[rootIndex], subkey, 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS) return uint32_t(e);
    if (out) *out = key;
    return kErrSuccess;
  }

  uint32_t RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) override {
    if (!buffer || size == 0) return kErrMoreData;
    // bytes goes in as the room and comes back as the stored length. With size 4, abc without a
    // NUL returns 3 and gets one at buffer[3]; abcd without a NUL returns 4, has no room for one
    // and gives kErrMoreData.
    DWORD bytes = size;
    LONG e = RegQueryValueExA(static_cast<HKEY>(key), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                              &bytes);
    if (e != ERROR_SUCCESS) return uint32_t(e);
    // A value stored without its NUL must still come back as a terminated text.
    if (bytes < size)
      buffer[bytes] = '\0';
    else if (buffer[size - 1] != '\0')
      return kErrMoreData;
    return kErrSuccess;
  }

  void RegCloseKey(RegKey key) override {
    // The leading :: reaches the Win32 function; the bare name would find this method.
    if (key) ::RegCloseKey(static_cast<HKEY>(key));
  }

  // The result is the number of characters copied, without the NUL, and not an error code.
  uint32_t IniRead(const char* section, const char* key, const char* defaultText, char* buffer, uint32_t size,
                   const char* file) override {
    return GetPrivateProfileStringA(section, key, defaultText, buffer, size, file);
  }

  // ---- processes and windows ----
  int OsVersionClass() override {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148 bytes, the ANSI form
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info)) return -1;
#pragma GCC diagnostic pop
    // On the NT line major 4 gives 3, 5.0 gives 4 and 5.1 gives 6. Off that line minor 10 gives 2,
    // minor 90 gives 5 and the rest give 1. A failed query or an NT below 4 gives -1.
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
      if (info.dwMajorVersion < 4) return -1;
      if (info.dwMajorVersion == 4) return 3;
      return info.dwMinorVersion == 1 ? 6 : 4;
    }
    if (info.dwMinorVersion == 10) return 2;
    if (info.dwMinorVersion == 90) return 5;
    return 1;
  }

  uint32_t ListProcesses(bool allModules, std::vector<std::string>* names) override {
    std::vector<std::string> found;
    uint32_t e = allModules ? ListModules(&found) : ListExecutables(&found);
    if (e) return e;
    if (names) names->insert(names->end(), found.begin(), found.end());
    return kErrSuccess;
  }

  bool WindowExists(const char* windowClass, const char* title) override {
    return FindWindowA(windowClass, title) != nullptr;
  }
};

}  // namespace

// The object is made on first use, once even if threads race for it, and is never deleted, so the
// reference holds until the process ends, also for destructors of static objects.
Platform& DefaultPlatform() {
  static Platform* platform = new Win32Platform();
  return *platform;
}

}  // namespace wym
