// Whole-file reads and writes of the builder, and where its stub is found.
#include "tools/cli/files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "tools/cli/host.h"
#include "tools/cli/inputs.h"

namespace wym::cli {

namespace fs = std::filesystem;

bool ReadWholeFile(const std::string& path, encoder::Bytes* out, std::string* error) {
  FILE* f = OpenFileUtf8(path, "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  out->clear();
  // Room for the whole file at once: growing by doubling would hold up to
  // twice its size, and a copy besides while it grows.
  std::error_code ec;
  const uintmax_t size = fs::file_size(PathFromUtf8(path), ec);
  try {
    if (!ec) out->reserve(size_t(size));
  } catch (const std::exception&) {
    std::fclose(f);
    *error = path + ": not enough memory to read it";
    return false;
  }
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) *error = path + ": read failed";
  return !failed;
}

namespace {

// A new file beside path, named after it, that nobody else has opened.
FILE* CreateTemporaryBeside(const std::string& path, std::string* tmp) {
  const fs::path target = PathFromUtf8(path);
  const std::string folder = Utf8Of(target.parent_path());
  const std::string name = Utf8Of(target.filename());
  std::mt19937_64 random(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         uint64_t(reinterpret_cast<uintptr_t>(tmp)));
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08llx.part", (unsigned long long)(random() & 0xFFFFFFFFu));
    *tmp = (folder.empty() ? "" : folder + (folder.back() == '/' || folder.back() == '\\' ? "" : "/")) + "." + name +
           suffix;
    FILE* f = CreateNewFileUtf8(*tmp);
    if (f || errno != EEXIST) return f;
  }
  return nullptr;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const encoder::Bytes& data, std::string* error, bool program) {
  auto write = [&](FILE* f, std::string* why) {
    if (data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size()) return true;
    *why = path + ": " + std::strerror(errno);
    return false;
  };
  return WriteFileFrom(path, write, error, program);
}

bool WriteFileFrom(const std::string& path, const std::function<bool(FILE*, std::string*)>& write, std::string* error,
                   bool program) {
  if (!CheckOutputTarget(path, error)) return false;
  std::string tmp;
  FILE* f = CreateTemporaryBeside(path, &tmp);
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!write(f, error)) {
    std::fclose(f);
    RemoveFileUtf8(tmp);
    return false;
  }
  bool ok = true;
  int err = 0;
  auto failed = [&] {
    ok = false;
    err = errno;
  };
  if (std::fclose(f) != 0) failed();
  if (ok && program && !MakeRunnable(tmp)) failed();
  // Checked once more just before the rename: what stands there now is what
  // the rename replaces.
  if (ok && !CheckOutputTarget(path, error)) {
    RemoveFileUtf8(tmp);
    return false;
  }
  errno = 0;  // a failed rename on Windows leaves errno alone
  if (ok && !ReplaceFileUtf8(tmp, path)) failed();
  if (!ok) {
    *error = path + ": " + (err ? std::strerror(err) : "cannot write the file");
    RemoveFileUtf8(tmp);
    return false;
  }
  return true;
}

std::string DefaultStub(bool extended) {
  std::string self = OwnPath();
  if (self.empty()) return "";
  const fs::path folder = PathFromUtf8(self).parent_path();
  // Beside the tool (a build tree, a Windows folder), or where the install
  // puts it (bin/wym and lib/wym/wymupd.exe).
  const char* name = StubFileName(extended);
  for (const fs::path& stub : {folder / name, folder.parent_path() / "lib" / "wym" / name}) {
    std::error_code ec;
    if (fs::is_regular_file(stub, ec)) return Utf8Of(stub);
  }
  return "";
}

}  // namespace wym::cli
