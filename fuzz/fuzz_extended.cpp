// Extended difference data (what follows "WYF " and the version) applied by
// the updater's applier (ApplyExtendedDiff) to a small old file, once held
// whole and once read part by part (the fuzz build's frame buffer is small),
// and, side by side, by
// a plain reading of the layout written here from its description. Both
// must agree on the result code and on every byte written; the applier
// must never write past the new size the header gives.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diff_memory.h"
#include "patch/diff_format.h"
#include "patch/extended_diff.h"

using namespace wym;

namespace {

using Bytes = std::vector<uint8_t>;

// 64 bytes, all distinct, so that a wrong position shows.
Bytes OldFile() {
  Bytes b;
  for (int i = 0; i < 64; ++i) b.push_back(uint8_t(0x21 + i));
  return b;
}

// The reference: the whole data in memory, every rule checked in the order
// the layout gives. Returns the result code and fills out.
class Reference {
 public:
  Reference(const uint8_t* d, size_t n, const Bytes& old) : d_(d), n_(n), old_(old) {}

  ResultCode Run(Bytes* out) {
    if (n_ < 12) return kResultReadFailed;
    uint64_t block = Le(0, 4), newSize = Le(4, 8);
    at_ = 12;
    if (block < kExtendedMinBlockSize || block > kMaxDiffBlockSize || newSize > (uint64_t(1) << 60))
      return kResultBadDiff;
    int64_t cursor = 0;
    for (;;) {
      uint64_t h[5];
      ResultCode r = Varint(&h[0]);
      if (r != kResultOk) return r;
      if (h[0] == 0) return out->size() == newSize ? kResultOk : kResultBadDiff;
      for (int k = 1; k < 5; ++k)
        if ((r = Varint(&h[k])) != kResultOk) return r;
      const uint64_t count = h[0], fb = h[1], lb = h[2], rc = h[3], rb = h[4];
      if (fb > block || lb > block - fb || rb > block - fb - lb || count > fb / 3 || rc > rb / 2) return kResultBadDiff;
      if (fb + lb + rb > n_ - at_) return kResultReadFailed;
      const size_t fields = at_, literals = at_ + fb, runs = literals + lb, values = runs + rb;
      at_ = values;
      // Fields.
      std::vector<uint64_t> list[3];
      size_t p = fields;
      for (auto& l : list)
        for (uint64_t k = 0; k < count; ++k) {
          uint64_t v;
          if (!Inner(&p, fields + fb, &v)) return kResultBadDiff;
          l.push_back(v);
        }
      if (p != fields + fb) return kResultBadDiff;
      uint64_t adds = 0, lits = 0;
      for (uint64_t k = 0; k < count; ++k) {
        if (list[0][k] > (uint64_t(1) << 62)) return kResultBadDiff;
        adds += list[1][k];
        lits += list[2][k];
        if (adds > newSize || lits > newSize) return kResultBadDiff;
      }
      if (lits != lb || adds + lits > newSize - out->size() || adds + lits == 0) return kResultBadDiff;
      // Runs: the frame's add bytes.
      std::vector<uint64_t> zeros, vals;
      p = runs;
      uint64_t total = 0;
      for (int l = 0; l < 2; ++l)
        for (uint64_t k = 0; k < rc; ++k) {
          uint64_t v;
          if (!Inner(&p, runs + rb, &v)) return kResultBadDiff;
          total += v;
          if (total > adds) return kResultBadDiff;
          (l == 0 ? zeros : vals).push_back(v);
        }
      if (p != runs + rb || total != adds) return kResultBadDiff;
      // Entries.
      size_t lit = literals, run = 0, valueAt = values;
      uint64_t zeroLeft = 0, valueLeft = 0;
      for (uint64_t k = 0; k < count; ++k) {
        uint64_t z = list[0][k];
        cursor += int64_t(z >> 1) ^ -int64_t(z & 1);
        if (cursor > (int64_t(1) << 61) || cursor < -(int64_t(1) << 61)) return kResultBadDiff;
        const uint64_t add = list[1][k];
        if (add > 0 && (cursor < 0 || uint64_t(cursor) + add > old_.size())) return kResultOldReadFailed;
        uint32_t group = 0, carry = 0;
        for (uint64_t i = 0; i < add; ++i) {
          while (zeroLeft == 0 && valueLeft == 0) {
            zeroLeft = zeros[run];
            valueLeft = vals[run];
            ++run;
          }
          uint8_t a = 0;
          if (zeroLeft > 0) {
            --zeroLeft;
          } else {
            if (valueAt >= n_) return kResultReadFailed;
            a = d_[valueAt++];
            --valueLeft;
          }
          uint8_t o = old_[size_t(cursor) + i];
          if (group == 0 && a != 0) {
            group = uint32_t(add - i < kAddGroup ? add - i : kAddGroup);
            carry = 0;
          }
          if (group > 0) {
            uint32_t s = uint32_t(o) + a + carry;
            out->push_back(uint8_t(s));
            carry = s >> 8;
            --group;
          } else {
            out->push_back(o);
          }
        }
        out->insert(out->end(), d_ + lit, d_ + lit + list[2][k]);
        lit += list[2][k];
        cursor += int64_t(add + list[2][k]);
      }
      at_ = valueAt;
    }
  }

 private:
  uint64_t Le(size_t at, int w) const {
    uint64_t v = 0;
    for (int i = w - 1; i >= 0; --i) v = v << 8 | d_[at + size_t(i)];
    return v;
  }
  ResultCode Varint(uint64_t* v) {
    *v = 0;
    for (int s = 0; s < 70; s += 7) {
      if (at_ >= n_) return kResultReadFailed;
      uint8_t b = d_[at_++];
      if (s == 63 && b > 1) return kResultBadDiff;
      *v |= uint64_t(b & 0x7F) << s;
      if (!(b & 0x80)) return kResultOk;
      if (s == 63) return kResultBadDiff;
    }
    return kResultBadDiff;
  }
  bool Inner(size_t* p, size_t end, uint64_t* v) const {
    *v = 0;
    for (int s = 0; s < 64; s += 7) {
      if (*p >= end) return false;
      uint8_t b = d_[(*p)++];
      if (s == 63 && b > 1) return false;
      *v |= uint64_t(b & 0x7F) << s;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  const uint8_t* d_;
  size_t n_;
  const Bytes& old_;
  size_t at_ = 0;
};

using Input = fuzz::MemoryInput;
using Old = fuzz::MemoryOldFile;
using Out = fuzz::MemoryOutput;
using Quiet = fuzz::QuietMonitor;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Bytes old = OldFile();
  Bytes expected;
  ResultCode reference = Reference(data, size, old).Run(&expected);
  // Held whole, and (a frame past the fuzz build's small frame buffer) read
  // part by part through forks of the data.
  for (bool forks : {false, true}) {
    Input in(data, size, forks);
    Old o(old);
    Out w;
    Quiet quiet;
    ResultCode result = ApplyExtendedDiff(DiffStreams{in, o, w, quiet, size});
    if (result != reference) {
      std::fprintf(stderr, "the applier (forks: %d) says %#x, the reference %#x\n", forks, result, reference);
      std::abort();
    }
    if (result == kResultOk && w.bytes != expected) {
      std::fprintf(stderr, "the new file (forks: %d) differs from the reference (%zu bytes expected)\n", forks,
                   expected.size());
      std::abort();
    }
    if (result != kResultReadFailed && size >= 12 && w.newSize < w.bytes.size()) {
      std::fprintf(stderr, "written past the new size\n");
      std::abort();
    }
  }
  return 0;
}
