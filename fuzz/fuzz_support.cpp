/*
 * Gives the fuzz targets one in-memory file system that lives as long as the process, and a
 * platform layer over it that refuses changes outside the root folder. A target calls
 * ResetInstallation before each input, since the files are shared between inputs, then builds a
 * Run, whose state points to its own platform and dialog answers. Afterwards CheckHandlesClosed
 * aborts on a leaked handle, and ReadInstallation can be compared with InstalledTree, the same
 * tree that the reset wrote.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include <zlib.h>

#include "package/dialog_logic.h"

namespace wym::fuzz {

const char kOldContent[] = "0123456789ABCDEF";

const Tree& InstalledTree() {
  static const Tree tree = {{"a.txt", kOldContent}, {"gone.txt", "bye"}, {"keep.txt", "keep"}};
  return tree;
}

namespace {

std::string Normalized(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Compares whole parts between slashes: "a/../b" matches, "a..b" does not.
bool HasUpwardPart(const std::string& p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (p.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

const std::string& Root() {
  static const std::string root = "/fz/";
  return root;
}

MemoryPlatform& Memory() {
  // Never deleted, so no destructor at exit can take it from code still using it.
  static MemoryPlatform* memory = new MemoryPlatform;
  return *memory;
}

// Judges the text alone. The ".." test has to come first, because a relative path passes without a
// further check and "/fz/../x" would pass the prefix test. The root without its final slash,
// "/fz", is refused.
bool SandboxPlatform::Inside(const char* path) {
  std::string p = Normalized(path);
  if (p.empty() || HasUpwardPart(p)) return false;
  if (p[0] != '/') return true;  // relative: below the current folder, which is Root()
  return p.compare(0, Root().size(), Root()) == 0;
}

SandboxPlatform::SandboxPlatform() : ScriptLayer(Memory()) {
  UseFakeClock(0, 10);
  SetCodePage(932);
  SetProcesses({}, kErrSuccess);
  const std::string app = Root() + "app";
  SetFolder(test::Folder::Windows, Root() + "win");
  SetFolder(test::Folder::System, Root() + "win/system");
  SetFolder(test::Folder::ProgramFiles, Root());
  SetFolder(test::Folder::Desktop, app);
  SetFolder(test::Folder::Personal, Root() + "docs/");
  SetFileVersion(0x0006000000000000ull);
  // The same folder without and with a trailing slash, so that lookups meet both forms.
  SetRegistryValue(0, "Software\\Golden", "Path", app);
  SetRegistryValue(1, "Software\\Golden", "Path", app + "/");
}

OsError SandboxPlatform::OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                                  uint32_t attributes, FileHandle* out) {
  // CreateAlways replaces the content whatever the access, so it is checked like a write; other
  // opens pass for any path.
  if ((access == FileAccess::Write || disposition == Disposition::CreateAlways) && !Inside(path)) {
    *out = InvalidFile();
    return kErrAccessDenied;
  }
  return ScriptLayer::OpenFile(path, access, share, disposition, attributes, out);
}

OsError SandboxPlatform::MakeDirectory(const char* path) {
  return Inside(path) ? ScriptLayer::MakeDirectory(path) : kErrAccessDenied;
}

OsError SandboxPlatform::Rename(const char* from, const char* to) {
  return Inside(from) && Inside(to) ? ScriptLayer::Rename(from, to) : kErrAccessDenied;
}

OsError SandboxPlatform::Remove(const char* path) {
  return Inside(path) ? ScriptLayer::Remove(path) : kErrAccessDenied;
}

OsError SandboxPlatform::RemoveFolder(const char* path) {
  return Inside(path) ? ScriptLayer::RemoveFolder(path) : kErrAccessDenied;
}

OsError SandboxPlatform::SetCurrentDir(const char* path) {
  // Inside accepts relative paths on the strength of this check: the current folder must stay
  // below the root.
  return Inside(path) ? ScriptLayer::SetCurrentDir(path) : kErrAccessDenied;
}

AnsweringUi::AnsweringUi() = default;

// Each answer is typed once; when they are used up the dialog is cancelled.
ResultCode AnsweringUi::PasswordDialog(RunState& state) {
  // Counted down before the check, so a refused answer is spent too and the loop ends.
  while (passwords_ > 0) {
    --passwords_;
    if (PasswordMatches(state, "secret")) return kResultOk;
  }
  return kResultCancelled;
}

ResultCode AnsweringUi::FolderDialog(RunState& state) {
  const std::string app = Root() + "app";
  while (folders_ > 0) {
    --folders_;
    if (AcceptFolder(state, app.c_str()) == FolderVerdict::kAccepted) return kResultOk;
  }
  return kResultCancelled;
}

void WriteScratchFile(const std::string& relative, const void* data, size_t size) {
  Memory().PutFile(Root() + relative, data, size);
}

void ResetInstallation() {
  MemoryPlatform& memory = Memory();
  memory.Reset();
  for (const auto& [name, content] : InstalledTree()) WriteScratchFile("app/" + name, content.data(), content.size());
  // Set on the memory platform directly; relative paths of the next run start here.
  memory.SetCurrentDir(Root().c_str());
}

Tree ReadInstallation() { return Memory().FilesBelow(Root() + "app"); }

void CheckHandlesClosed(const char* after) {
  if (Memory().OpenHandles() == 0) return;
  std::fprintf(stderr, "%zu file handles still open after %s\n", Memory().OpenHandles(), after);
  std::abort();
}

std::vector<uint8_t> Deflate(const uint8_t* data, size_t size, int level) {
  static z_stream streams[10];
  static bool ready[10];
  if (level < 0 || level > 9) std::abort();
  z_stream& z = streams[level];
  // A stream is set up once per level and then only reset, which keeps its level and buffers. The
  // shared streams allow one thread at a time.
  if (!ready[level]) {
    if (deflateInit(&z, level) != Z_OK) std::abort();
    ready[level] = true;
  } else if (deflateReset(&z) != Z_OK) {
    std::abort();
  }
  // The bound holds for a single Z_FINISH call, so anything but Z_STREAM_END is an error. With a
  // bound of 100 and 60 bytes left over, 40 are kept.
  std::vector<uint8_t> out(deflateBound(&z, uLong(size)));
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(out.size() - z.avail_out);
  return out;
}

Run::Run() {
  // The state points into this same object, so a copied Run would still use the first one's
  // members.
  State.Sys = &Sys;
  State.Ui = &Ui;
  State.SystemCodePage = 932;
  AllocateTexts(State);
  CopyText(State.OwnFolder, Root().c_str());
}

Run::~Run() { FreeTexts(State); }

}  // namespace wym::fuzz
