// The built-in texts of the Windows updater as its string table resource
// holds them (UTF-16), converted to the code-page-932 bytes that the core
// reads, whatever the system's code page.
//
// Contract: LoadResourceTexts reads the module's string table (the program
// itself, or an updater image loaded as data by a test) on the calling
// thread and returns one heap block that the caller owns (free it with
// FreeResourceTexts); the texts in it keep no pointer into the module.
#pragma once

#include <windows.h>

#include <cstddef>

#include "model/texts.h"

namespace wym {

struct ResourceTexts {
  TextEntry* Entries = nullptr;  // by ascending id; the block that holds the texts too
  size_t Count = 0;
};

// Every non-empty string of module's string table (the one FindResource
// picks, as LoadString does), each NUL-terminated. No entries when the
// module has no string table or memory is short.
ResourceTexts LoadResourceTexts(HMODULE module);
void FreeResourceTexts(ResourceTexts& texts);

}  // namespace wym
