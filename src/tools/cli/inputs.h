// The build's inputs, read and judged before anything is encoded or written:
// the two release folders and the updater program to put in front.
//
// Contract: plain functions on the calling thread; they read the file
// system and keep nothing. Every problem is one line that names the file
// ("new/lib/CON.dll: ..."); errors stop the build, warnings do not unless
// the builder is told to be strict.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

struct InputFile {
  std::filesystem::path Path;  // where its content is read (a link's own path: reading follows it)
  uint64_t Size = 0;
  FileTime WriteTime;
};

// One release folder, by '/'-separated UTF-8 names relative to its root.
struct InputTree {
  std::string Root;
  std::map<std::string, InputFile> Files;
  std::set<std::string> Folders;
  std::vector<std::string> EmptyFolders;  // folders with no entry at all
};

struct Findings {
  std::vector<std::string> Errors, Warnings;
};

// Reads a folder: regular files, and symbolic links to regular files as
// their target's content; folders, and links to folders followed as
// folders. A dangling link, a link loop (a link to a folder that holds it),
// and anything that is neither a file nor a folder are errors.
void WalkTree(const std::string& root, InputTree* tree, Findings* findings);

// Why Windows cannot hold this '/'-separated relative name, or empty: a
// character it forbids (<>:"\|?* and control characters), a reserved
// device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension), a
// part ending in a dot or a space.
std::string WindowsNameProblem(const std::string& name);

// The checks of two walked folders against each other and against Windows:
// the same folder twice, an empty new folder, names Windows cannot hold or
// sees as one (case is ignored there), empty folders that no package
// carries (warnings).
void CheckTrees(const InputTree& oldTree, const InputTree& newTree, Findings* findings);

// The names that go into the package (in UTF-8) outside ASCII: one warning
// that they work only on systems of the package's code page.
void CheckNamesAreAscii(const std::vector<std::string>& names, uint32_t codePage, Findings* findings);

// Whether bytes are an updater program of this system, to put in front of a
// container: a Windows (PE) or, for the native updater, an ELF program that
// carries the updater's marker and fits the program image; for a container
// that holds extended difference data (extended), also the extended
// reader's marker (patch/extended_diff.h). The error names the file.
bool CheckStub(const std::string& path, const encoder::Bytes& bytes, bool extended, std::string* error);

// Whether the output may be written at path: in a folder that exists, and
// nothing there or a regular file (never a link, a device, a folder or a pipe).
bool CheckOutputTarget(const std::string& path, std::string* error);

}  // namespace wym::cli
