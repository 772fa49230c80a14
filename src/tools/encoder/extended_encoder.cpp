// The encoder of the extended layout (see patch/extended_diff.h): regions
// of the new file that follow the old file at one alignment, byte by byte
// corrected by an add stream, and literal bytes between them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "patch/diff_format.h"
#include "patch/extended_diff.h"
#include "tools/encoder/extended_encoder.h"
#include "tools/encoder/old_index_impl.h"

namespace wym::encoder {

namespace {

constexpr size_t kLookahead = 256u << 10;
// A region's score: what a matching byte gains, what a changed one costs
// (measured: other weights only made the data larger).
constexpr int64_t kMatchGain = 1;
constexpr int64_t kMismatchCost = 1;

// A view of the new file from a kept position onward: bytes are added at
// the front as the scan needs them and dropped behind the kept position.
class NewWindow {
 public:
  explicit NewWindow(ByteSource& source) : source_(source) {}

  // Loads bytes up to position end (or the file's end); false on a read error.
  bool Load(uint64_t end) {
    while (base_ + buf_.size() < end && !eof_) {
      size_t have = buf_.size();
      size_t want = size_t(std::max<uint64_t>(end - (base_ + have), 1u << 20));
      buf_.resize(have + want);
      size_t got = 0;
      if (!source_.Read(buf_.data() + have, want, &got)) return false;
      buf_.resize(have + got);
      if (got == 0) eof_ = true;
    }
    return true;
  }
  // Bytes available from position i (at most the loaded ones).
  size_t Avail(uint64_t i) const { return i >= End() ? 0 : size_t(End() - i); }
  uint64_t End() const { return base_ + buf_.size(); }
  bool Eof() const { return eof_; }
  const uint8_t* At(uint64_t i) const { return buf_.data() + (i - base_); }
  uint8_t Byte(uint64_t i) const { return buf_[size_t(i - base_)]; }
  // Forgets the bytes before position keep, when that frees a worthwhile amount.
  void Keep(uint64_t keep) {
    size_t drop = size_t(keep - base_);
    if (drop < (8u << 20) || drop < buf_.size() / 2) return;
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(drop));
    base_ = keep;
  }

 private:
  ByteSource& source_;
  Bytes buf_;
  uint64_t base_ = 0;
  bool eof_ = false;
};

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
void Varint(Bytes& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}
uint64_t Zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }

// The runs of add bytes: pairs of (zero bytes, value bytes). Push takes one
// add byte; Bytes is what the run lengths take so far.
class RunLengths {
 public:
  void Push(uint8_t a) {
    if (a == 0) {
      if (values_ > 0) Close();
      ++zeros_;
    } else {
      ++values_;
    }
  }
  uint64_t Bytes() const { return closed_ + (zeros_ || values_ ? VarintSize(zeros_) + VarintSize(values_) : 0); }
  // Writes the pairs of adds into the two lists and the value bytes.
  static uint64_t Make(const encoder::Bytes& adds, encoder::Bytes& zeroList, encoder::Bytes& valueList,
                       encoder::Bytes& values) {
    uint64_t pairs = 0, zeros = 0, count = 0;
    for (size_t k = 0; k < adds.size();) {
      zeros = 0;
      while (k < adds.size() && adds[k] == 0) ++zeros, ++k;
      size_t from = k;
      while (k < adds.size() && adds[k] != 0) ++k;
      count = k - from;
      Varint(zeroList, zeros);
      Varint(valueList, count);
      values.insert(values.end(), adds.begin() + ptrdiff_t(from), adds.begin() + ptrdiff_t(k));
      ++pairs;
    }
    return pairs;
  }

 private:
  void Close() {
    closed_ += VarintSize(zeros_) + VarintSize(values_);
    zeros_ = values_ = 0;
  }
  uint64_t closed_ = 0, zeros_ = 0, values_ = 0;
};

// Lays the entries out in frames: fields, literal bytes, run lengths,
// value bytes. The add bytes of the entry that is still open wait in
// Pending until the entry is closed.
class FrameWriter {
 public:
  FrameWriter(Bytes& out, uint32_t blockSize, uint32_t firstFrame, const std::function<void(const Bytes&)>& written)
      : out_(out),
        block_(blockSize),
        limit_(firstFrame != 0 && firstFrame < blockSize ? firstFrame : blockSize),
        written_(written) {}

  Bytes& Pending() { return pending_; }
  // Counts the runs of the pending bytes appended since the last call.
  void PendingGrew() {
    for (; counted_ < pending_.size(); ++counted_) pendingRuns_.Push(pending_[counted_]);
  }
  uint64_t PendingRunBytes() const { return pendingRuns_.Bytes(); }

  // Closes the open entry: its add bytes are the pending ones. A literal
  // run longer than a frame holds goes on in entries of its own.
  void Entry(int64_t seek, const uint8_t* literal, uint64_t literalSize) {
    PendingGrew();
    uint64_t add = pending_.size();
    uint64_t runs = pendingRuns_.Bytes();
    for (;;) {
      uint64_t head = std::min<uint64_t>(literalSize, kMaxEntryLiteral);
      uint64_t fields = VarintSize(Zigzag(seek)) + VarintSize(add) + VarintSize(head);
      bool full = adds_.size() >= kMaxFrameAdd || Held() + fields + runs + head > limit_;
      if (full && !entries_.empty()) {
        Flush();
        continue;
      }
      if (fields + runs + head > limit_) {
        // An empty frame takes as much as it holds (a growing first frame
        // as much as it may, when its add bytes leave it room).
        const uint64_t room = limit_ > kMaxFields + runs ? limit_ : block_;
        head = std::min<uint64_t>(head, room - kMaxFields - runs);
        fields = VarintSize(Zigzag(seek)) + VarintSize(add) + VarintSize(head);
      }
      entries_.push_back({seek, add, head});
      fieldBytes_ += fields;
      runBytes_ += runs;
      literal_.insert(literal_.end(), literal, literal + head);
      adds_.insert(adds_.end(), pending_.begin(), pending_.end());
      pending_.clear();
      counted_ = 0;
      pendingRuns_ = RunLengths();
      literal += head;
      literalSize -= head;
      if (literalSize == 0) return;
      seek = 0;
      add = 0;
      runs = 0;
    }
  }

  void Finish() {
    if (!entries_.empty()) Flush();
    out_.push_back(0);
    if (written_) written_(out_);
  }

 private:
  static constexpr uint64_t kMaxFields = 30;  // three varints of at most 10 bytes
  static constexpr size_t kMaxFrameAdd = 16u << 20;
  static constexpr uint64_t kMaxEntryLiteral = 1u << 30;

  // What the frame buffer holds so far (the runs counted from above).
  uint64_t Held() const { return fieldBytes_ + literal_.size() + runBytes_; }

  void Flush() {
    Bytes zeroList, valueList, values;
    uint64_t pairs = RunLengths::Make(adds_, zeroList, valueList, values);
    Varint(out_, entries_.size());
    Varint(out_, fieldBytes_);
    Varint(out_, literal_.size());
    Varint(out_, pairs);
    Varint(out_, zeroList.size() + valueList.size());
    for (const ExtendedEntry& e : entries_) Varint(out_, Zigzag(e.Seek));
    for (const ExtendedEntry& e : entries_) Varint(out_, e.Add);
    for (const ExtendedEntry& e : entries_) Varint(out_, e.Extra);
    out_.insert(out_.end(), literal_.begin(), literal_.end());
    out_.insert(out_.end(), zeroList.begin(), zeroList.end());
    out_.insert(out_.end(), valueList.begin(), valueList.end());
    out_.insert(out_.end(), values.begin(), values.end());
    entries_.clear();
    literal_.clear();
    adds_.clear();
    fieldBytes_ = runBytes_ = 0;
    limit_ = limit_ < block_ / 2 ? limit_ * 2 : block_;
    if (written_) written_(out_);
  }

  Bytes& out_;
  uint64_t block_;
  uint64_t limit_;  // of the frame in hand: growing up to block_
  const std::function<void(const Bytes&)>& written_;
  std::vector<ExtendedEntry> entries_;
  uint64_t fieldBytes_ = 0, runBytes_ = 0;
  Bytes literal_, adds_, pending_;
  size_t counted_ = 0;
  RunLengths pendingRuns_;
};

}  // namespace

// The scan over the new file. The current region follows the old file at
// alignment d_ (old position = new position + d_); it reaches, for now, up
// to best_, the point where its running score (matches minus mismatches
// since the region's last exact match) was highest. Bytes past best_ are
// undecided: the region may still grow over them, or they become literal
// bytes, or the next region takes them by extending backward.
class ExtendedScanner {
 public:
  ExtendedScanner(const OldIndex::Impl& x, ByteSource& next, const ExtendedTuning& tuning, FrameWriter& out,
                  uint32_t blockSize, EncodeStats& stats)
      : x_(x),
        old_(tuning.Compare ? tuning.Compare : x.old.data()),
        oldSize_(int64_t(x.old.size())),
        win_(next),
        t_(tuning),
        out_(out),
        stats_(stats),
        slice_(std::min<uint64_t>(kAddStep, blockSize / 8)),
        runLimit_(blockSize / 4) {}

  bool Run(const std::function<void(uint64_t)>& progress, std::string* error) {
    if (t_.Follow) return Follow(*t_.Follow, error);
    uint64_t lastReport = 0;
    for (;;) {
      if (!win_.Load(i_ + kLookahead)) {
        *error = "reading the new file failed";
        return false;
      }
      if (win_.Avail(i_) == 0) break;
      if (progress && i_ - lastReport >= (4u << 20)) {
        lastReport = i_;
        progress(i_);
      }
      // Bytes that follow the current alignment: the region goes on.
      size_t m = AlignedRun(i_, d_);
      if (m > 0) {
        i_ += m;
        score_ += int64_t(m) * kMatchGain;
        if (score_ > bestScore_) {
          bestScore_ = score_;
          best_ = i_;
        }
        MakeAdds(false);
        continue;
      }
      // A mismatch: does an exact match elsewhere beat the current alignment?
      uint64_t pos = 0;
      size_t len = 0;
      if (!Search(i_, &pos, &len, error)) return false;
      if (len >= t_.MinMatch) {
        size_t aligned = AlignedCount(i_, d_, len);
        if (len >= aligned + t_.SwitchMargin) {
          Switch(i_, int64_t(pos) - int64_t(i_), len);
          continue;
        }
      }
      score_ -= kMismatchCost;
      ++i_;
      // Undecided bytes are held in memory: past a bound they become literal.
      if (i_ - best_ > t_.MaxUndecided) {
        CloseRegion(i_);
        regionStart_ = diffDone_ = best_ = i_;
        score_ = bestScore_ = 0;
      }
    }
    // The end: the region stops at its best point, the rest is literal.
    stats_.NewSize = win_.End();
    CloseRegion(win_.End());
    if (progress) progress(stats_.NewSize);
    return true;
  }

 private:
  bool OldAt(int64_t p) const { return p >= 0 && p < oldSize_; }

  // The frames of regions that an earlier scan chose; the new file is
  // held a few MB at a time, as in the scan.
  bool Follow(const std::vector<ExtendedRegion>& regions, std::string* error) {
    for (const ExtendedRegion& r : regions) {
      const uint64_t end = r.NewStart + r.Length;
      if (r.NewStart < best_ || !OldAt(int64_t(r.NewStart) + r.Alignment) || int64_t(end) + r.Alignment > oldSize_ ||
          !LiteralTo(r.NewStart, error)) {
        if (error->empty()) *error = "the regions do not fit the files";
        return false;
      }
      // A short region right after the current one at another alignment
      // (where the earlier scan left it for a few bytes that differed) joins
      // it when the current alignment matches the compared bytes there as
      // well.
      int64_t d = r.Alignment;
      const bool adjacent = r.NewStart == best_ && best_ > regionStart_;
      if (adjacent && d != d_ && r.Length <= kJoinMax && OldAt(int64_t(r.NewStart) + d_) &&
          int64_t(end) + d_ <= oldSize_) {
        if (!LoadTo(end, error)) return false;
        if (AlignedCount(r.NewStart, d_, r.Length) + t_.SwitchMargin > AlignedCount(r.NewStart, d, r.Length)) d = d_;
      }
      if (!adjacent || d != d_) {
        CloseRegion(r.NewStart);
        d_ = d;
        regionStart_ = diffDone_ = best_ = r.NewStart;
      }
      while (best_ < end) {
        const uint64_t to = std::min(end, best_ + kFollowStep);
        if (!LoadTo(to, error)) return false;
        best_ = to;
        MakeAdds(false);
      }
    }
    if (!LiteralTo(UINT64_MAX, error)) return false;
    stats_.NewSize = win_.End();
    CloseRegion(win_.End());
    return true;
  }

  // Loads the new file up to position to; false (with *error) on a read
  // error, or when the file ends before and must not (to: UINT64_MAX).
  bool LoadTo(uint64_t to, std::string* error, bool mayEnd = false) {
    if (!win_.Load(to)) {
      *error = "reading the new file failed";
      return false;
    }
    if (win_.End() < to && !mayEnd) {
      *error = "the regions do not fit the files";
      return false;
    }
    return true;
  }

  // Closes the current region and takes the bytes from its end up to to
  // (UINT64_MAX: the file's end) as literal, a few MB at a time; the last
  // of them stay undecided, for the next region to close.
  bool LiteralTo(uint64_t to, std::string* error) {
    for (;;) {
      const uint64_t step = best_ + kFollowStep;
      if (to <= step) return LoadTo(to, error);
      if (!LoadTo(step, error, to == UINT64_MAX)) return false;
      if (win_.End() < step) return true;
      CloseRegion(step);
      regionStart_ = diffDone_ = best_ = step;
    }
  }

  // Length of the run of bytes from i that equal the old file at alignment d.
  size_t AlignedRun(uint64_t i, int64_t d) {
    int64_t p = int64_t(i) + d;
    if (!OldAt(p)) return 0;
    size_t total = 0;
    for (;;) {
      size_t avail = win_.Avail(i + total);
      if (avail == 0) return total;
      size_t room = size_t(std::min<int64_t>(int64_t(avail), oldSize_ - (p + int64_t(total))));
      size_t m = MatchLength(old_ + p + total, room, win_.At(i + total), room);
      total += m;
      if (m < room || p + int64_t(total) >= oldSize_) return total;
      if (!win_.Load(i + total + kLookahead)) return total;
    }
  }

  // Matches of alignment d among the len bytes from i (all loaded).
  size_t AlignedCount(uint64_t i, int64_t d, size_t len) const {
    size_t n = 0;
    const uint8_t* s = win_.At(i);
    for (size_t k = 0; k < len; ++k) {
      int64_t p = int64_t(i + k) + d;
      if (OldAt(p) && old_[p] == s[k]) ++n;
    }
    return n;
  }

  // The longest exact match at i, extended past the lookahead when it fills it.
  bool Search(uint64_t i, uint64_t* pos, size_t* len, std::string* error) {
    size_t avail = std::min(win_.Avail(i), kLookahead);
    // Among equal matches, the one nearest the current alignment makes the
    // smallest cursor change.
    int64_t near = int64_t(i) + d_;
    x_.FindNear(win_.At(i), avail, near < 0 ? 0 : uint64_t(near), pos, len);
    if (*len == avail && *len > 0) {
      for (;;) {
        if (!win_.Load(i + *len + kLookahead)) {
          *error = "reading the new file failed";
          return false;
        }
        size_t more = win_.Avail(i + *len);
        uint64_t p = *pos + *len;
        if (more == 0 || p >= uint64_t(oldSize_)) break;
        size_t room = size_t(std::min<uint64_t>(uint64_t(oldSize_) - p, more));
        size_t m = MatchLength(old_ + p, room, win_.At(i + *len), room);
        *len += m;
        if (m < room || m == 0) break;
      }
    }
    return true;
  }

  // A new region at alignment d that matches exactly over [i, i + len).
  void Switch(uint64_t i, int64_t d, size_t len) {
    // Extend it backward over the undecided bytes while that pays.
    uint64_t start = i;
    int64_t s = 0, bestS = 0;
    for (uint64_t j = i; j > best_;) {
      --j;
      int64_t p = int64_t(j) + d;
      if (!OldAt(p)) break;
      s += old_[p] == win_.Byte(j) ? kMatchGain : -kMismatchCost;
      if (s > bestS) {
        bestS = s;
        start = j;
      }
    }
    CloseRegion(start);
    d_ = d;
    regionStart_ = diffDone_ = start;
    i_ = i + len;
    best_ = i_;
    score_ = bestScore_ = 0;
    MakeAdds(false);
  }

  // Ends the current region at best_, with the literal bytes up to nextStart.
  void CloseRegion(uint64_t nextStart) {
    MakeAdds(true);
    uint64_t add = best_ - regionStart_;
    uint64_t literal = nextStart - best_;
    if (add > 0 || literal > 0) {
      // The cursor follows the new file through literal bytes, so an entry
      // changes it only by the difference of the alignments.
      int64_t seek = add > 0 ? d_ - entryD_ : 0;
      if (add > 0) {
        entryD_ = d_;
        Region(regionStart_, add);
      }
      out_.Entry(seek, win_.At(best_), literal);
      stats_.CopiedBytes += add;
      stats_.LiteralBytes += literal;
      ++stats_.Operations;
    }
    win_.Keep(nextStart);
  }

  // The add bytes of the region up to best_. Unless all is set, only as far
  // as a carry group that starts there still ends inside the region, and
  // only in big steps. A long region is cut into entries, so that an
  // entry's add bytes and run lengths stay well within a frame.
  void MakeAdds(bool all) {
    if (best_ <= diffDone_) return;
    if (!all && best_ - diffDone_ < kAddStep) return;
    const uint64_t end = all ? best_ : best_ - (kAddGroup - 1);
    Bytes& adds = out_.Pending();
    while (diffDone_ < end) {
      const uint64_t stop = std::min(end, diffDone_ + slice_);
      uint64_t k = diffDone_;
      const uint8_t* s = win_.At(k);
      const uint8_t* o = old_ + (int64_t(k) + d_);
      while (k < stop || groupLeft_ > 0) {
        uint8_t a;
        if (groupLeft_ == 0 && *s == *o) {
          a = 0;
        } else {
          if (groupLeft_ == 0) {
            groupLeft_ = uint32_t(std::min<uint64_t>(kAddGroup, best_ - k));
            borrow_ = 0;
          }
          // Subtraction with borrow: the applier's addition with carry undoes it.
          int v = int(*s) - int(*o) - int(borrow_);
          a = uint8_t(v);
          borrow_ = v < 0 ? 1 : 0;
          --groupLeft_;
        }
        adds.push_back(a);
        ++k, ++s, ++o;
      }
      diffDone_ = k;
      out_.PendingGrew();
      if (adds.size() >= kEntryAdd || out_.PendingRunBytes() >= runLimit_) {
        // The region goes on in a new entry at the same alignment.
        int64_t seek = d_ - entryD_;
        entryD_ = d_;
        stats_.CopiedBytes += diffDone_ - regionStart_;
        ++stats_.Operations;
        Region(regionStart_, diffDone_ - regionStart_);
        out_.Entry(seek, nullptr, 0);
        regionStart_ = diffDone_;
      }
    }
    win_.Keep(diffDone_);
  }

  void Region(uint64_t start, uint64_t length) {
    if (t_.Regions) t_.Regions->push_back({start, length, d_});
  }

  static constexpr uint64_t kAddStep = 1u << 16;
  static constexpr uint64_t kFollowStep = 4u << 20;
  static constexpr uint64_t kJoinMax = 64u << 10;
  static constexpr uint64_t kEntryAdd = 8u << 20;

  const OldIndex::Impl& x_;
  const uint8_t* old_;
  int64_t oldSize_;
  NewWindow win_;
  const ExtendedTuning& t_;
  FrameWriter& out_;
  EncodeStats& stats_;

  uint64_t i_ = 0;            // scan position in the new file
  int64_t d_ = 0;             // alignment of the current region
  int64_t entryD_ = 0;        // alignment of the last entry that had add bytes
  uint64_t regionStart_ = 0;  // where the current entry's add bytes start
  uint64_t best_ = 0;         // where the region ends for now
  uint64_t diffDone_ = 0;     // add bytes made up to here
  int64_t score_ = 0, bestScore_ = 0;
  uint32_t groupLeft_ = 0, borrow_ = 0;  // the carry group being made
  const uint64_t slice_;                 // add bytes made at a time
  const uint64_t runLimit_;              // run lengths of one entry, at most (about)
};

bool ScanExtended(const OldIndex& index, ByteSource& next, uint32_t blockSize, const ExtendedTuning& tuning,
                  const std::function<void(uint64_t)>& progress, Bytes* out, EncodeStats* stats, std::string* error) {
  try {
    FrameWriter frames(*out, blockSize, tuning.FirstFrame, tuning.Written);
    ExtendedScanner scan(*index.impl(), next, tuning, frames, blockSize, *stats);
    if (!scan.Run(progress, error)) return false;
    frames.Finish();
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  return true;
}

bool ExtendedBlockSize(const EncodeOptions& options, uint32_t* block, std::string* error) {
  *block = options.BlockSize ? options.BlockSize : kExtendedBlockSize;
  if (*block < kExtendedMinBlockSize || *block > kMaxDiffBlockSize) {
    *error = "block size outside " + std::to_string(kExtendedMinBlockSize) + ".." + std::to_string(kMaxDiffBlockSize);
    return false;
  }
  return true;
}

bool EncodeExtended(const OldIndex& index, ByteSource& next, const EncodeOptions& options, const ExtendedTuning& tuning,
                    Bytes* out, EncodeStats* statsOut, std::string* error) {
  EncodeStats stats;
  uint32_t block = 0;
  if (!ExtendedBlockSize(options, &block, error)) return false;
  stats.BlockSize = block;
  Bytes raw;
  try {
    raw.insert(raw.end(), {'W', 'Y', 'F', ' ', uint8_t(kExtendedDiffVersion), uint8_t(kExtendedDiffVersion >> 8)});
    for (int b = 0; b < 4; ++b) raw.push_back(uint8_t(block >> (8 * b)));
    raw.resize(raw.size() + 8);  // the new size, filled in at the end
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  if (!ScanExtended(index, next, block, tuning, options.Progress, &raw, &stats, error)) return false;
  for (int b = 0; b < 8; ++b) raw[10 + size_t(b)] = uint8_t(stats.NewSize >> (8 * b));
  stats.RawSize = raw.size();
  if (options.Compress) {
    if (!ZlibCompress(raw.data(), raw.size(), options.Level, out, error)) return false;
  } else {
    *out = std::move(raw);
  }
  if (statsOut) *statsOut = stats;
  return true;
}

}  // namespace wym::encoder
