// The indexed old file shared by the two difference encoders: the old
// file's bytes, their sorted suffixes and the two-byte bucket starts.
//
// Contract: encoder-internal. Filled once by OldIndex::Build, then only read
// (by one encoding at a time, or by several threads that only read).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/encoder/encode_common.h"

namespace wym::encoder {

// Length of the common prefix of a[0..an) and b[0..bn).
inline size_t MatchLength(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
  size_t n = std::min(an, bn), i = 0;
  while (i + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + size_t(__builtin_ctzll(x ^ y) / 8);
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

struct OldIndex::Impl {
  Bytes old;
  std::vector<int32_t> sa32;
  std::vector<int64_t> sa64;
  // bucket[k]: first suffix whose two leading bytes are >= k (k = b0 * 256 + b1).
  std::vector<int64_t> bucket;

  int64_t Sa(int64_t i) const { return sa32.empty() ? sa64[size_t(i)] : sa32[size_t(i)]; }
  // Frees the suffixes and buckets: Find must not be called after.
  void DropSearch() {
    std::vector<int32_t>().swap(sa32);
    std::vector<int64_t>().swap(sa64);
    std::vector<int64_t>().swap(bucket);
  }
  int64_t Count() const { return int64_t(old.size()); }

  // Longest match of s[0..len) in the old file; position and length (and,
  // when at is given, the match's index among the sorted suffixes, or -1).
  void Find(const uint8_t* s, size_t len, uint64_t* pos, size_t* best, int64_t* at = nullptr) const {
    *pos = 0;
    *best = 0;
    if (at) *at = -1;
    if (old.empty() || len == 0) return;
    int64_t lo, hi;  // inclusive range of candidate suffixes
    if (len >= 2) {
      unsigned k = unsigned(s[0]) << 8 | s[1];
      lo = bucket[k];
      hi = bucket[k + 1] - 1;
      if (hi < lo) {
        // No suffix starts with these two bytes; a single byte may still match.
        unsigned first = unsigned(s[0]) << 8;
        lo = bucket[first];
        hi = bucket[first + 256] - 1;
        if (hi < lo) return;
        *pos = uint64_t(Sa(lo));
        *best = old[size_t(*pos)] == s[0] ? 1 : 0;
        if (at) *at = lo;
        return;
      }
    } else {
      lo = 0;
      hi = Count() - 1;
    }
    const uint8_t* o = old.data();
    size_t n = old.size();
    while (hi - lo >= 2) {
      int64_t mid = lo + (hi - lo) / 2;
      size_t p = size_t(Sa(mid));
      size_t m = std::min(n - p, len);
      // A suffix that is a proper prefix of s sorts before it.
      int c = std::memcmp(o + p, s, m);
      if (c < 0 || (c == 0 && m < len))
        lo = mid;
      else
        hi = mid;
    }
    size_t pl = size_t(Sa(lo)), ph = size_t(Sa(hi));
    size_t ml = MatchLength(o + pl, n - pl, s, len), mh = MatchLength(o + ph, n - ph, s, len);
    if (ml >= mh) {
      *pos = pl;
      *best = ml;
      if (at) *at = lo;
    } else {
      *pos = ph;
      *best = mh;
      if (at) *at = hi;
    }
  }

  // The same longest match, taken from the old position nearest to near
  // among the few suffixes beside it that match as long.
  void FindNear(const uint8_t* s, size_t len, uint64_t near, uint64_t* pos, size_t* best) const {
    int64_t at;
    Find(s, len, pos, best, &at);
    if (at < 0 || *best == 0) return;
    const uint8_t* o = old.data();
    const size_t n = old.size();
    auto distance = [near](uint64_t p) { return p > near ? p - near : near - p; };
    for (int dir = -1; dir <= 1; dir += 2) {
      int64_t j = at + dir;
      for (int steps = 0; steps < 32 && j >= 0 && j < Count(); ++steps, j += dir) {
        size_t p = size_t(Sa(j));
        if (MatchLength(o + p, n - p, s, len) < *best) break;
        if (distance(p) < distance(*pos)) *pos = p;
      }
    }
  }
};

}  // namespace wym::encoder
