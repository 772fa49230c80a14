#include "patch/old_file_reader.h"

#include <cstring>
#include <new>

#include "io/file_stream.h"

namespace wym {

namespace {

constexpr uint64_t kMaxOffset = uint64_t(INT64_MAX);
constexpr uint32_t kSlotsMax = kOldCacheBytes / kOldPage;

}  // namespace

StreamOldFileSource::StreamOldFileSource(FileStream& file, uint64_t size)
    : StreamOldFileSource(file.Sys(), file.IsOpen() ? file.Handle() : InvalidFile(), size) {}

StreamOldFileSource::StreamOldFileSource(Platform& sys, FileHandle file, uint64_t size) : sys_(sys), file_(file) {
  if (file_ != InvalidFile() && size != kSizeUnknown && size > kOldWhole && sys_.MapFile(file_, &view_) != kErrSuccess)
    view_ = FileView{};
}

StreamOldFileSource::~StreamOldFileSource() {
  if (view_.Bytes) sys_.UnmapFile(&view_);
}

bool StreamOldFileSource::ReadExact(uint64_t position, void* buffer, uint32_t count) {
  if (file_ == InvalidFile()) return false;
  if (view_.Bytes) return sys_.CopyFromView(view_, position, buffer, count) == kErrSuccess;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // A read may deliver fewer bytes than asked; the rest is asked for again.
  while (count != 0) {
    uint32_t done = 0;
    if (sys_.ReadAt(file_, position, out, count, &done) != kErrSuccess || done == 0 || done > count) return false;
    position += done;
    out += done;
    count -= done;
  }
  return true;
}

OldFileReader::OldFileReader(OldFileSource& source, uint64_t size) : source_(source), size_(size) {
  if (size_ != kSizeUnknown) pages_ = size_ / kOldPage + (size_ % kOldPage != 0);
}

OldFileReader::~OldFileReader() = default;

uint32_t OldFileReader::Reach(uint64_t position, uint32_t count) {
  const uint64_t end = position + count;
  int best = -1;
  uint64_t bestGap = 0;
  for (int i = 0; i < nearCount_; ++i) {
    const Neighbourhood& n = near_[i];
    const uint64_t gap = position >= n.end ? position - n.end : end <= n.start ? n.start - end : 0;
    if (gap < kOldNear && (best < 0 || gap < bestGap)) {
      best = i;
      bestGap = gap;
    }
  }
  uint32_t reach = 0;
  Neighbourhood hood = {position, end, count};
  if (best >= 0) {
    const Neighbourhood& n = near_[best];
    // Reads that go on forward are a stream; any other move about the
    // neighbourhood is a cluster, worth a wider fetch from the start.
    const bool onward = position >= n.end && position - n.end < 4 * kOldPage;
    hood.served = n.served + count < kOldReachMax ? n.served + count : kOldReachMax;
    reach = uint32_t(hood.served);
    if (!onward && reach < kOldCluster) reach = kOldCluster;
  } else {
    best = nearCount_ < kNeighbourhoods ? nearCount_++ : kNeighbourhoods - 1;  // the one read longest ago goes
  }
  for (int i = best; i > 0; --i) near_[i] = near_[i - 1];
  near_[0] = hood;
  return reach;
}

bool OldFileReader::FetchRun(uint64_t from, uint64_t to) {
  const uint64_t start = from * kOldPage;
  const uint64_t end = (to + 1) * kOldPage < size_ ? (to + 1) * kOldPage : size_;
  // Until the bytes are in, the slots hold nothing: a failed read leaves no
  // page half-filled behind a valid tag.
  for (uint64_t p = from; p <= to; ++p) tags_[p % slots_] = kNoPage;
  if (!source_.ReadExact(start, cache_.get() + (from % slots_) * kOldPage, uint32_t(end - start))) return false;
  for (uint64_t p = from; p <= to; ++p) tags_[p % slots_] = p;
  sequelPage_ = to + 1;
  return true;
}

bool OldFileReader::Fetch(uint64_t first, uint64_t last, uint32_t reach) {
  const uint32_t pages = reach / kOldPage;
  bool firstRun = true;
  for (uint64_t p = first; p <= last;) {
    if (Held(p)) {
      ++p;
      continue;
    }
    uint64_t from = p, to = last;
    uint32_t ahead = pages;
    // A read that goes on where the last fetch ended reaches only ahead; any
    // other reaches a quarter of the way back as well.
    if (firstRun && p != sequelPage_) {
      for (uint32_t k = 0; k < pages / 4 && from > 0 && from % slots_ != 0 && !Held(from - 1); ++k) --from;
      ahead -= pages / 4;
    }
    firstRun = false;
    for (uint32_t k = 0; k < ahead && to + 1 < pages_ && !Held(to + 1); ++k) ++to;
    // One run is one stretch of the cache: it ends where the cache wraps.
    const uint64_t wrap = from + (slots_ - 1 - from % slots_);
    if (to > wrap) to = wrap;
    if (!FetchRun(from, to)) return false;
    p = to + 1;
  }
  return true;
}

bool OldFileReader::ReadAt(uint64_t position, void* buffer, uint32_t count) {
  if (position > kMaxOffset) return false;
  if (count == 0) return true;  // any position can be reached, as a file can be positioned past its end
  if (size_ == kSizeUnknown || position > size_ || count > size_ - position) return false;
  if (source_.Mapped()) return source_.ReadExact(position, buffer, count);
  const uint32_t reach = Reach(position, count);

  const uint64_t first = position / kOldPage, last = (position + count - 1) / kOldPage;
  bool held = slots_ != 0;
  for (uint64_t p = first; held && p <= last; ++p) held = Held(p);
  if (!held) {
    // Too large to keep: exactly the bytes asked for.
    if (count > kOldCacheBytes / 4) return source_.ReadExact(position, buffer, count);
    const bool fresh = slots_ == 0;
    if (fresh) {
      const uint32_t slots = pages_ < kSlotsMax ? uint32_t(pages_) : kSlotsMax;
      cache_.reset(new (std::nothrow) uint8_t[size_t(slots) * kOldPage]);
      tags_.reset(new (std::nothrow) uint64_t[slots]);
      if (!cache_ || !tags_) {
        cache_.reset();
        tags_.reset();
        return source_.ReadExact(position, buffer, count);
      }
      for (uint32_t i = 0; i < slots; ++i) tags_[i] = kNoPage;
      slots_ = slots;
    }
    // A small file is read whole at once; a read far from every
    // neighbourhood takes its own pages and the one after them: the next
    // copy often goes on there.
    if (fresh && size_ <= kOldWhole) {
      if (!FetchRun(0, pages_ - 1)) return false;
    } else if (!Fetch(first, last, reach != 0 ? reach : kOldPage)) {
      return false;
    }
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (uint64_t p = first; p <= last; ++p) {
    const uint32_t offset = p == first ? uint32_t(position % kOldPage) : 0;
    const uint32_t n = kOldPage - offset < count ? kOldPage - offset : count;
    std::memcpy(out, cache_.get() + (p % slots_) * kOldPage + offset, n);
    out += n;
    count -= n;
  }
  return true;
}

}  // namespace wym
