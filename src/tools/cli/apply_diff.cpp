// wym apply-diff: file to file through the updater's applier (both
// layouts), so that memory stays its block buffer whatever the file sizes.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "patch/extended_layouts.h"
#include "patch/old_file_reader.h"
#include "tools/cli/commands.h"
#include "tools/cli/files.h"
#include "tools/cli/host.h"

namespace wym::cli {

namespace {

constexpr size_t kBuffer = 1u << 16;

// Positions past 2 GiB on both systems.
int SeekTo(FILE* f, uint64_t position) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(position), SEEK_SET);
#else
  return fseeko(f, off_t(position), SEEK_SET);
#endif
}

// The difference data, plain or one zlib stream, read front to back; a
// fork reads the same file from its own position (and with its own
// inflater), positioning the one stream where its read does not continue
// the last.
class DataFile final : public DiffInput {
 public:
  DataFile(FILE* f, bool compressed) : f_(f), compressed_(compressed) {
    if (compressed_) ok_ = inflateInit(&z_) == Z_OK;
  }
  ~DataFile() {
    if (compressed_ && ok_) inflateEnd(&z_);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  bool Read(void* buffer, uint32_t count) override {
    if (!ok_) return false;
    if (!compressed_) return count == 0 || ReadFile(buffer, count) == count;
    z_.next_out = static_cast<Bytef*>(buffer);
    z_.avail_out = count;
    while (z_.avail_out > 0) {
      if (z_.avail_in == 0) {
        size_t got = ReadFile(in_, sizeof in_);
        if (got == 0) return false;
        z_.next_in = in_;
        z_.avail_in = uInt(got);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) return z_.avail_out == 0;
      if (rc != Z_OK) return false;
    }
    return true;
  }

  DiffInput* Fork() override {
    if (!ok_) return nullptr;
    DataFile* fork = new DataFile(f_, false);
    fork->at_ = at_;
    fork->fileAt_ = fileAt_;
    if (compressed_) {
      if (inflateCopy(&fork->z_, &z_) != Z_OK) {
        delete fork;
        return nullptr;
      }
      fork->compressed_ = true;
      std::memcpy(fork->in_, in_, sizeof in_);
      if (z_.next_in != nullptr) fork->z_.next_in = fork->in_ + (z_.next_in - in_);
    }
    return fork;
  }

 private:
  size_t ReadFile(void* buffer, size_t count) {
    if (*fileAt_ != at_) {
      *fileAt_ = kUnknown;
      if (SeekTo(f_, at_) != 0) return 0;
    }
    const size_t got = std::fread(buffer, 1, count, f_);
    at_ += got;
    *fileAt_ = at_;
    return got;
  }

  static constexpr uint64_t kUnknown = ~uint64_t(0);
  FILE* f_;
  bool compressed_;
  bool ok_ = true;
  uint64_t at_ = 0;  // of this reader's next byte in the file
  uint64_t fileAtStore_ = 0;
  uint64_t* fileAt_ = &fileAtStore_;  // where the stream stands: the first reader's
  z_stream z_{};
  Bytef in_[kBuffer];
};

// For --stats: what the applier asked of the old file (calls and bytes,
// through the source below) and which of its 4 KiB pages that touched: with
// a view, those are what the system had to bring in, each once.
class CountedOldFile final : public OldFileSource {
 public:
  CountedOldFile(OldFileSource& inner, uint64_t size) : inner_(inner), touched_(size_t(size / 4096 + 1)) {}
  bool ReadExact(uint64_t position, void* buffer, uint32_t count) override {
    ++calls_;
    bytes_ += count;
    for (uint64_t p = position / 4096; p <= (position + count - 1) / 4096 && p < touched_.size(); ++p) {
      pages_ += !touched_[size_t(p)];
      touched_[size_t(p)] = true;
    }
    return inner_.ReadExact(position, buffer, count);
  }
  bool Mapped() const override { return inner_.Mapped(); }
  void Print(uint64_t size) const {
    std::fprintf(stderr, "old file: %llu bytes, %s: %llu calls, %llu bytes; %llu pages of 4 KiB touched\n",
                 (unsigned long long)size, Mapped() ? "mapped, copied from the view" : "read",
                 (unsigned long long)calls_, (unsigned long long)bytes_, (unsigned long long)pages_);
  }

 private:
  OldFileSource& inner_;
  std::vector<bool> touched_;
  uint64_t calls_ = 0, bytes_ = 0, pages_ = 0;
};

// The old file's length, all bits set when it cannot be told.
uint64_t SizeOf(FILE* f) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return ~uint64_t(0);
  const int64_t end = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return ~uint64_t(0);
  const int64_t end = int64_t(ftello(f));
#endif
  return end < 0 ? ~uint64_t(0) : uint64_t(end);
}

class NewFile final : public DiffOutput {
 public:
  explicit NewFile(FILE* f) : f_(f) {}
  bool Write(const void* buffer, uint32_t count) override {
    return count == 0 || std::fwrite(buffer, 1, count, f_) == count;
  }

 private:
  FILE* f_;
};

class Quiet final : public DiffMonitor {};

struct Closer {
  FILE* f;
  ~Closer() {
    if (f) std::fclose(f);
  }
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "wym: %s\n", message.c_str());
  return 1;
}

}  // namespace

int RunApplyDiff(const std::string& old, const std::string& dataPath, const std::string& output, bool stats) {
  FILE* d = OpenFileUtf8(dataPath, "rb");
  if (!d) return Fail(dataPath + ": " + std::strerror(errno));
  Closer dc{d};
  // Plain data starts with its magic; anything else is taken as a zlib stream.
  uint8_t magic[4] = {};
  const size_t got = std::fread(magic, 1, 4, d);
  const bool compressed = got != 4 || std::memcmp(magic, "WYF ", 4) != 0;
  // A zlib stream starts with deflate's method and a check of its first two bytes.
  if (compressed && (got < 2 || (magic[0] & 0x0F) != 8 || ((magic[0] << 8) | magic[1]) % 31 != 0))
    return Fail(dataPath + ": not difference data (neither \"WYF \" data nor a zlib stream of it)");
  if (SeekTo(d, 0) != 0) return Fail(dataPath + ": " + std::strerror(errno));
  FILE* o = OpenFileUtf8(old, "rb");
  if (!o) return Fail(old + ": " + std::strerror(errno));
  Closer oc{o};

  DataFile data(d, compressed);
  // Read as the updater reads its backup: a view of the file where the
  // system maps it, else positioned reads through the cache.
  std::setvbuf(o, nullptr, _IONBF, 0);  // the stream only tells the size: no buffer filled on the way
  const uint64_t oldSize = SizeOf(o);
  StreamOldFileSource oldBytes(DefaultPlatform(), StreamFileHandle(o), oldSize);
  CountedOldFile counted(oldBytes, oldSize == ~uint64_t(0) ? 0 : oldSize);
  OldFileReader oldFile(stats ? static_cast<OldFileSource&>(counted) : oldBytes, oldSize);
  Quiet quiet;
  auto apply = [&](FILE* f, std::string* error) {
    NewFile out(f);
    errno = 0;
    ResultCode r = ApplyDiff(DiffStreams{data, oldFile, out, quiet, 0}, AllDiffLayouts());
    if (r == kResultOk) return true;
    if (r == kResultNewWriteFailed)
      *error = output + ": " + (errno ? std::strerror(errno) : "cannot write the file");
    else
      *error = dataPath + ": " + encoder::DescribeDiffResult(r);
    return false;
  };
  std::string error;
  const bool written = WriteFileFrom(output, apply, &error);
  if (stats) counted.Print(oldSize);
  if (!written) return Fail(error);
  return 0;
}

}  // namespace wym::cli
