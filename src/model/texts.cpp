/*
 * Fills the run's message slots with built-in texts, Japanese or English by the system's code
 * page, and expands placeholders in templates. The loaders of a full set copy into slot buffers
 * that must already exist, then turn backslash-n pairs into line breaks there. ExpandTemplate
 * makes one pass over a template and hands literal runs and argument indexes to a sink in output
 * order. FormatText runs it with a sink that appends everything to one buffer.
 */
#include "model/texts.h"

#include <cstring>

#include "platform/platform.h"
#include "model/run_state.h"

namespace wym {

namespace {

// The English forms of the 74 slots, ASCII, by slot.
constexpr const char* kEnglishSlotTexts[] = {
#include "model/english_texts.inc"
};
static_assert(sizeof kEnglishSlotTexts / sizeof kEnglishSlotTexts[0] == kTextCount, "one English text a slot");

}  // namespace

const char kLogPrefix[] = "\x81\x40\x81\x40--> ";

#define WYM_MARKER_PREFIX "wym updater program image 2.02: "
const char kUpdaterMarker[] = WYM_MARKER_PREFIX "wym Self Extract Updater";
// sizeof counts the prefix's terminator, so subtracting 1 lands on the first letter of the title
// inside the marker.
const char* const kProductTitle = kUpdaterMarker + sizeof WYM_MARKER_PREFIX - 1;

const char* FindText(const TextEntry* table, size_t count, TextId textId) {
  const int id = int(textId);
  // The id, if present, lies in [lo, hi); an empty table or a range that closes yields null.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (table[mid].Id == id) return table[mid].Text;
    if (table[mid].Id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

void LoadBuiltinText(TextId id, char* destination) { CopyText(destination, BuiltinText(id)); }

void LoadBuiltinTexts(RunTexts& texts) {
  for (int i = 0; i < kTextCount; ++i) {
    // A slot without a buffer is passed over, since CopyText writes at least a terminator.
    if (!texts.Texts[i]) continue;
    LoadBuiltinText(SlotTextId(i), texts.Texts[i]);
    ExpandLineBreaks(texts.Texts[i]);
  }
}

const char* BuiltinEnglishText(TextId id) {
  const int slot = int(id) - kFirstSlotTextId;
  return slot >= 0 && slot < kTextCount ? kEnglishSlotTexts[slot] : nullptr;
}

void LoadEnglishTexts(RunTexts& texts) {
  for (int i = 0; i < kTextCount; ++i) {
    if (!texts.Texts[i]) continue;
    CopyText(texts.Texts[i], kEnglishSlotTexts[i]);
    ExpandLineBreaks(texts.Texts[i]);
  }
}

// Both slots need their buffers: nothing here tests for null, so LoadRunFailureTexts checks them
// before it calls.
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
    LoadEnglishTexts(state);
    static const struct {
      TextId Slot, English;
    } kEnglish[] = {
        {TextId::kErrorNotWym, TextId::kNotWymEnglish},
        {TextId::kLogFailed, TextId::kLogFailedEnglish},
        {TextId::kLogRollingBack, TextId::kLogRollingBackEnglish},
        {TextId::kLogRolledBack, TextId::kLogRolledBackEnglish},
    };
    // Runs after the full English load, so these four texts replace the ones just put in the same
    // slots.
    for (const auto& text : kEnglish)
      if (char* slot = state.TextSlot(text.Slot)) LoadBuiltinText(text.English, slot);
  }
  // Comes last, because either full load has overwritten the two start texts.
  if (state.TextSlot(TextId::kErrorOpenContainer) && state.TextSlot(TextId::kErrorReadFailed)) LoadStartTexts(state);
}

TextId ThreadFailedText(const RunInputs& state) {
  return state.SystemCodePage == 932 ? TextId::kThreadFailedJapanese : TextId::kThreadFailedEnglish;
}

void ExpandTemplate(Platform& sys, int32_t codePage, const char* templ, TemplateSink& sink) {
  if (!templ) return;
  int counter = 0;
  const char* run = templ;  // the template bytes not yet handed out
  const char* p = templ;
  auto flush = [&](const char* end) {
    if (end > run) sink.Literal(run, size_t(end - run));
  };
  while (*p) {
    if (sys.IsLeadByte(uint32_t(codePage), uint8_t(*p))) {
      // A lead byte without its trail byte ends the text; half a character is never written.
      if (!p[1]) break;
      // Both bytes stay in the pending run, so the trail byte is never tested as a placeholder.
      p += 2;
      continue;
    }
    if (*p != '%') {
      ++p;
      continue;
    }
    const char c = p[1];
    // The literal bytes before the % must reach the sink ahead of the argument.
    flush(p);
    if (!c) {  // a "%" at the very end stands for nothing
      run = p;
      break;
    }
    switch (c) {
      case 's':
        // Four %s give the indexes 0, 1, 2, 2; %1 to %3 leave the counter alone.
        sink.Argument(counter < 2 ? counter : 2);
        ++counter;
        run = p + 2;
        break;
      case '1':
      case '2':
      case '3':
        sink.Argument(c - '1');
        run = p + 2;
        break;
      default:
        // In "100%%" the run restarts at the second % and p steps past it, so the output is
        // "100%".
        run = p + 1;  // the character alone, without its "%"
        break;
    }
    p += 2;
  }
  flush(p);
}

namespace {

class BufferSink : public TemplateSink {
 public:
  BufferSink(char* out, const char* a1, const char* a2, const char* a3) : out_(out), args_{a1, a2, a3} {}
  void Literal(const char* bytes, size_t length) override {
    std::memcpy(out_, bytes, length);
    out_ += length;
  }
  void Argument(int index) override {
    if (const char* insert = args_[index]) Literal(insert, std::strlen(insert));
  }
  char* End() const { return out_; }

 private:
  char* out_;
  const char* args_[3];
};

}  // namespace

char* FormatText(Platform& sys, int32_t codePage, char* destination, const char* templ, const char* a1, const char* a2,
                 const char* a3) {
  // A null template hands out nothing, so only the terminator is written and destination becomes
  // empty.
  BufferSink sink(destination, a1, a2, a3);
  ExpandTemplate(sys, codePage, templ, sink);
  *sink.End() = 0;
  return destination;
}

void ExpandLineBreaks(char* text) {
  if (!text) return;
  // Only a backslash starts a pair: go from one to the next.
  for (char* p = std::strchr(text, '\\'); p; p = std::strchr(p, '\\')) {
    // At a final backslash p[1] is the terminator, so the step of one ends the search.
    if (p[1] == 'n') {
      p[0] = '\r';
      p[1] = '\n';
      p += 2;
    } else {
      ++p;
    }
  }
}

}  // namespace wym
