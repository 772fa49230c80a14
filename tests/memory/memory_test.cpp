// What the updater holds in memory is bounded by what the package can fill,
// measured by counting every allocation: a block size of 64 MiB costs no
// buffer of that size, a long lookup list is held packed (or not at all
// after the rule that found the folder), and a long table costs a few times
// its bytes.
#include <gtest/gtest.h>

#include <string>

#include "memory/counting_new.h"
#include "package/package_test_support.h"
#include "patch/patch_fixture.h"

namespace wym {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

TEST(DiffMemoryTest, BlockSizeBoundsLengthsNotMemory) {
  const uint32_t block = 64u << 20;
  struct Case {
    std::string diff;
    ResultCode result;
  } cases[] = {
      // One literal block whose data ends after 65 KB.
      {test::Diff(110, block, block).LiteralBlock(std::string(65000, 'x')).Bytes(), kResultReadFailed},
      // A copy of a block from a small old file.
      {test::Diff(110, block, block).CopyBlock(0).End().Bytes(), kResultOldReadFailed},
      // Literal bytes far shorter than the block, and a copy of them.
      {test::Diff(110, block, 300000).LiteralBytes(std::string(200000, 'y')).CopyBytes(0, 100000).End().Bytes(),
       kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    test::PatchFixture f;
    test::PeakScope scope;
    EXPECT_EQ(c.result, f.Update(c.diff, std::string(100000, 'o')));
    EXPECT_LT(scope.Peak(), kMiB);
    if (c.result == kResultOk) {
      EXPECT_EQ(std::string(200000, 'y') + std::string(100000, 'o'), f.Installed("f.bin"));
    }
  }
}

class PackageMemoryTest : public test::PackageFixture {
 protected:
  // Applies the package from a container file, counting only what the
  // updater itself takes (no window: the test's one records every event);
  // the peak of that.
  size_t PeakOfApplying(const tools::Bytes& package, ResultCode* result) {
    state.Ui = nullptr;
    state.Unattended = 1;
    dir.WriteFile("container.bin", std::string(package.begin(), package.end()));
    FileStream stream(sys);
    EXPECT_EQ(0u, stream.OpenRead((dir / "container.bin").c_str(), kShareRead, kAttrNormal));
    record = PackageRecord();
    record.Size = package.size();
    test::PeakScope scope;
    *result = ApplyPackage(stream, record, state);
    return scope.Peak();
  }
};

tools::FolderRuleDescription LookupRule(size_t entries) {
  tools::FolderRuleDescription rule;
  rule.Kind = 4;
  tools::LookupEntryDescription skipped;
  skipped.Kind = 3;  // an entry of no known kind: read, and passed over
  rule.Lookups.assign(entries, skipped);
  return rule;
}

TEST_F(PackageMemoryTest, LookupListsArePackedOrNotKept) {
  InstallOld();
  // 200,000 entries of 6 bytes: a list of 1.2 MB, evaluated first.
  tools::PackageDescription spec = BasicSpec(200);
  spec.Rules.insert(spec.Rules.begin(), LookupRule(200000));
  const tools::Bytes first = Write(spec);
  ResultCode result = 0;
  EXPECT_LT(PeakOfApplying(first, &result), first.size() * 2 + kMiB);
  // The same list after the rule that found the folder is read through only.
  Reinstall();
  spec = BasicSpec(200);
  spec.Rules.push_back(LookupRule(200000));
  const tools::Bytes after = Write(spec);
  EXPECT_LT(PeakOfApplying(after, &result), kMiB);
  EXPECT_EQ(kResultOk, result);
  EXPECT_TRUE(NewInstalled());
}

TEST_F(PackageMemoryTest, TablesTakeAFewTimesTheirBytes) {
  InstallOld();
  tools::PackageDescription spec = BasicSpec(200);
  spec.IgnoreMissingDelete = 1;
  tools::EntryDescription del;
  del.Name = "x";  // the smallest delete entry: 18 bytes
  spec.Delete.assign(20000, del);
  const tools::Bytes package = Write(spec);
  ResultCode result = 0;
  EXPECT_LT(PeakOfApplying(package, &result), package.size() * 6 + kMiB);
  EXPECT_EQ(kResultOk, result);
}

}  // namespace
}  // namespace wym
