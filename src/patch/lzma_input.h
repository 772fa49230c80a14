// LZMA-coded difference data: reads the decoded bytes of a raw LZMA stream
// (the SDK's 5 bytes of properties, then the coded bytes, ended by the end
// mark) that takes a known number of bytes of another DiffInput.
//
// Contract: borrows the coded input for its lifetime; owns the decoder's
// state (its dictionary: the window, at most kLzmaWindow bytes, or twice
// kLzmaWindow where it decodes ahead; its probabilities, lc + lp at most
// kMaxLzmaContextBits), a buffer of coded bytes (16 KiB; 1 MiB where it
// decodes ahead) and a fork of the coded input at its start (see Fork),
// all released by the destructor. Used by one thread. The first reader of
// a stream of at least kLzmaAheadSize coded bytes decodes ahead on a
// second thread of its own (a BackgroundJob) while its caller works on
// what was decoded before: that thread runs only the decoder, over coded
// bytes this thread has read already, and writes no dictionary byte that
// is still to be served; it publishes what it decoded every 64 KiB, and
// this thread serves that as soon as it is published. Every read of the
// coded input stays on this thread, and the bytes served are the same
// however the two threads meet. Read fails when the coded bytes are
// damaged or end before the bytes asked for, or when the stream's end mark
// comes first.
#pragma once

#include <atomic>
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

// A stream that goes on from bytes the decoder is given first (the
// executable layout's whole-file coding): its dictionary starts as Size
// bytes, put at PresetBytes() before the first Read, and may be as large as
// Window; the stream may be several in a row, each ended by its mark, the
// next one starting with fresh probabilities over the same dictionary.
struct LzmaPreset {
  uint32_t Window = 0;
  uint32_t Size = 0;
};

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
  // A stream after a preset: kResultBadDiff also for a dictionary above
  // preset.Window or below preset.Size. Its dictionary is the properties'
  // (and, decoding ahead, kLzmaWindow more). Such a reader has no forks.
  ResultCode Open(const uint8_t props[kLzmaPropsSize], uint64_t codedSize, const LzmaPreset& preset);
  // Where the preset's bytes go, after Open and before the first Read.
  uint8_t* PresetBytes() { return dic_; }
  // After the last Read: true when the stream ends right there (its last
  // end mark follows the bytes served, and no coded byte is left).
  bool AtEnd();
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
  // A step publishes what it decoded every kSubStep bytes.
  static constexpr uint32_t kSubStep = 64u << 10;

  // Sets up the next step (reading coded bytes first, on this thread) and
  // runs it: on the second thread when ahead, else here.
  void Launch(bool ahead);
  // The step, on either thread: decodes as far as the coded bytes in hand
  // go and the dictionary has room (no byte not yet served is written
  // over), publishing each part it decoded in produced_.
  static void Step(void* self);
  // After a step ended: its coded bytes are used, a failure or the end
  // mark is noted.
  void Settle();
  // Settle for the step of the second thread, once it ended.
  void Collect();
  void Refill();
  ResultCode OpenWith(const uint8_t props[kLzmaPropsSize], uint64_t codedSize, const LzmaPreset* preset);

  DiffInput& coded_;
  DiffInput* start_ = nullptr;     // owned: a fork of the coded input at its first byte, never read
  DiffInput* ownCoded_ = nullptr;  // owned by a fork: the coded input it reads
  LzmaInput* origin_ = nullptr;    // a fork's: the first reader, whose start every fork forks
  uint8_t props_[kLzmaPropsSize] = {};
  uint64_t codedSize_ = 0;
  void* state_ = nullptr;  // the SDK's decoder
  uint8_t* dic_ = nullptr;
  size_t dicSize_ = 0;
  uint64_t left_ = 0;  // coded bytes not yet read
  uint8_t* in_ = nullptr;
  uint32_t inSize_ = 0, inPos_ = 0, inEnd_ = 0;
  // Bytes decoded (written by the step) and served (by this thread): the
  // decoded byte n lies at n % dicSize_ of the dictionary, and a step
  // writes byte n only once byte n - dicSize_ was served.
  std::atomic<uint64_t> produced_{0}, decoded_{0};
  std::atomic<bool> stepEnded_{false};
  bool finished_ = false;  // the end mark was decoded
  bool broken_ = false;    // damaged, cut short, or a read of the coded input failed
  // The step in hand's results, read after it ended.
  uint64_t stepFrom_ = 0;  // produced_ when it began
  uint32_t stepIn_ = 0;
  int stepResult_ = 0;
  bool stepFinished_ = false;
  bool ahead_ = false, running_ = false;
  bool chained_ = false;  // after a preset: a stream may follow an end mark
  BackgroundJob job_;
};

}  // namespace wym
