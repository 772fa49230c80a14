#include "run/progress_throttle.h"

#include "model/worker_event.h"
#include "platform/platform.h"

namespace wym {

const uint32_t ProgressThrottle::kBarEvents[2] = {kEventFileProgress, kEventPackageProgress};

int ProgressThrottle::BarOf(uint32_t event) {
  if (event == kEventFileProgress) return 0;
  if (event == kEventPackageProgress) return 1;
  return -1;
}

uint32_t ProgressThrottle::Now() { return clock_.Milliseconds(); }

void ProgressThrottle::Shown(int bar, uint32_t value, uint32_t now) {
  Bar& b = bars_[bar];
  b.Position = b.Label = value;
  b.SentAt = now;
  b.EverSent = true;
}

bool ProgressThrottle::Admit(int bar, uint32_t value) {
  Bar& b = bars_[bar];
  if (value == b.Position && value == b.Label) {
    b.Held = false;  // what is shown is this value already
    return false;
  }
  if (b.Held && value == b.HeldValue) return false;  // still waiting for its time
  const bool end = value == 0 || value >= 1000;
  const uint32_t now = Now();
  if (end || !b.EverSent || now - b.SentAt >= interval_) {
    b.Held = false;
    Shown(bar, value, now);
    return true;
  }
  b.Held = true;
  b.HeldValue = value;
  return false;
}

void ProgressThrottle::AfterOtherEvent(uint32_t event) {
  // A file starting puts its bar to 0 and leaves the label as it was.
  if (event == kEventUpdatingFile || event == kEventAddingFile || event == kEventDeletingFile) bars_[0].Position = 0;
}

}  // namespace wym
