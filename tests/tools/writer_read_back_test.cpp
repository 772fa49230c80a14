// The writer against the updater's parser: every field written at every
// version where the header changes shape is read back by the section that
// holds it, and a field the version lacks is neither written nor read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/bounded_stream.h"
#include "io/memory_stream.h"
#include "package/package_reader.h"
#include "tools/writer/package_writer.h"

namespace wym::tools {
namespace {

// Writes one package description at a range of format versions and reads it back with
// PackageReader, expecting stored fields to return and absent ones to keep their defaults.
// EveryField fills the description the same way whatever the version, so differences between the
// rounds come from the format. The reader works through one stream from front to back, so its
// calls must follow the header's order for that version; the document sets even change place. Str
// and Doc turn the reader's counted texts into strings, using the length so that a zero inside a
// text survives.
std::string Str(const ShortText& t) { return std::string(t.Text, t.Length); }
// A null document reads as an empty string, so a document that is empty and one that is null look
// the same in the comparisons below.
std::string Doc(const DocumentSet& set, int k) { return set.Doc[k] ? std::string(set.Doc[k], set.Length[k]) : ""; }

// Sets the fields without regard to what the version can hold; leaving out the rest is
// WritePackage's task. Values differ from what the reader reports for an absent field, for example
// DeleteBackupsDefault 0 against 1, so a field that was wrongly skipped or read shows up.
PackageDescription EveryField(uint16_t version) {
  PackageDescription s;
  s.Version = version;
  s.Title = "Title";
  s.OldVersionName = "1.0";
  s.NewVersionName = "2.0";
  // The explicit length 5 is needed: built from the literal alone, the string would end at the
  // zero after "(c)".
  s.Copyright = std::string("(c)\0x", 5);  // a zero inside a text is kept
  s.PasswordFlag = 1;
  s.PasswordDigest.fill(0xA5);
  s.DeleteBackupsDefault = 0;
  LanguageBlockDescription block;
  block.CodePage = 1252;
  block.Face = "Face";
  block.Size = 9;
  // Each text carries its own index, so a list that is shifted by one is noticed: entry 68 must
  // read "t68".
  for (int i = 0; i < kTextCount; ++i) block.Texts.push_back("t" + std::to_string(i));
  s.Languages = {block, block};
  s.Languages[1].CodePage = 932;
  s.DisplayMode = 3;
  s.Documents = {{0, "one", "", "three"}, {1252, "A", "B", "C"}};
  s.ConfirmFolder = 1;
  FolderRuleDescription ini;
  ini.Kind = 2;
  ini.Index = 4;
  ini.A = "app.ini";
  ini.B = "Paths";
  ini.C = "Home";
  FolderRuleDescription lookup;
  lookup.Kind = 4;
  lookup.Lookups = {{2, 1, "f.ini", "s", "k", 3}, {1, 2, "Software\\App", "Dir", "", 0}};
  // A kind the reader doesn't know, placed last among the rules. It has to be reported as unknown
  // yet passed over correctly, or the sections behind it would be read from the wrong place.
  FolderRuleDescription unknown;
  unknown.Kind = 9;
  s.Rules = {ini, lookup, unknown};
  s.Running.Kind = 2;
  s.Running.ExeName = "app.exe";
  s.Running.Wait = 1;
  s.ProgramToRun = "run.exe";
  s.HasNewDigests = 1;
  s.IgnoreMissingOld = 1;
  s.OverwriteExisting = 1;
  s.IgnoreMissingDelete = 1;
  s.VerifyMethod = 1;
  EntryDescription mod, add, del;
  mod.Name = "m.txt";
  mod.OldDigest.fill(1);
  mod.NewDigest.fill(2);
  // Eight different bytes, so a swapped or shortened time can't compare equal.
  mod.WriteTime = FileTime::From(0x0102030405060708ull);
  mod.Data = {'W', 'Y', 'F', ' ', 1, 2, 3};
  add.Name = "sub\\a.txt";
  add.NewDigest.fill(3);
  add.Data = {'a', 'd', 'd'};
  del.Name = "d.txt";
  del.OldDigest.fill(4);
  s.Modify = {mod};
  s.Add = {add};
  s.Delete = {del};
  return s;
}

TEST(PackageReaderRoundTrip, EveryVersionReadsBackWhatItHolds) {
  // The versions lie on both sides of the changes checked below: 110 adds the running rule, 120
  // languages, 130 more texts, 140 several rules and new digests, 152 the display mode, 155 a
  // third document and 156 the folder confirmation.
  for (uint16_t v : {100, 110, 120, 130, 140, 150, 152, 155, 156, 200}) {
    SCOPED_TRACE(v);
    const PackageDescription spec = EveryField(v);
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(WritePackage(spec, &bytes, &error)) << error;
    MemoryStream memory(bytes.data(), bytes.size());
    // Limits the reader to the part of the package where a header may lie, while the memory stream
    // holds the file data too.
    BoundedStream header(memory, 0, PackageHeaderLimit(0, bytes.size()));
    PackageReader reader(header);

    PackageStart start;
    ASSERT_EQ(kResultOk, reader.ReadStart(&start));
    EXPECT_EQ(0, std::memcmp(start.Magic, "WYM ", 4));
    EXPECT_EQ(v, start.Version);
    PackageNames names;
    ASSERT_EQ(kResultOk, reader.ReadNames(&names));
    EXPECT_EQ(6u, names.FieldsRead);
    EXPECT_EQ("Title", Str(names.Title));
    EXPECT_EQ("2.0", Str(names.NewVersionName));
    EXPECT_EQ(spec.Copyright, Str(names.Copyright));
    EXPECT_EQ(0xA5, names.PasswordDigest[15]);

    LanguageSection languages;
    ASSERT_EQ(kResultOk, reader.ReadLanguageSection(v, &languages));
    EXPECT_EQ(v >= 120 ? 0 : 1, languages.DeleteBackupsDefault);
    ASSERT_EQ(v >= 120 ? 2 : 0, languages.BlockCount);
    for (uint16_t i = 0; i < languages.BlockCount; ++i) {
      LanguageBlock block;
      ASSERT_EQ(kResultOk, reader.ReadLanguageBlock(v, &block));
      EXPECT_EQ(i == 0 ? 1252u : 932u, block.CodePage);
      EXPECT_EQ("Face", Str(block.Face));
      EXPECT_EQ(9, block.FontSize);
      // Versions 120 to 129 hold the shorter text list, but entry 68 is within both.
      EXPECT_EQ(uint32_t(v >= 130 ? kTextCount : kOldTextCount), block.TextsRead());
      EXPECT_EQ("t68", Str(block.Texts[68]));
    }

    std::vector<std::vector<std::string>> documents;
    // Shared by two places, since the sets stand before the folder section from 152 on and behind
    // the program to run up to 150. An assertion that fails in here leaves the lambda, not the
    // test.
    auto readDocuments = [&] {
      uint16_t sets = 0;
      ASSERT_EQ(kResultOk, reader.ReadDocumentSetCount(v, &sets));
      for (uint16_t i = 0; i < sets; ++i) {
        DocumentSet set;
        ASSERT_EQ(kResultOk, reader.ReadDocumentSet(v, DocumentChoice(), &set));
        documents.push_back({std::to_string(set.CodePage)});
        for (uint32_t k = 0; k < set.Count; ++k) documents.back().push_back(Doc(set, int(k)));
      }
    };
    // Preset to 2, so that below 152, where nothing is read, the check finds 2 and not the 3 that
    // was described.
    uint8_t mode = 2;
    if (v >= 152) {
      ASSERT_EQ(kResultOk, reader.ReadDisplayMode(&mode));
      readDocuments();
    }
    EXPECT_EQ(v >= 152 ? 3 : 2, mode);

    FolderSection folder;
    ASSERT_EQ(kResultOk, reader.ReadFolderSection(v, &folder));
    EXPECT_EQ(v >= 156 ? 1 : 0, folder.ConfirmFolder);
    ASSERT_EQ(v >= 140 ? 3 : 1, folder.RuleCount);  // below 140 the first rule alone
    std::vector<FolderRule> rules(folder.RuleCount);
    // The vector is sized from the count just read, and the rules are then read in turn, the
    // unknown one included.
    for (FolderRule& rule : rules) ASSERT_EQ(kResultOk, reader.ReadFolderRule(v, &rule));
    EXPECT_EQ(kRuleIniValue, rules[0].Kind);
    EXPECT_EQ(4, rules[0].Index);
    EXPECT_EQ("app.ini|Paths|Home", Str(rules[0].Location) + "|" + Str(rules[0].Name) + "|" + Str(rules[0].Key));
    if (v >= 140) {
      ASSERT_EQ(2u, rules[1].Lookups.size());
      EXPECT_EQ("f.ini", Str(rules[1].Lookups[0].Location));
      EXPECT_EQ(3, rules[1].Lookups[0].Slot);
      EXPECT_EQ("Software\\App", Str(rules[1].Lookups[1].Location));
      EXPECT_FALSE(rules[2].Known);
    }

    // Below 110 neither is read, so the later checks see them as constructed: empty texts and no
    // wait.
    RunningRule running;
    ShortText program;
    if (v >= 110) {
      ASSERT_EQ(kResultOk, reader.ReadRunningRule(&running));
      ASSERT_EQ(kResultOk, reader.ReadProgramToRun(&program));
      if (v <= 150) readDocuments();
    }
    EXPECT_EQ(v >= 110 ? "app.exe" : "", Str(running.Executable));
    EXPECT_EQ(v >= 110 ? 1 : 0, running.Wait);
    EXPECT_EQ(v >= 110 ? "run.exe" : "", Str(program));
    // From 155 on a set has three documents, before that two. Below 140 only the first set is
    // kept, and version 100 has none.
    if (v >= 155)
      EXPECT_EQ((std::vector<std::vector<std::string>>{{"0", "one", "", "three"}, {"1252", "A", "B", "C"}}), documents);
    else if (v >= 140)
      EXPECT_EQ((std::vector<std::vector<std::string>>{{"0", "one", ""}, {"1252", "A", "B"}}), documents);
    else if (v >= 110)
      EXPECT_EQ((std::vector<std::vector<std::string>>{{"0", "one", ""}}), documents);
    else
      EXPECT_TRUE(documents.empty());

    TableOptions options;
    ASSERT_EQ(kResultOk, reader.ReadTableOptions(v, &options));
    EXPECT_EQ(v >= 140 ? 1 : 0, options.HasNewDigests);
    for (uint8_t option : {options.IgnoreMissingOld, options.OverwriteExisting, options.IgnoreMissingDelete})
      EXPECT_EQ(v >= 120 ? 1 : 0, option);
    EXPECT_EQ(1, options.VerifyMethod);
    uint32_t counts[kTableCount];
    ASSERT_EQ(kResultOk, reader.ReadTableCounts(counts));
    FileEntry entries[kTableCount];
    // In table order: modify, add, delete. The loop index serves as table number, name index and
    // count index alike.
    const char* const entryNames[kTableCount] = {"m.txt", "sub\\a.txt", "d.txt"};
    for (int t = 0; t < kTableCount; ++t) {
      ASSERT_EQ(1u, counts[t]);
      // Asked before the entries are read, with the version and options, because both affect how
      // an entry is laid out.
      ASSERT_EQ(kResultOk, reader.CheckTableFits(v, options, PackageTable(t), 1));
      uint8_t length = 0;
      ASSERT_EQ(kResultOk, reader.ReadEntry(v, options, PackageTable(t), &entries[t], &length));
      EXPECT_EQ(entryNames[t], std::string(entries[t].Name.data(), length));
    }
    EXPECT_EQ(4, entries[kDeleteTable].OldDigest[0]);
    // Below 140 no new digest is stored, and the entry must hold zero instead of the 2 from the
    // description.
    EXPECT_EQ(v >= 140 ? 2 : 0, entries[kModifyTable].NewDigest[0]);
    EXPECT_EQ(0x0102030405060708ull, entries[kModifyTable].WriteTime.Value());
    // The header ends where the data begins, in table order.
    EXPECT_EQ(header.Seek(0, kSeekCurrent), entries[kModifyTable].DataOffset);
    EXPECT_EQ(7u, entries[kModifyTable].DataSize);
    // The modified file's data is 7 bytes long, and the added file's follows directly. A wrong
    // size for one entry would shift the next.
    EXPECT_EQ(entries[kModifyTable].DataOffset + 7, entries[kAddTable].DataOffset);
    EXPECT_TRUE(EntryDataInside(entries[kAddTable], kAddTable, false, bytes.size()));
    // No field is recorded as the place where reading stopped.
    EXPECT_EQ(PackageField::kNone, reader.Stopped());
  }
}

}  // namespace
}  // namespace wym::tools
