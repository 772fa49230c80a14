// What the password and folder dialogs decide, shared by the Win32 dialogs
// and the console front end.
//
// Contract: called on the thread that shows the dialog, while the worker
// waits for its answer; works on the given RunState, which the caller owns,
// and keeps nothing. AcceptFolder also makes RunState.OwnFolder the
// process's current folder, through RunState.Sys.
#pragma once

#include <cstdint>

namespace wym {

struct RunState;
struct PackageValues;

// True when the MD5 of the typed bytes equals RunState.PasswordDigest.
bool PasswordMatches(const PackageValues& package, const char* typed);

enum class FolderVerdict { kAccepted, kEmpty /*text 1067*/, kMissing /*text 1068*/ };

// OK in the folder dialog: copies typed into RunState.TargetFolder, drops one
// trailing backslash, makes RunState.OwnFolder current and tests existence.
FolderVerdict AcceptFolder(RunState& state, const char* typed);

}  // namespace wym
