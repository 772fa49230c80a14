// What the updater holds in memory is bounded by what the package can fill,
// measured by counting every allocation: a block size of 64 MiB costs no
// buffer of that size, a long lookup list is held packed (or not at all
// after the rule that found the folder), and a long table costs a few times
// its bytes, and so does a batch table of 65,535 packages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/counting_new.h"
#include "package/package_test_support.h"
#include "patch/extended_frames.h"
#include "patch/extended_layouts.h"
#include "patch/patch_fixture.h"
#include "run/run_driver.h"
#include "model/run_ui.h"
#include "tools/encoder/lzma_coder.h"
#include "tools/writer/package_writer.h"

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

// The old file and a new file that is only hashed, for the extended
// layout's frames.
struct HashedApply {
  struct : DiffOldFile {
    const std::string* old;
    bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
      if (position > old->size() || count > old->size() - position) return false;
      std::memcpy(buffer, old->data() + position, count);
      return true;
    }
  } oldFile;
  struct : DiffOutput {
    uint64_t written = 0, hash = 14695981039346656037ull;  // FNV-1a of the bytes
    bool Write(const void* b, uint32_t n) override {
      for (uint32_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(b)[i]) * 1099511628211ull;
      written += n;
      return true;
    }
  } out;
  struct : DiffMonitor {
  } monitor;
  size_t peak = 0;

  ResultCode Run(DiffInput& input, const std::string& old, uint64_t size) {
    oldFile.old = &old;
    test::PeakScope scope;
    const ResultCode r = ApplyDiff(DiffStreams{input, oldFile, out, monitor, size}, AllDiffLayouts());
    peak = scope.Peak();
    return r;
  }
};

// The extended layout's frame buffer is as large as the frames the data
// really delivers: a block size of 64 MiB, or a frame that says it holds
// nearly as much, costs no buffer of that size.
TEST(DiffMemoryTest, ExtendedFramesTakeWhatTheDataHolds) {
  const uint32_t block = 64u << 20;
  const std::string old(100000, 'o');
  std::vector<test::Entry> entries;
  for (int k = 0; k < 2000; ++k) entries.push_back({k == 0 ? 0 : -32, 32, std::string(k % 7, 'l')});
  uint64_t newSize = 0;
  for (const test::Entry& e : entries) newSize += e.add + e.literal.size();
  const test::Frame frame = test::Frame::Make(entries, std::string(2000 * 32, '\0'));
  test::Frame claims = frame;
  claims.fieldBytes = block - 100000;  // the data ends some 65 KB on
  const std::string head = std::string("WYF ") + test::Le(kExtendedDiffVersion, 2);
  struct Case {
    std::string diff;
    ResultCode result;
  } cases[] = {
      {head + test::Data(newSize, {frame}, block), kResultOk},
      {head + test::Data(newSize, {claims}, block) + std::string(65000, 'x'), kResultReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    test::MemoryInput input(c.diff);
    HashedApply apply;
    EXPECT_EQ(c.result, apply.Run(input, old, c.diff.size()));
    EXPECT_LT(apply.peak, kMiB);
    if (c.result == kResultOk) {
      EXPECT_EQ(newSize, apply.out.written);
    }
  }
}

// A frame of some 20 MiB whose every part is long (entry fields, literal
// bytes, run lengths): read part by part it costs about the 1 MiB buffer,
// and it makes the very bytes that holding it whole makes.
TEST(DiffMemoryTest, LongFramesAreReadPartByPart) {
  std::string old(4096, '\0');
  for (size_t i = 0; i < old.size(); ++i) old[i] = char(i * 13 + (i >> 8));
  std::vector<test::Entry> entries;
  std::string adds;
  uint64_t newSize = 0, cursor = 0;
  for (uint32_t k = 0; k < 1500000; ++k) {
    const uint64_t add = 8 + k % 9, at = (uint64_t(k) * 61) % 3000;
    entries.push_back({int64_t(at) - int64_t(cursor), add, std::string(k % 6, char('a' + k % 26))});
    for (uint64_t i = 0; i < add; ++i) adds += char(i % 3 == 0 ? (k + i) & 0xFF : 0);
    cursor = at + add + k % 6;
    newSize += add + k % 6;
  }
  const test::Frame frame = test::Frame::Make(entries, adds);
  ASSERT_GT(frame.fieldBytes, 4 * kMiB);
  ASSERT_GT(frame.literalBytes, 2 * kMiB);
  ASSERT_GT(frame.runBytes, 4 * kMiB);
  const std::string frames = test::Data(newSize, {frame}, 64u << 20);
  // The later version's frames as they are (no LZMA, no image) go the same way.
  for (const std::string& diff : {std::string("WYF ") + test::Le(kExtendedDiffVersion, 2) + frames,
                                  std::string("WYF ") + test::Le(kExeDiffVersion, 2) + frames.substr(0, 12) +
                                      std::string(2, '\0') + frames.substr(12)}) {
    HashedApply streamed, held;
    test::MemoryInput forking(diff), once(diff, 0, false);
    ASSERT_EQ(kResultOk, streamed.Run(forking, old, diff.size()));
    ASSERT_EQ(kResultOk, held.Run(once, old, diff.size()));
    EXPECT_GT(forking.forked, 0);
    EXPECT_EQ(newSize, streamed.out.written);
    EXPECT_EQ(held.out.hash, streamed.out.hash);
    EXPECT_LT(streamed.peak, 2 * kMiB);
    EXPECT_GT(held.peak, 10 * kMiB);  // data that cannot be read twice is held whole
  }
  // The later version's frames coded by LZMA: each fork decodes the stream
  // again in a window of its own, so the frame still costs no more than a
  // few windows.
  const std::string body = std::string(1, '\0') + frames.substr(12);  // no image
  encoder::Bytes props, coded;
  std::string error;
  ASSERT_TRUE(encoder::LzmaCompress(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1u << 16, &props,
                                    &coded, &error))
      << error;
  const std::string diff = std::string("WYF ") + test::Le(kExeDiffVersion, 2) + frames.substr(0, 12) +
                           std::string(1, '\1') + test::Le(coded.size(), 8) + std::string(props.begin(), props.end()) +
                           std::string(coded.begin(), coded.end());
  HashedApply streamed, held, plain;
  test::MemoryInput forking(diff), once(diff, 0, false);
  ASSERT_EQ(kResultOk, streamed.Run(forking, old, diff.size()));
  ASSERT_EQ(kResultOk, held.Run(once, old, diff.size()));
  EXPECT_EQ(1, forking.forked);  // at the stream's start; the parts fork that one
  EXPECT_EQ(newSize, streamed.out.written);
  EXPECT_EQ(held.out.hash, streamed.out.hash);
  EXPECT_LT(streamed.peak, 10 * kMiB);
  EXPECT_GT(held.peak, 16 * kMiB);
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
    EXPECT_EQ(kErrSuccess, stream.OpenRead((dir / "container.bin").c_str(), kShareRead, kAttrNormal));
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
  ResultCode result = kResultOk;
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

// A package of some 65 KB whose one frame really inflates to 64 MiB: the
// updater reads it part by part from the package, each part through its
// own inflater, in a few MiB; and a long frame stored plainly, each part
// from its own place in the package.
TEST_F(PackageMemoryTest, LongFramesAreReadPartByPartFromThePackage) {
  AddExtendedDiffLayouts(ProgramDiffLayouts());
  std::string pattern(4u << 20, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 7 + (i >> 12));
  struct Case {
    std::string bytes;
    uint8_t compressed;
    size_t packageBelow;
  } cases[] = {
      {std::string((64u << 20) - 64, '\0'), 1, 100000},
      {pattern, 0, pattern.size() + 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.compressed));
    Reinstall();
    const std::string diff = std::string("WYF ") + test::Le(kExtendedDiffVersion, 2) +
                             test::Data(c.bytes.size(), {test::Frame::Make({{0, 0, c.bytes}}, "")}, 64u << 20);
    tools::PackageDescription spec = BasicSpec(200);
    spec.DataCompressed = c.compressed;
    spec.Modify[0].Data.assign(diff.begin(), diff.end());
    spec.Modify[0].NewDigest = test::Md5Text(c.bytes);
    const tools::Bytes package = Write(spec);
    EXPECT_LT(package.size(), c.packageBelow);
    ResultCode result = kResultBadDiff;
    EXPECT_LT(PeakOfApplying(package, &result), 3 * kMiB);
    EXPECT_EQ(kResultOk, result);
    EXPECT_TRUE(dir.ReadFile("app\\mod.txt") == c.bytes);
  }
}

TEST_F(PackageMemoryTest, TablesTakeAFewTimesTheirBytes) {
  InstallOld();
  tools::PackageDescription spec = BasicSpec(200);
  spec.IgnoreMissingDelete = 1;
  tools::EntryDescription del;
  del.Name = "x";  // the smallest delete entry: 18 bytes
  spec.Delete.assign(20000, del);
  const tools::Bytes package = Write(spec);
  ResultCode result = kResultOk;
  EXPECT_LT(PeakOfApplying(package, &result), package.size() * 6 + kMiB);
  EXPECT_EQ(kResultOk, result);
}

// A window that answers nothing and keeps nothing.
class SilentUi : public RunUi {
 public:
  void Notify(uint32_t, uintptr_t) override {}
  void NotifyFinal(uint32_t, uintptr_t) override {}
  bool AskYesNo(const char*, const char*) override { return false; }
  ResultCode PasswordDialog(RunState&) override { return kResultOk; }
  ResultCode FolderDialog(RunState&) override { return kResultOk; }
  void ShowDocument(const char*) override {}
  void MakeWindowFont(const char*, int32_t) override {}
};

size_t gHandled = 0;
ResultCode CountingHandler(FileStream&, PackageRecord&, RunState&) {
  ++gHandled;
  return kResultOk;
}

TEST(BatchMemoryTest, RecordsTakeAFewTimesTheirTableBytes) {
  // The largest batch table: 65,535 entries of 8 bytes, each naming the one
  // small package behind the table.
  const size_t count = 65535;
  const uint64_t tableSize = 6 + 8 * uint64_t(count);
  std::vector<tools::BatchEntry> entries(count, tools::BatchEntry{kSelfExtractOffset + tableSize, 4});
  tools::Bytes container, file;
  std::string error;
  ASSERT_TRUE(tools::WriteBatchTable(entries, false, &container, &error)) << error;
  const char wym[] = "WYM ";
  container.insert(container.end(), wym, wym + 4);
  ASSERT_TRUE(tools::MakeSelfExtract(tools::Bytes(0x1000, 0xCC), container, &file, &error)) << error;
  test::TempDir dir;
  dir.WriteFile("upd.exe", std::string(file.begin(), file.end()));

  RunState state;
  SilentUi ui;
  state.Sys = &DefaultPlatform();
  state.Ui = &ui;
  AllocateTexts(state);
  CopyText(state.ContainerPath, (dir / "upd.exe").c_str());
  gHandled = 0;
  size_t peak = 0;
  {
    test::PeakScope scope;
    RunPackages(state, CountingHandler);
    peak = scope.Peak();
  }
  EXPECT_EQ(count, gHandled);
  // A record with 260-byte name buffers took 568 bytes, 71 times its 8 table bytes.
  EXPECT_LT(peak, tableSize * 16 + kMiB);
  FreeTexts(state);
}

}  // namespace
}  // namespace wym
