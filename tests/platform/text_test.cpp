// Code pages, lead bytes, INI files and the well-known folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/list_folder.h"

namespace wym {
namespace {

using test::TempDir;

// The cases lie on and around the edges of the two lead ranges of code page 932, 0x81 to 0x9F and
// 0xE0 to 0xFC. Between them, 0xA0 to 0xDF are single bytes, and 0x5C is a backslash when it
// stands alone.
TEST(PlatformText, LeadBytesOf932) {
  Platform& sys = DefaultPlatform();
  struct Case {
    uint8_t Byte;
    bool Lead;
  } cases[] = {{0x40, false}, {0x5C, false}, {0x80, false}, {0x81, true}, {0x9F, true},  {0xA0, false},
               {0xB1, false}, {0xDF, false}, {0xE0, true},  {0xFC, true}, {0xFD, false}, {0xFF, false}};
  for (const Case& c : cases) EXPECT_EQ(c.Lead, sys.IsLeadByte(932, c.Byte)) << int(c.Byte);
  EXPECT_TRUE(sys.IsLeadByte(936, 0xFE));
  EXPECT_TRUE(sys.IsLeadByte(949, 0x81));
  EXPECT_TRUE(sys.IsLeadByte(950, 0xA4));
  // Code page 1252 has one byte per character, so no byte can lead another.
  EXPECT_FALSE(sys.IsLeadByte(1252, 0x82));
}

TEST(PlatformIni, GetPrivateProfileStringSemantics) {
  TempDir dir;
  dir.WriteFile("app.ini",
                "; comment\r\n"
                "[Other]\r\n"
                "Path=wrong\r\n"
                "  [ Setup ]  \r\n"
                "  Path  =  C:\\Program Files\\App  \r\n"
                "Quoted=\"  spaced  \"\r\n"
                "Single='x'\r\n"
                "Half=\"open\r\n"
                "Empty=\r\n"
                "Long=0123456789\r\n"
                "Path=second\r\n");
  // A full path, so the file is not searched for in the Windows folder as a bare name would be.
  std::string file = dir / "app.ini";
  struct Case {
    const char* Section;
    const char* Key;
    const char* Default;
    uint32_t Size;
    std::string Expect;
  } cases[] = {
      {"Setup", "Path", "d", 260, "C:\\Program Files\\App"},  // blanks trimmed, first match wins
      {"SETUP", "path", "d", 260, "C:\\Program Files\\App"},  // names without regard to case
      {"Setup", "Quoted", "d", 260, "  spaced  "},            // one pair of quotes removed
      {"Setup", "Single", "d", 260, "x"},
      {"Setup", "Half", "d", 260, "\"open"},
      {"Setup", "Empty", "d", 260, ""},
      {"Setup", "Missing", "fallback", 260, "fallback"},
      {"Setup", "Missing", "  padded  ", 260, "  padded"},  // the default loses its trailing blanks
      {"Setup", "Missing", nullptr, 260, ""},
      {"Nowhere", "Path", "d", 260, "d"},
      {"Other", "Path", "d", 260, "wrong"},
      {"Setup", "Long", "d", 5, "0123"},  // cut to size-1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Section) + "/" + c.Key);
    char buf[260];
    // Filled with other text first, so that a buffer the call left untouched cannot pass as the
    // expected answer, above all where that is the empty string.
    std::memset(buf, 'Z', sizeof buf);
    uint32_t n = DefaultPlatform().IniRead(c.Section, c.Key, c.Default, buf, c.Size, file.c_str());
    EXPECT_EQ(c.Expect, std::string(buf));
    // The result counts the characters stored without the NUL: the cut value "0123" in a buffer of
    // 5 gives 4.
    EXPECT_EQ(c.Expect.size(), n);
  }
  char buf[16];
  // A file that does not exist is no error: the default comes back, as for a missing key.
  EXPECT_EQ(3u, DefaultPlatform().IniRead("Setup", "Path", "def", buf, sizeof buf, (dir / "none.ini").c_str()));
  EXPECT_STREQ("def", buf);
}

TEST(PlatformFolders, WellKnownFoldersAreAvailable) {
  Platform& sys = DefaultPlatform();
  char buf[260];
  ASSERT_TRUE(sys.WindowsFolder(buf));
  EXPECT_GT(std::strlen(buf), 0u);
  ASSERT_TRUE(sys.SystemFolder(buf));
  EXPECT_GT(std::strlen(buf), 0u);
  // The paths differ from system to system, so the test asks just for success and a text that is
  // not empty.
  for (ShellFolder f : {ShellFolder::ProgramFiles, ShellFolder::Desktop, ShellFolder::Personal}) {
    EXPECT_TRUE(sys.ShellFolderPath(f, nullptr, buf)) << int(f);
    EXPECT_GT(std::strlen(buf), 0u);
  }
}

#ifndef _WIN32
// Sets the locale variables for one test and puts them back.
class LocaleScope {
 public:
  // Saves all three variables before it changes the first. A null argument removes the variable,
  // so what the machine has set cannot leak into the case.
  explicit LocaleScope(const char* lcAll, const char* lcCtype = nullptr, const char* lang = nullptr) {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      // Copied into a string because a later setenv may invalidate the pointer that getenv
      // returned.
      saved_[i] = v ? v : "";
      // Tells a variable that was not set from one that was set to an empty text; the destructor
      // removes the first and restores the second.
      had_[i] = v != nullptr;
    }
    Set("LC_ALL", lcAll);
    Set("LC_CTYPE", lcCtype);
    Set("LANG", lang);
  }
  ~LocaleScope() {
    for (int i = 0; i < 3; ++i) Set(kNames[i], had_[i] ? saved_[i].c_str() : nullptr);
  }

 private:
  static void Set(const char* name, const char* v) {
    if (v)
      setenv(name, v, 1);
    else
      unsetenv(name);
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved_[3];
  bool had_[3];
};

// LC_ALL, LC_CTYPE and LANG are asked in this order and the first that is not empty decides. So
// "C" in LC_ALL gives 1252 although LANG is Japanese. Language and country choose the page, not
// the encoding after the dot: ja_JP.eucJP still gives 932.
TEST(PosixPlatform, CodePageFromTheLocale) {
  struct Case {
    const char *LcAll, *LcCtype, *Lang;
    uint32_t CodePage;
  } cases[] = {
      {"ja_JP.UTF-8", nullptr, nullptr, 932},  {"zh_CN.UTF-8", nullptr, nullptr, 936},
      {"ko_KR.UTF-8", nullptr, nullptr, 949},  {"zh_TW.UTF-8", nullptr, nullptr, 950},
      {"de_DE.UTF-8", nullptr, nullptr, 1252}, {nullptr, nullptr, nullptr, 1252},
      {"", "ja_JP.eucJP", "ko_KR", 932},  // an empty LC_ALL does not count
      {nullptr, nullptr, "zh_TW.Big5", 950},   {"C", nullptr, "ja_JP.UTF-8", 1252},
  };
  for (const Case& c : cases) {
    // Lives for one round of the loop, so the variables are back as they were before the next case
    // sets its own.
    LocaleScope scope(c.LcAll, c.LcCtype, c.Lang);
    EXPECT_EQ(c.CodePage, DefaultPlatform().AnsiCodePage())
        << (c.LcAll ? c.LcAll : "-") << " " << (c.LcCtype ? c.LcCtype : "-") << " " << (c.Lang ? c.Lang : "-");
    // 0x95 is a lead byte in all four double-byte pages of the table, while 0xA0 is one in 936,
    // 949 and 950 but not in 932. Page 0 asks for the page of the locale.
    EXPECT_EQ(c.CodePage != 1252, DefaultPlatform().IsLeadByte(0, 0x95));
    EXPECT_EQ(c.CodePage != 1252 && c.CodePage != 932, DefaultPlatform().IsLeadByte(0, 0xA0));
  }
}

TEST(PosixPlatform, AnsiPathsBecomeUtf8AndBack) {
  LocaleScope scope("ja_JP.UTF-8");
  TempDir dir;
  Platform& sys = DefaultPlatform();
  // "表" in code page 932 is 95 5C: its second byte is a backslash that must not split the name.
  std::string folder = dir / "\x93\xfa\x96\x7b";  // 日本
  ASSERT_EQ(kErrSuccess, sys.MakeDirectory(folder.c_str()));
  // The first backslash is the separator, the 5C after 95 is part of the character. A split at the
  // last 5C byte would look for ".txt" in a folder whose name ends in a lone 95.
  std::string file = folder + "\\\x95\x5c.txt";
  FileHandle h;
  ASSERT_EQ(kErrSuccess,
            sys.OpenFile(file.c_str(), FileAccess::Write, kShareNone, Disposition::CreateAlways, kAttrNormal, &h));
  sys.Close(h);
  // The name on disk is UTF-8, with the Japanese folder and file as two separate levels.
  EXPECT_TRUE(dir.Exists("日本/表.txt"));
  EXPECT_TRUE(sys.FindFirst(file.c_str()));
  std::vector<std::string> names;
  ASSERT_EQ(kErrSuccess, test::ListFolder(folder.c_str(), &names));
  EXPECT_EQ((std::vector<std::string>{"\x95\x5c.txt"}), names);
  names.clear();
  ASSERT_EQ(kErrSuccess, test::ListFolder(dir.Path().c_str(), &names));
  // A folder is listed with a backslash at its end, which tells it from a file.
  EXPECT_EQ((std::vector<std::string>{"\x93\xfa\x96\x7b\\"}), names);

  // A name with no form in the code page is an error, not a different name.
  dir.WriteFile("\xc3\xa9t\xc3\xa9\xe2\x82\xac", "x");  // "été€" has no code-page-932 form
  names.clear();
  // One name that cannot be converted fails the listing as a whole, although the folder beside it
  // still has a valid name.
  EXPECT_EQ(kErrNoUnicodeTranslation, test::ListFolder(dir.Path().c_str(), &names));
  EXPECT_EQ(kErrNoUnicodeTranslation, sys.Remove((dir / "\x81").c_str()));  // a lone lead byte
}

TEST(PosixPlatform, Cp1252PathsConvert) {
  LocaleScope scope("en_US.UTF-8");
  TempDir dir;
  std::string file = dir / "caf\xe9.txt";  // é in 1252
  FileHandle h;
  ASSERT_EQ(kErrSuccess, DefaultPlatform().OpenFile(file.c_str(), FileAccess::Write, kShareNone,
                                                    Disposition::CreateAlways, kAttrNormal, &h));
  DefaultPlatform().Close(h);
  EXPECT_TRUE(dir.Exists("café.txt"));

  // Every byte names a file, as on Windows: even the five that 1252 leaves
  // undefined, and bytes that another page would read as double-byte text.
  std::string odd = "\x81\x8d\x80\x9f\xff";
  ASSERT_EQ(kErrSuccess, DefaultPlatform().MakeDirectory((dir / odd).c_str()));
  std::vector<std::string> names;
  ASSERT_EQ(kErrSuccess, test::ListFolder(dir.Path().c_str(), &names));
  // The file system gives no fixed order. The comparison is by unsigned bytes, so "c" (0x63) comes
  // before 0x81.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"caf\xe9.txt", odd + "\\"}), names);
  // A name with no form in 1252 is an error.
  dir.WriteFile("\xe6\x97\xa5", "x");  // 日
  EXPECT_EQ(kErrNoUnicodeTranslation, test::ListFolder(dir.Path().c_str(), &names));
}

TEST(PosixPlatform, StandInsAndEnvironmentOverrides) {
  TempDir dir;
  setenv("WYM_WINDOWS_DIR", (dir / "win").c_str(), 1);
  dir.WriteFile("win\\sys.ini", "[a]\nb=c\n");
  Platform& sys = DefaultPlatform();
  char buf[260];
  ASSERT_TRUE(sys.WindowsFolder(buf));
  std::string expect = dir / "win";
  // The folder comes back with backslashes, whichever separator the variable was set with.
  for (char& c : expect)
    if (c == '/') c = '\\';
  EXPECT_EQ(expect, buf);
  EXPECT_EQ(1u, sys.IniRead("a", "b", "", buf, sizeof buf, "sys.ini"));  // found in the Windows folder
  EXPECT_STREQ("c", buf);
  // Later tests in the same process would otherwise get this folder as well.
  unsetenv("WYM_WINDOWS_DIR");

  RegKey key;
  // No registry stands behind this platform, so a key is reported as not found.
  EXPECT_EQ(kErrFileNotFound, sys.RegOpen(2, "Software", RegView::k32, &key));
  EXPECT_EQ(0u, sys.FileVersion("/bin/sh"));
  // The shell stands for a modern desktop, so program files come from the shell query.
  EXPECT_GE(sys.FileVersion("shell32.dll") >> 32, 0x00050000u);
  EXPECT_EQ(6, sys.OsVersionClass());
  EXPECT_FALSE(sys.WindowExists("Any", nullptr));
}

TEST(PosixPlatform, ProcessListsHoldThisProgram) {
  Platform& sys = DefaultPlatform();
  char self[1024];
  ASSERT_EQ(kErrSuccess, sys.ModulePath(self, sizeof self));
  // The path of the program uses backslashes on this system too, so the name starts after the last
  // one.
  std::string name = std::strrchr(self, '\\') + 1;
  for (bool all : {false, true}) {
    std::vector<std::string> names;
    ASSERT_EQ(kErrSuccess, sys.ListProcesses(all, &names));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << all;
    bool libc = false;
    // Searching backwards from position 0 tests for a prefix, so a name such as libc.so.6 counts
    // and one with "libc" further inside does not.
    for (auto& n : names) libc |= n.rfind("libc", 0) == 0;
    EXPECT_EQ(all, libc);  // only the module route lists libraries
  }
}

TEST(PosixPlatform, ClockAdvancesWithSleep) {
  Platform& sys = DefaultPlatform();
  uint32_t start = sys.Milliseconds();
  sys.SleepMs(20);
  // Unsigned subtraction stays right even if the counter wraps between the two reads. The upper
  // limit below is wide, to leave room for a busy machine.
  uint32_t elapsed = sys.Milliseconds() - start;
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 2000u);
}
#endif

}  // namespace
}  // namespace wym
