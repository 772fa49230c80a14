// The extended updater: every further layout as well.
#include "app/layouts/program_layouts.h"

#include "patch/diff_apply.h"
#include "patch/extended_layouts.h"

namespace wym {

void AddProgramDiffLayouts() { AddExtendedDiffLayouts(ProgramDiffLayouts()); }

}  // namespace wym
