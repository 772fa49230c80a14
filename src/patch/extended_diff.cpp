#include "patch/extended_diff.h"

#include <cstring>
#include <new>

#include "io/little_endian.h"
#include "patch/diff_format.h"
#include "patch/exe_diff.h"

namespace wym {

namespace {

// One piece of an add range: this many old bytes and add bytes at a time.
constexpr uint32_t kPiece = 32u << 10;
// Bounds that keep the cursor arithmetic far from overflow: no new file,
// alignment change or cursor reaches them in real data.
constexpr uint64_t kMaxNewSize = uint64_t(1) << 60;
constexpr int64_t kMaxCursor = int64_t(1) << 61;

// The most frame bytes held at once: a frame longer than this is read part
// by part, each part through a reader of its own over the data (when the
// data can be read twice), in slices of this buffer.
// The fuzz build makes it small, so that short inputs reach the streamed form.
#ifndef WYM_EXTENDED_FRAME_BUFFER
#define WYM_EXTENDED_FRAME_BUFFER (1u << 20)
#endif
constexpr uint32_t kFrameBuffer = WYM_EXTENDED_FRAME_BUFFER;
// The parts of a frame read at once: the three lists of entry fields, the
// literal bytes and the two lists of run lengths.
constexpr int kParts = 6;

// The bytes of one part of a frame, front to back: a range of the frame
// buffer, or bytes read on demand through a reader of its own into a slice
// of it.
class Part {
 public:
  void Hold(const uint8_t* p, const uint8_t* end) {
    start_ = p_ = p;
    end_ = end;
    source_ = nullptr;
    left_ = consumed_ = 0;
  }
  void Stream(DiffInput* source, uint64_t size, uint8_t* buffer, uint32_t capacity) {
    start_ = p_ = end_ = buffer;
    source_ = source;
    left_ = size;
    consumed_ = 0;
    buffer_ = buffer;
    capacity_ = capacity;
  }

  bool Next(uint64_t* value) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_ && !Refill()) return false;
      uint8_t b = *p_++;
      if (shift == 63 && b > 1) return false;  // more than 64 bits
      v |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  // Up to count of the next bytes, in place; 0 once the part has ended.
  uint32_t Take(uint64_t count, const uint8_t** at) {
    if (p_ == end_ && !Refill()) return 0;
    const uint32_t n = uint64_t(end_ - p_) < count ? uint32_t(end_ - p_) : uint32_t(count);
    *at = p_;
    p_ += n;
    return n;
  }
  // Bytes of the part taken so far.
  uint64_t Offset() const { return consumed_ + uint64_t(p_ - start_); }
  // A read of the data failed (rather than the part ending).
  bool Failed() const { return failed_; }

 private:
  bool Refill() {
    if (source_ == nullptr || left_ == 0) return false;
    const uint32_t n = left_ < capacity_ ? uint32_t(left_) : capacity_;
    if (!source_->Read(buffer_, n)) {
      failed_ = true;
      left_ = 0;
      return false;
    }
    consumed_ += uint64_t(end_ - start_);
    start_ = p_ = buffer_;
    end_ = buffer_ + n;
    left_ -= n;
    return true;
  }

  const uint8_t* start_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  DiffInput* source_ = nullptr;
  uint64_t left_ = 0;      // bytes of the part not yet read from the source
  uint64_t consumed_ = 0;  // bytes of the part before start_
  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  bool failed_ = false;
};

int64_t Unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// The frame's add bytes, as its run lengths say, with the value bytes
// read from the data as they are needed.
struct Runs {
  Part& zeros;
  Part& values;
  uint64_t zeroLeft = 0, valueLeft = 0;

  // The next count add bytes into out.
  ResultCode Fill(DiffInput& in, uint8_t* out, uint32_t count) {
    while (count > 0) {
      if (zeroLeft == 0 && valueLeft == 0) {
        if (!zeros.Next(&zeroLeft) || !values.Next(&valueLeft))
          return zeros.Failed() || values.Failed() ? kResultReadFailed : kResultBadDiff;
        continue;
      }
      uint64_t& left = zeroLeft > 0 ? zeroLeft : valueLeft;
      uint32_t n = left < count ? uint32_t(left) : count;
      if (&left == &zeroLeft) {
        std::memset(out, 0, n);
      } else if (!in.Read(out, n)) {
        return kResultReadFailed;
      }
      left -= n;
      out += n;
      count -= n;
    }
    return kResultOk;
  }
};

// The readers of a streamed frame's parts, each over the data from the
// frame's first byte; deleted with the frame. The first is taken before the
// frame is checked, the others from it once the data held the whole frame.
struct Forks {
  DiffInput* Of[kParts] = {};
  ~Forks() {
    for (DiffInput* f : Of) delete f;
  }
  bool Start(DiffInput& data) { return (Of[0] = data.Fork()) != nullptr; }
  bool Rest() {
    for (int i = 1; i < kParts; ++i) {
      if ((Of[i] = Of[0]->Fork()) == nullptr) return false;
    }
    return true;
  }
};

// One application of the extended layout, after magic and version.
class ExtendedDiff {
 public:
  explicit ExtendedDiff(const DiffStreams& io) : io_(io) {}
  ~ExtendedDiff() {
    delete[] block_;
    delete[] scratch_;
  }
  ExtendedDiff(const ExtendedDiff&) = delete;
  ExtendedDiff& operator=(const ExtendedDiff&) = delete;

  // Block size and new size; on success the buffers are allocated and
  // progress 0 has gone out.
  ResultCode ReadHeader() {
    uint8_t h[12];
    if (!io_.Data.Read(h, sizeof h)) return kResultReadFailed;
    return Start(kExtendedDiffVersion, LoadU32(h), LoadU64(h + 4));
  }

  ResultCode Start(uint16_t version, uint32_t blockSize, uint64_t newSize) {
    newSize_ = newSize;
    if (blockSize < kExtendedMinBlockSize || blockSize > kMaxDiffBlockSize || newSize_ > kMaxNewSize)
      return kResultBadDiff;
    blockSize_ = blockSize;
    // The frame buffer comes with the first frame, as large as the data fills it.
    scratch_ = new (std::nothrow) uint8_t[2 * kPiece];
    if (scratch_ == nullptr) return kResultBadDiff;
    DiffHeader header = {{}, version, blockSize_, newSize_};
    std::memcpy(header.Magic, kExtendedReaderMarker, 4);  // "WYF ", and the mark stays in the program
    io_.New.Begin(header);
    io_.Monitor.Progress(0);
    return kResultOk;
  }

  // The frames up to the end, a failure or a cancel; then the value at the
  // end goes out once more.
  ResultCode Run() {
    ResultCode result = Frames();
    io_.Monitor.Progress(PerMille(written_, newSize_));
    return result;
  }

 private:
  ResultCode Frames() {
    for (;;) {
      if (io_.Monitor.Cancelled()) return kResultCancelled;
      bool end = false;
      if (ResultCode r = Frame(&end); r != kResultOk) return r;
      if (end) return written_ == newSize_ ? kResultOk : kResultBadDiff;
    }
  }

  ResultCode ReadVarint(uint64_t* value) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b;
      if (!io_.Data.Read(&b, 1)) return kResultReadFailed;
      if (shift == 63 && b > 1) return kResultBadDiff;  // more than 64 bits
      v |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        *value = v;
        return kResultOk;
      }
    }
    return kResultBadDiff;
  }

  ResultCode Frame(bool* end);
  ResultCode Check(Part& all, uint64_t count, uint64_t fieldBytes, uint64_t literalBytes, uint64_t runCount,
                   uint32_t held, uint64_t at[kParts + 1], uint64_t* addTotal);
  ResultCode Skip(DiffInput& in, uint64_t count);
  bool Reserve(uint32_t size);
  ResultCode ReadHeld(uint32_t held);
  ResultCode AddRange(uint64_t length, Runs& runs);

  ResultCode Emit(const uint8_t* data, uint32_t count) {
    if (!io_.New.Write(data, count)) return kResultNewWriteFailed;
    written_ += count;
    uint32_t v = PerMille(written_, newSize_);
    if (v > lastProgress_) {
      io_.Monitor.Progress(v);
      lastProgress_ = v;
    }
    return kResultOk;
  }

  const DiffStreams& io_;
  uint32_t blockSize_ = 0;
  uint64_t newSize_ = 0;
  uint64_t written_ = 0;
  uint32_t lastProgress_ = 0;
  int64_t cursor_ = 0;
  uint8_t* block_ = nullptr;    // the frame's fields and literal bytes
  uint32_t capacity_ = 0;       // of block_, at most the block size
  uint8_t* scratch_ = nullptr;  // old bytes and add bytes of one piece
};

ResultCode ExtendedDiff::Frame(bool* end) {
  uint64_t count = 0, fieldBytes = 0, literalBytes = 0, runCount = 0, runBytes = 0;
  if (ResultCode r = ReadVarint(&count); r != kResultOk) return r;
  if (count == 0) {
    *end = true;
    return kResultOk;
  }
  uint64_t* const sizes[] = {&fieldBytes, &literalBytes, &runCount, &runBytes};
  for (uint64_t* v : sizes) {
    if (ResultCode r = ReadVarint(v); r != kResultOk) return r;
  }
  // Every entry takes at least three bytes of fields, every pair of runs two.
  if (fieldBytes > blockSize_ || literalBytes > blockSize_ - fieldBytes ||
      runBytes > blockSize_ - fieldBytes - literalBytes || count > fieldBytes / 3 || runCount > runBytes / 2)
    return kResultBadDiff;
  const uint32_t held = uint32_t(fieldBytes + literalBytes + runBytes);

  // A frame longer than the buffer is read twice: once front to back to
  // check it, then each part through a reader of its own that started at
  // the frame's first byte. Data that cannot be read twice is held whole.
  Forks forks;
  const bool streamed = held > kFrameBuffer && forks.Start(io_.Data);
  Part all;
  if (streamed) {
    all.Stream(&io_.Data, held, scratch_, 2 * kPiece);  // the frame buffer comes once the data filled it
  } else {
    if (ResultCode r = ReadHeld(held); r != kResultOk) return r;
    all.Hold(block_, block_ + held);
  }
  uint64_t at[kParts + 1];  // where each part starts in the frame, and its end
  uint64_t addTotal = 0;
  ResultCode checked = Check(all, count, fieldBytes, literalBytes, runCount, held, at, &addTotal);
  if (streamed && checked == kResultBadDiff) {
    // The data must still hold the whole frame, as a frame read at once must.
    const uint8_t* skipped;
    while (all.Offset() < held && all.Take(held - all.Offset(), &skipped) > 0) {
    }
  }
  if (streamed && (all.Failed() || all.Offset() < held)) return kResultReadFailed;
  if (checked != kResultOk) return checked;

  // Second pass: the entries, over the parts at once.
  Part parts[kParts];
  if (streamed) {
    if (!forks.Rest() || !Reserve(kFrameBuffer)) return kResultBadDiff;
    const uint32_t slice = kFrameBuffer / kParts;
    for (int i = 0; i < kParts; ++i) {
      if (ResultCode r = Skip(*forks.Of[i], at[i]); r != kResultOk) return r;
      parts[i].Stream(forks.Of[i], at[i + 1] - at[i], block_ + i * slice, slice);
    }
  } else {
    for (int i = 0; i < kParts; ++i) parts[i].Hold(block_ + at[i], block_ + at[i + 1]);
  }
  Part &seeks = parts[0], &adds = parts[1], &literals = parts[2], &literal = parts[3];
  Runs runs{parts[4], parts[5]};
  // A part read again that no longer says what it said when checked: the
  // data could not be read the same twice.
  auto changed = [&parts] {
    for (const Part& p : parts) {
      if (p.Failed()) return kResultReadFailed;
    }
    return kResultBadDiff;
  };
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t seek = 0, add = 0, lit = 0;
    if (!seeks.Next(&seek) || !adds.Next(&add) || !literals.Next(&lit)) return changed();
    const uint64_t room = newSize_ - written_;
    if (seek > (uint64_t(kMaxCursor) << 1) || add > room || lit > room - add) return kResultBadDiff;
    cursor_ += Unzigzag(seek);
    if (cursor_ > kMaxCursor || cursor_ < -kMaxCursor) return kResultBadDiff;
    if (add > 0) {
      if (ResultCode r = AddRange(add, runs); r != kResultOk) return r;
    }
    for (uint64_t done = 0; done < lit;) {
      const uint8_t* bytes;
      const uint32_t n = literal.Take(lit - done, &bytes);
      if (n == 0) return changed();
      if (ResultCode r = Emit(bytes, n); r != kResultOk) return r;
      done += n;
    }
    // add + lit is below kMaxNewSize: the cursor stays far from overflow.
    cursor_ += int64_t(add + lit);
    if (k + 1 < count && io_.Monitor.Cancelled()) return kResultCancelled;
  }
  return kResultOk;
}

// First pass: the lists fill their sections exactly, the literal lengths
// add up to the literal bytes, the runs to the add lengths, and the frame's
// output fits what is left of the new file. at[] receives where the parts
// start (the three lists of fields, the literal bytes, the two lists of
// runs) and the frame's end.
ResultCode ExtendedDiff::Check(Part& all, uint64_t count, uint64_t fieldBytes, uint64_t literalBytes, uint64_t runCount,
                               uint32_t held, uint64_t at[kParts + 1], uint64_t* addTotal) {
  uint64_t totals[3] = {0, 0, 0};
  const uint64_t room = newSize_ - written_;
  for (int list = 0; list < 3; ++list) {
    at[list] = all.Offset();
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t v;
      if (!all.Next(&v)) return kResultBadDiff;
      if (list == 0) {
        if (v > (uint64_t(kMaxCursor) << 1)) return kResultBadDiff;
      } else {
        if (v > room - totals[list]) return kResultBadDiff;
        totals[list] += v;
      }
    }
  }
  *addTotal = totals[1];
  const uint64_t literalTotal = totals[2];
  if (all.Offset() != fieldBytes || literalTotal != literalBytes || *addTotal > room - literalTotal ||
      *addTotal + literalTotal == 0)
    return kResultBadDiff;
  at[3] = fieldBytes;
  const uint8_t* skipped;
  while (all.Offset() < fieldBytes + literalBytes) {
    if (all.Take(fieldBytes + literalBytes - all.Offset(), &skipped) == 0) return kResultBadDiff;
  }
  uint64_t runTotal = 0;
  for (int list = 0; list < 2; ++list) {
    at[4 + list] = all.Offset();
    for (uint64_t k = 0; k < runCount; ++k) {
      uint64_t v;
      if (!all.Next(&v) || v > *addTotal - runTotal) return kResultBadDiff;
      runTotal += v;
    }
  }
  at[kParts] = held;
  return all.Offset() != held || runTotal != *addTotal ? kResultBadDiff : kResultOk;
}

// Passes over count bytes of a part's reader.
ResultCode ExtendedDiff::Skip(DiffInput& in, uint64_t count) {
  while (count > 0) {
    const uint32_t n = count < 2 * kPiece ? uint32_t(count) : 2 * kPiece;
    if (!in.Read(scratch_, n)) return kResultReadFailed;
    count -= n;
  }
  return kResultOk;
}

// A frame buffer of at least size bytes; its bytes need not stay.
bool ExtendedDiff::Reserve(uint32_t size) {
  if (capacity_ >= size) return true;
  delete[] block_;
  block_ = new (std::nothrow) uint8_t[size];
  capacity_ = block_ == nullptr ? 0 : size;
  return block_ != nullptr;
}

// The frame's bytes into the frame buffer, which grows (doubling, from a
// first piece) only while the data goes on delivering them: a block size or
// a frame length that the data does not fill costs no buffer of its size.
ResultCode ExtendedDiff::ReadHeld(uint32_t held) {
  constexpr uint32_t kFirstPiece = 64u << 10;
  for (uint32_t have = 0;;) {
    const uint32_t room = held < capacity_ ? held : capacity_;
    if (have < room) {
      if (!io_.Data.Read(block_ + have, room - have)) return kResultReadFailed;
      have = room;
    }
    if (have == held) return kResultOk;
    uint32_t grown = capacity_ < kFirstPiece ? kFirstPiece : (capacity_ > held / 2 ? held : capacity_ * 2);
    if (grown > held) grown = held;
    uint8_t* bigger = new (std::nothrow) uint8_t[grown];
    if (bigger == nullptr) return kResultBadDiff;
    if (have != 0) std::memcpy(bigger, block_, have);
    delete[] block_;
    block_ = bigger;
    capacity_ = grown;
  }
}

ResultCode ExtendedDiff::AddRange(uint64_t length, Runs& runs) {
  if (cursor_ < 0) return kResultOldReadFailed;
  uint8_t* oldBytes = scratch_;
  uint8_t* addBytes = scratch_ + kPiece;
  uint32_t groupLeft = 0, carry = 0;  // a carry group never reaches into another entry
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = length - done < kPiece ? uint32_t(length - done) : kPiece;
    if (!io_.Old.ReadAt(uint64_t(cursor_) + done, oldBytes, n)) return kResultOldReadFailed;
    if (ResultCode r = runs.Fill(io_.Data, addBytes, n); r != kResultOk) return r;
    const uint64_t left = length - done;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t a = addBytes[i];
      if (groupLeft == 0) {
        if (a == 0) continue;  // the old byte as it is
        groupLeft = left - i < kAddGroup ? uint32_t(left - i) : kAddGroup;
        carry = 0;
      }
      const uint32_t sum = uint32_t(oldBytes[i]) + a + carry;
      oldBytes[i] = uint8_t(sum);
      carry = sum >> 8;
      --groupLeft;
    }
    if (ResultCode r = Emit(oldBytes, n); r != kResultOk) return r;
    done += n;
    if (done < length && io_.Monitor.Cancelled()) return kResultCancelled;
  }
  return kResultOk;
}

}  // namespace

ResultCode ApplyExtendedDiff(const DiffStreams& io) {
  ExtendedDiff diff(io);
  if (ResultCode r = diff.ReadHeader(); r != kResultOk) return r;
  return diff.Run();
}

ResultCode ApplyExtendedFrames(const DiffStreams& io, uint16_t version, uint32_t blockSize, uint64_t newSize) {
  ExtendedDiff diff(io);
  if (ResultCode r = diff.Start(version, blockSize, newSize); r != kResultOk) return r;
  return diff.Run();
}

namespace {

ResultCode ApplyExtendedVersion(uint16_t, const DiffStreams& io) { return ApplyExtendedDiff(io); }

}  // namespace

const DiffLayout kExtendedDiffLayout = {kExtendedDiffVersion, kExtendedDiffVersion, &ApplyExtendedVersion};

}  // namespace wym
