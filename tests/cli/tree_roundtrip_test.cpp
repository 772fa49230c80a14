// The builder end to end: descriptions and trees go in, the native updater
// applies what comes out, and the installed tree must equal the new one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // '/'-separated UTF-8 name -> content

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
std::string Tool() { return (BuildDir() / "wym").string(); }
std::string Updater() { return (BuildDir() / "wymupd").string(); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs a shell command in the Japanese locale (code page 932 for the updater).
Outcome Shell(const std::string& cmd, const fs::path& scratch) {
  std::string o = (scratch / "stdout.txt").string(), e = (scratch / "stderr.txt").string();
  int rc = std::system(("export LC_ALL=ja_JP.UTF-8; { " + cmd + "; } </dev/null >" + Quote(o) + " 2>" + Quote(e)).c_str());
  Outcome r;
  r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream a(o), b(e);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  r.out = sa.str();
  r.err = sb.str();
  return r;
}

void WriteTree(const fs::path& root, const Tree& t) {
  fs::create_directories(root);
  for (const auto& [name, content] : t) {
    fs::path p = root / fs::u8path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
}

Tree ReadTree(const fs::path& root) {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    t[fs::relative(e.path(), root).generic_u8string()] = ss.str();
  }
  return t;
}

std::string Bin(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

struct TreePair {
  const char* name;
  Tree old, next;
};

std::vector<TreePair> Pairs() {
  const std::string exe = Bin(40000, 1);
  std::string exe2 = exe.substr(0, 20000) + Bin(500, 2) + exe.substr(20100);
  return {
      {"changed, added and deleted in subfolders",
       {{"app.exe", exe}, {"lib/core.dll", Bin(9000, 3)}, {"lib/old.dll", Bin(100, 4)}, {"readme.txt", "v1\r\n"}},
       {{"app.exe", exe2}, {"lib/core.dll", Bin(9000, 5)}, {"lib/new/deep/plugin.dll", Bin(3000, 6)},
        {"readme.txt", "v2\r\n"}}},
      {"empty files and a file that becomes empty",
       {{"empty.dat", ""}, {"shrinks.dat", Bin(5000, 7)}, {"keep.txt", "same"}},
       {{"empty.dat", ""}, {"shrinks.dat", ""}, {"keep.txt", "same"}, {"new-empty.dat", ""}}},
      {"names with spaces and Japanese names",
       {{"My Documents/read me.txt", "alt"}, {"データ/設定.ini", "[a]\r\nx=1\r\n"}, {"削除.txt", "bye"}},
       {{"My Documents/read me.txt", "neu"}, {"データ/設定.ini", "[a]\r\nx=2\r\n"}, {"新規 ファイル.txt", "hi"}}},
  };
}

struct Flavour {
  int version;
  const char* compression;
  const char* verify;
};

std::string Describe(const Flavour& f, const fs::path& oldDir, const fs::path& newDir, const fs::path& target) {
  std::string winTarget = target.string();
  std::ostringstream d;
  d << "version = " << f.version << "\n"
    << "title = \"Round Trip\"\nold_version = \"1.0\"\nnew_version = \"2.0\"\n"
    << "old = " << Quote(oldDir.string()) << "\nnew = " << Quote(newDir.string()) << "\n"
    << "verify = \"" << f.verify << "\"\n";
  if (f.version >= 200) d << "compression = \"" << f.compression << "\"\n";
  d << "[[rule]]\nkind = \"special\"\nfolder = \"none\"\npath = " << Quote(winTarget) << "\n";
  return d.str();
}

class TreeRoundTrip : public ::testing::TestWithParam<Flavour> {};

TEST_P(TreeRoundTrip, UpdaterTurnsOldTreeIntoNewOne) {
  ASSERT_TRUE(fs::exists(Tool())) << Tool();
  ASSERT_TRUE(fs::exists(Updater())) << Updater();
  const Flavour f = GetParam();
  for (const TreePair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    wym::test::TempDir tmp;
    fs::path root = tmp.Path();
    fs::path oldDir = root / "old tree", newDir = root / "new tree", target = root / "installed";
    WriteTree(oldDir, pair.old);
    WriteTree(newDir, pair.next);
    // The installation is a copy of the old tree with its times.
    ASSERT_EQ(std::system(("cp -a " + Quote(oldDir.string()) + " " + Quote(target.string())).c_str()), 0);
    std::ofstream(root / "p.toml") << Describe(f, oldDir, newDir, target);
    fs::path exe = root / "Update.exe";
    Outcome b = Shell(Quote(Tool()) + " build " + Quote((root / "p.toml").string()) + " -o " + Quote(exe.string()) +
                      " --stub " + Quote(Updater()),
                  root);
    ASSERT_EQ(b.code, 0) << b.err;
    // Signing pads to 8 bytes before its certificate table: a file that ends
    // on that boundary keeps its package digest last.
    EXPECT_EQ(fs::file_size(exe) % 8, 0u);
    Outcome u = Shell("chmod +x " + Quote(exe.string()) + " && " + Quote(exe.string()) + " -F", root);
    ASSERT_EQ(u.code, 0) << u.out << u.err;
    EXPECT_EQ(ReadTree(target), pair.next) << u.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, TreeRoundTrip,
                         ::testing::Values(Flavour{100, "none", "md5"}, Flavour{110, "none", "md5"},
                                           Flavour{120, "none", "date-size"}, Flavour{130, "none", "md5"},
                                           Flavour{140, "none", "md5"}, Flavour{150, "none", "date-size"},
                                           Flavour{152, "none", "md5"}, Flavour{155, "none", "md5"},
                                           Flavour{156, "none", "md5"}, Flavour{200, "none", "md5"},
                                           Flavour{200, "zlib", "md5"}, Flavour{200, "zlib", "date-size"}),
                         [](const auto& info) {
                           return "v" + std::to_string(info.param.version) + "_" + info.param.compression + "_" +
                                  (info.param.verify[0] == 'm' ? "md5" : "datesize");
                         });

// Two steps in one batch: applied to 1.0 both run; applied to 1.1 the first
// finds its files already current (its deleted file is gone, which it may
// ignore) and the second takes the installation to 1.2.
TEST(Batch, AppliesEachStepThatMatches) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  const Tree v1 = {{"a.bin", Bin(6000, 10)}, {"b.txt", "one"}};
  const Tree v2 = {{"a.bin", Bin(6000, 10).substr(0, 3000) + "XX"}, {"c.txt", "two"}};
  const Tree v3 = {{"a.bin", "third"}, {"c.txt", "three"}, {"d/e.txt", "new"}};
  WriteTree(root / "v1", v1);
  WriteTree(root / "v2", v2);
  WriteTree(root / "v3", v3);
  fs::path target = root / "inst";
  auto step = [&](const char* from, const char* to, const char* oldName, const char* newName) {
    std::ostringstream d;
    d << "title = \"B\"\nold_version = \"" << oldName << "\"\nnew_version = \"" << newName << "\"\n"
      << "old = " << Quote((root / from).string()) << "\nnew = " << Quote((root / to).string()) << "\n"
      << "ignore_missing_delete = true\n"
      << "[[rule]]\nkind = \"special\"\nfolder = \"none\"\npath = " << Quote(target.string()) << "\n";
    fs::path toml = root / (std::string(from) + ".toml"), pkg = root / (std::string(from) + ".pkg");
    std::ofstream(toml) << d.str();
    Outcome r = Shell(Quote(Tool()) + " build " + Quote(toml.string()) + " --package-only -o " + Quote(pkg.string()), root);
    EXPECT_EQ(r.code, 0) << r.err;
    return pkg.string();
  };
  std::string p1 = step("v1", "v2", "1.0", "1.1"), p2 = step("v2", "v3", "1.1", "1.2");
  fs::path exe = root / "Batch.exe";
  Outcome b = Shell(Quote(Tool()) + " batch " + Quote(p1) + " " + Quote(p2) + " -o " + Quote(exe.string()) + " --stub " +
                    Quote(Updater()),
                root);
  ASSERT_EQ(b.code, 0) << b.err;
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  for (const Tree* start : {&v1, &v2}) {
    fs::remove_all(target);
    WriteTree(target, *start);
    Outcome u = Shell(Quote(exe.string()) + " -F", root);
    EXPECT_EQ(u.code, 0) << u.out << u.err;
    EXPECT_EQ(ReadTree(target), v3) << u.out;
  }
  Outcome info = Shell(Quote(Tool()) + " info --json " + Quote(exe.string()), root);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("\"container\": \"LUMP\""), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"new_version\": \"1.2\""), std::string::npos);
  // The updated file's data, named by its layout.
  EXPECT_NE(info.out.find("\"layout\": \"standard\""), std::string::npos) << info.out;
}

// Each bad description gets one error line naming the file and the field,
// a failing exit code, and no output file.
TEST(BadDescriptions, OneClearErrorAndNoOutput) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  WriteTree(root / "o", {{"x", "1"}});
  WriteTree(root / "n", {{"x", "2"}});
  const std::string base = "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\nnew = \"n\"\n";
  const std::string longText(256, 'a');
  // 128 three-byte characters: 384 bytes of UTF-8, 256 bytes in code page 932.
  std::string jp;
  for (int i = 0; i < 128; ++i) jp += "\xE3\x81\x82";  // HIRAGANA A
  struct Case {
    const char* name;
    std::string toml, expect;
  } cases[] = {
      {"missing folder", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"nowhere\"\nnew = \"n\"\n",
       "old: folder"},
      {"unknown key", base + "colour = \"red\"\n", "colour: unknown key"},
      {"text longer than 255 bytes", base + "copyright = \"" + longText + "\"\n", "copyright: is 256 bytes"},
      {"Japanese text over 255 bytes", base + "copyright = \"" + jp + "\"\n",
       "copyright: is 256 bytes long in code page 932"},
      {"face name too long", base + "[[language]]\nface = \"" + std::string(32, 'F') + "\"\n", "language[1].face"},
      {"rule of unknown kind", base + "[[rule]]\nkind = \"telepathy\"\n", "rule[1].kind"},
      {"unknown key in a rule", base + "[[rule]]\nkind = \"ask\"\npath = \"x\"\n", "rule[1].path: unknown key"},
      {"English block without its texts", base + "[[language]]\ncode_page = 1252\nface = \"Arial\"\n",
       "language[1].texts"},
      {"zlib below version 200", base + "version = 155\ncompression = \"zlib\"\n", "compression"},
      {"not TOML", "title = \n", "p.toml:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root / "p.toml") << c.toml;
    fs::path out = root / "Out.exe";
    Outcome r = Shell(Quote(Tool()) + " build " + Quote((root / "p.toml").string()) + " -o " + Quote(out.string()) +
                      " --stub " + Quote(Updater()),
                  root);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(r.err.find("p.toml"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Info, ShowsFieldsAndCatchesADamagedPackage) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  fs::path pkg = root / "s.pkg";
  Outcome b = Shell(Quote(Tool()) + " build " + Quote(WYM_SOURCE_DIR "/examples/sample-app.toml") + " --package-only -o " +
                    Quote(pkg.string()),
                root);
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(b.out.find("3 updated, 2 added, 1 deleted"), std::string::npos) << b.out;
  Outcome i = Shell(Quote(Tool()) + " info " + Quote(pkg.string()), root);
  ASSERT_EQ(i.code, 0) << i.err;
  for (const char* want : {"title: Sample App", "digest_ok: yes", "kind: lookup", "exe: app.exe", "compressed: yes",
                           "face: ＭＳ Ｐゴシック", "1019: Sample App の更新が終了しました.", "name: lib\\engine.dll",
                           "failure: The update failed"})
    EXPECT_NE(i.out.find(want), std::string::npos) << want;

  // One flipped byte inside the data: the digest no longer matches.
  std::fstream f(pkg, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(-40, std::ios::end);
  f.put('\x5A');
  f.close();
  Outcome j = Shell(Quote(Tool()) + " info --json " + Quote(pkg.string()), root);
  EXPECT_EQ(j.code, 1);
  EXPECT_NE(j.out.find("\"digest_ok\": false"), std::string::npos) << j.out;
}

TEST(DiffCommands, RoundTripThroughFiles) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  WriteTree(root, {{"old.bin", Bin(50000, 20)}, {"new.bin", Bin(50000, 20).substr(7, 30000) + Bin(99, 21)}});
  for (const char* flags : {"", " --zlib", " --layout standard --zlib", " --layout 109 --block-size 100"}) {
    SCOPED_TRACE(flags);
    std::string o = Quote((root / "old.bin").string()), d = Quote((root / "d.wyf").string());
    Outcome a = Shell(Quote(Tool()) + " diff " + o + " " + Quote((root / "new.bin").string()) + " -o " + d + flags, root);
    ASSERT_EQ(a.code, 0) << a.err;
    Outcome b = Shell(Quote(Tool()) + " apply-diff " + o + " " + d + " -o " + Quote((root / "back.bin").string()), root);
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(ReadTree(root)["back.bin"], ReadTree(root)["new.bin"]);
  }
  Outcome bad = Shell(Quote(Tool()) + " apply-diff " + Quote((root / "old.bin").string()) + " " +
                      Quote((root / "new.bin").string()) + " -o " + Quote((root / "x.bin").string()),
                  root);
  EXPECT_NE(bad.code, 0);
  EXPECT_FALSE(fs::exists(root / "x.bin"));
  // Extended data cut short is refused by the streaming applier, which leaves no file.
  std::string o = Quote((root / "old.bin").string()), d = Quote((root / "d.wyf").string());
  ASSERT_EQ(Shell(Quote(Tool()) + " diff " + o + " " + Quote((root / "new.bin").string()) + " -o " + d, root).code, 0);
  fs::resize_file(root / "d.wyf", fs::file_size(root / "d.wyf") - 2);
  Outcome cut = Shell(Quote(Tool()) + " apply-diff " + o + " " + d + " -o " + Quote((root / "x.bin").string()), root);
  EXPECT_EQ(cut.code, 1);
  EXPECT_NE(cut.err.find("the data ends inside an operation"), std::string::npos) << cut.err;
  EXPECT_FALSE(fs::exists(root / "x.bin"));
  EXPECT_FALSE(fs::exists(root / "x.bin.part"));
}

TEST(DiffCommands, FileInputsNameTheMissingFile) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  Outcome r = Shell(Quote(Tool()) + " diff /nonexistent/old.bin /nonexistent/new.bin -o " +
                        Quote((root / "d.wyf").string()),
                    root);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("/nonexistent/old.bin"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "d.wyf"));
}

}  // namespace
