// The old file of a difference, read at positions through one bounded cache,
// so that each old byte is fetched about once however the copies jump: the
// updater reads its backup through it, `wym apply-diff` its old file.
//
// Contract: an OldFileReader borrows its OldFileSource (which must outlive
// it) and owns one cache of at most kOldCacheBytes, never more than the old
// file holds (rounded up to a page), allocated at the first read and
// released on destruction, plus a table of one tag a page; a read of more
// than a quarter of the cache goes straight to the caller's buffer.
// One thread; nothing here throws or sends events. A failed read leaves
// the cache sound: later reads still return the file's bytes or fail.
//
// How the bytes are fetched: the cache holds pages of kOldPage bytes, each
// file page in the one place its number modulo the cache's page count
// names. A file of at most kOldWhole bytes is read whole at the first read.
// A read whose pages are all held costs no call. A read far (more
// than kOldNear) from the last reads of each of a few neighbourhoods
// fetches only its own pages and the one after them: a short copy from far
// away costs a few KiB, not a run. A read near one of
// them fetches its missing pages in one call, with more around it, as much
// as that neighbourhood has served so far (up to kOldReachMax): a stream
// that goes on reads twice as far each time, so it costs a call a MiB,
// while a few copies of one spot cost about what they copy. Reads that hop
// about a neighbourhood (a program's next build draws on a few KiB of old
// code or data piece by piece, in any order) fetch at least kOldCluster
// bytes, a quarter of them before the read.
//
// Where the platform maps files (Platform::MapFile) and the old file is
// larger than kOldWhole, the source is a read-only view of the whole old
// file and the reader keeps no cache: each
// read is one copy out of the view, whose pages are the system's file cache.
// A page that cannot be read then (the backup shrank, the disk or the share
// failed) fails that copy as a read error would, through the platform's
// guarded copy, not as a crash. A file that cannot be mapped (empty, a
// pipe, no address space, a platform without mappings) is read through the
// cache as above; so is a file of at most kOldWhole bytes, which the cache
// reads in one call where a view costs three (map, view, unmap: each a
// round trip to Wine's server).
#pragma once

#include <cstdint>
#include <memory>

#include "patch/diff_streams.h"
#include "platform/platform.h"

namespace wym {

class FileStream;

constexpr uint32_t kOldPage = 1u << 10;
constexpr uint32_t kOldCacheBytes = 4u << 20;
constexpr uint32_t kOldNear = 64u << 10;
constexpr uint32_t kOldCluster = 16u << 10;
constexpr uint32_t kOldReachMax = 1u << 20;
constexpr uint32_t kOldWhole = 256u << 10;

// Where the old file's bytes come from: one call, one read.
class OldFileSource {
 public:
  // Exactly count bytes (1 or more) from position into buffer, or false.
  virtual bool ReadExact(uint64_t position, void* buffer, uint32_t count) = 0;
  // True when ReadExact copies out of a mapping of the whole file, which
  // needs no cache in front of it.
  virtual bool Mapped() const { return false; }

 protected:
  ~OldFileSource() = default;
};

// The updater's source: a view of an open file where the platform maps it,
// else positioned reads of it. The file stays the caller's, is neither
// positioned nor moved, and must stay open until the source is destroyed,
// which ends the view (a mapped file cannot be renamed or removed on
// Windows: the source goes before the file is closed).
class StreamOldFileSource final : public OldFileSource {
 public:
  // size: the file's length (kSizeUnknown when it cannot be told: not mapped).
  StreamOldFileSource(FileStream& file, uint64_t size);
  StreamOldFileSource(Platform& sys, FileHandle file, uint64_t size);
  ~StreamOldFileSource();
  StreamOldFileSource(const StreamOldFileSource&) = delete;
  StreamOldFileSource& operator=(const StreamOldFileSource&) = delete;

  bool ReadExact(uint64_t position, void* buffer, uint32_t count) override;
  bool Mapped() const override { return view_.Bytes != nullptr; }

 private:
  Platform& sys_;
  FileHandle file_;
  FileView view_;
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
  static constexpr int kNeighbourhoods = 8;
  static constexpr uint64_t kNoPage = ~uint64_t(0);

  // Where one neighbourhood was read last, and how much it has served.
  struct Neighbourhood {
    uint64_t start, end, served;
  };

  bool Held(uint64_t page) const { return tags_[page % slots_] == page; }
  // Counts the read in with its neighbourhood (or opens one): the bytes
  // that its missing pages may fetch, 0 for a far read.
  uint32_t Reach(uint64_t position, uint32_t count);
  // Fills the pages of [first, last] that are not held, in runs of one call
  // each, reaching as far as reach bytes around them.
  bool Fetch(uint64_t first, uint64_t last, uint32_t reach);
  bool FetchRun(uint64_t from, uint64_t to);

  OldFileSource& source_;
  const uint64_t size_;
  uint64_t pages_ = 0;  // the file's pages
  uint32_t slots_ = 0;  // the cache's pages
  std::unique_ptr<uint8_t[]> cache_;
  std::unique_ptr<uint64_t[]> tags_;          // the file page each slot holds, or kNoPage
  Neighbourhood near_[kNeighbourhoods] = {};  // the last one read first
  int nearCount_ = 0;
  uint64_t sequelPage_ = kNoPage;  // the page after the last fetch
};

}  // namespace wym
