/*
 * Gives a test its own folder under the system's temporary directory, from constructor to
 * destructor. The path is kept with a trailing separator, which lets operator/ append a relative
 * name directly. The file helpers build on that operator, so they take the same backslash names on
 * either system.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace wym::test {

namespace {
#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string Native(std::string p) {
#ifndef _WIN32
  for (auto& c : p)
    if (c == '\\') c = '/';
#endif
  return p;
}
}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  fs::path base = fs::temp_directory_path();
  for (;;) {
    char name[64];
    std::snprintf(name, sizeof name, "wymtest-%d-%d-%d", int(std::rand() & 0xffff), counter++,
                  int(reinterpret_cast<uintptr_t>(this) & 0xfff));
    fs::path p = base / name;
    std::error_code ec;
    // True only when the folder was newly made, so an existing one is not adopted; the next round
    // has a new counter value and thus another name.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      break;
    }
  }
  if (path_.back() != kSep) path_ += kSep;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(fs::path(path_), ec);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + Native(relative); }

void TempDir::WriteFile(const std::string& relative, const std::string& bytes) const {
  fs::path p(*this / relative);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::ReadFile(const std::string& relative) const {
  // A missing file reads as empty text, just like an empty one; Exists tells them apart.
  std::ifstream f(fs::path(*this / relative), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool TempDir::Exists(const std::string& relative) const { return fs::exists(fs::path(*this / relative)); }

}  // namespace wym::test
