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

uint32_t ListFolder(const char* folder, std::vector<std::string>* names) {
  std::string pattern = folder ? folder : "";
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e ? uint32_t(e) : uint32_t(kErrGenFailure);
  }
  std::vector<std::string> found;
  uint32_t result = kErrSuccess;
  do {
    if (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, "..")) continue;
    std::string name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += '\\';
    found.push_back(name);
  } while (FindNextFileA(find, &data));
  DWORD e = GetLastError();
  if (e != ERROR_NO_MORE_FILES) result = e ? uint32_t(e) : uint32_t(kErrGenFailure);
  FindClose(find);
  if (result) return result;
  if (names) names->insert(names->end(), found.begin(), found.end());
  return kErrSuccess;
}

#else

uint32_t ListFolder(const char* folder, std::vector<std::string>* names) {
  std::string native;
  if (uint32_t e = posix::ToNative(folder, &native)) return e;
  if (native.empty()) native = ".";
  DIR* d = opendir(native.c_str());
  if (!d) return posix::MapMissing(errno, native);
  if (native.back() != '/') native += '/';
  std::vector<std::string> found;
  uint32_t result = kErrSuccess;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string out;
    if ((result = posix::FromNative(name, &out)) != 0) break;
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
