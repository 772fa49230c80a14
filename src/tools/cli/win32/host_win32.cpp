// The builder's services on Windows: UTF-8 at the boundary, UTF-16 towards
// the system, so that names outside the system's code page work too.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;

namespace {

// Text of code page cp as UTF-16; with strict, false on a byte sequence that
// is not valid there.
bool ToWide(const std::string& in, UINT cp, bool strict, std::wstring* out) {
  out->clear();
  if (in.empty()) return true;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  int n = MultiByteToWideChar(cp, flags, in.data(), int(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out->assign(size_t(n), L'\0');
  return MultiByteToWideChar(cp, flags, in.data(), int(in.size()), out->data(), n) == n;
}

// UTF-16 as text of code page cp; with strict, false when a character has no
// form there (never a silent '?'; UTF-8 has no default character, only
// unpaired surrogates to refuse).
bool FromWide(const std::wstring& in, UINT cp, bool strict, std::string* out) {
  out->clear();
  if (in.empty()) return true;
  const bool utf8 = cp == CP_UTF8;
  const DWORD flags = !strict ? 0 : utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* used = strict && !utf8 ? &usedDefault : nullptr;
  int n = WideCharToMultiByte(cp, flags, in.data(), int(in.size()), nullptr, 0, nullptr, used);
  if (n <= 0 || usedDefault) return false;
  out->assign(size_t(n), '\0');
  return WideCharToMultiByte(cp, flags, in.data(), int(in.size()), out->data(), n, nullptr, used) == n && !usedDefault;
}

// Names and arguments: whatever the system hands over is passed on.
std::wstring Wide(const std::string& utf8) {
  std::wstring w;
  ToWide(utf8, CP_UTF8, false, &w);
  return w;
}

std::string Utf8(const std::wstring& wide) {
  std::string s;
  FromWide(wide, CP_UTF8, false, &s);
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

FILE* CreateNewFileUtf8(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, "wb");
  if (!f) _close(fd);
  return f;
}

bool RemoveFileUtf8(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != 0; }
bool MakeRunnable(const std::string&) { return true; }

FileTime LastWriteTime(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FileTime{};
  return FileTime{data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime};
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

std::string FoldCase(const std::string& utf8) {
  std::wstring w = Wide(utf8);
  if (!w.empty()) CharUpperBuffW(w.data(), DWORD(w.size()));
  return Utf8(w);
}

std::string OwnPath() {
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::string();
  buffer.resize(n);
  return Utf8(buffer);
}

const char* StubFileName(bool extended) { return extended ? "wymupd-x.exe" : "wymupd.exe"; }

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
  std::wstring wide;
  return ToWide(in, fromCodePage, true, &wide) && FromWide(wide, toCodePage, true, out);
}

namespace {

// Starts a command line with pipes for its standard streams, as RunProgram.
int RunCommandLine(const std::string& commandLine, const std::string& input, std::string* output) {
  output->clear();
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return -1;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) {
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return -1;
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  PROCESS_INFORMATION process = {};
  std::wstring line = Wide(commandLine);
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (started) {
    DWORD written;
    WriteFile(inWrite, input.data(), DWORD(input.size()), &written, nullptr);
  }
  CloseHandle(inWrite);
  char buffer[4096];
  DWORD n;
  while (started && ReadFile(outRead, buffer, sizeof buffer, &n, nullptr) && n > 0) output->append(buffer, n);
  CloseHandle(outRead);
  if (!started) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return int(code);
}

}  // namespace

// As the C runtime splits a command line: quotes around an argument with
// blanks or quotes, backslashes doubled before a quote.
std::string ShellQuote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, '\\');
  return out + "\"";
}

// No anonymous file that a started program could open by name: the caller
// passes the secret on standard input.
SecretFile::SecretFile(const std::string&) {}
SecretFile::~SecretFile() {}

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + ShellQuote(a);
  return RunCommandLine(line, input, output);
}

int RunShell(const std::string& command, std::string* output) {
  return RunCommandLine("cmd.exe /d /s /c \"" + command + "\"", "", output);
}

}  // namespace wym::cli
