#include "package/language.h"

#include <cstring>
#include <new>

#include "io/byte_stream.h"
#include "platform/platform.h"
#include "io/bounded_stream.h"
#include "model/run_state.h"
#include "model/texts.h"

namespace wym {

namespace {

constexpr int kOldTextCount = 69;  // blocks of packages below version 130

// The smallest block on the stream: code page, an empty face, the size and
// one length byte per text.
uint64_t MinimumBlockBytes(uint16_t version) {
  return 4 + 1 + 1 + uint64_t(version >= 130 ? kTextCount : kOldTextCount);
}

// Reads a u32 length prefix and checks that the text fits in what remains.
ResultCode ReadLength(ByteStream& stream, uint32_t* length) {
  if (ReadU32(stream, length) != 0) return kResultReadFailed;
  if (*length > RemainingBytes(stream)) return kResultReadFailed;
  return kResultOk;
}

// One long string: skipped when not wanted or empty, else it replaces *slot.
ResultCode ReadDocument(ByteStream& stream, bool wanted, char** slot) {
  uint32_t length = 0;
  if (ReadLength(stream, &length) != 0) return kResultReadFailed;
  if (!wanted || length == 0) {
    if (length != 0 && stream.Seek(int64_t(length), kSeekCurrent) == kSeekFailed) return kResultReadFailed;
    return kResultOk;
  }
  char* text = new (std::nothrow) char[size_t(length) + 1];
  if (text == nullptr) return kResultReadFailed;
  if (stream.Read(text, length, nullptr) != 0) {
    delete[] text;
    return kResultReadFailed;
  }
  text[length] = 0;
  delete[] *slot;
  *slot = text;
  return kResultOk;
}

}  // namespace

ResultCode ReadLanguageBlock(ByteStream& stream, RunState& state, uint16_t version) {
  const bool firstCandidate = state.CodePage == 0;
  uint32_t codePage = 0;
  if (ReadU32(stream, &codePage) != 0) return kResultReadFailed;
  const bool taken = firstCandidate || codePage == state.SystemCodePage;
  if (taken) state.CodePage = int32_t(codePage);

  char text[kTextSize];
  if (stream.ReadShortString(text, nullptr) != 0) return kResultReadFailed;
  if (taken) CopyText(state.FontFace, text);

  uint8_t size = 0;
  if (ReadU8(stream, &size) != 0) return kResultReadFailed;
  if (taken) state.FontSize = size;

  int count = kTextCount;
  if (version < 130) {
    // The older blocks stop before the last texts; three of those come from
    // the built-in table, in Japanese unless the system is of another language.
    const bool japanese = firstCandidate || state.SystemCodePage == 932;
    for (int slot = kOldTextCount; slot < kOldTextCount + 3; ++slot) {
      if (!state.Texts[slot]) continue;
      LoadBuiltinText(japanese ? SlotTextId(slot) : EnglishFormOf(SlotTextId(slot)), state.Texts[slot]);
      ExpandLineBreaks(state.Texts[slot]);
    }
    count = kOldTextCount;
  }

  for (int i = 0; i < count; ++i) {
    if (stream.ReadShortString(text, nullptr) != 0) return kResultReadFailed;
    if (taken && state.Texts[i]) {
      CopyText(state.Texts[i], text);
      ExpandLineBreaks(state.Texts[i]);
    }
  }
  return kResultOk;
}

ResultCode ReadLanguageBlocks(ByteStream& stream, RunState& state, uint16_t version, uint16_t count) {
  if (uint64_t(count) * MinimumBlockBytes(version) > RemainingBytes(stream)) return kResultReadFailed;
  for (uint16_t i = 0; i < count; ++i) {
    ResultCode rc = ReadLanguageBlock(stream, state, version);
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

Documents::~Documents() { Release(); }

void Documents::Release() {
  for (auto& doc : Doc) {
    delete[] doc;
    doc = nullptr;
  }
}

ResultCode ReadDocuments(ByteStream& stream, RunState& state, uint16_t version, Documents& docs) {
  if (version < 140) {
    for (int k = 0; k < 2; ++k)
      if (ReadDocument(stream, true, &docs.Doc[k]) != 0) return kResultReadFailed;
    return kResultOk;
  }
  uint16_t sets = 0;
  if (ReadU16(stream, &sets) != 0) return kResultReadFailed;
  const int perSet = version >= 155 ? 3 : 2;
  if (uint64_t(sets) * (4 + 4 * uint64_t(perSet)) > RemainingBytes(stream)) return kResultReadFailed;
  for (uint16_t s = 0; s < sets; ++s) {
    uint32_t codePage = 0;
    if (ReadU32(stream, &codePage) != 0) return kResultReadFailed;
    const bool taken = codePage == 0 || codePage == state.SystemCodePage;
    for (int k = 0; k < perSet; ++k)
      if (ReadDocument(stream, taken, &docs.Doc[k]) != 0) return kResultReadFailed;
  }
  return kResultOk;
}

}  // namespace wym
