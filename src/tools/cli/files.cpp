// Whole-file reads and writes of the builder, and where its stub is found.
#include "tools/cli/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;

bool ReadWholeFile(const std::string& path, encoder::Bytes* out, std::string* error) {
  FILE* f = OpenFileUtf8(path, "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  out->clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) *error = path + ": read failed";
  return !failed;
}

bool WriteWholeFile(const std::string& path, const encoder::Bytes& data, std::string* error, bool program) {
  std::string tmp = path + ".part";
  FILE* f = OpenFileUtf8(tmp, "wb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int err = ok ? 0 : errno;
  auto failed = [&] {
    ok = false;
    err = errno;
  };
  if (std::fclose(f) != 0 && ok) failed();
  if (ok && program && !MakeRunnable(tmp)) failed();
  errno = 0;  // a failed rename on Windows leaves errno alone
  if (ok && !ReplaceFileUtf8(tmp, path)) failed();
  if (!ok) {
    *error = path + ": " + (err ? std::strerror(err) : "cannot write the file");
    RemoveFileUtf8(tmp);
    return false;
  }
  return true;
}

bool ProgressWanted() { return StderrIsTerminal(); }

std::string DefaultStub() {
  std::string self = OwnPath();
  if (self.empty()) return "";
  std::error_code ec;
  fs::path stub = PathFromUtf8(self).parent_path() / StubFileName();
  return fs::is_regular_file(stub, ec) ? Utf8Of(stub) : "";
}

}  // namespace wym::cli
