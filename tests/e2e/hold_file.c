/* Holds a file open without sharing, as a running update holds its journal,
 * until it is killed; the running program that a package's process rule
 * looks for, too. Without a window. Usage: hold_file.exe PATH. Built and run
 * under Wine by tests/e2e/silent.sh. Exit code 1: the file cannot be made. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HANDLE h = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return 1;
  for (;;) Sleep(1000);
}
