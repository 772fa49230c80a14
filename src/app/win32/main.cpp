// Entry point of the Windows updater: the run state, the -F option, the
// progress window, the program to run after a successful run, exit 0 or 255.
// With /S (or /quiet) the run is silent (run/silent.h): no window at all,
// and the exit code says what happened (run/outcome.h). /LOG=path writes
// the log's lines to a file in either mode.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "patch/journal.h"
#include "app/layouts/program_layouts.h"
#include "app/win32/builtin_texts.h"
#include "app/win32/progress_window.h"
#include "app/win32/win_text.h"
#include "app/win32/win_ui.h"
#include "platform/platform.h"
#include "model/run_state.h"
#include "model/texts.h"
#include "run/presenter.h"
#include "run/rollback.h"
#include "run/run_log.h"
#include "run/silent.h"
#include "run/startup.h"

namespace {

// The arguments as the shell splits the command line, in the platform's
// path encoding (the folder and the log are paths): -F counts
// only as the first one (its first two characters); the silent options
// anywhere.
bool ReadCommandLine(wym::SilentOptions* options) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return false;
  bool unattended = false;
  for (int i = 1; i < count; ++i) {
    char argument[wym::kTextSize + 8];
    wym::Narrow(arguments[i], wym::DefaultPlatform().PathCodePage(), argument, sizeof argument);
    if (i == 1) unattended = wym::IsUnattendedArgument(argument);
    wym::ReadSilentArgument(argument, options);
  }
  LocalFree(arguments);
  char password[wym::kTextSize];
  DWORD length = GetEnvironmentVariableA(wym::kPasswordVariable, password, sizeof password);
  if (length > 0 && length < sizeof password) {
    options->HasPassword = true;
    options->Password = password;
  }
  SecureZeroMemory(password, sizeof password);
  return unattended;
}

// The program that the package names, started from the installation folder;
// both paths are in the path encoding, so they go through the wide call.
void OpenProgram(const wym::RunState& state, const char* program) {
  const UINT paths = wym::DefaultPlatform().PathCodePage();
  ShellExecuteW(nullptr, L"open", wym::Widen(program, paths).c_str(), L"",
                wym::Widen(state.TargetFolder, paths).c_str(), SW_SHOWNORMAL);
}
// What a silent run shows: nothing on screen, every line in the log file.
class SilentView final : public wym::ProgressView {
 public:
  SilentView(wym::RunState& state, wym::RunLog& log) : state_(state), log_(log) {}
  void AppendLog(const wym::ShownText& line) override { log_.Line(wym::Utf8Of(wym::Widen(line, state_).c_str())); }
  void SetStatus(const wym::ShownText&) override {}
  void SetDescription(const char*) override {}
  void SetCopyright(const char*) override {}
  void SetCaption(const char*) override {}
  void SetFileProgress(uint32_t, const char*) override {}
  void SetPackageProgress(uint32_t permille, const char*) override {
    if (permille == 1000) log_.Flush();
  }
  void SetCheckBox(bool) override {}
  void DisableCheckBox() override {}
  void EnableCancel() override {}
  void ApplyPackageTexts() override {}
  void ShowOpenFailedBox(const char* text) override {
    log_.Line(wym::Utf8Of(wym::Widen(text, wym::TextCodePage(state_)).c_str()));
  }

 private:
  wym::RunState& state_;
  wym::RunLog& log_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  wym::UseResourceTexts(instance);
  wym::AddProgramDiffLayouts();
  HMODULE richText = LoadLibraryA("RICHED20.dll");
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  // Never freed: the record lives until the process ends, since the worker
  // may outlast the window when it does not end within its 30 s.
  wym::RunState& state = *new wym::RunState;
  char modulePath[wym::kTextSize];
  if (wym::DefaultPlatform().ModulePath(modulePath, sizeof modulePath)) modulePath[0] = 0;
  wym::InitRunState(state, wym::DefaultPlatform(), modulePath);
  wym::WinRunUi& ui = *new wym::WinRunUi(state);  // takes its clock from the state
  state.Instance = instance;
  state.Ui = &ui;
  wym::SilentOptions& options = *new wym::SilentOptions;
  state.Unattended = ReadCommandLine(&options) ? 1 : 0;
  state.Journal = new wym::RunJournal(wym::DefaultPlatform());
  wym::RunLog log(wym::DefaultPlatform(), "\r\n");
  if (options.HasLog) log.Open(options.LogPath.c_str());

  if (options.Silent) {
    SilentView view(state, log);
    wym::LoadStartTexts(state);
    wym::RunSilently(state, view, options);  // it ends the run itself
  } else {
    wym::ShowProgressWindow(state, log.IsOpen() ? &log : nullptr);
  }
  // The window ended the run when it closed; one that ended without it keeps the files as they are.
  const wym::RunOutcome outcome = wym::EndProgram(state, wym::RunEnding::kKeepBackups, nullptr, OpenProgram);
  const int exitCode = options.Silent ? wym::ExitCodeOf(outcome) : state.Failed == 1 ? 255 : 0;
  log.Result(outcome, exitCode);
  wym::FreeTexts(state);
  wym::DeleteWindowFonts();
  if (richText) FreeLibrary(richText);
  return exitCode;
}
