// Release archives as build inputs: a .zip, .tar.gz (.tgz), .tar.xz or any
// other form the archive library reads, unpacked into a temporary folder
// that the build walks like a release folder.
//
// Contract: plain functions on the calling thread. An UnpackedArchive owns
// its temporary folder and removes it, with everything in it, when it is
// destroyed. Only regular files and folders are unpacked; an entry that
// would land outside the folder (an absolute name, "..") or that is a link
// or a device is an error naming the archive and the entry. File times are
// kept. The builder for Windows is made without the archive library: there
// every archive is refused with a line that says to unpack it first.
#pragma once

#include <string>

namespace wym::cli {

class UnpackedArchive {
 public:
  UnpackedArchive() = default;
  ~UnpackedArchive();
  UnpackedArchive(const UnpackedArchive&) = delete;
  UnpackedArchive& operator=(const UnpackedArchive&) = delete;

  // Unpacks archive; false with *error set. The release is the archive's
  // one top folder when every entry lies inside it (as in a release
  // "app-1.2/..." or an npm package "package/..."), else the whole archive.
  bool Unpack(const std::string& archive, std::string* error);
  // The release folder (UTF-8), valid after Unpack succeeded.
  const std::string& Root() const { return root_; }

 private:
  std::string temp_, root_;
};

// Whether this builder reads archives.
bool ArchivesSupported();

}  // namespace wym::cli
