// The applier of the extended layout over memory: what a frame means, and
// that every damaged field ends in its result code without a stray write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "patch/diff_format.h"
#include "patch/extended_diff.h"
#include "extended_frames.h"

namespace wym {
namespace {

using test::Data;
using test::Entry;
using test::Frame;
using test::Le;
using test::Varint;

using Input = test::MemoryInput;

class Old : public DiffOldFile {
 public:
  explicit Old(const std::string& d) : d_(d) {}
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    if (failReads || position > d_.size() || count > d_.size() - position) return false;
    std::memcpy(buffer, d_.data() + position, count);
    return true;
  }
  bool failReads = false;

 private:
  std::string d_;
};

class Out : public DiffOutput {
 public:
  void Begin(const DiffHeader& h) override { header = h; }
  bool Write(const void* buffer, uint32_t count) override {
    if (failWrites) return false;
    bytes.append(static_cast<const char*>(buffer), count);
    return true;
  }
  DiffHeader header = {};
  std::string bytes;
  bool failWrites = false;
};

class Monitor : public DiffMonitor {
 public:
  void Progress(uint32_t perMille) override { reports.push_back(perMille); }
  bool Cancelled() override { return ++asked > cancelAfter; }
  std::vector<uint32_t> reports;
  int asked = 0, cancelAfter = 1 << 30;
};

const std::string kOld = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 bytes

struct Outcome {
  ResultCode result;
  std::string out;
  std::vector<uint32_t> progress;
};
Outcome Apply(const std::string& data, const std::string& old = kOld, bool failOld = false, bool failWrite = false,
              int cancelAfter = 1 << 30) {
  Input in(data);
  Old o(old);
  o.failReads = failOld;
  Out w;
  w.failWrites = failWrite;
  Monitor m;
  m.cancelAfter = cancelAfter;
  ResultCode r = ApplyExtendedDiff(DiffStreams{in, o, w, m, data.size()});
  return {r, w.bytes, m.reports};
}

// The meaning of one frame: the cursor moves by the change, follows the new
// file through literal bytes, and a carry group adds two bytes as one number.
TEST(ExtendedApplier, AFrameAddsToTheOldFileAndFollowsItsAlignment) {
  std::string adds = std::string(3, '\0') + "\x01" + std::string(2, '\0')  // entry 1: DEF GHI, +1 on G
                     + "\xFF\x01" + std::string(2, '\0');                  // entry 2: "YZ01", YZ + 0x01FF
  Frame f = Frame::Make({{3, 6, "ab"}, {14, 4, ""}, {0, 0, "!"}}, adds);
  Outcome o = Apply(Data(13, {f}));
  ASSERT_EQ(o.result, kResultOk);
  // Entry 1: cursor 3, "DEFGHI" with G + 1, then "ab"; the cursor ends at 11.
  // Entry 2: cursor 11 + 14 = 25, "Z012", where "Z0" read as 0x305A plus
  // 0x01FF is 0x3259, "Y2". Entry 3: a literal byte only.
  EXPECT_EQ(o.out,
            "DEFHHIab"
            "Y212"
            "!");
}

TEST(ExtendedApplier, EmptyNewFileAndSeveralFrames) {
  EXPECT_EQ(Apply(Data(0, {})).result, kResultOk);
  Frame a = Frame::Make({{0, 4, ""}}, std::string(4, '\0'));
  Frame b = Frame::Make({{4, 4, "xy"}}, std::string(4, '\0'));
  Outcome o = Apply(Data(10, {a, b}));
  ASSERT_EQ(o.result, kResultOk);
  EXPECT_EQ(o.out, "ABCDIJKLxy");
}

TEST(ExtendedApplier, DamagedDataEndsInItsResultCode) {
  const Frame good = Frame::Make({{2, 4, "xy"}}, std::string(4, '\0'));
  auto with = [&](auto change) {
    Frame f = good;
    change(f);
    return f;
  };
  struct Case {
    const char* what;
    std::string data;
    ResultCode result;
  } cases[] = {
      {"header cut short", Le(256, 4) + Le(6, 4), kResultReadFailed},
      {"block size below the least", Data(6, {good}, kExtendedMinBlockSize - 1), kResultBadDiff},
      {"block size above 64 MiB", Data(6, {good}, kMaxDiffBlockSize + 1), kResultBadDiff},
      {"new size beyond any file", Le(256, 4) + Le(uint64_t(1) << 62, 8) + Varint(0), kResultBadDiff},
      {"no end of frames", Data(6, {good}).substr(0, Data(6, {good}).size() - 1), kResultReadFailed},
      {"frame header cut short", Le(256, 4) + Le(6, 8) + Varint(1) + Varint(3), kResultReadFailed},
      {"varint of eleven bytes", Le(256, 4) + Le(6, 8) + std::string(10, '\x80') + "\x01", kResultBadDiff},
      {"fields above the block", Data(6, {with([](Frame& f) { f.fieldBytes = 300; })}), kResultBadDiff},
      {"literal above the block", Data(6, {with([](Frame& f) { f.literalBytes = 255; })}), kResultBadDiff},
      {"runs above the block", Data(6, {with([](Frame& f) { f.runBytes = 254; })}), kResultBadDiff},
      {"more entries than fields", Data(6, {with([](Frame& f) { f.count = 2; })}), kResultBadDiff},
      {"more runs than their bytes", Data(6, {with([](Frame& f) { f.runCount = 2; })}), kResultBadDiff},
      {"fields longer than their lists", Data(6, {with([](Frame& f) {
                                                f.fields += '\0';
                                                f.fieldBytes++;
                                              })}),
       kResultBadDiff},
      {"literal lengths disagree", Data(6, {with([](Frame& f) {
                                          f.literal += 'z';
                                          f.literalBytes++;
                                        })}),
       kResultBadDiff},
      {"runs shorter than the adds", Data(6, {with([](Frame& f) { f.runs = Varint(3) + Varint(0); })}), kResultBadDiff},
      {"runs longer than the adds", Data(6, {with([](Frame& f) { f.runs = Varint(5) + Varint(0); })}), kResultBadDiff},
      {"frame past the new size", Data(5, {good}), kResultBadDiff},
      {"end before the new size", Data(7, {good}), kResultBadDiff},
      {"frame that writes nothing", Data(0, {Frame::Make({{0, 0, ""}}, "")}), kResultBadDiff},
      {"cursor change beyond any file", Data(6, {Frame::Make({{int64_t(1) << 62, 4, "xy"}}, std::string(4, '\0'))}),
       kResultBadDiff},
      {"add before the old file", Data(6, {Frame::Make({{-1, 4, "xy"}}, std::string(4, '\0'))}), kResultOldReadFailed},
      {"add past the old file", Data(6, {Frame::Make({{29, 4, "xy"}}, std::string(4, '\0'))}), kResultOldReadFailed},
      {"value bytes cut short",
       (Le(256, 4) + Le(4, 8) + Frame::Make({{0, 4, ""}}, "\x01\x01\x01\x01").Bytes()).substr(0, 12 + 13),
       kResultReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Apply(c.data);
    EXPECT_EQ(o.result, c.result);
    EXPECT_LE(o.out.size(), 6u);
  }
}

// Data whose forks read other bytes than it: cut short, or changed.
class TwoFacedInput : public DiffInput {
 public:
  TwoFacedInput(const std::string& data, const std::string& forksSee) : data_(data), other_(forksSee) {}
  bool Read(void* buffer, uint32_t count) override {
    if (!data_.Read(buffer, count)) return false;
    at_ += count;
    return true;
  }
  DiffInput* Fork() override { return new Input(other_, at_); }

 private:
  Input data_;
  std::string other_;
  size_t at_ = 0;
};

// A frame longer than the frame buffer is checked front to back and then
// read part by part through forks of the data: it ends as the same frame
// held whole ends, damaged or not.
TEST(ExtendedApplier, LongFramesEndAsHeldOnes) {
  std::vector<Entry> entries;
  std::string adds;
  uint64_t size = 0;
  for (int k = 0; k < 200000; ++k) {
    entries.push_back({k == 0 ? 3 : -int64_t(6 + k % 3), 6, std::string(k % 3, char('a' + k % 26))});
    adds += std::string(1, char(k & 0x7F)) + std::string(4, '\0') + "\x01";
    size += 6 + k % 3;
  }
  const Frame good = Frame::Make(entries, adds);
  ASSERT_GT(good.fieldBytes + good.literalBytes + good.runBytes, 1u << 20);
  const uint32_t block = 4u << 20;
  auto with = [&](auto change) {
    Frame f = good;
    change(f);
    return Data(size, {f}, block);
  };
  const std::string intact = Data(size, {good}, block);
  struct Case {
    const char* what;
    std::string data;
    ResultCode result;
  } cases[] = {
      {"intact", intact, kResultOk},
      {"cut inside the frame", intact.substr(0, intact.size() / 2), kResultReadFailed},
      {"fields longer than their lists", with([](Frame& f) {
         f.fields += '\0';
         f.fieldBytes++;
       }),
       kResultBadDiff},
      {"fields longer than their lists and the frame cut short", with([](Frame& f) {
                                                                   f.fields += '\0';
                                                                   f.fieldBytes++;
                                                                 }).substr(0, intact.size() / 2),
       kResultReadFailed},
      {"literal lengths disagree", with([](Frame& f) {
         f.literal += 'z';
         f.literalBytes++;
       }),
       kResultBadDiff},
      {"runs longer than the adds", with([](Frame& f) {
         f.runs = Varint(1) + f.runs;
         f.runBytes++;
       }),
       kResultBadDiff},
      {"value bytes cut short", intact.substr(0, intact.size() - 1000), kResultReadFailed},
  };
  Old old(kOld);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input forking(c.data), once(c.data, 0, false);
    Out streamed, held;
    Monitor m1, m2;
    EXPECT_EQ(c.result, ApplyExtendedDiff(DiffStreams{forking, old, streamed, m1, 0}));
    EXPECT_EQ(c.result, ApplyExtendedDiff(DiffStreams{once, old, held, m2, 0}));
    EXPECT_EQ(1, forking.forked);  // one at the frame, the other parts forked from it
    EXPECT_EQ(held.bytes, streamed.bytes);
    if (c.result == kResultOk) {
      EXPECT_EQ(size, streamed.bytes.size());
    }
  }
  std::string changed = intact;
  for (size_t at = 100; at < changed.size(); at += 997) changed[at] = char(changed[at] ^ 0x55);
  // Forks that find the data cut short fail as a read; forks that read
  // other bytes may make other bytes (the new file's digest tells them),
  // but never more than the new size.
  for (const std::string& forksSee : {intact.substr(0, intact.size() * 3 / 4), changed}) {
    SCOPED_TRACE(forksSee.size());
    TwoFacedInput in(intact, forksSee);
    Out w;
    Monitor m;
    const ResultCode r = ApplyExtendedDiff(DiffStreams{in, old, w, m, 0});
    if (forksSee.size() < intact.size()) {
      EXPECT_EQ(kResultReadFailed, r);
    }
    EXPECT_LE(w.bytes.size(), size);
  }
}

TEST(ExtendedApplier, FailedChannelsAndCancel) {
  const std::string data = Data(6, {Frame::Make({{2, 4, "xy"}}, std::string(4, '\0'))});
  EXPECT_EQ(Apply(data, kOld, true).result, kResultOldReadFailed);
  EXPECT_EQ(Apply(data, kOld, false, true).result, kResultNewWriteFailed);
  EXPECT_EQ(Apply(data, kOld, false, false, 0).result, kResultCancelled);
}

// A long add range goes through in pieces, with progress by bytes written
// and a cancel between them; memory stays the block buffer and a fixed
// scratch area.
TEST(ExtendedApplier, LongRangesGoInPiecesWithProgress) {
  std::string old(300000, 'q');
  for (size_t i = 0; i < old.size(); ++i) old[i] = char(i * 13);
  const std::string data = Data(old.size(), {Frame::Make({{0, old.size(), ""}}, std::string(old.size(), '\0'))});
  Outcome o = Apply(data, old);
  ASSERT_EQ(o.result, kResultOk);
  EXPECT_EQ(o.out, old);
  // 0 after the header, a rise with each piece, then the value at the end once more.
  ASSERT_GE(o.progress.size(), 11u);
  EXPECT_EQ(o.progress.front(), 0u);
  EXPECT_EQ(o.progress[1], 109u);  // 32768 of 300000 bytes
  EXPECT_EQ(o.progress[o.progress.size() - 2], 1000u);
  EXPECT_EQ(o.progress.back(), 1000u);
  for (size_t k = 1; k + 1 < o.progress.size(); ++k) EXPECT_GT(o.progress[k], o.progress[k - 1]);
  // Cancelled after the second piece: no more than two pieces were written.
  Outcome c = Apply(data, old, false, false, 2);
  EXPECT_EQ(c.result, kResultCancelled);
  EXPECT_LE(c.out.size(), 2u * 32768);
  EXPECT_GT(c.out.size(), 0u);
}

// The header goes to the output once it is read, with the new size; a
// header that fails sends no progress at all.
TEST(ExtendedApplier, TheHeaderGoesOutBeforeAnyByte) {
  Input in(Data(6, {Frame::Make({{2, 4, "xy"}}, std::string(4, '\0'))}, 128));
  Old o(kOld);
  Out w;
  Monitor m;
  ASSERT_EQ(ApplyExtendedDiff(DiffStreams{in, o, w, m, 0}), kResultOk);
  EXPECT_EQ(w.header.Version, kExtendedDiffVersion);
  EXPECT_EQ(w.header.BlockSize, 128u);
  EXPECT_EQ(w.header.NewSize, 6u);
  EXPECT_EQ(m.reports, (std::vector<uint32_t>{0, 666, 1000, 1000}));
  EXPECT_TRUE(Apply(Le(256, 4) + Le(6, 4)).progress.empty());
}

}  // namespace
}  // namespace wym
