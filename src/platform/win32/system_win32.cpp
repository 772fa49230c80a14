// The Win32 platform's code pages, clock, well-known folders, file versions,
// registry and INI files, system version and windows.
#include <windows.h>
#include <mmsystem.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace wym {

using win32::Utf8Out;
using win32::Wide;

namespace {

// A folder the system gave in UTF-16 (length characters) as UTF-8 in a
// kFolderBufferSize buffer; false (and an empty buffer) when there is none
// or it does not fit.
bool FolderFrom(UINT length, const wchar_t* wide, char* buffer) {
  // Emptied before the length is tested, so a refused length leaves an empty text and not the
  // buffer's old bytes.
  buffer[0] = '\0';
  // The directory calls return 0 on failure and, when the buffer is too small, the size they need
  // with the NUL counted. A length of MAX_PATH or more therefore means that wide holds no path.
  if (length == 0 || length >= MAX_PATH) return false;
  return Utf8Out(wide, int(length), buffer, kFolderBufferSize) == kErrSuccess;
}

}  // namespace

// ---- text ----
uint32_t Win32Platform::AnsiCodePage() { return GetACP(); }

bool Win32Platform::IsLeadByte(uint32_t codePage, uint8_t byte) {
  // Bytes above 0x7F in UTF-8 are not the first halves of double-byte pairs, so a scan of UTF-8
  // text may step byte by byte.
  if (codePage == kCodePageUtf8) return false;
  return IsDBCSLeadByteEx(codePage == 0 ? CP_ACP : codePage, byte) != 0;
}

uint32_t Win32Platform::PathCodePage() { return kCodePageUtf8; }

// Goes through UTF-16, since Windows has no direct conversion from the ANSI code page to UTF-8. An
// empty text succeeds as an empty path before any conversion.
OsError Win32Platform::PathFromAnsi(const char* text, char* out, uint32_t size) {
  if (!text || !out || size == 0) return kErrInvalidParameter;
  out[0] = '\0';
  if (!*text) return kErrSuccess;
  wchar_t wide[win32::kWideMax];
  // With MB_ERR_INVALID_CHARS a malformed byte fails the call and is not replaced, which would
  // name a different file. A text too long for wide also gives 0, and so the same error.
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide, win32::kWideMax);
  if (n <= 0) return kErrNoUnicodeTranslation;
  // The length -1 made n count the NUL: "abc" gives n = 4, and 3 units are handed on.
  return Utf8Out(wide, n - 1, out, size);
}

// ---- time ----
uint32_t Win32Platform::Milliseconds() { return timeGetTime(); }

void Win32Platform::SleepMs(uint32_t ms) { Sleep(ms); }

void Win32Platform::LocalTime(uint16_t fields[6]) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // The order is the contract with the caller: full year, month from 1, day, hour, minute, second.
  // The weekday and the milliseconds of SYSTEMTIME are left out.
  const WORD values[6] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  for (int i = 0; i < 6; ++i) fields[i] = values[i];
}

// ---- disk space ----
OsError Win32Platform::FreeSpace(const char* folder, uint64_t* bytes) {
  ULARGE_INTEGER available;
  *bytes = 0;
  Wide wide(folder);
  if (!wide.Ok()) return kErrNoUnicodeTranslation;
  // The first figure is what the calling user may use, which a disk quota can make smaller than
  // the free space of the whole disk. On failure *bytes stays 0.
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return OsError(uint32_t(GetLastError()));
  *bytes = available.QuadPart;
  return kErrSuccess;
}

// ---- well-known folders ----
bool Win32Platform::WindowsFolder(char* buffer) {
  wchar_t wide[MAX_PATH];
  return FolderFrom(GetWindowsDirectoryW(wide, MAX_PATH), wide, buffer);
}

bool Win32Platform::SystemFolder(char* buffer) {
  wchar_t wide[MAX_PATH];
  return FolderFrom(GetSystemDirectoryW(wide, MAX_PATH), wide, buffer);
}

bool Win32Platform::ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) {
  // Any value not named here falls through to the user's documents folder.
  int csidl = which == ShellFolder::ProgramFiles     ? CSIDL_PROGRAM_FILES
              : which == ShellFolder::ProgramFiles32 ? CSIDL_PROGRAM_FILESX86
              : which == ShellFolder::Desktop        ? CSIDL_DESKTOPDIRECTORY
                                                     : CSIDL_PERSONAL;
  buffer[0] = '\0';
  LPITEMIDLIST list = nullptr;
  // The shell allocates the item list and the caller owns it, so it is freed below whether or not
  // it turns into a path.
  if (FAILED(SHGetSpecialFolderLocation(static_cast<HWND>(ownerWindow), csidl, &list)) || !list) return false;
  wchar_t wide[MAX_PATH];
  bool ok = SHGetPathFromIDListW(list, wide) != 0;
  CoTaskMemFree(list);
  // When ok is false, wide was never filled, so the && must keep lstrlenW from reading it.
  return ok && FolderFrom(UINT(lstrlenW(wide)), wide, buffer);
}

// 0 stands for every failure: a path that is not UTF-8, a file without a version resource, or a
// block without the fixed part.
uint64_t Win32Platform::FileVersion(const char* path) {
  Wide wide(path);
  if (!wide.Ok()) return 0;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return 0;
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  wchar_t root[] = L"\\";
  // On success fixed points into block and owns nothing, so its fields must be read while block is
  // alive.
  if (!VerQueryValueW(block.data(), root, reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO))
    return 0;
  return (uint64_t(fixed->dwFileVersionMS) << 32) | fixed->dwFileVersionLS;
}

// ---- registry and INI files ----
OsError Win32Platform::RegOpen(uint32_t rootIndex, const char* subkey, RegView view, RegKey* out) {
  // rootIndex selects by position, so the order of this table must not change.
  static const HKEY kRoots[kRegRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
  if (out) *out = nullptr;
  if (rootIndex >= kRegRootCount) return kErrInvalidHandle;
  Wide name(subkey);
  if (!name.Ok()) return kErrNoUnicodeTranslation;
  HKEY key = nullptr;
  // One of the two registry views is always asked for by name, so the result does not depend on
  // whether this process is 32-bit or 64-bit.
  const REGSAM access = KEY_READ | (view == RegView::k32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY);
  LONG e = RegOpenKeyExW(kRoots[rootIndex], name.c_str(), 0, access, &key);
  if (e != ERROR_SUCCESS) return OsError(uint32_t(e));
  if (out) *out = key;
  return kErrSuccess;
}

OsError Win32Platform::RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return kErrMoreData;
  Wide name(valueName);
  if (!name.Ok()) return kErrNoUnicodeTranslation;
  wchar_t data[win32::kWideMax + 1];
  // One wchar_t is held back from the size given to the system, so the terminator written below
  // has room even after a value that fills the rest. A larger value returns the system's own
  // error.
  DWORD bytes = sizeof data - sizeof(wchar_t), type = 0;
  LONG e =
      RegQueryValueExW(static_cast<HKEY>(key), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
  if (e != ERROR_SUCCESS) return OsError(uint32_t(e));
  // A value stored without its NUL must still come back as a terminated text.
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    data[bytes / sizeof(wchar_t)] = 0;
    // The length -1 stops at the first NUL, so a REG_MULTI_SZ value yields its first string only.
    return Utf8Out(data, -1, buffer, size) == kErrSuccess ? kErrSuccess : kErrMoreData;
  }
  // Any other type is taken as the bytes it holds, as a text.
  const char* raw = reinterpret_cast<const char*>(data);
  // A value that exactly fills the buffer is accepted only if its last byte is already NUL: the
  // four bytes 01 00 00 00 fit a size of 4, while 01 00 00 80 need 5.
  if (bytes > size || (bytes == size && raw[size - 1] != '\0')) return kErrMoreData;
  std::memcpy(buffer, raw, bytes);
  if (bytes < size) buffer[bytes] = '\0';
  return kErrSuccess;
}

void Win32Platform::RegCloseKey(RegKey key) {
  // The leading :: picks the Win32 function; without it the method would call itself.
  if (key) ::RegCloseKey(static_cast<HKEY>(key));
}

uint32_t Win32Platform::IniRead(const char* section, const char* key, const char* defaultText, char* buffer,
                                uint32_t size, const char* file) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  Wide s(section), k(key), d(defaultText), f(file);
  // A failed conversion leaves an empty name, which would ask for something else, so it ends the
  // call with an empty buffer.
  if (!s.Ok() || !k.Ok() || !d.Ok() || !f.Ok()) return 0;
  wchar_t value[win32::kWideMax];
  // n counts UTF-16 units, while size counts UTF-8 bytes. The loop below drops one unit at a time
  // until the text and its NUL fit: ten ASCII letters and a size of 8 end at n = 7.
  DWORD n = GetPrivateProfileStringW(s.c_str(), k.c_str(), d.c_str(), value, win32::kWideMax, f.c_str());
  // A value longer than the buffer is cut, as the system cuts it: whole characters only.
  while (n > 0 && Utf8Out(value, int(n), buffer, size) != kErrSuccess) --n;
  // Measured in the buffer because the result is in UTF-8 bytes, which can be more than n.
  return uint32_t(lstrlenA(buffer));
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
    // From major version 5 on the minor number alone decides: 5.1 is kOsClassXp and 5.0 is
    // kOsClass2000.
    return info.dwMinorVersion == 1 ? kOsClassXp : kOsClass2000;
  }
  // Reached only for platforms other than NT, where the minor number tells the releases apart.
  if (info.dwMinorVersion == 10) return kOsClass98;  // 4.10
  if (info.dwMinorVersion == 90) return kOsClassMe;  // 4.90
  return kOsClass95;
}

bool Win32Platform::WindowExists(const char* windowClass, const char* title) {
  // FindWindowA looks at top-level windows only, and a null class or title matches any.
  return FindWindowA(windowClass, title) != nullptr;
}

Platform& DefaultPlatform() {
  // The static is initialised once even if several threads arrive together. Nothing deletes the
  // object, so code that runs at process exit can still use it.
  static Platform* platform = new Win32Platform();
  return *platform;
}

}  // namespace wym
