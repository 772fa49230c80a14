#include "tools/cli/plan.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

namespace wym::cli {

namespace {

// Beyond this many depth assignments the search looks at shorter plans
// only; every real batch stays far below it.
constexpr double kMaxAssignments = 4e6;

std::string Grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::vector<BatchPlan> RankPlans(const std::vector<std::vector<uint64_t>>& cost, int maxSteps, size_t limit) {
  const size_t n = cost.size();
  if (n == 0 || limit == 0) return {BatchPlan{}};
  // A plan is given by the number of steps each old release may take
  // (its level): a release steps to the cheapest newer one of a lower
  // level, the new release being level 0. Every plan within maxSteps steps
  // is the cheapest one of some assignment of levels.
  int k = std::max(1, maxSteps);
  auto assignments = [&](int levels) {
    double product = 1;
    for (size_t i = 0; i < n; ++i) product *= double(std::min<size_t>(size_t(levels), n - i));
    return product;
  };
  while (k > 1 && assignments(k) > kMaxAssignments) --k;

  using Key = std::tuple<uint64_t, uint64_t, std::vector<size_t>>;
  std::set<Key> best;  // the limit smallest, each plan once
  std::vector<int> level(n + 1, 0);
  std::vector<size_t> next(n, n);
  // Releases are given levels newest first, so that every release's
  // choice sees the levels of all newer ones.
  auto place = [&](auto&& self, size_t count, uint64_t total) -> void {
    if (count == n) {
      std::vector<int> steps(n + 1, 0);
      uint64_t all = 0;
      for (size_t i = n; i-- > 0;) {
        steps[i] = steps[next[i]] + 1;
        all += uint64_t(steps[i]);
      }
      Key key{total, all, next};
      if (best.size() < limit || key < *best.rbegin()) {
        best.insert(std::move(key));
        if (best.size() > limit) best.erase(std::prev(best.end()));
      }
      return;
    }
    const size_t i = n - 1 - count;
    const int top = int(std::min<size_t>(size_t(k), n - i));
    for (int l = 1; l <= top; ++l) {
      level[i] = l;
      size_t pick = n;
      uint64_t pickCost = cost[i][n];
      for (size_t j = n; j-- > i + 1;)  // newer first: equal sizes take the nearer end
        if (level[j] < l && cost[i][j] < pickCost) {
          pick = j;
          pickCost = cost[i][j];
        }
      if (pickCost == kNoStep) continue;
      next[i] = pick;
      if (!best.empty() && best.size() >= limit && total + pickCost > std::get<0>(*best.rbegin())) continue;
      self(self, count + 1, total + pickCost);
    }
  };
  level[n] = 0;
  place(place, 0, 0);

  std::vector<BatchPlan> out;
  for (const Key& key : best) out.push_back(BatchPlan{std::get<2>(key), std::get<0>(key), std::get<1>(key)});
  return out;
}

std::vector<std::pair<size_t, size_t>> PlanOrder(const BatchPlan& plan) {
  std::vector<std::pair<size_t, size_t>> order;
  for (size_t i = 0; i < plan.Next.size(); ++i) order.emplace_back(i, plan.Next[i]);
  return order;
}

std::vector<PlanRow> PlanFromPackages(const std::vector<std::string>& oldNames,
                                      const std::vector<std::string>& newNames, const std::vector<uint64_t>& sizes) {
  std::vector<PlanRow> rows;
  std::set<std::string> seen;
  for (size_t start = 0; start < oldNames.size(); ++start) {
    if (!seen.insert(oldNames[start]).second) continue;
    PlanRow row;
    row.From = oldNames[start];
    row.Path = row.From;
    std::string at = row.From;
    for (size_t p = start; p < oldNames.size(); ++p) {
      if (oldNames[p] != at) continue;
      ++row.Steps;
      row.Bytes += sizes[p];
      at = newNames[p];
      row.Path += " -> " + at;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string FormatPlanTable(const std::vector<PlanRow>& rows, uint64_t packagesTotal, size_t packageCount) {
  size_t width = 4;  // "from"
  for (const PlanRow& r : rows) width = std::max(width, r.From.size());
  char line[512];
  std::string out;
  std::snprintf(line, sizeof line, "  %-*s  %5s  %15s  %s\n", int(width), "from", "steps", "bytes", "path");
  out += line;
  for (const PlanRow& r : rows) {
    std::snprintf(line, sizeof line, "  %-*s  %5u  %15s  ", int(width), r.From.c_str(), unsigned(r.Steps),
                  Grouped(r.Bytes).c_str());
    out += line + r.Path + "\n";
  }
  std::snprintf(line, sizeof line, "  %-*s  %5s  %15s  %zu package%s\n", int(width), "total", "",
                Grouped(packagesTotal).c_str(), packageCount, packageCount == 1 ? "" : "s");
  out += line;
  return out;
}

}  // namespace wym::cli
