#include "app/win32/win_text.h"

#include <richedit.h>

#include "run/run_state.h"

namespace wym {

const wchar_t kProductTitleW[] = L"wym Self Extract Updater";

UINT TextCodePage(const RunState& state) {
  return state.CodePage > 0 ? static_cast<UINT>(state.CodePage) : CP_ACP;
}

std::wstring Widen(const char* text, UINT codePage) {
  std::wstring wide;
  if (!text || !*text) return wide;
  int length = lstrlenA(text);
  int needed = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  if (needed <= 0) {
    // A code page this system does not know: show the bytes as Latin-1
    // rather than nothing.
    wide.reserve(length);
    for (int i = 0; i < length; ++i) wide.push_back(static_cast<unsigned char>(text[i]));
    return wide;
  }
  wide.resize(needed);
  MultiByteToWideChar(codePage, 0, text, length, &wide[0], needed);
  return wide;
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
    std::wstring wide = Widen(face, codePage);
    lstrcpynW(format.szFaceName, wide.c_str(), LF_FACESIZE);
    format.dwMask |= CFM_FACE;
  }
  SendMessageW(richText, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

}  // namespace wym
