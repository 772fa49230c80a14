// The TOML description of one package, loaded into the writer's package description.
//
// Contract: LoadDescription reads and checks the whole file once; every
// text is converted from UTF-8 to the package's code page. Every error of
// the file is appended to the list, one line each naming the file, the line
// and the field ("app.toml:12: rule[2].kind: ..."), and nothing is kept
// then; what is doubtful but buildable comes back as warnings.
// Without [[language]] tables a package of version 120 or later gets the
// builder's two language blocks (English for code page 1252, Japanese for
// 932); a block leaves out texts it takes from the builder's own.
// The password comes from the key "password" or from the environment
// variable named by "password_env"; only its MD5 is kept.
// A batch description names several old releases in [[from]] tables
// (version, and folder or archive) in place of old and old_version; the new
// release is new (a folder) or new_archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/writer/package_writer.h"
#include "tools/writer/update_identity.h"

namespace wym::cli {

struct LoadedDescription {
  std::string Path;                   // the TOML file
  tools::PackageDescription Package;  // everything but the three tables
  uint32_t CodePage = 932;            // of the names and header texts
  std::string OldFolder, NewFolder;
  // One old release of a batch description ([[from]] tables, oldest first):
  // its version name (in the package's code page) and its folder or archive.
  struct OldRelease {
    std::string Version;
    std::string Folder;   // a folder, or
    std::string Archive;  // an archive of the release (.zip, .tar.gz, ...)
  };
  std::vector<OldRelease> From;  // empty: one package from OldFolder
  std::string NewArchive;        // the new release as an archive (NewFolder empty then)
  int MaxSteps = 3;              // a user of any old release takes at most this many steps
  bool VersionGiven = false;
  int Level = 12;              // libdeflate level for compressed data
  bool ExtendedLayout = true;  // layout = "extended" (default) or "standard": the updates' difference data
  // The updater's manifest level, version resource and icon. Unless the
  // description says, it asks for elevation when a rule reads HKLM or the
  // program-files folder (a per-machine installation).
  tools::UpdateIdentity Identity;
  std::vector<std::string> Warnings;  // each "file:line: field: why", in file order
};

bool LoadDescription(const std::string& path, LoadedDescription* out, std::vector<std::string>* errors);

}  // namespace wym::cli
