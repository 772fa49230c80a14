/*
 * Walks an input folder into a tree of folders and files, then checks those trees, the updater
 * stub and the output path for problems that would spoil a package or its unpacking on Windows.
 * WalkTree has to fill a tree before CheckTrees reads it, since the checks work on the recorded
 * root and names. The tree functions gather problems in a shared Findings and carry on, so one run
 * can report many. CheckStub and CheckOutputTarget instead stop at the first problem, return false
 * and put the message in *error, which they leave alone on success.
 */
#include "tools/cli/inputs.h"

#include <algorithm>
#include <cstring>

#include "io/little_endian.h"
#include "io/paths.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "patch/extended_diff.h"
#include "tools/cli/host.h"

namespace wym::cli {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string& root, const std::string& name) { return name.empty() ? root : root + "/" + name; }

// Folder and Entry call each other to go down the tree. `rel` is the path below the root, joined
// with "/", and is empty for the root itself.
struct Walker {
  const std::string& root;
  InputTree* tree;
  Findings* findings;
  std::vector<fs::path> open;  // the canonical folders being walked, outermost first

  void Folder(const fs::path& folder, const std::string& rel) {
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (!ec) {
      // Only the folders on the current path are compared, so two links to one folder are both
      // walked, while a link back to a parent is stopped. With x/loop pointing to x, `open` holds
      // the root and x, and loop resolves to x again. Returning before the push keeps the stack
      // balanced.
      if (std::find(open.begin(), open.end(), canonical) != open.end()) {
        findings->Errors.push_back(Join(root, rel) + ": a symbolic link to a folder that holds it (a loop)");
        return;
      }
      open.push_back(canonical);
    }
    bool empty = true;
    // A folder that can't be opened sets `ec` and skips the loop; the error is reported below, and
    // the folder isn't taken for an empty one.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      empty = false;
      Entry(it->path(),
            rel.empty() ? GenericUtf8Of(it->path().filename()) : rel + "/" + GenericUtf8Of(it->path().filename()));
    }
    if (ec) findings->Errors.push_back(Join(root, rel) + ": " + ec.message());
    if (empty && !rel.empty() && !ec) tree->EmptyFolders.push_back(rel);
    // If canonical failed, nothing was pushed and `canonical` is empty, so the comparison keeps a
    // parent's entry from being popped by mistake.
    if (!open.empty() && open.back() == canonical) open.pop_back();
  }

  void Entry(const fs::path& p, const std::string& rel) {
    std::error_code ec;
    // The entry's own status shows whether it is a link; `st` then follows the link, so linked
    // files and folders are recorded under the link's name.
    const fs::file_status own = fs::symlink_status(p, ec);
    fs::file_status st = own;
    if (!ec && fs::is_symlink(own)) {
      st = fs::status(p, ec);
      if (ec || !fs::exists(st)) {
        // Reading the target gets its own error code, because `ec` still decides which message is
        // built below.
        std::error_code rc;
        fs::path target = fs::read_symlink(p, rc);
        findings->Errors.push_back(
            Join(root, rel) + ": " +
            (ec && ec == std::errc::too_many_symbolic_link_levels
                 ? std::string("a loop of symbolic links")
                 : "a symbolic link to nothing (" + (rc ? std::string("?") : Utf8Of(target)) + ")"));
        return;
      }
    }
    if (ec) {
      findings->Errors.push_back(Join(root, rel) + ": " + ec.message());
      return;
    }
    if (fs::is_directory(st)) {
      tree->Folders.insert(rel);
      Folder(p, rel);
    } else if (fs::is_regular_file(st)) {
      InputFile f;
      f.Path = p;
      f.Size = fs::file_size(p, ec);
      f.WriteTime = LastWriteTime(p);
      if (ec) findings->Errors.push_back(Join(root, rel) + ": " + ec.message());
      tree->Files[rel] = f;
    } else {
      findings->Errors.push_back(Join(root, rel) + ": neither a file nor a folder (a device, pipe or socket)");
    }
  }
};

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Folders and files of a tree whose names Windows takes for one.
void CheckCaseCollisions(const InputTree& tree, Findings* findings) {
  // Maps each folded name to the first spelling met. Folders and files share the map, so a folder
  // "Data" and a file "data" clash as well.
  std::map<std::string, std::string> seen;
  auto add = [&](const std::string& name) {
    auto [it, fresh] = seen.emplace(FoldCase(name), name);
    if (!fresh)
      findings->Errors.push_back(Join(tree.Root, name) + ": the same name as " + Join(tree.Root, it->second) +
                                 " to Windows, which ignores case");
  };
  for (const std::string& f : tree.Folders) add(f);
  for (const auto& [name, file] : tree.Files) add(name);
}

}  // namespace

void WalkTree(const std::string& root, InputTree* tree, Findings* findings) {
  tree->Root = root;
  Walker w{root, tree, findings, {}};
  w.Folder(PathFromUtf8(root), "");
}

// Returns the first problem found, or an empty string when there is none. Each part between
// slashes is tested separately.
std::string WindowsNameProblem(const std::string& name) {
  size_t start = 0;
  // The last part sets `end` to the size and so `start` to one past it, which ends the loop. "a/b"
  // gives "a" (start 0), "b" (start 2), then start 4 exceeds 3.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    for (unsigned char c : part) {
      if (c < 0x20) return "the name holds a control character, which Windows forbids";
      // strchr would also match a zero byte, as the end of its string; the control character test
      // above has already returned for that.
      if (std::strchr("<>:\"\\|?*", c))
        return std::string("the name holds '") + char(c) + "', which Windows forbids in names";
    }
    if (!part.empty() && (part.back() == '.' || part.back() == ' '))
      return "\"" + part + "\" ends with a " + (part.back() == '.' ? "dot" : "space") + ", which Windows drops";
    if (IsDeviceName(part.data(), part.size()))
      return "\"" + part + "\" is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
    start = end + 1;
  }
  return "";
}

void CheckTrees(const InputTree& oldTree, const InputTree& newTree, Findings* findings) {
  std::error_code a, b;
  const fs::path oldCanonical = fs::canonical(PathFromUtf8(oldTree.Root), a);
  const fs::path newCanonical = fs::canonical(PathFromUtf8(newTree.Root), b);
  // The roots are compared only if both resolve; canonical paths also catch one folder reached by
  // two spellings or through a link.
  if (!a && !b && oldCanonical == newCanonical)
    findings->Errors.push_back(newTree.Root + ": the old and the new folder are the same folder");
  if (newTree.Files.empty()) findings->Errors.push_back(newTree.Root + ": the new folder holds no files");
  for (const InputTree* tree : {&oldTree, &newTree}) {
    // Each folder is judged by itself, so a file is judged by its own part.
    auto judge = [&](const std::string& name) {
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is judged.
      // For "a/b./c" the file is judged by "c", and "b." is reported once, for its folder.
      std::string why = WindowsNameProblem(name.substr(name.rfind('/') + 1));
      if (!why.empty()) findings->Errors.push_back(Join(tree->Root, name) + ": " + why);
    };
    for (const std::string& f : tree->Folders) judge(f);
    for (const auto& [name, file] : tree->Files) judge(name);
    CheckCaseCollisions(*tree, findings);
  }
  for (const std::string& f : newTree.EmptyFolders)
    findings->Warnings.push_back(Join(newTree.Root, f) +
                                 ": an empty folder; a package carries files only, so it is not made");
}

// Gives one warning for the whole list: the first such name and a count of the others, so three
// names read as the first "and 2 more names are".
void CheckNamesAreAscii(const std::vector<std::string>& names, uint32_t codePage, Findings* findings) {
  std::vector<std::string> wide;
  for (const std::string& n : names)
    if (!IsAscii(n)) wide.push_back(n);
  if (wide.empty()) return;
  std::string more = wide.size() > 1 ? " and " + std::to_string(wide.size() - 1) + " more names are" : " is";
  findings->Warnings.push_back(wide.front() + more + " not ASCII: they work only on systems of code page " +
                               std::to_string(codePage));
}

bool CheckStub(const std::string& path, const encoder::Bytes& bytes, bool extended, std::string* error) {
  const size_t n = bytes.size();
  const uint8_t* p = bytes.data();
  bool program = false;
  // At least 0x40 bytes are needed so that the four-byte header offset at 0x3C can be read.
  if (n >= 0x40 && p[0] == 'M' && p[1] == 'Z') {
    const uint32_t header = LoadU32(p + 0x3C);
    // Comparing with n - 4 keeps the signature inside the file without adding to an offset taken
    // from it; n is at least 0x40 here, so the subtraction can't wrap. In a file of 0x200 bytes
    // the last offset accepted is 0x1FC.
    program = header <= n - 4 && std::memcmp(p + header, "PE\0\0", 4) == 0;
  } else if (n >= 4 && std::memcmp(p,
                                   "\x7f"
                                   "ELF",
                                   4) == 0) {
    program = true;  // the native updater, when it is named
  }
  if (!program) {
    *error = path + ": not a program (no Windows program header); the stub is the updater wymupd.exe";
    return false;
  }
  const size_t markerLength = std::strlen(kUpdaterMarker);
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(kUpdaterMarker);
  // std::search returns the end of the range when the marker isn't found.
  if (std::search(p, p + n, marker, marker + markerLength) == p + n) {
    *error = path + ": a program, but not the updater of this version of wym (its mark is missing)";
    return false;
  }
  const size_t extendedLength = std::strlen(kExtendedReaderMarker);
  const uint8_t* extendedMark = reinterpret_cast<const uint8_t*>(kExtendedReaderMarker);
  // Looked for only when the package uses the extended layout; an updater that has this mark also
  // passes for a standard package.
  if (extended && std::search(p, p + n, extendedMark, extendedMark + extendedLength) == p + n) {
    *error = path +
             ": this updater does not read the extended difference layout that the package holds; "
             "name wymupd-x.exe, or build with --layout standard";
    return false;
  }
  // A size equal to the offset still passes.
  if (n > kSelfExtractOffset) {
    *error =
        path + ": " + std::to_string(n) + " bytes; an updater program is at most " + std::to_string(kSelfExtractOffset);
    return false;
  }
  return true;
}

bool CheckOutputTarget(const std::string& path, std::string* error) {
  std::error_code ec;
  const fs::path folder = PathFromUtf8(path).parent_path();
  // A bare file name has an empty parent path, so there is no folder to check.
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    *error = path + ": the output's folder " + Utf8Of(folder) +
             (fs::exists(folder, ec) ? " is not a folder" : " does not exist (wym makes no folders: create it first)");
    return false;
  }
  // The link itself is examined, not its target, so a link to nothing is refused below rather than
  // taken for a free name.
  const fs::file_status st = fs::symlink_status(PathFromUtf8(path), ec);
  if (ec || !fs::exists(st)) return true;
  if (fs::is_symlink(st)) {
    *error = path + ": a symbolic link; wym replaces only regular files (name the link's target, or remove the link)";
    return false;
  }
  if (!fs::is_regular_file(st)) {
    *error = path + ": not a regular file (a folder, device or pipe); wym does not replace it";
    return false;
  }
  return true;
}

}  // namespace wym::cli
