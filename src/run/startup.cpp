/*
 * Fills a new RunState from the platform and the program's own path, and after the run joins the
 * target folder and the program to start into one path.
 */
#include "run/startup.h"

#include <cstring>

#include "io/paths.h"
#include "platform/platform.h"
#include "model/run_state.h"
#include "model/texts.h"

namespace wym {

bool IsUnattendedArgument(const char* firstArgument) {
  return firstArgument && firstArgument[0] == '-' && (firstArgument[1] == 'F' || firstArgument[1] == 'f');
}

void InitRunState(RunState& state, Platform& sys, const char* modulePath) {
  state.Sys = &sys;
  AllocateTexts(state);
  char folder[kTextSize] = "", name[kTextSize], extension[kTextSize];
  // A null path, or one of kTextSize characters or more, is not split: folder stays the empty
  // string it was set to, and so OwnFolder becomes empty.
  if (modulePath && std::strlen(modulePath) < size_t(kTextSize))
    SplitPath(modulePath, folder, name, extension, &sys, sys.PathCodePage());
  CopyText(state.OwnFolder, folder);
  state.SystemCodePage = sys.AnsiCodePage();
  CopyText(state.Title, kProductTitle);
  CopyText(state.ContainerPath, modulePath);
}

bool ProgramToRunPath(const RunState& state, char* out) {
  out[0] = 0;
  if (state.Result != 0 || !state.ProgramToRun[0]) return false;
  const size_t folderLength = std::strlen(state.TargetFolder);
  const bool addSeparator = folderLength == 0 || state.TargetFolder[folderLength - 1] != '\\';
  // The longest folder let through has kTextSize - 2 characters, which leaves room for the
  // backslash and the terminating zero.
  if (folderLength + 1 >= size_t(kTextSize)) return false;
  char folder[kTextSize];
  std::strcpy(folder, state.TargetFolder);
  if (addSeparator) std::strcat(folder, "\\");
  return JoinPackageName(*state.Sys, folder, state.ProgramToRun, out);
}

}  // namespace wym
