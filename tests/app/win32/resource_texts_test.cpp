// The Windows updaters read their built-in texts from their string table
// resource in place of the compiled table: every text of both built
// programs, converted as they convert it, must be the compiled table's text
// (which texts_generated and the master's own test tie to the master),
// whatever the system's code page (the suite runs at 1252 and at 932).
#include <windows.h>

#include <gtest/gtest.h>

#include "app/win32/resource_texts.h"
#include "model/text_id.h"
#include "model/texts.h"

namespace wym {
namespace {

class UpdaterStringTable : public testing::TestWithParam<const char*> {};

TEST_P(UpdaterStringTable, HoldsEveryCompiledTextExactly) {
  // The test runs in the build tree, beside the programs it depends on.
  HMODULE module = LoadLibraryExA(GetParam(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << GetParam();
  ResourceTexts texts = LoadResourceTexts(module);
  size_t count = 0;
  const TextEntry* compiled = CompiledTexts(&count);
  ASSERT_GT(count, 100u);
  ASSERT_EQ(texts.Count, count) << "code page " << GetACP();
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(texts.Entries[i].Id, compiled[i].Id);
    EXPECT_STREQ(texts.Entries[i].Text, compiled[i].Text) << "text " << compiled[i].Id << ", code page " << GetACP();
    EXPECT_EQ(FindText(texts.Entries, texts.Count, TextId(compiled[i].Id)), texts.Entries[i].Text);
  }
  EXPECT_EQ(FindText(texts.Entries, texts.Count, TextId(0)), nullptr);
  FreeResourceTexts(texts);
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(BothUpdaters, UpdaterStringTable, testing::Values("wymupd.exe", "wymupd-x.exe"));

TEST(ResourceTexts, ModuleWithoutStringTableGivesNone) {
  // The test program itself has no string table.
  ResourceTexts texts = LoadResourceTexts(GetModuleHandleA(nullptr));
  EXPECT_EQ(texts.Count, 0u);
  EXPECT_EQ(texts.Entries, nullptr);
}

}  // namespace
}  // namespace wym
