// LZMA-coded difference data: reads the decoded bytes of a raw LZMA stream
// (the SDK's 5 bytes of properties, then the coded bytes, ended by the end
// mark) that takes a known number of bytes of another DiffInput.
//
// Contract: borrows the coded input for its lifetime; owns the decoder's
// state (its dictionary of at most kLzmaWindow bytes and its
// probabilities, lc + lp at most kMaxLzmaContextBits), a buffer of coded
// bytes (16 KiB; 512 KiB where it decodes ahead), and a fork of the coded input at its start (see Fork), all
// released by the destructor. Used by one thread. The first reader of a
// stream of at least kLzmaAheadSize coded bytes decodes ahead on a second
// thread of its own (a BackgroundJob) while its caller works on what was
// decoded before: that thread runs only the decoder, over coded bytes this
// thread has read already, into a part of the dictionary that no byte still
// to be served lies in; every read of the coded input stays on this thread,
// and the bytes served are the same however the two threads meet. Read
// fails when the coded bytes are damaged or end before the bytes asked
// for, or when the stream's end mark comes first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/result_code.h"
#include "patch/diff_apply.h"
#include "platform/background_job.h"

namespace wym {

// The decoder's window: the builder codes with at most this dictionary. A
// stream that declares a larger one (up to kMaxLzmaDictionary, what
// earlier builders wrote) is decoded in this window, and a match that
// reaches farther back fails as damaged data; a larger one is refused.
constexpr uint32_t kLzmaWindow = 1u << 20;
constexpr uint32_t kMaxLzmaDictionary = 8u << 20;
constexpr uint32_t kMaxLzmaContextBits = 4;
constexpr uint32_t kLzmaPropsSize = 5;
// Streams shorter than this decode on the caller's thread: a second thread
// would cost more than it saves. (The fuzz build lowers it, so that short
// inputs decode ahead too.)
#ifndef WYM_LZMA_AHEAD_SIZE
#define WYM_LZMA_AHEAD_SIZE (64u << 10)
#endif
constexpr uint64_t kLzmaAheadSize = WYM_LZMA_AHEAD_SIZE;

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
  // The buffer of coded bytes: a reader that decodes ahead holds what a
  // frame of the usual 1 MiB takes, so that a step decodes the next frame
  // while the caller works on this one.
  static constexpr uint32_t kInSize = 16u << 10, kAheadInSize = 1u << 20;

  // Sets up the next step (reading coded bytes first, on this thread) and
  // runs it: on the second thread when ahead, else here. A step decodes
  // into all the room that no unserved byte lies in, as far as the coded
  // bytes in hand go. False when there is no such room.
  bool Launch(bool ahead);
  static void Step(void* self);
  // After a step: what it decoded is ready to serve, a failure is noted.
  void Settle();
  void Refill();

  DiffInput& coded_;
  DiffInput* start_ = nullptr;     // owned: a fork of the coded input at its first byte, never read
  DiffInput* ownCoded_ = nullptr;  // owned by a fork: the coded input it reads
  LzmaInput* origin_ = nullptr;    // a fork's: the first reader, whose start every fork forks
  uint8_t props_[kLzmaPropsSize] = {};
  uint64_t codedSize_ = 0;
  uint64_t decoded_ = 0;   // bytes served
  void* state_ = nullptr;  // the SDK's decoder
  uint8_t* dic_ = nullptr;
  size_t dicSize_ = 0;
  uint64_t left_ = 0;  // coded bytes not yet read
  uint8_t* in_ = nullptr;
  uint32_t inSize_ = 0, inPos_ = 0, inEnd_ = 0;
  // The dictionary's bytes [served_, end_) are ready to go out; when the
  // decoder went round again before they all went, [0, nextEnd_) follow.
  size_t served_ = 0, end_ = 0, nextEnd_ = 0;
  bool next_ = false;
  bool finished_ = false;  // the end mark was decoded
  bool broken_ = false;    // damaged, cut short, or a read of the coded input failed
  // The step in hand: set up on this thread, results read after it.
  // A step decodes from stepFrom_ up to stepLimit_; when that is the
  // dictionary's end and stepThen_ is not 0, on from its start up to
  // stepThen_ (stepRound_, the first part ending at stepEnd_).
  size_t stepFrom_ = 0, stepLimit_ = 0, stepThen_ = 0, stepEnd_ = 0;
  bool stepWrapped_ = false, stepRound_ = false;
  uint32_t stepIn_ = 0;
  int stepResult_ = 0;
  int stepStatus_ = 0;
  bool ahead_ = false, running_ = false;
  BackgroundJob job_;
};

}  // namespace wym
