// Where the Windows updater's built-in texts come from: its own string
// table (model/texts.h tells how this replaces the compiled table).
//
// Contract: UseResourceTexts is called once by WinMain, first, on the main
// thread before any text is read or any worker runs; BuiltinText then reads
// what it made, from any thread, until the process ends.
#pragma once

#include <windows.h>

namespace wym {

void UseResourceTexts(HINSTANCE instance);

}  // namespace wym
