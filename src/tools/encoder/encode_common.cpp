/*
 * Indexes the old file for searching and hands out the new file's bytes from memory or from a
 * stdio file. Build keeps the old bytes in the Impl, sorts the positions of their suffixes, then
 * derives where each two-byte prefix starts in that order. A FileSource has nothing to read until
 * Attach succeeds.
 */
#include "tools/encoder/encode_common.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/encoder/old_index_impl.h"
#include "tools/encoder/suffix_array.h"

namespace wym::encoder {

OldIndex::OldIndex() : impl_(new Impl) {}
OldIndex::~OldIndex() = default;
const Bytes& OldIndex::Data() const { return impl_->old; }

bool OldIndex::Build(Bytes old, std::string* error) {
  Impl& x = *impl_;
  x.old = std::move(old);
  x.sa32.clear();
  x.sa64.clear();
  int64_t n = int64_t(x.old.size());
  try {
    if (n < INT32_MAX) {
      x.sa32.resize(size_t(n));
      if (!SortSuffixes32(x.old.data(), x.sa32.data(), n)) {
        *error = "suffix sorting failed";
        return false;
      }
    } else {
      x.sa64.resize(size_t(n));
      if (!SortSuffixes64(x.old.data(), x.sa64.data(), n)) {
        *error = "suffix sorting failed";
        return false;
      }
    }
    // One entry past the 65536 two-byte keys, so that key k's suffixes are always bucket[k] up to
    // bucket[k + 1].
    x.bucket.assign(65537, n);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory to index the old file";
    return false;
  }
  // Bucket starts, found by walking the sorted suffixes once.
  unsigned next = 0;
  // For old bytes 1, 0, 1 the sorted positions are 1, 2, 0 with keys 0x0001, 0x0100, 0x0100:
  // buckets 0 and 1 get 0, buckets 2 to 0x100 get 1, the rest 3.
  for (int64_t i = 0; i < n; ++i) {
    size_t p = size_t(x.Sa(i));
    unsigned k = unsigned(x.old[p]) << 8;
    if (p + 1 < x.old.size()) k |= x.old[p + 1];
    // A one-byte suffix sorts first among its byte's suffixes; it opens bucket (b, 0).
    while (next <= k) x.bucket[next++] = i;
  }
  while (next <= 65536) x.bucket[next++] = n;
  return true;
}

bool MemorySource::Read(uint8_t* buffer, size_t capacity, size_t* got) {
  size_t n = std::min(capacity, size_ - pos_);
  if (n) std::memcpy(buffer, data_ + pos_, n);
  pos_ += n;
  *got = n;
  return true;
}

FileSource::~FileSource() {
  if (file_) std::fclose(static_cast<FILE*>(file_));
}

bool FileSource::Attach(FILE* f, const std::string& name, std::string* error) {
  if (std::fseek(f, 0, SEEK_END) != 0) {
    *error = name + ": cannot seek";
    std::fclose(f);
    return false;
  }
  long long end = ftello(f);
  std::fseek(f, 0, SEEK_SET);
  if (end < 0) {
    *error = name + ": cannot tell its size";
    std::fclose(f);
    return false;
  }
  size_ = uint64_t(end);
  // Set only on success: the failure paths have closed f already, and the destructor would close
  // it again.
  file_ = f;
  return true;
}

bool FileSource::Rewind() {
  FILE* f = static_cast<FILE*>(file_);
  return f && std::fseek(f, 0, SEEK_SET) == 0;
}

bool FileSource::Read(uint8_t* buffer, size_t capacity, size_t* got) {
  FILE* f = static_cast<FILE*>(file_);
  *got = f ? std::fread(buffer, 1, capacity, f) : 0;
  return f && !std::ferror(f);
}

}  // namespace wym::encoder
