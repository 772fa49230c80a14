// The builder's built-in languages: the 74 slot texts in English and in
// Japanese, with the window font that goes with each, as the language
// blocks that a package carries when its description names none.
//
// Contract: pure functions over constant tables, any thread. Texts are
// 8-bit bytes in the language's code page (English: code page 1252, and
// ASCII only, so that it reads the same in any Western code page;
// Japanese: code page 932), exactly as a language block stores them.
#pragma once

#include <cstdint>
#include <vector>

#include "model/text_id.h"
#include "tools/writer/package_writer.h"

namespace wym::tools {

enum class Language { kEnglish, kJapanese };

// The language whose built-in texts fill a block of this code page:
// Japanese for 932, English for every other.
Language LanguageOfCodePage(uint32_t codePage);

// The built-in text of a slot id (1000..1073) in a language, or null for
// another id.
const char* TranslatedText(Language language, TextId id);

// A block of the language with all 74 texts, its code page (1252 or 932),
// face and size.
LanguageBlockDescription BuiltinLanguageBlock(Language language);

// What a package carries when its description gives no language block:
// English for code page 1252 first (the first block serves every system
// that none matches), then Japanese for 932 (taken on Japanese systems).
std::vector<LanguageBlockDescription> DefaultLanguageBlocks();

}  // namespace wym::tools
