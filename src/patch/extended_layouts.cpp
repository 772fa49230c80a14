#include "patch/extended_layouts.h"

#include "patch/exe_diff.h"
#include "patch/extended_diff.h"

namespace wym {

bool AddExtendedDiffLayouts(DiffLayouts& layouts) {
  // One line a layout: a newer layout goes below.
  return layouts.Add(kExtendedDiffLayout) && layouts.Add(kExeDiffLayout);
}

}  // namespace wym
