// What only the Windows build has: the registry, version blocks, process
// lists of both routes, windows and the system's code page.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace wym {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Win32Platform, ReadsARegistryValueItCreated) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\wymtest", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  const char text[] = "C:\\Program Files\\App";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                          sizeof text));
  // Stored without its NUL: must still come back terminated.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Bare", 0, REG_BINARY, reinterpret_cast<const BYTE*>("abc"), 3));
  RegCloseKey(key);

  Platform& sys = DefaultPlatform();
  RegKey k = nullptr;
  ASSERT_EQ(0u, sys.RegOpen(1, "Software\\wymtest", RegView::k32, &k));
  char buf[260];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(0u, sys.RegQuery(k, "InstallDir", buf, sizeof buf));
  EXPECT_STREQ(text, buf);
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(0u, sys.RegQuery(k, "Bare", buf, sizeof buf));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(kErrMoreData, sys.RegQuery(k, "InstallDir", buf, 5));
  EXPECT_EQ(kErrMoreData, sys.RegQuery(k, "Bare", buf, 3));  // no room for the NUL
  EXPECT_EQ(kErrFileNotFound, sys.RegQuery(k, "Missing", buf, sizeof buf));
  sys.RegCloseKey(k);
  EXPECT_EQ(kErrFileNotFound, sys.RegOpen(1, "Software\\wymtest\\none", RegView::k32, &k));
  EXPECT_NE(0u, sys.RegOpen(4, "Software", RegView::k32, &k));
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\wymtest");
}

TEST(Win32Platform, ShellLibraryHasAVersion) {
  Platform& sys = DefaultPlatform();
  char folder[260];
  ASSERT_TRUE(sys.SystemFolder(folder));
  std::string shell = std::string(folder) + "\\shell32.dll";
  EXPECT_GT(sys.FileVersion(shell.c_str()) >> 32, 0u);
  EXPECT_EQ(0u, sys.FileVersion((std::string(folder) + "\\no-such-file.dll").c_str()));
}

TEST(Win32Platform, ProcessListsHoldThisProgram) {
  Platform& sys = DefaultPlatform();
  char self[MAX_PATH];
  ASSERT_EQ(0u, sys.ModulePath(self, sizeof self));
  std::string name = Lower(std::strrchr(self, '\\') + 1);
  for (bool all : {false, true}) {
    std::vector<std::string> names;
    // A process that is starting or ending can have a module whose name
    // cannot be read, which fails the module route as a whole; such a
    // process is gone after a moment.
    uint32_t e = 0;
    for (int tries = 0; tries < 5; ++tries, sys.SleepMs(200)) {
      names.clear();
      if ((e = sys.ListProcesses(all, &names)) == 0) break;
    }
    ASSERT_EQ(0u, e) << all;
    for (auto& n : names) n = Lower(n);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << all;
    bool kernel = std::find(names.begin(), names.end(), "kernel32.dll") != names.end();
    EXPECT_EQ(all, kernel) << "only the module route lists libraries";
    for (auto& n : names) EXPECT_EQ(std::string::npos, n.find_first_of("\\/:")) << n;
  }
}

TEST(Win32Platform, VersionClassAndWindows) {
  Platform& sys = DefaultPlatform();
  int c = sys.OsVersionClass();
  EXPECT_TRUE(c == 4 || c == 6) << c;  // an NT of version 5 or later
  EXPECT_FALSE(sys.WindowExists("wymNoSuchClass", nullptr));
  EXPECT_FALSE(sys.WindowExists(nullptr, "wym no such window"));
}

TEST(Win32Platform, LeadBytesFollowTheSystemCodePage) {
  Platform& sys = DefaultPlatform();
  uint32_t cp = sys.AnsiCodePage();
  EXPECT_EQ(uint32_t(GetACP()), cp);
  EXPECT_EQ(cp == 932, sys.IsLeadByte(0, 0x82) && !sys.IsLeadByte(0, 0xA0));
}

}  // namespace
}  // namespace wym
#endif
