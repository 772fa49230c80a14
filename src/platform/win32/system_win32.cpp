// The Win32 platform's code pages, clock, well-known folders, file versions,
// registry and INI files, system version and windows.
#include <windows.h>
#include <mmsystem.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace wym {
namespace {

bool FolderFrom(UINT length, char* buffer) {
  if (length == 0 || length >= MAX_PATH) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace

// ---- text ----
uint32_t Win32Platform::AnsiCodePage() { return GetACP(); }

bool Win32Platform::IsLeadByte(uint32_t codePage, uint8_t byte) {
  return IsDBCSLeadByteEx(codePage == 0 ? CP_ACP : codePage, byte) != 0;
}

// ---- time ----
uint32_t Win32Platform::Milliseconds() { return timeGetTime(); }

void Win32Platform::SleepMs(uint32_t ms) { Sleep(ms); }

void Win32Platform::LocalTime(uint16_t fields[6]) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  const WORD values[6] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  for (int i = 0; i < 6; ++i) fields[i] = values[i];
}

// ---- disk space ----
uint32_t Win32Platform::FreeSpace(const char* folder, uint64_t* bytes) {
  ULARGE_INTEGER available;
  *bytes = 0;
  if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return GetLastError();
  *bytes = available.QuadPart;
  return 0;
}

// ---- well-known folders ----
bool Win32Platform::WindowsFolder(char* buffer) { return FolderFrom(GetWindowsDirectoryA(buffer, MAX_PATH), buffer); }

bool Win32Platform::SystemFolder(char* buffer) { return FolderFrom(GetSystemDirectoryA(buffer, MAX_PATH), buffer); }

bool Win32Platform::ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) {
  int csidl = which == ShellFolder::ProgramFiles ? CSIDL_PROGRAM_FILES
              : which == ShellFolder::Desktop    ? CSIDL_DESKTOPDIRECTORY
                                                 : CSIDL_PERSONAL;
  buffer[0] = '\0';
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(static_cast<HWND>(ownerWindow), csidl, &list)) || !list) return false;
  bool ok = SHGetPathFromIDListA(list, buffer) != 0;
  CoTaskMemFree(list);
  if (!ok) buffer[0] = '\0';
  return ok;
}

uint64_t Win32Platform::FileVersion(const char* path) {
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
uint32_t Win32Platform::RegOpen(uint32_t rootIndex, const char* subkey, RegKey* out) {
  static const HKEY kRoots[kRegRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
  if (out) *out = nullptr;
  if (rootIndex >= kRegRootCount) return kErrInvalidHandle;
  HKEY key = nullptr;
  LONG e = RegOpenKeyExA(kRoots[rootIndex], subkey, 0, KEY_READ, &key);
  if (e != ERROR_SUCCESS) return uint32_t(e);
  if (out) *out = key;
  return kErrSuccess;
}

uint32_t Win32Platform::RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return kErrMoreData;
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

void Win32Platform::RegCloseKey(RegKey key) {
  if (key) ::RegCloseKey(static_cast<HKEY>(key));
}

uint32_t Win32Platform::IniRead(const char* section, const char* key, const char* defaultText, char* buffer,
                                uint32_t size, const char* file) {
  return GetPrivateProfileStringA(section, key, defaultText, buffer, size, file);
}

// ---- system and windows ----
int Win32Platform::OsVersionClass() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;  // 148 bytes, the ANSI form
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return kOsClassUnknown;
#pragma GCC diagnostic pop
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (info.dwMajorVersion < 4) return kOsClassUnknown;
    if (info.dwMajorVersion == 4) return kOsClassNt4;
    return info.dwMinorVersion == 1 ? kOsClassXp : kOsClass2000;
  }
  if (info.dwMinorVersion == 10) return kOsClass98;  // 4.10
  if (info.dwMinorVersion == 90) return kOsClassMe;  // 4.90
  return kOsClass95;
}

bool Win32Platform::WindowExists(const char* windowClass, const char* title) {
  return FindWindowA(windowClass, title) != nullptr;
}

Platform& DefaultPlatform() {
  static Platform* platform = new Win32Platform();
  return *platform;
}

}  // namespace wym
