// Table names that must stay plain files inside the target folder, and the
// trailing-backslash test of folders, with and without double-byte text.
#include <gtest/gtest.h>

#include <string>

#include "io/paths.h"
#include "package/package.h"
#include "support/script_layer.h"

namespace wym {
namespace {

bool Safe(const std::string& name, Platform* sys = nullptr) {
  return IsSafeEntryName(name.data(), uint32_t(name.size()), sys);
}

TEST(EntryNameTest, RefusesEveryWayOutOfTheFolder) {
  const std::string refused[] = {"",
                                 "\\a.txt",
                                 "/a.txt",
                                 "\\\\server\\share\\a",
                                 "\\\\?\\C:\\a",
                                 "C:a.txt",
                                 "C:\\a.txt",
                                 "a.txt:ads",
                                 "..",
                                 "..\\a.txt",
                                 "a\\..\\b",
                                 "a/../../b",
                                 "a\\..",
                                 ".",
                                 "a\\.\\b",
                                 "a\\\\b",
                                 "a//b",
                                 "a\\",
                                 "a.",
                                 "a ",
                                 "dir.\\a",
                                 "dir \\a",
                                 "CON",
                                 "con.txt",
                                 "sub\\nul",
                                 "Aux.log",
                                 "PRN",
                                 "COM1",
                                 "com9.x",
                                 "LPT5",
                                 "lpt1.tar.gz",
                                 "CON .txt",
                                 std::string("a\0b", 3),
                                 std::string("a\0", 2)};
  for (const std::string& name : refused) EXPECT_FALSE(Safe(name)) << name;
}

TEST(EntryNameTest, AcceptsPlainRelativeNames) {
  const std::string accepted[] = {"a.txt",    "sub\\dir\\a.txt", "sub/a.txt", ".hidden", "a..b",
                                  "...x",     "CONSOLE.txt",     "COM10",     "COM0",    "LPT",
                                  "aux_file", "a b\\c d.txt",    "x\\ y"};
  for (const std::string& name : accepted) EXPECT_TRUE(Safe(name)) << name;
}

// "機能" is 8B 40 94 5C in Shift-JIS: its last byte is a backslash only to a
// reader that ignores the code page.
TEST(EntryNameTest, DoubleByteCharacterEndingIn5CIsNoSeparatorOnAJapaneseSystem) {
  test::ScriptLayer sys;
  sys.SetCodePage(932);
  const std::string folderName = "\x8B\x40\x94\x5C";
  EXPECT_TRUE(Safe(folderName + "\\a.txt", &sys));
  EXPECT_TRUE(Safe(folderName, &sys));
  EXPECT_FALSE(Safe(folderName));  // byte by byte it ends with a separator
  // The pairing hides nothing: dots, colons and real separators still count.
  EXPECT_FALSE(Safe(folderName + "\\..\\a", &sys));
  EXPECT_FALSE(Safe("\x94:x", &sys));
  EXPECT_FALSE(Safe("\x94/../x", &sys));
  EXPECT_FALSE(Safe("\\" + folderName, &sys));

  EXPECT_FALSE(EndsWithBackslash(&sys, "C:\\\x8B\x40\x94\x5C"));
  EXPECT_TRUE(EndsWithBackslash(&sys, "C:\\\x8B\x40\x94\x5C\\"));
  EXPECT_TRUE(EndsWithBackslash(nullptr, "C:\\\x8B\x40\x94\x5C"));
  EXPECT_FALSE(EndsWithBackslash(&sys, ""));
  sys.SetCodePage(1252);
  EXPECT_TRUE(EndsWithBackslash(&sys, "C:\\\x8B\x40\x94\x5C"));
}

}  // namespace
}  // namespace wym
