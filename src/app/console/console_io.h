// Terminal input and output of the console updater.
//
// Contract: main thread only (the worker runs on it too). Texts arrive as
// 8-bit bytes in a Windows code page and leave as UTF-8; answers arrive as
// UTF-8 lines and are handed on in the code page the core expects. Nothing
// here owns run state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "run/presenter.h"

namespace wym::console {

// Bytes of a Windows code page (0 is never passed here) as UTF-8. A byte that
// has no form is shown as "?"; CR LF becomes a plain line feed.
std::string ToUtf8(uint32_t codePage, const char* text);
// A shown text as UTF-8, each piece from its own code page: package texts
// from packageCodePage, file names from systemCodePage with the native
// separator, the fixed prefix from 932.
std::string ToUtf8(const ShownText& text, uint32_t packageCodePage, uint32_t systemCodePage);
// A core path (backslashes, system code page) as a native UTF-8 path.
std::string NativePath(uint32_t systemCodePage, const char* path);
// A UTF-8 line as the core's 8-bit text; the bytes unchanged when they have
// no form in the code page.
std::string FromUtf8(uint32_t codePage, const std::string& line);

// One line of standard input without its line end; false at the end of input.
// When the input is not a terminal, the answer is echoed after the prompt (a
// secret one only as a line end), so that a transcript reads as a dialogue.
bool ReadLine(std::string* line, bool secret = false);

// Yes for "y" or "yes" in any case.
bool IsYes(const std::string& answer);
bool IsNo(const std::string& answer);

// Writes the UTF-8 text and a line feed to standard output, clearing the
// progress line first when one is shown.
void PrintLine(const std::string& utf8);
// The same without a line feed, for a prompt.
void PrintPrompt(const std::string& utf8);
// The progress line on standard error, shown only when it is a terminal.
void ShowProgress(const std::string& utf8Status, const char* fileLabel, const char* packageLabel);
void ClearProgress();

}  // namespace wym::console
