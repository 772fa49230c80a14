// The builder's services on Linux: names are bytes, taken as UTF-8 as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/posix/iconv_text.h"
#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;

namespace {
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
}

fs::path PathFromUtf8(const std::string& utf8) { return fs::path(utf8); }
std::string Utf8Of(const fs::path& path) { return path.string(); }
std::string GenericUtf8Of(const fs::path& path) { return path.generic_string(); }

FILE* OpenFileUtf8(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }
bool ReplaceFileUtf8(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
bool RemoveFileUtf8(const std::string& path) { return std::remove(path.c_str()) == 0; }
bool MakeRunnable(const std::string& path) { return chmod(path.c_str(), 0755) == 0; }

FileTime LastWriteTime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileTime{};
  uint64_t units = uint64_t(int64_t(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100);
  return FileTime::From(units + kUnixEpochAsFileTime);
}

bool StderrIsTerminal() { return isatty(2) == 1; }

std::string OwnPath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

const char* StubFileName() { return "wymupd"; }

bool GetEnvUtf8(const std::string& name, std::string* value) {
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  *value = v;
  return true;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void PrepareConsole() {}

namespace {
std::string IconvName(uint32_t codePage) { return codePage == 65001 ? "UTF-8" : "CP" + std::to_string(codePage); }
}  // namespace

bool Recode(const std::string& in, uint32_t fromCodePage, uint32_t toCodePage, std::string* out) {
  return IconvConvert(IconvName(toCodePage).c_str(), IconvName(fromCodePage).c_str(), in, out);
}

}  // namespace wym::cli
