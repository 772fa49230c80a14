// LZMA for the builder: one raw LZMA stream (with its end mark) over a
// whole buffer, as the updater's LzmaInput (patch/lzma_input.h) reads it,
// from memory or from a BytePipe that another thread fills meanwhile.
//
// Contract: LzmaCompress is a plain function, any thread, allocating only
// while it runs; false with *error on failure, no exceptions across it.
// Another thread may set *cancel to stop it early (it then fails). A
// BytePipe is shared by one thread that puts and one that takes; either
// may abort it, and its owner keeps it until both are done with it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "tools/encoder/diff_encoder.h"

namespace wym::encoder {

// Bytes handed from one thread to another in order; what is taken is freed.
class BytePipe {
 public:
  // The putting side: more bytes (false once aborted), then the end.
  bool Put(const uint8_t* data, size_t size);
  void Close();
  // Either side: the taker fails from now on, the putter is refused.
  void Abort();
  // The taking side: waits for at least one byte; *got 0 at the end; false
  // when aborted.
  bool Take(uint8_t* buffer, size_t capacity, size_t* got);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Bytes> chunks_;
  size_t frontDone_ = 0;  // bytes of chunks_.front() taken
  bool closed_ = false, aborted_ = false;
};

// Appends the 5 bytes of properties to *props and the coded bytes to *out.
// The dictionary is the smallest power of two (from 64 KiB) that holds
// dictionaryFor bytes, at most kLzmaWindow; the coded bytes depend
// only on the data and it, not on how a pipe hands the data over.
bool LzmaCompress(const uint8_t* data, size_t size, uint64_t dictionaryFor, Bytes* props, Bytes* out,
                  std::string* error, const std::atomic<bool>* cancel = nullptr);
bool LzmaCompress(BytePipe& in, uint64_t dictionaryFor, Bytes* props, Bytes* out, std::string* error,
                  const std::atomic<bool>* cancel = nullptr);

}  // namespace wym::encoder
