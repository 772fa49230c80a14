/*
 * Runs the add and delete operations of the patcher against real files in a scratch target folder,
 * and checks the path rule for backups. PatchFixture supplies the shared options, package, state
 * and recording ui; an add test queues its data with AddData, calls Seal and only then applies the
 * entry. Results are judged from several sides: the result code, the notifications in order, the
 * files on disk and the changes recorded in the package. Rollback is reached by pushing that
 * package onto state.Packages before calling RollBack.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "io/paths.h"
#include "patch/file_ops.h"
#include "patch_fixture.h"
#include "run/rollback.h"
#include "model/worker_event.h"
#include "support/fault_layer.h"

namespace wym {
namespace {

using test::PatchFixture;
using V = std::vector<uintptr_t>;
using Codes = std::vector<uint32_t>;

// A fixed seed makes the bytes repeatable, and a shorter pattern is a prefix of a longer one. The
// uint32_t arithmetic wraps by design, and the top byte is taken because the low bits of such a
// generator repeat in short cycles.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 7;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);  // incompressible: its zlib form is longer than itself
  }
  return s;
}

class AddTest : public ::testing::Test, public PatchFixture {
 protected:
  // Keeps the queued entry in the entry member, so that a test can compare its WriteTime with the
  // installed file afterwards.
  ResultCode Add(const std::string& name, const std::string& content) {
    entry = AddData(name, content);
    Seal();
    return ApplyAdd(container, entry, options, package, state);
  }
};

TEST_F(AddTest, CopiesInChunksWithProgressAndTime) {
  // Two chunks of 64 KB and a short one.
  std::string content = Pattern(2 * 65536 + 2500);
  for (uint8_t compressed : {0, 1}) {
    SCOPED_TRACE(int(compressed));
    // Each pass needs its own fixture: the second one must again find no target folder and an
    // empty event list.
    PatchFixture f;
    f.options.DataCompressed = compressed;
    FileEntry e = f.AddData("new.bin", content);
    FileEntry other = f.AddData("other.bin", "something after it");
    f.Seal();
    if (compressed) {
      // Guards the case itself: only if the stored form is longer than the content does the
      // smaller DataSize set below show that it does not limit the compressed input.
      EXPECT_GT(e.DataSize, content.size());
      e.DataSize = content.size();  // the file's own size; the section reaches further
    }
    ASSERT_EQ(kResultOk, ApplyAdd(f.container, e, f.options, f.package, f.state));
    EXPECT_TRUE(content == f.Installed("new.bin"));
    EXPECT_EQ(e.WriteTime.Value(), f.WriteTimeOf("new.bin"));
    EXPECT_EQ((Codes{kEventAddingFile, 12, 12, 12, 12}), f.ui.Codes());
    EXPECT_EQ(f.TargetPath("new.bin"), f.ui.Events[0].Text);
    // Progress is in thousandths, rounded down. Of 133572 bytes, 65536 give 490 and 131072 give
    // 981; the short chunk reaches 1000, and a closing report repeats it.
    EXPECT_EQ((V{490, 981, 1000, 1000}), f.Progress());
    // The installation folder did not exist either: it was made, and recorded.
    const std::string app = f.TargetPath("");
    // The substr drops the last character of the folder's path, its trailing separator, because
    // the change is recorded without one.
    EXPECT_EQ((std::vector<std::string>{"folder made " + app.substr(0, app.size() - 1) + " -> ",
                                        f.Change("added", "new.bin")}),
              f.Changes());
    (void)other;
  }
}

TEST_F(AddTest, EmptyFileIntoNewFolders) {
  EXPECT_EQ(kResultOk, Add("a\\b\\c\\empty.txt", ""));
  EXPECT_TRUE(IsInstalled("a\\b\\c\\empty.txt"));
  EXPECT_EQ("", Installed("a\\b\\c\\empty.txt"));
  // With no bytes to copy both reports stay at 0; an empty file never shows 1000.
  EXPECT_EQ((V{0, 0}), Progress());
  EXPECT_EQ(entry.WriteTime.Value(), WriteTimeOf("a\\b\\c\\empty.txt"));

  // Rollback takes the folders it made away again, deepest first, but not
  // one that holds something it did not put there.
  Install("keep\\mine.txt", "the user's");
  ASSERT_EQ(kResultOk, Add("keep\\sub\\x.txt", "x"));
  // push_back copies the package as it stands, so it has to follow both adds or their changes
  // would be missing from the rollback.
  state.Packages.push_back(package);
  RollBack(state);
  EXPECT_FALSE(dir.Exists("app\\a"));
  EXPECT_FALSE(IsInstalled("keep\\sub"));
  EXPECT_EQ("the user's", Installed("keep\\mine.txt"));
}

TEST_F(AddTest, ExistingFile) {
  Install("x.txt", "old one");
  FileEntry e = AddData("x.txt", "new one");
  Seal();

  // Without OverwriteExisting the add is announced and then refused, before any progress report or
  // backup.
  EXPECT_EQ(kResultAddExists, ApplyAdd(container, e, options, package, state));
  EXPECT_EQ(Codes{kEventAddingFile}, ui.Codes());
  EXPECT_EQ("old one", Installed("x.txt"));
  EXPECT_TRUE(package.Backups.empty());

  ui.Events.clear();
  // AlreadyCurrent turns the same conflict into success: the file is left as it is, which the old
  // content below proves.
  e.AlreadyCurrent = 1;
  EXPECT_EQ(kResultOk, ApplyAdd(container, e, options, package, state));
  EXPECT_EQ(Codes{kEventAddAlreadyUpdated}, ui.Codes());
  EXPECT_EQ("old one", Installed("x.txt"));
  EXPECT_TRUE(package.Backups.empty());

  ui.Events.clear();
  e.AlreadyCurrent = 0;
  options.OverwriteExisting = 1;
  EXPECT_EQ(kResultOk, ApplyAdd(container, e, options, package, state));
  EXPECT_EQ((Codes{kEventOverwriting, 12, 12}), ui.Codes());
  EXPECT_EQ("new one", Installed("x.txt"));
  EXPECT_EQ("old one", Installed("x.txt.1.0.old"));
  EXPECT_EQ(std::vector<std::string>{Change("overwritten", "x.txt")}, Changes());

  // Overwriting again would need the same backup name: refused, nothing changes.
  ui.Events.clear();
  EXPECT_EQ(kResultBackupRenameFailed, ApplyAdd(container, e, options, package, state));
  EXPECT_EQ("new one", Installed("x.txt"));
  // This is still the backup from the successful overwrite; the refused attempt records none.
  EXPECT_EQ(1u, package.Backups.size());
}

// An entry whose data lies outside the package never gets here: the
// package driver refuses it while it reads the tables (EntryDataInside).
TEST_F(AddTest, FailuresBeforeCopying) {
  Install("blocker", "a file where a folder should be");
  FileEntry blocked = AddData("blocker\\f.txt", "data");
  Seal();
  EXPECT_EQ(kResultNewOpenFailed, ApplyAdd(container, blocked, options, package, state));
  EXPECT_EQ("a file where a folder should be", Installed("blocker"));
}

TEST_F(AddTest, CompressedContentCutShortFails) {
  options.DataCompressed = 1;
  entry = AddData("f.bin", Pattern(5000));
  // For compressed data DataSize counts unpacked bytes: the stream yields 5000 of the 6000 asked
  // for, so the copy ends in a read failure.
  entry.DataSize = 6000;  // more than the section holds
  Seal();
  EXPECT_EQ(kResultReadFailed, ApplyAdd(container, entry, options, package, state));
  // The entry's time is not put on a file whose content is incomplete.
  EXPECT_NE(entry.WriteTime.Value(), WriteTimeOf("f.bin"));
}

TEST_F(AddTest, CancelBeforeAndBetweenChunks) {
  // A cancel that is already pending still lets the announcement and one report of 0 through, but
  // no content is written.
  state.CancelRequested = 1;
  EXPECT_EQ(kResultCancelled, Add("c.bin", Pattern(3000)));
  EXPECT_EQ((Codes{kEventAddingFile, 12}), ui.Codes());
  EXPECT_EQ(0u, ui.Events[1].Value);
  EXPECT_EQ("", Installed("c.bin"));

  PatchFixture f;
  // The first progress report comes after the first chunk is written, so the request takes effect
  // before the second.
  f.ui.OnNotify = [&](uint32_t code, uintptr_t) {
    if (code == kEventFileProgress) f.state.CancelRequested = 1;
  };
  FileEntry e = f.AddData("c.bin", Pattern(3 * 65536));
  f.Seal();
  EXPECT_EQ(kResultCancelled, ApplyAdd(f.container, e, f.options, f.package, f.state));
  // One chunk of three is 65536 / 196608, or 333 thousandths; the closing report repeats that
  // value instead of jumping to 1000. The partial file stays on disk.
  EXPECT_EQ((V{333, 333}), f.Progress());
  EXPECT_EQ(65536u, f.Installed("c.bin").size());
  EXPECT_NE(e.WriteTime.Value(), f.WriteTimeOf("c.bin"));
}

class DeleteTest : public ::testing::Test, public PatchFixture {
 protected:
  // Only the name matters for a delete, so there is no data to queue and no Seal.
  ResultCode Delete(const std::string& name) {
    FileEntry e;
    e.Name = name;
    return ApplyDelete(e, options, package, state);
  }
};

TEST_F(DeleteTest, RenamesToTheBackup) {
  Install("bin\\gone.dll", "bytes");
  EXPECT_EQ(kResultOk, Delete("bin\\gone.dll"));
  EXPECT_EQ((Codes{kEventDeletingFile, 12, 12}), ui.Codes());
  EXPECT_EQ(TargetPath("bin\\gone.dll"), ui.Events[0].Text);
  EXPECT_EQ((V{0, 1000}), Progress());
  EXPECT_FALSE(IsInstalled("bin\\gone.dll"));
  // Deleting is a rename, so the content survives under the backup name.
  EXPECT_EQ("bytes", Installed("bin\\gone.dll.1.0.old"));
  EXPECT_EQ(std::vector<std::string>{Change("deleted", "bin\\gone.dll")}, Changes());
}

TEST_F(DeleteTest, MissingFile) {
  EXPECT_EQ(kResultOldMissing, Delete("none.txt"));
  EXPECT_EQ(Codes{kEventDeletingFile}, ui.Codes());
  ui.Events.clear();
  // With this option a missing file counts as success, and the skip notice replaces the deleting
  // one.
  options.IgnoreMissingDelete = 1;
  EXPECT_EQ(kResultOk, Delete("none.txt"));
  EXPECT_EQ(Codes{kEventDeleteMissingSkipped}, ui.Codes());
  EXPECT_TRUE(package.Backups.empty());
}

TEST_F(DeleteTest, ExistingBackupKeepsTheFile) {
  Install("f.txt", "keep");
  Install("f.txt.1.0.old", "earlier run");
  // The rename does not replace an existing backup, so both files keep their content.
  EXPECT_EQ(kResultBackupRenameFailed, Delete("f.txt"));
  EXPECT_EQ("keep", Installed("f.txt"));
  EXPECT_EQ("earlier run", Installed("f.txt.1.0.old"));
  EXPECT_TRUE(package.Backups.empty());
}

// Characters such as a comma, semicolon, slash or wildcard become underscores, while spaces and
// the name's folder separators stay: version v<1>|*?" turns into v_1_____.
TEST(BackupPathTest, NameVersionAndFolder) {
  Platform& sys = DefaultPlatform();
  struct Case {
    const char* name;
    const char* version;
    const char* expected;
  } cases[] = {
      {"bin\\app.dll", "1.0", "C:\\App\\bin\\app.dll.1.0.old"},
      {"app.dll", "2005/04/20", "C:\\App\\app.dll.2005_04_20.old"},
      {"a,b;c.txt", "v<1>|*?\"", "C:\\App\\a_b_c.txt.v_1_____.old"},
      {"noext", "Old Version", "C:\\App\\noext.Old Version.old"},
  };
  for (const Case& c : cases) {
    char out[260];
    ASSERT_TRUE(BackupPath(sys, c.name, c.version, "C:\\App\\", out)) << c.name;
    EXPECT_STREQ(c.expected, out);
  }
  char out[260];
  // The folder takes 7 bytes and ".1.0.old" takes 8, so 244 name bytes make 259, which with the
  // terminator just fill the 260-byte buffer; 245 are one too many.
  EXPECT_FALSE(BackupPath(sys, std::string(245, 'n').c_str(), "1.0", "C:\\App\\", out));
  EXPECT_TRUE(BackupPath(sys, std::string(244, 'n').c_str(), "1.0", "C:\\App\\", out));  // 259 bytes
  EXPECT_EQ(259u, std::strlen(out));
}

// A code-page-932 name whose second byte is a backslash: the backup that
// the operation makes is the one that rollback looks for. The file is made
// and read through the platform, by the path that the package's name
// becomes in its path encoding.
TEST(BackupPathTest, DoubleByteNamesRollBackToTheSamePlace) {
  if (DefaultPlatform().AnsiCodePage() != 932) GTEST_SKIP() << "needs the system code page 932";
  test::FaultLayer sys;
  PatchFixture f;
  f.state.Sys = &sys;
  f.Install("placeholder", "");  // makes the target folder
  // The literal is split because the c after \x5C is itself a hex digit and would be read as part
  // of the escape.
  const std::string name =
      "a,b\x95\x5C"
      "c.txt";  // the trail byte of the character is 0x5C
  char converted[260];
  ASSERT_TRUE(JoinPackageName(sys, f.state.TargetFolder, name.c_str(), converted));
  const std::string path = converted;
  {
    // The inner block closes the stream before the delete; it is opened with kShareNone, and a
    // handle still open would block the rename.
    FileStream out(sys);
    ASSERT_EQ(kErrSuccess, out.Create(path.c_str(), kShareNone, kAttrArchive));
    ASSERT_EQ(kErrSuccess, out.Write("original", 8, nullptr));
  }
  FileEntry e;
  e.Name = name;
  ASSERT_EQ(kResultOk, ApplyDelete(e, f.options, f.package, f.state));
  // The original must really be gone here, or reading it after the rollback would prove nothing.
  EXPECT_EQ(0, FileExists(sys, path.c_str()));
  f.state.Packages.push_back(f.package);
  RollBack(f.state);
  FileStream in(sys);
  ASSERT_EQ(kErrSuccess, in.OpenRead(path.c_str(), kShareRead, kAttrNormal));
  char text[8];
  ASSERT_EQ(kErrSuccess, in.Read(text, 8, nullptr));
  // The buffer has no terminator, so the length is given explicitly.
  EXPECT_EQ("original", std::string(text, 8));
}

}  // namespace
}  // namespace wym
