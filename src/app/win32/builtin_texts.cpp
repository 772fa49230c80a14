// The Windows updater's BuiltinText: its string table resource, converted
// once by UseResourceTexts, takes the place of the compiled table
// (model/builtin_texts.cpp), which so stays out of the program image.
#include "app/win32/builtin_texts.h"

#include "app/win32/resource_texts.h"

namespace wym {

namespace {
ResourceTexts g_texts;  // made before the worker starts, kept until the process ends
}  // namespace

void UseResourceTexts(HINSTANCE instance) { g_texts = LoadResourceTexts(instance); }

const char* BuiltinText(TextId id) { return FindText(g_texts.Entries, g_texts.Count, id); }

}  // namespace wym
