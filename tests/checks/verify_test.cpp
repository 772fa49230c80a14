// Old-file verification over real files in a temporary folder.
#include "checks/verify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "platform/md5.h"
#include "model/worker_event.h"
#include "support/fault_layer.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace wym {
namespace {

using test::FaultLayer;
using test::Op;
using test::ScriptedUi;
using test::TempDir;

// Checks which result code, AlreadyCurrent marks and window events the verification gives for
// tables of file entries. The fixture ties the run state to the real platform, a recording window
// and a temporary folder; a test fills the modify, add and remove tables, sets the options, then
// calls Verify or Compare. Tables, options and recorded events last for the whole test, so one
// that verifies repeatedly clears what it must not carry over. The second fixture puts a fault
// layer in place of the platform to fail or count single calls.
void Md5Of(const std::string& bytes, uint8_t out[16]) { Md5::Digest(bytes.data(), bytes.size(), out); }

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.Sys = &DefaultPlatform();
    state.Ui = &ui;
    // Names are appended to this text with no separator between, so the folder must end with one.
    CopyText(state.TargetFolder, dir.Path().c_str());
  }

  // A file in the folder and an entry whose old digest is its MD5.
  FileEntry Old(const std::string& name, const std::string& bytes) {
    // The file is written at once, so a test that wants other contents on disk writes the name
    // again afterwards; the entry keeps the digest of these bytes.
    dir.WriteFile(name, bytes);
    FileEntry e;
    e.Name = name;
    Md5Of(bytes, e.OldDigest);
    return e;
  }
  // Creates no file: for entries whose file is missing on purpose, or is written and given its
  // digests by the test itself.
  FileEntry Named(const std::string& name) {
    FileEntry e;
    e.Name = name;
    return e;
  }
  // The date-and-size fingerprint of a file, as the platform reports it.
  void DateSize(const std::string& name, uint8_t out[16]) {
    // Builds the expected value apart from ComputeFingerprint: bytes 0 to 3 are the low half of
    // the write time, 4 to 7 the high half, 8 to 15 the size, each lowest byte first. Call it
    // after the last write to the file, or the time may no longer agree. A failed assertion leaves
    // out unfilled.
    Platform& sys = *state.Sys;
    FileStream f(sys);
    ASSERT_EQ(f.OpenRead((dir / name).c_str(), kShareRead, kAttrNormal), kErrSuccess);
    FileTime t;
    ASSERT_EQ(sys.GetWriteTime(f.Handle(), &t), kErrSuccess);
    uint64_t size = f.GetSize();
    for (int i = 0; i < 4; ++i) {
      out[i] = uint8_t(t.Low >> (8 * i));
      out[4 + i] = uint8_t(t.High >> (8 * i));
    }
    for (int i = 0; i < 8; ++i) out[8 + i] = uint8_t(size >> (8 * i));
  }
  std::string Path(const std::string& name) { return std::string(state.TargetFolder) + name; }

  // The tables verified, or compared, with the options and the given method.
  ResultCode Verify(uint8_t method) {
    options.VerifyMethod = method;
    // The argument order is modify, add, remove, but the tables are worked through as modify,
    // remove, add.
    return VerifyOldFiles(modify, add, remove, options, state);
  }
  // The outcome is not returned: it is left in record and in state.Nearest.
  void Compare(uint8_t method, PackageRecord& record) {
    options.VerifyMethod = method;
    CompareInstallation(modify, add, remove, options, state, record);
  }

  TempDir dir;
  ScriptedUi ui;
  RunState state;
  TableOptions options;
  FileTable modify, add, remove;
};

TEST_F(VerifyTest, Md5FingerprintMatchesAcrossPieceBoundaries) {
  // The sizes lie around the 65536-byte piece: no piece at all, one byte short, exactly one, one
  // byte over, and 131077 bytes, which is two full pieces and 5 bytes.
  for (size_t size : {0, 1, 2000, 65535, 65536, 65537, 2 * 65536 + 5}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + 3);
    dir.WriteFile("f.bin", bytes);
    uint8_t want[16], got[16];
    Md5Of(bytes, want);
    std::string path = Path("f.bin");
    ASSERT_EQ(ComputeFingerprint(path.c_str(), got, kVerifyMd5, state, 0), kResultOk) << size;
    EXPECT_EQ(0, std::memcmp(want, got, 16)) << size;
  }
  // The window was told each path before its file was read.
  ASSERT_EQ(ui.Count(kEventHashingFile), 7);
  EXPECT_EQ(ui.Texts(kEventHashingFile)[0], Path("f.bin"));
}

TEST_F(VerifyTest, EmptyFileHasTheDigestOfNoBytes) {
  dir.WriteFile("e", "");
  uint8_t got[16];
  std::string path = Path("e");
  ASSERT_EQ(ComputeFingerprint(path.c_str(), got, kVerifyMd5, state, 0), kResultOk);
  // Written out instead of computed with Md5Of, so that a mistake in the digest code shared by
  // both sides cannot hide here.
  const uint8_t none[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                            0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(0, std::memcmp(none, got, 16));
}

TEST_F(VerifyTest, DateAndSizeFingerprintIsTimeThenSize) {
  // More than 65535 bytes, so that the third byte of the size is not zero either.
  dir.WriteFile("d.txt", std::string(70000, 'x'));
  uint8_t want[16], got[16];
  DateSize("d.txt", want);
  std::string path = Path("d.txt");
  ASSERT_EQ(ComputeFingerprint(path.c_str(), got, kVerifyDateSize, state, 0), kResultOk);
  EXPECT_EQ(0, std::memcmp(want, got, 16));
  // 70000 is 0x11170, so bytes 8, 9 and 10 are 0x70, 0x11 and 0x01.
  EXPECT_EQ(got[8] | got[9] << 8 | got[10] << 16, 70000);
  // A time of zero on both sides would pass the comparison above without proving anything.
  EXPECT_NE(0, got[0] | got[1] | got[2] | got[3] | got[4] | got[5] | got[6] | got[7]);
  EXPECT_EQ(ui.Codes(), (std::vector<uint32_t>{kEventStatingFile}));
}

TEST_F(VerifyTest, MissingFileIsPassedOverSilentlyOrReportedWithItsPath) {
  std::string path = Path("gone.dll");
  uint8_t fp[16];
  // A permitted miss has its own code, distinct from kResultOk, because fp then holds no
  // fingerprint to compare.
  EXPECT_EQ(ComputeFingerprint(path.c_str(), fp, kVerifyMd5, state, 1), kFingerprintMissingAllowed);
  EXPECT_TRUE(ui.Events.empty());
  for (uint8_t method : {uint8_t(0), uint8_t(1)}) {
    ui.Events.clear();
    EXPECT_EQ(ComputeFingerprint(path.c_str(), fp, method, state, 0), kResultOldMissing);
    ASSERT_EQ(ui.Events.size(), 1u);
    EXPECT_EQ(ui.Events[0].Code, method == 0 ? uint32_t(kEventHashingFile) : uint32_t(kEventStatingFile));
    EXPECT_EQ(ui.Events[0].Text, path);
  }
}

TEST_F(VerifyTest, TablesAreVerifiedModifyThenDeleteThenAdd) {
  options.HasNewDigests = 1;
  modify.push_back(Old("m1", "one"));
  modify.push_back(Old("sub\\m2", "two"));
  remove.push_back(Old("d1", "three"));
  FileEntry a = Old("a1", "four");
  // The file on disk already has the new contents, so this entry must be marked; the next one has
  // no file and passes without an event.
  std::memcpy(a.NewDigest, a.OldDigest, 16);
  add.push_back(a);
  add.push_back(Named("a2-absent"));

  ASSERT_EQ(Verify(kVerifyMd5), kResultOk);
  // One event for the method, then one for each of the four files that exist.
  EXPECT_EQ(ui.Codes(), (std::vector<uint32_t>{kEventVerifyMd5, kEventHashingFile, kEventHashingFile, kEventHashingFile,
                                               kEventHashingFile}));
  EXPECT_EQ(ui.Texts(kEventHashingFile),
            (std::vector<std::string>{Path("m1"), Path("sub\\m2"), Path("d1"), Path("a1")}));
  EXPECT_EQ(ui.Values(kEventVerifyMd5), (std::vector<uintptr_t>{0}));
  EXPECT_EQ(modify[0].AlreadyCurrent, 0);
  EXPECT_EQ(add[0].AlreadyCurrent, 1);
  EXPECT_EQ(add[1].AlreadyCurrent, 0);
}

TEST_F(VerifyTest, EmptyTablesSendOnlyTheMethodEvent) {
  EXPECT_EQ(Verify(kVerifyMd5), kResultOk);
  // Method 2 takes the date-and-size route, as 1 and 3 do in other tests.
  EXPECT_EQ(Verify(2), kResultOk);
  EXPECT_EQ(ui.Codes(), (std::vector<uint32_t>{kEventVerifyMd5, kEventVerifyDateSize}));
}

TEST_F(VerifyTest, ModifyFileAlreadyNewIsMarkedOnlyWithNewDigests) {
  struct Case {
    uint8_t method;
    uint8_t hasNew;
    ResultCode want;
    int marked;
  } cases[] = {
      {0, 1, kResultOk, 1},
      {0, 0, kResultOldMd5Differs, 0},
      {3, 1, kResultOk, 1},
      {3, 0, kResultOldDateSizeDiffers, 0},
  };
  dir.WriteFile("app.exe", "new contents");
  for (const Case& c : cases) {
    modify.clear();
    FileEntry e = Named("app.exe");
    // No real fingerprint of the file is expected to equal this filler, so the entry can pass only
    // through its new digest. With HasNewDigests at 0 that digest is ignored, although it matches,
    // and the verification ends with the method's own "differs" code.
    std::memset(e.OldDigest, 0xAB, 16);
    if (c.method == kVerifyMd5)
      Md5Of("new contents", e.NewDigest);
    else
      DateSize("app.exe", e.NewDigest);
    modify.push_back(e);
    // A later entry that does not match proves the verification went on after the mark.
    modify.push_back(Named("app.exe"));
    // The file's present fingerprint is this entry's old one, so it passes as an old file and the
    // first entry alone decides the result.
    std::memcpy(modify[1].OldDigest, e.NewDigest, 16);
    options.HasNewDigests = c.hasNew;
    EXPECT_EQ(Verify(c.method), c.want) << int(c.method) << int(c.hasNew);
    EXPECT_EQ(modify[0].AlreadyCurrent, c.marked);
  }
}

// A match with the old digest wins over one with the new, so the entry is not marked as current.
TEST_F(VerifyTest, FileEqualToOldAndNewCountsAsOld) {
  options.HasNewDigests = 1;
  FileEntry e = Old("same", "bytes");
  std::memcpy(e.NewDigest, e.OldDigest, 16);
  modify.push_back(e);
  EXPECT_EQ(Verify(kVerifyMd5), kResultOk);
  EXPECT_EQ(modify[0].AlreadyCurrent, 0);
}

TEST_F(VerifyTest, RightTimeButOtherSizeDiffers) {
  dir.WriteFile("s", "12345");
  FileEntry e = Named("s");
  DateSize("s", e.OldDigest);
  // Byte 8 is the lowest byte of the size: 5 becomes 4 while the time stays right, so only the
  // size can cause the refusal.
  e.OldDigest[8] ^= 1;
  modify.push_back(e);
  EXPECT_EQ(Verify(1), kResultOldDateSizeDiffers);
}

TEST_F(VerifyTest, MissingFilesFollowTheirIgnoreFlags) {
  struct Case {
    bool inModify;
    uint8_t ignore;
    ResultCode want;
  } cases[] = {
      {true, 1, kResultOk},
      {true, 0, kResultOldMissing},
      {false, 1, kResultOk},
      {false, 0, kResultOldMissing},
  };
  for (const Case& c : cases) {
    modify.clear();
    remove.clear();
    ui.Events.clear();
    (c.inModify ? modify : remove).push_back(Named("missing.dat"));
    // The flag of the table not under test is kept at 0. For a missing modify file with ignore 1,
    // the delete flag is 0, so reading the wrong flag would give kResultOldMissing.
    options.IgnoreMissingOld = c.inModify ? c.ignore : 0;
    options.IgnoreMissingDelete = c.inModify ? 0 : c.ignore;
    EXPECT_EQ(Verify(kVerifyMd5), c.want);
    // Only a reported miss shows the path.
    EXPECT_EQ(ui.Count(kEventHashingFile), c.ignore ? 0 : 1);
  }
}

// A relative target folder names the same files for the verification as for
// the file operations: both take it relative to the program's own folder,
// whatever the current directory was when the run started.
TEST_F(VerifyTest, RelativeFolderIsTakenFromTheOwnFolder) {
  TempDir elsewhere;
  dir.WriteFile("app\\data.bin", "old bytes");
  modify.push_back(Named("data.bin"));
  Md5Of("old bytes", modify[0].OldDigest);
  CopyText(state.OwnFolder, dir.Path().c_str());
  CopyText(state.TargetFolder, "app\\");
  // The other folder has no app\data.bin, so a path resolved against the current directory would
  // end in kResultOldMissing.
  ASSERT_EQ(state.Sys->SetCurrentDir(elsewhere.Path().c_str()), kErrSuccess);
  EXPECT_EQ(Verify(kVerifyMd5), kResultOk);
  state.Sys->SetCurrentDir(dir.Path().c_str());
}

TEST_F(VerifyTest, FileToDeleteHasNoNewVersionTest) {
  options.HasNewDigests = 1;
  FileEntry e = Old("del", "content");
  // The file matches the new digest and not the old. In the modify table such an entry would be
  // marked and pass; in the remove table it must be refused.
  std::memcpy(e.NewDigest, e.OldDigest, 16);
  std::memset(e.OldDigest, 0, 16);
  remove.push_back(e);
  EXPECT_EQ(Verify(kVerifyMd5), kResultOldMd5Differs);
  EXPECT_EQ(remove[0].AlreadyCurrent, 0);
}

TEST_F(VerifyTest, ExistingFileToAddWithoutNewDigests) {
  dir.WriteFile("there", "x");
  add.push_back(Named("there"));
  options.OverwriteExisting = 1;
  // Without new digests there is nothing to compare the file with, so its existence alone decides,
  // together with OverwriteExisting.
  EXPECT_EQ(Verify(kVerifyMd5), kResultOk);
  EXPECT_EQ(ui.Count(kEventHashingFile), 0);  // passed without being read
  options.OverwriteExisting = 0;
  EXPECT_EQ(Verify(kVerifyMd5), kResultAddExists);
}

TEST_F(VerifyTest, DifferentFileToAddEndsTheVerification) {
  options.HasNewDigests = 1;
  dir.WriteFile("other", "not the new one");
  add.push_back(Named("other"));
  // This file would be marked if the verification got to it, which makes the missing mark below a
  // proof that it stopped at the entry before.
  FileEntry current = Old("current", "new");
  std::memcpy(current.NewDigest, current.OldDigest, 16);
  add.push_back(current);

  options.OverwriteExisting = 1;
  EXPECT_EQ(Verify(kVerifyMd5), kResultOk);
  // The early end still returns kResultOk, so a mark of 0 on an add entry does not tell that its
  // file differs.
  EXPECT_EQ(add[1].AlreadyCurrent, 0);  // not reached
  options.OverwriteExisting = 0;
  EXPECT_EQ(Verify(kVerifyMd5), kResultAddExists);
}

TEST_F(VerifyTest, CancelBeforeAnEntryAndDuringHashing) {
  modify.push_back(Old("big", std::string(5000, 'b')));
  state.CancelRequested = 1;
  // The flag is tested before the entry's path is announced, hence no hashing event.
  EXPECT_EQ(Verify(kVerifyMd5), kResultCancelled);
  EXPECT_EQ(ui.Count(kEventHashingFile), 0);

  // Raised while the window shows the path: the first piece is not read.
  state.CancelRequested = 0;
  ui.OnNotify = [&](uint32_t code, uintptr_t) {
    if (code == kEventHashingFile) state.CancelRequested = 1;
  };
  EXPECT_EQ(Verify(kVerifyMd5), kResultCancelled);
  // The count covers both runs: the first sent none, so this one is from the second.
  EXPECT_EQ(ui.Count(kEventHashingFile), 1);

  // The delete table tests too.
  ui.OnNotify = nullptr;
  state.CancelRequested = 1;
  // With the modify table empty, only the remove table's own test can notice the cancel.
  modify.clear();
  remove.push_back(Old("d", "d"));
  EXPECT_EQ(Verify(kVerifyMd5), kResultCancelled);
}

// For a package a batch passes over: how far the installation is from its
// old and its new version, and the first file that is neither, with no event.
TEST_F(VerifyTest, ComparingTellsHowFarTheInstallationIs) {
  options.HasNewDigests = 1;
  // Sets both digests but writes no file; each case below decides what is on disk.
  auto entry = [&](const std::string& name, const std::string& oldBytes, const std::string& newBytes) {
    FileEntry e = Named(name);
    Md5Of(oldBytes, e.OldDigest);
    Md5Of(newBytes, e.NewDigest);
    return e;
  };
  modify = {entry("a.bin", "a1", "a2"), entry("b.bin", "b1", "b2"), entry("c.bin", "c1", "c2")};
  remove = {Named("gone.txt")};
  Md5Of("gone", remove[0].OldDigest);
  add = {entry("new.txt", "", "new")};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    uint32_t differences;
    std::string first;  // its name
    bool atNew;
  };
  // A file counts as a difference when it fits neither version. In the last case b.bin is missing
  // and gone.txt and new.txt hold other bytes, which makes 3; a.bin at its new and c.bin at its
  // old contents count nothing, though such a mixture is not the new version. The modify table
  // comes first, so b.bin is the one named.
  const std::vector<Case> cases = {
      {"the old version", {{"a.bin", "a1"}, {"b.bin", "b1"}, {"c.bin", "c1"}, {"gone.txt", "gone"}}, 0, "", false},
      {"the new version", {{"a.bin", "a2"}, {"b.bin", "b2"}, {"c.bin", "c2"}, {"new.txt", "new"}}, 0, "", true},
      {"one edited", {{"a.bin", "a2"}, {"b.bin", "edited"}, {"c.bin", "c2"}, {"new.txt", "new"}}, 1, "b.bin", false},
      {"halfway, a file missing",
       {{"a.bin", "a2"}, {"c.bin", "c1"}, {"gone.txt", "other"}, {"new.txt", "other"}},
       3,
       "b.bin",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the case before must go: a gone.txt left from the old version would keep the next
    // case from being at the new version.
    for (const char* name : {"a.bin", "b.bin", "c.bin", "gone.txt", "new.txt"}) std::remove(Path(name).c_str());
    for (const auto& [name, bytes] : c.files) dir.WriteFile(name, bytes);
    ui.Events.clear();
    PackageRecord record;
    // The state outlives the loop's cases, so a nearest standing left from one would be taken into
    // the next.
    state.Nearest = Standing();
    Compare(kVerifyMd5, record);
    // A package with no difference is never the nearest one that differs.
    EXPECT_EQ(state.Nearest.Differences, c.differences ? c.differences : UINT32_MAX);
    // The run state holds the joined path, not the name in the entry.
    EXPECT_EQ(std::string(state.Nearest.FirstDifference), c.first.empty() ? "" : Path(c.first));
    EXPECT_EQ(record.AtNewVersion, c.atNew);
    EXPECT_TRUE(ui.Events.empty());
  }
}

TEST_F(VerifyTest, NothingToDoOnlyWhenEveryFileIsNewAndNothingIsToBeDeleted) {
  options.HasNewDigests = 1;
  modify = {Old("a.bin", "a1")};
  Md5Of("a2", modify[0].NewDigest);
  // Replaces the old bytes that Old wrote, so the entry now finds its new version on disk.
  dir.WriteFile("a.bin", "a2");
  ASSERT_EQ(Verify(kVerifyMd5), kResultOk);
  // NothingToDo is given neither folder nor platform and relies on the marks in the tables, so the
  // verification has to run first.
  EXPECT_TRUE(NothingToDo(modify, add, remove));
  // The file does not exist and was not verified; an entry in the remove table is enough to leave
  // work to do.
  remove = {Named("gone.txt")};
  EXPECT_FALSE(NothingToDo(modify, add, remove));
  remove.clear();
  // The file on disk is still the new one; clearing the mark alone changes the answer.
  modify[0].AlreadyCurrent = 0;
  EXPECT_FALSE(NothingToDo(modify, add, remove));
}

TEST_F(VerifyTest, JoinedPathMustStayBelow260Bytes) {
  char out[kTextSize];
  CopyText(state.TargetFolder, "C:\\App\\");
  // The folder takes 7 bytes. 252 more make 259, which with the closing zero fill 260; 253 more
  // make 260 and are refused.
  std::string fits(259 - 7, 'n'), over(260 - 7, 'n');
  EXPECT_TRUE(JoinTargetPath(state, fits.c_str(), out));
  EXPECT_EQ(std::string(out), "C:\\App\\" + fits);
  EXPECT_FALSE(JoinTargetPath(state, over.c_str(), out));
  // A refused join leaves an empty text, not a shortened path that could name another file.
  EXPECT_STREQ(out, "");

  // Each table refuses such a name before anything is read or shown.
  for (FileTable* table : {&modify, &remove, &add}) {
    modify.clear();
    remove.clear();
    add.clear();
    ui.Events.clear();
    table->push_back(Named(over));
    // Both misses are permitted here, so the refusal shows that a path too long is not treated as
    // a missing file.
    options.IgnoreMissingOld = options.IgnoreMissingDelete = 1;
    EXPECT_EQ(Verify(kVerifyMd5), kResultOldOpenFailed);
    EXPECT_EQ(ui.Codes(), (std::vector<uint32_t>{kEventVerifyMd5}));
  }
}

// Failures of the file itself, and how the file is read.
class VerifyFaultTest : public VerifyTest {
 protected:
  void SetUp() override {
    // Must come first: it sets the target folder that Path needs, and it sets Sys to the real
    // platform, which the next line replaces.
    VerifyTest::SetUp();
    state.Sys = &sys;
    path = Path("f.bin");
    // 197072 bytes: three full pieces and a short fourth, so a test can fail or cancel in the
    // middle of the file.
    dir.WriteFile("f.bin", std::string(3 * 65536 + 464, 'f'));
  }
  ResultCode Fingerprint(uint8_t method) {
    // Call numbers start again at 1, so the counts a test checks belong to this one fingerprint.
    sys.ResetCounts();
    return ComputeFingerprint(path.c_str(), fp, method, state, 0);
  }
  FaultLayer sys;
  std::string path;
  uint8_t fp[16];
};

TEST_F(VerifyFaultTest, OpenSizeAndReadFailures) {
  struct Case {
    Op op;
    int nth;
    uint8_t method;
    ResultCode want;
  } cases[] = {
      {Op::OpenFile, 1, 0, kResultOldOpenFailed}, {Op::OpenFile, 1, 1, kResultOldOpenFailed},
      {Op::Size, 1, 0, kResultOldReadFailed},     {Op::Size, 1, 1, kResultOldReadFailed},
      {Op::Read, 1, 0, kResultOldReadFailed},     {Op::Read, 3, 0, kResultOldReadFailed},
  };
  for (const Case& c : cases) {
    // Takes away the fault of the case before, and the reset after it makes nth count from this
    // case's first call.
    sys.Disarm();
    sys.ResetCounts();
    sys.FailOn(c.op, c.nth, kErrAccessDenied);
    EXPECT_EQ(ComputeFingerprint(path.c_str(), fp, c.method, state, 0), c.want) << test::OpName(c.op) << c.nth;
    // A failed open is counted as a call but gives no handle to close, hence the 1. After a failed
    // size or read the file must still be closed.
    EXPECT_EQ(sys.Calls(Op::OpenFile), sys.Calls(Op::Close) + (c.op == Op::OpenFile ? 1 : 0));
  }
  // Through the tables too: the first problem ends the verification.
  sys.Disarm();
  sys.FailOn(Op::Read, test::FaultLayer::kEveryCall, kErrAccessDenied);
  modify.push_back(Named("f.bin"));
  EXPECT_EQ(Verify(kVerifyMd5), kResultOldReadFailed);
}

TEST_F(VerifyFaultTest, DigestReadsPiecesOf64KAndDateSizeReadsNothing) {
  ASSERT_EQ(Fingerprint(kVerifyMd5), kResultOk);
  // The size tells where the file ends; one more read to find the end would make five.
  EXPECT_EQ(sys.Calls(Op::Read), 4);  // 64 KB three times, then 464 bytes
  ASSERT_EQ(Fingerprint(1), kResultOk);
  EXPECT_EQ(sys.Calls(Op::Read), 0);
  EXPECT_EQ(sys.Calls(Op::GetWriteTime), 1);
}

TEST_F(VerifyFaultTest, CancelBetweenPieces) {
  sys.BeforeCall = [&](Op op, int n) {
    // Raised just before the second read, which still takes place; the flag is noticed before the
    // third, and the file is closed on the way out.
    if (op == Op::Read && n == 2) state.CancelRequested = 1;
  };
  EXPECT_EQ(Fingerprint(kVerifyMd5), kResultCancelled);
  EXPECT_EQ(sys.Calls(Op::Read), 2);
  EXPECT_EQ(sys.Calls(Op::Close), 1);
}

}  // namespace
}  // namespace wym
