// The layouts of difference data beyond the standard ones, as one list: the
// extended updater's start-up adds them to its program's table, and the
// builder's own checks and `wym apply-diff` read with AllDiffLayouts(). A
// program that never calls these links none of the further layouts' code.
//
// Contract: AddExtendedDiffLayouts changes the table it is given (the
// program's only at start-up, before any worker runs); AllDiffLayouts is a
// table made before main runs and never changed, read on any thread.
#pragma once

#include "patch/diff_apply.h"

namespace wym {

// Adds every further layout to layouts; false when one could not be added.
bool AddExtendedDiffLayouts(DiffLayouts& layouts);

// A table of every further layout.
const DiffLayouts& AllDiffLayouts();

}  // namespace wym
