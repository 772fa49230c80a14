// wym build of a description with several old releases: every useful step
// between the releases is encoded, the smallest set of steps that keeps
// every user within max_steps is chosen, checked against the updater's own
// rules of which package it applies, and written as one self-extracting
// batch; the plan is printed as a table.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "model/run_state.h"
#include "tools/cli/archive.h"
#include "tools/cli/build_pair.h"
#include "tools/cli/codepage.h"
#include "tools/cli/files.h"
#include "tools/cli/host.h"
#include "tools/cli/plan.h"

namespace wym::cli {

namespace {

using encoder::Bytes;
using tools::Digest;
using tools::EntryDescription;
using tools::PackageDescription;

// The installed files as the updater sees them: package name -> fingerprint.
using Installed = std::map<std::string, Digest>;

struct Release {
  std::string Version;  // in the package's code page
  std::string Shown;    // UTF-8, for the table
  InputTree Tree;
  Installed Files;
};

// One encoded step.
struct Step {
  PackageDescription Tables;  // the three tables and the names, for the check
  Bytes Package;
};

// What the updater does with one package of a batch on an installation:
// its verification (update, delete, then add table), then the tables. The
// same rules as the updater's: a file that is already new counts as done,
// a package with nothing to do is passed over.
bool AppliesTo(const PackageDescription& p, const Installed& files) {
  auto fingerprint = [&](const EntryDescription& e) -> const Digest* {
    auto it = files.find(e.Name);
    return it == files.end() ? nullptr : &it->second;
  };
  const bool newDigests = p.HasNewDigests == 1;
  bool todo = false;
  for (const EntryDescription& e : p.Modify) {
    const Digest* f = fingerprint(e);
    if (!f) {
      if (p.IgnoreMissingOld != 1) return false;
      todo = true;  // passed over while applying, but not new: the package runs
      continue;
    }
    if (*f == e.OldDigest) {
      todo = true;
      continue;
    }
    if (!(newDigests && *f == e.NewDigest)) return false;
  }
  for (const EntryDescription& e : p.Delete) {
    const Digest* f = fingerprint(e);
    if (!f) {
      if (p.IgnoreMissingDelete != 1) return false;
      continue;
    }
    if (*f != e.OldDigest) return false;
    todo = true;
  }
  for (const EntryDescription& e : p.Add) {
    const Digest* f = fingerprint(e);
    if (!f) {
      todo = true;
      continue;
    }
    if (newDigests && *f == e.NewDigest) continue;
    if (p.OverwriteExisting == 0) return false;
    todo = true;
    if (newDigests) break;  // the later add entries are not looked at
  }
  return todo;
}

void Apply(const PackageDescription& p, Installed& files) {
  for (const EntryDescription& e : p.Modify)
    if (files.count(e.Name)) files[e.Name] = e.NewDigest;
  for (const EntryDescription& e : p.Add) files[e.Name] = e.NewDigest;
  for (const EntryDescription& e : p.Delete) files.erase(e.Name);
}

// Every file the package makes is new, nothing it deletes is there.
bool AtNewVersion(const PackageDescription& p, const Installed& files) {
  if (p.HasNewDigests != 1) return false;
  for (const auto* table : {&p.Modify, &p.Add})
    for (const EntryDescription& e : *table) {
      auto it = files.find(e.Name);
      if (it == files.end() || it->second != e.NewDigest) return false;
    }
  for (const EntryDescription& e : p.Delete)
    if (files.count(e.Name)) return false;
  return true;
}

// Runs the batch, as the updater would, on every release: each old one must
// end exactly at the new one by the steps its version names lead to, and
// the new one must be found up to date. Empty, or why not.
std::string CheckPlan(const std::vector<const Step*>& order, const std::vector<Release>& releases) {
  const Release& newest = releases.back();
  for (size_t r = 0; r < releases.size(); ++r) {
    Installed files = releases[r].Files;
    std::string at = releases[r].Version;
    for (const Step* s : order) {
      const bool applies = AppliesTo(s->Tables, files);
      if (applies != (s->Tables.OldVersionName == at))
        return releases[r].Shown +
               (applies ? " would also take the step from another version" : " would not take its own step");
      if (!applies) continue;
      Apply(s->Tables, files);
      at = s->Tables.NewVersionName;
    }
    if (files != newest.Files) return releases[r].Shown + " would not end as the new release";
  }
  for (const Step* s : order)
    if (s->Tables.NewVersionName == newest.Version && !AtNewVersion(s->Tables, newest.Files))
      return "the new release would not be found up to date";
  return "";
}

bool FingerprintTree(const LoadedDescription& d, Release* release, std::string* error) {
  for (const auto& [name, file] : release->Tree.Files) {
    std::string packaged = name;
    for (char& c : packaged)
      if (c == '/') c = '\\';
    std::string bytes;
    if (!FromUtf8(packaged, d.CodePage, &bytes)) bytes = packaged;  // reported by the pair's checks
    Digest digest{};
    if (!FileFingerprint(file, d.Package.VerifyMethod, &digest, error)) return false;
    release->Files[bytes] = digest;
  }
  return true;
}

std::string ShownVersion(const std::string& bytes, uint32_t codePage) {
  std::string utf8;
  return Recode(bytes, codePage, 65001, &utf8) ? utf8 : bytes;
}

}  // namespace

int RunBatchBuild(const BuildArgs& args, LoadedDescription& d) {
  const CommonOptions& options = args.Common;
  std::string error;
  Findings findings;
  findings.Warnings = d.Warnings;
  if (args.PackageOnly)
    return Fail(d.Path + ": a description with [[from]] tables makes a batch; --package-only makes one package");
  if (!CheckOutputTarget(args.Output, &error)) findings.Errors.push_back(error);
  const bool extendedLayout = args.Layout.empty() ? d.ExtendedLayout : args.Layout == "extended";

  // The releases, oldest first, then the new one; archives are unpacked
  // into temporary folders that live as long as the build.
  std::vector<std::unique_ptr<UnpackedArchive>> unpacked;
  std::vector<Release> releases(d.From.size() + 1);
  auto folderOf = [&](const std::string& folder, const std::string& archive, std::string* root) {
    if (archive.empty()) {
      *root = folder;
      return true;
    }
    unpacked.push_back(std::make_unique<UnpackedArchive>());
    if (!unpacked.back()->Unpack(archive, &error)) return false;
    *root = unpacked.back()->Root();
    return true;
  };
  for (size_t i = 0; i <= d.From.size(); ++i) {
    const bool isNew = i == d.From.size();
    Release& r = releases[i];
    r.Version = isNew ? d.Package.NewVersionName : d.From[i].Version;
    r.Shown = ShownVersion(r.Version, d.CodePage);
    std::string root;
    if (!folderOf(isNew ? d.NewFolder : d.From[i].Folder, isNew ? d.NewArchive : d.From[i].Archive, &root))
      return Fail(error);
    WalkTree(root, &r.Tree, &findings);
  }
  if (!findings.Errors.empty()) return Report(findings, options) ? 0 : 1;

  // The steps worth encoding: straight to the new release from every old
  // one, and between old releases when a user may take more than one step.
  const size_t n = d.From.size();
  struct Candidate {
    size_t From, To;
    PairPlan Plan;
  };
  std::vector<Candidate> candidates;
  bool holdsUpdates = false;
  std::set<std::string> warnings(findings.Warnings.begin(), findings.Warnings.end());
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = (d.MaxSteps > 1 ? i + 1 : n); j <= n; ++j) {
      Candidate c{i, j, {}};
      Findings pair;
      if (!PlanPair(d, releases[i].Tree, releases[j].Tree, &c.Plan, &pair, &error)) return Fail(error);
      if (j == n) {
        // The steps to the new release must all be made: their problems are the build's.
        for (const std::string& e : pair.Errors) findings.Errors.push_back(e);
        for (const std::string& w : pair.Warnings)
          if (warnings.insert(w).second) findings.Warnings.push_back(w);
        names.insert(names.end(), c.Plan.Names.begin(), c.Plan.Names.end());
      } else if (!pair.Errors.empty()) {
        continue;  // a step between old releases that cannot be made is left out
      }
      holdsUpdates = holdsUpdates || c.Plan.HoldsUpdates;
      candidates.push_back(std::move(c));
    }
  Bytes stubBytes;
  PrepareStub(args.Stub, extendedLayout && holdsUpdates, d, &stubBytes, &findings);
  CheckSignable(args, stubBytes, &findings);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  CheckNamesAreAscii(names, d.CodePage, &findings);
  if (!Report(findings, options)) return 1;

  for (Release& r : releases)
    if (!FingerprintTree(d, &r, &error)) return Fail(error);

  std::vector<std::vector<uint64_t>> cost(n, std::vector<uint64_t>(n + 1, kNoStep));
  std::map<std::pair<size_t, size_t>, Step> steps;
  for (const Candidate& c : candidates) {
    Step& s = steps[{c.From, c.To}];
    s.Tables = d.Package;
    s.Tables.OldVersionName = releases[c.From].Version;
    s.Tables.NewVersionName = releases[c.To].Version;
    if (!EncodePair(d, releases[c.From].Tree, releases[c.To].Tree, c.Plan, extendedLayout, options, &s.Tables,
                    &error) ||
        !FinishPackage(d, &s.Tables, &s.Package, &error))
      return Fail(error);
    cost[c.From][c.To] = s.Package.size();
    if (options.Verbose)
      std::fprintf(stderr, "wym: step %s -> %s: %llu bytes\n", releases[c.From].Shown.c_str(),
                   releases[c.To].Shown.c_str(), (unsigned long long)s.Package.size());
  }

  // The smallest plan whose packages the updater takes as planned.
  std::vector<const Step*> order;
  std::string why;
  bool found = false;
  for (const BatchPlan& plan : RankPlans(cost, d.MaxSteps, 64)) {
    order.clear();
    for (const auto& [from, to] : PlanOrder(plan)) order.push_back(&steps.at({from, to}));
    why = CheckPlan(order, releases);
    if (why.empty()) {
      found = true;
      break;
    }
  }
  if (!found) return Fail(d.Path + ": no plan of these releases works: " + why);

  std::vector<Bytes> packages;
  std::vector<std::string> oldNames, newNames;
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  for (const Step* s : order) {
    packages.push_back(s->Package);
    oldNames.push_back(ShownVersion(s->Tables.OldVersionName, d.CodePage));
    newNames.push_back(ShownVersion(s->Tables.NewVersionName, d.CodePage));
    sizes.push_back(s->Package.size());
    total += s->Package.size();
  }
  const bool lmp2 = total > 0xFFFFFFFFull - kSelfExtractOffset - (1u << 20);
  Bytes container, output;
  if (!tools::WriteBatch(packages, lmp2, &container, &error)) return Fail(error);
  if (!MakeUpdateFile(stubBytes, container, &output, &error)) return Fail(error);
  if (!SignIfAsked(args, d, &output, &error)) return error.empty() ? 1 : Fail(error);
  if (!WriteWholeFile(args.Output, output, &error, true)) return Fail(error);

  if (!options.Quiet) {
    uint64_t direct = 0, chain = 0;
    for (size_t i = 0; i < n; ++i) direct += cost[i][n];
    for (size_t i = 0; i < n && chain != kNoStep; ++i) {
      const uint64_t c = cost[i][i + 1];
      chain = c == kNoStep ? kNoStep : chain + c;
    }
    std::printf("%s: batch of %zu packages for %zu old releases (max_steps %d), %llu bytes\n", args.Output.c_str(),
                packages.size(), n, d.MaxSteps, (unsigned long long)output.size());
    std::fputs(FormatPlanTable(PlanFromPackages(oldNames, newNames, sizes), total, packages.size()).c_str(), stdout);
    std::printf("  all direct packages: %llu bytes", (unsigned long long)direct);
    if (d.MaxSteps > 1 && chain != kNoStep) std::printf("; one chain: %llu bytes", (unsigned long long)chain);
    std::printf("\n");
  }
  return 0;
}

}  // namespace wym::cli
