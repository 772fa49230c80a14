#include "app/win32/win_text.h"

#include <richedit.h>

#include "model/run_state.h"

namespace wym {

const wchar_t kProductTitleW[] = L"wym Self Extract Updater";

UINT TextCodePage(const RunState& state) {
  return state.CodePage > 0 ? static_cast<UINT>(state.CodePage) : CP_ACP;
}

Widen::Widen(const char* text, UINT codePage, const wchar_t* suffix) {
  int length = text ? lstrlenA(text) : 0;
  int suffixLength = suffix ? lstrlenW(suffix) : 0;
  int needed = length ? MultiByteToWideChar(codePage, 0, text, length, nullptr, 0) : 0;
  bool latin1 = length > 0 && needed <= 0;
  if (latin1) needed = length;
  int total = needed + suffixLength + 1;
  if (total > int(sizeof small_ / sizeof small_[0])) {
    text_ = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, total * sizeof(wchar_t)));
    if (!text_) {  // out of memory: show nothing rather than fail
      text_ = small_;
      small_[0] = 0;
      return;
    }
  }
  if (latin1) {
    for (int i = 0; i < length; ++i) text_[i] = static_cast<unsigned char>(text[i]);
  } else if (needed) {
    MultiByteToWideChar(codePage, 0, text, length, text_, needed);
  }
  if (suffixLength) CopyMemory(text_ + needed, suffix, suffixLength * sizeof(wchar_t));
  text_[needed + suffixLength] = 0;
}

Widen::~Widen() {
  if (text_ != small_) HeapFree(GetProcessHeap(), 0, text_);
}

void Narrow(const wchar_t* text, UINT codePage, char* out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  if (!text) return;
  // Character by character, so that a long text is cut between characters
  // and never inside a double-byte one.
  int used = 0;
  for (const wchar_t* p = text; *p; ++p) {
    int units = (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1]) ? 2 : 1;
    char piece[8];
    int n = WideCharToMultiByte(codePage, 0, p, units, piece, sizeof piece, nullptr, nullptr);
    if (n <= 0) {
      piece[0] = '?';
      n = 1;
    }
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

void SetCaption(HWND window, const char* text, UINT codePage) {
  SetWindowTextW(window, Widen(text, codePage).c_str());
}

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
