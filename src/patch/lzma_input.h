// LZMA-coded difference data: reads the decoded bytes of a raw LZMA stream
// (the SDK's 5 bytes of properties, then the coded bytes, ended by the end
// mark) that takes a known number of bytes of another DiffInput.
//
// Contract: borrows the coded input for its lifetime; owns the decoder's
// state (its dictionary of at most kLzmaWindow bytes and its
// probabilities, lc + lp at most kMaxLzmaContextBits) and a 16 KiB input
// buffer, and a fork of the coded input at its start (see Fork), all
// released by the destructor. One thread. Read fails when the
// coded bytes are damaged or end before the bytes asked for, or when the
// stream's end mark comes first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/result_code.h"
#include "patch/diff_apply.h"

namespace wym {

// The decoder's window: the builder codes with at most this dictionary. A
// stream that declares a larger one (up to kMaxLzmaDictionary, what
// earlier builders wrote) is decoded in this window, and a match that
// reaches farther back fails as damaged data; a larger one is refused.
constexpr uint32_t kLzmaWindow = 1u << 20;
constexpr uint32_t kMaxLzmaDictionary = 8u << 20;
constexpr uint32_t kMaxLzmaContextBits = 4;
constexpr uint32_t kLzmaPropsSize = 5;

class LzmaInput final : public DiffInput {
 public:
  explicit LzmaInput(DiffInput& coded) : coded_(coded) {}
  ~LzmaInput();
  LzmaInput(const LzmaInput&) = delete;
  LzmaInput& operator=(const LzmaInput&) = delete;

  // The properties and the length of the coded bytes; kResultBadDiff for
  // properties out of range (or above the bounds) or a decoder that cannot
  // be had.
  ResultCode Open(const uint8_t props[kLzmaPropsSize], uint64_t codedSize);
  bool Read(void* buffer, uint32_t count) override;
  // A reader that starts where this one stands, for a frame read part by
  // part: it decodes the stream again from its first coded byte and passes
  // over what this one has served (one more window of memory; the time of
  // the bytes passed over). nullptr when the coded input cannot be read
  // twice. Deleted before this one.
  DiffInput* Fork() override;

 private:
  DiffInput& coded_;
  DiffInput* start_ = nullptr;     // owned: a fork of the coded input at its first byte, never read
  DiffInput* ownCoded_ = nullptr;  // owned by a fork: the coded input it reads
  LzmaInput* origin_ = nullptr;    // a fork's: the first reader, whose start every fork forks
  uint8_t props_[kLzmaPropsSize] = {};
  uint64_t codedSize_ = 0;
  uint64_t decoded_ = 0;   // bytes served
  void* state_ = nullptr;  // the SDK's decoder
  uint64_t left_ = 0;      // coded bytes not yet read
  uint8_t in_[16u << 10];
  uint32_t inPos_ = 0, inEnd_ = 0;
  size_t served_ = 0;  // the dictionary's bytes up to here went out
  bool finished_ = false;
};

}  // namespace wym
