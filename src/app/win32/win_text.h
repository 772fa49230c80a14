// Putting the run's 8-bit texts on screen, and typed text back into 8 bits.
//
// Contract: the texts of the run stay 8-bit in their code page; only the
// window code converts them, at the moment they reach a control (the W
// calls), so that a package's texts read correctly whatever the system's
// code page is. Every helper runs on the thread that owns the window it is
// given (the main thread for the progress window, the worker for the
// dialogs it opens). No helper keeps a pointer to its arguments.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "run/presenter.h"

namespace wym {

struct RunState;
struct RunTexts;

// The code page of the package's texts: RunState.CodePage, or the system's
// (CP_ACP) while it is 0.
UINT TextCodePage(const RunTexts& texts);

// 8-bit text of a code page as UTF-16 (null gives the empty text), with an
// optional UTF-16 suffix; or a shown text, each piece read in its own code
// page (package texts in TextCodePage, file names in the system's code
// page, the fixed prefix in 932). Short texts stay on the stack, long ones
// are never cut. A code page the system does not know shows the bytes as Latin-1.
// For the log control (onScreen), each ideographic space of the fixed prefix
// becomes two spaces: many Western faces have no glyph for it and would draw
// a box, while two spaces are as wide in every font.
class Widen {
 public:
  Widen(const char* text, UINT codePage, const wchar_t* suffix = nullptr);
  Widen(const ShownText& text, const RunState& state, const wchar_t* suffix = nullptr, bool onScreen = false);
  ~Widen();
  Widen(const Widen&) = delete;
  Widen& operator=(const Widen&) = delete;
  const wchar_t* c_str() const { return text_; }

 private:
  void Append(const char* bytes, int length, UINT codePage);
  void Append(const wchar_t* text, int length);
  void SpacesForIdeographic(int from);
  bool Reserve(int more);  // room for more characters and the terminator

  wchar_t small_[300];
  wchar_t* text_ = small_;
  int length_ = 0;
  int capacity_ = 300;
};

// The code page of a piece of a shown text.
UINT PieceCodePage(const RunState& state, TextSource source);

// A wide text as UTF-8 (for the log file).
std::string Utf8Of(const wchar_t* text);

// UTF-16 back into out (size bytes, terminated); a text that does not fit is
// cut at a character boundary. Characters the code page lacks become '?'.
void Narrow(const wchar_t* text, UINT codePage, char* out, int size);

void SetItemText(HWND dialog, int id, const char* text, UINT codePage);
void SetCaption(HWND window, const char* text, UINT codePage);
int MessageBoxText(HWND owner, const char* text, UINT codePage, const wchar_t* caption, UINT flags);

// (screen size - window size) / 2 in each direction; size and z-order kept.
void CenterOnScreen(HWND window);

// The current selection of a rich-text control gets only a face and a
// height of 180 twips. An empty face leaves the control's own face.
void SetRichTextFormat(HWND richText, const char* face, UINT codePage);

// "wym Self Extract Updater", the caption of the warning and dialog messages.
extern const wchar_t kProductTitleW[];

}  // namespace wym
