// The layouts of difference data that this updater reads beside the
// standard ones, chosen when it is linked: wymupd links standard.cpp (none),
// wymupd-x links extended.cpp (every further layout, patch/extended_layouts.h).
//
// Contract: called once by main, first, before any worker runs; main thread.
#pragma once

namespace wym {

void AddProgramDiffLayouts();

}  // namespace wym
