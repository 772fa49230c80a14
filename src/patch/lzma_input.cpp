#include "patch/lzma_input.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/little_endian.h"

// The SDK's header sees no _WIN32, as its sources do (lzma_decoder.c).
#pragma push_macro("_WIN32")
#undef _WIN32
#include "LzmaDec.h"
#pragma pop_macro("_WIN32")

namespace wym {

namespace {

void* Alloc(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {Alloc, Free};

}  // namespace

LzmaInput::~LzmaInput() {
  job_.Wait();       // a step in hand decodes into the state freed below
  delete start_;     // a fork of the coded input: before it
  delete ownCoded_;  // a fork's coded input
  delete[] in_;
  if (state_ == nullptr) return;
  CLzmaDec* dec = static_cast<CLzmaDec*>(state_);
  LzmaDec_Free(dec, &g_alloc);
  delete dec;
}

DiffInput* LzmaInput::Fork() {
  // Forks of forks start from the first reader's start too: it outlives
  // them all, as every fork is deleted before the reader it came from.
  LzmaInput* first = origin_ != nullptr ? origin_ : this;
  if (state_ == nullptr || first->start_ == nullptr) return nullptr;
  DiffInput* coded = first->start_->Fork();
  if (coded == nullptr) return nullptr;
  LzmaInput* fork = new (std::nothrow) LzmaInput(*coded);
  if (fork == nullptr) {
    delete coded;
    return nullptr;
  }
  fork->ownCoded_ = coded;
  fork->origin_ = first;
  if (fork->Open(props_, codedSize_) != kResultOk) {
    delete fork;
    return nullptr;
  }
  uint8_t scratch[4096];
  for (uint64_t left = decoded_; left > 0;) {
    const uint32_t n = left < sizeof scratch ? uint32_t(left) : uint32_t(sizeof scratch);
    if (!fork->Read(scratch, n)) {
      delete fork;
      return nullptr;
    }
    left -= n;
  }
  return fork;
}

ResultCode LzmaInput::Open(const uint8_t props[kLzmaPropsSize], uint64_t codedSize) {
  CLzmaProps p;
  if (LzmaProps_Decode(&p, props, kLzmaPropsSize) != SZ_OK || p.dicSize > kMaxLzmaDictionary ||
      p.lc + p.lp > kMaxLzmaContextBits)
    return kResultBadDiff;
  // Forks pass over what the first reader served and are rare: they decode
  // on the caller's thread.
  ahead_ = origin_ == nullptr && codedSize >= kLzmaAheadSize;
  // The dictionary: the window, or for a reader that decodes ahead, twice
  // the window, so that the step decoded meanwhile holds a whole frame
  // beside the bytes still to go out. A match may reach back as far as the
  // window only, however large the buffer (the decoder checks distances
  // against the properties' dictionary, set below).
  const uint32_t dictionary = p.dicSize < kLzmaWindow ? p.dicSize : kLzmaWindow;
  uint8_t window[kLzmaPropsSize];
  std::memcpy(window, props, kLzmaPropsSize);
  StoreU32(window + 1, ahead_ ? 2 * kLzmaWindow : dictionary);
  CLzmaDec* dec = new (std::nothrow) CLzmaDec;
  if (dec == nullptr) return kResultBadDiff;
  LzmaDec_Construct(dec);
  if (LzmaDec_Allocate(dec, window, kLzmaPropsSize, &g_alloc) != SZ_OK) {
    delete dec;
    return kResultBadDiff;
  }
  dec->prop.dicSize = dictionary;
  inSize_ = ahead_ ? kAheadInSize : kInSize;
  in_ = new (std::nothrow) uint8_t[inSize_];
  if (in_ == nullptr) {
    LzmaDec_Free(dec, &g_alloc);
    delete dec;
    return kResultBadDiff;
  }
  LzmaDec_Init(dec);
  state_ = dec;
  dic_ = dec->dic;
  dicSize_ = dec->dicBufSize;
  left_ = codedSize;
  std::memcpy(props_, props, kLzmaPropsSize);
  codedSize_ = codedSize;
  if (origin_ == nullptr) start_ = coded_.Fork();  // none where the coded input cannot be read twice
  return kResultOk;
}

// Fills the buffer of coded bytes as far as it goes. A read that fails
// ends the coded bytes there: what was read before still decodes, and a
// read that needs more fails, as it would had the read come later.
void LzmaInput::Refill() {
  if (inPos_ > 0) {
    std::memmove(in_, in_ + inPos_, inEnd_ - inPos_);
    inEnd_ -= inPos_;
    inPos_ = 0;
  }
  const uint32_t room = inSize_ - inEnd_;
  if (room == 0 || left_ == 0) return;
  const uint32_t n = left_ < room ? uint32_t(left_) : room;
  if (!coded_.Read(in_ + inEnd_, n)) {
    left_ = 0;
    broken_ = true;
    return;
  }
  left_ -= n;
  inEnd_ += n;
}

bool LzmaInput::Launch(bool ahead) {
  CLzmaDec* dec = static_cast<CLzmaDec*>(state_);
  size_t pos = dec->dicPos;
  bool wrapped = false;
  size_t limit, then = 0;
  if (next_) {
    limit = served_;  // round again already: up to the first byte still to go out at the end
  } else if (pos < dicSize_) {
    // To the end, then round again up to the first byte still to go out.
    limit = dicSize_;
    then = served_;
  } else if (served_ == end_) {
    // All served: the dictionary goes round again from its start.
    served_ = end_ = pos = 0;
    limit = dicSize_;
    wrapped = true;
  } else {
    // Round again while the end still goes out: below its first unserved byte.
    pos = 0;
    limit = served_;
    wrapped = true;
  }
  if (limit <= pos) return false;
  if (wrapped) dec->dicPos = 0;
  Refill();
  stepFrom_ = pos;
  stepLimit_ = limit;
  stepThen_ = then;
  stepWrapped_ = wrapped && end_ != 0;
  if (ahead && job_.Start(&LzmaInput::Step, this)) {
    running_ = true;
    return true;
  }
  Step(this);
  Settle();
  return true;
}

// The step itself, on either thread: the decoder and the coded bytes in
// hand only.
void LzmaInput::Step(void* self) {
  LzmaInput* me = static_cast<LzmaInput*>(self);
  CLzmaDec* dec = static_cast<CLzmaDec*>(me->state_);
  me->stepIn_ = 0;
  me->stepEnd_ = 0;
  me->stepRound_ = false;
  size_t limit = me->stepLimit_;
  for (;;) {
    SizeT inLen = me->inEnd_ - me->inPos_ - me->stepIn_;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    me->stepResult_ =
        LzmaDec_DecodeToDic(dec, limit, me->in_ + me->inPos_ + me->stepIn_, &inLen, LZMA_FINISH_ANY, &status);
    me->stepIn_ += uint32_t(inLen);
    me->stepStatus_ = status;
    if (me->stepResult_ != SZ_OK || status != LZMA_STATUS_NOT_FINISHED || me->stepRound_ ||
        dec->dicPos != me->dicSize_ || me->stepThen_ == 0)
      return;
    // The end of the dictionary reached with room at its start: on there.
    me->stepEnd_ = dec->dicPos;
    me->stepRound_ = true;
    dec->dicPos = 0;
    limit = me->stepThen_;
  }
}

void LzmaInput::Settle() {
  CLzmaDec* dec = static_cast<CLzmaDec*>(state_);
  inPos_ += stepIn_;
  if (stepResult_ != SZ_OK) {
    broken_ = true;
    return;
  }
  if (stepStatus_ == LZMA_STATUS_FINISHED_WITH_MARK) finished_ = true;
  const size_t pos = dec->dicPos;
  const size_t first = stepRound_ ? stepEnd_ : pos;  // where the step's first part ended
  if (stepWrapped_) {
    next_ = true;
    nextEnd_ = first;
  } else if (next_) {
    nextEnd_ = first;
  } else {
    end_ = first;
  }
  if (stepRound_) {  // its second part, from the dictionary's start
    next_ = true;
    nextEnd_ = pos;
  }
  // No progress with nothing more to give: the coded bytes ended early.
  if (first == stepFrom_ && !stepRound_ && !finished_ && (stepIn_ == 0 || (inPos_ == inEnd_ && left_ == 0)))
    broken_ = true;
}

// The decoded bytes are served from the decoder's dictionary itself: many
// reads of a few bytes (the frames' fields) cost a copy each, not a call of
// the decoder. A long stream's next step is decoded on the second thread
// meanwhile.
bool LzmaInput::Read(void* buffer, uint32_t count) {
  if (state_ == nullptr) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (served_ < end_) {
      const size_t have = end_ - served_;
      const uint32_t n = have < count ? uint32_t(have) : count;
      std::memcpy(out, dic_ + served_, n);
      served_ += n;
      decoded_ += n;
      out += n;
      count -= n;
      continue;
    }
    if (next_) {  // the end went out: on at the dictionary's start
      served_ = 0;
      end_ = nextEnd_;
      next_ = false;
      continue;
    }
    if (running_) {
      job_.Wait();
      running_ = false;
      Settle();
      continue;
    }
    if (finished_ || broken_ || !Launch(false)) return false;
  }
  if (ahead_ && !running_ && !finished_ && !broken_) Launch(true);
  return true;
}

}  // namespace wym
