// The old file of a difference, read at positions through one bounded cache,
// so that each old byte is fetched about once however the copies jump: the
// updater reads its backup through it, `wym apply-diff` its old file.
//
// Contract: an OldFileReader borrows its OldFileSource (which must outlive
// it) and owns one cache of at most kOldCacheBytes, never more than the old
// file holds (rounded up to a page), allocated at the first read that
// needs it and released on destruction, plus a table of one tag a page.
// One thread; nothing here throws or sends events. A failed read leaves
// the cache sound: later reads still return the file's bytes or fail.
//
// How the bytes are fetched: the cache holds pages of kOldPage bytes, each
// file page in the one place its number modulo the cache's page count
// names. A read whose pages are all held costs no call. A read near one
// of the last few positions asked for (the copies of a difference cluster:
// a few KiB of old code or data drawn on piece by piece, in any order)
// fetches its missing pages in one call, with up to kOldBehind bytes
// before and kOldAhead bytes after it that are not held yet; reads that go
// on where the last fetch ended double that reach, up to kOldAheadMax, so
// a sequential stream costs one call a MiB. A read far from all of them
// fetches exactly its own bytes straight into the caller's buffer: a short
// copy from far away costs its length, not a page run.
#pragma once

#include <cstdint>
#include <memory>

#include "patch/diff_streams.h"

namespace wym {

class FileStream;

constexpr uint32_t kOldPage = 4u << 10;
constexpr uint32_t kOldCacheBytes = 4u << 20;
constexpr uint32_t kOldBehind = 32u << 10;
constexpr uint32_t kOldAhead = 64u << 10;
constexpr uint32_t kOldAheadMax = 1u << 20;
// Reads as close as this to a recent one fetch pages into the cache.
constexpr uint32_t kOldNear = 64u << 10;

// Where the old file's bytes come from: one call, one read.
class OldFileSource {
 public:
  // Exactly count bytes (1 or more) from position into buffer, or false.
  virtual bool ReadExact(uint64_t position, void* buffer, uint32_t count) = 0;

 protected:
  ~OldFileSource() = default;
};

// The updater's source: positioned reads of an open stream, which stays
// the caller's and is neither positioned nor moved.
class StreamOldFileSource final : public OldFileSource {
 public:
  explicit StreamOldFileSource(FileStream& file) : file_(file) {}
  bool ReadExact(uint64_t position, void* buffer, uint32_t count) override;

 private:
  FileStream& file_;
};

class OldFileReader final : public DiffOldFile {
 public:
  // size: the old file's length; all bits set when it cannot be told, and
  // then every read of a byte fails.
  OldFileReader(OldFileSource& source, uint64_t size);
  ~OldFileReader();
  OldFileReader(const OldFileReader&) = delete;
  OldFileReader& operator=(const OldFileReader&) = delete;

  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override;

 private:
  static constexpr int kRecent = 4;
  static constexpr uint64_t kNoPage = ~uint64_t(0);

  bool Held(uint64_t page) const { return tags_[page % slots_] == page; }
  bool NearRecent(uint64_t position) const;
  // Fills the pages of [first, last] that are not held, in runs of one call
  // each; the first run reaches back and ahead as the class comment says.
  bool Fetch(uint64_t first, uint64_t last);
  bool FetchRun(uint64_t from, uint64_t to);

  OldFileSource& source_;
  const uint64_t size_;
  uint64_t pages_ = 0;  // the file's pages
  uint32_t slots_ = 0;  // the cache's pages
  std::unique_ptr<uint8_t[]> cache_;
  std::unique_ptr<uint64_t[]> tags_;  // the file page each slot holds, or kNoPage
  uint64_t recent_[kRecent] = {};
  int recentCount_ = 0, recentNext_ = 0;
  uint64_t sequelPage_ = kNoPage;  // the page after the last fetch
  uint32_t ahead_ = kOldAhead;
};

}  // namespace wym
