// wym apply-diff for extended data: file to file through the updater's
// applier, so that memory stays its block buffer whatever the file sizes.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "patch/extended_diff.h"
#include "tools/cli/commands.h"
#include "tools/cli/host.h"

namespace wym::cli {

namespace {

constexpr size_t kBuffer = 1u << 16;

// Positions past 2 GiB on both systems.
int SeekTo(FILE* f, uint64_t position, int origin) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(position), origin);
#else
  return fseeko(f, off_t(position), origin);
#endif
}
uint64_t Tell(FILE* f) {
#ifdef _WIN32
  return uint64_t(_ftelli64(f));
#else
  return uint64_t(ftello(f));
#endif
}

// The difference data, plain or one zlib stream, read front to back.
class DataFile : public DiffInput {
 public:
  DataFile(FILE* f, bool compressed) : f_(f), compressed_(compressed) {
    if (compressed_) ok_ = inflateInit(&z_) == Z_OK;
  }
  ~DataFile() {
    if (compressed_ && ok_) inflateEnd(&z_);
  }
  // A copy would share zlib's internal state, and both destructors would call inflateEnd on it.
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  bool ReadExact(void* buffer, uint32_t count) override {
    if (!ok_) return false;
    if (!compressed_) return count == 0 || std::fread(buffer, 1, count, f_) == count;
    z_.next_out = static_cast<Bytef*>(buffer);
    z_.avail_out = count;
    while (z_.avail_out > 0) {
      // The file is read only when the last block is used up: inflate can fill the caller's buffer
      // with input left over, and the next call goes on from there.
      if (z_.avail_in == 0) {
        size_t got = std::fread(in_, 1, sizeof in_, f_);
        if (got == 0) return false;
        z_.next_in = in_;
        z_.avail_in = uInt(got);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      // The end of the stream is a success only when the request is filled: asking for 100 bytes
      // where 60 are left gives false.
      if (rc == Z_STREAM_END) return z_.avail_out == 0;
      if (rc != Z_OK) return false;
    }
    return true;
  }

 private:
  FILE* f_;
  bool compressed_;
  bool ok_ = true;
  z_stream z_{};
  Bytef in_[kBuffer];
};

class OldFile : public OldFileReader {
 public:
  explicit OldFile(FILE* f) : f_(f) {}
  bool ReadAt(uint64_t position, void* buffer, uint32_t count) override {
    // Reads that continue the last one need no seek. at_ must therefore move together with the
    // stream, by the seek here and by count after a read.
    if (position != at_) {
      if (SeekTo(f_, position, SEEK_SET) != 0) return false;
      at_ = position;
    }
    if (count > 0 && std::fread(buffer, 1, count, f_) != count) return false;
    at_ += count;
    return true;
  }

 private:
  FILE* f_;
  uint64_t at_ = ~uint64_t(0);  // the first read seeks
};

class NewFile : public NewFileWriter {
 public:
  explicit NewFile(FILE* f) : f_(f) {}
  bool Write(const void* buffer, uint32_t count) override {
    return count == 0 || std::fwrite(buffer, 1, count, f_) == count;
  }

 private:
  FILE* f_;
};

class Quiet : public ApplyObserver {
 public:
  void Written(uint64_t) override {}
  bool Cancelled() override { return false; }
};

bool IsExtendedHead(const uint8_t* h) {
  // The version is stored low byte first: the bytes 0x34 0x12 would read as 0x1234.
  return std::memcmp(h, "WYF ", 4) == 0 && (h[4] | h[5] << 8) == kExtendedDiffVersion;
}

struct Closer {
  FILE* f;
  ~Closer() {
    if (f) std::fclose(f);
  }
};

}  // namespace

// Returns 0 when output was written and 1 when a failure was printed. A return of -1 means that
// data could not be opened or does not begin as extended data; nothing has been printed or written
// then, so the caller can try the ordinary applier.
int ApplyExtendedFiles(const std::string& old, const std::string& data, const std::string& output) {
  FILE* d = OpenFileUtf8(data, "rb");
  if (!d) return -1;  // the ordinary path names the failure
  Closer dc{d};
  uint8_t head[6];
  bool compressed = false;
  if (std::fread(head, 1, 6, d) != 6) return -1;
  if (std::memcmp(head, "WYF ", 4) != 0) {
    // Not plain data: a zlib stream, perhaps of extended data.
    std::rewind(d);
    compressed = true;
  }
  DataFile in(d, compressed);
  if (compressed && !in.ReadExact(head, 6)) return -1;
  // By either route the input now stands just behind the six head bytes, and the applier reads on
  // from there.
  if (!IsExtendedHead(head)) return -1;

  FILE* o = OpenFileUtf8(old, "rb");
  if (!o) {
    std::fprintf(stderr, "wym: %s: %s\n", old.c_str(), std::strerror(errno));
    return 1;
  }
  Closer oc{o};
  if (SeekTo(o, 0, SEEK_END) != 0) {
    std::fprintf(stderr, "wym: %s: cannot tell its size\n", old.c_str());
    return 1;
  }
  const uint64_t oldSize = Tell(o);
  // The new bytes go into a file beside output, which is replaced only after the applier and the
  // close have succeeded; on a failure the .part file is removed.
  std::string tmp = output + ".part";
  FILE* n = OpenFileUtf8(tmp, "wb");
  if (!n) {
    std::fprintf(stderr, "wym: %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  OldFile oldFile(o);
  NewFile newFile(n);
  ExtendedApplier apply(in, oldFile, oldSize, newFile);
  Quiet quiet;
  ResultCode r = apply.ReadHeader();
  if (r == kResultOk) r = apply.Run(quiet);
  // Closed before the rename, and its result counts: the last buffered bytes may be written only
  // now, so a full disk can show up here first.
  bool closed = std::fclose(n) == 0;
  if (r == kResultOk && !closed) r = kResultNewWriteFailed;
  if (r == kResultOk && !ReplaceFileUtf8(tmp, output)) r = kResultNewWriteFailed;
  if (r != kResultOk) {
    RemoveFileUtf8(tmp);
    std::fprintf(stderr, "wym: %s: %s\n", (r == kResultNewWriteFailed ? output : data).c_str(),
                 encoder::DescribeExtendedResult(r));
    return 1;
  }
  return 0;
}

}  // namespace wym::cli
