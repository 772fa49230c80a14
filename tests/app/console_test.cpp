// The native updater as a user runs it: a self-extracting file made from the
// built wymupd, answers on standard input, the log on standard output.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "patch/extended_frames.h"
#include "support/temp_dir.h"
#include "tools/writer/package_writer.h"

namespace wym {
namespace {

using tools::Bytes;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The install folder holds old.txt (deleted) and keep.txt; the package adds new.txt.
tools::PackageDescription Spec() {
  tools::PackageDescription spec;
  spec.Title = "Demo";
  spec.OldVersionName = "1.0";
  spec.NewVersionName = "1.1";
  spec.Copyright = "(c) Demo";
  spec.Rules.push_back(tools::FolderRuleDescription{});  // ask for the folder
  tools::EntryDescription add;
  add.Name = "new.txt";
  add.Data = ToBytes("added in 1.1");
  add.NewDigest = tools::Md5Of(add.Data);
  spec.Add.push_back(add);
  tools::EntryDescription del;
  del.Name = "old.txt";
  del.OldDigest = tools::Md5Of(std::string("obsolete"));
  spec.Delete.push_back(del);
  return spec;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ctest runs the tests in the build folder, where the updater lands.
    stub_ = Slurp("wymupd");
    if (stub_.empty()) GTEST_SKIP() << "wymupd is not built in the working folder";
    dir_.WriteFile("app/old.txt", "obsolete");
    dir_.WriteFile("app/keep.txt", "kept");
    app_ = dir_.Path() + "app";
  }

  void Make(const tools::PackageDescription& spec, const std::string& stub = "") {
    Bytes package, image;
    std::string error;
    ASSERT_TRUE(tools::WritePackage(spec, &package, &error)) << error;
    ASSERT_TRUE(tools::MakeSelfExtract(ToBytes(stub.empty() ? stub_ : stub), package, &image, &error)) << error;
    dir_.WriteFile("Update", std::string(image.begin(), image.end()));
    chmod((dir_ / "Update").c_str(), 0755);
  }

  // Runs the updater with the given input; returns its exit code.
  int Run(const std::string& input, const std::string& args = "", const std::string& locale = "C.UTF-8") {
    dir_.WriteFile("in.txt", input);
    std::string cmd =
        "cd '" + dir_.Path() + "' && LC_ALL=" + locale + " ./Update " + args + " < in.txt > out.txt 2> err.txt";
    int status = std::system(cmd.c_str());
    out_ = dir_.ReadFile("out.txt");
    err_ = dir_.ReadFile("err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs the updater itself (no shell) with the given input, in at most
  // addressSpace bytes of memory; returns its exit code.
  int RunWithin(const std::string& input, rlim_t addressSpace) {
    dir_.WriteFile("in.txt", input);
    const pid_t pid = fork();
    if (pid == 0) {
      const struct rlimit limit = {addressSpace, addressSpace};
      if (chdir(dir_.Path().c_str()) != 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      const int in = open("in.txt", O_RDONLY), out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      execl("./Update", "./Update", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    out_ = dir_.ReadFile("out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Has(const std::string& text) const { return out_.find(text) != std::string::npos; }

  test::TempDir dir_;
  std::string stub_, app_, out_, err_;
};

TEST_F(ConsoleTest, AttendedRunAppliesAndLogsInTheWindowsOrder) {
  Make(Spec());
  EXPECT_EQ(Run("y\n" + app_ + "\nn\n"), 0) << out_ << err_;
  EXPECT_EQ(dir_.ReadFile("app/new.txt"), "added in 1.1");
  EXPECT_FALSE(dir_.Exists("app/old.txt"));
  EXPECT_TRUE(dir_.Exists("app/old.txt.1.0.old"));  // the box was answered "n"
  size_t container = out_.find("差分ファイル [");
  size_t folder = out_.find("差分を適用するフォルダ [");
  size_t adding = out_.find("新規に追加中です...");
  size_t done = out_.find("差分ファイルの適用が終了しました.");
  EXPECT_LT(container, folder);
  EXPECT_LT(folder, adding);
  EXPECT_LT(adding, done);
  EXPECT_NE(done, std::string::npos) << out_;
  EXPECT_TRUE(err_.empty()) << err_;  // no progress when standard error is not a terminal
}

TEST_F(ConsoleTest, BoxDefaultAtTheEndOfInputDeletesTheBackups) {
  Make(Spec());
  EXPECT_EQ(Run("yes\n" + app_ + "\n"), 0) << out_;
  EXPECT_FALSE(dir_.Exists("app/old.txt.1.0.old"));
  EXPECT_EQ(dir_.ReadFile("app/keep.txt"), "kept");
}

TEST_F(ConsoleTest, AnythingButYesIsNo) {
  Make(Spec());
  for (const char* answer : {"no\n", "ja\n", ""}) {
    EXPECT_EQ(Run(answer), 2) << answer;  // cancelled
    EXPECT_TRUE(Has("差分ファイルの適用がキャンセルされました.")) << out_;
    // Nothing was changed, so nothing is said to be restored.
    EXPECT_FALSE(Has("作業途中のファイルを元に戻")) << out_;
    EXPECT_EQ(dir_.ReadFile("app/old.txt"), "obsolete");
    EXPECT_FALSE(dir_.Exists("app/new.txt"));
  }
}

TEST_F(ConsoleTest, FolderQuestionRepeatsUntilAnExistingFolder) {
  Make(Spec());
  EXPECT_EQ(Run("Y\n\n" + dir_.Path() + "missing\n" + app_ + "\n\n"), 0) << out_;
  EXPECT_TRUE(Has("差分適用フォルダが入力されていません。"));
  EXPECT_TRUE(Has("差分適用フォルダが存在しません。"));
  EXPECT_TRUE(dir_.Exists("app/new.txt"));
  // The end of input at the folder cancels.
  dir_.WriteFile("app/old.txt", "obsolete");
  EXPECT_EQ(Run("y\n\n"), 2);
  EXPECT_TRUE(Has("差分ファイルの適用がキャンセルされました."));
}

TEST_F(ConsoleTest, PasswordTriesUntilItMatchesAndEndOfInputCancels) {
  tools::PackageDescription spec = Spec();
  spec.PasswordFlag = 1;
  spec.PasswordDigest = tools::Md5Of(std::string("secret"));
  Make(spec);
  EXPECT_EQ(Run("bad\nwrong\n", "-F"), 2);
  EXPECT_TRUE(Has("パスワードが一致しません。\nパスワードを確認して再入力してください。")) << out_;
  EXPECT_EQ(out_.find("wrong"), std::string::npos);  // a typed password is never echoed
  EXPECT_FALSE(dir_.Exists("app/new.txt"));
  EXPECT_EQ(Run("bad\nsecret\n" + app_ + "\n", "-F"), 0) << out_;
  EXPECT_TRUE(dir_.Exists("app/new.txt"));
}

TEST_F(ConsoleTest, UnattendedRunTakesThePackagesBoxState) {
  tools::PackageDescription spec = Spec();
  spec.DeleteBackupsDefault = 0;
  Make(spec);
  // No confirmation question: the first line is already the folder.
  EXPECT_EQ(Run(app_ + "\n", "-f"), 0) << out_;
  EXPECT_TRUE(dir_.Exists("app/old.txt.1.0.old"));
  EXPECT_EQ(out_.find("[y/N]"), std::string::npos);
}

TEST_F(ConsoleTest, FailedRunExitsWithWhatHappened) {
  dir_.WriteFile("app/new.txt", "in the way");  // an add entry that finds its file
  Make(Spec());
  EXPECT_EQ(Run("y\n" + app_ + "\n"), 5);  // not this version
  EXPECT_TRUE(Has("[エラー] 新規に追加しようとしているファイルは既に存在します.")) << out_;
  EXPECT_FALSE(Has("作業途中のファイルを元に戻"));  // it failed before its first change
  EXPECT_EQ(dir_.ReadFile("app/old.txt"), "obsolete");
  EXPECT_EQ(dir_.ReadFile("app/new.txt"), "in the way");
}

TEST_F(ConsoleTest, BareProgramHasNoContainer) {
  dir_.WriteFile("Update", stub_);
  chmod((dir_ / "Update").c_str(), 0755);
  EXPECT_EQ(Run(""), 6);  // damaged or unreadable
  EXPECT_EQ(out_.rfind("[Error] Unable to read wym file.\n", 0), 0u) << out_;
  EXPECT_EQ(Run("", "", "ja_JP.UTF-8"), 6);
  EXPECT_EQ(out_.rfind("[エラー] 差分ファイルの読込みに失敗しました.\n", 0), 0u) << out_;
}

// A damaged package is refused in the built-in texts, never in texts of its
// own, and no line of the refusal is empty: a flipped container magic, a
// flipped copyright length and a flipped language count.
TEST_F(ConsoleTest, DamagedPackagesAreRefusedInTheBuiltinTexts) {
  tools::PackageDescription spec = Spec();
  tools::LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "Arial";
  for (int i = 0; i < 74; ++i) block.Texts.push_back("PKG" + std::to_string(i));
  spec.Languages.push_back(block);
  Bytes package, image;
  std::string error;
  ASSERT_TRUE(tools::WritePackage(spec, &package, &error)) << error;
  const std::string copyright = "(c) Demo";
  const size_t at =
      size_t(std::search(package.begin(), package.end(), copyright.begin(), copyright.end()) - package.begin());
  struct Case {
    const char* what;
    size_t byte;  // in the package
    uint8_t flip;
  } cases[] = {
      {"magic", 0, 0x01},
      {"copyright length", at - 1, 0x01},
      {"language count", at + copyright.size() + 2, 0x02},  // after the password flag and the box default
  };
  for (const Case& c : cases) {
    for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
      SCOPED_TRACE(std::string(c.what) + " " + locale);
      Bytes bad = package;
      bad[c.byte] ^= c.flip;
      ASSERT_TRUE(tools::MakeSelfExtract(ToBytes(stub_), bad, &image, &error)) << error;
      dir_.WriteFile("Update", std::string(image.begin(), image.end()));
      chmod((dir_ / "Update").c_str(), 0755);
      EXPECT_EQ(Run("y\n" + app_ + "\n", "", locale), 6);
      EXPECT_EQ(out_.find("PKG"), std::string::npos) << out_;
      EXPECT_EQ(out_.find("\n\n"), std::string::npos) << out_;
      EXPECT_NE(out_[0], '\n') << out_;
      // A Western system hears of a damaged package in English.
      const bool japanese = std::string(locale) == "ja_JP.UTF-8";
      EXPECT_TRUE(
          Has(japanese ? "差分ファイルの適用中にエラーが発生しました." : "An error occurred during the update."))
          << out_;
      if (c.byte == 0)
        EXPECT_TRUE(Has(japanese ? "[エラー] このファイルはwym形式の差分ファイルではありません."
                                 : "[Error] This file is not a wym update file."))
            << out_;
      else
        EXPECT_TRUE(japanese ? Has("[エラー] 差分ファイルの整合性が取れていません.") ||
                                   Has("[エラー] 差分ファイルの読込みに失敗しました.")
                             : Has("[Error] The update file is inconsistent.") ||
                                   Has("[Error] The update file could not be read."))
            << out_;
      EXPECT_EQ(dir_.ReadFile("app/old.txt"), "obsolete");
    }
  }
}

// The log shows every part of a line as the characters it is: file names
// from the system's code page (1252 here) with native separators, the
// package's texts from its block's code page, LogPrefix as two ideographic
// spaces whatever that code page is.
TEST_F(ConsoleTest, LinesShowNamesPrefixAndSeparatorsAsTheyAre) {
  tools::PackageDescription spec = Spec();
  tools::LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "Arial";
  block.Texts.assign(74, "");
  block.Texts[11] = "Package [%s]";
  block.Texts[25] = "Folder [%s]";
  block.Texts[28] = "[%s] MD5 \xE0 la carte";
  block.Texts[31] = "[%s] adding";
  block.Texts[32] = "[%s] deleting";
  block.Texts[19] = "Done.";
  spec.Languages = {block};
  spec.Add[0].Name =
      "\xDC"
      "bersicht.txt";
  spec.Delete[0].Name = "sub\\caf\xE9.dat";
  Make(spec);
  dir_.WriteFile("app/sub/café.dat", "obsolete");
  EXPECT_EQ(Run(app_ + "\n", "-F"), 0) << out_ << err_;
  EXPECT_EQ(dir_.ReadFile("app/Übersicht.txt"), "added in 1.1");
  EXPECT_TRUE(Has("\u3000\u3000--> [" + app_ + "/sub/café.dat] MD5 à la carte\n")) << out_;
  EXPECT_TRUE(Has("[" + app_ + "/Übersicht.txt] adding\n")) << out_;
  EXPECT_TRUE(Has("[" + app_ + "/sub/café.dat] deleting\n")) << out_;
  EXPECT_TRUE(Has("Folder [" + app_ + "/]\n")) << out_;
  EXPECT_TRUE(Has("Package [" + dir_.Path() + "Update]\n")) << out_;
  EXPECT_EQ(out_.find('\\'), std::string::npos) << out_;
}

// At code page 932 a name's trail byte 0x5C (表, ソ) is part of a character,
// not a separator.
TEST_F(ConsoleTest, ShiftJisNamesKeepTheirTrailBackslash) {
  tools::PackageDescription spec = Spec();
  spec.Add[0].Name = "\x83\x5c\x83\x74\x83\x67.txt";  // ソフト.txt
  spec.Delete[0].Name = "\x95\x5c.txt";               // 表.txt
  Make(spec);
  dir_.WriteFile("app/表.txt", "obsolete");
  EXPECT_EQ(Run(app_ + "\n", "-F", "ja_JP.UTF-8"), 0) << out_ << err_;
  EXPECT_EQ(dir_.ReadFile("app/ソフト.txt"), "added in 1.1");
  EXPECT_TRUE(Has("\u3000\u3000--> [" + app_ + "/表.txt] MD5チェックサムを計算中...\n")) << out_;
  EXPECT_TRUE(Has("[" + app_ + "/ソフト.txt] 新規に追加中です...\n")) << out_;
  EXPECT_EQ(out_.find('\\'), std::string::npos) << out_;
}

// A package of some 65 KB whose one frame of extended data really inflates
// to 64 MiB: the extended updater reads the frame part by part from its own
// file, within a few MB.
TEST_F(ConsoleTest, AFrameOf64MiBTakesAFewMegabytes) {
  const std::string stubX = Slurp("wymupd-x");
  if (stubX.empty()) GTEST_SKIP() << "wymupd-x is not built in the working folder";
  const size_t size = (64u << 20) - 64;
  const std::string zeros(size, '\0');
  const std::string diff = std::string("WYF ") + test::Le(kExtendedDiffVersion, 2) +
                           test::Data(size, {test::Frame::Make({{0, 0, zeros}}, "")}, 64u << 20);
  tools::PackageDescription spec = Spec();
  spec.DataCompressed = 1;
  tools::EntryDescription mod;
  mod.Name = "keep.txt";
  mod.OldDigest = tools::Md5Of(std::string("kept"));
  mod.NewDigest = tools::Md5Of(zeros);
  mod.Data = ToBytes(diff);
  spec.Modify.push_back(mod);
  Make(spec, stubX);
  EXPECT_LT(dir_.ReadFile("Update").size(), stubX.size() + 100000);
  // 24 MiB of address space in all (it takes some 16; holding the frame took 64 more).
  EXPECT_EQ(RunWithin("y\n" + app_ + "\n", 24u << 20), 0) << out_;
  EXPECT_TRUE(dir_.ReadFile("app/keep.txt") == zeros);
}

TEST_F(ConsoleTest, ProgramToRunStartsInTheTargetFolderOnlyAfterSuccess) {
  dir_.WriteFile("app/run.sh", "#!/bin/sh\npwd > started.txt\n");
  chmod((dir_ / "app/run.sh").c_str(), 0755);
  tools::PackageDescription spec = Spec();
  spec.ProgramToRun = "run.sh";
  Make(spec);
  EXPECT_EQ(Run("n\n"), 2);
  usleep(300 * 1000);
  EXPECT_FALSE(dir_.Exists("app/started.txt"));  // a cancelled run starts nothing
  EXPECT_EQ(Run(app_ + "\n", "-F"), 0) << out_;
  std::string started;
  for (int i = 0; i < 100 && started.empty(); ++i) {
    usleep(50 * 1000);
    started = dir_.ReadFile("app/started.txt");
  }
  EXPECT_NE(started.find("/app"), std::string::npos) << started;
}

}  // namespace
}  // namespace wym

#endif  // _WIN32
