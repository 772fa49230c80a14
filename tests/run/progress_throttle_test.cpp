#include "run/progress_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/worker_event.h"
#include "support/script_layer.h"

namespace wym {
namespace {

class ProgressThrottleTest : public ::testing::Test {
 protected:
  // The clock advances stepMs on every reading.
  void Clock(uint32_t stepMs) { sys_.UseFakeClock(1000, stepMs); }
  void Send(uint32_t event, uintptr_t value) {
    throttle_.Forward(event, value, [this](uint32_t e, uintptr_t v) { sent_.push_back(Name(e, v)); });
  }
  void Final() {
    throttle_.Flush([this](uint32_t e, uintptr_t v) { sent_.push_back(Name(e, v)); });
  }
  static std::string Name(uint32_t e, uintptr_t v) {
    return (e == kEventFileProgress      ? "file "
            : e == kEventPackageProgress ? "package "
                                         : std::to_string(e) + " ") +
           std::to_string(v);
  }

  test::ScriptLayer sys_;
  ProgressThrottle throttle_{sys_};
  std::vector<std::string> sent_;
};

using Sent = std::vector<std::string>;

// A copy that reports every piece at once: the first change, then the end.
TEST_F(ProgressThrottleTest, AFastCopySendsItsFirstChangeAndItsEnd) {
  Clock(0);
  for (uint32_t v = 0; v <= 1000; ++v) Send(kEventFileProgress, v);
  Send(kEventFileProgress, 1000);
  EXPECT_EQ(sent_, (Sent{"file 1", "file 1000"}));
}

// With time passing, a value at most every 50 ms; repeats never.
TEST_F(ProgressThrottleTest, ChangesGoOnAtMostEveryInterval) {
  Clock(1);  // one reading per changed value
  for (uint32_t v = 1; v <= 1000; ++v)
    for (int repeat = 0; repeat < 3; ++repeat) Send(kEventFileProgress, v);
  ASSERT_EQ(sent_.size(), 21u);  // 1, 51, ..., 951 and 1000
  EXPECT_EQ(sent_[1], "file 51");
  EXPECT_EQ(sent_.back(), "file 1000");
}

// What is shown when anything else happens is exact: a held value goes
// first, before the next event and before the final one.
TEST_F(ProgressThrottleTest, AHeldValueGoesOnBeforeAnyOtherEvent) {
  Clock(0);
  Send(kEventFileProgress, 10);
  Send(kEventFileProgress, 20);
  Send(kEventPackageProgress, 300);
  Send(kEventPackageProgress, 310);
  Send(kEventAlreadyUpdated, 7);
  Send(kEventFileProgress, 30);
  Final();
  EXPECT_EQ(sent_, (Sent{"file 10", "package 300", "file 20", "package 310", "31 7", "file 30"}));
  sent_.clear();
  Final();
  EXPECT_TRUE(sent_.empty());
}

// A file that starts puts the bar to 0 but leaves the label: the next value
// goes on even when it equals the label.
TEST_F(ProgressThrottleTest, AStartingFileResetsTheBarButNotTheLabel) {
  Clock(0);
  Send(kEventFileProgress, 1000);
  Send(kEventAddingFile, 0);
  Send(kEventFileProgress, 1000);
  Send(kEventFileProgress, 1000);
  Send(kEventAlreadyUpdated, 0);  // leaves the bar alone
  Send(kEventFileProgress, 1000);
  EXPECT_EQ(sent_, (Sent{"file 1000", "14 0", "file 1000", "31 0"}));
}

}  // namespace
}  // namespace wym
