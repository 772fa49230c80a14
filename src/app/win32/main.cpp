// Entry point of the Windows updater: the run state, the -F option, the
// progress window, the program to run after a successful run, exit 0 or 255.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "patch/journal.h"
#include "app/win32/progress_window.h"
#include "app/win32/win_text.h"
#include "app/win32/win_ui.h"
#include "platform/platform.h"
#include "model/run_state.h"
#include "run/rollback.h"
#include "run/startup.h"

namespace {

// The first argument as the shell splits the command line, in 8 bits; only
// its first two characters matter.
bool UnattendedFromCommandLine() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return false;
  bool unattended = false;
  if (count > 1) {
    char first[8];
    wym::Narrow(arguments[1], CP_ACP, first, sizeof first);
    unattended = wym::IsUnattendedArgument(first);
  }
  LocalFree(arguments);
  return unattended;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  HMODULE richText = LoadLibraryA("RICHED20.dll");
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  // Never freed: the record lives until the process ends, since the worker
  // may outlast the window when it does not end within its 30 s.
  wym::RunState& state = *new wym::RunState;
  char modulePath[wym::kTextSize];
  if (wym::DefaultPlatform().ModulePath(modulePath, sizeof modulePath) != 0) modulePath[0] = 0;
  wym::InitRunState(state, wym::DefaultPlatform(), modulePath);
  wym::WinRunUi& ui = *new wym::WinRunUi(state);  // takes its clock from the state
  state.Instance = instance;
  state.Ui = &ui;
  state.Unattended = UnattendedFromCommandLine() ? 1 : 0;
  state.Journal = new wym::RunJournal(wym::DefaultPlatform());

  wym::ShowProgressWindow(state);
  wym::EndRun(state);  // the files are final: the backups were deleted, kept or rolled back

  char program[wym::kTextSize];
  if (wym::ProgramToRunPath(state, program)) {
    const UINT paths = wym::DefaultPlatform().PathCodePage();
    ShellExecuteW(nullptr, L"open", wym::Widen(program, paths).c_str(), L"",
                  wym::Widen(state.TargetFolder, paths).c_str(), SW_SHOWNORMAL);
  }

  int exitCode = state.Failed == 1 ? 255 : 0;
  wym::FreeTexts(state);
  wym::DeleteWindowFonts();
  if (richText) FreeLibrary(richText);
  return exitCode;
}
