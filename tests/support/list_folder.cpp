/*
 * Collects the entries of one folder through the system's own enumeration, FindFirstFileA on
 * Windows and opendir elsewhere. Both variants gather names in a local list and append it to the
 * caller's only once the walk has succeeded, so a failure midway leaves names untouched. On POSIX
 * the folder is converted on the way in and each name on the way out.
 */
#include "support/list_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#else
#include <dirent.h>
#include <errno.h>
#endif

#include "platform/platform.h"
#ifndef _WIN32
#include "platform/posix/posix_platform.h"
#endif

namespace wym::test {

#ifdef _WIN32

OsError ListFolder(const char* folder, std::vector<std::string>* names) {
  std::string pattern = folder ? folder : "";
  // A null or empty folder gets no separator, so the pattern is a plain "*" for the current
  // folder; "C:\tmp" becomes "C:\tmp\*".
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e ? OsError(e) : kErrGenFailure;
  }
  std::vector<std::string> found;
  OsError result = kErrSuccess;
  do {
    if (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, "..")) continue;
    std::string name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += '\\';
    found.push_back(name);
  } while (FindNextFileA(find, &data));
  // Must be read before FindClose, which may overwrite the last error.
  DWORD e = GetLastError();
  if (e != ERROR_NO_MORE_FILES) result = e ? OsError(e) : kErrGenFailure;
  FindClose(find);
  if (result) return result;
  if (names) names->insert(names->end(), found.begin(), found.end());
  return kErrSuccess;
}

#else

OsError ListFolder(const char* folder, std::vector<std::string>* names) {
  std::string native;
  if (OsError e = posix::ToNative(folder, &native)) return e;
  if (native.empty()) native = ".";
  DIR* d = opendir(native.c_str());
  if (!d) return posix::MapMissing(errno, native);
  if (native.back() != '/') native += '/';
  std::vector<std::string> found;
  OsError result = kErrSuccess;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string out;
    // Leaves by break, not return, so that closedir still runs.
    if ((result = posix::FromNative(name, &out))) break;
    if (posix::IsDirectory(native + name)) out += '\\';
    found.push_back(out);
  }
  closedir(d);
  if (result) return result;
  if (names) names->insert(names->end(), found.begin(), found.end());
  return kErrSuccess;
}

#endif

}  // namespace wym::test
