// The in-memory applier and the zlib helpers of the encoder library.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "patch/diff_format.h"
#include "patch/extended_diff.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::encoder {

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool Take(size_t n, const uint8_t** out) {
    if (n > left_) return false;
    *out = p_;
    p_ += n;
    left_ -= n;
    return true;
  }
  bool U8(uint8_t* v) {
    const uint8_t* b;
    if (!Take(1, &b)) return false;
    *v = b[0];
    return true;
  }
  bool Uint(int width, uint64_t* v) {
    const uint8_t* b;
    if (!Take(size_t(width), &b)) return false;
    *v = 0;
    for (int i = width - 1; i >= 0; --i) *v = (*v << 8) | b[i];
    return true;
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

}  // namespace

bool ZlibCompress(const uint8_t* data, size_t size, int level, Bytes* out, std::string* error) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) {
    *error = "compression level " + std::to_string(level) + " is not available";
    return false;
  }
  try {
    out->resize(libdeflate_zlib_compress_bound(c, size));
  } catch (const std::bad_alloc&) {
    libdeflate_free_compressor(c);
    *error = "not enough memory to compress";
    return false;
  }
  size_t n = libdeflate_zlib_compress(c, data, size, out->data(), out->size());
  libdeflate_free_compressor(c);
  if (n == 0) {
    *error = "compression failed";
    return false;
  }
  out->resize(n);
  return true;
}

bool ZlibInflate(const uint8_t* data, size_t size, Bytes* out, std::string* error) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    *error = "inflate cannot start";
    return false;
  }
  out->clear();
  Bytes chunk(1 << 16);
  z.next_in = const_cast<uint8_t*>(data);
  size_t left = size;
  for (;;) {
    if (z.avail_in == 0 && left > 0) {
      uInt take = left > (1u << 30) ? (1u << 30) : uInt(left);
      z.avail_in = take;
      left -= take;
    }
    z.next_out = chunk.data();
    z.avail_out = uInt(chunk.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    inflateEnd(&z);
    *error = rc == Z_BUF_ERROR ? "the zlib stream is cut short" : "the zlib stream is damaged";
    return false;
  }
  inflateEnd(&z);
  return true;
}

int PeekDiffVersion(const uint8_t* data, size_t size, bool compressed) {
  uint8_t head[6];
  if (!compressed) {
    if (size < 6) return -1;
    std::memcpy(head, data, 6);
  } else {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return -1;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(std::min<size_t>(size, 1u << 30));
    z.next_out = head;
    z.avail_out = sizeof head;
    while (z.avail_out > 0) {
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK) break;
    }
    bool full = z.avail_out == 0;
    inflateEnd(&z);
    if (!full) return -1;
  }
  if (std::memcmp(head, "WYF ", 4) != 0) return -1;
  return head[4] | head[5] << 8;
}

bool ApplyDiffInMemory(const uint8_t* old, size_t oldSize, const uint8_t* data, size_t size, bool compressed,
                       Bytes* out, std::string* error) {
  Bytes inflated;
  if (compressed) {
    if (!ZlibInflate(data, size, &inflated, error)) return false;
    data = inflated.data();
    size = inflated.size();
  }
  Reader r(data, size);
  const uint8_t* magic;
  if (!r.Take(4, &magic) || std::memcmp(magic, "WYF ", 4) != 0) {
    *error = "not difference data";
    return false;
  }
  uint64_t version = 0, n, newSize = 0;
  const bool haveVersion = r.Uint(2, &version);
  if (haveVersion && version == kExtendedDiffVersion)
    return ApplyExtendedInMemory(old, oldSize, data + 6, size - 6, out, error);
  if (!haveVersion || version > kDiffVersion) {
    *error = "unknown version of difference data";
    return false;
  }
  const bool wide = version == kDiffVersion;
  const int posWidth = wide ? 8 : 4;
  if (!r.Uint(4, &n) || (wide && !r.Uint(8, &newSize))) {
    *error = "the header is cut short";
    return false;
  }
  out->clear();
  // The header's new size is only a hint: a damaged one must not reserve
  // gigabytes, so the reservation stays within what old file and data hold.
  if (wide) out->reserve(size_t(std::min<uint64_t>(newSize, uint64_t(oldSize) + size)));
  bool copyFailed = false;
  auto fromOld = [&](uint64_t pos, uint64_t len) {
    if (pos > oldSize || len > oldSize - pos) {
      copyFailed = true;
      *error = "a copy reaches past the end of the old file";
      return false;
    }
    out->insert(out->end(), old + pos, old + pos + len);
    return true;
  };
  for (;;) {
    uint8_t op;
    if (!r.U8(&op)) {
      *error = "the data ends before its End operation";
      return false;
    }
    uint64_t pos = 0, count = 0;
    const uint8_t* bytes;
    bool ok = true;
    switch (op) {
      case kOpEnd:
        return true;
      case kOpCopyBlock:
        ok = r.Uint(posWidth, &pos) && fromOld(pos, n);
        break;
      case kOpCopyBlocks:
        ok = r.Uint(posWidth, &pos) && r.Uint(4, &count) && fromOld(pos, count * n);
        break;
      case kOpCopyBytes:
        ok = r.Uint(posWidth, &pos) && r.Uint(4, &count);
        if (ok && count > n) {
          *error = "an operation is longer than the block size";
          return false;
        }
        ok = ok && fromOld(pos, count);
        break;
      case kOpLiteralBlock:
        ok = r.Take(size_t(n), &bytes);
        if (ok) out->insert(out->end(), bytes, bytes + n);
        break;
      case kOpLiteralBlocks:
        ok = r.Uint(4, &count) && count * n <= SIZE_MAX && r.Take(size_t(count * n), &bytes);
        if (ok) out->insert(out->end(), bytes, bytes + count * n);
        break;
      case kOpLiteralBytes:
        ok = r.Uint(4, &count);
        if (ok && count > n) {
          *error = "an operation is longer than the block size";
          return false;
        }
        ok = ok && r.Take(size_t(count), &bytes);
        if (ok) out->insert(out->end(), bytes, bytes + count);
        break;
      default:
        break;  // unknown opcodes are skipped without operands
    }
    if (!ok) {
      if (!copyFailed) *error = "the data ends inside an operation";
      return false;
    }
  }
}

}  // namespace wym::encoder
