// The native updater: the same run as the Windows program, with the
// terminal in place of the progress window.
//
// It reads the container at 0x2A000 of its own file, prints every line the
// window would log to standard output (UTF-8), shows progress on standard
// error when that is a terminal, and takes its answers line by line from
// standard input. The worker runs on the main thread: Notify is handled at
// once, the final notification after RunPackages has returned. Ctrl-C asks
// for a cancel once the window's Cancel button would be enabled.
// With /S (or /quiet) nothing is asked and nothing is read from standard
// input (run/silent.h); /LOG=path writes the lines to a file as well.
// Exit code: what happened (run/outcome.h), in every mode.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "patch/journal.h"
#include "app/console/console_io.h"
#include "app/layouts/program_layouts.h"
#include "package/dialog_logic.h"
#include "platform/platform.h"
#include "run/presenter.h"
#include "run/progress_throttle.h"
#include "run/rollback.h"
#include "run/outcome.h"
#include "run/run_driver.h"
#include "run/run_log.h"
#include "run/silent.h"
#include "model/run_state.h"
#include "model/run_ui.h"
#include "run/startup.h"
#include "model/texts.h"

namespace wym::console {
namespace {

RunState* gState = nullptr;
volatile sig_atomic_t gCancelPending = 0;

void OnInterrupt(int) {
  // Only the flag the worker polls, and a note to log the cancel text later.
  if (gState && gState->CancelRequested.load(std::memory_order_relaxed) == 0) {
    gState->CancelRequested.store(1, std::memory_order_relaxed);
    gCancelPending = 1;
  }
}

void SetInterrupt(void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

uint32_t TextCodePage(const RunState& state) {
  return state.CodePage ? uint32_t(state.CodePage) : state.SystemCodePage;
}

class ConsoleView : public ProgressView {
 public:
  ConsoleView(RunState& state, RunLog& log) : state_(state), log_(log) {}

  void AppendLog(const ShownText& line) override {
    const std::string utf8 = Utf8(line);
    PrintLine(utf8);
    log_.Line(utf8);
  }
  void SetStatus(const ShownText& text) override {
    status_ = Utf8(text);
    Refresh();
  }
  void SetDescription(const char*) override {}
  void SetCopyright(const char*) override {}
  void SetCaption(const char*) override {}
  void SetFileProgress(uint32_t, const char* label) override {
    if (label) snprintf(file_, sizeof file_, "%s", label);
    Refresh();
  }
  void SetPackageProgress(uint32_t permille, const char* label) override {
    if (label) snprintf(package_, sizeof package_, "%s", label);
    Refresh();
    if (permille == 1000) log_.Flush();  // a package is done: its lines go to the disk
  }
  void SetCheckBox(bool checked) override { checked_ = checked; }
  void DisableCheckBox() override { boxEnabled_ = false; }
  void EnableCancel() override {
    if (!cancelEnabled_) SetInterrupt(OnInterrupt);
    cancelEnabled_ = true;
  }
  void ApplyPackageTexts() override {}
  void ShowOpenFailedBox(const char* text) override {
    // The window's warning box: its text, with the product caption, on the error stream.
    ClearProgress();
    const std::string utf8 = ToUtf8(state_.SystemCodePage, text);
    std::string line = std::string(kProductTitle) + ": " + utf8 + "\n";
    fputs(line.c_str(), stderr);
    log_.Line(utf8);
  }

  bool Checked() const { return checked_; }
  bool BoxEnabled() const { return boxEnabled_; }
  void SetBoxEnabled(bool enabled) { boxEnabled_ = enabled; }

 private:
  void Refresh() { ShowProgress(status_, file_, package_); }
  std::string Utf8(const ShownText& text) const {
    return ToUtf8(text, TextCodePage(state_), state_.Sys->PathCodePage());
  }

  RunState& state_;
  RunLog& log_;
  std::string status_;
  char file_[16] = "0.0%";
  char package_[16] = "0.0%";
  bool checked_ = false;
  bool boxEnabled_ = true;
  bool cancelEnabled_ = false;
};

class ConsoleUi : public RunUi {
 public:
  ConsoleUi(RunState& state, ConsoleView& view) : state_(state), view_(view), throttle_(*state.Sys) {}

  void Notify(uint32_t event, uintptr_t value) override {
    LogPendingCancel();
    throttle_.Forward(event, value, [this](uint32_t e, uintptr_t v) { PresentEvent(state_, view_, e, v); });
  }
  void NotifyFinal(uint32_t event, uintptr_t value) override {
    LogPendingCancel();
    throttle_.Flush([this](uint32_t e, uintptr_t v) { PresentEvent(state_, view_, e, v); });
    finalEvent_ = event;
    finalValue_ = value;
    hasFinal_ = true;
  }

  bool AskYesNo(const char* text, const char* caption) override {
    PrintLine(ToUtf8(TextCodePage(state_), text));
    PrintPrompt("[y/N] ");
    std::string answer;
    return ReadLine(&answer) && IsYes(answer);
  }

  ResultCode PasswordDialog(RunState& state) override {
    for (;;) {
      PrintPrompt(ToUtf8(TextCodePage(state), state.Text(TextId::kPasswordPrompt)) + " ");
      std::string typed;
      if (!ReadLine(&typed, true)) return kResultCancelled;
      if (PasswordMatches(state, FromUtf8(TextCodePage(state), typed).c_str())) return kResultOk;
      PrintLine(ToUtf8(TextCodePage(state), state.Text(TextId::kPasswordWrong)));
    }
  }

  ResultCode FolderDialog(RunState& state) override {
    for (;;) {
      PrintPrompt(ToUtf8(TextCodePage(state), state.Text(TextId::kFolderPrompt)) + " ");
      std::string typed;
      if (!ReadLine(&typed)) return kResultCancelled;
      // Paths are in the platform's path encoding, whatever the package's texts use.
      std::string folder = FromUtf8(state.Sys->PathCodePage(), typed);
      if (folder.size() >= size_t(kTextSize)) folder.resize(kTextSize - 1);
      switch (AcceptFolder(state, folder.c_str())) {
        case FolderVerdict::kAccepted:
          return kResultOk;
        case FolderVerdict::kEmpty:
          PrintLine(ToUtf8(TextCodePage(state), state.Text(TextId::kFolderEmpty)));
          break;
        case FolderVerdict::kMissing:
          PrintLine(ToUtf8(TextCodePage(state), state.Text(TextId::kFolderMissing)));
          break;
      }
    }
  }

  void ShowDocument(const char* text) override {
    PrintLine(ToUtf8(TextCodePage(state_), text));
    std::string ignored;
    ReadLine(&ignored);  // Enter closes it
  }

  void MakeWindowFont(const char*, int32_t) override {}

  bool HasFinal() const { return hasFinal_; }
  uint32_t FinalEvent() const { return finalEvent_; }
  uintptr_t FinalValue() const { return finalValue_; }

 private:
  void LogPendingCancel() {
    if (!gCancelPending) return;
    gCancelPending = 0;
    view_.AppendLog(ShownText(CancelLogText(state_)));
  }

  RunState& state_;
  ConsoleView& view_;
  ProgressThrottle throttle_;
  bool hasFinal_ = false;
  uint32_t finalEvent_ = 0;
  uintptr_t finalValue_ = 0;
};

// Starts the program detached, in the target folder; failures are not reported.
void StartProgram(const RunState& state, const char* path) {
  std::string program = NativePath(state.Sys->PathCodePage(), path);
  std::string folder = NativePath(state.Sys->PathCodePage(), state.TargetFolder);
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    if (chdir(folder.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

// The check box at the end of a successful attended run: a question whose
// default is the box's state.
bool AskDeleteBackups(const RunState& state, bool checked) {
  PrintPrompt(ToUtf8(TextCodePage(state), state.Text(TextId::kDeleteBackupsCheckBox)) +
              (checked ? " [Y/n] " : " [y/N] "));
  std::string answer;
  if (!ReadLine(&answer)) return checked;
  if (IsYes(answer)) return true;
  if (IsNo(answer)) return false;
  return checked;
}

int Run(int argc, char** argv) {
  Platform& sys = DefaultPlatform();
  char modulePath[kTextSize] = "";
  sys.ModulePath(modulePath, sizeof modulePath);

  RunState state;
  InitRunState(state, sys, modulePath);
  RunJournal journal(sys);
  state.Journal = &journal;
  state.Unattended = IsUnattendedArgument(argc > 1 ? argv[1] : nullptr) ? 1 : 0;
  gState = &state;

  // The silent options may stand anywhere; the core reads the folder and
  // the log in the path encoding, the password in the system's code page.
  SilentOptions options;
  for (int i = 1; i < argc; ++i) ReadSilentArgument(argv[i], &options);
  options.Folder = FromUtf8(state.Sys->PathCodePage(), options.Folder);
  if (const char* password = getenv(kPasswordVariable)) {
    options.HasPassword = true;
    options.Password = FromUtf8(state.SystemCodePage, password);
  }
  RunLog log(sys, "\n");
  if (options.HasLog && log.Open(FromUtf8(state.Sys->PathCodePage(), options.LogPath).c_str()) != kErrSuccess)
    fprintf(stderr, "%s: cannot write the log file %s\n", kProductTitle, options.LogPath.c_str());

  ConsoleView view(state, log);
  ConsoleUi ui(state, view);
  state.Ui = &ui;

  // What the window does when it starts.
  LoadStartTexts(state);
  if (state.Unattended || options.Silent) view.SetBoxEnabled(false);

  RunEnding ending = RunEnding::kKeepBackups;
  if (options.Silent) {
    RunSilently(state, view, options);  // it ends the run itself
    SetInterrupt(SIG_IGN);
    ClearProgress();
  } else {
    RunPackages(state);
    SetInterrupt(SIG_IGN);  // the run is over: nothing left to cancel

    if (ui.HasFinal()) {
      EventOutcome outcome = PresentEvent(state, view, ui.FinalEvent(), ui.FinalValue());
      ClearProgress();
      if (outcome == EventOutcome::kEndedFailure) ending = RunEnding::kRollBack;
      if (outcome == EventOutcome::kEndedSuccess) {
        bool deleteBackups = view.Checked();
        if (!state.Unattended && view.BoxEnabled()) deleteBackups = AskDeleteBackups(state, view.Checked());
        if (deleteBackups) ending = RunEnding::kDeleteBackups;
      }
    }
  }
  // The files are final: rolled back, or the backups deleted or kept.
  const RunOutcome outcome = EndProgram(state, ending, &view, StartProgram);
  const int exitCode = ExitCodeOf(outcome);
  log.Result(outcome, exitCode);
  gState = nullptr;
  FreeTexts(state);
  return exitCode;
}

}  // namespace
}  // namespace wym::console

int main(int argc, char** argv) {
  wym::AddProgramDiffLayouts();
  return wym::console::Run(argc, argv);
}
