// The zlib helpers of the encoder library: one stream over a whole buffer.
#include <libdeflate.h>
#include <zlib.h>

#include <new>

#include "tools/encoder/encode_common.h"

namespace wym::encoder {

bool ZlibCompress(const uint8_t* data, size_t size, int level, Bytes* out, std::string* error) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) {
    *error = "compression level " + std::to_string(level) + " is not available";
    return false;
  }
  try {
    // Room for the worst case, so the stream fits whatever the data; out is cut to the real length
    // at the end.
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

// Decodes through a 64 KiB chunk, as the full size is not known beforehand. On damaged or short
// input, out keeps what was decoded up to then.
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
      // zlib counts its input in a uInt, so at most 1 GiB goes in at a time: 2.5 GiB take three
      // rounds.
      uInt take = left > (1u << 30) ? (1u << 30) : uInt(left);
      z.avail_in = take;
      left -= take;
    }
    z.next_out = chunk.data();
    z.avail_out = uInt(chunk.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    if (rc == Z_STREAM_END) break;
    // Z_OK means progress, not the end. Once the input is used up without an end, inflate can do
    // nothing more and returns Z_BUF_ERROR, which leaves the loop.
    if (rc == Z_OK) continue;
    inflateEnd(&z);
    *error = rc == Z_BUF_ERROR ? "the zlib stream is cut short" : "the zlib stream is damaged";
    return false;
  }
  inflateEnd(&z);
  return true;
}

}  // namespace wym::encoder
