// Message texts: the built-in table and the two text helpers.
//
// The built-in texts are 8-bit Shift-JIS (code page 932) bytes, the English
// ones ASCII. Where BuiltinText finds them is chosen when a program is
// linked: model/builtin_texts.cpp compiles them in (the table generated
// from the master, which the native updaters, the builder and the tests
// use); the Windows updater links its own BuiltinText in place of it
// (app/win32/builtin_texts.cpp), over its string table resource, which it
// converts once at start-up, so that its image carries the texts once. (An
// archive member is linked only for a symbol nothing else defines.)
//
// Contract: the table is constant data (the Windows updater's is made
// before its worker starts) that lives as long as the program and may be
// read from any thread. The loaders copy into buffers that the
// caller owns (RunState.Texts, made by AllocateTexts), on the thread that
// holds the run state at the time: start-up, or the worker while it reads a
// package. FormatText and ExpandLineBreaks write only into the caller's
// buffer and keep nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/text_id.h"

namespace wym {

struct RunState;
struct RunTexts;
struct RunInputs;
class Platform;

// The built-in text of an id, or null for an id without one.
const char* BuiltinText(TextId id);

// One text of a table by id.
struct TextEntry {
  int Id;
  const char* Text;
};
// The text of id in table (count entries by ascending id), or null.
const char* FindText(const TextEntry* table, size_t count, TextId id);
// The compiled table (model/builtin_texts.cpp): what the Windows updater's
// string table is checked against. Not in the Windows updater.
const TextEntry* CompiledTexts(size_t* count);

// LoadStringA into a kTextSize buffer: copies the built-in text of id (at
// most 259 bytes), the empty text for an id without one.
void LoadBuiltinText(TextId id, char* destination);

// Loads ids 1000..1073 into the 74 slots, each through ExpandLineBreaks.
void LoadBuiltinTexts(RunTexts& texts);

// The English form of a slot text (ASCII), null outside the slots.
const char* BuiltinEnglishText(TextId id);
// Loads the English forms of ids 1000..1073 into the 74 slots, each through
// ExpandLineBreaks: the texts of a package that fails before its own are
// read, on a system whose code page is not 932.
void LoadEnglishTexts(RunTexts& texts);

// What the window loads when it starts, before any package: the texts of
// the open and read failures (Japanese on a system of code page 932, else
// English) into their slots.
void LoadStartTexts(RunState& state);

// What a run that fails before any package's texts were taken (a container
// that is none, a damaged batch table, a package that cannot be reached)
// reports in: the built-in texts in code page 932 on a system of code page
// 932, else the English forms of every slot and of the failure lines (the
// read and not-a-wym failures, 1020, 1023 and 1024) in ASCII. The start texts stay in place.
void LoadRunFailureTexts(RunState& state);

// The text logged when the worker cannot be started, in the system's language.
TextId ThreadFailedText(const RunInputs& inputs);

// Expands %s (a1, a2, then a3 repeated), %1 %2 %3 and %<other> into
// destination; double-byte characters of state's code page (0 = system) are
// copied whole. A null argument inserts nothing; a trailing "%" or a trailing
// lead byte ends the output. The caller provides room for the result.
char* FormatText(Platform& sys, int32_t codePage, char* destination, const char* templ, const char* a1, const char* a2,
                 const char* a3);

// The expansion of FormatText handed out in order, for a caller that keeps
// the template's bytes apart from the arguments (which may be in another
// encoding): runs of the template's own bytes, and the arguments by index
// (0 for a1 to 2 for a3) where they are inserted.
class TemplateSink {
 public:
  virtual void Literal(const char* bytes, size_t length) = 0;
  virtual void Argument(int index) = 0;

 protected:
  ~TemplateSink() = default;
};
void ExpandTemplate(Platform& sys, int32_t codePage, const char* templ, TemplateSink& sink);

// Turns each backslash-n pair into CR LF in place; the length is kept.
void ExpandLineBreaks(char* text);

// Eight bytes before the lines of events 8 and 9: two ideographic spaces
// (Shift-JIS 81 40 81 40), then "--> ".
extern const char kLogPrefix[];

// The updater's own mark: every updater program carries it (the product
// title below lies inside it, so whatever shows the title keeps it), and the
// builder looks for it before it puts a program in front of a container.
extern const char kUpdaterMarker[];

// "wym Self Extract Updater"
extern const char* const kProductTitle;

}  // namespace wym
