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
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key, "InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
  // Stored without its NUL: must still come back terminated.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Bare", 0, REG_BINARY, reinterpret_cast<const BYTE*>("abc"), 3));
  RegCloseKey(key);

  Platform& sys = DefaultPlatform();
  RegKey k = nullptr;
  ASSERT_EQ(kErrSuccess, sys.RegOpen(1, "Software\\wymtest", RegView::k32, &k));
  char buf[260];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(kErrSuccess, sys.RegQuery(k, "InstallDir", buf, sizeof buf));
  EXPECT_STREQ(text, buf);
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(kErrSuccess, sys.RegQuery(k, "Bare", buf, sizeof buf));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(kErrMoreData, sys.RegQuery(k, "InstallDir", buf, 5));
  EXPECT_EQ(kErrMoreData, sys.RegQuery(k, "Bare", buf, 3));  // no room for the NUL
  EXPECT_EQ(kErrFileNotFound, sys.RegQuery(k, "Missing", buf, sizeof buf));
  sys.RegCloseKey(k);
  EXPECT_EQ(kErrFileNotFound, sys.RegOpen(1, "Software\\wymtest\\none", RegView::k32, &k));
  EXPECT_NE(kErrSuccess, sys.RegOpen(4, "Software", RegView::k32, &k));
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
  ASSERT_EQ(kErrSuccess, sys.ModulePath(self, sizeof self));
  std::string name = Lower(std::strrchr(self, '\\') + 1);
  for (bool all : {false, true}) {
    std::vector<std::string> names;
    // A process that is starting or ending can have a module whose name
    // cannot be read, which fails the module route as a whole; such a
    // process is gone after a moment.
    OsError e;
    for (int tries = 0; tries < 5; ++tries, sys.SleepMs(200)) {
      names.clear();
      if (!(e = sys.ListProcesses(all, &names))) break;
    }
    ASSERT_EQ(kErrSuccess, e) << all;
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

// Paths go through the wide calls as UTF-8, whatever the system's code page:
// a folder, a file, a rename, a registry value and an INI value outside
// code page 1252 (Cyrillic) and 932 (Hangul) alike.
TEST(Win32Platform, PathsOutsideTheCodePageWork) {
  Platform& sys = DefaultPlatform();
  EXPECT_EQ(uint32_t(kCodePageUtf8), sys.PathCodePage());
  EXPECT_FALSE(sys.IsLeadByte(sys.PathCodePage(), 0x82));
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string folder = std::string(temp) + "wym-\xD0\x9F\xD1\x80\xD0\xB8-\xED\x95\x9C";  // "При", "한"
  const std::string file = folder + "\\\xD1\x84.txt", moved = folder + "\\\xD1\x84.old";
  sys.Remove(file.c_str());
  sys.Remove(moved.c_str());
  sys.RemoveFolder(folder.c_str());
  ASSERT_EQ(kErrSuccess, sys.MakeDirectory(folder.c_str()));
  FileHandle h = InvalidFile();
  ASSERT_EQ(kErrSuccess,
            sys.OpenFile(file.c_str(), FileAccess::Write, kShareNone, Disposition::CreateAlways, kAttrNormal, &h));
  // An INI file that holds such a text is a UTF-16 one, as the system writes it.
  const wchar_t ini[] = L"\xFEFF[S]\r\nDir=C:\\\x041F\r\n";
  uint32_t done = 0;
  EXPECT_EQ(kErrSuccess, sys.Write(h, ini, sizeof ini - sizeof(wchar_t), &done));
  sys.Close(h);
  EXPECT_TRUE(sys.FindFirst(file.c_str()));
  char value[260];
  EXPECT_EQ(5u, sys.IniRead("S", "Dir", "", value, sizeof value, file.c_str()));
  EXPECT_STREQ("C:\\\xD0\x9F", value);
  EXPECT_EQ(kErrSuccess, sys.Rename(file.c_str(), moved.c_str()));
  EXPECT_FALSE(sys.FindFirst(file.c_str()));
  EXPECT_TRUE(sys.FindFirst(moved.c_str()));
  // Bytes that are no UTF-8 name no file at all.
  EXPECT_NE(kErrSuccess, sys.MakeDirectory((folder + "\\\xFF").c_str()));
  EXPECT_FALSE(sys.FindFirst((folder + "\\\xFF").c_str()));
  EXPECT_EQ(kErrSuccess, sys.Remove(moved.c_str()));
  EXPECT_EQ(kErrSuccess, sys.RemoveFolder(folder.c_str()));

  // A registry value written in UTF-16 reads back as UTF-8.
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\wymtest-w", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  const wchar_t text[] = L"C:\\\x041F\x0440\x0438\x043B\x043E\x0436\x0435\x043D\x0438\x0435";  // Приложение
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
  RegCloseKey(key);
  RegKey k = nullptr;
  ASSERT_EQ(kErrSuccess, sys.RegOpen(1, "Software\\wymtest-w", RegView::k64, &k));
  EXPECT_EQ(kErrSuccess, sys.RegQuery(k, "InstallDir", value, sizeof value));
  EXPECT_STREQ("C:\\\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5", value);
  EXPECT_EQ(kErrMoreData, sys.RegQuery(k, "InstallDir", value, 20));  // 11 characters, 22 bytes
  sys.RegCloseKey(k);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\wymtest-w");

  // A package's name in the system's code page becomes the same name in UTF-8.
  char path[260];
  EXPECT_EQ(kErrSuccess, sys.PathFromAnsi("plain.txt", path, sizeof path));
  EXPECT_STREQ("plain.txt", path);
  const char* ansi = sys.AnsiCodePage() == 932 ? "\x83\x41" : "\xE9";  // ア or é
  EXPECT_EQ(kErrSuccess, sys.PathFromAnsi(ansi, path, sizeof path));
  EXPECT_STREQ(sys.AnsiCodePage() == 932 ? "\xE3\x82\xA2" : "\xC3\xA9", path);
  EXPECT_EQ(kErrInsufficientBuffer, sys.PathFromAnsi(ansi, path, 2));
}

// The two registry views: a key that a 32-bit installer wrote is seen in
// the 32-bit view only.
TEST(Win32Platform, RegistryViews) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\wymtest-view", 0, nullptr, 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr));
  RegCloseKey(key);
  Platform& sys = DefaultPlatform();
  RegKey k = nullptr;
  EXPECT_EQ(kErrSuccess, sys.RegOpen(2, "Software\\wymtest-view", RegView::k32, &k));
  sys.RegCloseKey(k);
  EXPECT_EQ(kErrFileNotFound, sys.RegOpen(2, "Software\\wymtest-view", RegView::k64, &k));
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\wymtest-view", KEY_WOW64_32KEY, 0);
  char a[260], b[260];
  ASSERT_TRUE(sys.ShellFolderPath(ShellFolder::ProgramFiles, nullptr, a));
  ASSERT_TRUE(sys.ShellFolderPath(ShellFolder::ProgramFiles32, nullptr, b));
  EXPECT_STRNE(a, b);  // a 64-bit program on a 64-bit system sees both
}

// A page of a view that cannot be read (a page made inaccessible stands in
// for a device or share that failed) fails the copy that touches it, as
// often as it is touched; the rest of the view still copies.
TEST(Win32Platform, APageOfAViewThatCannotBeReadFailsTheCopy) {
  char folder[MAX_PATH], path[MAX_PATH];
  ASSERT_NE(0u, GetTempPathA(MAX_PATH, folder));
  ASSERT_NE(0u, GetTempFileNameA(folder, "wym", 0, path));
  std::string bytes(256 << 10, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 13 + i / 4096);
  HANDLE w = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, w);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(w, bytes.data(), DWORD(bytes.size()), &done, nullptr));
  CloseHandle(w);
  Platform& sys = DefaultPlatform();
  FileHandle h = InvalidFile();
  ASSERT_EQ(kErrSuccess, sys.OpenFile(path, FileAccess::Read, kShareNone, Disposition::OpenExisting, kAttrNormal, &h));
  FileView view;
  ASSERT_EQ(kErrSuccess, sys.MapFile(h, &view));
  DWORD was = 0;
  ASSERT_TRUE(VirtualProtect(const_cast<uint8_t*>(view.Bytes) + (128 << 10), 4096, PAGE_NOACCESS, &was));
  std::string got(8192, '\0');
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(kErrInPageError, sys.CopyFromView(view, (128 << 10) - 100, &got[0], 200));
    EXPECT_EQ(kErrSuccess, sys.CopyFromView(view, 1000, &got[0], 8192));
    EXPECT_TRUE(bytes.substr(1000, 8192) == got);
  }
  sys.UnmapFile(&view);
  sys.Close(h);
  EXPECT_TRUE(DeleteFileA(path));  // nothing holds the file any more
}

}  // namespace
}  // namespace wym
#endif
