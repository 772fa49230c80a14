// Golden containers: small committed files that the updater must apply, or
// must refuse without touching the installation. Each is made by a recipe
// below from the writer; the first test keeps the committed bytes and the
// recipes in step (WYM_REGENERATE_GOLDEN=1 rewrites the files instead), the
// second runs every file through the real run driver and package driver
// against a small installed tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "model/result_code.h"
#include "run/run_driver.h"
#include "model/run_state.h"
#include "support/scripted_ui.h"
#include "support/list_folder.h"
#include "support/temp_dir.h"
#include "tools/writer/package_writer.h"

namespace wym::tools {
namespace {

using Tree = std::map<std::string, std::string>;  // backslash-separated name -> content

const char kOld[] = "0123456789ABCDEF";
const char kNew[] = "456789ABwxyzpqrs0123CDE";

// kOld -> kNew: copy two blocks from 4, two literal blocks, a block from 0,
// three bytes from 12 (block size 4, current layout).
Bytes Difference() {
  const uint8_t d[] = {'W', 'Y', 'F', ' ', 0x6E, 0, 4, 0, 0,  0, 23, 0, 0, 0,   0,   0,   0,   0,   2,   4,   0,   0, 0,
                       0,   0,   0,   0,   2,    0, 0, 0, 5,  2, 0,  0, 0, 'w', 'x', 'y', 'z', 'p', 'q', 'r', 's', 1, 0,
                       0,   0,   0,   0,   0,    0, 0, 3, 12, 0, 0,  0, 0, 0,   0,   0,   3,   0,   0,   0,   0};
  return Bytes(d, d + sizeof d);
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Tree kInstalled = {{"a.txt", kOld}, {"gone.txt", "bye"}, {"keep.txt", "keep"}};

Tree Updated(const std::string& oldName) {
  return {{"a.txt", kNew},
          {"a.txt." + oldName + ".old", kOld},
          {"gone.txt." + oldName + ".old", "bye"},
          {"keep.txt", "keep"},
          {"sub\\new.txt", "new file"}};
}

const FileTime kTime = FileTime::From(132223104000000000ull);  // 2020-01-01

// One step of the installation: update a.txt, add sub\new.txt, delete gone.txt.
PackageDescription Step(uint16_t version, const std::string& from, const std::string& to) {
  PackageDescription s;
  s.Version = version;
  s.Title = "Golden App";
  s.OldVersionName = from;
  s.NewVersionName = to;
  s.Copyright = "(c) wym tests";
  s.Rules.resize(1);  // ask the user (the script answers with the tree's folder)
  s.HasNewDigests = 1;
  s.DataCompressed = 1;
  EntryDescription mod;
  mod.Name = "a.txt";
  mod.OldDigest = Md5Of(std::string(kOld));
  mod.NewDigest = Md5Of(std::string(kNew));
  mod.WriteTime = kTime;
  mod.Data = Difference();
  EntryDescription add;
  add.Name = "sub\\new.txt";
  add.NewDigest = Md5Of(std::string("new file"));
  add.WriteTime = kTime;
  add.Data = B("new file");
  EntryDescription del;
  del.Name = "gone.txt";
  del.OldDigest = Md5Of(std::string("bye"));
  s.Modify = {mod};
  s.Add = {add};
  s.Delete = {del};
  if (version >= 110 && version != 151) s.Documents = {{0, "before", "after", "failed"}};
  s.DisplayMode = 0;
  return s;
}

Bytes Write(const PackageDescription& description) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(WritePackage(description, &out, &error)) << error;
  return out;
}

Bytes Batch(const std::vector<Bytes>& packages, bool lmp2) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(WriteBatch(packages, lmp2, &out, &error)) << error;
  return out;
}

// A package whose bytes were changed on purpose after writing.
Bytes Patched(Bytes package, const std::function<void(Bytes&)>& change, bool reseal) {
  change(package);
  if (reseal) ResealPackage(&package);
  return package;
}

size_t Find(const Bytes& haystack, const std::string& needle) {
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (std::memcmp(haystack.data() + i, needle.data(), needle.size()) == 0) return i;
  ADD_FAILURE() << "no " << needle;
  return 0;
}

struct Golden {
  const char* File;
  std::function<Bytes()> Make;
  ResultCode Expected;
  Tree After;                          // empty: the installation stays as it was
  const char* Face = nullptr;          // the font face the package's language block sets
  const char* LastDocument = nullptr;  // the document shown last, when the package carries documents
  bool FromCurrentDir = false;         // the package names its folder relative to the updater's own folder
};

std::vector<Golden> Cases() {
  std::vector<Golden> g;
  // Every version at which the header changes shape; one package each.
  for (uint16_t v : {100, 110, 120, 130, 140, 150, 151, 152, 155, 156, 199, 200}) {
    g.push_back({nullptr,
                 [v] {
                   PackageDescription s = Step(v, "1.0", "1.1");
                   if (v == 120 || v == 130 || v == 200) {
                     LanguageBlockDescription block;
                     block.CodePage = 1252;
                     block.Face = "Golden Face";
                     block.Size = 14;
                     for (int i = 0; i < 74; ++i) block.Texts.push_back("text " + std::to_string(1000 + i));
                     s.Languages = {block};
                   }
                   if (v == 156) s.ConfirmFolder = 0;
                   if (v == 199) s.DataCompressed = 0;  // stored plainly: no compression field yet
                   if (v == 140) s.VerifyMethod = 0;
                   return Write(s);
                 },
                 kResultOk, Updated("1.0"), (v == 120 || v == 130 || v == 200) ? "Golden Face" : nullptr,
                 (v >= 110 && v != 151) ? "after" : nullptr});
  }
  static const char* kVersionFiles[] = {"apply_v100.wym", "apply_v110.wym", "apply_v120.wym",       "apply_v130.wym",
                                        "apply_v140.wym", "apply_v150.wym", "apply_v151.wym",       "apply_v152.wym",
                                        "apply_v155.wym", "apply_v156.wym", "apply_v199_plain.wym", "apply_v200.wym"};
  for (size_t i = 0; i < g.size(); ++i) g[i].File = kVersionFiles[i];

  g.push_back({"apply_lump_two_steps.wym",
               [] {
                 PackageDescription first = Step(200, "1.0", "1.1");
                 first.Add.clear();
                 first.Delete.clear();
                 PackageDescription second = Step(155, "1.1", "1.2");
                 second.Modify.clear();
                 return Batch({Write(first), Write(second)}, false);
               },
               kResultOk,
               {{"a.txt", kNew},
                {"a.txt.1.0.old", kOld},
                {"gone.txt.1.1.old", "bye"},
                {"keep.txt", "keep"},
                {"sub\\new.txt", "new file"}},
               nullptr,
               "after"});
  g.push_back({"apply_lmp2_skips_a_step.wym",
               [] {
                 PackageDescription older = Step(200, "0.9", "1.0");  // made for files that are not installed
                 older.Modify[0].OldDigest = Md5Of(std::string("not installed"));
                 return Batch({Write(older), Write(Step(200, "1.0", "1.1"))}, true);
               },
               kResultOk, Updated("1.0"), nullptr, "after"});

  // No question, no document, no dialog: the folder is "app" beside the
  // updater, which runs in its own folder. Padded for signing: the package of the signing test.
  g.push_back({"apply_relative_folder.wym",
               [] {
                 PackageDescription s = Step(200, "1.0", "1.1");
                 s.Documents.clear();
                 s.Rules[0].Kind = 3;
                 s.Rules[0].Index = 9;  // no special folder: the path alone
                 s.Rules[0].A = "app";
                 Bytes b = Write(s);
                 EXPECT_NE(b.size() % 8, 0u) << "the padding must show";
                 PadForSigning(&b);
                 return b;
               },
               kResultOk, Updated("1.0"), nullptr, nullptr, true});
  g.push_back({"refuse_magic.wym",
               [] {
                 return Patched(
                     Write(Step(200, "1.0", "1.1")), [](Bytes& b) { b[2] = 'X'; }, true);
               },
               kResultNotWym,
               {}});
  g.push_back({"refuse_v201.wym", [] { return Write(Step(201, "1.0", "1.1")); }, kResultUnknownPackageVersion, {}});
  g.push_back({"refuse_truncated_header.wym",
               [] {
                 Bytes b = Write(Step(200, "1.0", "1.1"));
                 b.resize(24);
                 return b;
               },
               kResultReadFailed,
               {}});
  g.push_back({"refuse_changed_byte.wym",
               [] {
                 return Patched(
                     Write(Step(200, "1.0", "1.1")), [](Bytes& b) { b[Find(b, "Golden App")] = 'g'; }, false);
               },
               kResultIntegrityMismatch,
               {}});
  g.push_back({"refuse_changed_digest.wym",
               [] {
                 return Patched(
                     Write(Step(100, "1.0", "1.1")), [](Bytes& b) { b.back() ^= 0x80; }, false);
               },
               kResultIntegrityMismatch,
               {}});
  g.push_back({"refuse_unsafe_name.wym",
               [] {
                 PackageDescription s = Step(200, "1.0", "1.1");
                 s.Add[0].Name = "..\\evil.txt";
                 return Write(s);
               },
               kResultReadFailed,
               {},
               nullptr,
               "failed"});
  g.push_back({"refuse_huge_document.wym",
               [] {
                 PackageDescription s = Step(200, "1.0", "1.1");
                 s.Documents = {{0, "@@DOC@@", "", ""}};
                 return Patched(
                     Write(s),
                     [](Bytes& b) {
                       size_t at = Find(b, "@@DOC@@") - 4;
                       b[at] = 0xF0, b[at + 1] = 0xFF, b[at + 2] = 0xFF, b[at + 3] = 0x7F;
                     },
                     true);
               },
               kResultReadFailed,
               {}});
  g.push_back({"refuse_old_file_differs.wym",
               [] {
                 PackageDescription s = Step(200, "1.0", "1.1");
                 s.Delete[0].OldDigest = Md5Of(std::string("not bye"));
                 return Write(s);
               },
               kResultOldMd5Differs,
               {},
               nullptr,
               "failed"});
  return g;
}

std::string GoldenPath(const char* file) {
  std::string p = std::string(WYM_SOURCE_DIR) + "/tests/fixtures/golden/" + file;
#ifdef _WIN32
  if (!p.empty() && p[0] == '/') p = "Z:" + p;  // the Unix source tree as Wine shows it
#endif
  return p;
}

bool ReadWhole(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  out->assign(text.begin(), text.end());
  return true;
}

TEST(GoldenFiles, AreWhatTheRecipesMake) {
  const bool regenerate = std::getenv("WYM_REGENERATE_GOLDEN") != nullptr;
  for (const Golden& g : Cases()) {
    Bytes made = g.Make();
    if (regenerate) {
      std::ofstream out(GoldenPath(g.File), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(made.data()), std::streamsize(made.size()));
      ASSERT_TRUE(out.good()) << g.File;
      continue;
    }
    Bytes stored;
    ASSERT_TRUE(ReadWhole(GoldenPath(g.File), &stored)) << g.File << " is missing (WYM_REGENERATE_GOLDEN=1 makes it)";
    EXPECT_EQ(stored, made) << g.File << " differs from its recipe";
  }
}

void Install(const test::TempDir& dir, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    size_t slash = name.rfind('\\');
    if (slash != std::string::npos) DefaultPlatform().MakeDirectory((dir / ("app\\" + name.substr(0, slash))).c_str());
    dir.WriteFile("app\\" + name, content);
  }
}

void ReadTree(const test::TempDir& dir, const std::string& relative, Tree* tree) {
  std::vector<std::string> names;
  ASSERT_EQ(test::ListFolder((dir / ("app\\" + relative)).c_str(), &names), kErrSuccess);
  for (const std::string& n : names) {
    if (!n.empty() && (n.back() == '\\' || n.back() == '/'))
      ReadTree(dir, relative + n.substr(0, n.size() - 1) + "\\", tree);
    else
      (*tree)[relative + n] = dir.ReadFile("app\\" + relative + n);
  }
}

// One run of the updater over a self-extracting file beside a freshly
// installed tree; the folder question is answered with the tree's folder.
struct UpdaterRun {
  test::TempDir Dir;
  test::ScriptedUi Ui;
  RunState State;
  Tree After;

  void Start(const Bytes& exe, bool fromCurrentDir) {
    DefaultPlatform().MakeDirectory((Dir / "app").c_str());
    Install(Dir, kInstalled);
    Dir.WriteFile("u.exe", std::string(exe.begin(), exe.end()));
    for (int i = 0; i < 4; ++i) Ui.Folders.push_back(Dir / "app");
    State.Sys = &DefaultPlatform();
    State.Ui = &Ui;
    State.SystemCodePage = 932;
    AllocateTexts(State);
    CopyText(State.ContainerPath, (Dir / "u.exe").c_str());
    const std::filesystem::path previous = std::filesystem::current_path();
    if (fromCurrentDir) {
      // The program stands beside the installation, which is also where it runs.
      CopyText(State.OwnFolder, Dir.Path().c_str());
      ASSERT_EQ(DefaultPlatform().SetCurrentDir(Dir.Path().c_str()), kErrSuccess);
    }
    RunPackages(State);
    if (fromCurrentDir) std::filesystem::current_path(previous);
    ReadTree(Dir, "", &After);
  }
  ~UpdaterRun() { FreeTexts(State); }
};

Bytes SelfExtract(const Bytes& stub, const Bytes& container) {
  Bytes exe;
  std::string error;
  EXPECT_TRUE(MakeSelfExtract(stub, container, &exe, &error)) << error;
  return exe;
}

TEST(GoldenFiles, ApplyOrAreRefused) {
  for (const Golden& g : Cases()) {
    SCOPED_TRACE(g.File);
    Bytes container;
    ASSERT_TRUE(ReadWhole(GoldenPath(g.File), &container)) << "missing";
    UpdaterRun run;
    run.Start(SelfExtract(Bytes(64, 0), container), g.FromCurrentDir);

    EXPECT_EQ(ResultCode(run.State.Result), g.Expected);
    EXPECT_EQ(run.After, g.After.empty() ? kInstalled : g.After);
    EXPECT_FALSE(run.Dir.Exists("evil.txt"));
    if (g.FromCurrentDir) {
      EXPECT_EQ(run.Ui.FolderPrompts, 0);
    }
    if (g.LastDocument) {
      ASSERT_FALSE(run.Ui.Documents.empty());
      EXPECT_EQ(run.Ui.Documents.back(), g.LastDocument);
    }
    if (g.Face) {
      EXPECT_STREQ(run.State.FontFace, g.Face);
    }
  }
}

// A program image whose header names a certificate table of 24 bytes at
// tableOffset (0: none), as code signing leaves it.
Bytes SignedStub(uint32_t tableOffset) {
  Bytes stub(0x400, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) stub[at + i] = uint8_t(v >> (8 * i));
  };
  stub[0] = 'M', stub[1] = 'Z';
  put32(0x3C, 0x80);
  stub[0x80] = 'P', stub[0x81] = 'E';
  stub[0x80 + 4 + 16] = 0xF0;            // size of the optional header
  stub[0x98] = 0x0B, stub[0x99] = 0x02;  // 64-bit optional header
  put32(0x98 + 108, 16);                 // directories
  put32(0x98 + 112 + 32, tableOffset);   // the security directory
  put32(0x98 + 112 + 36, tableOffset ? 24 : 0);
  return stub;
}

TEST(GoldenFiles, ASignedFileStillApplies) {
  Bytes container;
  ASSERT_TRUE(ReadWhole(GoldenPath("apply_v200.wym"), &container));
  const uint32_t table = uint32_t(kSelfExtractOffset + container.size());
  const Bytes certificates(24, 0x30);
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "table named by the header" : "header names no table");
    Bytes exe = SelfExtract(SignedStub(named ? table : 0), container);
    exe.insert(exe.end(), certificates.begin(), certificates.end());
    UpdaterRun run;
    run.Start(exe, false);
    // Without the header's word the table's bytes end the package, and its
    // digest is read from them.
    EXPECT_EQ(ResultCode(run.State.Result), named ? kResultOk : kResultIntegrityMismatch);
    EXPECT_EQ(run.After, named ? Updated("1.0") : kInstalled);
  }
}

}  // namespace
}  // namespace wym::tools
