// The POSIX platform's clock, well-known folders and file versions, and its
// stand-ins for the registry and for windows, which Linux does not have.
#include <errno.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/statvfs.h>
#include <time.h>

#include <string>

#include "platform/posix/posix_platform.h"

namespace wym {

using namespace posix;

namespace {

// The version that the shell library stands in with: 6.0.0.0.
constexpr uint64_t kModernShellVersion = uint64_t(6) << 48;

bool FolderOut(const std::string& native, char* buffer) {
  std::string out;
  if (native.empty() || FromNative(native, &out)) return false;
  return CopyOut(out, buffer, kFolderBufferSize);
}

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string Home() {
  std::string h = Env("HOME");
  return h.empty() ? std::string("/root") : h;
}

}  // namespace

// ---- time ----
uint32_t PosixPlatform::Milliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

void PosixPlatform::SleepMs(uint32_t ms) {
  struct timespec ts {
    time_t(ms / 1000), long(ms % 1000) * 1000000
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void PosixPlatform::LocalTime(uint16_t fields[6]) {
  time_t now = time(nullptr);
  struct tm t;
  if (localtime_r(&now, &t) == nullptr) {
    for (int i = 0; i < 6; ++i) fields[i] = 0;
    return;
  }
  const int values[6] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  for (int i = 0; i < 6; ++i) fields[i] = uint16_t(values[i]);
}

// ---- disk space ----
OsError PosixPlatform::FreeSpace(const char* folder, uint64_t* bytes) {
  *bytes = 0;
  std::string native;
  if (OsError e = ToNative(folder, &native)) return e;
  struct statvfs v;
  if (statvfs(native.empty() ? "." : native.c_str(), &v) != 0)
    return errno == ENOENT ? kErrPathNotFound : kErrGenFailure;
  *bytes = uint64_t(v.f_bavail) * uint64_t(v.f_frsize);
  return kErrSuccess;
}

// ---- well-known folders ----
bool PosixPlatform::WindowsFolder(char* buffer) {
  std::string d = Env("WYM_WINDOWS_DIR");
  return FolderOut(d.empty() ? "/etc" : d, buffer);
}

bool PosixPlatform::SystemFolder(char* buffer) {
  std::string d = Env("WYM_SYSTEM_DIR");
  return FolderOut(d.empty() ? "/usr/lib" : d, buffer);
}

bool PosixPlatform::ShellFolderPath(ShellFolder which, void* ownerWindow, char* buffer) {
  std::string d;
  switch (which) {
    case ShellFolder::ProgramFiles:
      d = Env("WYM_PROGRAM_FILES_DIR");
      if (d.empty()) d = "/opt";
      break;
    case ShellFolder::Desktop:
      d = Env("WYM_DESKTOP_DIR");
      if (d.empty()) d = Env("XDG_DESKTOP_DIR");
      if (d.empty()) d = Home() + "/Desktop";
      break;
    case ShellFolder::Personal:
      d = Env("WYM_PERSONAL_DIR");
      if (d.empty()) d = Home();
      break;
    case ShellFolder::ProgramFiles32:  // only where a test names one
      d = Env("WYM_PROGRAM_FILES_X86_DIR");
      if (d.empty()) {
        buffer[0] = '\0';
        return false;
      }
      break;
  }
  return FolderOut(d, buffer);
}

// No file here carries a version block. The shell library stands for the
// desktop itself, which is modern: the program-files folder then comes
// from the shell-folder query instead of a drive-letter form that a POSIX
// path has no letter for.
uint64_t PosixPlatform::FileVersion(const char* path) {
  if (!path) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return strcasecmp(name, "shell32.dll") == 0 ? kModernShellVersion : 0;
}

// ---- registry ----
OsError PosixPlatform::RegOpen(uint32_t rootIndex, const char* subkey, RegView, RegKey* out) {
  if (out) *out = nullptr;
  if (rootIndex >= kRegRootCount) return kErrInvalidHandle;
  return kErrFileNotFound;
}

OsError PosixPlatform::RegQuery(RegKey key, const char* valueName, char* buffer, uint32_t size) {
  return kErrInvalidHandle;
}

void PosixPlatform::RegCloseKey(RegKey key) {}

// ---- system and windows ----
int PosixPlatform::OsVersionClass() { return kOsClassXp; }

bool PosixPlatform::WindowExists(const char* windowClass, const char* title) { return false; }

Platform& DefaultPlatform() {
  static Platform* platform = new PosixPlatform();
  return *platform;
}

}  // namespace wym
