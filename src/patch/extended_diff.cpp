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

// Varints inside the frame buffer, checked against its end.
class FieldReader {
 public:
  FieldReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  bool Next(uint64_t* value) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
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
  const uint8_t* At() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

int64_t Unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// The frame's add bytes, as its run lengths say, with the value bytes
// read from the data as they are needed.
struct Runs {
  FieldReader zeros, values;
  uint64_t zeroLeft = 0, valueLeft = 0;
  Runs(const uint8_t* zerosAt, const uint8_t* valuesAt, const uint8_t* end)
      : zeros(zerosAt, valuesAt), values(valuesAt, end) {}

  // The next count add bytes into out; the lengths were checked to add up.
  ResultCode Fill(DiffInput& in, uint8_t* out, uint32_t count) {
    while (count > 0) {
      if (zeroLeft == 0 && valueLeft == 0) {
        if (!zeros.Next(&zeroLeft) || !values.Next(&valueLeft)) return kResultBadDiff;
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
  if (ResultCode r = ReadHeld(held); r != kResultOk) return r;

  // First pass: the lists fill their sections exactly, the literal lengths
  // add up to the literal bytes, the runs to the add lengths, and the
  // frame's output fits what is left of the new file.
  const uint8_t* fieldsEnd = block_ + fieldBytes;
  const uint8_t* runsAt = fieldsEnd + literalBytes;
  const uint8_t* runsEnd = runsAt + runBytes;
  FieldReader all(block_, fieldsEnd);
  const uint8_t* lists[3];
  uint64_t totals[3] = {0, 0, 0};
  const uint64_t room = newSize_ - written_;
  for (int list = 0; list < 3; ++list) {
    lists[list] = all.At();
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
  const uint64_t addTotal = totals[1], literalTotal = totals[2];
  if (all.At() != fieldsEnd || literalTotal != literalBytes || addTotal > room - literalTotal ||
      addTotal + literalTotal == 0)
    return kResultBadDiff;
  FieldReader runList(runsAt, runsEnd);
  uint64_t runTotal = 0;
  const uint8_t* valuesAt = runsAt;
  for (int list = 0; list < 2; ++list) {
    if (list == 1) valuesAt = runList.At();
    for (uint64_t k = 0; k < runCount; ++k) {
      uint64_t v;
      if (!runList.Next(&v) || v > addTotal - runTotal) return kResultBadDiff;
      runTotal += v;
    }
  }
  if (runList.At() != runsEnd || runTotal != addTotal) return kResultBadDiff;

  // Second pass: the entries.
  FieldReader seeks(lists[0], lists[1]), adds(lists[1], lists[2]), literals(lists[2], fieldsEnd);
  Runs runs(runsAt, valuesAt, runsEnd);
  const uint8_t* literal = fieldsEnd;
  for (uint64_t k = 0; k < count; ++k) {
    uint64_t seek = 0, add = 0, lit = 0;
    seeks.Next(&seek);
    adds.Next(&add);
    literals.Next(&lit);
    cursor_ += Unzigzag(seek);
    if (cursor_ > kMaxCursor || cursor_ < -kMaxCursor) return kResultBadDiff;
    if (add > 0) {
      if (ResultCode r = AddRange(add, runs); r != kResultOk) return r;
    }
    if (lit > 0) {
      if (ResultCode r = Emit(literal, uint32_t(lit)); r != kResultOk) return r;
      literal += lit;
    }
    // add + lit is below kMaxNewSize: the cursor stays far from overflow.
    cursor_ += int64_t(add + lit);
    if (k + 1 < count && io_.Monitor.Cancelled()) return kResultCancelled;
  }
  return kResultOk;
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
