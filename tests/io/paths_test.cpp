/*
 * Checks the path helpers, partly against folders made on disk and partly on strings alone: what
 * counts as existing, how a package name is joined to a folder, how missing folders are made, and
 * how names are cleaned and paths split. The disk tests build their tree in a TempDir and look at
 * the result through FileExists. The string tests run tables of inputs through 260-byte buffers.
 */
#include "io/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

using test::TempDir;

TEST(FileExistsTest, FoldersFilesPatternsAndTrailingSeparators) {
  Platform& sys = DefaultPlatform();
  TempDir dir;
  dir.WriteFile("sub\\file.txt", "x");
  EXPECT_TRUE(FileExists(sys, (dir / "sub").c_str()));
  EXPECT_TRUE(FileExists(sys, (dir / "sub\\file.txt").c_str()));
  // Unlike FolderExists below, FileExists does not find a folder spelled with its trailing
  // separator.
  EXPECT_FALSE(FileExists(sys, (dir / "sub\\").c_str()));
  // A pattern exists when something matches it: file.txt fits *.txt, and nothing fits *.doc.
  EXPECT_TRUE(FileExists(sys, (dir / "sub\\*.txt").c_str()));
  EXPECT_FALSE(FileExists(sys, (dir / "sub\\*.doc").c_str()));
  EXPECT_FALSE(FileExists(sys, (dir / "nothing").c_str()));
  EXPECT_FALSE(FileExists(sys, ""));
}

// A folder read from the registry often ends with its separator: it still exists.
TEST(FolderExistsTest, TrailingSeparatorsDoNotCount) {
  Platform& sys = DefaultPlatform();
  TempDir dir;
  dir.WriteFile("sub\\file.txt", "x");
  EXPECT_TRUE(FolderExists(sys, (dir / "sub").c_str()));
  EXPECT_TRUE(FolderExists(sys, (dir / "sub\\").c_str()));
  EXPECT_TRUE(FolderExists(sys, (dir / "sub\\\\").c_str()));
  EXPECT_FALSE(FolderExists(sys, (dir / "gone\\").c_str()));
  EXPECT_FALSE(FolderExists(sys, ""));
}

// A package's name joins a folder in the path encoding, or nothing is made of it.
TEST(JoinPackageNameTest, ConvertsTheNameAndRefusesWhatDoesNotFit) {
  Platform& sys = DefaultPlatform();
  char out[260];
  EXPECT_TRUE(JoinPackageName(sys, "C:\\App\\", "bin\\a.exe", out));
  EXPECT_STREQ("C:\\App\\bin\\a.exe", out);
  // 3 + 250 + 1 = 254 characters. With "program.exe" that makes 265, too long for the buffer; with
  // "abc" it makes 257, which fits along with the terminator.
  const std::string folder = "C:\\" + std::string(250, 'f') + "\\";
  EXPECT_FALSE(JoinPackageName(sys, folder.c_str(), "program.exe", out));
  // The path from the successful call above is gone, so a caller that misses the result is not
  // left with an old path.
  EXPECT_STREQ("", out);
  EXPECT_TRUE(JoinPackageName(sys, folder.c_str(), "abc", out));
}

TEST(CreateFolderChainTest, CreatesEveryMissingFolder) {
  Platform& sys = DefaultPlatform();
  TempDir dir;
  // Nothing is put between Path() and "A", so this counts on Path() ending with a separator.
  std::string chain = dir.Path() + "A\\B\\C\\";
  EXPECT_TRUE(CreateFolderChain(sys, chain.c_str()));
  EXPECT_TRUE(FileExists(sys, (dir / "A\\B\\C").c_str()));
  dir.WriteFile("A\\B\\C\\keep.txt", "k");
  EXPECT_TRUE(CreateFolderChain(sys, chain.c_str()));  // all there already
  EXPECT_EQ("k", dir.ReadFile("A\\B\\C\\keep.txt"));
  // Runs of separators count as one; the last component is a folder too.
  EXPECT_TRUE(CreateFolderChain(sys, (dir.Path() + "D\\\\E").c_str()));
  EXPECT_TRUE(FileExists(sys, (dir / "D\\E").c_str()));
}

TEST(CreateFolderChainTest, AFolderSpelledWithATrailingSlashCountsAsExisting) {
  Platform& sys = DefaultPlatform();
  TempDir dir;
  dir.WriteFile("A\\f.txt", "f");
  // The path ends in A/\B\, with both kinds of slash after the existing folder A; B must still be
  // made inside it.
  EXPECT_TRUE(CreateFolderChain(sys, ((dir / "A") + "/\\B\\").c_str()));
  EXPECT_TRUE(FileExists(sys, (dir / "A\\B").c_str()));
}

TEST(CreateFolderChainTest, AFileInTheWayFails) {
  Platform& sys = DefaultPlatform();
  TempDir dir;
  dir.WriteFile("A", "file, not folder");
  EXPECT_FALSE(CreateFolderChain(sys, (dir.Path() + "A\\B\\").c_str()));
  // One name of 300 characters, beyond the 255 that Windows file systems allow for a component.
  EXPECT_FALSE(CreateFolderChain(sys, std::string(300, 'x').c_str()));
}

TEST(ReplaceNameCharsTest, ReplacesTheTenCharactersOnly) {
  Platform& sys = DefaultPlatform();
  // The third case holds all ten characters, followed by ones that must stay. The backslash is
  // among those, so a name keeps its subfolders. In the two-byte cases only the character after
  // the pair is replaced, and a lead byte at the end must not carry the scan past the terminator.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"readme.txt.1.0/beta.old", "readme.txt.1.0_beta.old"},
      {"sub\\file.2005/04/20.old", "sub\\file.2005_04_20.old"},
      {"/:,;*?\"<>|\\.-_ ", "__________\\.-_ "},
      {"", ""},
      // A code-page-932 character whose trail byte is the vertical bar stays whole.
      {"\x83\x7C|", "\x83\x7C_"},
      {"\x95\x5C:", "\x95\x5C_"},
      // A lead byte in the last position is passed over.
      {"a:\x83", "a_\x83"},
  };
  for (const Case& c : cases) {
    char text[260];
    std::strcpy(text, c.in.c_str());
    // Compares pointers: the text is changed in place and the same buffer returned.
    EXPECT_EQ(text, ReplaceNameChars(sys, text, '_'));
    EXPECT_EQ(c.out, std::string(text)) << c.in;
  }
}

TEST(SplitPathTest, FolderNameAndExtension) {
  // In these cases folder, name and extension put together give the path back. The extension
  // starts at the last dot after the folder part, so dir.d\file has none, x.tar.gz gives .gz, and
  // .profile is all extension.
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* ext;
  } cases[] = {
      {"C:\\Program Files\\App\\bin\\app.dll", "C:\\Program Files\\App\\bin\\", "app", ".dll"},
      {"C:\\dir.d\\file", "C:\\dir.d\\", "file", ""},
      {"C:x.tar.gz", "C:", "x.tar", ".gz"},
      {"a/b\\c.txt", "a/b\\", "c", ".txt"},
      {"name", "", "name", ""},
      {".profile", "", "", ".profile"},
      {"folder\\", "folder\\", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    char folder[260], name[260], ext[260];
    SplitPath(c.path, folder, name, ext);
    EXPECT_STREQ(c.folder, folder) << c.path;
    EXPECT_STREQ(c.name, name) << c.path;
    EXPECT_STREQ(c.ext, ext) << c.path;
  }
}

}  // namespace
}  // namespace wym
