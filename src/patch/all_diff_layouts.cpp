// AllDiffLayouts, apart from AddExtendedDiffLayouts so that the extended
// updater, which never reads it, does not carry its table.
#include "patch/extended_layouts.h"

namespace wym {

namespace {

// Made before main runs, so that no thread of the builder makes it.
DiffLayouts MakeAll() {
  DiffLayouts all;
  AddExtendedDiffLayouts(all);
  return all;
}
const DiffLayouts g_all = MakeAll();

}  // namespace

const DiffLayouts& AllDiffLayouts() { return g_all; }

}  // namespace wym
