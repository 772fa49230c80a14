// Shared pieces of the fuzz targets: the file system in memory with a
// sandbox and the scripted answers over it, and the small installation
// that the package targets update.
//
// Contract: one fuzzing process, one thread. The memory platform lives for
// the whole process; every iteration puts the installation back with
// ResetInstallation, which empties it first, and then writes its input
// files. Nothing touches the disk. The sandbox still refuses, with
// kErrAccessDenied, any create, folder, rename or delete outside Root(), as
// a package that names an absolute or upward path must not reach outside
// the folder it updates.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "model/run_state.h"
#include "model/run_ui.h"
#include "platform/platform.h"
#include "support/fault_layer.h"
#include "support/script_layer.h"

namespace wym::fuzz {

using Tree = std::map<std::string, std::string>;  // lower-case slash-separated name -> content

// The old version the seeds were made for (see make_seeds.py).
extern const char kOldContent[];
const Tree& InstalledTree();

// The scratch folder in memory, with a trailing slash; the current folder
// after ResetInstallation.
const std::string& Root();
MemoryPlatform& Memory();

class SandboxPlatform : public test::ScriptLayer {
 public:
  SandboxPlatform();
  OsError OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition, uint32_t attributes,
                   FileHandle* out) override;
  OsError MakeDirectory(const char* path) override;
  OsError Rename(const char* from, const char* to) override;
  OsError Remove(const char* path) override;
  OsError RemoveFolder(const char* path) override;
  OsError SetCurrentDir(const char* path) override;
  // True when path names something inside Root() (relative paths count from Root()).
  static bool Inside(const char* path);
};

// The answers of a user who says yes, types "secret" and names Root()/app,
// a few times each; nothing is recorded.
class AnsweringUi : public RunUi {
 public:
  AnsweringUi();
  void Notify(uint32_t, uintptr_t) override {}
  void NotifyFinal(uint32_t, uintptr_t) override {}
  bool AskYesNo(const char*, const char*) override { return true; }
  ResultCode PasswordDialog(RunState& state) override;
  ResultCode FolderDialog(RunState& state) override;
  void ShowDocument(const char*) override {}
  void MakeWindowFont(const char*, int32_t) override {}

 private:
  int passwords_ = 2, folders_ = 4;
};

// Empties the memory platform and writes InstalledTree() into Root()/app.
void ResetInstallation();
// Root()/app read back (file contents by lower-case name).
Tree ReadInstallation();
// Aborts with the message when a handle is still open.
void CheckHandlesClosed(const char* after);

// A RunState wired to the platform and the UI, texts allocated, with the
// folder question answered by Root()/app and the special folders pointing
// into the scratch folder. Fresh for every iteration.
struct Run {
  SandboxPlatform Sandbox;
  test::FaultLayer Sys{Sandbox};  // what the run calls: counts and injected faults over the sandbox
  AnsweringUi Ui;
  RunState State;
  Run();
  ~Run();
};

// Writes bytes to a file below Root() (whole file, replaced).
void WriteScratchFile(const std::string& relative, const void* data, size_t size);

// The bytes as one zlib stream at the level (6 or 9), made with a deflater
// that is set up once per level rather than once per run.
std::vector<uint8_t> Deflate(const uint8_t* data, size_t size, int level);

}  // namespace wym::fuzz
