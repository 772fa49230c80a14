#include "model/texts.h"

#include <cstring>

#include "platform/platform.h"
#include "model/run_state.h"

namespace wym {

namespace {

struct BuiltinEntry {
  int Id;
  const char* Text;
};

// Generated from the UTF-8 master src/model/texts.tsv; ascending ids.
constexpr BuiltinEntry kBuiltinTexts[] = {
#include "model/texts_table.inc"
};

}  // namespace

const char kLogPrefix[] = "\x81\x40\x81\x40--> ";

const char* LogPrefixFor(int32_t codePage) { return codePage == 932 ? kLogPrefix : "    --> "; }
#define WYM_MARKER_PREFIX "wym updater program image 2.02: "
const char kUpdaterMarker[] = WYM_MARKER_PREFIX "wym Self Extract Updater";
const char* const kProductTitle = kUpdaterMarker + sizeof WYM_MARKER_PREFIX - 1;

const char* BuiltinText(TextId textId) {
  const int id = int(textId);
  size_t lo = 0, hi = sizeof kBuiltinTexts / sizeof kBuiltinTexts[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kBuiltinTexts[mid].Id == id) return kBuiltinTexts[mid].Text;
    if (kBuiltinTexts[mid].Id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

void LoadBuiltinText(TextId id, char* destination) { CopyText(destination, BuiltinText(id)); }

void LoadBuiltinTexts(RunState& state) {
  for (int i = 0; i < kTextCount; ++i) {
    if (!state.Texts[i]) continue;
    LoadBuiltinText(SlotTextId(i), state.Texts[i]);
    ExpandLineBreaks(state.Texts[i]);
  }
}

void LoadStartTexts(RunState& state) {
  const bool japanese = state.SystemCodePage == 932;
  LoadBuiltinText(japanese ? TextId::kOpenFailedJapanese : TextId::kOpenFailedEnglish,
                  state.TextSlot(TextId::kErrorOpenContainer));
  LoadBuiltinText(japanese ? TextId::kReadFailedJapanese : TextId::kReadFailedEnglish,
                  state.TextSlot(TextId::kErrorReadFailed));
}

void LoadRunFailureTexts(RunState& state) {
  if (state.SystemCodePage == 932) {
    LoadBuiltinTexts(state);
    state.CodePage = 932;
  } else {
    static const struct {
      TextId Slot, English;
    } kEnglish[] = {
        {TextId::kErrorNotWym, TextId::kNotWymEnglish},
        {TextId::kLogFailed, TextId::kLogFailedEnglish},
        {TextId::kLogRollingBack, TextId::kLogRollingBackEnglish},
        {TextId::kLogRolledBack, TextId::kLogRolledBackEnglish},
    };
    for (const auto& text : kEnglish)
      if (char* slot = state.TextSlot(text.Slot)) LoadBuiltinText(text.English, slot);
  }
  if (state.TextSlot(TextId::kErrorOpenContainer) && state.TextSlot(TextId::kErrorReadFailed)) LoadStartTexts(state);
}

TextId ThreadFailedText(const RunState& state) {
  return state.SystemCodePage == 932 ? TextId::kThreadFailedJapanese : TextId::kThreadFailedEnglish;
}

char* FormatText(Platform& sys, int32_t codePage, char* destination, const char* templ, const char* a1,
                 const char* a2, const char* a3) {
  char* out = destination;
  if (templ) {
    int counter = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(templ);
    while (*p) {
      if (sys.IsLeadByte(uint32_t(codePage), *p)) {
        // A lead byte without its trail byte ends the text; half a character is never written.
        if (!p[1]) break;
        *out++ = char(p[0]);
        *out++ = char(p[1]);
        p += 2;
        continue;
      }
      if (*p != '%') {
        *out++ = char(*p++);
        continue;
      }
      unsigned char c = p[1];
      if (!c) break;  // a "%" at the very end stands for nothing
      const char* insert = nullptr;
      bool isArgument = true;
      switch (c) {
        case 's':
          insert = counter == 0 ? a1 : counter == 1 ? a2 : a3;
          ++counter;
          break;
        case '1': insert = a1; break;
        case '2': insert = a2; break;
        case '3': insert = a3; break;
        default: isArgument = false; break;
      }
      if (isArgument) {
        if (insert) {
          size_t n = std::strlen(insert);
          std::memcpy(out, insert, n);
          out += n;
        }
      } else {
        *out++ = char(c);
      }
      p += 2;
    }
  }
  *out = 0;
  return destination;
}

void ExpandLineBreaks(char* text) {
  if (!text) return;
  size_t length = std::strlen(text);
  for (size_t i = 0; i + 1 < length;) {
    if (text[i] == '\\' && text[i + 1] == 'n') {
      text[i] = '\r';
      text[i + 1] = '\n';
      i += 2;
    } else {
      ++i;
    }
  }
}

}  // namespace wym
