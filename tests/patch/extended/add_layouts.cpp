// test_patch_x: the program's table holds every further difference layout,
// as in the extended updater, before any test runs.
#include "patch/diff_apply.h"
#include "patch/extended_layouts.h"

namespace {

const bool kAdded = wym::AddExtendedDiffLayouts(wym::ProgramDiffLayouts());

}  // namespace
