// Which language block a package's texts and font come from, and which
// documents it shows, on systems of different code pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/bounded_stream.h"
#include "package/folder_test_support.h"
#include "package/language.h"
#include "package/package_reader.h"
#include "package/package_test_support.h"
#include "model/texts.h"

namespace wym {
namespace {

using test::PackageFixture;
using tools::LanguageBlockDescription;
using tools::PackageDescription;

LanguageBlockDescription Block(uint32_t codePage, const std::string& tag) {
  LanguageBlockDescription block;
  block.CodePage = codePage;
  block.Face = "face " + tag;
  block.Size = 10;
  for (int i = 0; i < kTextCount; ++i) block.Texts.push_back(tag + " " + std::to_string(i));
  return block;
}

using LanguageTest = PackageFixture;

TEST_F(LanguageTest, BlockChoiceByCodePage) {
  struct Case {
    uint16_t version;
    std::vector<std::pair<uint32_t, std::string>> blocks;
    uint32_t system;
    int32_t codePage;    // RunState.CodePage afterwards
    const char* tag;     // texts and face from this block; null: the built-in ones
    const char* text69;  // slot 69 afterwards
  } cases[] = {
      {200, {{1252, "we"}}, 932, 1252, "we", "we 69"},                // the first block serves
      {200, {{932, "ja"}, {1252, "we"}}, 1252, 1252, "we", "we 69"},  // a match wins
      {200, {{932, "ja"}, {1252, "we"}}, 936, 932, "ja", "ja 69"},    // none matches: the first
      {200, {{1252, "a"}, {1252, "b"}}, 1252, 1252, "b", "b 69"},     // the last match wins
      {200, {{0, "zero"}, {1252, "we"}}, 932, 1252, "we", "we 69"},   // code page 0 leaves a first candidate
      {200, {{0, "zero"}}, 1252, 932, nullptr, nullptr},              // nothing taken: built-in
      {120, {{932, "ja"}}, 1252, 932, "ja", "1069"},                  // 69 texts, 69..71 built-in Japanese
      {120, {{932, "ja"}, {1252, "we"}}, 1252, 1252, "we", "2069"},   // ... or English
      {120, {{932, "ja"}, {1252, "we"}}, 932, 932, "ja", "1069"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    for (int i = 0; i < kTextCount; ++i) CopyText(state.Texts[i], "earlier");
    state.SystemCodePage = c.system;
    PackageDescription spec = BasicSpec(c.version);
    for (const auto& [codePage, tag] : c.blocks) spec.Languages.push_back(Block(codePage, tag));
    ui.YesNoAnswers.push_back(false);
    ASSERT_EQ(kResultCancelled, Apply(spec));
    EXPECT_EQ(c.codePage, state.CodePage);
    if (c.tag) {
      EXPECT_EQ("face " + std::string(c.tag), state.FontFace);
      EXPECT_EQ(10, state.FontSize);
      EXPECT_EQ(std::string(c.tag) + " 0", state.Texts[0]);
      EXPECT_EQ(std::string(c.tag) + " 68", state.Texts[68]);
    } else {
      EXPECT_STREQ(BuiltinText(TextId::kOkButton), state.Texts[0]);
      EXPECT_EQ(12, state.FontSize);
    }
    if (c.text69 && std::string(c.text69) == "1069") {
      EXPECT_STREQ(BuiltinText(TextId::kLogPackageSkipped), state.Texts[69]);
      EXPECT_STREQ(BuiltinText(TextId::kSummaryApplied), state.Texts[71]);
    } else if (c.text69 && std::string(c.text69) == "2069") {
      EXPECT_STREQ(BuiltinText(TextId::kLogPackageSkippedEnglish), state.Texts[69]);
    } else if (c.text69) {
      EXPECT_STREQ(c.text69, state.Texts[69]);
    }
    // An older block supplies nothing for the last two slots.
    if (c.version < 130) {
      EXPECT_STREQ("earlier", state.Texts[72]);
    }
  }
}

TEST_F(LanguageTest, TextsExpandLineBreaksAndALongFaceFallsBack) {
  state.SystemCodePage = 1252;
  sys.SetCodePage(1252);
  PackageDescription spec = BasicSpec(200);
  LanguageBlockDescription block = Block(1252, "we");
  block.Texts[5] = "one\\ntwo";
  block.Face = std::string(32, 'F');  // one byte more than a font description holds
  spec.Languages.push_back(block);
  ui.YesNoAnswers.push_back(false);
  ASSERT_EQ(kResultCancelled, Apply(spec));
  EXPECT_STREQ("one\r\ntwo", state.Texts[5]);
  EXPECT_EQ(std::string(32, 'F'), state.FontFace);
  EXPECT_EQ(std::vector<std::string>{"Arial"}, ui.Fonts);
}

TEST_F(LanguageTest, DocumentChoiceBySet) {
  struct Case {
    uint16_t version;
    std::vector<tools::DocumentSetDescription> sets;
    uint32_t system;
    std::vector<std::string> shown;  // document 1 (display mode 2 or late place), then document 2
  } cases[] = {
      {150, {{0, "A", "B", ""}, {1252, "C", "", ""}}, 1252, {"C", "B"}},  // an empty document keeps the earlier
      {150, {{0, "A", "B", ""}, {1252, "C", "", ""}}, 932, {"A", "B"}},   // a foreign set is skipped whole
      {130, {{0, "", "B", ""}}, 1252, {"B"}},                             // no count; an empty first document
      {200, {{936, "X", "Y", "Z"}, {0, "", "B", "F"}}, 1252, {"B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    ui = test::TimelineUi();
    Reinstall();
    state.SystemCodePage = c.system;
    PackageDescription spec = BasicSpec(c.version);
    spec.Documents = c.sets;
    ASSERT_EQ(kResultOk, Apply(spec));
    EXPECT_EQ(c.shown, ui.Documents);
  }
}

// Lengths and counts are measured against the stream before anything is
// allocated; a cut stream fails cleanly.
TEST(DocumentReadTest, LengthsAndCountsThatCannotFit) {
  auto read = [](std::vector<uint8_t> bytes, uint16_t version, Documents& docs) {
    test::BytesStream memory(bytes);
    BoundedStream stream(memory, 0, bytes.size());
    RunState state;
    state.SystemCodePage = 1252;
    PackageReader reader(stream);
    return ReadDocuments(reader, state, version, docs);
  };
  Documents docs;
  EXPECT_EQ(kResultReadFailed, read({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}, 130, docs));
  EXPECT_EQ(kResultReadFailed, read({0xFF, 0xFF, 0, 0, 0, 0}, 150, docs));  // 65535 sets in 4 bytes
  EXPECT_EQ(kResultReadFailed, read({1, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'a'}, 150, docs));
  EXPECT_EQ(nullptr, docs.Doc[0]);
  // Two documents of 1 and 0 bytes: exactly what the stream holds.
  EXPECT_EQ(kResultOk, read({1, 0, 0, 0, 'a', 0, 0, 0, 0}, 130, docs));
  EXPECT_STREQ("a", docs.Doc[0]);
  EXPECT_EQ(nullptr, docs.Doc[1]);
}

}  // namespace
}  // namespace wym
