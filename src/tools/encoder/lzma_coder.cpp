/*
 * Turns bytes into one LZMA stream, either from a whole buffer in one call or from a BytePipe that
 * is still being filled. Both LzmaCompress overloads take their settings from Props and word their
 * errors through Failed. The piped one gives the C encoder small callback structs that pull from
 * the pipe, append to the output and poll the cancel flag. The pipe itself is a queue of chunks
 * under one mutex, where an abort outranks bytes still queued.
 */
#include "tools/encoder/lzma_coder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// Stops the coder between its blocks once *cancel is set.
struct Cancel {
  // Must stay the first member: the encoder hands back a pointer to it, which the callback casts
  // to the whole struct. PipeIn and BytesOut depend on the same layout.
  ICompressProgress Vt;
  const std::atomic<bool>* Flag;
  static SRes Progress(void* p, UInt64, UInt64) {
    return static_cast<Cancel*>(p)->Flag->load(std::memory_order_relaxed) ? SZ_ERROR_PROGRESS : SZ_OK;
  }
};

struct PipeIn {
  ISeqInStream Vt;
  BytePipe* Pipe;
  static SRes Read(void* p, void* buffer, size_t* size) {
    size_t got = 0;
    // Success with a size of 0 means end of input to the encoder, so an aborted pipe has to be an
    // error; otherwise a cut-off input would end as a valid stream.
    if (!static_cast<PipeIn*>(p)->Pipe->Take(static_cast<uint8_t*>(buffer), *size, &got)) return SZ_ERROR_READ;
    *size = got;
    return SZ_OK;
  }
};

struct BytesOut {
  ISeqOutStream Vt;
  Bytes* Out;
  bool Failed;
  static size_t Write(void* p, const void* data, size_t size) {
    BytesOut& o = *static_cast<BytesOut*>(p);
    // An exception must not unwind through the C encoder. Returning fewer bytes than given makes
    // it stop with a write error instead.
    try {
      const uint8_t* b = static_cast<const uint8_t*>(data);
      o.Out->insert(o.Out->end(), b, b + size);
    } catch (const std::bad_alloc&) {
      o.Failed = true;
      return 0;
    }
    return size;
  }
};

CLzmaEncProps Props(uint64_t dictionaryFor) {
  CLzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.level = 9;
  // Doubles from 65536: a dictionaryFor of 100000 gives 131072, and 0 stays at 65536.
  uint32_t dict = 1u << 16;
  while (dict < dictionaryFor && dict < kLzmaWindow) dict <<= 1;
  p.dictSize = dict;
  p.lc = 3;
  p.lp = 0;
  p.pb = 2;
  // 128 fast bytes: measured on difference data, the longest matches (273)
  // made it no smaller and took a fifth longer.
  p.fb = 128;
  p.writeEndMark = 1;
  p.numThreads = 1;
  return p;
}

// Returns true on failure, with *error set. A write error is reported as lack of memory because
// BytesOut::Write fails only on bad_alloc.
bool Failed(SRes r, std::string* error) {
  if (r == SZ_OK) return false;
  if (r == SZ_ERROR_PROGRESS)
    *error = "LZMA coding cancelled";
  else if (r == SZ_ERROR_MEM || r == SZ_ERROR_WRITE)
    *error = "not enough memory for LZMA";
  else if (r == SZ_ERROR_READ)
    *error = "LZMA coding: its input was abandoned";
  else
    *error = "LZMA coding failed (" + std::to_string(r) + ")";
  return true;
}
}  // namespace

bool BytePipe::Put(const uint8_t* data, size_t size) {
  // An empty chunk must not be queued: Take would return it as 0 bytes, which means the end.
  if (size == 0) return true;
  Bytes chunk;
  try {
    chunk.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    Abort();
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (aborted_) return false;
    try {
      chunks_.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
      // The chunk is lost, so the taker has to fail rather than carry on across a gap.
      aborted_ = true;
    }
  }
  changed_.notify_all();
  return !aborted_;
}

void BytePipe::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

void BytePipe::Abort() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    aborted_ = true;
  }
  changed_.notify_all();
}

bool BytePipe::Take(uint8_t* buffer, size_t capacity, size_t* got) {
  *got = 0;
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return aborted_ || closed_ || !chunks_.empty(); });
  if (aborted_) return false;
  // Fills the buffer across chunks. With chunks of 5 and 10 bytes and a capacity of 8, it takes 5
  // and then 3, leaving frontDone_ at 3; the next call gets the other 7.
  while (*got < capacity && !chunks_.empty()) {
    Bytes& front = chunks_.front();
    const size_t n = std::min(capacity - *got, front.size() - frontDone_);
    std::memcpy(buffer + *got, front.data() + frontDone_, n);
    *got += n;
    frontDone_ += n;
    if (frontDone_ == front.size()) {
      chunks_.pop_front();
      frontDone_ = 0;
    }
  }
  return true;
}

bool LzmaCompress(const uint8_t* data, size_t size, uint64_t dictionaryFor, Bytes* props, Bytes* out,
                  std::string* error, const std::atomic<bool>* cancel) {
  CLzmaEncProps p = Props(dictionaryFor);
  try {
    Bytes coded(size + size / 3 + 256);
    SizeT codedSize = coded.size();
    uint8_t header[kLzmaPropsSize];
    SizeT headerSize = sizeof header;
    Cancel stop = {{Cancel::Progress}, cancel};
    SRes r = LzmaEncode(coded.data(), &codedSize, data, size, &p, header, &headerSize, 1, cancel ? &stop.Vt : nullptr,
                        &g_alloc, &g_alloc);
    if (Failed(r, error)) return false;
    // Failed is called for its message; it returns true here, so the result is false.
    if (headerSize != kLzmaPropsSize) return !Failed(SZ_ERROR_FAIL, error);
    props->insert(props->end(), header, header + kLzmaPropsSize);
    out->insert(out->end(), coded.data(), coded.data() + codedSize);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for LZMA";
    return false;
  }
  return true;
}

bool LzmaCompress(BytePipe& in, uint64_t dictionaryFor, Bytes* props, Bytes* out, std::string* error,
                  const std::atomic<bool>* cancel) {
  CLzmaEncProps p = Props(dictionaryFor);
  CLzmaEncHandle enc = LzmaEnc_Create(&g_alloc);
  if (!enc) {
    in.Abort();
    *error = "not enough memory for LZMA";
    return false;
  }
  uint8_t header[kLzmaPropsSize];
  SizeT headerSize = sizeof header;
  PipeIn source = {{PipeIn::Read}, &in};
  // Coded bytes reach *out during encoding, so a failed call can leave part of a stream there.
  BytesOut sink = {{BytesOut::Write}, out, false};
  Cancel stop = {{Cancel::Progress}, cancel};
  SRes r = LzmaEnc_SetProps(enc, &p);
  if (r == SZ_OK) r = LzmaEnc_WriteProperties(enc, header, &headerSize);
  if (r == SZ_OK && headerSize != kLzmaPropsSize) r = SZ_ERROR_FAIL;
  if (r == SZ_OK) r = LzmaEnc_Encode(enc, &sink.Vt, &source.Vt, cancel ? &stop.Vt : nullptr, &g_alloc, &g_alloc);
  LzmaEnc_Destroy(enc, &g_alloc, &g_alloc);
  if (r != SZ_OK) in.Abort();  // the putter stops handing over bytes
  if (sink.Failed) r = SZ_ERROR_MEM;
  if (Failed(r, error)) return false;
  try {
    props->insert(props->end(), header, header + kLzmaPropsSize);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for LZMA";
    return false;
  }
  return true;
}

}  // namespace wym::encoder
