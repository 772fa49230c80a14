// The plan of a batch that brings several old releases to one new release:
// which steps (packages) it holds, so that the whole is smallest while no
// user takes more than a given number of steps; and, read back from a
// batch's packages, how many steps and bytes a user of each version runs.
//
// Contract: pure functions on the calling thread; nothing is kept.
// Releases are numbered oldest first, 0..n-1, and the new release is n.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wym::cli {

constexpr uint64_t kNoStep = UINT64_MAX;

// One way to the new release: Next[i] is the release that old release i
// steps to (a newer one, or n).
struct BatchPlan {
  std::vector<size_t> Next;
  uint64_t Total = 0;  // bytes of the packages it holds
  uint64_t Steps = 0;  // steps over all old releases together
};

// Plans that keep every old release within maxSteps steps, smallest total
// first (then fewest steps); at most limit of them. cost[i][j] is the size
// of the package from release i to release j (j > i, j <= n), kNoStep where
// none was made. The package to the new release must exist for every i.
std::vector<BatchPlan> RankPlans(const std::vector<std::vector<uint64_t>>& cost, int maxSteps, size_t limit);

// The container order of a plan's packages, as (from, to) pairs: by old
// release, oldest first, so that every package a user applies comes after
// the one that brought the user to its old release.
std::vector<std::pair<size_t, size_t>> PlanOrder(const BatchPlan& plan);

// One row of the plan table.
struct PlanRow {
  std::string From;  // the old version's name
  uint32_t Steps = 0;
  uint64_t Bytes = 0;  // of the packages a user of that version runs
  std::string Path;    // "1.0 -> 1.2 -> 2.0"
};

// The batch's packages in container order (old and new version names,
// sizes) read as the updater takes them: a user of a version applies the
// first package from it, then the first later one from where that led, and
// so on. One row for each old version the packages name, in their order.
std::vector<PlanRow> PlanFromPackages(const std::vector<std::string>& oldNames,
                                      const std::vector<std::string>& newNames, const std::vector<uint64_t>& sizes);

// The table the builder prints and `wym info` shows, every line ending in
// '\n': a heading, one line for each row, and the total of the packages.
std::string FormatPlanTable(const std::vector<PlanRow>& rows, uint64_t packagesTotal, size_t packageCount);

}  // namespace wym::cli
