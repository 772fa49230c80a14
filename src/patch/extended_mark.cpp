// The extended updater's mark, apart from the applier so that the applier's
// use of it (the magic it hands on in DiffHeader) cannot be folded away:
// every program that links the applier carries these bytes.
#include "patch/extended_diff.h"

namespace wym {

const char kExtendedReaderMarker[] = "WYF reader of the extended difference layout (version 200)";

}  // namespace wym
