// Start-up steps that both updater stubs share (the Win32 program and the
// console front end).
//
// Contract: main thread, before the worker starts and after it has ended.
#pragma once

#include <cstdint>

namespace wym {

struct RunState;
class Platform;

// The first command-line argument turns on the unattended run when it
// begins with "-F" or "-f" (only those two characters are compared).
bool IsUnattendedArgument(const char* firstArgument);

// Start-up on a freshly constructed RunState: allocates the text slots,
// sets OwnFolder (drive and directory of the module path, ending with its
// separator), SystemCodePage, Title ("wym Self Extract Updater") and
// ContainerPath (the module path itself), and Sys. The caller sets Ui,
// Instance and Unattended.
void InitRunState(RunState& state, Platform& sys, const char* modulePath);

// TargetFolder, a backslash unless it ends with one, then ProgramToRun.
// False when there is no program to run, the run did not succeed, or the
// path would not fit 260 bytes.
bool ProgramToRunPath(const RunState& state, char* out /*260*/);

}  // namespace wym
