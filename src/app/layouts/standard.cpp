// The standard updater: the standard layouts only, which every reader has.
#include "app/layouts/program_layouts.h"

namespace wym {

void AddProgramDiffLayouts() {}

}  // namespace wym
