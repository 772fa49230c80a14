// The progress window (dialog 102): the whole run takes place in it.
//
// Contract: main thread only. ShowProgressWindow opens the window modally,
// owned by the desktop; the window starts the one worker thread (RunPackages
// with RunState.Ui), feeds every message-2024 event to PresentEvent, rolls
// back or deletes backups through the presenter and the Cancel/Close
// command, and returns when it has ended. The worker has ended by then, or
// was waited for 30 s. RunState must outlive the call.
#pragma once

#include <windows.h>

namespace wym {

struct RunState;
class ShownText;
class RunLog;

// log: the /LOG= file that every log line also goes to, or null.
void ShowProgressWindow(RunState& state, RunLog* log = nullptr);

// Appends one line (text, then CR LF) at the end of a rich-text log control:
// face RunState.FontFace at 180 twips, not recorded for undo. Each piece of
// the line is read in its own code page.
void AppendLog(HWND log, const RunState& state, const ShownText& text);

// Puts text (lines that end in CR LF) at the end of the log control in the
// same form.
void InsertLogText(HWND log, const RunState& state, const wchar_t* text);

}  // namespace wym
