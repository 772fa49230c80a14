// The batch planner: the smallest set of steps within the step limit, and
// the plan read back from a batch's package names.
#include <gtest/gtest.h>

#include "tools/cli/plan.h"

namespace wym::cli {
namespace {

constexpr uint64_t X = kNoStep;

// cost[i][j]: releases 0..2 old, 3 new.
TEST(Plan, SmallestTotalWithinTheStepLimit) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint64_t>> cost;
    int maxSteps;
    std::vector<size_t> next;
    uint64_t total;
  };
  const std::vector<Case> cases = {
      // Small steps between releases, large ones across: a chain...
      {"chain", {{X, 10, 50, 100}, {X, X, 10, 90}, {X, X, X, 10}}, 3, {1, 2, 3}, 30},
      // ...unless the limit says otherwise: the oldest goes two steps at most.
      {"limit 2", {{X, 10, 50, 100}, {X, X, 10, 90}, {X, X, X, 10}}, 2, {2, 2, 3}, 70},
      {"limit 1 is all direct", {{X, 10, 50, 100}, {X, X, 10, 90}, {X, X, X, 10}}, 1, {3, 3, 3}, 200},
      // Steps that cost as much as going straight: straight, fewer steps.
      {"direct when equal", {{X, 10, 10, 10}, {X, X, 10, 10}, {X, X, X, 10}}, 3, {3, 3, 3}, 30},
      // A mix: the oldest is far from all, the others chain.
      {"mix", {{X, 80, 80, 60}, {X, X, 5, 40}, {X, X, X, 5}}, 3, {3, 2, 3}, 70},
      // A step that could not be made is never taken.
      {"missing step", {{X, X, 10, 100}, {X, X, 10, 90}, {X, X, X, 10}}, 3, {2, 2, 3}, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BatchPlan> plans = RankPlans(c.cost, c.maxSteps, 8);
    ASSERT_FALSE(plans.empty());
    EXPECT_EQ(plans[0].Next, c.next);
    EXPECT_EQ(plans[0].Total, c.total);
    for (size_t i = 1; i < plans.size(); ++i) EXPECT_GE(plans[i].Total, plans[i - 1].Total);
    // Every plan keeps every release within the limit.
    for (const BatchPlan& p : plans)
      for (size_t i = 0; i < p.Next.size(); ++i) {
        int steps = 0;
        for (size_t at = i; at < p.Next.size(); at = p.Next[at]) ++steps;
        EXPECT_LE(steps, c.maxSteps);
      }
  }
}

TEST(Plan, ReadBackFromTheBatchsNamesAndSizes) {
  // 1.0 -> 1.2, 1.1 -> 2.0, 1.2 -> 2.0, in container order.
  const auto rows = PlanFromPackages({"1.0", "1.1", "1.2"}, {"1.2", "2.0", "2.0"}, {100, 70, 30});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].From, "1.0");
  EXPECT_EQ(rows[0].Steps, 2u);
  EXPECT_EQ(rows[0].Bytes, 130u);
  EXPECT_EQ(rows[0].Path, "1.0 -> 1.2 -> 2.0");
  EXPECT_EQ(rows[1].Steps, 1u);
  EXPECT_EQ(rows[1].Bytes, 70u);
  EXPECT_EQ(rows[2].Bytes, 30u);
  const std::string table = FormatPlanTable(rows, 200, 3);
  EXPECT_NE(table.find("1.0 -> 1.2 -> 2.0"), std::string::npos) << table;
  EXPECT_NE(table.find("200  3 packages"), std::string::npos) << table;
}

}  // namespace
}  // namespace wym::cli
