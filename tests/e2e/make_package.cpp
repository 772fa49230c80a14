// Builds the self-extracting test updaters of the end-to-end tests and the
// demo from two folder trees, with the package writer and the difference
// encoder: files in both trees whose bytes differ become update entries,
// files only in the new tree add entries, files only in the old tree delete
// entries. Compiled by tests/e2e/lib.sh against the native build.
//
//   make_package --stub wymupd.exe --old DIR --new DIR --out Update.exe
//                [--title T] [--from 1.0] [--to 1.1] [--copyright C]
//                [--reg-hkcu SUBKEY VALUE] [--reg-hklm SUBKEY VALUE] [--ask] [--confirm-folder]
//                [--password PW] [--doc1 TEXT] [--doc2 TEXT] [--doc3 TEXT]
//                [--display-mode N] [--keep-backups] [--program NAME]
//                [--big NAME MEGABYTES]   (an extra added file of zeros)
//                [--special-folder INDEX SUBPATH]   (special folder INDEX + SUBPATH)
//                [--layout extended|standard]   (of the updates' data; default standard)
//                [--english]   (a language block for code page 1252, English texts)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "patch/diff_format.h"
#include "tools/encoder/diff_encoder.h"
#include "platform/platform.h"
#include "support/list_folder.h"
#include "tools/writer/package_writer.h"

namespace {

using wym::tools::Bytes;

// Paths are in the system's code page, as the platform takes them (the
// names that ListTree finds are).
bool ReadFile(const std::string& path, Bytes* out) {
  // The platform calls report failure as true, so a true result from OpenFile means there is no
  // handle to read or close, and it ends the function before the caller's bytes are cleared.
  wym::Platform& sys = wym::DefaultPlatform();
  wym::FileHandle h;
  if (sys.OpenFile(path.c_str(), wym::FileAccess::Read, wym::kShareRead, wym::Disposition::OpenExisting,
                   wym::kAttrNormal, &h))
    return false;
  out->clear();
  uint8_t buffer[65536];
  uint32_t n = 0;
  // The loop has two ways out: Read failing, which leaves ok false, and Read succeeding with n at
  // 0, the end of the file, which leaves ok true. An empty file is thus a success with no bytes.
  // After a failed read, out may hold the chunks read before it.
  bool ok = true;
  while ((ok = !sys.Read(h, buffer, sizeof buffer, &n)) && n > 0) out->insert(out->end(), buffer, buffer + n);
  sys.Close(h);
  return ok;
}

// Binary mode keeps the image's bytes as they are, without line-end translation. fclose stands
// first in the return expression so that the file is closed even after a short write, and its
// result counts because buffered bytes may reach the disk only there.
bool WriteFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// Every file below root, by its backslash-separated relative name.
void ListTree(const std::string& root, const std::string& prefix, std::map<std::string, std::string>* files) {
  // Folders come from ListFolder with a trailing slash of either kind, which is cut off before the
  // recursion. With root "new", the file a.bin in the folder data gets the key "data\a.bin" and
  // the value "new/data/a.bin". A folder without files leaves no trace in the map.
  std::vector<std::string> names;
  wym::test::ListFolder(root.c_str(), &names);
  for (const std::string& name : names) {
    if (!name.empty() && (name.back() == '\\' || name.back() == '/')) {
      std::string bare = name.substr(0, name.size() - 1);
      ListTree(root + "/" + bare, prefix + bare + "\\", files);
    } else {
      (*files)[prefix + name] = root + "/" + name;
    }
  }
}

// A file that cannot be opened yields the default-constructed time and no error. Both callers have
// read the same file successfully just before.
wym::FileTime WriteTimeOf(const std::string& path) {
  wym::Platform& sys = wym::DefaultPlatform();
  wym::FileHandle h;
  wym::FileTime t;
  if (sys.OpenFile(path.c_str(), wym::FileAccess::Read, wym::kShareRead, wym::Disposition::OpenExisting,
                   wym::kAttrNormal, &h))
    return t;
  sys.GetWriteTime(h, &t);
  sys.Close(h);
  return t;
}

// A language block of code page 1252 with English texts for what the
// progress window shows (slot = id - 1000); the rest stay empty.
wym::tools::LanguageBlockDescription EnglishBlock() {
  // The slots have gaps (33, 36, 40, 41 and 60 to 71), which keep the empty text. Keep the number
  // and order of the %s marks when changing a text. In slot 10 the doubled backslash puts a
  // backslash and the letter n into the text, not a line break.
  static const std::pair<int, const char*> kTexts[] = {
      {0, "&OK"},
      {1, "&Cancel"},
      {2, "&Close"},
      {3, "Browse..."},
      {4, "Copyright:"},
      {5, "Finished"},
      {6, "Log:"},
      {7, "Delete the backup files (*.old) at the end"},
      {8, "%s Updater (%s -> %s)"},
      {9, "Updating %s from version %s to version %s"},
      {10, "Updating %s from version %s to version %s.\\n\\nClick Yes to go on."},
      {11, "Package [%s]"},
      {12, "Updating %s%s..."},
      {13, "Adding %s%s..."},
      {14, "Deleting %s%s..."},
      {15, "Checking the package..."},
      {16, "Reading the package..."},
      {17, "Reading the file tables..."},
      {18, "Cancelling..."},
      {19, "The update has finished."},
      {20, "An error occurred."},
      {21, "The update was cancelled."},
      {22, "\"%s\" is running: the update stops."},
      {23, "Restoring the files..."},
      {24, "The files were restored."},
      {25, "Folder [%s]"},
      {26, "Checking the old files [MD5]..."},
      {27, "Checking the old files [date and size]..."},
      {28, "[%s] computing the MD5 checksum..."},
      {29, "[%s] reading date and size..."},
      {30, "[%s] updating..."},
      {31, "[%s] adding..."},
      {32, "[%s] deleting..."},
      {34, "Checking whether \"%s\" is running..."},
      {35, "[%s] the old file is missing: skipped."},
      {37, "[%s] exists and is overwritten."},
      {38, "[%s] is missing: nothing to delete."},
      {39, "----------"},
      {42, "[Error] The package cannot be read."},
      {43, "[Error] This is not a package."},
      {44, "[Error] Unknown package version."},
      {45, "[Error] An old file is missing."},
      {46, "[Error] An old file cannot be opened."},
      {47, "[Error] An old file cannot be read."},
      {48, "[Error] The folder to update was not found."},
      {49, "[Error] \"%s\" may not be installed."},
      {50, "[Error] An old file differs (MD5)."},
      {51, "[Error] An old file differs (date and size)."},
      {52, "[Error] An old file cannot be renamed."},
      {53, "[Error] A new file cannot be opened."},
      {54, "[Error] A new file cannot be written."},
      {55, "[Error] Bad difference data."},
      {56, "[Error] Unknown difference data version."},
      {57, "[Error] The package is damaged."},
      {58, "[Error] The running programs cannot be listed."},
      {59, "[Error] A file to add exists already."},
      {72, "[%s] is already up to date."},
      {73, "[%s] is already up to date."}};
  wym::tools::LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "Tahoma";
  block.Size = 13;
  // One text for each slot from 0 to 73, so ids 1000 to 1073. The loop below indexes without a
  // range check: a slot above 73 in the table needs a larger count here first.
  block.Texts.assign(74, "");
  for (const auto& [slot, text] : kTexts) block.Texts[slot] = text;
  return block;
}

// Serves for bad options and for failures to read, encode or write alike, so each of them ends the
// program with exit code 2.
int Usage(const char* why) {
  std::fprintf(stderr, "make_package: %s\n", why);
  return 2;
}

}  // namespace

// Works in four steps: take the options into the description, compare the two trees into its entry
// lists, serialize it behind the stub, and write the result. The output file is not touched before
// the last step, so an earlier failure leaves an existing one as it was.
int main(int argc, char** argv) {
  std::string stubPath, oldDir, newDir, outPath;
  wym::tools::PackageDescription description;
  description.Version = 200;
  description.Title = "Sample";
  description.OldVersionName = "1.0";
  description.NewVersionName = "1.1";
  description.Copyright = "(C) Sample authors";
  description.DataCompressed = 1;
  description.HasNewDigests = 1;
  description.DisplayMode = 0;
  wym::tools::DocumentSetDescription documents;
  std::vector<wym::tools::FolderRuleDescription> rules;
  std::string bigName;
  uint64_t bigMegabytes = 0;
  uint16_t layout = wym::kDiffVersion;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option and moves i past it, through the reference, so
    // that the loop does not read a value as an option. The value is taken unseen, even if it
    // begins with two dashes. At the end of the arguments it exits the program, so callers need no
    // check.
    auto next = [&](const char* what) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "make_package: %s needs %s\n", a.c_str(), what);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--stub")
      stubPath = next("a path");
    else if (a == "--old")
      oldDir = next("a folder");
    else if (a == "--new")
      newDir = next("a folder");
    else if (a == "--out")
      outPath = next("a path");
    else if (a == "--title")
      description.Title = next("a text");
    else if (a == "--from")
      description.OldVersionName = next("a name");
    else if (a == "--to")
      description.NewVersionName = next("a name");
    else if (a == "--copyright")
      description.Copyright = next("a text");
    else if (a == "--reg-hkcu" || a == "--reg-hklm") {
      // The two calls of next stand in separate statements because each consumes one argument: the
      // subkey has to be taken before the value name. Rules are kept in the order of the command
      // line, across the registry, special folder and ask options.
      wym::tools::FolderRuleDescription rule;
      rule.Kind = 1;
      rule.Index = a == "--reg-hkcu" ? 1 : 2;
      rule.A = next("a subkey");
      rule.B = next("a value name");
      rules.push_back(rule);
    } else if (a == "--special-folder") {
      wym::tools::FolderRuleDescription rule;
      rule.Kind = 3;
      // The cast keeps the low eight bits, so the index has to lie between 0 and 255.
      rule.Index = static_cast<uint8_t>(std::stoi(next("a folder index")));
      rule.A = next("a path below it");
      rules.push_back(rule);
    } else if (a == "--ask") {
      rules.push_back(wym::tools::FolderRuleDescription{});
    } else if (a == "--confirm-folder")
      description.ConfirmFolder = 1;
    else if (a == "--password") {
      std::string pw = next("a password");
      description.PasswordFlag = 1;
      // The description gets the MD5 digest of the password's bytes and not the text itself.
      description.PasswordDigest = wym::tools::Md5Of(pw.data(), pw.size());
    } else if (a == "--doc1")
      documents.Doc1 = next("a text");
    else if (a == "--doc2")
      documents.Doc2 = next("a text");
    else if (a == "--doc3")
      documents.Doc3 = next("a text");
    else if (a == "--display-mode")
      description.DisplayMode = static_cast<uint8_t>(std::stoi(next("a number")));
    else if (a == "--keep-backups")
      description.DeleteBackupsDefault = 0;
    else if (a == "--program")
      description.ProgramToRun = next("a name");
    else if (a == "--process") {
      description.Running.Kind = 2;
      description.Running.ExeName = next("an executable name");
    } else if (a == "--big") {
      bigName = next("a name");
      bigMegabytes = std::stoull(next("megabytes"));
    } else if (a == "--layout") {
      std::string v = next("extended or standard");
      if (v != "extended" && v != "standard") return Usage("--layout takes extended or standard");
      layout = v == "extended" ? wym::kExtendedDiffVersion : wym::kDiffVersion;
    } else if (a == "--english") {
      // Each use adds one more block, and without the option the list stays as the description had
      // it.
      description.Languages.push_back(EnglishBlock());
    } else if (a == "--face") {  // the face of the blocks given so far
      std::string face = next("a face name");
      // The order of options matters: "--english --face Arial" changes the block, while "--face
      // Arial --english" leaves the later block at Tahoma.
      for (auto& block : description.Languages) block.Face = face;
    } else
      return Usage(("unknown option " + a).c_str());
  }
  if (stubPath.empty() || oldDir.empty() || newDir.empty() || outPath.empty())
    return Usage("--stub, --old, --new and --out are required");
  description.Rules = rules;
  // A document set is added as soon as one text is not empty. Passing empty texts counts as
  // passing none.
  if (!documents.Doc1.empty() || !documents.Doc2.empty() || !documents.Doc3.empty())
    description.Documents.push_back(documents);

  // Both maps use the same form of relative name, which is what lets a file be found in the other
  // tree. Names are compared byte by byte, so a file renamed from A.txt to a.txt becomes a delete
  // and an add entry. The sorted maps also give the entries a stable order.
  std::map<std::string, std::string> oldFiles, newFiles;
  ListTree(oldDir, "", &oldFiles);
  ListTree(newDir, "", &newFiles);
  std::string error;
  // The first pass settles each old name as deleted, unchanged or modified; the second pass below
  // then has to look only at names that are new.
  for (const auto& [name, path] : oldFiles) {
    Bytes oldBytes;
    if (!ReadFile(path, &oldBytes)) return Usage(("cannot read " + path).c_str());
    auto found = newFiles.find(name);
    if (found == newFiles.end()) {
      wym::tools::EntryDescription entry;
      entry.Name = name;
      // A delete entry carries the digest of the old bytes and no data, new digest or time.
      entry.OldDigest = wym::tools::Md5Of(oldBytes.data(), oldBytes.size());
      description.Delete.push_back(entry);
      continue;
    }
    Bytes newBytes;
    if (!ReadFile(found->second, &newBytes)) return Usage(("cannot read " + found->second).c_str());
    // Equal contents give no entry, even if the files' write times differ.
    if (newBytes == oldBytes) continue;
    wym::tools::EntryDescription entry;
    entry.Name = name;
    entry.OldDigest = wym::tools::Md5Of(oldBytes.data(), oldBytes.size());
    entry.NewDigest = wym::tools::Md5Of(newBytes.data(), newBytes.size());
    entry.WriteTime = WriteTimeOf(found->second);
    // Block size and compression keep their defaults, so entry.Data holds plain difference data,
    // just as the add entries below hold plain file bytes.
    wym::encoder::EncodeOptions options;
    options.Layout = layout;
    if (!wym::encoder::EncodeBuffers(oldBytes, newBytes, options, &entry.Data, &error))
      return Usage(("cannot encode " + name + ": " + error).c_str());
    description.Modify.push_back(entry);
  }
  for (const auto& [name, path] : newFiles) {
    // Names in both trees were handled by the first pass. Without this line a modified file would
    // get an add entry besides its update entry.
    if (oldFiles.count(name)) continue;
    wym::tools::EntryDescription entry;
    entry.Name = name;
    if (!ReadFile(path, &entry.Data)) return Usage(("cannot read " + path).c_str());
    entry.NewDigest = wym::tools::Md5Of(entry.Data.data(), entry.Data.size());
    entry.WriteTime = WriteTimeOf(path);
    description.Add.push_back(entry);
  }
  if (!bigName.empty()) {
    wym::tools::EntryDescription entry;
    entry.Name = bigName;
    // The shift turns megabytes into bytes: 3 becomes 3,145,728. The whole file of zeros is built
    // in memory, and its entry keeps the default write time because no file on disk stands behind
    // it.
    entry.Data.assign(bigMegabytes << 20, 0);
    entry.NewDigest = wym::tools::Md5Of(entry.Data.data(), entry.Data.size());
    description.Add.push_back(entry);
  }

  // The package is serialized first and then joined to the stub, since MakeSelfExtract takes
  // finished package bytes.
  Bytes stub, package, image;
  if (!ReadFile(stubPath, &stub)) return Usage(("cannot read " + stubPath).c_str());
  if (!wym::tools::WritePackage(description, &package, &error)) return Usage(error.c_str());
  if (!wym::tools::MakeSelfExtract(stub, package, &image, &error)) return Usage(error.c_str());
  if (!WriteFile(outPath, image)) return Usage(("cannot write " + outPath).c_str());
  // The add count includes the file from --big; the byte count is that of the stub and package
  // together.
  std::printf("%s: %zu update, %zu add, %zu delete entries, %zu bytes\n", outPath.c_str(), description.Modify.size(),
              description.Add.size(), description.Delete.size(), image.size());
  return 0;
}
