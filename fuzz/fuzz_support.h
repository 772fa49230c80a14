// Shared pieces of the fuzz targets: a platform that keeps every write
// inside one scratch folder and the small installation that the package
// targets update.
//
// Contract: one fuzzing process, one thread. The Sandbox and its folder live
// for the whole process (made on first use, removed at exit); every
// iteration puts the installation back with ResetInstallation. The platform
// refuses, with kErrAccessDenied, any create, folder, rename or delete
// outside the folder, so a package that names an absolute or upward path can
// never touch the machine that fuzzes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "model/run_state.h"
#include "support/script_layer.h"
#include "support/scripted_ui.h"

namespace wym::fuzz {

using Tree = std::map<std::string, std::string>;  // slash-separated name -> content

// The old version the seeds were made for (see make_seeds.cpp).
extern const char kOldContent[];
const Tree& InstalledTree();

// The scratch folder, with a trailing slash; the process's current folder.
const std::string& Root();

class SandboxPlatform : public test::ScriptLayer {
 public:
  SandboxPlatform();
  uint32_t OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                    uint32_t attributes, FileHandle* out) override;
  uint32_t MakeDirectory(const char* path) override;
  uint32_t Rename(const char* from, const char* to) override;
  uint32_t Remove(const char* path) override;
  uint32_t RemoveFolder(const char* path) override;
  uint32_t SetCurrentDir(const char* path) override;
  // True when path names something inside Root() (relative paths count from Root()).
  static bool Inside(const char* path);
};

// Removes everything below Root()/app and writes InstalledTree() there again.
void ResetInstallation();
// Root()/app read back (file contents by name).
Tree ReadInstallation();

// A RunState wired to the platform and the UI, texts allocated, with the
// folder question answered by Root()/app and the special folders pointing
// into the scratch folder. Fresh for every iteration.
struct Run {
  SandboxPlatform Sys;
  test::ScriptedUi Ui;
  RunState State;
  Run();
  ~Run();
};

// Writes bytes to a file below Root() (whole file, replaced).
void WriteScratchFile(const std::string& relative, const void* data, size_t size);

}  // namespace wym::fuzz
