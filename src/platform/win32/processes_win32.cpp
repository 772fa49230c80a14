// The Win32 platform's process list. The process-status library is loaded
// only when its route is asked for, and freed before the call returns; the
// tool-help functions are taken from the already loaded system library.
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace wym {

using win32::LastError;

namespace {

// The text after the last backslash, slash or drive colon.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
using EnumProcessModulesFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
using GetModuleFileNameExAFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
using CreateSnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using Process32Fn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32*);

template <typename T>
T ProcAddress(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// How many processes, and modules of one process, the process-status route
// looks at; the rest go unseen.
constexpr DWORD kMaxProcesses = 1000;
constexpr DWORD kMaxModules = 1000;

// Every module of every process that can be opened, through psapi.dll.
OsError ListModules(std::vector<std::string>* names) {
  HMODULE psapi = LoadLibraryA("psapi.dll");
  if (!psapi) return LastError();
  auto enumProcesses = ProcAddress<EnumProcessesFn>(psapi, "EnumProcesses");
  auto enumModules = ProcAddress<EnumProcessModulesFn>(psapi, "EnumProcessModules");
  auto moduleName = ProcAddress<GetModuleFileNameExAFn>(psapi, "GetModuleFileNameExA");
  if (!enumProcesses || !enumModules || !moduleName) {
    FreeLibrary(psapi);
    return kErrProcNotFound;
  }
  OsError result = kErrSuccess;
  std::vector<DWORD> ids(kMaxProcesses);
  std::vector<HMODULE> modules(kMaxModules);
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
        if (count > kMaxModules) count = kMaxModules;
        for (DWORD m = 0; m < count; ++m) {
          char path[MAX_PATH];
          if (!moduleName(process, modules[m], path, MAX_PATH)) {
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
OsError ListExecutables(std::vector<std::string>* names) {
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

}  // namespace

OsError Win32Platform::ListProcesses(bool allModules, std::vector<std::string>* names) {
  std::vector<std::string> found;
  OsError e = allModules ? ListModules(&found) : ListExecutables(&found);
  if (e) return e;
  if (names) names->insert(names->end(), found.begin(), found.end());
  return kErrSuccess;
}

}  // namespace wym
