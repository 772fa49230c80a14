// The run journal: what it writes, how a cut or damaged one reads back, and
// what recovery does with it.
#include "patch/journal.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "io/little_endian.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace wym::test {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class JournalTest : public ::testing::Test {
 protected:
  Platform& sys = DefaultPlatform();
  TempDir dir;
  std::string JournalFile() const { return std::string(kJournalName); }
  std::vector<uint8_t> JournalBytes() const { return Bytes(dir.ReadFile(JournalFile())); }
};

// The journal is read once its holder has closed it (the updater holds it
// without sharing, so on Windows nothing else can read it before).
TEST_F(JournalTest, RecordsReadBackInOrder) {
  {
    RunJournal j(sys);
    ASSERT_EQ(j.Open(dir.Path().c_str()), kErrSuccess);
    ASSERT_TRUE(j.Renamed((dir / "a.txt").c_str(), (dir / "a.txt.1.0.old").c_str()));
    ASSERT_TRUE(j.FolderCreated((dir / "sub").c_str()));
    ASSERT_TRUE(j.Created((dir / "sub\\b.txt").c_str()));
    ASSERT_TRUE(j.Phase(JournalPhase::Applied));
  }

  std::vector<uint8_t> bytes = JournalBytes();
  std::vector<JournalRecord> records;
  bool damaged = true;
  uint64_t id = 0;
  ASSERT_TRUE(ParseJournal(bytes.data(), bytes.size(), &records, &damaged, &id));
  EXPECT_FALSE(damaged);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(records.size(), 4u);
  // Paths are relative to the folder, so that a moved folder recovers where it is.
  EXPECT_EQ(records[0].Type, JournalRecord::kRenamed);
  EXPECT_EQ(records[0].Path, "a.txt");
  EXPECT_EQ(records[0].Backup, "a.txt.1.0.old");
  EXPECT_EQ(records[1].Type, JournalRecord::kFolderCreated);
  EXPECT_EQ(records[1].Path, "sub");
  EXPECT_EQ(records[2].Type, JournalRecord::kCreated);
  EXPECT_EQ(records[2].Path, (dir / "sub\\b.txt").substr(dir.Path().size()));
  EXPECT_EQ(records[3].Type, JournalRecord::kPhase);
  EXPECT_EQ(records[3].Phase, JournalPhase::Applied);

  // The next run recovers what it finds under the hold it keeps, then starts afresh.
  RunJournal again(sys);
  RecoveryOutcome found = RecoveryOutcome::None;
  ASSERT_EQ(again.Open(dir.Path().c_str(), &found), kErrSuccess);
  EXPECT_EQ(found, RecoveryOutcome::FinishedForward);
  EXPECT_TRUE(again.IsOpen());
  again.Finish();
  EXPECT_FALSE(dir.Exists(JournalFile()));
}

// A path outside the journal's folder is never written down: the operation must not happen.
TEST_F(JournalTest, APathOutsideTheFolderIsNotRecorded) {
  TempDir other;
  RunJournal j(sys);
  ASSERT_EQ(j.Open(dir.Path().c_str()), kErrSuccess);
  EXPECT_FALSE(j.Created((other / "x").c_str()));
  EXPECT_FALSE(j.Renamed((dir / "a").c_str(), (other / "a.1.0.old").c_str()));
  EXPECT_FALSE(j.Created(dir.Path().c_str()));
  j.Finish();
}

// Every cut of a journal reads as the records that were whole before the
// cut, never as damage: a cut is the record being written when the run died.
TEST_F(JournalTest, EveryCutReadsAsTheWholeRecordsBeforeIt) {
  {
    RunJournal j(sys);
    ASSERT_EQ(j.Open(dir.Path().c_str()), kErrSuccess);
    ASSERT_TRUE(j.Renamed((dir / "a").c_str(), (dir / "a.1.0.old").c_str()));
    ASSERT_TRUE(j.Created((dir / "b").c_str()));
  }
  std::vector<uint8_t> full = JournalBytes();
  ASSERT_GT(full.size(), 16u);

  const size_t firstEnd = 16 + 4 + 1 + 2 + 1 + 2 + 9 + 4;
  uint64_t id = 0;
  for (size_t cut = 16; cut <= full.size(); ++cut) {
    std::vector<JournalRecord> records;
    bool damaged = true;
    ASSERT_TRUE(ParseJournal(full.data(), cut, &records, &damaged, &id)) << cut;
    EXPECT_FALSE(damaged) << cut;
    size_t expected = cut == full.size() ? 2 : cut >= firstEnd ? 1 : 0;
    EXPECT_EQ(records.size(), expected) << cut;
  }
  // Cut inside the header: the journal was being made, nothing had begun.
  for (size_t cut = 0; cut < 16; ++cut) {
    std::vector<JournalRecord> records;
    bool damaged = true;
    EXPECT_TRUE(ParseJournal(full.data(), cut, &records, &damaged, &id)) << cut;
    EXPECT_TRUE(records.empty() && !damaged) << cut;
  }
  std::vector<uint8_t> other = full;
  other[1] = 'X';
  for (size_t cut : {size_t(2), other.size()}) {
    std::vector<JournalRecord> records;
    bool damaged = false;
    EXPECT_FALSE(ParseJournal(other.data(), cut, &records, &damaged, &id)) << cut;
  }
}

TEST_F(JournalTest, AFlippedByteInAWholeRecordIsDamage) {
  {
    RunJournal j(sys);
    ASSERT_EQ(j.Open(dir.Path().c_str()), kErrSuccess);
    ASSERT_TRUE(j.Created((dir / "a").c_str()));
    ASSERT_TRUE(j.Created((dir / "b").c_str()));
  }
  std::vector<uint8_t> full = JournalBytes();
  ASSERT_GT(full.size(), 16u);
  for (size_t i = 16; i < full.size(); ++i) {
    std::vector<uint8_t> bad = full;
    bad[i] ^= 0x01;
    std::vector<JournalRecord> records;
    bool damaged = false;
    uint64_t id = 0;
    ASSERT_TRUE(ParseJournal(bad.data(), bad.size(), &records, &damaged, &id)) << i;
    // A flipped length can make a record look cut short; every other flip
    // is caught by the record's check. Either way no bad record is returned.
    EXPECT_LE(records.size(), 1u) << i;
    for (const JournalRecord& r : records) EXPECT_EQ(r.Path, "a") << i;
  }
}

TEST_F(JournalTest, ASecondRunCannotTakeAHeldFolder) {
  auto first = std::make_unique<RunJournal>(sys);
  RunJournal second(sys);
  ASSERT_EQ(first->Open(dir.Path().c_str()), kErrSuccess);
  ASSERT_TRUE(first->Created((dir / "x").c_str()));
  EXPECT_EQ(second.Open(dir.Path().c_str()), kErrSharingViolation);
  EXPECT_EQ(RecoverFolder(sys, dir.Path().c_str()), RecoveryOutcome::Busy);
  // Neither look changed what the holder wrote: once it has died, recovery
  // still finds its record and removes the file it was making.
  dir.WriteFile("x", "half made");
  first.reset();
  EXPECT_EQ(RecoverFolder(sys, dir.Path().c_str()), RecoveryOutcome::RolledBack);
  EXPECT_FALSE(dir.Exists("x"));
}

// An unfinished run is undone, last operation first: the moved file comes
// back, the created file and folder go, and the journal is removed.
TEST_F(JournalTest, RecoveryUndoesAnUnfinishedRun) {
  dir.WriteFile("a.txt", "old a");
  dir.WriteFile("gone.txt", "old gone");
  {
    RunJournal j(sys);
    ASSERT_EQ(j.Open(dir.Path().c_str()), kErrSuccess);
    ASSERT_TRUE(j.Renamed((dir / "a.txt").c_str(), (dir / "a.txt.1.0.old").c_str()));
    ASSERT_EQ(sys.Rename((dir / "a.txt").c_str(), (dir / "a.txt.1.0.old").c_str()), kErrSuccess);
    dir.WriteFile("a.txt", "half new");
    ASSERT_TRUE(j.FolderCreated((dir / "sub").c_str()));
    ASSERT_EQ(sys.MakeDirectory((dir / "sub").c_str()), kErrSuccess);
    ASSERT_TRUE(j.Created((dir / "sub\\n.txt").c_str()));
    dir.WriteFile("sub\\n.txt", "new");
    ASSERT_TRUE(j.Renamed((dir / "gone.txt").c_str(), (dir / "gone.txt.1.0.old").c_str()));
    // The run dies here, before this rename took effect.
  }
  EXPECT_EQ(RecoverFolder(sys, dir.Path().c_str()), RecoveryOutcome::RolledBack);
  EXPECT_EQ(dir.ReadFile("a.txt"), "old a");
  EXPECT_EQ(dir.ReadFile("gone.txt"), "old gone");
  EXPECT_FALSE(dir.Exists("a.txt.1.0.old"));
  EXPECT_FALSE(dir.Exists("sub"));
  EXPECT_FALSE(dir.Exists(JournalFile()));
  EXPECT_EQ(RecoverFolder(sys, dir.Path().c_str()), RecoveryOutcome::None);
}

TEST_F(JournalTest, RecoveryFinishesASucceededRunForward) {
  struct Case {
    JournalPhase phase;
    bool deleteByDefault;
    bool backupStays;
  } cases[] = {{JournalPhase::DeletingBackups, false, false},
               {JournalPhase::Applied, false, true},
               {JournalPhase::Applied, true, false}};
  for (const Case& c : cases) {
    dir.WriteFile("a.txt", "new a");
    dir.WriteFile("a.txt.1.0.old", "old a");
    {
      RunJournal j(sys);
      ASSERT_EQ(j.Open(dir.Path().c_str()), kErrSuccess);
      ASSERT_TRUE(j.Renamed((dir / "a.txt").c_str(), (dir / "a.txt.1.0.old").c_str()));
      ASSERT_TRUE(j.Phase(c.phase, c.deleteByDefault));
    }
    EXPECT_EQ(RecoverFolder(sys, dir.Path().c_str()), RecoveryOutcome::FinishedForward);
    EXPECT_EQ(dir.ReadFile("a.txt"), "new a");
    EXPECT_EQ(dir.Exists("a.txt.1.0.old"), c.backupStays);
    EXPECT_FALSE(dir.Exists(JournalFile()));
    if (c.backupStays) {
      ASSERT_EQ(sys.Remove((dir / "a.txt.1.0.old").c_str()), kErrSuccess);
    }
  }
}

// A damaged journal: what it said before the damage is undone, nothing after
// it is guessed at, and the journal is kept aside for the user.
TEST_F(JournalTest, ADamagedJournalIsRecoveredAsFarAsItReadsAndKept) {
  dir.WriteFile("a.txt.1.0.old", "old a");
  dir.WriteFile("a.txt", "half new");
  dir.WriteFile("b.txt", "new b");
  {
    RunJournal j(sys);
    ASSERT_EQ(j.Open(dir.Path().c_str()), kErrSuccess);
    ASSERT_TRUE(j.Renamed((dir / "a.txt").c_str(), (dir / "a.txt.1.0.old").c_str()));
    ASSERT_TRUE(j.Created((dir / "b.txt").c_str()));
  }
  std::string bytes = dir.ReadFile(JournalFile());
  bytes[bytes.size() - 6] ^= 0x40;  // inside the second record's path
  dir.WriteFile(JournalFile(), bytes);

  EXPECT_EQ(RecoverFolder(sys, dir.Path().c_str()), RecoveryOutcome::Damaged);
  EXPECT_EQ(dir.ReadFile("a.txt"), "old a");
  EXPECT_EQ(dir.ReadFile("b.txt"), "new b");  // its record could not be read
  EXPECT_FALSE(dir.Exists(JournalFile()));
  EXPECT_EQ(dir.ReadFile(JournalFile() + kDamagedJournalSuffix), bytes);

  // Not a journal of this updater at all: refused, nothing done, kept aside.
  dir.WriteFile(JournalFile(), "not a journal");
  EXPECT_EQ(RecoverFolder(sys, dir.Path().c_str()), RecoveryOutcome::Refused);
  EXPECT_EQ(dir.ReadFile(JournalFile() + kDamagedJournalSuffix), "not a journal");
  EXPECT_FALSE(dir.Exists(JournalFile()));
}

// A journal made by hand, as someone who can write into the folder could
// plant it: records of kind, path and backup, under the given format.
struct PlantedRecord {
  uint8_t Kind;
  std::string Path, Backup;
};

std::string Planted(const std::vector<PlantedRecord>& records, uint32_t format, uint64_t id) {
  std::string out = "WYMJ";
  uint8_t word[4];
  StoreU32(word, format);
  out.append(reinterpret_cast<char*>(word), 4);
  if (format == 2) {
    StoreU32(word, uint32_t(id));
    out.append(reinterpret_cast<char*>(word), 4);
    StoreU32(word, uint32_t(id >> 32));
    out.append(reinterpret_cast<char*>(word), 4);
  }
  auto text = [](std::string& to, const std::string& t) {
    uint8_t n[2];
    StoreU16(n, uint16_t(t.size()));
    to.append(reinterpret_cast<char*>(n), 2);
    to += t;
  };
  for (const PlantedRecord& r : records) {
    std::string payload(1, char(r.Kind));
    text(payload, r.Path);
    if (r.Kind == JournalRecord::kRenamed) text(payload, r.Backup);
    StoreU32(word, uint32_t(payload.size()));
    out.append(reinterpret_cast<char*>(word), 4);
    out += payload;
    StoreU32(word, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(payload.data()), uInt(payload.size()))));
    out.append(reinterpret_cast<char*>(word), 4);
  }
  return out;
}

uint64_t IdOf(Platform& sys, const std::string& path) {
  FileHandle h = InvalidFile();
  uint64_t id = 0;
  if (sys.OpenFile(path.c_str(), FileAccess::Read, kShareRead, Disposition::OpenExisting, kAttrNormal, &h) ==
      kErrSuccess) {
    sys.FileId(h, &id);
    sys.Close(h);
  }
  return id;
}

// Journals that this updater did not write for this folder, or whose records
// lead out of it: the recovery does nothing at all, keeps the journal aside,
// and every file inside and outside the folder stays as it was.
TEST_F(JournalTest, PlantedJournalsTouchNothingInsideOrOutside) {
  namespace fs = std::filesystem;
  const std::string app = dir / "app\\", outside = dir / "outside\\";
  const std::string victim = dir / "outside\\victim.txt";
  const std::string sep = app.substr(app.size() - 1);  // the system's separator
  struct Case {
    const char* what;
    std::vector<PlantedRecord> records;
    uint32_t format = 2;
    bool ownId = true;
    bool needsLink = false;
    bool copiedFromOtherFolder = false;
  };
  const std::vector<Case> cases = {
      {"a path with ..", {{JournalRecord::kCreated, ".." + sep + "outside" + sep + "victim.txt", ""}}},
      {"a rename back from outside",
       {{JournalRecord::kRenamed, "app.exe", ".." + sep + "outside" + sep + "victim.txt"}}},
      {"an absolute path", {{JournalRecord::kCreated, victim, ""}}},
      {"a drive path", {{JournalRecord::kCreated, "C:\\Windows\\victim.txt", ""}}},
      {"a stream of a file", {{JournalRecord::kCreated, "app.exe:stream", ""}}},
      {"a device name", {{JournalRecord::kCreated, "sub" + sep + "NUL.txt", ""}}},
      {"a folder record with ..", {{JournalRecord::kFolderCreated, "..", ""}}},
      {"a path through a link out of the folder",
       {{JournalRecord::kCreated, "link" + sep + "victim.txt", ""}},
       2,
       true,
       true},
      {"a backup that is another file", {{JournalRecord::kRenamed, "app.exe", "readme.txt"}}},
      {"a backup beside another target", {{JournalRecord::kRenamed, "readme.txt", "app.exe.1.0.old"}}},
      {"the journal itself", {{JournalRecord::kCreated, kJournalName, ""}}},
      {"a journal that names another file as its own", {{JournalRecord::kCreated, "app.exe", ""}}, 2, false},
      {"the previous format with full paths", {{JournalRecord::kCreated, victim, ""}}, 1},
      {"a journal of another folder", {}, 2, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(fs::path(app), ec);
    fs::remove_all(fs::path(outside), ec);
    dir.WriteFile("app\\app.exe", "installed");
    dir.WriteFile("app\\app.exe.1.0.old", "a backup of nobody's");
    dir.WriteFile("app\\readme.txt", "readme");
    dir.WriteFile("outside\\victim.txt", "victim");
    dir.WriteFile("outside\\victim.txt.1.0.old", "planted");
    if (c.needsLink) {
#ifdef _WIN32
      continue;  // no links under the test system's Windows layer: the native tests make them
#else
      fs::create_directory_symlink(fs::path(outside), fs::path(dir / "app\\link"), ec);
      if (ec) {
        ADD_FAILURE() << "no link: " << ec.message();
        continue;
      }
#endif
    }
    const std::string journal = "app\\" + std::string(kJournalName);
    std::string bytes;
    if (c.copiedFromOtherFolder) {
      // A real journal of a run in another folder, copied in.
      {
        RunJournal other(sys);
        ASSERT_EQ(other.Open(outside.c_str()), kErrSuccess);
        ASSERT_TRUE(other.Created((outside + "victim.txt").c_str()));
      }
      bytes = dir.ReadFile("outside\\" + std::string(kJournalName));
      dir.WriteFile(journal, bytes);  // a copy, made while its original is there
      fs::remove(fs::path(outside + kJournalName), ec);
    } else {
      dir.WriteFile(journal, Planted(c.records, c.format, 0));
      // The identity of the planted file itself, as a careful planter would write it.
      bytes = Planted(c.records, c.format, c.ownId ? IdOf(sys, dir / journal) : 12345);
      dir.WriteFile(journal, bytes);
    }
    EXPECT_EQ(RecoverFolder(sys, app.c_str()), RecoveryOutcome::Refused);
    EXPECT_EQ(dir.ReadFile("app\\app.exe"), "installed");
    EXPECT_EQ(dir.ReadFile("app\\app.exe.1.0.old"), "a backup of nobody's");
    EXPECT_EQ(dir.ReadFile("app\\readme.txt"), "readme");
    EXPECT_EQ(dir.ReadFile("outside\\victim.txt"), "victim");
    EXPECT_EQ(dir.ReadFile("outside\\victim.txt.1.0.old"), "planted");
    EXPECT_FALSE(dir.Exists(journal));
    EXPECT_EQ(dir.ReadFile(journal + kDamagedJournalSuffix), bytes);
  }
  // The same journal with a record that stays inside is this folder's: recovered.
  dir.WriteFile("app\\new.txt", "made by the run");
  const std::string journal = "app\\" + std::string(kJournalName);
  dir.WriteFile(journal, Planted({{JournalRecord::kCreated, "new.txt", ""}}, 2, 0));
  dir.WriteFile(journal, Planted({{JournalRecord::kCreated, "new.txt", ""}}, 2, IdOf(sys, dir / journal)));
  EXPECT_EQ(RecoverFolder(sys, app.c_str()), RecoveryOutcome::RolledBack);
  EXPECT_FALSE(dir.Exists("app\\new.txt"));
}

}  // namespace
}  // namespace wym::test
