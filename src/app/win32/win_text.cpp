/*
 * Converts text between the bytes the updater holds and the UTF-16 that the Unicode window calls
 * take. Widen gathers one string from byte pieces, each read in its own code page, and starts in a
 * buffer inside the object, moving to the heap once Reserve finds it too small. Narrow goes the
 * other way into a caller's fixed buffer, and Utf8Of makes the form written to the log file. The
 * dialog helpers at the end build a temporary Widen that lives until the call using its pointer
 * returns.
 */
#include "app/win32/win_text.h"

#include <richedit.h>

#include "model/run_state.h"
#include "platform/platform.h"

namespace wym {

const wchar_t kProductTitleW[] = L"wym Self Extract Updater";

UINT TextCodePage(const RunTexts& texts) { return texts.CodePage > 0 ? static_cast<UINT>(texts.CodePage) : CP_ACP; }

UINT PieceCodePage(const RunState& state, TextSource source) {
  switch (source) {
    case TextSource::kFileName:
      return state.Sys ? state.Sys->PathCodePage() : CP_ACP;
    case TextSource::kFixed:
      return 932;
    default:
      return TextCodePage(state);
  }
}

// A null text or suffix adds nothing. The terminator is stored first because Append returns early
// on an empty piece.
Widen::Widen(const char* text, UINT codePage, const wchar_t* suffix) {
  small_[0] = 0;
  Append(text, text ? lstrlenA(text) : 0, codePage);
  Append(suffix, suffix ? lstrlenW(suffix) : 0);
}

Widen::Widen(const ShownText& text, const RunState& state, const wchar_t* suffix, bool onScreen) {
  small_[0] = 0;
  for (const ShownText::Piece& piece : text.Pieces()) {
    // Marks where this piece starts, so that only fixed text has its wide spaces replaced and a
    // file name before it keeps its own.
    const int from = length_;
    Append(text.Bytes() + piece.Offset, int(piece.Length), PieceCodePage(state, piece.Source));
    if (onScreen && piece.Source == TextSource::kFixed) SpacesForIdeographic(from);
  }
  Append(suffix, suffix ? lstrlenW(suffix) : 0);
}

// Turns each U+3000 from that index on into two plain spaces, or leaves them all when there is no
// room.
void Widen::SpacesForIdeographic(int from) {
  int extra = 0;
  for (int i = from; i < length_; ++i) extra += text_[i] == 0x3000;
  if (extra == 0 || !Reserve(extra)) return;
  // From the end backwards, so every character moves once.
  int to = length_ + extra;
  // With A, U+3000, B and from 0, the terminator goes to 4, B to 3, the spaces to 2 and 1, and A
  // stays at 0.
  text_[to] = 0;
  for (int i = length_ - 1; i >= from; --i) {
    if (text_[i] == 0x3000) {
      text_[--to] = L' ';
      text_[--to] = L' ';
    } else {
      text_[--to] = text_[i];
    }
  }
  length_ += extra;
}

Widen::~Widen() {
  if (text_ != small_) HeapFree(GetProcessHeap(), 0, text_);
}

// The count excludes the terminator: 10 units held and 20 more need 31, so 62 are allocated.
bool Widen::Reserve(int more) {
  if (length_ + more + 1 <= capacity_) return true;
  int capacity = (length_ + more + 1) * 2;
  wchar_t* grown = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(wchar_t)));
  if (!grown) return false;  // out of memory: the text shown so far stays
  CopyMemory(grown, text_, (length_ + 1) * sizeof(wchar_t));
  if (text_ != small_) HeapFree(GetProcessHeap(), 0, text_);
  text_ = grown;
  capacity_ = capacity;
  return true;
}

void Widen::Append(const char* bytes, int length, UINT codePage) {
  if (length <= 0) return;
  int needed = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
  const bool latin1 = needed <= 0;
  if (latin1) needed = length;
  if (!Reserve(needed)) return;
  if (latin1) {
    // The code page could not convert the bytes, so each becomes the character of equal value; the
    // unsigned cast keeps 0xE9 from turning into 0xFFE9.
    for (int i = 0; i < length; ++i) text_[length_ + i] = static_cast<unsigned char>(bytes[i]);
  } else {
    MultiByteToWideChar(codePage, 0, bytes, length, text_ + length_, needed);
  }
  length_ += needed;
  text_[length_] = 0;
}

void Widen::Append(const wchar_t* text, int length) {
  if (length <= 0 || !Reserve(length)) return;
  CopyMemory(text_ + length_, text, length * sizeof(wchar_t));
  length_ += length;
  text_[length_] = 0;
}

std::string Utf8Of(const wchar_t* text) {
  std::string out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminator, so 1 means an empty text and 0 a failure.
  if (n <= 1) return out;
  out.resize(size_t(n));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

void Narrow(const wchar_t* text, UINT codePage, char* out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  if (!text) return;
  // Character by character, so that a long text is cut between characters
  // and never inside a double-byte one.
  int used = 0;
  for (const wchar_t* p = text; *p; ++p) {
    // A surrogate pair is converted as one character.
    int units = (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1]) ? 2 : 1;
    char piece[8];
    int n = WideCharToMultiByte(codePage, 0, p, units, piece, sizeof piece, nullptr, nullptr);
    if (n <= 0) {
      piece[0] = '?';
      n = 1;
    }
    // One byte is kept for the terminator: with size 4 and 2 used, a double-byte character no
    // longer fits.
    if (used + n > size - 1) break;
    CopyMemory(out + used, piece, n);
    used += n;
    p += units - 1;
  }
  out[used] = 0;
}

void SetItemText(HWND dialog, int id, const char* text, UINT codePage) {
  SetDlgItemTextW(dialog, id, Widen(text, codePage).c_str());
}

void SetCaption(HWND window, const char* text, UINT codePage) { SetWindowTextW(window, Widen(text, codePage).c_str()); }

int MessageBoxText(HWND owner, const char* text, UINT codePage, const wchar_t* caption, UINT flags) {
  return MessageBoxW(owner, Widen(text, codePage).c_str(), caption, flags);
}

void CenterOnScreen(HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) return;
  int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
  int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetRichTextFormat(HWND richText, const char* face, UINT codePage) {
  CHARFORMATW format;
  ZeroMemory(&format, sizeof format);
  format.cbSize = sizeof format;
  // An absent face leaves CFM_FACE out of the mask, so the control keeps its current one.
  format.dwMask = CFM_SIZE;
  format.yHeight = 180;
  if (face && *face) {
    Widen wide(face, codePage);
    lstrcpynW(format.szFaceName, wide.c_str(), LF_FACESIZE);
    format.dwMask |= CFM_FACE;
  }
  SendMessageW(richText, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

}  // namespace wym
