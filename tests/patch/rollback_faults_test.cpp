// Whole runs with one file-system operation failing, for every operation in
// turn: after the failure, rollback must give back the installation exactly
// as it was (every file's name, bytes and last-write time). And whole runs
// that die at every operation in turn (nothing in memory survives, no
// rollback runs): the next run repairs the installation from the journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extended_frames.h"
#include "io/file_stream.h"
#include "model/worker_event.h"
#include "patch_fixture.h"
#include "patch/journal.h"
#include "run/rollback.h"
#include "run/run_driver.h"
#include "support/fault_layer.h"
#include "support/list_folder.h"
#include "support/script_layer.h"
#include "tools/writer/package_writer.h"

namespace wym {
namespace {

using test::Diff;
using test::FaultLayer;
using test::ScriptLayer;
using test::TempDir;
using tools::Bytes;
using tools::EntryDescription;
using tools::PackageDescription;

struct FileState {
  std::string Content;
  uint64_t WriteTime;
  bool operator==(const FileState& o) const { return Content == o.Content && WriteTime == o.WriteTime; }
};
struct Tree {
  std::map<std::string, FileState> Files;  // by path relative to the installation folder
  std::set<std::string> Folders;
};

// Reads a folder tree through the real platform.
void Snapshot(Platform& sys, const std::string& folder, const std::string& relative, Tree* tree) {
  std::vector<std::string> names;
  ASSERT_EQ(kErrSuccess, test::ListFolder(folder.c_str(), &names)) << folder;
  for (const std::string& name : names) {
    if (name.back() == '\\') {
      std::string sub = name.substr(0, name.size() - 1);
      tree->Folders.insert(relative + sub);
      Snapshot(sys, folder + sub + "\\", relative + sub + "\\", tree);
      continue;
    }
    std::string path = folder + name;
    FileStream f(sys);
    if (f.OpenRead(path.c_str(), kShareRead, kAttrNormal) != kErrSuccess) {
      // Held without sharing by a run that is paused (Windows): seen, not read.
      tree->Files[relative + name] = FileState{"<held>", 0};
      continue;
    }
    uint64_t size = f.GetSize();
    std::string content(size_t(size), '\0');
    ASSERT_EQ(kErrSuccess, f.Read(&content[0], uint32_t(size), nullptr)) << path;
    FileTime t;
    ASSERT_EQ(kErrSuccess, sys.GetWriteTime(f.Handle(), &t)) << path;
    tree->Files[relative + name] = FileState{content, t.Value()};
  }
}

std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 23);
  }
  return s;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
tools::Digest Md5(const std::string& s) { return tools::Md5Of(s); }

// The installed version 1.0, and what versions 2.0 and 3.0 make of it.
const std::string kMod1v1 = "first file, version one, with some text to copy";
const std::string kMod1v2 = "version two: " + kMod1v1.substr(0, 20) + " and more";
const std::string kMod1v3 = kMod1v2.substr(13) + "!3";
const std::string kMod2v1 = Noise(20000, 3);
const std::string kLiteral = Noise(2048, 4);
const std::string kMod2v2 =
    kMod2v1.substr(5000, 8192) + kLiteral + kMod2v1.substr(0, 1024) + kMod2v1.substr(19000, 1000) + "tail";
const std::string kNew1 = "a new file";
const std::string kNew2 = Noise(3000, 5);
const std::string kNew3 = "added by the second package";
const std::string kOver = "replaces the old over.txt";

EntryDescription Entry(const std::string& name, const std::string& old, const std::string& data, uint64_t time) {
  EntryDescription e;
  e.Name = name;
  e.OldDigest = Md5(old);
  e.WriteTime = FileTime::From(time);
  e.Data = B(data);
  return e;
}

PackageDescription BaseSpec(const char* oldName, const char* newName, uint8_t compressed) {
  PackageDescription spec;
  spec.Version = 200;
  spec.Title = "App";
  spec.OldVersionName = oldName;
  spec.NewVersionName = newName;
  spec.Copyright = "(c)";
  tools::FolderRuleDescription rule;
  rule.Kind = 3;  // the Windows folder (the test's folder) + "app"
  rule.Index = 0;
  rule.A = "app";
  spec.Rules.push_back(rule);
  spec.OverwriteExisting = 1;
  spec.DataCompressed = compressed;
  return spec;
}

// The same two updates in the extended layout: the old file at three
// alignments, with the literal bytes between them.
std::string ExtendedMod1() {
  return "WYF " + test::Le(kExtendedDiffVersion, 2) +
         test::Data(kMod1v2.size(),
                    {test::Frame::Make({{0, 0, "version two: "}, {-13, 20, " and more"}}, std::string(20, '\0'))});
}
std::string ExtendedMod2() {
  return "WYF " + test::Le(kExtendedDiffVersion, 2) +
         test::Data(kMod2v2.size(),
                    {test::Frame::Make({{5000, 8192, kLiteral}, {-15240, 1024, ""}, {17976, 1000, "tail"}},
                                       std::string(8192 + 1024 + 1000, '\0'))},
                    4096);
}

// 1.0 -> 2.0: two updates (one copying from all over its old file), three
// adds (one into new folders, one over an existing file), two deletes. The
// updates in the standard layout or, for the extended updater, the
// extended one.
PackageDescription FirstPackage(uint8_t compressed, bool extended = false) {
  PackageDescription spec = BaseSpec("1.0", "2.0", compressed);
  const uint64_t n2 = kMod2v2.size();
  spec.Modify.push_back(Entry("mod1.txt", kMod1v1,
                              extended ? ExtendedMod1()
                                       : Diff(110, 16, kMod1v2.size())
                                             .LiteralBytes("version two: ")
                                             .CopyBlock(0)
                                             .CopyBytes(16, 4)
                                             .LiteralBytes(" and more")
                                             .End()
                                             .Bytes(),
                              0x01D100000000AAAAull));
  spec.Modify.push_back(Entry("sub\\mod2.bin", kMod2v1,
                              extended ? ExtendedMod2()
                                       : Diff(110, 1024, n2)
                                             .CopyBlocks(5000, 8)
                                             .LiteralBlocks(2, kLiteral)
                                             .CopyBlock(0)
                                             .CopyBytes(19000, 1000)
                                             .LiteralBytes("tail")
                                             .End()
                                             .Bytes(),
                              0x01D100000000BBBBull));
  spec.Add.push_back(Entry("new1.txt", "", kNew1, 0x01D100000000CCCCull));
  spec.Add.push_back(Entry("newdir\\deep\\new2.bin", "", kNew2, 0x01D100000000DDDDull));
  spec.Add.push_back(Entry("over.txt", "", kOver, 0x01D100000000EEEEull));
  spec.Delete.push_back(Entry("del1.txt", "delete me", "", 0));
  spec.Delete.push_back(Entry("sub\\del2.txt", "delete me too", "", 0));
  return spec;
}

// 2.0 -> 3.0: updates a file that the first package updated, adds one and
// deletes one that the first package added.
PackageDescription SecondPackage(uint8_t compressed) {
  PackageDescription spec = BaseSpec("2.0", "3.0", compressed);
  spec.Modify.push_back(
      Entry("mod1.txt", kMod1v2,
            Diff(109, 8).CopyBytes(13, 8).CopyBlocks(21, 2).CopyBytes(37, 5).LiteralBytes("!3").End().Bytes(),
            0x01D200000000AAAAull));
  spec.Add.push_back(Entry("new3.txt", "", kNew3, 0x01D200000000CCCCull));
  spec.Delete.push_back(Entry("new1.txt", kNew1, "", 0));
  return spec;
}

// An update from a version that is installed nowhere: its old file matches
// neither 1.0, 2.0 nor 3.0.
PackageDescription MismatchedPackage(uint8_t compressed) {
  PackageDescription spec = BaseSpec("0.9", "2.0", compressed);
  spec.Modify.push_back(
      Entry("mod1.txt", "no such version", Diff(109, 8).LiteralBytes("x").End().Bytes(), 0x01D300000000AAAAull));
  return spec;
}

Bytes Write(const PackageDescription& spec) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(tools::WritePackage(spec, &out, &error)) << error;
  return out;
}

class RollbackFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string root = dir.Path();
    root.pop_back();
    script.SetFolder(test::Folder::Windows, root);
  }

  std::string App() const { return dir / "app\\"; }

  // Version 1.0 as installed, each file with its own last-write time.
  void Install() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir / "app"), ec);
    const std::pair<const char*, const std::string*> files[] = {
        {"mod1.txt", &kMod1v1}, {"sub\\mod2.bin", &kMod2v1}, {"over.txt", &kMod1v1},
        {"keep.txt", &kNew3},   {"del1.txt", nullptr},       {"sub\\del2.txt", nullptr},
    };
    uint64_t time = 0x01C0000000000001ull;
    for (const auto& f : files) {
      std::string name = f.first;
      std::string content = f.second ? *f.second : (name == "del1.txt" ? "delete me" : "delete me too");
      dir.WriteFile("app\\" + name, content);
      SetTime(App() + name, time += 0x1000000);
    }
  }

  void SetTime(const std::string& path, uint64_t time) {
    Platform& real = DefaultPlatform();
    FileHandle h = InvalidFile();
    ASSERT_EQ(kErrSuccess,
              real.OpenFile(path.c_str(), FileAccess::Write, kShareNone, Disposition::OpenExisting, kAttrNormal, &h));
    EXPECT_EQ(kErrSuccess, real.SetWriteTime(h, FileTime::From(time)));
    real.Close(h);
  }

  Tree Current() {
    Tree t;
    Snapshot(DefaultPlatform(), App(), "", &t);
    return t;
  }

  // A fresh run state over the self-extracting file container in the folder.
  std::unique_ptr<RunState> NewState(const std::string& container, Platform* platform = nullptr) {
    auto state = std::make_unique<RunState>();
    AllocateTexts(*state);
    state->Sys = platform != nullptr ? platform : &sys;
    state->Ui = &ui;
    state->SystemCodePage = 1252;
    CopyText(state->OwnFolder, dir.Path().c_str());
    CopyText(state->ContainerPath, (dir / container).c_str());
    return state;
  }

  // One run over the self-extracting file with the given fault (0: none).
  // cancelAt > 0: the user cancels while the window handles that event.
  ResultCode Run(int failAt, std::unique_ptr<RunState>* kept, int cancelAt = 0) {
    auto state = NewState("upd.exe");
    sys.Disarm();
    sys.ResetCounts();
    if (failAt > 0) sys.FailFileSystemOp(failAt, kErrAccessDenied);
    int events = 0;
    RunState* running = state.get();
    ui.OnNotify = [&](uint32_t, uintptr_t) {
      if (++events == cancelAt) running->CancelRequested = 1;
    };
    RunPackages(*state);
    ui.OnNotify = nullptr;
    sys.Disarm();
    ResultCode result = ResultCode(state->Result);
    *kept = std::move(state);
    return result;
  }

  // Every failure point of the run: rollback restores the starting tree.
  void FailEveryOperation(const Bytes& container, const Tree& expectedAfterSuccess) {
    Bytes image;
    std::string error;
    ASSERT_TRUE(tools::MakeSelfExtract(Bytes(0x800, 0xCC), container, &image, &error)) << error;
    dir.WriteFile("upd.exe", std::string(image.begin(), image.end()));

    Install();
    const Tree before = Current();
    std::unique_ptr<RunState> state;
    ASSERT_EQ(kResultOk, Run(0, &state));
    const int total = sys.FileSystemCalls();
    const int events = int(ui.Events.size());
    Tree after = Current();
    for (const char* gone : {"del1.txt", "sub\\del2.txt"}) EXPECT_FALSE(after.Files.count(gone)) << gone;
    for (const auto& [name, file] : expectedAfterSuccess.Files) {
      ASSERT_TRUE(after.Files.count(name)) << name;
      EXPECT_TRUE(file == after.Files[name]) << name;
    }
    RollBack(*state);
    ExpectSame(before, Current(), "after rolling back a successful run");
    FreeTexts(*state);
    ASSERT_GT(total, 20);

    for (int n = 1; n <= total; ++n) {
      Install();
      ui.Events.clear();
      ResultCode result = Run(n, &state);
      if (result == kResultOk) {
        // A run that still succeeds must really have made the new version.
        Tree t = Current();
        for (const auto& [name, file] : expectedAfterSuccess.Files)
          EXPECT_TRUE(t.Files.count(name) && file == t.Files[name]) << "operation " << n << ": " << name;
      }
      RollBack(*state);
      ExpectSame(before, Current(),
                 "failing operation " + std::to_string(n) + " of " + std::to_string(total) + ", result " +
                     std::to_string(CodeOf(result)));
      FreeTexts(*state);
      if (HasFailure()) return;  // one failure point is enough to look at
    }

    // Cancelling at any moment is undone the same way.
    int cancelled = 0;
    for (int k = 1; k <= events; ++k) {
      Install();
      ui.Events.clear();
      ResultCode result = Run(0, &state, k);
      cancelled += result == kResultCancelled;
      RollBack(*state);
      ExpectSame(before, Current(),
                 "cancelling at event " + std::to_string(k) + ", result " + std::to_string(CodeOf(result)));
      FreeTexts(*state);
      if (HasFailure()) return;
    }
    EXPECT_GT(cancelled, 0);
  }

  // A run as the updater program makes it, with its journal: on success the
  // backups go (the check box's default), on failure the run is rolled back,
  // and then the journal is closed. With deadAt the program dies at that
  // file-system operation: nothing after it reaches the disk, and the
  // journal's handle is closed as the system closes a killed process's.
  ResultCode RunAsProgram(const std::string& container, int deadAt = 0, bool partWrite = false) {
    auto state = NewState(container);
    RunJournal journal(sys);
    state->Journal = &journal;
    sys.Disarm();
    sys.ResetCounts();
    if (deadAt > 0) sys.StopDeadAt(deadAt, partWrite);
    RunPackages(*state);
    ResultCode result = ResultCode(state->Result);
    FinishRun(*state, result == kResultOk ? RunEnding::kDeleteBackups : RunEnding::kRollBack);
    programCalls_ = sys.FileSystemCalls();
    sys.Disarm();
    FreeTexts(*state);
    return result;
  }

  void WriteImage(const std::string& name, const Bytes& container) {
    Bytes image;
    std::string error;
    ASSERT_TRUE(tools::MakeSelfExtract(Bytes(0x800, 0xCC), container, &image, &error)) << error;
    dir.WriteFile(name, std::string(image.begin(), image.end()));
  }

  // A second updater program on the same folder, beside the one that runs
  // through the fault layer: the same steps, straight on the platform below.
  ResultCode RunSecondProgram(const std::string& container) {
    auto state = NewState(container, &script);
    RunJournal journal(script);
    state->Journal = &journal;
    RunPackages(*state);
    ResultCode result = ResultCode(state->Result);
    FinishRun(*state, result == kResultOk ? RunEnding::kDeleteBackups : RunEnding::kRollBack);
    FreeTexts(*state);
    return result;
  }

  bool SawEvent(uint32_t event) const {
    for (const auto& e : ui.Events)
      if (e.Code == event) return true;
    return false;
  }

  // Did the journal that a dead run left say that its update had succeeded?
  bool JournalSaysSucceeded() { return JournalSaysDone() == 2; }

  // How far the journal of a dead run says it got: 0 nothing stands, 1 a
  // step of a batch is done, 2 the run succeeded.
  int JournalSaysDone() {
    if (!dir.Exists("app\\" + std::string(kJournalName))) return 0;
    std::string bytes = dir.ReadFile("app\\" + std::string(kJournalName));
    std::vector<JournalRecord> records;
    bool damaged = false;
    uint64_t id = 0;
    ParseJournal(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &records, &damaged, &id);
    int done = 0;
    for (const JournalRecord& r : records)
      if (r.Type == JournalRecord::kPhase)
        done = r.Phase == JournalPhase::RollingBack ? 0 : r.Phase == JournalPhase::StepApplied ? std::max(done, 1) : 2;
    return done;
  }

  // The program dies at every file-system operation in turn; then the same
  // update runs again, or one whose old files do not match the tree. The
  // first must end with the new version, the second with the old one
  // (or the new, when the dead run had already succeeded); nothing else
  // may be left in the folder.
  // A batch that dies after its first step comes back to that step (mid).
  void DieAtEveryOperation(const Bytes& container, const Bytes& mismatched, bool partWrite, const Tree* mid = nullptr) {
    WriteImage("upd.exe", container);
    WriteImage("other.exe", mismatched);
    Install();
    const Tree before = Current();
    ASSERT_EQ(kResultOk, RunAsProgram("upd.exe"));
    const int total = programCalls_;
    const Tree after = Current();
    ASSERT_GT(total, 20);
    Install();
    ASSERT_NE(kResultOk, RunAsProgram("other.exe"));
    ExpectExactly(before, Current(), "the mismatched package alone");

    for (int n = 1; n <= total; ++n) {
      const std::string when = "dead at operation " + std::to_string(n) + " of " + std::to_string(total);
      Install();
      RunAsProgram("upd.exe", n, partWrite);
      // A death after the success was written down: the rerun says that the
      // installation is already the new version, and succeeds.
      const bool diedAfterSuccess = JournalSaysSucceeded();
      ui.Events.clear();
      EXPECT_EQ(kResultOk, RunAsProgram("upd.exe")) << when;
      EXPECT_EQ(diedAfterSuccess, SawEvent(kEventAlreadyNew)) << when;
      ExpectExactly(after, Current(), when + ", then the same update");

      Install();
      RunAsProgram("upd.exe", n, partWrite);
      const int done = JournalSaysDone();
      RunAsProgram("other.exe");
      ASSERT_TRUE(done != 1 || mid != nullptr) << when;
      ExpectExactly(done == 2 ? after : done == 1 ? *mid : before, Current(), when + ", then a mismatched update");
      if (HasFailure()) return;  // one moment is enough to look at
    }
  }

  // Every file and folder as expected, and nothing else.
  void ExpectExactly(const Tree& expected, const Tree& now, const std::string& when) {
    ExpectSame(expected, now, when);
    SCOPED_TRACE(when);
    for (const std::string& folder : now.Folders)
      EXPECT_TRUE(expected.Folders.count(folder)) << "stray folder " << folder;
  }

  void ExpectSame(const Tree& before, const Tree& now, const std::string& when) {
    SCOPED_TRACE(when);
    for (const auto& [name, file] : before.Files) {
      auto it = now.Files.find(name);
      if (it == now.Files.end()) {
        ADD_FAILURE() << "missing " << name;
        continue;
      }
      EXPECT_EQ(file.Content.size(), it->second.Content.size()) << name;
      EXPECT_TRUE(file.Content == it->second.Content) << name;
      EXPECT_EQ(file.WriteTime, it->second.WriteTime) << name;
    }
    for (const auto& [name, file] : now.Files) EXPECT_TRUE(before.Files.count(name)) << "left behind: " << name;
    // Folders made for added files stay by design; none of the old ones may go.
    for (const std::string& folder : before.Folders) EXPECT_TRUE(now.Folders.count(folder)) << folder;
  }

  // The files of version 2.0 (and 3.0) with their times, for the healthy run.
  static Tree Expected(bool both) {
    Tree t;
    auto put = [&t](const std::string& name, const std::string& content, uint64_t time) {
      t.Files[name] = FileState{content, time};
    };
    put("mod1.txt", both ? kMod1v3 : kMod1v2, both ? 0x01D200000000AAAAull : 0x01D100000000AAAAull);
    put("sub\\mod2.bin", kMod2v2, 0x01D100000000BBBBull);
    put("newdir\\deep\\new2.bin", kNew2, 0x01D100000000DDDDull);
    put("over.txt", kOver, 0x01D100000000EEEEull);
    if (both)
      put("new3.txt", kNew3, 0x01D200000000CCCCull);
    else
      put("new1.txt", kNew1, 0x01D100000000CCCCull);
    return t;
  }

  TempDir dir;
  ScriptLayer script;
  FaultLayer sys{script};
  test::ScriptedUi ui;
  int programCalls_ = 0;  // file-system operations of the last RunAsProgram
};

TEST_F(RollbackFaultsTest, SinglePackageStoredPlainly) { FailEveryOperation(Write(FirstPackage(0)), Expected(false)); }

TEST_F(RollbackFaultsTest, SinglePackageCompressed) { FailEveryOperation(Write(FirstPackage(1)), Expected(false)); }

TEST_F(RollbackFaultsTest, BatchOfTwoPackages) {
  Bytes batch;
  std::string error;
  ASSERT_TRUE(tools::WriteBatch({Write(FirstPackage(1)), Write(SecondPackage(0))}, false, &batch, &error)) << error;
  FailEveryOperation(batch, Expected(true));
}

TEST_F(RollbackFaultsTest, DyingAtEveryOperationIsRepairedByTheNextRun) {
  DieAtEveryOperation(Write(FirstPackage(0)), Write(MismatchedPackage(0)), false);
}

TEST_F(RollbackFaultsTest, DyingInTheMiddleOfAWriteIsRepairedByTheNextRun) {
  DieAtEveryOperation(Write(FirstPackage(1)), Write(MismatchedPackage(1)), true);
}

#ifndef WYM_TEST_EXTENDED_LAYOUTS
// The journal's own guarantees, the same in both updaters: tested in one.

// A death at every moment, then the folder moves (another drive letter or
// mount point does the same to its path): the rerun finds it where it is
// and recovers it there, to the new version with nothing left behind.
TEST_F(RollbackFaultsTest, AFolderMovedAfterADeathIsRepairedWhereItIsFound) {
  namespace fs = std::filesystem;
  WriteImage("upd.exe", Write(FirstPackage(1)));
  Install();
  ASSERT_EQ(kResultOk, RunAsProgram("upd.exe"));
  const int total = programCalls_;
  const Tree after = Current();
  std::string root = dir.Path(), moved = dir / "moved";
  root.pop_back();
  // Every third moment while the files change, every moment of the last
  // quarter (the success, the backups' removal, the journal's).
  for (int n = 1; n <= total; n += n < (3 * total) / 4 ? 3 : 1) {
    const std::string when = "dead at operation " + std::to_string(n) + " of " + std::to_string(total);
    Install();
    RunAsProgram("upd.exe", n, true);
    std::error_code ec;
    fs::remove_all(fs::path(moved), ec);
    fs::create_directories(fs::path(moved));
    fs::rename(fs::path(dir / "app"), fs::path(dir / "moved\\app"));
    script.SetFolder(test::Folder::Windows, moved);
    EXPECT_EQ(kResultOk, RunAsProgram("upd.exe")) << when;
    script.SetFolder(test::Folder::Windows, root);
    fs::rename(fs::path(dir / "moved\\app"), fs::path(dir / "app"));
    ExpectExactly(after, Current(), when + ", moved, then the same update");
    if (HasFailure()) return;
  }
}

// A death after success, with the box's default to keep the backups: the
// rerun ends with success on the new version and the backups stay.
TEST_F(RollbackFaultsTest, ADeathAfterSuccessKeepsTheBackupsTheBoxWouldHaveKept) {
  PackageDescription spec = FirstPackage(0);
  spec.DeleteBackupsDefault = 0;
  WriteImage("upd.exe", Write(spec));
  Install();
  ASSERT_EQ(kResultOk, RunAsProgram("upd.exe"));
  const int total = programCalls_;
  int n = 1;
  for (; n <= total; ++n) {
    Install();
    RunAsProgram("upd.exe", n);
    if (JournalSaysSucceeded()) break;
  }
  ASSERT_LE(n, total);
  ui.Events.clear();
  EXPECT_EQ(kResultOk, RunAsProgram("upd.exe"));
  EXPECT_TRUE(SawEvent(kEventAlreadyNew));
  Tree t = Current();
  EXPECT_TRUE(t.Files.count("mod1.txt") && t.Files["mod1.txt"].Content == kMod1v2);
  for (const char* backup : {"mod1.txt.1.0.old", "del1.txt.1.0.old", "over.txt.1.0.old"})
    EXPECT_TRUE(t.Files.count(backup)) << backup;
  EXPECT_FALSE(t.Files.count(kJournalName));
}

// One updater paused at every step, from the moment it holds the folder
// (before its recovery reads the dead run's journal) to the removal of its
// own journal, while a second updater and a second recovery start on the
// same folder: both are refused and change nothing, and the first ends with
// the new version and nothing left behind. Before it holds the folder, it
// has changed nothing: there the second one takes the folder and runs
// instead, and the first is then refused by the verification.
TEST_F(RollbackFaultsTest, ASecondUpdaterIsRefusedAtEveryStepOfARecovery) {
  WriteImage("upd.exe", Write(FirstPackage(0)));
  Install();
  ASSERT_EQ(kResultOk, RunAsProgram("upd.exe"));
  const int total = programCalls_;
  const Tree after = Current();
  // Deaths while applying (rolled back by the recovery) and after success (completed by it).
  for (int dead : {total / 2, total - 1}) {
    bool held = false;
    int refused = 0;
    for (int m = 1;; ++m) {
      const std::string when = "dead at " + std::to_string(dead) + ", the rerun paused at " + std::to_string(m);
      Install();
      RunAsProgram("upd.exe", dead);
      const Tree leftByTheDead = Current();
      bool paused = false;
      sys.PauseAt(m, [&] {
        paused = true;
        const Tree atPause = Current();
        const ResultCode second = RunSecondProgram("upd.exe");
        const RecoveryOutcome recovery = RecoverFolder(script, App().c_str());
        if (second == kResultFolderBusy) {
          held = true;
          ++refused;
          EXPECT_EQ(recovery, RecoveryOutcome::Busy) << when;
          ExpectExactly(atPause, Current(), when + ": the second updater changed nothing");
        } else {
          EXPECT_FALSE(held) << when << ": the folder was let go before the run ended";
          ExpectExactly(leftByTheDead, atPause, when + ": changed before the folder was held");
        }
      });
      RunAsProgram("upd.exe");
      sys.PauseAt(0, nullptr);
      if (!paused) break;
      ExpectExactly(after, Current(), when + ": the end of both");
      if (HasFailure()) return;
    }
    EXPECT_GT(refused, 10) << "dead at " << dead;
  }
}

// A journal that this updater did not write for the folder stops the run
// before anything changes; it is kept aside, and the next run goes on.
TEST_F(RollbackFaultsTest, AForeignJournalStopsTheRunUntouched) {
  WriteImage("upd.exe", Write(FirstPackage(0)));
  Install();
  Tree expected = Current();
  const std::string planted = "WYMJ\x01\x00\x00\x00 a journal of the previous format";
  dir.WriteFile("app\\" + std::string(kJournalName), planted);
  ui.Events.clear();
  EXPECT_EQ(kResultForeignJournal, RunAsProgram("upd.exe"));
  EXPECT_TRUE(SawEvent(kEventRecovered));
  expected.Files[std::string(kJournalName) + kDamagedJournalSuffix] =
      Current().Files[std::string(kJournalName) + kDamagedJournalSuffix];
  ExpectExactly(expected, Current(), "refused for a foreign journal");
  EXPECT_EQ(dir.ReadFile("app\\" + std::string(kJournalName) + kDamagedJournalSuffix), planted);
  EXPECT_EQ(kResultOk, RunAsProgram("upd.exe"));
}
#endif

// One updater at a time per folder: a second one changes nothing.
TEST_F(RollbackFaultsTest, AFolderHeldByAnotherUpdaterIsRefusedUntouched) {
  WriteImage("upd.exe", Write(FirstPackage(0)));
  Install();
  const Tree before = Current();
  RunJournal other(DefaultPlatform());
  ASSERT_EQ(kErrSuccess, other.Open(App().c_str()));
  EXPECT_EQ(kResultFolderBusy, RunAsProgram("upd.exe"));
  other.Finish();
  ExpectExactly(before, Current(), "refused while another updater holds the folder");
}

#ifdef WYM_TEST_EXTENDED_LAYOUTS
// The extended updater: a whole package of extended data, with every
// failure, every cancel and every moment of death undone or repaired.
TEST_F(RollbackFaultsTest, ExtendedPackageCompressed) {
  FailEveryOperation(Write(FirstPackage(1, true)), Expected(false));
}

TEST_F(RollbackFaultsTest, AnExtendedPackageThatDiesIsRepairedByTheNextRun) {
  DieAtEveryOperation(Write(FirstPackage(0, true)), Write(MismatchedPackage(0)), true);
}
#else
// The standard updater refuses a package of extended data with 0x1000F
// at its first update, and leaves the installation exactly as it was.
TEST_F(RollbackFaultsTest, TheStandardUpdaterRefusesAnExtendedPackageUntouched) {
  for (uint8_t compressed : {0, 1}) {
    SCOPED_TRACE(int(compressed));
    WriteImage("upd.exe", Write(FirstPackage(compressed, true)));
    Install();
    const Tree before = Current();
    EXPECT_EQ(kResultUnknownDiffVersion, RunAsProgram("upd.exe"));
    ExpectExactly(before, Current(), "an extended package through the standard updater");
  }
}
#endif

TEST_F(RollbackFaultsTest, ABatchThatDiesIsRepairedByTheNextRun) {
  Bytes batch;
  std::string error;
  ASSERT_TRUE(tools::WriteBatch({Write(FirstPackage(1)), Write(SecondPackage(0))}, false, &batch, &error)) << error;
  // A death in the second step comes back to the first step's version.
  WriteImage("first.exe", Write(FirstPackage(1)));
  Install();
  ASSERT_EQ(kResultOk, RunAsProgram("first.exe"));
  const Tree mid = Current();
  DieAtEveryOperation(batch, Write(MismatchedPackage(1)), true, &mid);
}

}  // namespace
}  // namespace wym
