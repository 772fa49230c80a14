// The builder end to end: descriptions and trees go in, the native updater
// applies what comes out, and the installed tree must equal the new one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;  // '/'-separated UTF-8 name -> content

// The test program is found through /proc/self/exe, so this works on Linux and from any working
// directory. Two steps up are taken because the program lies one folder below the build folder:
// /b/tests/t gives /b/tests, then /b. Moving the test program deeper breaks every path derived
// from here.
fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
std::string Tool() { return (BuildDir() / "wym").string(); }
// The native updaters: the standard one, and the one that also reads the
// extended difference layout (the builder's default).
std::string Updater() { return (BuildDir() / "wymupd").string(); }
std::string ExtendedUpdater() { return (BuildDir() / "wymupd-x").string(); }

// Single quotes do for both readers of the result: the shell, and TOML, where they make a literal
// string with no escapes. Nothing inside is escaped, so s must not hold a single quote itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// What one shell command left behind. The code stays -1 when there is no normal exit to report, so
// it can never be mistaken for a status of 0 to 255.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs a shell command in the Japanese locale (code page 932 for the updater)
// or another.
Outcome Shell(const std::string& cmd, const fs::path& scratch, const char* locale = "ja_JP.UTF-8") {
  // Both capture files have fixed names, so each call with the same scratch folder overwrites the
  // ones before. Many tests pass their root here, and a later ReadTree of that root then also
  // holds stdout.txt and stderr.txt; such tests pick single names out of the tree.
  std::string o = (scratch / "stdout.txt").string(), e = (scratch / "stderr.txt").string();
  // The braces make the redirections cover the whole command, including a leading "cd ... &&" or
  // several commands in a row. Input comes from /dev/null, so a program that asks a question gets
  // end of file instead of hanging the test. The locale is exported inside that shell alone and
  // does not touch the test process.
  int rc = std::system(
      ("export LC_ALL=" + std::string(locale) + "; { " + cmd + "; } </dev/null >" + Quote(o) + " 2>" + Quote(e))
          .c_str());
  Outcome r;
  // std::system returns a wait status, not an exit code: an exit with 1 arrives as 256 and has to
  // be unpacked. A shell ended by a signal, or a failure of std::system itself, gives -1.
  r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream a(o), b(e);
  std::stringstream sa, sb;
  sa << a.rdbuf();
  sb << b.rdbuf();
  r.out = sa.str();
  r.err = sb.str();
  return r;
}

// Writes the files of the tree over whatever is there and removes nothing. Some callers rely on
// that to add a file beside existing ones; callers that need exactly this tree must call
// remove_all first. All files get the current time, not that of any earlier copy.
void WriteTree(const fs::path& root, const Tree& t) {
  fs::create_directories(root);
  for (const auto& [name, content] : t) {
    // Tree names are UTF-8, and u8path takes them as such. The parent folders must exist before
    // the stream is opened, since ofstream does not create them.
    fs::path p = root / fs::u8path(name);
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of the statement. A
    // command started right afterwards sees the full content.
    std::ofstream(p, std::ios::binary) << content;
  }
}

// The inverse of WriteTree, so that two trees can be compared with ==. Only regular files are
// entered: an empty folder leaves no trace, and a link to a file appears under the link's name
// with the content of its target.
Tree ReadTree(const fs::path& root) {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    // For an empty file this inserts nothing and sets the stream's fail bit, but str() still
    // returns "". The file is therefore entered with empty content and stays distinct from one
    // that is absent.
    ss << in.rdbuf();
    t[fs::relative(e.path(), root).generic_u8string()] = ss.str();
  }
  return t;
}

// Gives n bytes that look random but depend on the seed alone, so tests can name the same content
// again instead of keeping it. A shorter result is the start of a longer one from the same seed,
// and two different seeds stand for unrelated files.
std::string Bin(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which the language defines, so the sequence is the
    // same on each run. The byte comes from bits 16 to 23, because the low bits of such a
    // generator repeat quickly. From seed 1 the state becomes 0x41C67EA6 and the first byte is
    // 0xC6.
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

// The old tree is what is installed before the update, and next is both the builder's input and
// the exact result expected in the installation.
struct TreePair {
  const char* name;
  Tree old, next;
};

std::vector<TreePair> Pairs() {
  const std::string exe = Bin(40000, 1);
  // An insertion in the middle: 100 bytes at offset 20000 give way to 500 others. The file grows
  // from 40000 to 40400 bytes and the unchanged tail moves by 400, so the difference has to find
  // matching data at another offset.
  std::string exe2 = exe.substr(0, 20000) + Bin(500, 2) + exe.substr(20100);
  return {
      {"changed, added and deleted in subfolders",
       {{"app.exe", exe}, {"lib/core.dll", Bin(9000, 3)}, {"lib/old.dll", Bin(100, 4)}, {"readme.txt", "v1\r\n"}},
       {{"app.exe", exe2},
        {"lib/core.dll", Bin(9000, 5)},
        {"lib/new/deep/plugin.dll", Bin(3000, 6)},
        {"readme.txt", "v2\r\n"}}},
      {"empty files and a file that becomes empty",
       {{"empty.dat", ""}, {"shrinks.dat", Bin(5000, 7)}, {"keep.txt", "same"}},
       {{"empty.dat", ""}, {"shrinks.dat", ""}, {"keep.txt", "same"}, {"new-empty.dat", ""}}},
      {"names with spaces and Japanese names",
       {{"My Documents/read me.txt", "alt"}, {"データ/設定.ini", "[a]\r\nx=1\r\n"}, {"削除.txt", "bye"}},
       {{"My Documents/read me.txt", "neu"}, {"データ/設定.ini", "[a]\r\nx=2\r\n"}, {"新規 ファイル.txt", "hi"}}},
  };
}

// One way to build a package. The entries of the table below give three values and leave extended
// at its default; BothLayouts then sets it for each copy.
struct Flavour {
  int version;
  const char* compression;
  const char* verify;
  bool extended = true;  // the difference layout, and the updater that reads it
};

// Writes the description for one run. Top-level keys must all come before [[rule]], because in
// TOML a key after a table heading belongs to that table. The rule holds the absolute path of this
// run's installation, so the package finds that folder and needs no search or question.
std::string Describe(const Flavour& f, const fs::path& oldDir, const fs::path& newDir, const fs::path& target) {
  std::string winTarget = target.string();
  std::ostringstream d;
  d << "version = " << f.version << "\n"
    << "title = \"Round Trip\"\nold_version = \"1.0\"\nnew_version = \"2.0\"\n"
    << "old = " << Quote(oldDir.string()) << "\nnew = " << Quote(newDir.string()) << "\n"
    << "verify = \"" << f.verify << "\"\n";
  // The key is left out below version 200, where the builder refuses zlib (the Validation test has
  // that case). All entries for the earlier versions ask for "none", so nothing is lost by leaving
  // it out.
  if (f.version >= 200) d << "compression = \"" << f.compression << "\"\n";
  // Nothing is written for the extended layout, so those runs also show that it is what the
  // builder takes when the description is silent.
  if (!f.extended) d << "layout = \"standard\"\n";
  d << "[[rule]]\nkind = \"special\"\nfolder = \"none\"\npath = " << Quote(winTarget) << "\n";
  return d.str();
}

class TreeRoundTrip : public ::testing::TestWithParam<Flavour> {};

// Builds, inspects and runs one package for each tree pair. The programs are checked first, so a
// missing build product fails with its path instead of as an odd shell error. A failed ASSERT ends
// the whole test for this flavour, including the tree pairs that follow.
TEST_P(TreeRoundTrip, UpdaterTurnsOldTreeIntoNewOne) {
  ASSERT_TRUE(fs::exists(Tool())) << Tool();
  ASSERT_TRUE(fs::exists(Updater())) << Updater();
  ASSERT_TRUE(fs::exists(ExtendedUpdater())) << ExtendedUpdater();
  const Flavour f = GetParam();
  for (const TreePair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    // Each pair has a folder of its own, gone at the end of the pass, so no file of one pair can
    // make the next one succeed.
    wym::test::TempDir tmp;
    fs::path root = tmp.Path();
    // The folder names hold a space on purpose of coverage: each path goes through the
    // description, the command line and the updater with it. The installation is made by cp -a
    // below rather than by WriteTree, because the date-size flavours compare file times and
    // WriteTree would give new ones.
    fs::path oldDir = root / "old tree", newDir = root / "new tree", target = root / "installed";
    WriteTree(oldDir, pair.old);
    WriteTree(newDir, pair.next);
    // The installation is a copy of the old tree with its times.
    ASSERT_EQ(std::system(("cp -a " + Quote(oldDir.string()) + " " + Quote(target.string())).c_str()), 0);
    std::ofstream(root / "p.toml") << Describe(f, oldDir, newDir, target);
    fs::path exe = root / "Update.exe";
    Outcome b = Shell(Quote(Tool()) + " build " + Quote((root / "p.toml").string()) + " -o " + Quote(exe.string()) +
                          " --stub " + Quote(f.extended ? ExtendedUpdater() : Updater()),
                      root);
    ASSERT_EQ(b.code, 0) << b.err;
    Outcome i = Shell(Quote(Tool()) + " info " + Quote(exe.string()), root);
    // The check is that the other layout is not named. It therefore also holds for a package in
    // which info names no layout at all, as one without updated files may be.
    EXPECT_EQ(i.out.find(f.extended ? "layout: standard" : "layout: extended"), std::string::npos) << i.out;
    // Signing pads to 8 bytes before its certificate table: a file that ends
    // on that boundary keeps its package digest last.
    EXPECT_EQ(fs::file_size(exe) % 8, 0u);
    Outcome u = Shell("chmod +x " + Quote(exe.string()) + " && " + Quote(exe.string()) + " -F", root);
    ASSERT_EQ(u.code, 0) << u.out << u.err;
    // Comparing whole trees covers four things at once: changed files have their new bytes, added
    // ones exist, deleted ones are gone, and nothing else, such as a backup or temporary file,
    // stays behind. Empty folders are not noticed.
    EXPECT_EQ(ReadTree(target), pair.next) << u.out;
    // The package's own texts: Japanese on a system of code page 932 (the
    // updater's built-in ones below version 120).
    EXPECT_NE(u.out.find("\xE5\xB7\xAE\xE5\x88\x86\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAE"
                         "\xE9\x81\xA9\xE7\x94\xA8\xE3\x81\x8C\xE7\xB5\x82\xE4\xBA\x86"),
              std::string::npos)
        << u.out;
  }
}

// A package of version 120 or later speaks the system's language: English
// on a Western system (the first block, code page 1252, serves every system
// that no block matches), Japanese on a system of code page 932.
TEST(Languages, EnglishFirstAndJapaneseFor932) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  const Tree v1 = {{"a.txt", "one"}}, v2 = {{"a.txt", "two"}};
  WriteTree(root / "v1", v1);
  WriteTree(root / "v2", v2);
  // The folders are given as plain names and the command does not change directory, so the builder
  // has to take them relative to the description. No package version is given either, so the
  // language blocks come from the builder's defaults.
  std::ofstream(root / "p.toml")
      << "title = \"App\"\nold_version = \"1.0\"\nnew_version = \"1.1\"\nold = \"v1\"\nnew = \"v2\"\n"
      << "[[rule]]\nkind = \"special\"\nfolder = \"none\"\npath = " << Quote((root / "inst").string()) << "\n";
  fs::path exe = root / "Update.exe";
  Outcome b = Shell(Quote(Tool()) + " build " + Quote((root / "p.toml").string()) + " -o " + Quote(exe.string()) +
                        " --stub " + Quote(ExtendedUpdater()),
                    root);
  ASSERT_EQ(b.code, 0) << b.err;
  const struct {
    const char* locale;
    const char* finished;
  } runs[] = {{"C.UTF-8", "The update has finished."},
              {"ja_JP.UTF-8",
               "\xE5\xB7\xAE\xE5\x88\x86\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAE"
               "\xE9\x81\xA9\xE7\x94\xA8\xE3\x81\x8C\xE7\xB5\x82\xE4\xBA\x86"}};
  // The same program runs under both locales; only LC_ALL differs. That shows the language is
  // picked when the update runs, not when it is built.
  for (const auto& run : runs) {
    SCOPED_TRACE(run.locale);
    // The run before has already brought this folder to the new release, so it is emptied and
    // filled with the old one again.
    fs::remove_all(root / "inst");
    WriteTree(root / "inst", v1);
    Outcome u = Shell(Quote(exe.string()) + " -F", root, run.locale);
    EXPECT_EQ(u.code, 0) << u.out << u.err;
    EXPECT_NE(u.out.find(run.finished), std::string::npos) << u.out;
    EXPECT_EQ(ReadTree(root / "inst"), v2);
  }
  Outcome info = Shell(Quote(Tool()) + " info " + Quote(exe.string()), root);
  EXPECT_NE(info.out.find("1019: The update has finished."), std::string::npos) << info.out;
  // The comparison below starts at the first language block, so a code_page line printed earlier
  // for the package as a whole cannot stand in for a block's own.
  const size_t blocks = info.out.find("language:");
  ASSERT_NE(blocks, std::string::npos) << info.out;
  EXPECT_LT(info.out.find("code_page: 1252", blocks), info.out.find("code_page: 932", blocks)) << info.out;
}

// Twelve combinations of version, compression and check. zlib appears with version 200 alone,
// since earlier versions do not take it. A new entry must differ from the others in one of its
// three values, or two tests would get the same name.
const Flavour kFlavours[] = {
    {100, "none", "md5"}, {110, "none", "md5"},       {120, "none", "date-size"}, {130, "none", "md5"},
    {140, "none", "md5"}, {150, "none", "date-size"}, {152, "none", "md5"},       {155, "none", "md5"},
    {156, "none", "md5"}, {200, "none", "md5"},       {200, "zlib", "md5"},       {200, "zlib", "date-size"},
};
// Doubles the table: twelve flavours in two layouts make 24 tests. The loop takes each entry by
// value, so setting the layout changes the copy and leaves the constant table as it is.
std::vector<Flavour> BothLayouts() {
  std::vector<Flavour> all;
  for (bool extended : {true, false})
    for (Flavour f : kFlavours) {
      f.extended = extended;
      all.push_back(f);
    }
  return all;
}

// GoogleTest takes only letters, digits and underscores in a parameter's name and needs each name
// to be unique. The hyphen in "date-size" is why that value is spelled anew here. Version 200 with
// zlib, date-size and the extended layout becomes v200_zlib_datesize_extended.
INSTANTIATE_TEST_SUITE_P(Versions, TreeRoundTrip, ::testing::ValuesIn(BothLayouts()), [](const auto& info) {
  return "v" + std::to_string(info.param.version) + "_" + info.param.compression + "_" +
         (info.param.verify[0] == 'm' ? "md5" : "datesize") + (info.param.extended ? "_extended" : "_standard");
});

// Two steps in one batch: applied to 1.0 both run; applied to 1.1 the first
// finds its files already current (its deleted file is gone, which it may
// ignore) and the second takes the installation to 1.2. The first step is
// in the standard layout, the second in the extended one: the batch needs
// the extended updater, a batch of the first alone does not.
TEST(Batch, AppliesEachStepThatMatches) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  // The three trees differ so that each step has work of every kind to do: from v1 to v2 a.bin
  // shrinks to 3002 bytes, b.txt goes and c.txt comes; from v2 to v3 both files change and one is
  // added in a new folder.
  const Tree v1 = {{"a.bin", Bin(6000, 10)}, {"b.txt", "one"}};
  const Tree v2 = {{"a.bin", Bin(6000, 10).substr(0, 3000) + "XX"}, {"c.txt", "two"}};
  const Tree v3 = {{"a.bin", "third"}, {"c.txt", "three"}, {"d/e.txt", "new"}};
  WriteTree(root / "v1", v1);
  WriteTree(root / "v2", v2);
  WriteTree(root / "v3", v3);
  fs::path target = root / "inst";
  // Builds the bare package for one step and returns its path. Its files are named after the
  // source folder, so v1 gives v1.toml and v1.pkg and the two steps do not overwrite each other.
  // The lambda returns a value, so it has to use EXPECT: ASSERT needs a function that returns
  // void.
  auto step = [&](const char* from, const char* to, const char* oldName, const char* newName, const char* layout) {
    std::ostringstream d;
    d << "title = \"B\"\nold_version = \"" << oldName << "\"\nnew_version = \"" << newName << "\"\n"
      << "layout = \"" << layout << "\"\n"
      << "old = " << Quote((root / from).string()) << "\nnew = " << Quote((root / to).string()) << "\n"
      << "ignore_missing_delete = true\n"
      << "[[rule]]\nkind = \"special\"\nfolder = \"none\"\npath = " << Quote(target.string()) << "\n";
    fs::path toml = root / (std::string(from) + ".toml"), pkg = root / (std::string(from) + ".pkg");
    std::ofstream(toml) << d.str();
    Outcome r =
        Shell(Quote(Tool()) + " build " + Quote(toml.string()) + " --package-only -o " + Quote(pkg.string()), root);
    EXPECT_EQ(r.code, 0) << r.err;
    return pkg.string();
  };
  // The order of the packages matters later: the batch is given the steps from oldest to newest,
  // and the first one's result is what the second one expects to find.
  std::string p1 = step("v1", "v2", "1.0", "1.1", "standard"), p2 = step("v2", "v3", "1.1", "1.2", "extended");
  fs::path exe = root / "Batch.exe";
  const std::string batch = Quote(Tool()) + " batch " + Quote(p1) + " " + Quote(p2) + " -o " + Quote(exe.string());
  // This attempt comes before the one that succeeds and uses the same output name. That order is
  // what lets the check below show that a refused batch leaves no file.
  Outcome refused = Shell(batch + " --stub " + Quote(Updater()), root);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("does not read the extended difference layout"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(exe));
  // The counterpart to the refusal: the same standard updater is accepted once the batch holds the
  // standard package alone, so the refusal above depends on the content of the batch.
  Outcome alone = Shell(Quote(Tool()) + " batch " + Quote(p1) + " -o " + Quote((root / "One.exe").string()) +
                            " --stub " + Quote(Updater()),
                        root);
  EXPECT_EQ(alone.code, 0) << alone.err;
  Outcome b = Shell(batch + " --stub " + Quote(ExtendedUpdater()), root);
  ASSERT_EQ(b.code, 0) << b.err;
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  // Both starts must end at v3. From v1 the two steps build on each other; from v2 the first has
  // nothing left to do and must not stop the second.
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
  // The updated files' data, named by their layouts.
  EXPECT_NE(info.out.find("\"layout\": \"standard\""), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"layout\": \"extended\""), std::string::npos) << info.out;
}

// Every input that would give an update that cannot work is refused before
// anything is written, with one line that names the file (and, for the
// description, the line); doubtful inputs warn, and --strict refuses them.
TEST(Validation, EachCaseHasItsMessageExitCodeAndOutput) {
  const std::string base = "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\nnew = \"n\"\n";
  // One byte over the limit of 255.
  const std::string longText(256, 'a');
  // 128 three-byte characters: 384 bytes of UTF-8, 256 bytes in code page 932.
  std::string jp;
  for (int i = 0; i < 128; ++i) jp += "\xE3\x81\x82";  // HIRAGANA A
  using Setup = std::function<void(const fs::path& root)>;
  // Makes a setup that puts one more file beside the x already in the new folder, so the case has
  // a normal change as well as the odd name. The closure captures by value, since it runs long
  // after these parameters are gone.
  auto addNew = [](std::string name, std::string content = "new") -> Setup {
    return [=](const fs::path& root) { WriteTree(root / "n", {{name, content}}); };
  };
  // The target is stored in the link as written and is read relative to the link's own folder:
  // "../target.bin" in n leads to target.bin in the root. The second argument is the place of the
  // link, relative to the root.
  auto link = [](std::string target, std::string at) -> Setup {
    return [=](const fs::path& root) { fs::create_symlink(target, root / at); };
  };
  // The older-files row: every changed file of the new folder older than in the old one.
  auto swapped = [](const fs::path& root) {
    // Runs after the loop has written both files, which are otherwise nearly the same age. A whole
    // day leaves no doubt about which is older, whatever the resolution of the file system's
    // times.
    fs::last_write_time(root / "n" / "x", fs::last_write_time(root / "o" / "x") - std::chrono::hours(24));
  };
  // The man page and the completion, made from the builder's help as the build makes them.
  const std::string gen = "python3 " + Quote(WYM_SOURCE_DIR "/scripts/gen_man.py") + " " + Quote(Tool()) +
                          " m.1 --completion c.bash --doc-dir /opt/w/share/doc/wym && ";
  // Calls the completion function twice with the words bash would pass, the last one empty because
  // nothing is typed yet. COMP_CWORD keeps its 3 for the second call. The equals signs mark both
  // ends of the list, so an extra or missing offer fails; the output goes to standard error
  // because the loop looks only there.
  const std::string complete = gen +
                               "bash -c 'source ./c.bash; COMP_WORDS=(wym build --layout \"\"); COMP_CWORD=3; _wym; "
                               "echo \"=${COMPREPLY[*]}=\"; COMP_WORDS=(wym diff --layout \"\"); _wym; "
                               "echo \"=${COMPREPLY[*]}=\"' >&2";
  // The build command that the sample gives, run as it stands from the source tree
  // (with the native extended updater when the Windows one is not built).
  const std::string sample = WYM_SOURCE_DIR "/examples/sample-app.toml";
  std::string sampleCommand;
  {
    std::ifstream in(sample);
    // The sample gives its command in a line of its own text, so whatever stands before "build/"
    // is cut off. If several lines match, the last one counts.
    for (std::string line; std::getline(in, line);)
      if (line.find("build/native/wym build") != std::string::npos) sampleCommand = line.substr(line.find("build/"));
    const fs::path win = fs::path(WYM_SOURCE_DIR) / "build/win64/wymupd-x.exe";
    // The lengths in the two replacements are those of the texts searched for:
    // "build/win64/wymupd-x.exe" has 24 characters and "build/native/wym" has 16. If either path
    // changes, its number must change with it. The tool's path is replaced only at the start of
    // the command.
    if (!fs::exists(win) && sampleCommand.find("build/win64/wymupd-x.exe") != std::string::npos)
      sampleCommand.replace(sampleCommand.find("build/win64/wymupd-x.exe"), 24, ExtendedUpdater());
    if (sampleCommand.find("build/native/wym") == 0) sampleCommand.replace(0, 16, Tool());
  }
  // One row of the table. The loop below first writes the standard trees, then calls setup, then
  // writes toml as p.toml, then forms the command from args. Fields after written may be left out.
  struct Case {
    const char* name;
    std::string toml;
    // May be null when the standard trees are enough.
    Setup setup;
    // After the description; "-o OUT" and a native --stub are added unless it
    // names its own. "!..." is the whole command line after wym, "$..." a shell command.
    std::string args;
    // An empty text checks nothing about the output. Lines may match in any order and anywhere in
    // standard error.
    std::string expect;  // each line of it is found in what the builder printed
    int code;
    // Looked at only if nothing was at the output path before the command ran.
    bool written;
    // The exact number of lines on standard error, compared only for exit code 1. Warnings that go
    // with a success and usage errors with code 2 are not counted.
    int lines = 1;  // of a failure
  } cases[] = {
      // The description: the file, the line and the field.
      {"missing description file", "", nullptr, "@nope.toml", "cannot open nope.toml: No such file or directory", 1,
       false},
      {"not TOML", "title = \n", nullptr, "", "p.toml:1:", 1, false},
      {"missing folder", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"nowhere\"\nnew = \"n\"\n",
       nullptr, "", "p.toml:4: old: folder", 1, false},
      {"unknown key", base + "colour = \"red\"\n", nullptr, "", "p.toml:6: colour: unknown key", 1, false},
      {"not true or false", base + "delete_backups = \"yes\"\n", nullptr, "",
       "p.toml:6: delete_backups: must be true or false", 1, false},
      {"text longer than 255 bytes", base + "copyright = \"" + longText + "\"\n", nullptr, "",
       "p.toml:6: copyright: is 256 bytes", 1, false},
      {"Japanese text over 255 bytes", base + "copyright = \"" + jp + "\"\n", nullptr, "",
       "copyright: is 256 bytes long in code page 932", 1, false},
      {"face name too long", base + "[[language]]\nface = \"" + std::string(32, 'F') + "\"\n", nullptr, "",
       "p.toml:7: language[1].face", 1, false},
      {"language block below version 120", "version = 110\n" + base + "[[language]]\n", nullptr, "",
       "p.toml:7: language: language blocks need package version 120", 1, false},
      {"rule of unknown kind", base + "[[rule]]\nkind = \"telepathy\"\n", nullptr, "", "p.toml:7: rule[1].kind", 1,
       false},
      {"unknown key in a rule", base + "[[rule]]\nkind = \"ask\"\npath = \"x\"\n", nullptr, "",
       "p.toml:8: rule[1].path: unknown key", 1, false},
      {"zlib below version 200", base + "version = 155\ncompression = \"zlib\"\n", nullptr, "", "p.toml:7: compression",
       1, false},
      {"unknown layout", base + "layout = \"best\"\n", nullptr, "", "p.toml:6: layout: must be \"extended\" or", 1,
       false},
      {"title outside ASCII with an English block",
       "title = \"\xE6\x9B\xB4\xE6\x96\xB0\"\n" + base.substr(base.find('\n') + 1), nullptr, "",
       "p.toml:1: title: is not ASCII", 0, true},
      // The folders.
      {"the same folder twice", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"n\"\nnew = \"./n\"\n",
       nullptr, "", "the old and the new folder are the same folder", 1, false},
      {"an empty new folder", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\nnew = \"e\"\n",
       [](const fs::path& root) { fs::create_directories(root / "e"); }, "", "the new folder holds no files", 1, false},
      {"nothing differs", "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\nnew = \"o2\"\n",
       [](const fs::path& root) {
         // The same single file as in the old folder, so old and new are different folders with
         // equal content.
         WriteTree(root / "o2", {{"x", "1"}});
       },
       "", "the package changes nothing", 0, true},
      {"a character Windows forbids", base, addNew("a<b.txt"), "", "n/a<b.txt: the name holds '<'", 1, false},
      {"a backslash in a name", base, addNew("a\\b"), "", "the name holds '\\'", 1, false},
      {"a control character", base, addNew("a\x01z"), "", "a control character", 1, false},
      {"a device name with an extension", base, addNew("lib/Con.txt"), "", "\"Con.txt\" is a device name", 1, false},
      {"a device name as a folder", base, addNew("LPT1/x.txt"), "", "\"LPT1\" is a device name", 1, false},
      {"a trailing dot", base, addNew("readme."), "", "ends with a dot", 1, false},
      {"a trailing space", base, addNew("readme "), "", "ends with a space", 1, false},
      {"names equal but for case", base,
       [](const fs::path& root) {
         // Needs a file system that tells upper from lower case; otherwise the second file
         // replaces the first and there is nothing to refuse.
         WriteTree(root / "n", {{"Readme.txt", "a"}, {"README.TXT", "b"}});
       },
       "", "the same name as", 1, false},
      {"names equal but for case outside ASCII", "code_page = 1252\n" + base,
       [](const fs::path& root) {
         // Small and capital a-umlaut. Both names fit code page 1252, so the refusal has to come
         // from comparing case beyond ASCII and not from a character that the code page lacks.
         WriteTree(root / "n", {{"\xC3\xA4.txt", "a"}, {"\xC3\x84.txt", "b"}});
       },
       "", "the same name as", 1, false},
      {"a name the code page cannot hold", base, addNew("\xF0\x9F\x98\x80.txt"), "",
       "the name has characters that code page 932 cannot hold", 1, false},
      {"a name outside ASCII", base, addNew("\xE3\x83\x87.txt"), "",
       "not ASCII: they work only on systems of code page 932", 0, true},
      {"a name outside ASCII, strict", base, addNew("\xE3\x83\x87.txt"), "--strict",
       "not ASCII: they work only on systems of code page 932 (an error with --strict)", 1, false},
      {"an empty folder", base, [](const fs::path& root) { fs::create_directories(root / "n" / "logs"); }, "",
       "n/logs: an empty folder", 0, true},
      {"a link to a file is its content", base, link("../target.bin", "n/linked.bin"), "", "", 0, true},
      {"a dangling link", base, link("nowhere", "n/dead"), "", "n/dead: a symbolic link to nothing", 1, false},
      {"a link to the folder that holds it", base, link(".", "n/again"), "",
       "n/again: a symbolic link to a folder that holds it", 1, false},
      {"a loop of links", base, [](const fs::path& root) { fs::create_symlink("a", root / "n" / "a"); }, "",
       "a loop of symbolic links", 1, false},
      // The stub and the output.
      {"no stub at all", base, nullptr, "-o OUT", "no updater program: none named with --stub, and no wymupd-x.exe", 1,
       false},
      {"the standard updater for extended data", base, nullptr, "-o OUT --stub " + Quote(Updater()),
       "wymupd: this updater does not read the extended difference layout", 1, false},
      {"the standard updater for standard data", base, nullptr, "-o OUT --layout standard --stub " + Quote(Updater()),
       "", 0, true},
      {"the standard updater for a standard description", base + "layout = \"standard\"\n", nullptr,
       "-o OUT --stub " + Quote(Updater()), "", 0, true},
      {"the standard updater for a package without updates", base,
       [](const fs::path& root) {
         // Brings x back to its old content, so the package adds a file but updates none. With no
         // difference data inside, the layout does not matter and the standard updater is enough.
         WriteTree(root / "n", {{"x", "1"}, {"y.txt", "new"}});
       },
       "-o OUT --stub " + Quote(Updater()), "", 0, true},
      {"a stub that is no program", base, nullptr, "-o OUT --stub p.toml", "p.toml: not a program", 1, false},
      {"a Windows program without the updater's mark", base,
       [](const fs::path& root) {
         // The least that passes for a Windows program: the MZ letters, the offset of the PE
         // header at 0x3C, and the PE signature at that offset, 0x40. All else is zero, so the
         // file gets past the "not a program" check and is refused for lacking the updater's mark.
         std::string pe(0x200, '\0');
         pe[0] = 'M';
         pe[1] = 'Z';
         pe[0x3C] = 0x40;
         // The length is given because the text holds zero bytes: without it the string would end
         // after "PE".
         pe.replace(0x40, 4, std::string("PE\0\0", 4));
         std::ofstream(root / "other.exe", std::ios::binary) << pe;
       },
       "-o OUT --stub other.exe", "other.exe: a program, but not the updater", 1, false},
      {"a stub larger than the program image", base, nullptr, "-o OUT --stub " + Quote(Tool()),
       "an updater program is at most 172032", 1, false},
      {"output onto a link", base, link("target.bin", "Out.exe"), "", "Out.exe: a symbolic link", 1, false},
      {"output onto a folder", base, [](const fs::path& root) { fs::create_directories(root / "Out.exe"); }, "",
       "Out.exe: not a regular file", 1, false},
      {"an output folder that does not exist", base, nullptr, "-o nowhere/Out.exe",
       "wym: nowhere/Out.exe: the output's folder nowhere does not exist", 1, false},
      // Every problem of a description at once, each on its line.
      {"every problem of a description", base + "colour = 1\ndelete_backups = \"yes\"\nlevel = 40\n", nullptr, "",
       "p.toml:6: colour: unknown key\np.toml:7: delete_backups: must be true or false\n"
       "p.toml:8: level: must lie between 1 and 12",
       1, false, 3},
      {"every problem of a batch description",
       "title = \"T\"\nnew_version = \"2\"\nnew = \"n\"\nmax_steps = 0\n[[from]]\nversion = \"2\"\nfolder = \"o\"\n"
       "[[from]]\nfolder = \"nowhere\"\n[[from]]\nversion = \"1\"\nfolder = \"o\"\narchive = \"o.zip\"\n",
       nullptr, "",
       "p.toml:4: max_steps: must lie between 1 and 64\np.toml:6: from[1].version: names a version twice\n"
       "from[2].version: is missing\np.toml:9: from[2].folder: folder\n"
       "from[3]: give the release's folder or its archive (one of them)",
       1, false, 5},
      {"problems of the description and the output together", base + "colour = 1\n", nullptr, "-o nowhere/Out.exe",
       "nowhere/Out.exe: the output's folder\np.toml:6: colour: unknown key", 1, false, 2},
      // Numbers: only those of a named value.
      {"display_mode out of range", base + "display_mode = 250\n", nullptr, "",
       "p.toml:6: display_mode: must be one of after-search (3), before-confirmation (0)", 1, false},
      {"verify out of range", base + "verify = 7\n", nullptr, "",
       "p.toml:6: verify: must be one of date-size (1), md5 (0)", 1, false},
      {"verify by its number", base + "verify = 1\n", nullptr, "", "", 0, true},
      {"a rule's folder out of range", base + "[[rule]]\nkind = \"special\"\nfolder = 9\npath = \"x\"\n", nullptr, "",
       "p.toml:8: rule[1].folder: must be one of", 1, false},
      {"a code page this system cannot convert", base + "code_page = 12345\n", nullptr, "",
       "p.toml:6: code_page: code page 12345 is not one", 1, false},
      // A downgrade builds, with a word.
      {"new version older than old",
       "title = \"T\"\nold_version = \"2.0\"\nnew_version = \"1.9\"\nold = \"o\"\nnew = \"n\"\n", nullptr, "",
       "wym: warning: p.toml: new_version 1.9 is older than old_version 2.0", 0, true},
      {"folders that look swapped", base, swapped, "", "every changed file is older here than in the old folder", 0,
       true},
      // Usage.
      {"no output named", base, nullptr, "--stub " + Quote(ExtendedUpdater()), "wym: --output is required", 2, false},
      {"an unknown option", base, nullptr, "--colour", "wym: ", 2, false},
      {"an unknown command", base, nullptr, "!frob x",
       "wym: unknown command 'frob'; the commands are build, batch, info, diff, apply-diff", 2, false},
      // The manual, the completion and the sample, from the same option tables.
      {"completion offers for --layout what each command takes", base, nullptr, "$" + complete,
       "=extended standard=\n=extended standard 110 109 200 201 202 203=", 0, false},
      {"the manual and the completion carry the signing options", base, nullptr,
       "$" + gen +
           "grep -e sign -e timestamp m.1 >&2; bash -c 'source ./c.bash; COMP_WORDS=(wym build --si); "
           "COMP_CWORD=2; _wym; echo \"=${COMPREPLY[*]}=\"' >&2",
       "\\fB\\-\\-sign FILE\\fR\n\\fB\\-\\-sign\\-password\\-env NAME\\fR\n\\fB\\-\\-timestamp URL\\fR\n"
       "\\fB\\-\\-sign\\-command COMMAND\\fR\n=--sign --sign-password-env --sign-command=",
       0, false},
      {"the manual gives --layout its own entry", base, nullptr, "$" + gen + "grep -A3 'package\\\\-only' m.1 >&2",
       "write the bare package, for wym batch\n.TP\n\\fB\\-\\-layout LAYOUT:{extended,standard}", 0, false},
      {"the manual names the examples where they are installed", base, nullptr, "$" + gen + "grep examples/ m.1 >&2",
       "/opt/w/share/doc/wym/examples/", 0, false},
      {"the sample builds with the command it gives", base, nullptr,
       "$cd " + Quote(WYM_SOURCE_DIR) + " && " + sampleCommand.substr(0, sampleCommand.find(" -o ")) + " -o OUT", "", 0,
       true},
      {"the sample shows the keys that are easy to miss", base, nullptr,
       "$for k in notice_file success_file failure_file layout title class; do grep -q \"$k = \" " + Quote(sample) +
           " || { echo \"no $k\" >&2; exit 1; }; done",
       "", 0, false},
  };
  // The order of the steps below matters. The trees exist before setup, which adds to them or
  // changes them, and the output path is examined after setup, which may have put a link or folder
  // there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wym::test::TempDir tmp;
    fs::path root = tmp.Path();
    // With x changed from "1" to "2", the standard trees build without a complaint. Whatever a
    // case reports comes from its own description, setup or arguments.
    WriteTree(root / "o", {{"x", "1"}});
    WriteTree(root / "n", {{"x", "2"}});
    // Something for the links of some cases to point at, with known content so that writing
    // through a link would show.
    std::ofstream(root / "target.bin") << "target";
    if (c.setup) c.setup(root);
    std::ofstream(root / "p.toml") << c.toml;
    fs::path out = root / "Out.exe";
    std::string description = "p.toml", args = c.args;
    // "@nope.toml" names another description in place of p.toml. The arguments are then emptied,
    // so the usual updater and output are still added below.
    if (!args.empty() && args[0] == '@') {
      description = args.substr(1);
      args.clear();
    }
    // Zero for an ordinary build; otherwise the mark that says how the rest of args is to be read.
    // The mark is removed before the command is formed.
    const char form = !args.empty() && (args[0] == '!' || args[0] == '$') ? args[0] : 0;
    if (form) args.erase(0, 1);
    // A case that writes "-o OUT" itself takes full charge of its updater: this is how "no stub at
    // all" gets none. Another output, such as "-o nowhere/Out.exe", still gets the native updater
    // added.
    if (args.find("-o OUT") == std::string::npos && args.find("--stub") == std::string::npos && !form)
      args += " --stub " + Quote(ExtendedUpdater());
    // OUT becomes the absolute output path, which holds even for a shell command that changes to
    // the source tree. Cases that expect code 2 get no output added, or the one about a missing
    // --output could not happen.
    if (args.find("-o OUT") != std::string::npos)
      args.replace(args.find("-o OUT"), 6, "-o " + Quote(out.string()));
    else if (c.code != 2 && args.find("-o ") == std::string::npos && !form)
      args += " -o " + Quote(out.string());
    // symlink_status looks at the link itself, so a link at the output path counts as present even
    // if its target is missing.
    const bool outWasThere = fs::exists(fs::symlink_status(out));
    const std::string command = form == '$'   ? args
                                : form == '!' ? Quote(Tool()) + " " + args
                                              : Quote(Tool()) + " build " + description + " " + args;
    // Running inside the root lets the cases use relative names and keeps the temporary path out
    // of the expected messages: "p.toml:6:" instead of a path that changes with each run.
    Outcome r = Shell("cd " + Quote(root.string()) + " && " + command, root);
    EXPECT_EQ(r.code, c.code) << r.err;
    std::istringstream expected(c.expect);
    // Each line of the expectation is looked for by itself, so the order of the messages and the
    // text around them are left open.
    for (std::string piece; std::getline(expected, piece);) EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
    if (c.code == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.lines) << r.err;
    }
    if (!outWasThere) {
      EXPECT_EQ(fs::exists(out), c.written);
    }
    // The output path was already taken by a link or a folder. The link leads to target.bin, so
    // unchanged content shows that nothing was written through it. Indexing the tree gives "" for
    // a missing file, which fails the comparison as well.
    if (outWasThere) {
      EXPECT_EQ(ReadTree(root)["target.bin"], "target");
    }
    // No temporary output may be left after success or failure. The comparison is arranged to fail
    // for .part alone: its extension is compared with ".none", any other with itself. A failure
    // prints the path of the leftover file.
    for (const auto& e : fs::directory_iterator(root))
      EXPECT_EQ(e.path().extension(), e.path().extension() == ".part" ? ".none" : e.path().extension()) << e.path();
  }
}

// Without --stub the builder takes the Windows updater beside it: the one
// that reads the extended layout for a package with extended data, the
// standard one for any other (here native stand-ins under their names).
TEST(Stub, TheDefaultFollowsTheLayout) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  // The tool looks for the updaters in its own folder, so a copy of it is run from a folder whose
  // content the test controls. The build folder itself stays untouched.
  fs::create_directories(root / "bin");
  fs::copy_file(Tool(), root / "bin" / "wym");
  fs::copy_file(Updater(), root / "bin" / "wymupd.exe");
  fs::copy_file(ExtendedUpdater(), root / "bin" / "wymupd-x.exe");
  // One file changes, one stays and one is added, so a build from these folders has difference
  // data and its layout matters.
  WriteTree(root / "o", {{"a.bin", Bin(3000, 1)}, {"same.txt", "same"}});
  WriteTree(root / "n", {{"a.bin", Bin(3000, 1).substr(0, 2000) + "changed"}, {"same.txt", "same"}, {"b.txt", "b"}});
  // The key for the new folder is left out, so that each case can name its own.
  const std::string head = "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\n";
  const struct {
    const char* what;
    std::string toml, args;
    const char* stub;
  } cases[] = {
      {"extended by default", head + "new = \"n\"\n", "", "wymupd-x.exe"},
      {"standard on the command line", head + "new = \"n\"\n", " --layout standard", "wymupd.exe"},
      {"standard in the description", head + "new = \"n\"\nlayout = \"standard\"\n", "", "wymupd.exe"},
      {"the command line over the description", head + "new = \"n\"\nlayout = \"standard\"\n", " --layout extended",
       "wymupd-x.exe"},
      {"extended, but nothing to update", head + "new = \"o2\"\n", "", "wymupd.exe"},
  };
  // Here a.bin is the same as in the old folder; one file is only deleted and one only added. With
  // no updated file there is no difference data, and the default layout no longer calls for the
  // extended updater.
  WriteTree(root / "o2", {{"a.bin", Bin(3000, 1)}, {"c.txt", "c"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(root / "p.toml") << c.toml;
    // Neither --stub nor a full path is given: the choice of updater is the tool's own. Each case
    // writes the same Out.exe again.
    Outcome r = Shell("cd " + Quote(root.string()) + " && bin/wym build p.toml -o Out.exe" + c.args, root);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string out = ReadTree(root)["Out.exe"], stub = ReadTree(root)["bin/" + std::string(c.stub)];
    // The finished program must begin with the chosen updater, byte for byte. EXPECT_TRUE is used
    // instead of EXPECT_EQ so that a failure does not print two binary files.
    EXPECT_TRUE(out.compare(0, stub.size(), stub) == 0);
  }
  // Without the extended updater beside it, a package with extended data
  // names the program it lacks.
  fs::remove(root / "bin" / "wymupd-x.exe");
  // The first case again, the one that needs the extended updater, now removed. The standard
  // updater is still there, so the failure shows that the tool does not fall back on it.
  std::ofstream(root / "p.toml") << cases[0].toml;
  Outcome r = Shell("cd " + Quote(root.string()) + " && bin/wym build p.toml -o Out2.exe", root);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no wymupd-x.exe beside this tool"), std::string::npos) << r.err;
}

// Progress goes to standard error on a terminal only, and never with -q.
TEST(Progress, OnATerminalOnlyAndNeverQuiet) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  WriteTree(root / "o", {{"a.bin", Bin(300000, 1)}});
  WriteTree(root / "n", {{"a.bin", Bin(300000, 2)}, {"b.bin", Bin(1000, 3)}});
  std::ofstream(root / "p.toml")
      << "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\nnew = \"n\"\n";
  // This command is used both inside script(1) and, at the end, on its own. The second time Shell
  // sends standard error to a file, which is the case without a terminal.
  const std::string build = Quote(Tool()) + " build " + Quote((root / "p.toml").string()) + " --stub " +
                            Quote(ExtendedUpdater()) + " -o " + Quote((root / "Out.exe").string());
  // script(1) gives the tool a terminal; what it shows lands in the typescript.
  for (const char* quiet : {"", " -q"}) {
    SCOPED_TRACE(quiet);
    fs::remove(root / "typescript");
    // With -e, script returns the exit code of the build, so the check below is about the builder.
    // The command already holds quotes and is quoted once more, so the inner ones close the outer:
    // in ''/b/wym' build '/r/p.toml'' the paths stand outside any quotes. They must therefore hold
    // no spaces or other characters special to the shell.
    Outcome r = Shell("script -qec " + Quote(build + quiet) + " " + Quote((root / "typescript").string()), root);
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in(root / "typescript");
    std::stringstream ss;
    ss << in.rdbuf();
    // The typescript mixes both output streams, so a piece of text that belongs to the progress
    // display alone is looked for.
    const bool shown = ss.str().find("files]") != std::string::npos;
    EXPECT_EQ(shown, quiet[0] == 0) << ss.str();
    // The left side is true when neither count appears. That must be so with -q and must not be so
    // without it; a.bin is the one updated file here, so the normal run prints "1 updated".
    EXPECT_EQ(ss.str().find("2 added") == std::string::npos && ss.str().find("1 updated") == std::string::npos,
              quiet[0] != 0);
  }
  Outcome plain = Shell(build, root);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
}

// The top-level values of a description as it writes them (texts in
// double quotes), without the ones a package does not hold.
std::vector<std::pair<std::string, std::string>> DescriptionValues(const fs::path& toml) {
  std::vector<std::pair<std::string, std::string>> values;
  std::ifstream in(toml);
  std::string line;
  // Reading stops at the first line that begins with a bracket: from there on keys belong to
  // tables, not to the top level.
  while (std::getline(in, line) && (line.empty() || line[0] != '[')) {
    // The separator is looked for with its spaces. A key that is padded to align the equals signs
    // keeps its other blanks for now, and they are trimmed below.
    const size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    key.erase(key.find_last_not_of(' ') + 1);
    // Cuts off a comment after the value. A text ends with its second quote, so "md5"  # note
    // gives "md5" with both quotes; a number or truth value ends at the first space, or at the end
    // of the line. A text with an escaped quote inside would be cut too early.
    value = value.substr(0, value[0] == '"' ? value.find('"', 1) + 1 : value.find(' '));
    // The folders, the compression level, the layout and what only the updater in front carries.
    static const std::set<std::string> kNotInPackage = {"old",     "new",  "level",    "layout",
                                                        "company", "icon", "elevation"};
    if (!kNotInPackage.count(key)) values.emplace_back(key, value);
  }
  return values;
}

// info shows what the description said, with its keys and values, in the
// plain output and the same in JSON.
TEST(Info, ShowsTheDescriptionsValues) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  fs::path pkg = root / "s.pkg";
  const fs::path toml = WYM_SOURCE_DIR "/examples/sample-app.toml";
  Outcome b =
      Shell(Quote(Tool()) + " build " + Quote(toml.string()) + " --package-only -o " + Quote(pkg.string()), root);
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_NE(b.out.find("3 updated, 2 added, 1 deleted"), std::string::npos) << b.out;
  // The plain and the JSON output are made from the same package, so the loop below can hold both
  // against one list of values.
  Outcome i = Shell(Quote(Tool()) + " info " + Quote(pkg.string()), root);
  Outcome j = Shell(Quote(Tool()) + " info --json " + Quote(pkg.string()), root);
  ASSERT_EQ(i.code, 0) << i.err;
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(i.err + j.err, "");
  const auto values = DescriptionValues(toml);
  // Guards the loop that follows: if the sample were written in a way that DescriptionValues does
  // not read, the list would be short or empty and the loop would pass without checking anything.
  ASSERT_GE(values.size(), 16u);
  for (const auto& [key, value] : values) {
    SCOPED_TRACE(key);
    // Plain texts go without their quotes; JSON writes them as TOML does.
    const std::string plain = value[0] == '"' ? value.substr(1, value.size() - 2) : value;
    // The line breaks and the indentation are part of the search, so the key must be a whole line
    // in its block with nothing after the value. In JSON the comma takes that part, which also
    // means that none of these keys may come last in its object.
    EXPECT_NE(i.out.find("\n    " + key + ": " + plain + "\n"), std::string::npos) << i.out;
    EXPECT_NE(j.out.find("\n      \"" + key + "\": " + value + ",\n"), std::string::npos) << j.out;
  }
  for (const char* want :
       {"digest_ok: true", "kind: lookup", "folder: none\n", "exe: app.exe", "wait: true", "face: ＭＳ Ｐゴシック",
        "1019: Sample App の更新が終了しました.", "name: lib\\engine.dll", "failure: The update failed"})
    EXPECT_NE(i.out.find(want), std::string::npos) << want;
}

// A damaged file: what could be read is printed, one verdict line goes to
// standard error, and the exit code is 1.
TEST(Info, GivesAVerdictOnADamagedFile) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  fs::path pkg = root / "s.pkg";
  Outcome b = Shell(Quote(Tool()) + " build " + Quote(WYM_SOURCE_DIR "/examples/sample-app.toml") +
                        " --package-only -o " + Quote(pkg.string()),
                    root);
  ASSERT_EQ(b.code, 0) << b.err;
  fs::path exe = root / "b.exe";
  // The same package is given twice, so the batch holds two. That is what lets the cut below
  // damage the second while the first can still be read and printed.
  Outcome t = Shell(Quote(Tool()) + " batch " + Quote(pkg.string()) + " " + Quote(pkg.string()) + " --stub " +
                        Quote(ExtendedUpdater()) + " -o " + Quote(exe.string()),
                    root);
  ASSERT_EQ(t.code, 0) << t.err;
  // Taking 100 bytes off the end makes the second package reach past the end of the file.
  fs::resize_file(exe, fs::file_size(exe) - 100);
  const uint64_t size = fs::file_size(pkg);
  // The damaged files are made from these bytes. The first has one byte changed and keeps its
  // length: size - 40 bytes, the changed one, then the last 39. Another has its fifth byte set to
  // 0xC9, which reads as version 201. The cuts at fixed lengths depend on what the sample
  // contains, so a change to the sample may call for new numbers.
  const std::string whole = ReadTree(root)["s.pkg"];
  const struct {
    const char* name;
    std::string bytes;
    const char* shown;    // printed although the file is damaged
    const char* verdict;  // after "wym: FILE: "
  } cases[] = {
      {"flipped.pkg", whole.substr(0, size - 40) + char(whole[size - 40] ^ 0x5A) + whole.substr(size - 39),
       "digest_ok: false", "damaged: the digest does not match the package's bytes"},
      {"names.pkg", whole.substr(0, 16 + 12), "version: 200", "damaged: the package ends inside the title"},
      {"tables.pkg", whole.substr(0, 3750), "name: readme.txt", "damaged: the package ends inside the add table"},
      {"version.pkg", whole.substr(0, 4) + "\xC9" + whole.substr(5), "version: 201",
       "package version 201 is newer than this tool reads (200 at most)"},
      {"b.exe", ReadTree(root)["b.exe"], "title: Sample App", "damaged: package 2: the package lies outside the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root / c.name, std::ios::binary) << c.bytes;
    for (const char* json : {"", " --json"}) {
      Outcome i = Shell(Quote(Tool()) + " info" + json + " " + Quote((root / c.name).string()), root);
      EXPECT_EQ(i.code, 1);
      // Compared as a whole, so a second line or an extra warning fails. The verdict is the same
      // for the plain and the JSON output.
      EXPECT_EQ(i.err, "wym: " + (root / c.name).string() + ": " + c.verdict + "\n");
      // The text is written in the form of the plain output, so it is looked for there alone.
      if (!*json) {
        EXPECT_NE(i.out.find(c.shown), std::string::npos) << i.out;
      }
    }
  }
}

// The names show in the code page they were written in: found from the
// language blocks, or given with --code-page.
TEST(Info, ShowsNamesInThePackagesCodePage) {
  const std::string jp = "\xE3\x82\xB5\xE3\x83\xB3\xE3\x83\x97\xE3\x83\xAB";  // SAMPURU in katakana
  const struct {
    const char* name;
    std::string description;  // what goes after the required keys
    std::string title, file;  // UTF-8
    const char* option;
    const char* codePage;
    const char* from;
    std::string shownTitle;  // empty: the title
  } cases[] = {
      {"ASCII", "", "Plain", "a.txt", "", "1252", "language block 1 (the names are ASCII)", ""},
      {"Japanese names, the default blocks", "", jp, jp + ".txt", "", "932", "language block 2 (the names read in it)",
       ""},
      // a-umlaut and c read as one kanji in 932: Western names stay in 1252.
      {"Western names, the default blocks", "code_page = 1252\n",
       "B\xC3\xA4"
       "cker",
       "B\xC3\xA4"
       "cker.txt",
       "", "1252", "language block 1 (the names read in it)", ""},
      {"Japanese names, one Japanese block", "[[language]]\ncode_page = 932\n", jp, jp + ".txt", "", "932",
       "language block 1 (the names read in it)", ""},
      // The bytes 83 54 83 93 83 76 83 8B read in 1252.
      {"given", "", jp, "a.txt", " --code-page 1252", "1252", "--code-page",
       "\xC6\x92T\xC6\x92\xE2\x80\x9C\xC6\x92v\xC6\x92\xE2\x80\xB9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wym::test::TempDir tmp;
    fs::path root = tmp.Path();
    // The file has the same name in both folders and other content, so it appears as one updated
    // file whose name info has to decode.
    WriteTree(root / "o", {{c.file, "1"}});
    WriteTree(root / "n", {{c.file, "2"}});
    // Keys at the top go before the first table.
    const bool table = c.description.rfind("[[", 0) == 0;
    std::ofstream(root / "p.toml") << (table ? "" : c.description) << "title = \"" << c.title
                                   << "\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\nnew = \"n\"\n"
                                   << (table ? c.description : "");
    Outcome b =
        Shell("cd " + Quote(root.string()) + " && " + Quote(Tool()) + " build p.toml --package-only -o p.pkg", root);
    ASSERT_EQ(b.code, 0) << b.err;
    Outcome i = Shell("cd " + Quote(root.string()) + " && " + Quote(Tool()) + " info" + c.option + " p.pkg", root);
    Outcome j =
        Shell("cd " + Quote(root.string()) + " && " + Quote(Tool()) + " info --json" + c.option + " p.pkg", root);
    ASSERT_EQ(i.code, 0) << i.err;
    ASSERT_EQ(j.code, 0) << j.err;
    // Both keys are searched for as one text, so they must stand on neighbouring lines. This ties
    // the reason to the package's own code page and not to that of a language block, which has no
    // such line next to it.
    EXPECT_NE(i.out.find("code_page: " + std::string(c.codePage) + "\n    code_page_from: " + c.from + "\n"),
              std::string::npos)
        << i.out;
    EXPECT_NE(
        j.out.find("\"code_page\": " + std::string(c.codePage) + ",\n      \"code_page_from\": \"" + c.from + "\""),
        std::string::npos)
        << j.out;
    // The title expected differs from the one written in a single case, where the option makes
    // info read the bytes in another code page. The file name there is ASCII and reads the same in
    // either.
    const std::string shown = c.shownTitle.empty() ? c.title : c.shownTitle;
    EXPECT_NE(i.out.find("title: " + shown + "\n"), std::string::npos) << i.out;
    EXPECT_NE(j.out.find("\"title\": \"" + shown + "\""), std::string::npos) << j.out;
    EXPECT_NE(i.out.find("name: " + c.file + "\n"), std::string::npos) << i.out;
  }
}

// File times in ISO 8601, UTC, with the 100 ns remainder when there is one.
TEST(Info, ShowsFileTimesInIso8601) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  const struct {
    const char* file;
    const char* touch;  // for touch -d
    const char* shown;
  } cases[] = {
      {"whole.txt", "2026-12-22 11:21:27 UTC", "2026-12-22T11:21:27Z"},
      {"fraction.txt", "2026-12-22 11:21:27.1234567 UTC", "2026-12-22T11:21:27.1234567Z"},
      {"leap.txt", "2024-02-29 23:59:59.0000001 UTC", "2024-02-29T23:59:59.0000001Z"},
      {"old.txt", "1970-01-01 00:00:00 UTC", "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    WriteTree(root / "n", {{c.file, "new"}});
    // The time is set after the file is written, since writing sets it to now. The files are
    // collected in one folder and go into one package.
    ASSERT_EQ(std::system(("touch -d " + Quote(c.touch) + " " + Quote((root / "n" / c.file).string())).c_str()), 0);
  }
  // The old folder shares no name with the new one, so all the dated files are additions and one
  // file is deleted.
  WriteTree(root / "o", {{"gone.txt", "old"}});
  std::ofstream(root / "p.toml")
      << "title = \"T\"\nold_version = \"1\"\nnew_version = \"2\"\nold = \"o\"\nnew = \"n\"\n";
  Outcome b =
      Shell("cd " + Quote(root.string()) + " && " + Quote(Tool()) + " build p.toml --package-only -o p.pkg", root);
  ASSERT_EQ(b.code, 0) << b.err;
  Outcome i = Shell("cd " + Quote(root.string()) + " && " + Quote(Tool()) + " info p.pkg", root);
  Outcome j = Shell("cd " + Quote(root.string()) + " && " + Quote(Tool()) + " info --json p.pkg", root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const size_t at = i.out.find("name: " + std::string(c.file));
    ASSERT_NE(at, std::string::npos);
    // The search starts at the file's own name, so the time found is the one that follows it and
    // not another file's. The 12 is the length of "write_time: ". One character more than the
    // expected text is compared, the line break, so a whole second that was shown with a fraction
    // would fail.
    EXPECT_EQ(i.out.substr(i.out.find("write_time: ", at) + 12, std::strlen(c.shown) + 1), c.shown + std::string("\n"));
    EXPECT_NE(j.out.find("\"write_time\": \"" + std::string(c.shown) + "\""), std::string::npos) << j.out;
  }
}

// apply-diff reads its old file as the updater reads a backup: a small one
// through the cache, a larger one out of a view; --stats says which, and
// the new file is the same either way.
TEST(DiffCommands, ApplyDiffStatsSayHowTheOldFileWasRead) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  for (const auto& c :
       {std::pair<size_t, const char*>{50000, ", read: "}, {400000, ", mapped, copied from the view: "}}) {
    SCOPED_TRACE(c.first);
    // The new file is half of the old one, taken from offset 7, and 99 bytes of other data: 50000
    // bytes give 25099. Most of it can be copied from the old file, so applying the difference
    // really reads that file.
    WriteTree(root,
              {{"old.bin", Bin(c.first, 20)}, {"new.bin", Bin(c.first, 20).substr(7, c.first / 2) + Bin(99, 21)}});
    std::string o = Quote((root / "old.bin").string()), d = Quote((root / "d.wyf").string());
    ASSERT_EQ(Shell(Quote(Tool()) + " diff " + o + " " + Quote((root / "new.bin").string()) + " -o " + d, root).code,
              0);
    Outcome b = Shell(
        Quote(Tool()) + " apply-diff --stats " + o + " " + d + " -o " + Quote((root / "back.bin").string()), root);
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(ReadTree(root)["back.bin"], ReadTree(root)["new.bin"]);
    // Position 0 means that the statistics are the first thing on standard error. For the small
    // file it begins "old file: 50000 bytes, read: ".
    EXPECT_EQ(b.err.find("old file: " + std::to_string(c.first) + " bytes" + c.second), 0u) << b.err;
    EXPECT_NE(b.err.find(" pages of 4 KiB touched\n"), std::string::npos) << b.err;
  }
}

TEST(DiffCommands, RoundTripThroughFiles) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  WriteTree(root, {{"old.bin", Bin(50000, 20)}, {"new.bin", Bin(50000, 20).substr(7, 30000) + Bin(99, 21)}});
  // old.bin to the new file and back through the files.
  auto roundTrip = [&](const char* newFile, const char* flags) {
    // The ASSERTs below leave this lambda only, so the remaining flags are still tried after a
    // failure. All calls use the same names for the difference and the result; each run overwrites
    // them.
    SCOPED_TRACE(flags);
    std::string o = Quote((root / "old.bin").string()), d = Quote((root / "d.wyf").string());
    Outcome a = Shell(Quote(Tool()) + " diff " + o + " " + Quote((root / newFile).string()) + " -o " + d + flags, root);
    ASSERT_EQ(a.code, 0) << a.err;
    Outcome b =
        Shell(Quote(Tool()) + " apply-diff " + o + " " + d + " -o " + Quote((root / "back.bin").string()), root);
    ASSERT_EQ(b.code, 0) << b.err;
    // The files can be millions of bytes long, so the comparison is made inside EXPECT_TRUE, which
    // does not print them when it fails.
    EXPECT_TRUE(ReadTree(root)["back.bin"] == ReadTree(root)[newFile]);
  };
  for (const char* flags : {"", " --zlib", " --layout standard --zlib", " --layout 109 --block-size 100"})
    roundTrip("new.bin", flags);
  // A frame longer than the applier's buffer is read part by part from the file.
  WriteTree(root, {{"long.bin", Bin(2500000, 22)}});
  // A block size of 4194304 is larger than the file's 2500000 bytes, so the file is not split into
  // several blocks. The content has no relation to old.bin, so there is little to copy and the
  // data itself has to be carried.
  for (const char* flags : {" --layout 200 --block-size 4194304", " --layout 200 --block-size 4194304 --zlib"})
    roundTrip("long.bin", flags);
  // new.bin is an ordinary file and not a difference, so it must be refused before an output
  // appears.
  Outcome bad = Shell(Quote(Tool()) + " apply-diff " + Quote((root / "old.bin").string()) + " " +
                          Quote((root / "new.bin").string()) + " -o " + Quote((root / "x.bin").string()),
                      root);
  EXPECT_NE(bad.code, 0);
  EXPECT_FALSE(fs::exists(root / "x.bin"));
  // Data cut short (either layout) is refused by the streaming applier,
  // which leaves no file, not even its temporary one.
  for (const char* flags : {"", " --layout standard"}) {
    SCOPED_TRACE(flags);
    std::string o = Quote((root / "old.bin").string()), d = Quote((root / "d.wyf").string());
    ASSERT_EQ(
        Shell(Quote(Tool()) + " diff " + o + " " + Quote((root / "new.bin").string()) + " -o " + d + flags, root).code,
        0);
    // Two bytes less are enough: the start of the data is whole, so the fault shows only after the
    // applier has begun its work.
    fs::resize_file(root / "d.wyf", fs::file_size(root / "d.wyf") - 2);
    Outcome cut = Shell(Quote(Tool()) + " apply-diff " + o + " " + d + " -o " + Quote((root / "x.bin").string()), root);
    EXPECT_EQ(cut.code, 1);
    EXPECT_NE(cut.err.find("d.wyf: the data is cut short"), std::string::npos) << cut.err;
    // Any name that contains x.bin counts, so a temporary file named after the output is found as
    // well as the output itself.
    for (const auto& e : fs::directory_iterator(root))
      EXPECT_EQ(e.path().filename().string().find("x.bin"), std::string::npos) << e.path();
  }
}

TEST(DiffCommands, FileInputsNameTheMissingFile) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  // Neither input exists. The old file is the one that must be named, and no empty difference may
  // be left behind.
  Outcome r = Shell(
      Quote(Tool()) + " diff /nonexistent/old.bin /nonexistent/new.bin -o " + Quote((root / "d.wyf").string()), root);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("/nonexistent/old.bin"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "d.wyf"));
}

}  // namespace

// One description, four releases (one of them given as a .zip archive): one
// batch brings each old release to the new one, finds the new one up to
// date, and refuses an installation with an edited file, naming it and
// changing nothing; in both layouts, with the updater that reads each. The
// plan the builder prints is the one `wym info` reads back from the file.
TEST(BatchPlan, EveryOldReleaseEndsAtTheNewOne) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  const std::string exe = Bin(30000, 21);
  // Overwrites bytes in place and keeps the length: edit(exe, 100, "v1.1") changes bytes 100 to
  // 103. The text is taken by value, so the base content can be used again for the next release.
  auto edit = [](std::string s, size_t at, const std::string& with) { return s.replace(at, with.size(), with); };
  // The releases are in order of age, and the last is the goal. Between them files appear, change
  // and go: old.txt exists in the first alone, and lib/a.dll is in all but the last. A direct step
  // and a chain of steps therefore have different work to do and must still end at the same tree.
  const std::vector<Tree> releases = {
      {{"app.exe", exe}, {"lib/a.dll", Bin(8000, 22)}, {"old.txt", "old"}, {"readme.txt", "1.0\r\n"}},
      {{"app.exe", edit(exe, 100, "v1.1")}, {"lib/a.dll", Bin(8000, 22)}, {"new.txt", "n"}, {"readme.txt", "1.0\r\n"}},
      {{"app.exe", edit(edit(exe, 100, "v1.2"), 9000, Bin(300, 23))},
       {"lib/a.dll", edit(Bin(8000, 22), 5, "x")},
       {"new.txt", "n"},
       {"data/x.bin", Bin(2000, 24)},
       {"readme.txt", "1.0\r\n"}},
      {{"app.exe", edit(edit(exe, 100, "v2.0"), 9000, Bin(300, 25))},
       {"data/x.bin", edit(Bin(2000, 24), 10, "yy")},
       {"new.txt", "n"},
       {"readme.txt", "2.0\r\n"}},
  };
  // Same order as the releases above; the two are matched by index.
  const char* names[] = {"1.0", "1.1", "1.2", "2.0"};
  for (size_t i = 0; i < releases.size(); ++i) WriteTree(root / names[i], releases[i]);
  // 1.1 as a zip archive with one top folder, as releases are published.
  ASSERT_EQ(Shell("cd " + Quote(root.string()) + " && mkdir z && cp -a 1.1 z/app-1.1 && cd z && python3 -c " +
                      Quote("import shutil; shutil.make_archive(\"../1.1\", \"zip\", \".\", \"app-1.1\")"),
                  root)
                .code,
            0);
  const fs::path target = root / "inst";
  // Runs in the English locale, since the updater's messages are compared with English text
  // further down.
  auto run = [&](const std::string& cmd) {
    return Shell("cd " + Quote(root.string()) + " && " + cmd, root, "C.UTF-8");
  };
  // Writes p.toml anew for each call. A limit of 0 leaves max_steps out, so the builder's default
  // applies; 0 is free for this because the builder does not accept it as a value. The release 1.1
  // comes from the archive, the other two from folders.
  auto describe = [&](int maxSteps, bool extended) {
    std::ostringstream d;
    d << "title = \"Plan\"\nnew_version = \"2.0\"\nnew = \"2.0\"\n"
      << (maxSteps ? "max_steps = " + std::to_string(maxSteps) + "\n" : "")
      << (extended ? "" : "layout = \"standard\"\n") << "[[from]]\nversion = \"1.0\"\nfolder = \"1.0\"\n"
      << "[[from]]\nversion = \"1.1\"\narchive = \"1.1.zip\"\n"
      << "[[from]]\nversion = \"1.2\"\nfolder = \"1.2\"\n"
      << "[[rule]]\nkind = \"special\"\nfolder = \"none\"\npath = " << Quote(target.string()) << "\n";
    std::ofstream(root / "p.toml") << d.str();
  };
  // The rows of a plan table: the lines from its heading to its total.
  auto planRows = [](const std::string& out) {
    // If the heading is not found, the second search starts at the end and fails too, so either
    // missing mark gives an empty text instead of an exception. The total line is left out of the
    // comparison.
    size_t from = out.find("  from ");
    size_t to = out.find("  total", from);
    return from == std::string::npos || to == std::string::npos ? std::string() : out.substr(from, to - from);
  };
  const fs::path upd = root / "Update.exe";
  for (bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "extended" : "standard");
    describe(0, extended);
    Outcome b =
        run(Quote(Tool()) + " build p.toml -o Update.exe --stub " + Quote(extended ? ExtendedUpdater() : Updater()));
    ASSERT_EQ(b.code, 0) << b.err;
    // The default limit here is 3, the number of old releases, which is enough for the oldest to
    // pass through every later one.
    EXPECT_NE(b.out.find("max_steps 3"), std::string::npos) << b.out;
    Outcome info = run(Quote(Tool()) + " info Update.exe");
    ASSERT_EQ(info.code, 0) << info.err;
    // Two outputs without a table would give two empty texts and compare as equal, so this has to
    // be checked as well.
    EXPECT_FALSE(planRows(b.out).empty()) << b.out;
    EXPECT_EQ(planRows(b.out), planRows(info.out)) << b.out << info.out;
    fs::permissions(upd, fs::perms::owner_exec, fs::perm_options::add);
    // Stops before the last release, which is the goal and has its own check below.
    for (size_t i = 0; i + 1 < releases.size(); ++i) {
      SCOPED_TRACE(names[i]);
      fs::remove_all(target);
      // The files written here have new times and not those of the release folders, so the updater
      // has to recognise the release by something other than its dates.
      WriteTree(target, releases[i]);
      Outcome u = run(Quote(upd.string()) + " -F");
      EXPECT_EQ(u.code, 0) << u.out << u.err;
      EXPECT_EQ(ReadTree(target), releases.back()) << u.out;
    }
    fs::remove_all(target);
    // Starting from the goal itself, all steps of the batch have nothing to do, and that gets its
    // own exit code and message instead of counting as a success.
    WriteTree(target, releases.back());
    Outcome current = run(Quote(upd.string()) + " -F");
    // The console updater's exit codes: 1 already up to date, 5 not this version.
    EXPECT_EQ(current.code, 1) << current.out;
    EXPECT_NE(current.out.find("This installation is already the new version."), std::string::npos) << current.out;
    EXPECT_EQ(ReadTree(target), releases.back());
    // 1.1 with its program edited: none of the versions.
    Tree edited = releases[1];
    // Flips one bit and keeps the length, so the size of the file does not give the edit away. The
    // message must name app.exe, and the comparison below shows that no step was half applied
    // before the refusal.
    edited["app.exe"][5] ^= 1;
    fs::remove_all(target);
    WriteTree(target, edited);
    Outcome refused = run(Quote(upd.string()) + " -F");
    EXPECT_EQ(refused.code, 5) << refused.out;
    EXPECT_NE(refused.out.find("app.exe] differs from every version this update knows."), std::string::npos)
        << refused.out;
    EXPECT_EQ(ReadTree(target), edited);
  }
  // One step for everybody: every package is direct.
  describe(1, true);
  Outcome direct = run(Quote(Tool()) + " build p.toml -o Update.exe --stub " + Quote(ExtendedUpdater()));
  ASSERT_EQ(direct.code, 0) << direct.err;
  // Each row must end right after the new release. A path such as 1.0 -> 1.2 -> 2.0 does not
  // contain "1.0 -> 2.0" and would fail.
  for (const char* from : {"1.0", "1.1", "1.2"})
    EXPECT_NE(planRows(direct.out).find(std::string(from) + " -> 2.0\n"), std::string::npos) << direct.out;
  // An arrow to anything that begins with "1." would be a stop on the way, which a limit of one
  // step does not allow.
  EXPECT_EQ(planRows(direct.out).find("-> 1."), std::string::npos) << direct.out;
}

// A batch description's mistakes and unsafe archives are refused before
// anything is written, each with one line that names the place.
TEST(BatchPlan, BadReleasesAreRefusedByName) {
  wym::test::TempDir tmp;
  fs::path root = tmp.Path();
  // A valid pair of releases, so that a case fails for the mistake in its description or archive
  // and not for missing folders.
  WriteTree(root / "1.0", {{"a.txt", "one"}});
  WriteTree(root / "2.0", {{"a.txt", "two"}});
  auto run = [&](const std::string& cmd) {
    return Shell("cd " + Quote(root.string()) + " && " + cmd, root, "C.UTF-8");
  };
  // An archive whose entry climbs out, and one that holds a link.
  ASSERT_EQ(run("python3 -c " +
                Quote("import zipfile; z = zipfile.ZipFile(\"climb.zip\", \"w\"); "
                      "z.writestr(\"../evil.txt\", \"x\"); z.close()") +
                " && ln -s /etc/passwd link && tar -czf link.tgz link")
                .code,
            0);
  const std::string head = "title = \"T\"\nnew_version = \"2.0\"\nnew = \"2.0\"\n";
  const struct {
    const char* name;
    std::string description, message;
  } cases[] = {
      {"entry outside", head + "[[from]]\nversion = \"1.0\"\narchive = \"climb.zip\"\n",
       "climb.zip: ../evil.txt: the entry would be unpacked outside the release folder"},
      {"link", head + "[[from]]\nversion = \"1.0\"\narchive = \"link.tgz\"\n",
       "link.tgz: link: only files and folders are taken from an archive"},
      {"folder and archive", head + "[[from]]\nversion = \"1.0\"\nfolder = \"1.0\"\narchive = \"climb.zip\"\n",
       "p.toml:4: from[1]: give the release's folder or its archive (one of them)"},
      {"old_version beside", head + "old_version = \"0.9\"\n[[from]]\nversion = \"1.0\"\nfolder = \"1.0\"\n",
       "old_version: a description with [[from]] tables names its old versions there"},
      {"a version twice",
       head + "[[from]]\nversion = \"1.0\"\nfolder = \"1.0\"\n[[from]]\nversion = \"1.0\"\nfolder = \"1.0\"\n",
       "from[2].version: names a version twice"},
      {"a missing archive", head + "[[from]]\nversion = \"1.0\"\narchive = \"none.zip\"\n", "from[1].archive: archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root / "p.toml") << c.description;
    Outcome b = run(Quote(Tool()) + " build p.toml -o Update.exe --stub " + Quote(ExtendedUpdater()));
    EXPECT_EQ(b.code, 1) << b.out;
    EXPECT_NE(b.err.find(c.message), std::string::npos) << b.err;
    EXPECT_FALSE(fs::exists(root / "Update.exe"));
    // The entry "../evil.txt", unpacked in a folder directly below the root, would land here.
    // Together with the missing Update.exe this shows that the refusal comes before either file is
    // written.
    EXPECT_FALSE(fs::exists(root / "evil.txt"));
  }
}
