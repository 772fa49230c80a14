#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/file_stream.h"
#include "platform/platform.h"
#include "model/file_entry.h"
#include "model/result_code.h"
#include "run/run_driver.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "model/worker_event.h"
#include "support/fault_layer.h"
#include "support/script_layer.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "tools/writer/package_writer.h"

namespace wym {
namespace {

using tools::BatchEntry;
using tools::Bytes;

// The package handler of these tests: answers from a script, records what it saw.
struct HandlerScript {
  std::vector<ResultCode> Results;  // one per call; 0 when exhausted
  // Where the installation stood against each package, as the package
  // driver records it for a skipped package (none: as listed).
  std::vector<PackageRecord> Stood;
  std::vector<uint32_t> Differences;
  std::vector<std::string> First;
  struct Call {
    uint64_t Offset, Size;
  };
  std::vector<Call> Calls;
};
HandlerScript* gScript = nullptr;

ResultCode ScriptedHandler(FileStream&, PackageRecord& package, RunState& state) {
  size_t i = gScript->Calls.size();
  gScript->Calls.push_back({package.Offset, package.Size});
  std::string n = std::to_string(i);
  package.OldVersionName = ("v" + n).c_str();
  package.NewVersionName = ("v" + std::to_string(i + 1)).c_str();
  if (i < gScript->Stood.size()) {
    const PackageRecord& stood = gScript->Stood[i];
    if (!stood.NewVersionName.empty()) package.NewVersionName = stood.NewVersionName;
    package.AtNewVersion = stood.AtNewVersion;
    package.VerifyMethod = stood.VerifyMethod;
    // As the verification notes a package it compared.
    state.Nearest.Note(gScript->Differences[i], gScript->First[i].c_str());
  }
  return i < gScript->Results.size() ? gScript->Results[i] : kResultOk;
}

Bytes Stub() { return Bytes(0x1000, 0xCC); }

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A self-extracting file: the program image, then the container bytes.
Bytes SelfExtract(const Bytes& container) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(tools::MakeSelfExtract(Stub(), container, &out, &error)) << error;
  return out;
}

// A batch table of n dummy packages of 64 bytes each, placed behind the table.
Bytes BatchOf(int n, bool lmp2, uint16_t version = 100) {
  const uint64_t tableSize = lmp2 ? 8 + 16 * uint64_t(n) : 6 + 8 * uint64_t(n);
  std::vector<BatchEntry> entries;
  for (int i = 0; i < n; ++i) entries.push_back({kSelfExtractOffset + tableSize + 64 * uint64_t(i), 64});
  Bytes table;
  std::string error;
  EXPECT_TRUE(tools::WriteBatchTable(entries, lmp2, &table, &error, version)) << error;
  EXPECT_EQ(table.size(), tableSize);
  for (int i = 0; i < n; ++i) {
    Bytes pkg = Text("WYM ");
    pkg.resize(64, uint8_t(i));
    table.insert(table.end(), pkg.begin(), pkg.end());
  }
  return table;
}

class RunDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gScript = &script_;
    state_.Sys = &DefaultPlatform();
    state_.Ui = &ui_;
    AllocateTexts(state_);
  }
  void TearDown() override {
    FreeTexts(state_);
    gScript = nullptr;
  }

  void Run(const Bytes& file, std::vector<ResultCode> results = {}) {
    dir_.WriteFile("upd.exe", std::string(file.begin(), file.end()));
    CopyText(state_.ContainerPath, (dir_ / "upd.exe").c_str());
    script_.Results = std::move(results);
    RunPackages(state_, ScriptedHandler);
  }

  // The one final notification, last of all events.
  void ExpectFinal(uint32_t event, ResultCode code) { ExpectFinal(event, CodeOf(code)); }
  void ExpectFinal(uint32_t event, uintptr_t value) {
    ASSERT_FALSE(ui_.Events.empty());
    int finals = 0;
    for (auto& e : ui_.Events) finals += e.Final;
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(ui_.Events.back().Final);
    EXPECT_EQ(ui_.Events.back().Code, event);
    EXPECT_EQ(ui_.Events.back().Value, value);
  }

  test::TempDir dir_;
  test::ScriptedUi ui_;
  HandlerScript script_;
  RunState state_;
};

TEST_F(RunDriverTest, MissingFileCannotBeOpened) {
  CopyText(state_.ContainerPath, (dir_ / "none.exe").c_str());
  RunPackages(state_, ScriptedHandler);
  EXPECT_EQ(state_.Result, int32_t(kResultOpenContainerFailed));
  ExpectFinal(kEventFailure, kResultOpenContainerFailed);
  EXPECT_TRUE(script_.Calls.empty());
}

TEST_F(RunDriverTest, NothingAppendedIsAReadError) {
  Run(Bytes(kSelfExtractOffset, 0));
  EXPECT_EQ(state_.Result, int32_t(kResultReadFailed));
  ExpectFinal(kEventFailure, kResultReadFailed);
  EXPECT_TRUE(script_.Calls.empty());
  EXPECT_TRUE(state_.Packages.empty());
}

TEST_F(RunDriverTest, UnknownMagicIsNotWym) {
  Run(SelfExtract(Text("ZIP!and more bytes")));
  EXPECT_EQ(state_.Result, int32_t(kResultNotWym));
  EXPECT_EQ(state_.IsBatch, 0);
  ExpectFinal(kEventFailure, kResultNotWym);
  EXPECT_TRUE(script_.Calls.empty());
}

// A run that ends before any package took its texts still tells its
// failure in words: in the system's language, the start texts kept.
TEST_F(RunDriverTest, FailureBeforeAnyPackageIsToldInTheBuiltinTexts) {
  struct Case {
    uint32_t systemCodePage;
    Bytes file;
    ResultCode result;
    TextId failure;  // the text the slot of the result shows
  } cases[] = {
      {1252, SelfExtract(Text("WYN and more bytes")), kResultNotWym, TextId::kNotWymEnglish},
      {1252, Bytes(kSelfExtractOffset, 0), kResultReadFailed, TextId::kReadFailedEnglish},
      {932, SelfExtract(Text("WYN and more bytes")), kResultNotWym, TextId::kErrorNotWym},
      {932, SelfExtract(Text("LUMP")), kResultReadFailed, TextId::kReadFailedJapanese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    ui_ = test::ScriptedUi();
    state_.Packages.clear();
    state_.CodePage = 0;
    for (int i = 0; i < kTextCount; ++i) CopyText(state_.Texts[i], "");
    state_.SystemCodePage = c.systemCodePage;
    LoadStartTexts(state_);
    Run(c.file);
    ExpectFinal(kEventFailure, c.result);
    TextId ids[2];
    ASSERT_EQ(1, ResultTextIds(c.result, ids));
    EXPECT_STREQ(BuiltinText(c.failure), state_.Text(ids[0]));
    for (TextId line : {TextId::kLogFailed, TextId::kLogRollingBack, TextId::kLogRolledBack}) {
      EXPECT_NE('\0', state_.Text(line)[0]);
      if (c.systemCodePage == 932) {
        EXPECT_STREQ(BuiltinText(line), state_.Text(line));
      }
    }
    EXPECT_STREQ(BuiltinText(c.systemCodePage == 932 ? TextId::kOpenFailedJapanese : TextId::kOpenFailedEnglish),
                 state_.Text(TextId::kErrorOpenContainer));
  }
}

TEST_F(RunDriverTest, SinglePackageStartsAtItsMagicAndReachesToTheEnd) {
  Bytes pkg = Text("WYM ");
  pkg.resize(300, 7);
  Run(SelfExtract(pkg));
  ASSERT_EQ(script_.Calls.size(), 1u);
  EXPECT_EQ(script_.Calls[0].Offset, kSelfExtractOffset);
  EXPECT_EQ(script_.Calls[0].Size, 300u);
  EXPECT_EQ(state_.IsBatch, 0);
  EXPECT_EQ(state_.PackageCount, 1);
  EXPECT_EQ(state_.Packages[0].Applied, 1);
  EXPECT_EQ(ui_.Codes(), (std::vector<uint32_t>{kEventSuccess}));  // no summary for one package
}

// The handler's result decides the final event; outside a batch the skip codes are failures.
TEST_F(RunDriverTest, SinglePackageResultToFinalEvent) {
  struct Case {
    ResultCode Result;
    uint32_t Event;
    uintptr_t Value;
  };
  const Case cases[] = {
      {kResultOk, kEventSuccess, 0},
      {kResultCancelled, kEventCancelled, 0},
      {kResultAppRunning, kEventAppRunning, 0},
      {kResultNewWriteFailed, kEventFailure, CodeOf(kResultNewWriteFailed)},
      {kResultOldMd5Differs, kEventFailure, CodeOf(kResultOldMd5Differs)},
      {kResultOldDateSizeDiffers, kEventFailure, CodeOf(kResultOldDateSizeDiffers)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CodeOf(c.Result));
    ui_.Events.clear();
    script_.Calls.clear();
    Run(SelfExtract(Text("WYM 0123456789abcdef")), {c.Result});
    EXPECT_EQ(state_.Result, int32_t(c.Result));
    ExpectFinal(c.Event, c.Value);
    EXPECT_EQ(ui_.Count(kEventPackageSkipped), 0);
    EXPECT_EQ(state_.Packages[0].Applied, 1);
  }
}

TEST_F(RunDriverTest, BatchTablesAreListedInOrder) {
  for (bool lmp2 : {false, true}) {
    SCOPED_TRACE(lmp2);
    script_.Calls.clear();
    ui_.Events.clear();
    Bytes batch = BatchOf(2, lmp2);
    Run(SelfExtract(batch));
    EXPECT_EQ(state_.IsBatch, 1);
    EXPECT_EQ(state_.PackageCount, 2);
    ASSERT_EQ(script_.Calls.size(), 2u);
    const uint64_t table = lmp2 ? 8 + 32 : 6 + 16;
    EXPECT_EQ(script_.Calls[0].Offset, kSelfExtractOffset + table);
    EXPECT_EQ(script_.Calls[1].Offset, kSelfExtractOffset + table + 64);
    EXPECT_EQ(script_.Calls[1].Size, 64u);
    ExpectFinal(kEventSuccess, 0);
  }
}

TEST_F(RunDriverTest, Lmp2VersionLimit) {
  Run(SelfExtract(BatchOf(1, true, 100)));
  EXPECT_EQ(state_.Result, 0);
  EXPECT_EQ(script_.Calls.size(), 1u);

  script_.Calls.clear();
  ui_.Events.clear();
  Run(SelfExtract(BatchOf(1, true, 101)));
  EXPECT_EQ(state_.Result, int32_t(kResultReadFailed));
  EXPECT_TRUE(script_.Calls.empty());
  ExpectFinal(kEventFailure, kResultReadFailed);
}

TEST_F(RunDriverTest, EmptyBatchSucceedsWithoutSummary) {
  Run(SelfExtract(BatchOf(0, false)));
  EXPECT_EQ(state_.Result, 0);
  EXPECT_EQ(state_.IsBatch, 1);
  EXPECT_TRUE(script_.Calls.empty());
  EXPECT_EQ(ui_.Codes(), (std::vector<uint32_t>{kEventSuccess}));
}

TEST_F(RunDriverTest, CountBeyondTheFileIsCaughtBeforeListing) {
  // "LUMP", 65535 packages, but only one entry's bytes follow.
  Bytes table = Text("LUMP");
  table.push_back(0xFF);
  table.push_back(0xFF);
  table.resize(table.size() + 8, 0);
  Run(SelfExtract(table));
  EXPECT_EQ(state_.Result, int32_t(kResultReadFailed));
  EXPECT_TRUE(state_.Packages.empty());
  EXPECT_TRUE(script_.Calls.empty());
  // A table cut inside its version field fails the same way.
  Run(SelfExtract(Text("LMP2\x64")));
  EXPECT_EQ(state_.Result, int32_t(kResultReadFailed));
}

TEST_F(RunDriverTest, EntryOutsideTheFileStopsBeforeAnyPackageRuns) {
  struct Case {
    bool Lmp2;
    uint64_t Offset, Size;
  };
  // The first entry is sound; the second lies (partly) outside the file.
  const Case cases[] = {
      {false, 0xFFFFFF00u, 16},               // offset past the end
      {false, kSelfExtractOffset, 0x100000},  // size past the end
      {true, ~uint64_t(0) - 8, 64},           // offset + size wraps around
      {true, kSelfExtractOffset, ~uint64_t(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Offset);
    script_.Calls.clear();
    ui_.Events.clear();
    Bytes table;
    std::string error;
    ASSERT_TRUE(tools::WriteBatchTable({{kSelfExtractOffset, 4}, {c.Offset, c.Size}}, c.Lmp2, &table, &error));
    Run(SelfExtract(table));
    EXPECT_EQ(state_.Result, int32_t(kResultReadFailed));
    EXPECT_TRUE(script_.Calls.empty());
    ExpectFinal(kEventFailure, kResultReadFailed);
  }
}

TEST_F(RunDriverTest, BatchStopsAtTheFirstFailure) {
  Run(SelfExtract(BatchOf(3, false)), {kResultOk, kResultNewWriteFailed, kResultOk});
  EXPECT_EQ(script_.Calls.size(), 2u);
  EXPECT_EQ(state_.Packages[0].Applied, 1);
  EXPECT_EQ(state_.Packages[1].Applied, 1);
  EXPECT_EQ(state_.Packages[2].Applied, 0);
  EXPECT_EQ(state_.Result, int32_t(kResultNewWriteFailed));
  EXPECT_EQ(ui_.Codes(), (std::vector<uint32_t>{kEventFailure}));  // no summary after a failure
}

TEST_F(RunDriverTest, BatchCancelAndRunningAppStopToo) {
  Run(SelfExtract(BatchOf(2, false)), {kResultCancelled});
  EXPECT_EQ(script_.Calls.size(), 1u);
  ExpectFinal(kEventCancelled, 0);
  script_.Calls.clear();
  ui_.Events.clear();
  Run(SelfExtract(BatchOf(2, false)), {kResultAppRunning});
  EXPECT_EQ(script_.Calls.size(), 1u);
  ExpectFinal(kEventAppRunning, 0);
}

TEST_F(RunDriverTest, BatchSkipsMismatchesAndSummarises) {
  // A missing old file and an added file in the way say "not this version"
  // as much as a different digest does.
  Run(SelfExtract(BatchOf(4, true)), {kResultOldMd5Differs, kResultOk, kResultOldMissing, kResultAddExists});
  EXPECT_EQ(script_.Calls.size(), 4u);
  EXPECT_EQ(state_.Result, 0);
  EXPECT_EQ(state_.UpToDate, 0u);
  EXPECT_EQ(state_.Packages[0].Applied, 0);
  EXPECT_EQ(state_.Packages[1].Applied, 1);
  EXPECT_EQ(state_.Packages[2].Applied, 0);
  EXPECT_EQ(state_.Packages[3].Applied, 0);
  EXPECT_EQ(ui_.Codes(), (std::vector<uint32_t>{kEventPackageSkipped, kEventPackageSkipped, kEventPackageSkipped,
                                                kEventSeparator, kEventSummary, kEventSummary, kEventSummary,
                                                kEventSummary, kEventSeparator, kEventSuccess}));
  auto records = ui_.Values(kEventSummary);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(records[i], reinterpret_cast<uintptr_t>(&state_.Packages[i]));
  EXPECT_EQ(state_.Packages[2].OldVersionName, "v2");  // the handler's names stay for the summary
}

// A batch that skips every package used to end with 0 and "finished",
// which a deployment could not tell from an update: it is now either the
// newest version (success, one line) or a failure naming a file, as a
// package whose old files differ.
TEST_F(RunDriverTest, LoneSkippedPackageOfABatchIsNotThisVersion) {
  Run(SelfExtract(BatchOf(1, false)), {kResultOldMd5Differs});
  EXPECT_EQ(state_.Result, int32_t(kResultOldMd5Differs));
  EXPECT_EQ(state_.Packages[0].Applied, 0);
  EXPECT_EQ(ui_.Codes(), (std::vector<uint32_t>{kEventPackageSkipped, kEventFailure}));
}

TEST_F(RunDriverTest, EverySkippedPackageEndsAtTheNewestOrAtNone) {
  struct Stood {
    const char* newName;
    bool atNew;
    uint32_t diffs;
    const char* first;
    uint8_t method;  // of the package's table options
  };
  auto stood = [](const char* newName, bool atNew, uint32_t diffs, const char* first, uint8_t method = kVerifyMd5) {
    return Stood{newName, atNew, diffs, first, method};
  };
  struct Case {
    const char* name;
    std::vector<Stood> stood;
    ResultCode result;
    std::string named;  // the file named, or none
  };
  const std::vector<Case> cases = {
      // Both packages that end at the newest version find every file new.
      {"up to date",
       {stood("1.5", false, 2, "x"), stood("2.0", true, 0, ""), stood("2.0", true, 0, "")},
       kResultOk,
       ""},
      // One of them does not: the nearest package names its first file.
      {"one edited file",
       {stood("1.5", false, 3, "a"), stood("2.0", false, 1, "b"), stood("2.0", true, 0, "")},
       kResultOldMd5Differs,
       "b"},
      // Equally near: the later package, of the newer versions.
      {"tie",
       {stood("2.0", false, 1, "a"), stood("2.0", false, 1, "c"), stood("2.0", false, 2, "d")},
       kResultOldMd5Differs,
       "c"},
      // The failure is the one the last package's verification gives.
      {"dates and sizes",
       {stood("1.5", false, 3, "a"), stood("2.0", false, 1, "b"), stood("2.0", true, 0, "", kVerifyDateSize)},
       kResultOldDateSizeDiffers,
       "b"},
      // A package with nothing to do counts as at its new version; the
      // one before it ends elsewhere and does not count.
      {"nothing to do",
       {stood("1.5", false, 1, "a"), stood("2.0", true, 0, ""), stood("2.0", true, 0, "")},
       kResultOk,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.Events.clear();
    script_.Calls.clear();
    state_.UpToDate = 0;
    state_.Nearest = Standing();
    script_.Stood.clear();
    script_.Differences.clear();
    script_.First.clear();
    for (const Stood& st : c.stood) {
      PackageRecord r;
      r.NewVersionName = st.newName;
      r.AtNewVersion = st.atNew;
      r.VerifyMethod = st.method;
      script_.Stood.push_back(r);
      script_.Differences.push_back(st.diffs);
      script_.First.push_back(st.first);
    }
    Run(SelfExtract(BatchOf(3, true)), {kResultOldMd5Differs, kResultOldMissing, kResultNothingToDo});
    EXPECT_EQ(state_.Result, int32_t(c.result));
    EXPECT_EQ(state_.UpToDate, c.result == kResultOk ? 1u : 0u);
    const auto named = ui_.Values(kEventFirstDifference);
    if (c.named.empty()) {
      EXPECT_TRUE(named.empty());
      // One line, no summary of three skipped steps.
      EXPECT_EQ(ui_.Count(kEventAlreadyNew), 1);
      EXPECT_EQ(ui_.Count(kEventSummary), 0);
      ExpectFinal(kEventSuccess, 0);
    } else {
      ASSERT_EQ(named.size(), 1u);
      EXPECT_EQ(reinterpret_cast<const char*>(named[0]), c.named);
      ExpectFinal(kEventFailure, c.result);
    }
  }
}

TEST_F(RunDriverTest, SkipAfterAnAppliedStepThenFailureKeepsTheFailure) {
  Run(SelfExtract(BatchOf(3, false)), {kResultOk, kResultOldMd5Differs, kResultBadDiff});
  EXPECT_EQ(state_.Result, int32_t(kResultBadDiff));
  EXPECT_EQ(state_.Packages[1].Applied, 0);
  EXPECT_EQ(state_.Packages[2].Applied, 1);
  ExpectFinal(kEventFailure, kResultBadDiff);
}

// The well-known folders come from a scripted platform.
void ScriptFolders(test::ScriptLayer& sys, uint64_t shellVersion, const std::string& windows) {
  sys.SetFileVersion(shellVersion);
  sys.SetFolder(test::Folder::Windows, windows);
  sys.SetFolder(test::Folder::System, "C:\\WINDOWS\\system32");
  sys.SetFolder(test::Folder::ProgramFiles, "C:\\Programs");
  sys.SetFolder(test::Folder::Desktop, "C:\\Desk");
  sys.SetFolder(test::Folder::Personal, "C:\\Docs");
}

TEST(FillSpecialFolders, OldShellGetsTheDriveForms) {
  test::ScriptLayer script;
  test::FaultLayer sys(script);
  ScriptFolders(script, 0x0004004800000000ull, "C:\\WINDOWS");  // 4.72
  RunState state;
  state.Sys = &sys;
  FillSpecialFolders(state);
  EXPECT_STREQ(state.SpecialFolders[0], "C:\\WINDOWS");
  EXPECT_STREQ(state.SpecialFolders[1], "C:\\WINDOWS\\system32");
  EXPECT_STREQ(state.SpecialFolders[2], "C:\\Program Files");
  EXPECT_STREQ(state.SpecialFolders[3], "C:\\");
  EXPECT_STREQ(state.SpecialFolders[4], "C:\\Desk");
  EXPECT_STREQ(state.SpecialFolders[5], "C:\\Docs");
  EXPECT_EQ(sys.Calls(test::Op::FileVersion), 1);
}

TEST(FillSpecialFolders, NewShellAsksTheShellAndMissingFoldersStayEmpty) {
  test::ScriptLayer sys;
  ScriptFolders(sys, 0x0005000000000000ull, "D:\\W");  // exactly 5.0
  sys.SetFolder(test::Folder::Desktop, "");
  RunState state;
  state.Sys = &sys;
  FillSpecialFolders(state);
  EXPECT_STREQ(state.SpecialFolders[2], "C:\\Programs");
  EXPECT_STREQ(state.SpecialFolders[3], "D:\\");
  EXPECT_STREQ(state.SpecialFolders[4], "");

  // No version data means the drive form, but without a Windows folder there is no drive.
  test::ScriptLayer bare;
  ScriptFolders(bare, 0, "");
  state.Sys = &bare;
  FillSpecialFolders(state);
  EXPECT_STREQ(state.SpecialFolders[0], "");
  EXPECT_STREQ(state.SpecialFolders[2], "");
  EXPECT_STREQ(state.SpecialFolders[3], "");

  // A Windows folder without a drive letter (a rooted native path) has no drive forms either.
  test::ScriptLayer rooted;
  ScriptFolders(rooted, 0, "\\etc");
  state.Sys = &rooted;
  FillSpecialFolders(state);
  EXPECT_STREQ(state.SpecialFolders[0], "\\etc");
  EXPECT_STREQ(state.SpecialFolders[2], "");
  EXPECT_STREQ(state.SpecialFolders[3], "");
}

}  // namespace
}  // namespace wym
