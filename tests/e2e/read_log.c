/* Prints the log of the running updater's progress window as UTF-8: finds
 * the top-level dialog that holds the log control (id 1016) and asks the
 * control for its text, as any program may ask another's window. Built and
 * run under Wine by tests/e2e/lib.sh (read_log). Exit code 1: no window. */
#include <windows.h>

static HWND g_log;

static BOOL CALLBACK FindLog(HWND window, LPARAM unused) {
  (void)unused;
  HWND log = GetDlgItem(window, 1016);
  wchar_t name[64];
  if (log && GetClassNameW(log, name, 64) && lstrcmpiW(name, L"RichEdit20W") == 0) {
    g_log = log;
    return FALSE;
  }
  return TRUE;
}

int main(void) {
  EnumWindows(FindLog, 0);
  if (!g_log) return 1;
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(g_log, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return 1;
  wchar_t* text = HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t));
  DWORD_PTR got = 0;
  if (!text || !SendMessageTimeoutW(g_log, WM_GETTEXT, length + 1, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &got))
    return 1;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, (int)got, NULL, 0, NULL, NULL);
  char* utf8 = HeapAlloc(GetProcessHeap(), 0, bytes + 1);
  if (!utf8) return 1;
  WideCharToMultiByte(CP_UTF8, 0, text, (int)got, utf8, bytes, NULL, NULL);
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8, bytes, &written, NULL);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, NULL);
  return 0;
}
