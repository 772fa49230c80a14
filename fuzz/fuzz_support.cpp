#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace wym::fuzz {

const char kOldContent[] = "0123456789ABCDEF";

const Tree& InstalledTree() {
  static const Tree tree = {{"a.txt", kOldContent}, {"gone.txt", "bye"}, {"keep.txt", "keep"}};
  return tree;
}

namespace {

std::string MakeRoot() {
  char pattern[] = "/tmp/wymfuzz-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::string root = pattern;
  root += '/';
  if (chdir(root.c_str()) != 0) std::abort();
  static std::string* forExit = new std::string(root);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(*forExit, ec);
  });
  return root;
}

std::string Normalized(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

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
  static const std::string root = MakeRoot();
  return root;
}

bool SandboxPlatform::Inside(const char* path) {
  std::string p = Normalized(path);
  if (p.empty() || HasUpwardPart(p)) return false;
  if (p[0] != '/') return true;  // relative: below the current folder, which is Root()
  return p.compare(0, Root().size(), Root()) == 0;
}

SandboxPlatform::SandboxPlatform() {
  UseFakeClock(0, 10);
  SetCodePage(932);
  SetProcesses({}, 0);
  const std::string app = Root() + "app";
  SetFolder(test::Folder::Windows, Root() + "win");
  SetFolder(test::Folder::System, Root() + "win/system");
  SetFolder(test::Folder::ProgramFiles, Root());
  SetFolder(test::Folder::Desktop, app);
  SetFolder(test::Folder::Personal, Root() + "docs/");
  SetFileVersion(0x0006000000000000ull);
  SetRegistryValue(0, "Software\\Golden", "Path", app);
  SetRegistryValue(1, "Software\\Golden", "Path", app + "/");
}

uint32_t SandboxPlatform::OpenFile(const char* path, FileAccess access, uint32_t share, Disposition disposition,
                                   uint32_t attributes, FileHandle* out) {
  if ((access == FileAccess::Write || disposition == Disposition::CreateAlways) && !Inside(path)) {
    *out = InvalidFile();
    return kErrAccessDenied;
  }
  return ScriptLayer::OpenFile(path, access, share, disposition, attributes, out);
}

uint32_t SandboxPlatform::MakeDirectory(const char* path) {
  return Inside(path) ? ScriptLayer::MakeDirectory(path) : kErrAccessDenied;
}

uint32_t SandboxPlatform::Rename(const char* from, const char* to) {
  return Inside(from) && Inside(to) ? ScriptLayer::Rename(from, to) : kErrAccessDenied;
}

uint32_t SandboxPlatform::Remove(const char* path) {
  return Inside(path) ? ScriptLayer::Remove(path) : kErrAccessDenied;
}

uint32_t SandboxPlatform::RemoveFolder(const char* path) {
  return Inside(path) ? ScriptLayer::RemoveFolder(path) : kErrAccessDenied;
}

uint32_t SandboxPlatform::SetCurrentDir(const char* path) {
  return Inside(path) ? ScriptLayer::SetCurrentDir(path) : kErrAccessDenied;
}

void WriteScratchFile(const std::string& relative, const void* data, size_t size) {
  fs::path p = fs::path(Root()) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(size));
  if (!f) std::abort();
}

void ResetInstallation() {
  // Everything a run may have made goes; the input files of the targets
  // (top-level .exe, .wym and .bin files) stay.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Root(), ec)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".exe" || ext == ".wym" || ext == ".bin")) continue;
    fs::remove_all(entry.path(), ec);
  }
  for (const auto& [name, content] : InstalledTree()) WriteScratchFile("app/" + name, content.data(), content.size());
}

Tree ReadInstallation() {
  Tree tree;
  const fs::path app = fs::path(Root()) / "app";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(app, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream f(it->path(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    tree[fs::relative(it->path(), app).string()] = s.str();
  }
  return tree;
}

Run::Run() {
  State.Sys = &Sys;
  State.Ui = &Ui;
  State.SystemCodePage = 932;
  AllocateTexts(State);
  CopyText(State.OwnFolder, Root().c_str());
  for (int i = 0; i < 4; ++i) Ui.Folders.push_back(Root() + "app");
  for (int i = 0; i < 2; ++i) Ui.Passwords.push_back("secret");
}

Run::~Run() { FreeTexts(State); }

}  // namespace wym::fuzz
