// The platform layers that the other areas' tests build on: the forwarding
// base, the fault layer and the script layer.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/forwarding_platform.h"
#include "support/fault_layer.h"
#include "support/script_layer.h"
#include "support/temp_dir.h"

namespace wym::test {
namespace {

// Each operation of the forwarding base reaches the same operation below,
// once: a FaultLayer underneath counts where every call arrived.
TEST(ForwardingPlatform, EveryOperationReachesTheSameOperationBelow) {
  FaultLayer below;
  // The cast selects the constructor that takes a Platform; given a FaultLayer as it is, the layer
  // would have to be converted by overload resolution first.
  ForwardingPlatform sys(static_cast<Platform&>(below));  // a layer is wrapped, not copied
  TempDir dir;
  const std::string none = dir / "none";
  // The contents of the outputs do not matter here: most calls get a null handle or a name that
  // does not exist, and their results are ignored. What counts is that each call arrives.
  char buf[260];
  uint32_t done = 0;
  uint64_t at = 0;
  FileHandle h = InvalidFile();
  FileHandle bad = nullptr;  // no file, on either system
  FileTime time;
  RegKey key = nullptr;
  std::vector<std::string> names;
  sys.OpenFile(none.c_str(), FileAccess::Read, kShareRead, Disposition::OpenExisting, kAttrNormal, &h);
  sys.Read(bad, buf, 1, &done);
  sys.Write(bad, buf, 1, &done);
  sys.Seek(bad, 0, kSeekBegin, &at);
  sys.Size(bad, &at);
  sys.ReadAt(bad, 0, buf, 1, &done);
  sys.Close(bad);
  sys.GetWriteTime(bad, &time);
  sys.SetWriteTime(bad, time);
  sys.FindFirst(none.c_str());
  sys.MakeDirectory((dir / "made").c_str());
  sys.Rename(none.c_str(), (dir / "other").c_str());
  sys.Remove(none.c_str());
  sys.RemoveFolder(none.c_str());
  sys.Flush(bad);
  sys.RemoveWhileOpen(bad, none.c_str());
  sys.FileId(bad, &at);
  sys.IsLink(none.c_str());
  sys.SetFileSize(bad, 0);
  FileView view;
  sys.MapFile(bad, &view);
  sys.CopyFromView(view, 0, buf, 1);
  sys.UnmapFile(&view);
  sys.SetCurrentDir(none.c_str());
  sys.GetCurrentDir(buf, sizeof buf);
  sys.ModulePath(buf, sizeof buf);
  sys.AnsiCodePage();
  sys.IsLeadByte(932, 0x81);
  sys.Milliseconds();
  sys.SleepMs(0);
  sys.WindowsFolder(buf);
  sys.SystemFolder(buf);
  sys.ShellFolderPath(ShellFolder::Personal, nullptr, buf);
  sys.FileVersion(none.c_str());
  sys.RegOpen(kRegRootCount, "Software", RegView::k32, &key);
  sys.RegQuery(key, "Value", buf, sizeof buf);
  sys.RegCloseKey(key);
  sys.IniRead("s", "k", "", buf, sizeof buf, none.c_str());
  sys.OsVersionClass();
  sys.ListProcesses(false, &names);
  sys.WindowExists("NoSuchWindowClass", nullptr);
  // The loop runs over the whole Op enumeration, so an operation that is added there but not
  // called above is reported with 0 calls, and one that is forwarded twice with 2.
  for (int op = 0; op < int(Op::Count); ++op) EXPECT_EQ(1, below.Calls(Op(op))) << OpName(Op(op));
  // This one call had a path that can be created, so the folder on disk shows that it went through
  // both layers down to the real file system.
  EXPECT_TRUE(dir.Exists("made"));
  EXPECT_EQ(&below, &sys.Inner());
}

// The usual stack: a fault stops the call before the script answers it, and
// the script answers what is not failed.
TEST(TestLayers, FaultsOverScriptedAnswers) {
  // Declared before the fault layer that passes calls to it, so it is destroyed after that layer.
  ScriptLayer script;
  FaultLayer sys(script);
  script.SetRegistryValue(1, "Software\\App", "Path", std::string("C:\\App"));
  sys.FailOn(Op::RegOpen, 1, kErrAccessDenied);
  // Starts as a value that is not null: the null expected after the failed open then proves that
  // the failure cleared the output.
  RegKey key = reinterpret_cast<RegKey>(1);
  EXPECT_EQ(kErrAccessDenied, sys.RegOpen(1, "Software\\App", RegView::k32, &key));
  EXPECT_EQ(nullptr, key);
  // The script has opened no key, so the failed call did not reach it.
  EXPECT_EQ(0, script.OpenRegistryKeys());
  // The fault was armed for call 1, so call 2 goes through to the script. The test stops here on
  // failure because the lines below use the key.
  ASSERT_EQ(kErrSuccess, sys.RegOpen(1, "Software\\App", RegView::k32, &key));
  char buf[260];
  EXPECT_EQ(kErrSuccess, sys.RegQuery(key, "Path", buf, sizeof buf));
  EXPECT_STREQ("C:\\App", buf);
  sys.RegCloseKey(key);
  EXPECT_EQ(0, script.OpenRegistryKeys());
  // A failed call counts as a call too: two opens, one of them failed.
  EXPECT_EQ(2, sys.Calls(Op::RegOpen));
  EXPECT_EQ(1, sys.FailedCalls());
}

// The number given to FailOn counts calls of that operation from 1. With 2, the renames of a and c
// work and the one of b between them fails, which also shows that the fault does not stay on for
// later calls.
TEST(FaultLayer, FailsTheNthCallOfOneOperationWithoutReachingTheSystem) {
  TempDir dir;
  for (const char* n : {"a", "b", "c"}) dir.WriteFile(n, n);
  FaultLayer sys;
  sys.FailOn(Op::Rename, 2, kErrAccessDenied);
  EXPECT_EQ(kErrSuccess, sys.Rename((dir / "a").c_str(), (dir / "a2").c_str()));
  EXPECT_EQ(kErrAccessDenied, sys.Rename((dir / "b").c_str(), (dir / "b2").c_str()));
  EXPECT_EQ(kErrSuccess, sys.Rename((dir / "c").c_str(), (dir / "c2").c_str()));
  // The file still has its old name, so the error was returned in place of the rename and not
  // after it.
  EXPECT_TRUE(dir.Exists("b"));
  EXPECT_FALSE(dir.Exists("b2"));
  EXPECT_EQ(3, sys.Calls(Op::Rename));
  EXPECT_EQ(1, sys.FailedCalls());
}

// Here the number counts across different operations instead of within one. The same sequence of
// calls is run without a fault, with a fault at number 3, and after disarming.
TEST(FaultLayer, FailsTheNthFileSystemOperationOverallAndDisarms) {
  TempDir dir;
  dir.WriteFile("f", "data");
  // OpenFile(1) Size(2) Read(3) Seek(4) Close(-) FindFirst(-) Remove(5)
  auto run = [&](FaultLayer& sys) -> std::vector<OsError> {
    std::vector<OsError> r;
    FileHandle h = InvalidFile();
    r.push_back(
        sys.OpenFile((dir / "f").c_str(), FileAccess::Read, kShareRead, Disposition::OpenExisting, kAttrNormal, &h));
    uint64_t size = 0;
    r.push_back(sys.Size(h, &size));
    char buf[4];
    uint32_t done = 9;
    r.push_back(sys.Read(h, buf, 4, &done));
    // The null says that the new position is not wanted; the call still succeeds.
    r.push_back(sys.Seek(h, 0, kSeekBegin, nullptr));
    sys.Close(h);
    sys.FindFirst((dir / "f").c_str());
    return r;
  };
  FaultLayer clean;
  run(clean);
  // The sequence makes six calls, but Close and FindFirst take no number in the overall count.
  // Close still has its own count, as the next line shows.
  EXPECT_EQ(4, clean.FileSystemCalls());
  EXPECT_EQ(1, clean.Calls(Op::Close));

  FaultLayer sys;
  sys.FailFileSystemOp(3, kErrDiskFull);
  // Number 3 is the Read. The Seek after it succeeds on the same handle, so the fault hits a
  // single call and leaves the open file usable.
  EXPECT_EQ((std::vector<OsError>{kErrSuccess, kErrSuccess, kErrDiskFull, kErrSuccess}), run(sys));
  sys.Disarm();
  // Clears the count of 4 from the first run, so that number 1 below means the next OpenFile and
  // the final count is 4 again.
  sys.ResetCounts();
  sys.FailFileSystemOp(1, kErrSharingViolation);
  // Takes back the fault armed on the line before; if it stayed armed, the OpenFile of the second
  // run would fail.
  sys.Disarm();
  EXPECT_EQ((std::vector<OsError>{kErrSuccess, kErrSuccess, kErrSuccess, kErrSuccess}), run(sys));
  EXPECT_EQ(4, sys.FileSystemCalls());

  FaultLayer every;
  every.FailOn(Op::OpenFile, FaultLayer::kEveryCall, kErrAccessDenied);
  // Starts as null, so that the invalid handle expected below must have been written by the failed
  // open.
  FileHandle h = nullptr;
  EXPECT_EQ(kErrAccessDenied, every.OpenFile((dir / "f").c_str(), FileAccess::Read, kShareRead,
                                             Disposition::OpenExisting, kAttrNormal, &h));
  EXPECT_EQ(InvalidFile(), h);
}

TEST(FaultLayer, BeforeCallSeesEveryCallWithItsNumber) {
  FaultLayer sys;
  std::vector<std::pair<Op, int>> seen;
  // The number passed to the hook counts per operation: FindFirst gets 1 although two other calls
  // came before it.
  sys.BeforeCall = [&](Op op, int n) { seen.emplace_back(op, n); };
  sys.AnsiCodePage();
  sys.AnsiCodePage();
  sys.FindFirst("nothing-here");
  EXPECT_EQ((std::vector<std::pair<Op, int>>{{Op::AnsiCodePage, 1}, {Op::AnsiCodePage, 2}, {Op::FindFirst, 1}}), seen);
}

TEST(ScriptLayer, ScriptedRegistry) {
  ScriptLayer sys;
  sys.SetRegistryValue(2, "Software\\Maker\\App", "InstallDir", std::string("C:\\App"));
  // A value scripted as nullopt is absent: its key opens, but the query answers "not found", the
  // same as for a name that was never scripted.
  sys.SetRegistryValue(2, "Software\\Maker\\App", "Gone", std::nullopt);
  RegKey k = nullptr;
  EXPECT_EQ(kErrFileNotFound, sys.RegOpen(1, "Software\\Maker\\App", RegView::k32, &k));
  EXPECT_EQ(kErrFileNotFound, sys.RegOpen(2, "Software\\Other", RegView::k32, &k));
  // Key paths and, below, value names are matched without regard to case.
  ASSERT_EQ(kErrSuccess, sys.RegOpen(2, "SOFTWARE\\maker\\app", RegView::k32, &k));
  EXPECT_EQ(1, sys.OpenRegistryKeys());
  char buf[260];
  EXPECT_EQ(kErrSuccess, sys.RegQuery(k, "installdir", buf, sizeof buf));
  EXPECT_STREQ("C:\\App", buf);
  // The text has 6 characters and needs 7 bytes with its NUL.
  EXPECT_EQ(kErrMoreData, sys.RegQuery(k, "InstallDir", buf, 6));  // the NUL does not fit
  EXPECT_EQ(kErrFileNotFound, sys.RegQuery(k, "Gone", buf, sizeof buf));
  EXPECT_EQ(kErrFileNotFound, sys.RegQuery(k, "Never", buf, sizeof buf));
  sys.RegCloseKey(k);
  EXPECT_EQ(0, sys.OpenRegistryKeys());
  // Root 4 gives an invalid handle, while root 1, which merely lacks the key, gives "not found"
  // above.
  EXPECT_EQ(kErrInvalidHandle, sys.RegOpen(4, "Software\\Maker\\App", RegView::k32, &k));
}

TEST(ScriptLayer, CodePageOverrideDrivesLeadBytes) {
  ScriptLayer sys;
  sys.SetCodePage(932);
  EXPECT_EQ(932u, sys.AnsiCodePage());
  // Page 0 stands for the current code page. 0x82 is a lead byte in 932 and 0xA0 is not.
  EXPECT_TRUE(sys.IsLeadByte(0, 0x82));
  EXPECT_FALSE(sys.IsLeadByte(0, 0xA0));
  sys.SetCodePage(1252);
  EXPECT_FALSE(sys.IsLeadByte(0, 0x82));
  EXPECT_TRUE(sys.IsLeadByte(936, 0xA0));  // an explicit page is asked as it is
}

// A read returns the clock and then adds the step of 10, so after two reads it stands at
// 0xFFFFFF14. The sleep adds 30000 without waiting, and the sum wraps past 32 bits to 0x7444.
TEST(ScriptLayer, FakeClockAdvancesBySleepsAndSteps) {
  ScriptLayer sys;
  sys.UseFakeClock(0xFFFFFF00u, 10);
  EXPECT_EQ(0xFFFFFF00u, sys.Milliseconds());
  EXPECT_EQ(0xFFFFFF0Au, sys.Milliseconds());
  sys.SleepMs(30000);                                            // returns at once
  EXPECT_EQ(uint32_t(0xFFFFFF14u + 30000), sys.Milliseconds());  // wrapped
}

TEST(ScriptLayer, ScriptedWindowsAndProcesses) {
  ScriptLayer sys;
  sys.AddWindow("AppMainClass", "My App");
  // The class is compared without regard to case, and a null argument matches anything. When both
  // are given, both must match.
  EXPECT_TRUE(sys.WindowExists("appmainclass", nullptr));
  EXPECT_TRUE(sys.WindowExists(nullptr, "My App"));
  EXPECT_FALSE(sys.WindowExists("AppMainClass", "Other"));
  int asked = 0;
  // The hook answers for a window that was never added: true on the first two questions, false on
  // the third. A test can use this to let a window close while it is being waited for.
  sys.WindowHook = [&](const char*, const char*) { return ++asked < 3; };
  EXPECT_TRUE(sys.WindowExists("x", nullptr));
  EXPECT_TRUE(sys.WindowExists("x", nullptr));
  EXPECT_FALSE(sys.WindowExists("x", nullptr));

  sys.SetProcesses({"app.exe", "explorer.exe"});
  // Sets the answer for the route asked with true; the one asked with false keeps the two names
  // from the line above.
  sys.SetProcesses(true, {}, kErrAccessDenied);
  std::vector<std::string> names;
  EXPECT_EQ(kErrSuccess, sys.ListProcesses(false, &names));
  EXPECT_EQ((std::vector<std::string>{"app.exe", "explorer.exe"}), names);
  EXPECT_EQ(kErrAccessDenied, sys.ListProcesses(true, &names));
  sys.SetOsVersionClass(3);
  EXPECT_EQ(3, sys.OsVersionClass());
}

TEST(ScriptLayer, ScriptedFoldersAndIniFilesInTheWindowsFolder) {
  TempDir dir;
  dir.WriteFile("app.ini", "[Setup]\r\nPath = here\r\n");
  ScriptLayer sys;
  // Drops the last character, the separator at the end, because the folder is expected back
  // exactly as it was scripted.
  std::string windows = dir.Path().substr(0, dir.Path().size() - 1);
  sys.SetFolder(Folder::Windows, windows);
  // An empty text makes the folder unavailable, so the query for it returns false.
  sys.SetFolder(Folder::Desktop, "");
  char buf[260];
  ASSERT_TRUE(sys.WindowsFolder(buf));
  EXPECT_EQ(windows, buf);
  EXPECT_FALSE(sys.ShellFolderPath(ShellFolder::Desktop, nullptr, buf));
  // A file name without a folder is looked up in the scripted Windows folder. The result is the
  // length without the NUL.
  EXPECT_EQ(4u, sys.IniRead("setup", "path", "", buf, sizeof buf, "app.ini"));
  EXPECT_STREQ("here", buf);
  // Four parts of 16 bits from the top down, here 5.1.2.3. No file name is given with it.
  sys.SetFileVersion(0x0005000100020003ull);
  EXPECT_EQ(0x0005000100020003ull, sys.FileVersion("shell32.dll"));
}

}  // namespace
}  // namespace wym::test
