/*
 * Picks the built-in texts and the font for one of two languages and packs them into blocks for a
 * package. A block's texts are pushed in slot order, each looked up through TranslatedText, which
 * gives null for ids outside the slot range. The default list is built afresh on each call.
 */
#include "tools/writer/languages.h"

#include "model/run_state.h"
#include "model/texts.h"

namespace wym::tools {
namespace {

// "ＭＳ Ｐゴシック" in code page 932, the updater's own face for Japanese.
constexpr char kJapaneseFace[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
// A face that every Windows since 2000 has, in Western and other scripts.
constexpr char kEnglishFace[] = "Tahoma";
constexpr uint8_t kFontSize = 12;

// The upper bound is exclusive: with 74 slots from 1000 on, 1073 is the last id that passes.
bool IsSlot(TextId id) { return int(id) >= kFirstSlotTextId && int(id) < kFirstSlotTextId + kTextCount; }

}  // namespace

Language LanguageOfCodePage(uint32_t codePage) { return codePage == 932 ? Language::kJapanese : Language::kEnglish; }

const char* TranslatedText(Language language, TextId id) {
  if (!IsSlot(id)) return nullptr;
  if (language == Language::kJapanese) return BuiltinText(id);
  return BuiltinEnglishText(id);
}

LanguageBlockDescription BuiltinLanguageBlock(Language language) {
  LanguageBlockDescription block;
  const bool japanese = language == Language::kJapanese;
  block.CodePage = japanese ? 932 : 1252;
  block.Face = japanese ? kJapaneseFace : kEnglishFace;
  block.Size = kFontSize;
  for (int slot = 0; slot < kTextCount; ++slot) block.Texts.push_back(TranslatedText(language, SlotTextId(slot)));
  return block;
}

std::vector<LanguageBlockDescription> DefaultLanguageBlocks() {
  return {BuiltinLanguageBlock(Language::kEnglish), BuiltinLanguageBlock(Language::kJapanese)};
}

}  // namespace wym::tools
