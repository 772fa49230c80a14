// Which progress events a notifier passes on to its view.
//
// Contract: one per notifier (RunUi implementation), used on the worker
// thread only, before each notification it would send; it keeps no pointer
// but the clock's, and the Platform must outlive it. The worker reports the
// file bar (event 12) for every piece it copies; a view that is slow to
// reach (a synchronous window message) gets a value only when it changes
// what that bar or its label shows, and at most once every interval per
// bar, except for 0 and 1000, which go on at once. A value held back goes
// on with the next change after the interval, and before the next event of
// any other kind and the final one, so that whatever the window shows when
// anything else happens is exact. The clock is read only for a change.
#pragma once

#include <cstdint>

namespace wym {

class Platform;

class ProgressThrottle {
 public:
  static constexpr uint32_t kIntervalMs = 50;

  explicit ProgressThrottle(Platform& clock, uint32_t intervalMs = kIntervalMs)
      : clock_(clock), interval_(intervalMs) {}

  // Passes (event, value) to send(event, value), with any held values
  // first, or holds it back.
  template <class Send>
  void Forward(uint32_t event, uintptr_t value, Send&& send) {
    const int bar = BarOf(event);
    if (bar < 0) {
      Flush(send);
      send(event, value);
      AfterOtherEvent(event);
      return;
    }
    if (Admit(bar, uint32_t(value))) send(event, value);
  }

  // Sends the values held back, if any (before a final notification).
  template <class Send>
  void Flush(Send&& send) {
    for (int bar = 0; bar < 2; ++bar) {
      if (!bars_[bar].Held) continue;
      bars_[bar].Held = false;
      Shown(bar, bars_[bar].HeldValue, Now());
      send(kBarEvents[bar], uintptr_t(bars_[bar].HeldValue));
    }
  }

 private:
  struct Bar {
    uint32_t Position = 0;  // what the bar shows
    uint32_t Label = 0;     // what the percentage label shows
    uint32_t SentAt = 0;
    bool EverSent = false;
    bool Held = false;
    uint32_t HeldValue = 0;
  };
  static const uint32_t kBarEvents[2];

  static int BarOf(uint32_t event);
  bool Admit(int bar, uint32_t value);
  void AfterOtherEvent(uint32_t event);
  void Shown(int bar, uint32_t value, uint32_t now);
  uint32_t Now();

  Platform& clock_;
  uint32_t interval_;
  Bar bars_[2];
};

}  // namespace wym
