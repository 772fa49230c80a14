// The TOML description of one package, loaded into the writer's package description.
//
// Contract: LoadDescription reads and checks the whole file once; every
// text is converted from UTF-8 to the package's code page. An error names
// the file and the field ("app.toml: rule[2].kind: ...") and nothing is kept.
// The password comes from the key "password" or from the environment
// variable named by "password_env"; only its MD5 is kept.
#pragma once

#include <cstdint>
#include <string>

#include "tools/writer/package_writer.h"

namespace wym::cli {

struct LoadedDescription {
  std::string Path;        // the TOML file
  tools::PackageDescription Package;  // everything but the three tables
  uint32_t CodePage = 932;  // of the names and header texts
  std::string OldFolder, NewFolder;
  bool VersionGiven = false;
  int Level = 12;           // libdeflate level for compressed data
};

bool LoadDescription(const std::string& path, LoadedDescription* out, std::string* error);

}  // namespace wym::cli
