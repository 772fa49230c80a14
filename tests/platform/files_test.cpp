// The file and name operations of the build's platform, with the Win32
// semantics that the core relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/list_folder.h"

namespace wym {
namespace {

using test::TempDir;

// Owns one handle for the length of a scope, so a test that leaves early through an ASSERT still
// closes it. The tests declare it after their TempDir, and since destructors run in reverse order
// the handle is closed before the TempDir ends.
struct OpenedFile {
  Platform& Sys = DefaultPlatform();
  FileHandle H = InvalidFile();
  ~OpenedFile() {
    if (H != InvalidFile()) Sys.Close(H);
  }
};

// Puts the handle straight into the caller's object, whose destructor then closes it. It must not
// hold an open handle already, since H is overwritten. The error is returned rather than asserted
// here, so that the caller's ASSERT ends the test itself.
OsError OpenRead(const std::string& path, OpenedFile* f) {
  return f->Sys.OpenFile(path.c_str(), FileAccess::Read, kShareRead, Disposition::OpenExisting, kAttrNormal, &f->H);
}

TEST(PlatformFiles, ReadAtEndOfFileIsExactAndNotAnError) {
  TempDir dir;
  dir.WriteFile("a.bin", "0123456789");
  OpenedFile f;
  ASSERT_EQ(kErrSuccess, OpenRead(dir / "a.bin", &f));
  char buf[16];
  // Starts at a value no read here can give, so a call that leaves the count unwritten shows up.
  uint32_t done = 99;
  ASSERT_EQ(kErrSuccess, f.Sys.Read(f.H, buf, 6, &done));
  EXPECT_EQ(6u, done);
  ASSERT_EQ(kErrSuccess, f.Sys.Read(f.H, buf, 16, &done));
  EXPECT_EQ(4u, done);
  EXPECT_EQ("6789", std::string(buf, 4));
  // The first two reads took 6 and 4 of the 10 bytes, so this one starts exactly at the end:
  // success with a count of 0 is how a caller learns that the file is over.
  ASSERT_EQ(kErrSuccess, f.Sys.Read(f.H, buf, 16, &done));
  EXPECT_EQ(0u, done);
  uint64_t size = 0;
  ASSERT_EQ(kErrSuccess, f.Sys.Size(f.H, &size));
  EXPECT_EQ(10u, size);
}

TEST(PlatformFiles, SeekTable) {
  TempDir dir;
  dir.WriteFile("a.bin", "0123456789");
  // Start is set from the beginning of the file, then Distance is applied from Origin. With 10
  // bytes, 5 from the end gives 15, as positions past the end are allowed; 4 back from 3 gives -1,
  // which is refused. The distance of 1 << 33 would come out as 0 if it were cut to 32 bits.
  // Position is not compared in the rows that fail.
  struct Case {
    int64_t Start;
    int64_t Distance;
    uint32_t Origin;
    OsError Error;
    uint64_t Position;  // after a successful seek
  } cases[] = {
      {0, 4, kSeekBegin, kErrSuccess, 4},
      {4, 3, kSeekCurrent, kErrSuccess, 7},
      {0, -2, kSeekEnd, kErrSuccess, 8},
      {0, 100, kSeekBegin, kErrSuccess, 100},
      {0, 5, kSeekEnd, kErrSuccess, 15},
      {0, -1, kSeekBegin, kErrNegativeSeek, 0},
      {3, -4, kSeekCurrent, kErrNegativeSeek, 0},
      {0, -11, kSeekEnd, kErrNegativeSeek, 0},
      {0, int64_t(1) << 33, kSeekBegin, kErrSuccess, uint64_t(1) << 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Start << " " << c.Distance << " " << c.Origin);
    OpenedFile f;
    ASSERT_EQ(kErrSuccess, OpenRead(dir / "a.bin", &f));
    uint64_t pos = 0;
    ASSERT_EQ(kErrSuccess, f.Sys.Seek(f.H, c.Start, kSeekBegin, &pos));
    EXPECT_EQ(c.Error, f.Sys.Seek(f.H, c.Distance, c.Origin, &pos));
    if (c.Error == kErrSuccess) {
      EXPECT_EQ(c.Position, pos);
    }
    // A failed seek leaves the position where it was.
    ASSERT_EQ(kErrSuccess, f.Sys.Seek(f.H, 0, kSeekCurrent, &pos));
    // Relies on kErrSuccess being zero. The row {3, -4} fails, so the position must still read 3
    // here.
    EXPECT_EQ(c.Error ? uint64_t(c.Start) : c.Position, pos);
  }
}

TEST(PlatformFiles, ReadBeyondEndGivesNothing) {
  TempDir dir;
  dir.WriteFile("a.bin", "0123");
  OpenedFile f;
  ASSERT_EQ(kErrSuccess, OpenRead(dir / "a.bin", &f));
  uint64_t pos;
  // Seeking past the end succeeds by itself; it is the read afterwards that finds nothing, and it
  // reports that as a count of 0, not as an error.
  ASSERT_EQ(kErrSuccess, f.Sys.Seek(f.H, 50, kSeekBegin, &pos));
  char buf[4];
  uint32_t done = 1;
  EXPECT_EQ(kErrSuccess, f.Sys.Read(f.H, buf, 4, &done));
  EXPECT_EQ(0u, done);
}

TEST(PlatformFiles, ReadAtNeitherUsesNorMovesThePosition) {
  TempDir dir;
  dir.WriteFile("a.bin", "abcdefgh");
  OpenedFile f;
  ASSERT_EQ(kErrSuccess, OpenRead(dir / "a.bin", &f));
  uint64_t pos = 0;
  // A position that none of the ReadAt calls below use, so that a ReadAt which moved it would be
  // caught by the sequential read at the end.
  ASSERT_EQ(kErrSuccess, f.Sys.Seek(f.H, 2, kSeekBegin, &pos));
  char buf[8];
  uint32_t done = 0;
  ASSERT_EQ(kErrSuccess, f.Sys.ReadAt(f.H, 5, buf, 3, &done));
  EXPECT_EQ("fgh", std::string(buf, done));
  ASSERT_EQ(kErrSuccess, f.Sys.ReadAt(f.H, 6, buf, 8, &done));  // the end comes first
  EXPECT_EQ("gh", std::string(buf, done));
  // 8 is the file's size, the first offset with no byte behind it, and 100 is well past it; both
  // count as the end of the file.
  for (uint64_t behind : {8, 100}) {
    done = 1;
    EXPECT_EQ(kErrSuccess, f.Sys.ReadAt(f.H, behind, buf, 4, &done)) << behind;
    EXPECT_EQ(0u, done) << behind;
  }
  done = 1;
  // This offset does not fit a signed 64-bit number, so it is an error and not an end of file; the
  // count is set to 0 all the same.
  EXPECT_EQ(kErrInvalidParameter, f.Sys.ReadAt(f.H, uint64_t(1) << 63, buf, 4, &done));
  EXPECT_EQ(0u, done);
  // The sequential reads go on from where the seek left them.
  ASSERT_EQ(kErrSuccess, f.Sys.Read(f.H, buf, 3, &done));
  EXPECT_EQ("cde", std::string(buf, done));
  ASSERT_EQ(kErrSuccess, f.Sys.Seek(f.H, 0, kSeekCurrent, &pos));
  EXPECT_EQ(5u, pos);
}

TEST(PlatformFiles, CreateAlwaysTruncatesAndWrites) {
  TempDir dir;
  dir.WriteFile("n.bin", "old old old");
  Platform& sys = DefaultPlatform();
  FileHandle h;
  ASSERT_EQ(kErrSuccess, sys.OpenFile((dir / "n.bin").c_str(), FileAccess::Write, kShareNone, Disposition::CreateAlways,
                                      kAttrArchive, &h));
  uint32_t done = 0;
  EXPECT_EQ(kErrSuccess, sys.Write(h, "new", 3, &done));
  EXPECT_EQ(3u, done);
  // The handle was opened with kShareNone, so it has to be closed before the file can be opened
  // again for reading. Without truncation the content would be "new old old".
  sys.Close(h);
  EXPECT_EQ("new", dir.ReadFile("n.bin"));
}

TEST(PlatformFiles, OpenErrors) {
  TempDir dir;
  dir.WriteFile("sub\\x.txt", "x");
  // A missing last name and a missing folder on the way give different errors, and CreateAlways
  // does not make the folder. A folder itself cannot be opened as a file.
  struct Case {
    std::string Path;
    Disposition Disp;
    OsError Error;
  } cases[] = {
      {dir / "missing.txt", Disposition::OpenExisting, kErrFileNotFound},
      {dir / "nofolder\\x.txt", Disposition::OpenExisting, kErrPathNotFound},
      {dir / "nofolder\\x.txt", Disposition::CreateAlways, kErrPathNotFound},
      {dir / "sub", Disposition::OpenExisting, kErrAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    FileHandle h = nullptr;
    EXPECT_EQ(c.Error, DefaultPlatform().OpenFile(
                           c.Path.c_str(), c.Disp == Disposition::OpenExisting ? FileAccess::Read : FileAccess::Write,
                           kShareRead, c.Disp, kAttrNormal, &h));
    // A failed open must store InvalidFile() itself; OpenedFile depends on this to know that there
    // is nothing to close.
    EXPECT_EQ(InvalidFile(), h);
  }
  Platform& sys = DefaultPlatform();
  char buf[4];
  uint32_t done = 7;
  EXPECT_NE(kErrSuccess, sys.Read(InvalidFile(), buf, 4, &done));
  EXPECT_EQ(0u, done);
  // Each handle does only what it was opened for.
  FileHandle h;
  ASSERT_EQ(kErrSuccess, sys.OpenFile((dir / "sub\\x.txt").c_str(), FileAccess::Read, kShareRead,
                                      Disposition::OpenExisting, kAttrNormal, &h));
  EXPECT_EQ(kErrAccessDenied, sys.Write(h, "y", 1, &done));
  sys.Close(h);
  EXPECT_EQ("x", dir.ReadFile("sub\\x.txt"));
}

TEST(PlatformFiles, WriteTimeRoundTrip) {
  TempDir dir;
  dir.WriteFile("t.bin", "t");
  Platform& sys = DefaultPlatform();
  // 2001-02-03 04:05:06.7654321, and a time before 1970.
  for (uint64_t value : {uint64_t(126260283067654321ull), uint64_t(110000000000000000ull)}) {
    FileHandle h;
    ASSERT_EQ(kErrSuccess, sys.OpenFile((dir / "t.bin").c_str(), FileAccess::Write, kShareNone,
                                        Disposition::OpenExisting, kAttrNormal, &h));
    EXPECT_EQ(kErrSuccess, sys.SetWriteTime(h, FileTime::From(value)));
    // Closed before the file is opened again, because of kShareNone; the time read back is thus
    // the one the file kept, not something held by this handle.
    sys.Close(h);
    OpenedFile f;
    ASSERT_EQ(kErrSuccess, OpenRead(dir / "t.bin", &f));
    FileTime got;
    ASSERT_EQ(kErrSuccess, sys.GetWriteTime(f.H, &got));
    EXPECT_EQ(value, got.Value());
  }
}

TEST(PlatformNames, RenameNeverReplaces) {
  TempDir dir;
  dir.WriteFile("a.txt", "A");
  dir.WriteFile("b.txt", "B");
  Platform& sys = DefaultPlatform();
  OsError e = sys.Rename((dir / "a.txt").c_str(), (dir / "b.txt").c_str());
  // Either code is accepted for a taken name; what counts is that both files keep their content.
  EXPECT_TRUE(e == kErrAlreadyExists || e == kErrFileExists) << e;
  EXPECT_EQ("A", dir.ReadFile("a.txt"));
  EXPECT_EQ("B", dir.ReadFile("b.txt"));
  EXPECT_EQ(kErrSuccess, sys.Rename((dir / "a.txt").c_str(), (dir / "c.txt").c_str()));
  EXPECT_FALSE(dir.Exists("a.txt"));
  EXPECT_EQ("A", dir.ReadFile("c.txt"));
  EXPECT_EQ(kErrFileNotFound, sys.Rename((dir / "a.txt").c_str(), (dir / "d.txt").c_str()));
  EXPECT_EQ(kErrPathNotFound, sys.Rename((dir / "c.txt").c_str(), (dir / "none\\d.txt").c_str()));
  EXPECT_EQ("A", dir.ReadFile("c.txt"));
  // Folders move too, and never onto an existing name.
  ASSERT_EQ(kErrSuccess, sys.MakeDirectory((dir / "f1").c_str()));
  ASSERT_EQ(kErrSuccess, sys.MakeDirectory((dir / "f2").c_str()));
  // f2 is empty, which is the case where POSIX rename() would replace it, so a plain call to that
  // function would not pass here.
  EXPECT_NE(kErrSuccess, sys.Rename((dir / "f1").c_str(), (dir / "f2").c_str()));
  EXPECT_EQ(kErrSuccess, sys.Rename((dir / "f1").c_str(), (dir / "f3").c_str()));
  EXPECT_TRUE(sys.FindFirst((dir / "f3").c_str()));
}

TEST(PlatformNames, RemoveAndMakeDirectory) {
  TempDir dir;
  dir.WriteFile("a.txt", "A");
  Platform& sys = DefaultPlatform();
  EXPECT_EQ(kErrSuccess, sys.Remove((dir / "a.txt").c_str()));
  EXPECT_EQ(kErrFileNotFound, sys.Remove((dir / "a.txt").c_str()));
  EXPECT_EQ(kErrSuccess, sys.MakeDirectory((dir / "f").c_str()));
  EXPECT_EQ(kErrAlreadyExists, sys.MakeDirectory((dir / "f").c_str()));
  // Only the last folder of a path is made: with x missing, x\y fails and nothing is made on the
  // way.
  EXPECT_EQ(kErrPathNotFound, sys.MakeDirectory((dir / "x\\y").c_str()));
  EXPECT_EQ(kErrAccessDenied, sys.Remove((dir / "f").c_str()));  // DeleteFileA refuses folders
}

TEST(PlatformNames, FindFirstTable) {
  TempDir dir;
  dir.WriteFile("sub\\App.exe", "x");
  dir.WriteFile("readme.txt", "x");
  std::string base = dir / "";
  // The platform's own separator, taken from the end of base; the table needs base to end in one,
  // since names are appended to it directly.
  std::string sep = base.substr(base.size() - 1);
  struct Case {
    std::string Relative;
    bool Found;
  } cases[] = {
      {"readme.txt", true},
      {"sub", true},
      {"sub" + sep, false},
      {"sub" + sep + "App.exe", true},
      {"nothing", false},
      {"*.txt", true},
      {"*.doc", false},
      {"read??.txt", true},
      {"read?.txt", false},
      {"sub" + sep + "*.exe", true},
      {"sub" + sep + "*.*", true},
      {"nofolder" + sep + "*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Relative);
    EXPECT_EQ(c.Found, DefaultPlatform().FindFirst((base + c.Relative).c_str()));
  }
}

TEST(PlatformNames, CurrentDirModulePathAndListFolder) {
  TempDir dir;
  dir.WriteFile("one.txt", "1");
  dir.WriteFile("sub\\two.txt", "2");
  Platform& sys = DefaultPlatform();
  char saved[1024];
  // The current folder belongs to the whole process, so it is kept here and set back before dir
  // ends; Windows does not remove a folder that is a process's current one.
  ASSERT_EQ(kErrSuccess, sys.GetCurrentDir(saved, sizeof saved));
  ASSERT_EQ(kErrSuccess, sys.SetCurrentDir((dir / "sub").c_str()));
  char now[1024];
  ASSERT_EQ(kErrSuccess, sys.GetCurrentDir(now, sizeof now));
  std::string cur = now;
  // Only the last part is compared, because the path before it may be spelled differently from
  // dir's, for instance when a symbolic link was resolved.
  EXPECT_EQ("sub", cur.substr(cur.size() - 3));
  FileHandle h;
  // A relative name, which is found only if SetCurrentDir really took effect for opening files.
  ASSERT_EQ(kErrSuccess,
            sys.OpenFile("two.txt", FileAccess::Read, kShareRead, Disposition::OpenExisting, kAttrNormal, &h));
  sys.Close(h);
  char tiny[3];
  EXPECT_EQ(kErrInsufficientBuffer, sys.GetCurrentDir(tiny, sizeof tiny));
  ASSERT_EQ(kErrSuccess, sys.SetCurrentDir(saved));
  EXPECT_NE(kErrSuccess, sys.SetCurrentDir((dir / "none").c_str()));

  char module[1024];
  ASSERT_EQ(kErrSuccess, sys.ModulePath(module, sizeof module));
  // Part of the test program's own path: if the program is renamed, this text has to follow.
  EXPECT_NE(nullptr, std::strstr(module, "test_platform"));
  EXPECT_TRUE(sys.FindFirst(module));

  std::vector<std::string> names;
  ASSERT_EQ(kErrSuccess, test::ListFolder(dir.Path().c_str(), &names));
  // Sorted so that the comparison does not depend on the order in which the folder is listed. The
  // listing goes one level deep, so two.txt is absent, and a folder's name ends in a backslash.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"one.txt", "sub\\"}), names);
  EXPECT_NE(kErrSuccess, test::ListFolder((dir / "none").c_str(), &names));
}

}  // namespace
}  // namespace wym

namespace wym {
namespace {

// i * 7 alone repeats every 256 bytes, which would make all 4096-byte pages equal; i / 4096 adds
// one more per page. Byte 0 is 0 and byte 4096 is 28672 + 1, which is 1 modulo 256. Pages repeat
// only after 1 MiB, the largest size used here, so a copy from the wrong page is noticed.
std::string Counted(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 4096);
  return bytes;
}

// A view of a whole file copies its bytes and nothing outside them; an
// empty file has no view, and a caller reads it as it would without.
TEST(PlatformViews, AViewCopiesTheFileAndRefusesWhatIsNotInIt) {
  TempDir dir;
  const std::string bytes = Counted(100000);
  dir.WriteFile("a.bin", bytes);
  dir.WriteFile("empty.bin", "");
  OpenedFile f, e;
  ASSERT_EQ(kErrSuccess, OpenRead(dir / "a.bin", &f));
  FileView view;
  ASSERT_EQ(kErrSuccess, f.Sys.MapFile(f.H, &view));
  ASSERT_NE(nullptr, view.Bytes);
  EXPECT_EQ(bytes.size(), view.Size);
  std::string got(1000, '\0');
  // Ends exactly on the last byte, 99000 + 1000 = 100000. One byte further must be refused
  // although the file's last page is only partly filled, so that the memory behind the end could
  // be read.
  EXPECT_EQ(kErrSuccess, f.Sys.CopyFromView(view, 99000, &got[0], 1000));
  EXPECT_TRUE(bytes.substr(99000) == got);
  EXPECT_EQ(kErrInvalidParameter, f.Sys.CopyFromView(view, 99001, &got[0], 1000));
  // Offset plus size wraps round to 0 here, so a range check that simply adds the two would let it
  // through.
  EXPECT_EQ(kErrInvalidParameter, f.Sys.CopyFromView(view, ~uint64_t(0), &got[0], 1));
  f.Sys.UnmapFile(&view);
  EXPECT_EQ(nullptr, view.Bytes);

  ASSERT_EQ(kErrSuccess, OpenRead(dir / "empty.bin", &e));
  EXPECT_NE(kErrSuccess, e.Sys.MapFile(e.H, &view));
  EXPECT_EQ(nullptr, view.Bytes);
}

#ifndef _WIN32
// A file cut short under its view (another program truncates it) raises
// SIGBUS at the pages that are gone: inside a copy that is the copy's
// error, again and again; anywhere else it is what it always was.
TEST(PlatformViews, AFileCutShortUnderItsViewFailsTheCopyAndNothingElse) {
  TempDir dir;
  const std::string bytes = Counted(1u << 20);
  dir.WriteFile("a.bin", bytes);
  OpenedFile f;
  ASSERT_EQ(kErrSuccess, OpenRead(dir / "a.bin", &f));
  FileView view;
  ASSERT_EQ(kErrSuccess, f.Sys.MapFile(f.H, &view));
  // Leaves one page of 4096 bytes, while the view still spans 1 MiB: the copy at 512 KiB passes
  // the range check and fails only when it touches the page.
  std::filesystem::resize_file(dir / "a.bin", 4096);
  std::string got(4096, '\0');
  // Repeated because recovering from one fault must leave the next one recoverable too; a SIGBUS
  // left blocked, for example, would kill the process the second time. The good copy in between
  // shows that the view still works.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kErrInPageError, f.Sys.CopyFromView(view, 512u << 10, &got[0], 4096));
    EXPECT_EQ(kErrSuccess, f.Sys.CopyFromView(view, 0, &got[0], 4096));
    EXPECT_TRUE(bytes.substr(0, 4096) == got);
  }
  // Reads the lost page directly, outside CopyFromView, so the signal must still end the process.
  // That happens in a child process, and the test goes on; volatile keeps the unused read from
  // being dropped.
  EXPECT_DEATH(
      {
        volatile uint8_t b = view.Bytes[600u << 10];
        (void)b;
      },
      "");
  f.Sys.UnmapFile(&view);
}
#endif

}  // namespace
}  // namespace wym
