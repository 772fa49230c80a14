// The builder's services on Windows: UTF-8 at the boundary, UTF-16 towards
// the system, so that names outside the system's code page work too.
#include <windows.h>
#include <shellapi.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
  return w;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

fs::path PathFromUtf8(const std::string& utf8) { return fs::path(Wide(utf8)); }
std::string Utf8Of(const fs::path& path) { return Utf8(path.wstring()); }
std::string GenericUtf8Of(const fs::path& path) { return Utf8(path.generic_wstring()); }

FILE* OpenFileUtf8(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

bool ReplaceFileUtf8(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFileUtf8(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }
bool MakeRunnable(const std::string&) { return true; }

FileTime LastWriteTime(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FileTime{};
  return FileTime{data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime};
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::string OwnPath() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::string();
  buffer.resize(n);
  return Utf8(buffer);
}

const char* StubFileName() { return "wymupd.exe"; }

bool GetEnvUtf8(const std::string& name, std::string* value) {
  std::wstring w = Wide(name);
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return false;  // not set (an empty value still needs room for its terminator)
  std::wstring v(n, L'\0');
  DWORD got = GetEnvironmentVariableW(w.c_str(), v.data(), n);
  v.resize(got < n ? got : 0);
  *value = Utf8(v);
  return true;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  // The progress line redraws itself with terminal sequences.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode))
    SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool Recode(const std::string& in, uint32_t fromCodePage, uint32_t toCodePage, std::string* out) {
  out->clear();
  if (in.empty()) return true;
  int n = MultiByteToWideChar(fromCodePage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(fromCodePage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), wide.data(), n);
  // UTF-8 has no default character; for the others a character without a
  // form in the target code page is an error, not a silent '?'.
  const bool utf8 = toCodePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  int m = WideCharToMultiByte(toCodePage, flags, wide.data(), n, nullptr, 0, nullptr, used);
  if (m <= 0 || usedDefault) return false;
  out->assign(size_t(m), '\0');
  WideCharToMultiByte(toCodePage, flags, wide.data(), n, out->data(), m, nullptr, used);
  return !usedDefault;
}

}  // namespace wym::cli
