// The package driver over packages of every version: the header's gates and
// defaults, the order of the steps and their notifications, the pending
// result of a window rule, cancellation, and what a damaged package does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_test_support.h"
#include "model/texts.h"
#include "model/worker_event.h"

namespace wym {
namespace {

using test::PackageFixture;
using tools::Bytes;
using tools::PackageDescription;

using Timeline = std::vector<std::string>;

// ---- every version gate ----

class VersionGateTest : public PackageFixture, public ::testing::WithParamInterface<uint16_t> {};

// Everything a package can carry, so that each gate shows whether its field
// was read (a value) or defaulted.
PackageDescription FullSpec(uint16_t v) {
  PackageDescription spec = PackageFixture::BasicSpec(v);
  spec.DeleteBackupsDefault = 0;
  tools::LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "Tahoma";
  block.Size = 9;
  block.Texts.resize(kTextCount);
  for (int i = 0; i < kTextCount; ++i) block.Texts[i] = "text " + std::to_string(1000 + i);
  block.Texts[8] = "%1 %2 %3 caption";
  block.Texts[9] = "line\\n%1";
  block.Texts[10] = "apply %1?";
  spec.Languages.push_back(block);
  spec.DisplayMode = 0;
  spec.Documents.push_back({0, "D1", "D2", "D3"});
  spec.ConfirmFolder = 1;
  spec.Running.Kind = 1;
  spec.Running.WindowTitle = "App window";
  spec.ProgramToRun = "run.exe";
  spec.HasNewDigests = 1;
  spec.IgnoreMissingOld = 1;
  spec.IgnoreMissingDelete = 1;
  spec.DataCompressed = 1;
  return spec;
}

TEST_P(VersionGateTest, FieldsLandOrDefaultByVersion) {
  const uint16_t v = GetParam();
  InstallOld();
  CopyText(state.ProgramToRun, "previous");
  ui.Folders.push_back(dir.Path() + "app");
  ASSERT_EQ(kResultOk, Apply(FullSpec(v)));
  EXPECT_TRUE(NewInstalled());

  EXPECT_STREQ("App", state.Title);
  EXPECT_STREQ("(c) Maker", state.Copyright);
  EXPECT_EQ("1.0", record.OldVersionName);
  EXPECT_EQ("2.0", record.NewVersionName);
  EXPECT_STREQ(v >= 110 ? "run.exe" : "previous", state.ProgramToRun);
  EXPECT_EQ(v >= 120 ? 0 : 1, state.DeleteBackupsDefault);
  EXPECT_EQ(v >= 120 ? 1252 : 932, state.CodePage);
  EXPECT_STREQ(v >= 120 ? "Tahoma" : "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", state.FontFace);
  EXPECT_EQ(v >= 120 ? 9 : 12, state.FontSize);
  EXPECT_EQ(std::vector<std::string>{state.FontFace}, ui.Fonts);
  EXPECT_EQ(v >= 156 ? 1 : 0, ui.FolderPrompts);
  EXPECT_EQ(0, ui.PasswordPrompts);

  if (v >= 120) {
    EXPECT_EQ(std::vector<std::string>{"App 1.0 2.0 caption"}, ui.Texts(kEventCaption));
    EXPECT_EQ(std::vector<std::string>{"line\r\nApp"}, ui.Texts(kEventDescription));
    EXPECT_EQ(std::vector<std::string>{"apply App?"}, ui.Questions);
  }

  // Version 151 carries documents in neither place, and packages older than
  // 110 none at all; the first document of 110..150 is shown once it is read.
  const bool documents = v >= 110 && v != 151;
  Timeline expected = {"e28", "e17", "e100", "e4", "e5", "e20"};
  if (documents && v >= 152) expected.push_back("doc:D1");  // display mode 0
  expected.push_back("ask");
  if (v >= 156) expected.push_back("folder");
  if (documents && v < 152) expected.push_back("doc:D1");
  for (const char* e : {"e10", "e3", "e13", "e13", "e13"}) expected.push_back(e);
  if (documents) expected.push_back("doc:D2");
  EXPECT_EQ(expected, ui.DriverTimeline());
  EXPECT_EQ((std::vector<uintptr_t>{333, 666, 1000}), ui.Values(kEventPackageProgress));
}

// The table options of the versions that have them reach the verification
// and the file operations: missing old files are passed over (from 120), an
// added file that is already new is told by its new digest (from 140), and
// the data is read as it is stored (compressed from 200: the update above
// rebuilds its file from it).
TEST_P(VersionGateTest, TableOptionsReachTheChecksAndTheFileOperations) {
  const uint16_t v = GetParam();
  ui.Folders.push_back(dir.Path() + "app");
  ui.Folders.push_back(dir.Path() + "app");
  EXPECT_EQ(v >= 120 ? kResultOk : kResultOldMissing, Apply(FullSpec(v)));  // nothing of the old version there
  EXPECT_EQ(v >= 120 ? 1 : 0, ui.Count(kEventOldMissingSkipped));
  EXPECT_EQ(v >= 120 ? 1 : 0, ui.Count(kEventDeleteMissingSkipped));

  Reinstall();
  dir.WriteFile("app\\sub\\added.txt", "added");
  ui.Events.clear();
  EXPECT_EQ(v >= 140 ? kResultOk : kResultAddExists, Apply(FullSpec(v)));
  EXPECT_EQ(v >= 140 ? 1 : 0, ui.Count(kEventAddAlreadyUpdated));
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionGateTest,
                         ::testing::Values(100, 109, 110, 119, 120, 129, 130, 139, 140, 150, 151, 152, 154, 155, 156,
                                           199, 200));

// ---- the moments of document 1 ----

using DriverTest = PackageFixture;

TEST_F(DriverTest, DisplayModeNamesTheMomentOfTheFirstDocument) {
  struct Case {
    uint8_t mode;
    const char* after;  // the timeline item that document 1 follows; null: never shown
  } cases[] = {{0, "e20"}, {1, "ask"}, {2, "password"}, {3, "folder"}, {4, "e19"}, {5, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    ui = test::TimelineUi();
    Reinstall();
    PackageDescription spec = BasicSpec(200);
    spec.DisplayMode = c.mode;
    spec.Documents.push_back({0, "D1", "D2", "D3"});
    spec.PasswordFlag = 1;
    spec.PasswordDigest = test::Md5Text("pw");
    ui.Passwords.push_back("pw");
    spec.Version = 156;
    spec.ConfirmFolder = 1;
    ui.Folders.push_back(dir.Path() + "app");
    spec.Running.Kind = 1;
    spec.Running.WindowClass = "AppClass";
    spec.Running.Wait = 1;
    ASSERT_EQ(kResultOk, Apply(spec));
    ASSERT_TRUE(NewInstalled());
    Timeline expected = {"e28",    "e17", "e100", "e4", "e5",  "e20", "ask", "password",
                         "folder", "e19", "e10",  "e3", "e13", "e13", "e13", "doc:D2"};
    if (c.after) {
      auto at = std::find(expected.begin(), expected.end(), c.after);
      expected.insert(at + 1, "doc:D1");
    }
    EXPECT_EQ(expected, ui.DriverTimeline());
  }
}

// ---- failures before anything is read ----

bool HoldsTheBuiltinTexts(const RunState& state);

TEST_F(DriverTest, TooNewVersionLoadsTheBuiltinTextsAndTheFallbackFont) {
  struct Case {
    uint32_t systemCodePage;
    const char* face;
  } cases[] = {{932, "MS UI Gothic"}, {1252, "Arial"}};
  for (const Case& c : cases) {
    ui = test::TimelineUi();
    state.CodePage = 0;
    sys.SetCodePage(c.systemCodePage);
    InstallOld();
    PackageDescription spec = BasicSpec(200);
    Bytes bytes = Write(spec);
    bytes[4] = 201;  // version 201
    EXPECT_EQ(kResultUnknownPackageVersion, Apply(bytes));
    EXPECT_EQ(std::vector<uint32_t>{kEventTextsReady}, ui.Codes());
    EXPECT_EQ(std::vector<std::string>{c.face}, ui.Fonts);
    EXPECT_TRUE(HoldsTheBuiltinTexts(state));
    EXPECT_STREQ(c.systemCodePage == 932 ? BuiltinText(TextId::kOkButton) : "&OK", state.Texts[0]);
    EXPECT_TRUE(ui.Questions.empty());
    EXPECT_TRUE(OldUntouched());
  }
}

// ---- the free space ----

// The bytes the package writes (the new size of the rebuilt file from its
// difference data, the added file's size; the deletion and the backups take
// none) and the margin must fit the volume's free space, or nothing is
// touched and both figures are told.
TEST_F(DriverTest, TooLittleFreeSpaceStopsBeforeTheFirstChange) {
  const uint64_t needed = 11 + 5 + (1u << 20);  // "new content", "added", the margin
  struct Case {
    uint64_t free;
    OsError error;
    ResultCode want;
  } cases[] = {
      {needed - 1, kErrSuccess, kResultNoSpace}, {needed, kErrSuccess, kResultOk}, {0, kErrInvalidFunction, kResultOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.free << " free, error " << c.error);
    ui = test::TimelineUi();
    Reinstall();
    sys.SetFreeSpace(c.free, c.error);
    std::vector<uint64_t> told;
    ui.OnNotify = [&](uint32_t event, uintptr_t value) {
      if (event == kEventNoSpace)
        told.assign(reinterpret_cast<const uint64_t*>(value), reinterpret_cast<const uint64_t*>(value) + 2);
    };
    ui.YesNoAnswers.push_back(true);
    EXPECT_EQ(c.want, Apply(BasicSpec(200)));
    if (c.want == kResultNoSpace) {
      EXPECT_EQ((std::vector<uint64_t>{needed, c.free}), told);
      EXPECT_TRUE(OldUntouched());
      EXPECT_TRUE(record.Backups.empty());
    } else {
      EXPECT_TRUE(told.empty());
      EXPECT_TRUE(NewInstalled());
    }
  }
}

// ---- defaults of empty names ----

TEST_F(DriverTest, EmptyNamesGetTheirDefaultsAlsoInTheRecordAndTheBackups) {
  InstallOld();
  PackageDescription spec = BasicSpec(200);
  spec.Title.clear();
  spec.OldVersionName.clear();
  spec.NewVersionName.clear();
  ASSERT_EQ(kResultOk, Apply(spec));
  EXPECT_STREQ("No Title", state.Title);
  EXPECT_EQ("Old Version", record.OldVersionName);
  EXPECT_EQ("New Version", record.NewVersionName);
  EXPECT_TRUE(dir.Exists("app\\mod.txt.Old Version.old"));
  ASSERT_EQ(1u, ui.Texts(kEventCaption).size());
  EXPECT_NE(std::string::npos, ui.Texts(kEventCaption)[0].find("No Title"));
}

// ---- password, question ----

TEST_F(DriverTest, PasswordFlagAndAnswers) {
  struct Case {
    uint8_t flag;
    std::vector<std::string> tries;
    bool yes;
    uint32_t unattended;
    ResultCode result;
    int prompts;
    size_t questions;
  } cases[] = {
      {1, {"wrong", "secret"}, true, 0, kResultOk, 1, 1},
      {1, {"wrong"}, true, 0, kResultCancelled, 1, 1},
      {2, {}, true, 0, kResultOk, 0, 1},  // only exactly 1 protects; no digest follows
      {0, {}, false, 0, kResultCancelled, 0, 1},
      {0, {}, false, 1, kResultOk, 0, 0},  // unattended: nothing is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    ui = test::TimelineUi();
    Reinstall();
    state.Unattended = c.unattended;
    PackageDescription spec = BasicSpec(200);
    spec.Documents.push_back({0, "", "D2", "D3"});
    spec.PasswordFlag = c.flag;
    spec.PasswordDigest = test::Md5Text("secret");
    for (const std::string& t : c.tries) ui.Passwords.push_back(t);
    ui.YesNoAnswers.push_back(c.yes);
    EXPECT_EQ(c.result, Apply(spec));
    EXPECT_EQ(c.prompts, ui.PasswordPrompts);
    EXPECT_EQ(c.questions, ui.Questions.size());
    if (c.result == kResultOk) {
      EXPECT_TRUE(NewInstalled());
      EXPECT_EQ(std::vector<std::string>{"D2"}, ui.Documents);
    } else {
      EXPECT_TRUE(OldUntouched());
      EXPECT_TRUE(ui.Documents.empty());  // a cancellation shows nothing
    }
  }
}

// ---- running application ----

// A window rule without wait, and the application's window open.
void WindowRuleOnAnOpenWindow(PackageDescription& spec, test::ScriptLayer& sys) {
  spec.Running.Kind = 1;
  spec.Running.WindowTitle = "App window";
  spec.Running.Wait = 0;
  sys.WindowHook = [](const char*, const char* title) { return title && std::string(title) == "App window"; };
}

TEST_F(DriverTest, WindowRuleFoundStopsWithTwoAfterTheModifyTable) {
  InstallOld();
  PackageDescription spec = BasicSpec(200);
  spec.Documents.push_back({0, "", "D2", "D3"});
  WindowRuleOnAnOpenWindow(spec, sys);
  // Were the add table read, its unsafe name would fail the package instead.
  spec.Add[0].Name = "..\\outside.txt";
  EXPECT_EQ(kResultAppRunning, Apply(spec));
  EXPECT_TRUE(OldUntouched());
  EXPECT_EQ(std::vector<std::string>{"D3"}, ui.Documents);
  EXPECT_EQ(0, ui.Count(kEventWaitingForApp));
  EXPECT_EQ(0, ui.Count(kEventPackageProgress));

  // A failure in the modify table comes before the pending result.
  ui = test::TimelineUi();
  spec.Modify[0].Name = "a\\..\\..\\x";
  EXPECT_EQ(kResultReadFailed, Apply(spec));
}

TEST_F(DriverTest, WindowRuleWithWaitGoesOnOnceTheWindowCloses) {
  InstallOld();
  PackageDescription spec = BasicSpec(200);
  spec.Running.Kind = 1;
  spec.Running.WindowClass = "AppClass";
  spec.Running.Wait = 1;
  int looks = 0;
  sys.WindowHook = [&looks](const char*, const char*) { return ++looks < 3; };
  EXPECT_EQ(kResultOk, Apply(spec));
  EXPECT_TRUE(NewInstalled());
  EXPECT_GE(looks, 3);
  EXPECT_EQ(std::vector<std::string>{"App"}, ui.Texts(kEventWaitingForApp));
}

// ---- cancellation ----

TEST_F(DriverTest, CancelDuringTheIntegrityCheckOrTheTablesShowsNothing) {
  for (uint32_t at : {uint32_t(kEventIntegrity), uint32_t(kEventTablesNext)}) {
    SCOPED_TRACE(at);
    ui = test::TimelineUi();
    state.CancelRequested = 0;
    InstallOld();
    PackageDescription spec = BasicSpec(200);
    spec.Documents.push_back({0, "D1", "D2", "D3"});
    spec.DisplayMode = 4;
    ui.OnNotify = [this, at](uint32_t event, uintptr_t) {
      if (event == at) state.CancelRequested = 1;
    };
    EXPECT_EQ(kResultCancelled, Apply(spec));
    EXPECT_TRUE(OldUntouched());
    EXPECT_EQ(at == kEventIntegrity ? 0u : 1u, ui.Questions.size());
    // Document 1 (mode 4) comes before the tables; nothing after the cancel.
    EXPECT_EQ(at == kEventIntegrity ? std::vector<std::string>{} : std::vector<std::string>{"D1"}, ui.Documents);
  }
}

TEST_F(DriverTest, PackageWithoutEntriesSucceedsWithoutProgress) {
  PackageDescription spec = BasicSpec(200);
  spec.Modify.clear();
  spec.Add.clear();
  spec.Delete.clear();
  spec.Documents.push_back({0, "", "D2", "D3"});
  EXPECT_EQ(kResultOk, Apply(spec));
  EXPECT_EQ(0, ui.Count(kEventPackageProgress));
  EXPECT_EQ(std::vector<std::string>{"D2"}, ui.Documents);
  EXPECT_STREQ((std::string(state.SpecialFolders[0]) + "\\app\\").c_str(), state.TargetFolder);
}

TEST_F(DriverTest, FailureDocumentFollowsAFailedVerification) {
  dir.WriteFile("app\\mod.txt", "something else");
  dir.WriteFile("app\\gone.txt", "bye");
  PackageDescription spec = BasicSpec(200);
  spec.Documents.push_back({0, "", "D2", "D3"});
  EXPECT_EQ(kResultOldMd5Differs, Apply(spec));
  EXPECT_EQ(std::vector<std::string>{"D3"}, ui.Documents);
  EXPECT_EQ("something else", dir.ReadFile("app\\mod.txt"));
}

// The record keeps how the package tells a difference: a batch that passes
// over every package fails as the last one's verification does.
TEST_F(DriverTest, TheRecordKeepsTheVerificationMethod) {
  InstallOld();
  for (uint8_t method : {kVerifyDateSize, kVerifyMd5}) {
    SCOPED_TRACE(int(method));
    PackageDescription spec = BasicSpec(200);
    spec.VerifyMethod = method;
    EXPECT_EQ(method == kVerifyMd5 ? kResultOk : kResultOldDateSizeDiffers, Apply(spec));
    EXPECT_EQ(method, record.VerifyMethod);
  }
}

// ---- damaged packages ----

// Every cut short of the data's end, with a digest that matches the shortened
// bytes so that only the reading can notice.
TEST_F(DriverTest, PackageCutShortAnywhereIsAReadFailureThatChangesNothing) {
  for (uint16_t v : {100, 150, 200}) {
    PackageDescription spec = BasicSpec(v);
    spec.Documents.push_back({0, "D1", "D2", "D3"});
    spec.DisplayMode = 0;
    const Bytes full = Write(spec);
    InstallOld();
    for (size_t k = 0; k + 16 < full.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "v" << v << " cut at " << k);
      ui = test::TimelineUi();
      state.CodePage = 0;
      Bytes cut(full.begin(), full.begin() + k);
      cut.insert(cut.end(), 16, 0);
      ASSERT_EQ(kResultReadFailed, Apply(Redigest(cut)));
      ASSERT_TRUE(OldUntouched());
      ASSERT_EQ(0, ui.Count(kEventPackageProgress));
      ASSERT_EQ(ui.Documents.end(), std::find(ui.Documents.begin(), ui.Documents.end(), "D2"));
    }
  }
}

// A byte pattern found in the package (a unique marker text).
size_t Find(const Bytes& bytes, const std::string& marker) {
  auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  EXPECT_NE(bytes.end(), at) << marker;
  return size_t(at - bytes.begin());
}

void PutU32(Bytes& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

TEST_F(DriverTest, OneChangedByteIsRefusedBeforeAnyQuestion) {
  PackageDescription spec = BasicSpec(200);
  spec.Documents.push_back({0, "first", "second", "failure"});
  spec.DisplayMode = 0;
  const Bytes good = Write(spec);
  InstallOld();
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    ui = test::TimelineUi();
    state.CodePage = 0;
    Bytes bad = good;
    bad[i] ^= 0x01;
    const ResultCode rc = Apply(bad);
    if (i < 4 || i >= 6 + 1 + 3 + 1 + 3)  // the magic is not checked here; after the names only the digest speaks
      ASSERT_TRUE(rc == kResultIntegrityMismatch || rc == kResultReadFailed) << std::hex << CodeOf(rc);
    else
      ASSERT_TRUE(rc == kResultIntegrityMismatch || rc == kResultReadFailed || rc == kResultUnknownPackageVersion)
          << std::hex << rc;
    ASSERT_TRUE(ui.Questions.empty());
    ASSERT_TRUE(OldUntouched());
    if (i >= good.size() - 16) {
      ASSERT_EQ(kResultIntegrityMismatch, rc);
    }
    // No document of a package that failed its digest, the failure document
    // included: its text is the package's own.
    ASSERT_TRUE(ui.Documents.empty());
  }
}

// The slots hold exactly the built-in texts: the Japanese ones on a system
// of code page 932, the English ones (in the system's code page) elsewhere,
// whose Western fonts have no Japanese characters.
bool HoldsTheBuiltinTexts(const RunState& state) {
  const uint32_t system = state.Sys->AnsiCodePage();
  for (int i = 0; i < kTextCount; ++i) {
    char expected[kTextSize];
    if (system == 932)
      LoadBuiltinText(SlotTextId(i), expected);
    else
      CopyText(expected, BuiltinEnglishText(SlotTextId(i)));
    ExpandLineBreaks(expected);
    if (std::strcmp(expected, state.Texts[i]) != 0) return false;
  }
  return state.CodePage == (system == 932 ? 932 : int32_t(system));
}

// A damaged package is reported in the built-in texts and the fallback font,
// never in texts or a font of its own: every bit of the header up to the
// language block's texts flipped in turn (the names' lengths, the language
// count, the block's code page, face and size among them).
TEST_F(DriverTest, DamagedHeaderIsReportedInTheBuiltinTexts) {
  sys.SetCodePage(1252);  // the fallback font is then "Arial"
  PackageDescription spec = BasicSpec(200);
  tools::LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "PKGFACE";
  block.Size = 9;
  for (int i = 0; i < kTextCount; ++i) block.Texts.push_back("PKG " + std::to_string(i));
  spec.Languages.push_back(block);
  spec.Documents.push_back({0, "first", "second", "failure"});
  const Bytes good = Write(spec);
  InstallOld();
  const size_t end = Find(good, "PKG 0");
  for (size_t i = 4; i < end; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(testing::Message() << "byte " << i << " bit " << bit);
      ui = test::TimelineUi();
      for (int k = 0; k < kTextCount; ++k) CopyText(state.Texts[k], "earlier");
      state.CodePage = 0;
      Bytes bad = good;
      bad[i] ^= uint8_t(1 << bit);
      const ResultCode rc = Apply(bad);
      ASSERT_TRUE(rc == kResultIntegrityMismatch || rc == kResultReadFailed || rc == kResultUnknownPackageVersion)
          << std::hex << rc;
      ASSERT_TRUE(HoldsTheBuiltinTexts(state));
      ASSERT_EQ(std::vector<std::string>{"Arial"}, ui.Fonts);
      ASSERT_TRUE(ui.Documents.empty());
      ASSERT_TRUE(ui.Questions.empty());
    }
  }
  ASSERT_TRUE(OldUntouched());
  // The same package intact speaks in its own texts.
  ui = test::TimelineUi();
  ui.YesNoAnswers.push_back(false);
  EXPECT_EQ(kResultCancelled, Apply(good));
  EXPECT_STREQ("PKG 0", state.Texts[0]);
  EXPECT_EQ(std::vector<std::string>{"PKGFACE"}, ui.Fonts);
}

// What a header that ends early did hold of the names is taken as it was
// read; its language block, however far it got, is not: the failure is told
// in the built-in texts.
TEST_F(DriverTest, AHeaderThatEndsEarlyKeepsItsNamesButNotItsTexts) {
  PackageDescription spec = BasicSpec(200);
  tools::LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "Face";
  // Long texts: the cut block still looks as if it could fit.
  for (int i = 0; i < kTextCount; ++i) block.Texts.push_back("text " + std::to_string(i) + std::string(30, '.'));
  spec.Languages.push_back(block);
  const Bytes full = Write(spec);
  for (int i = 0; i < kTextCount; ++i) CopyText(state.Texts[i], "earlier");
  CopyText(state.Title, "before");
  Bytes cut(full.begin(), full.begin() + Find(full, "text 3") + 2);
  cut.insert(cut.end(), 16, 0);
  ASSERT_EQ(kResultReadFailed, Apply(Redigest(cut)));
  EXPECT_STREQ("App", state.Title);
  EXPECT_EQ("1.0", record.OldVersionName);
  EXPECT_TRUE(HoldsTheBuiltinTexts(state));
  EXPECT_STREQ(sys.AnsiCodePage() == 932 ? "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E" : "Arial",
               state.FontFace);
}

TEST_F(DriverTest, LengthsAndCountsBeyondThePackageAreRefusedBeforeAllocation) {
  InstallOld();
  PackageDescription spec = BasicSpec(200);
  spec.Documents.push_back({0, "DOCMARK", "", ""});
  tools::LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "FACEMARK";
  spec.Languages.push_back(block);
  const Bytes good = Write(spec);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"document length", [](Bytes& b) { PutU32(b, Find(b, "DOCMARK") - 4, 0xFFFFFFFF); }},
      {"document set count", [](Bytes& b) { b[Find(b, "DOCMARK") - 10] = 0xFF, b[Find(b, "DOCMARK") - 9] = 0xFF; }},
      {"language block count",
       [](Bytes& b) {
         const size_t face = Find(b, "FACEMARK") - 1;  // length byte, after the u32 code page and the u16 count
         b[face - 6] = 0xFF;
         b[face - 5] = 0xFF;
       }},
      {"modify count", [](Bytes& b) { PutU32(b, Find(b, "mod.txt") - 1 - 12, 0x7FFFFFFF); }},
      {"delete count", [](Bytes& b) { PutU32(b, Find(b, "mod.txt") - 1 - 4, 0xFFFFFFFF); }},
      {"data offset", [](Bytes& b) { PutU32(b, Find(b, "mod.txt") + 7 + 16 + 8, 0xFFFFFF00); }},
      {"data size", [](Bytes& b) { PutU32(b, Find(b, "mod.txt") + 7 + 16 + 8 + 8, 0xFFFFFF00); }},
      // An added file's data is refused before the update before it has renamed anything.
      {"added file's data offset", [](Bytes& b) { PutU32(b, Find(b, "sub\\added.txt") + 13 + 8, 0xFFFFFF00); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui = test::TimelineUi();
    state.CodePage = 0;
    Bytes bad = good;
    c.damage(bad);
    EXPECT_EQ(kResultReadFailed, Apply(Redigest(bad)));
    EXPECT_TRUE(OldUntouched());
  }
}

// A window that is there ends the package with 2 once the modify table is
// read, even when a later table's count is damaged.
TEST_F(DriverTest, PendingRunningResultComesBeforeALaterTablesCount) {
  InstallOld();
  PackageDescription spec = BasicSpec(200);
  WindowRuleOnAnOpenWindow(spec, sys);
  Bytes bad = Write(spec);
  PutU32(bad, Find(bad, "mod.txt") - 1 - 8, 0xFFFFFFFF);  // the add count
  EXPECT_EQ(kResultAppRunning, Apply(Redigest(bad)));
  sys.WindowHook = nullptr;
  EXPECT_EQ(kResultReadFailed, Apply(Redigest(bad)));
  EXPECT_TRUE(OldUntouched());
}

TEST_F(DriverTest, UnsafeTableNamesAreRefusedBeforeVerification) {
  const std::string names[] = {
      "..\\x.txt", "sub/../../x.txt", "\\root.txt",           "C:x.txt",     "file.txt:stream", "CON",
      "lpt3.log",  "dir.\\x.txt",     std::string("a\0b", 3), "sub\\\\x.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ui = test::TimelineUi();
    InstallOld();
    PackageDescription spec = BasicSpec(200);
    spec.Delete[0].Name = name;
    EXPECT_EQ(kResultReadFailed, Apply(spec));
    EXPECT_TRUE(OldUntouched());
    EXPECT_EQ(0, ui.Count(kEventVerifyMd5));
  }
}

TEST_F(DriverTest, FolderWithNoRoomForAnyNameIsRefused) {
  InstallOld();
  PackageDescription spec = BasicSpec(200);
  spec.Rules[0].Index = 1;
  spec.Rules[0].A = std::string(8, 'a');
  CopyText(state.SpecialFolders[1], std::string(250, 'x').c_str());  // 250 + "\" + 8 = 259 bytes
  EXPECT_EQ(kResultFolderNotFound, Apply(spec));
  EXPECT_TRUE(OldUntouched());
}

}  // namespace
}  // namespace wym
