#include "tools/encoder/standard_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/little_endian.h"
#include "patch/diff_format.h"
#include "platform/background_job.h"
#include "tools/encoder/old_index_impl.h"

namespace wym::encoder {

namespace {

constexpr uint32_t kDefaultBlockSize = 64u << 10;
// How far ahead of the current position the suffix search looks; longer
// matches are extended byte by byte while the new file streams in.
constexpr size_t kLookahead = 256u << 10;
constexpr size_t kWindowSize = 4 * kLookahead;
// Literal runs longer than this are written out in whole blocks as they grow.
constexpr size_t kLiteralFlush = 1u << 20;
constexpr uint64_t kMaxCount = 0xFFFFFFFFu;
// Resuming an alignment: up to this many changed bytes are skipped, the
// old file must match for at least kResumeMin bytes after them, and the
// longest match found instead must not be longer by more than kResumeMargin.
constexpr size_t kResumeSkip = 8;
constexpr size_t kResumeMin = 8;
constexpr size_t kResumeMargin = 8;

void PutLe(Bytes& b, uint64_t v, uint32_t width) {
  uint8_t bytes[8];
  StoreLe(bytes, v, width);
  b.insert(b.end(), bytes, bytes + width);
}
void PutU16(Bytes& b, uint16_t v) { PutLe(b, v, 2); }
void PutU32(Bytes& b, uint32_t v) { PutLe(b, v, 4); }
void PutU64(Bytes& b, uint64_t v) { PutLe(b, v, 8); }

// Writes the operation stream, merging neighbouring copies and literals.
class Emitter {
 public:
  Emitter(Bytes& out, uint32_t blockSize, bool wide, EncodeStats& stats)
      : out_(out), n_(blockSize), wide_(wide), stats_(stats) {}

  void Literal(const uint8_t* data, size_t size) {
    if (size == 0) return;
    FlushCopy();
    literals_.insert(literals_.end(), data, data + size);
    stats_.LiteralBytes += size;
    if (literals_.size() >= std::max<size_t>(kLiteralFlush, n_)) {
      size_t whole = literals_.size() / n_ * n_;
      WriteLiterals(literals_.data(), whole);
      literals_.erase(literals_.begin(), literals_.begin() + static_cast<ptrdiff_t>(whole));
    }
  }

  void Copy(uint64_t position, uint64_t length) {
    if (length == 0) return;
    FlushLiterals();
    stats_.CopiedBytes += length;
    if (haveCopy_ && copyPos_ + copyLen_ == position) {
      copyLen_ += length;
      return;
    }
    FlushCopy();
    haveCopy_ = true;
    copyPos_ = position;
    copyLen_ = length;
  }

  void Finish() {
    FlushCopy();
    FlushLiterals();
    out_.push_back(kOpEnd);
  }

  // Whether the last thing written or pending is a copy that ends at position.
  bool Continues(uint64_t position) const { return haveCopy_ && copyPos_ + copyLen_ == position; }
  bool LiteralPending() const { return !literals_.empty(); }

 private:
  void Position(uint64_t p) {
    if (wide_)
      PutU64(out_, p);
    else
      PutU32(out_, uint32_t(p));
  }

  void FlushCopy() {
    if (!haveCopy_) return;
    haveCopy_ = false;
    uint64_t p = copyPos_, left = copyLen_;
    while (left >= n_) {
      uint64_t count = std::min<uint64_t>(left / n_, kMaxCount);
      if (count == 1) {
        out_.push_back(kOpCopyBlock);
        Position(p);
      } else {
        out_.push_back(kOpCopyBlocks);
        Position(p);
        PutU32(out_, uint32_t(count));
      }
      ++stats_.Operations;
      p += count * n_;
      left -= count * n_;
    }
    if (left > 0) {
      out_.push_back(kOpCopyBytes);
      Position(p);
      PutU32(out_, uint32_t(left));
      ++stats_.Operations;
    }
  }

  void WriteLiterals(const uint8_t* data, size_t size) {
    while (size >= n_) {
      uint64_t count = std::min<uint64_t>(size / n_, kMaxCount);
      if (count == 1) {
        out_.push_back(kOpLiteralBlock);
      } else {
        out_.push_back(kOpLiteralBlocks);
        PutU32(out_, uint32_t(count));
      }
      size_t bytes = size_t(count * n_);
      out_.insert(out_.end(), data, data + bytes);
      ++stats_.Operations;
      data += bytes;
      size -= bytes;
    }
    if (size > 0) {
      out_.push_back(kOpLiteralBytes);
      PutU32(out_, uint32_t(size));
      out_.insert(out_.end(), data, data + size);
      ++stats_.Operations;
    }
  }

  void FlushLiterals() {
    if (literals_.empty()) return;
    WriteLiterals(literals_.data(), literals_.size());
    literals_.clear();
  }

  Bytes& out_;
  uint64_t n_;
  bool wide_;
  EncodeStats& stats_;
  bool haveCopy_ = false;
  uint64_t copyPos_ = 0, copyLen_ = 0;
  Bytes literals_;
};

// A sliding view of the new file: keeps at least the requested bytes ahead
// of a position, dropping what lies behind it.
class Window {
 public:
  explicit Window(ByteSource& source) : source_(source), buf_(kWindowSize) {}

  // Bytes available from absolute position i, up to need; fails on a read error.
  bool Ensure(uint64_t i, size_t need, size_t* avail) {
    size_t off = size_t(i - base_);
    while (len_ - off < need && !eof_) {
      if (off > 0 && off + need > buf_.size()) {
        std::memmove(buf_.data(), buf_.data() + off, len_ - off);
        len_ -= off;
        base_ = i;
        off = 0;
      }
      if (len_ == buf_.size()) buf_.resize(buf_.size() * 2);
      size_t got = 0;
      if (!source_.Read(buf_.data() + len_, buf_.size() - len_, &got)) return false;
      if (got == 0) eof_ = true;
      len_ += got;
    }
    *avail = std::min(need, len_ - off);
    return true;
  }
  const uint8_t* At(uint64_t i) const { return buf_.data() + (i - base_); }

 private:
  ByteSource& source_;
  Bytes buf_;
  uint64_t base_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace

namespace {

// The raw data of one parse: layout `layout`, and layout 109 beside it when twin.
struct StandardRun {
  Bytes Raw, Narrow;
  EncodeStats Stats, NarrowStats;
};

// One pass over the new file. With resume, a copy that stops at changed
// bytes is taken up again at the same alignment a few bytes on, whose
// position compresses well, rather than at the longest match found there.
bool ParseStandard(const OldIndex::Impl& x, ByteSource& next, const EncodeOptions& options, uint16_t layout, bool twin,
                   bool resume, uint32_t n, StandardRun* run, std::string* error) {
  const bool wide = layout == kDiffVersion;
  const uint8_t* old = x.old.data();
  // The older layout holds 32-bit positions: only the first 4 GiB can be copied from.
  const uint64_t oldLimit = wide ? x.old.size() : std::min<uint64_t>(x.old.size(), uint64_t(1) << 32);

  // What an operation costs in the stream, against one byte per literal.
  const size_t posBytes = wide && !twin ? 8 : 4;
  const size_t copyCost = 1 + posBytes + 4;  // CopyBytes
  const size_t literalHeader = 5;            // LiteralBytes

  Bytes& raw = run->Raw;
  Bytes& narrow = run->Narrow;
  EncodeStats& stats = run->Stats;
  EncodeStats& narrowStats = run->NarrowStats;
  stats.BlockSize = n;
  try {
    raw.reserve(1u << 16);
    raw.insert(raw.end(), {'W', 'Y', 'F', ' '});
    PutU16(raw, layout);
    PutU32(raw, n);
    if (wide) PutU64(raw, 0);  // the new size, filled in at the end
    if (twin) {
      narrow.insert(narrow.end(), raw.begin(), raw.begin() + 10);
      narrow[4] = uint8_t(kDiffVersion - 1);
    }
    Emitter emit(raw, n, wide, stats);
    Emitter emitNarrow(narrow, n, false, narrowStats);
    auto literal = [&](const uint8_t* data, size_t size) {
      emit.Literal(data, size);
      if (twin) emitNarrow.Literal(data, size);
    };
    auto copy = [&](uint64_t position, uint64_t length) {
      emit.Copy(position, length);
      if (twin) emitNarrow.Copy(position, length);
    };
    Window win(next);

    auto find = [&](uint64_t i, size_t avail, uint64_t* pos, size_t* len) {
      x.Find(win.At(i), avail, pos, len);
      if (*pos >= oldLimit)
        *len = 0;
      else if (*len > oldLimit - *pos)
        *len = size_t(oldLimit - *pos);
    };

    uint64_t i = 0, lastReport = 0;
    bool haveLast = false;  // a copy has been made; lastD is its alignment (old - new position)
    int64_t lastD = 0;
    const size_t resumeSkip = resume ? kResumeSkip : 0;
    bool haveNext = false;  // the search at i, made ahead by the lazy step
    uint64_t nextPos = 0;
    size_t nextLen = 0;
    for (;;) {
      size_t avail = 0;
      if (!win.Ensure(i, kLookahead, &avail)) {
        *error = "reading the new file failed";
        return false;
      }
      if (avail == 0) break;
      if (options.Progress && i - lastReport >= (4u << 20)) {
        lastReport = i;
        options.Progress(i);
      }

      uint64_t pos;
      size_t len;
      if (haveNext) {
        pos = nextPos;
        len = nextLen;
        haveNext = false;
      } else {
        find(i, avail, &pos, &len);
      }
      // Resume: the old file at the last copy's alignment, a few bytes on
      // (bytes changed in place). That copy's position follows the previous
      // one, which costs little once compressed, so it wins unless the match
      // found here is clearly longer.
      bool resumed = false;
      if (haveLast && !emit.Continues(pos)) {
        for (size_t k = 1; k <= resumeSkip && k < avail; ++k) {
          int64_t q = int64_t(i + k) + lastD;
          if (q < 0 || uint64_t(q) >= oldLimit) break;
          size_t room = size_t(std::min<uint64_t>(oldLimit - uint64_t(q), avail - k));
          size_t m = MatchLength(old + q, room, win.At(i + k), avail - k);
          if (m < kResumeMin) continue;
          if (len <= k + m + kResumeMargin) {
            literal(win.At(i), k);
            i += k;
            avail -= k;
            pos = uint64_t(q);
            len = m;
            resumed = true;
            haveNext = false;
          }
          break;
        }
      }
      // The copy is worth it when it saves more than its operations cost: a
      // copy continuing the previous one is free; one that interrupts a
      // literal run also pays for the run's next header.
      size_t cost = emit.Continues(pos) ? 0 : copyCost + (emit.LiteralPending() ? literalHeader : 0);
      bool take = resumed || len > cost;
      if (take && !resumed && !emit.Continues(pos) && avail > 1) {
        // Lazy step: a clearly longer match one byte on is worth a literal byte.
        uint64_t p1;
        size_t l1;
        find(i + 1, avail - 1, &p1, &l1);
        if (l1 > len + 1) {
          take = false;
          haveNext = true;
          nextPos = p1;
          nextLen = l1;
        }
      }
      if (!take) {
        literal(win.At(i), 1);
        ++i;
        continue;
      }
      // Extend a match that ran to the end of the lookahead.
      uint64_t total = len;
      if (len == avail) {
        for (;;) {
          size_t more = 0;
          if (!win.Ensure(i + total, kLookahead, &more)) {
            *error = "reading the new file failed";
            return false;
          }
          if (more == 0 || pos + total >= oldLimit) break;
          size_t room = size_t(std::min<uint64_t>(oldLimit - (pos + total), more));
          size_t m = MatchLength(old + pos + total, room, win.At(i + total), more);
          total += m;
          if (m < more) break;
        }
      }
      copy(pos, total);
      haveLast = true;
      lastD = int64_t(pos) - int64_t(i);
      i += total;
    }
    emit.Finish();
    if (twin) emitNarrow.Finish();
    stats.NewSize = i;
    if (wide) StoreU64(&raw[kOlderDiffHeaderSize], i);  // the new size after the older layout's fields
    if (options.Progress) options.Progress(i);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the difference data";
    return false;
  }
  stats.RawSize = raw.size();
  narrowStats.NewSize = stats.NewSize;
  narrowStats.BlockSize = stats.BlockSize;
  narrowStats.RawSize = narrow.size();
  return true;
}

// One candidate of the standard data and its compressed form.
struct Candidate {
  Bytes* Raw = nullptr;
  const EncodeStats* Stats = nullptr;
  Bytes Data;
  bool Ok = false;
  std::string Error;
};

// Candidates to compress, one after the other (on either thread).
struct CompressList {
  Candidate* First = nullptr;
  size_t Count = 0;
  int Level = 0;
};

void CompressAll(void* argument) {
  CompressList* list = static_cast<CompressList*>(argument);
  for (size_t i = 0; i < list->Count; ++i) {
    Candidate& c = list->First[i];
    try {
      c.Ok = ZlibCompress(c.Raw->data(), c.Raw->size(), list->Level, &c.Data, &c.Error);
      // Only the compressed form is kept: the plain data goes, and so does
      // the room reserved for the worst case.
      Bytes().swap(*c.Raw);
      if (c.Ok) c.Data.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      c.Ok = false;  // EncodeDiff says why
    }
  }
}

}  // namespace

bool EncodeStandard(const OldIndex& index, ByteSource& next, const EncodeOptions& options, Bytes* out,
                    EncodeStats* statsOut, std::string* error) {
  EncodeStats stats;
  const OldIndex::Impl& x = *index.impl();
  // The smallest standard data: layout 110, and 109 beside it from the same
  // parse while the old file allows 4-byte positions, from two parses; the
  // smallest of them is kept.
  const bool pick = options.Layout == kLayoutSmallestStandard;
  const uint16_t layout = pick ? kDiffVersion : options.Layout;
  const bool twin = pick && x.old.size() <= (uint64_t(1) << 32);
  if (layout > kDiffVersion) {
    *error = "unknown layout " + std::to_string(options.Layout);
    return false;
  }
  uint32_t n = options.BlockSize ? options.BlockSize : kDefaultBlockSize;
  if (n > kMaxDiffBlockSize) {
    *error = "block size above " + std::to_string(kMaxDiffBlockSize);
    return false;
  }
  // The candidates: (run, layout) pairs in the order in which ties are
  // decided. While the second parse runs, the first parse's data is
  // compressed on a second thread, and the last two candidates are
  // compressed one on each thread.
  StandardRun runs[2];
  Candidate cands[4];
  size_t count = 0;
  CompressList first;  // outlives the job, whose destructor waits for it
  auto addRun = [&](StandardRun& r) {
    cands[count].Raw = &r.Raw;
    cands[count++].Stats = &r.Stats;
    if (twin) {
      cands[count].Raw = &r.Narrow;
      cands[count++].Stats = &r.NarrowStats;
    }
  };
  BackgroundJob job;
  if (!ParseStandard(x, next, options, layout, twin, false, n, &runs[0], error)) return false;
  addRun(runs[0]);
  if (options.Compress) {
    first = {cands, count, options.Level};
    if (!job.Start(CompressAll, &first)) CompressAll(&first);
  }
  // The smallest standard data also tries the parse that resumes alignments.
  const size_t firstCount = count;
  if (pick && next.Rewind()) {
    bool parsed = ParseStandard(x, next, options, layout, twin, true, n, &runs[1], error);
    job.Wait();
    if (!parsed) return false;
    addRun(runs[1]);
  }
  job.Wait();
  if (options.Compress && count > firstCount) {
    CompressList last = {cands + count - 1, 1, options.Level};
    CompressList rest = {cands + firstCount, count - firstCount - 1, options.Level};
    bool background = rest.Count > 0 && job.Start(CompressAll, &last);
    CompressAll(&rest);
    if (background)
      job.Wait();
    else
      CompressAll(&last);
  }
  bool have = false;
  for (size_t i = 0; i < count; ++i) {
    Candidate& c = cands[i];
    if (options.Compress && !c.Ok) {
      *error = c.Error.empty() ? "not enough memory to compress" : c.Error;
      return false;
    }
    Bytes& data = options.Compress ? c.Data : *c.Raw;
    if (!have || data.size() < out->size()) {
      *out = std::move(data);
      stats = *c.Stats;
      have = true;
    }
  }
  if (statsOut) *statsOut = stats;
  return true;
}

}  // namespace wym::encoder
