// The built-in texts compiled in: every program's BuiltinText but the
// Windows updater's, which reads its string table instead (model/texts.h).
#include "model/texts.h"

namespace wym {

namespace {

// Generated from the UTF-8 master src/model/texts.tsv; ascending ids.
constexpr TextEntry kBuiltinTexts[] = {
#include "model/texts_table.inc"
};
constexpr size_t kBuiltinTextCount = sizeof kBuiltinTexts / sizeof kBuiltinTexts[0];

}  // namespace

const char* BuiltinText(TextId id) { return FindText(kBuiltinTexts, kBuiltinTextCount, id); }

const TextEntry* CompiledTexts(size_t* count) {
  *count = kBuiltinTextCount;
  return kBuiltinTexts;
}

}  // namespace wym
