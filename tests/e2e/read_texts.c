/* Prints, as UTF-8, the caption of every visible top-level window and the
 * texts of its controls (class, then text), as any program may ask another's
 * windows: how the end-to-end tests read a message box, a dialog's labels
 * and buttons. Built and run under Wine by tests/e2e/lib.sh (read_texts). */
#include <windows.h>

static void Print(const wchar_t* text, int length) {
  char utf8[4096];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8 - 1, NULL, NULL);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8, bytes, &written, NULL);
}

static void PrintText(HWND window) {
  wchar_t text[1024];
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, (LPARAM)text, SMTO_ABORTIFHUNG, 3000, &got)) got = 0;
  Print(text, (int)got);
}

static BOOL CALLBACK Control(HWND control, LPARAM unused) {
  (void)unused;
  wchar_t name[64];
  int n = GetClassNameW(control, name, 64);
  Print(L"  ", 2);
  Print(name, n);
  Print(L": ", 2);
  PrintText(control);
  Print(L"\n", 1);
  return TRUE;
}

static BOOL CALLBACK TopLevel(HWND window, LPARAM unused) {
  (void)unused;
  if (!IsWindowVisible(window)) return TRUE;
  Print(L"window: ", 8);
  PrintText(window);
  Print(L"\n", 1);
  EnumChildWindows(window, Control, 0);
  return TRUE;
}

int main(void) {
  EnumWindows(TopLevel, 0);
  return 0;
}
