/*
 * Gathers a package's texts in a choice kept apart from the run, copies that choice into the run
 * on request, and collects the documents separately. A zero code page in the choice marks that no
 * block was taken: StartFrom sets it, ReadLanguageBlock tests it, and InstallLanguage refuses to
 * copy while it stands.
 */
#include "package/language.h"

#include "model/run_state.h"
#include "model/texts.h"
#include "package/package_reader.h"

namespace wym {

void LanguageChoice::StartFrom(const RunState& state) {
  CodePage = 0;
  CopyText(FontFace, state.FontFace);
  FontSize = state.FontSize;
  for (int i = 0; i < kTextCount; ++i) CopyText(Texts[i], state.Texts[i] ? state.Texts[i] : "");
}

ResultCode ReadLanguageBlock(PackageReader& reader, LanguageChoice& choice, uint32_t systemCodePage, uint16_t version) {
  // Must be read before CodePage is overwritten below; the built-in texts depend on it too.
  const bool firstCandidate = choice.CodePage == 0;
  LanguageBlock block;
  const ResultCode result = reader.ReadLanguageBlock(version, &block);
  if (block.FieldsRead == 0) return result;

  // Taken field by field in file order, as far as the block was read.
  const bool taken = firstCandidate || block.CodePage == systemCodePage;
  if (taken) choice.CodePage = int32_t(block.CodePage);
  if (taken && block.FieldsRead >= 2) CopyText(choice.FontFace, block.Face.Text);
  if (block.FieldsRead < 3) return result;
  if (taken) choice.FontSize = block.FontSize;
  if (version < kFullTextsVersion) {
    // The older blocks stop before the last texts; three of those come from
    // the built-in table, in Japanese unless the system is of another language.
    const bool japanese = firstCandidate || systemCodePage == 932;
    for (int slot = kOldTextCount; slot < kOldTextCount + 3; ++slot) {
      LoadBuiltinText(japanese ? SlotTextId(slot) : EnglishFormOf(SlotTextId(slot)), choice.Texts[slot]);
      ExpandLineBreaks(choice.Texts[slot]);
    }
  }
  for (uint32_t i = 0; taken && i < block.TextsRead(); ++i) {
    CopyText(choice.Texts[i], block.Texts[i].Text);
    ExpandLineBreaks(choice.Texts[i]);
  }
  return result;
}

bool InstallLanguage(const LanguageChoice& choice, RunState& state) {
  if (choice.CodePage == 0) return false;
  state.CodePage = choice.CodePage;
  CopyText(state.FontFace, choice.FontFace);
  state.FontSize = choice.FontSize;
  for (int i = 0; i < kTextCount; ++i)
    if (state.Texts[i]) CopyText(state.Texts[i], choice.Texts[i]);
  return true;
}

Documents::~Documents() { Release(); }

void Documents::Release() {
  for (auto& doc : Doc) {
    delete[] doc;
    // Nulled so that the destructor can follow an explicit Release without deleting twice.
    doc = nullptr;
  }
}

ResultCode ReadDocuments(PackageReader& reader, RunState& state, uint16_t version, Documents& docs) {
  uint16_t sets = 0;
  ResultCode result = reader.ReadDocumentSetCount(version, &sets);
  DocumentChoice choice;
  choice.All = false;
  choice.CodePage = state.SystemCodePage;
  for (uint16_t s = 0; result == kResultOk && s < sets; ++s) {
    DocumentSet set;
    result = reader.ReadDocumentSet(version, choice, &set);
    // Runs even when the set's read failed, so documents read before the failure are kept; the
    // loop condition then ends the reading. The earlier text is freed before its pointer is
    // replaced, as docs owns it.
    for (int k = 0; k < kMaxDocuments; ++k) {
      if (!set.Doc[k]) continue;
      delete[] docs.Doc[k];
      docs.Doc[k] = set.Take(k);
    }
  }
  return result;
}

}  // namespace wym
