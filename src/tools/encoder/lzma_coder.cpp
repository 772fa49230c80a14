#include "tools/encoder/lzma_coder.h"

#include <cstdlib>
#include <new>

#include "patch/lzma_input.h"

#pragma push_macro("_WIN32")
#undef _WIN32
#include "LzmaEnc.h"
#pragma pop_macro("_WIN32")

namespace wym::encoder {

namespace {
void* Alloc(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {Alloc, Free};
}  // namespace

bool LzmaCompress(const uint8_t* data, size_t size, Bytes* props, Bytes* out, std::string* error) {
  CLzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.level = 9;
  uint32_t dict = 1u << 16;
  while (dict < size && dict < kLzmaWindow) dict <<= 1;
  p.dictSize = dict;
  p.lc = 3;
  p.lp = 0;
  p.pb = 2;
  p.fb = 273;
  p.writeEndMark = 1;
  p.numThreads = 1;
  try {
    Bytes coded(size + size / 3 + 256);
    SizeT codedSize = coded.size();
    uint8_t header[kLzmaPropsSize];
    SizeT headerSize = sizeof header;
    SRes r = LzmaEncode(coded.data(), &codedSize, data, size, &p, header, &headerSize, 1, nullptr, &g_alloc, &g_alloc);
    if (r != SZ_OK || headerSize != kLzmaPropsSize) {
      *error = "LZMA coding failed (" + std::to_string(r) + ")";
      return false;
    }
    props->insert(props->end(), header, header + kLzmaPropsSize);
    out->insert(out->end(), coded.data(), coded.data() + codedSize);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for LZMA";
    return false;
  }
  return true;
}

}  // namespace wym::encoder
