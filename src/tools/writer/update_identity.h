// The vendor's identity in the updater program of one update: the
// execution level its manifest asks for, its version resource (company,
// product, description, version, copyright) and its icon.
//
// Contract: pure functions over bytes in memory, on the calling thread.
// The updater program is the stub with the resources its build gave it (a
// manifest, a version resource, an icon group); the result is the stub
// with its resource section rebuilt (tools/writer/pe_resources.h), at most
// room bytes long. What the identity leaves empty stays as the stub has it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/writer/package_writer.h"

namespace wym::tools {

struct UpdateIdentity {
  bool Administrator = false;  // the manifest asks for elevation; else the program runs as the invoker
  // UTF-8. Empty: the stub's own value stays.
  std::string Company, Product, Description, Version, Copyright;
  Bytes Icon;            // the bytes of an .ico file; empty: the stub's icon stays
  std::string IconName;  // the file, for messages
};

// The stub of one update. Images of the icon that do not fit the room are
// left out, smallest kept first, each with a warning naming the room left;
// an icon none of whose images fits is an error naming the room left.
bool ApplyIdentity(const Bytes& stub, const UpdateIdentity& identity, uint64_t room, Bytes* out,
                   std::vector<std::string>* warnings, std::string* error);

// What an image says of itself: for `wym info` and the tests.
struct ImageIdentity {
  std::string Manifest;        // UTF-8, as stored; empty: none
  std::string ExecutionLevel;  // from the manifest: "asInvoker", "requireAdministrator", ...
  uint16_t FileVersion[4] = {0, 0, 0, 0};
  uint16_t ProductVersion[4] = {0, 0, 0, 0};
  std::map<std::string, std::string> Strings;            // the version resource's texts, UTF-8
  std::vector<std::pair<uint32_t, uint32_t>> IconSizes;  // of the first icon group: width, height
};
bool ReadIdentity(const Bytes& image, ImageIdentity* out, std::string* error);

// Up to four numbers from a version name ("1.10.2 beta" gives 1, 10, 2, 0):
// the digits and dots from the first digit on; parts beyond 65535 end it.
void VersionNumbers(const std::string& name, uint16_t out[4]);

}  // namespace wym::tools
