// Extended difference data assembled by hand: frames made consistent from
// their entries and add bytes, then open to damage field by field.
//
// Contract: test code, plain values.
#pragma once

#include <cstdint>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/extended_diff.h"
#include "patch_fixture.h"

namespace wym::test {

inline std::string Varint(uint64_t v) {
  std::string s;
  while (v >= 0x80) {
    s += char(v | 0x80);
    v >>= 7;
  }
  return s + char(v);
}
inline uint64_t Zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }

struct Entry {
  int64_t seek;
  uint64_t add;
  std::string literal;
};

// One frame's parts, made consistent by Make and then open to damage.
struct Frame {
  uint64_t count = 0, fieldBytes = 0, literalBytes = 0, runCount = 0, runBytes = 0;
  std::string fields, literal, runs, values;

  static Frame Make(const std::vector<Entry>& entries, const std::string& adds) {
    Frame f;
    f.count = entries.size();
    std::string s, a, l;
    for (const Entry& e : entries) {
      s += Varint(Zigzag(e.seek));
      a += Varint(e.add);
      l += Varint(e.literal.size());
      f.literal += e.literal;
    }
    f.fields = s + a + l;
    std::string zeros, counts;
    for (size_t k = 0; k < adds.size();) {
      size_t z = 0, from;
      while (k < adds.size() && adds[k] == 0) ++z, ++k;
      from = k;
      while (k < adds.size() && adds[k] != 0) ++k;
      zeros += Varint(z);
      counts += Varint(k - from);
      f.values += adds.substr(from, k - from);
      ++f.runCount;
    }
    f.runs = zeros + counts;
    f.fieldBytes = f.fields.size();
    f.literalBytes = f.literal.size();
    f.runBytes = f.runs.size();
    return f;
  }
  std::string Bytes() const {
    return Varint(count) + Varint(fieldBytes) + Varint(literalBytes) + Varint(runCount) + Varint(runBytes) + fields +
           literal + runs + values;
  }
};

// What follows the version field.
inline std::string Data(uint64_t newSize, const std::vector<Frame>& frames, uint32_t blockSize = 256) {
  std::string d = Le(blockSize, 4) + Le(newSize, 8);
  for (const Frame& f : frames) d += f.Bytes();
  return d + Varint(0);
}

// The data from a buffer, from byte `from` on; read twice (Fork) unless
// told not to.
class MemoryInput : public DiffInput {
 public:
  explicit MemoryInput(const std::string& d, size_t from = 0, bool forks = true)
      : d_(std::make_shared<const std::string>(d)), at_(from), forks_(forks) {}
  bool Read(void* buffer, uint32_t count) override {
    if (count > d_->size() - at_) return false;
    std::memcpy(buffer, d_->data() + at_, count);
    at_ += count;
    return true;
  }
  DiffInput* Fork() override {
    ++forked;
    return forks_ ? new MemoryInput(*this) : nullptr;
  }
  int forked = 0;  // forks asked for

 private:
  std::shared_ptr<const std::string> d_;
  size_t at_;
  bool forks_;
};

}  // namespace wym::test
