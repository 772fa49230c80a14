// The POSIX platform's process list, read from /proc.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"

namespace wym {

using namespace posix;

namespace {

// A name without a form in the code page cannot be one that a package asks for.
void AddName(const std::string& name, std::vector<std::string>* found) {
  std::string out;
  if (!name.empty() && !FromNative(name, &out)) found->push_back(out);
}

}  // namespace

OsError PosixPlatform::ListProcesses(bool allModules, std::vector<std::string>* names) {
  DIR* d = opendir("/proc");
  if (!d) return MapErrno(errno);
  std::vector<std::string> found;
  while (struct dirent* e = readdir(d)) {
    const char* p = e->d_name;
    if (!*p || strspn(p, "0123456789") != strlen(p)) continue;
    std::string base = std::string("/proc/") + p;
    std::vector<std::string> paths;  // full paths: only their file names are kept
    char exe[PATH_MAX];
    ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = '\0';
      paths.push_back(exe);
    } else {
      // Another user's process: its first argument still names the program;
      // a kernel thread has only its short name.
      std::string text;
      if (ReadWhole(base + "/cmdline", &text) && !text.empty() && text[0] != '\0') {
        paths.push_back(text.c_str());
      } else if (ReadWhole(base + "/comm", &text) && !text.empty()) {
        if (text.back() == '\n') text.pop_back();
        AddName(text, &found);
      }
    }
    if (allModules) {
      std::string maps;
      if (ReadWhole(base + "/maps", &maps)) {
        size_t at = 0;
        while (at < maps.size()) {
          size_t end = maps.find('\n', at);
          if (end == std::string::npos) end = maps.size();
          size_t slash = maps.find('/', at);
          if (slash < end) paths.push_back(maps.substr(slash, end - slash));
          at = end + 1;
        }
      }
    }
    for (std::string& path : paths) {
      static const char kDeleted[] = " (deleted)";
      size_t dl = sizeof kDeleted - 1;
      if (path.size() > dl && path.compare(path.size() - dl, dl, kDeleted) == 0) path.resize(path.size() - dl);
      AddName(BaseName(path), &found);
    }
  }
  closedir(d);
  if (names) names->insert(names->end(), found.begin(), found.end());
  return kErrSuccess;
}

}  // namespace wym
