// A fresh folder for one test, removed with everything in it afterwards.
// Paths are given in the platform's form for the core: on Windows with
// backslashes and a trailing backslash, natively with slashes.
//
// Contract: the TempDir owns its folder for its own lifetime; the helpers
// work on the file system directly (not through a Platform), from the
// test's thread.
#pragma once

#include <string>

namespace wym::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  // The folder, ending with its separator.
  const std::string& Path() const { return path_; }
  // Path() + relative (relative uses backslashes; converted for the native system).
  std::string operator/(const std::string& relative) const;

  // Whole-file helpers for fixtures.
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace wym::test
