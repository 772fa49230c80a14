// The second thread of a BackgroundJob: every job runs, one after the other,
// and what a job wrote is seen after Wait and after the job's end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/background_job.h"

namespace wym {
namespace {

struct Counter {
  int Value = 0;
  int Order = 0;  // goes wrong when two jobs overlap or run out of turn
};

void Increment(void* p) {
  Counter* c = static_cast<Counter*>(p);
  const int seen = c->Value;
  if (c->Order != seen) c->Order = -1000000;
  c->Value = seen + 1;
  c->Order = seen + 1;
}

TEST(BackgroundJobTest, JobsRunOneAfterTheOtherAndTheirResultsAreSeen) {
  BackgroundJob job;
  Counter c;
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(job.Start(Increment, &c));  // each Start waits for the job before
  job.Wait();
  EXPECT_EQ(2000, c.Value);
  EXPECT_EQ(2000, c.Order);
  job.Wait();  // nothing runs: returns at once
}

void SlowlySet(void* p) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  *static_cast<bool*>(p) = true;
}

TEST(BackgroundJobTest, TheEndWaitsForTheJobInHand) {
  bool done = false;
  {
    BackgroundJob job;
    ASSERT_TRUE(job.Start(SlowlySet, &done));
  }
  EXPECT_TRUE(done);
  BackgroundJob unused;  // never started: makes no thread and ends at once
}

}  // namespace
}  // namespace wym
