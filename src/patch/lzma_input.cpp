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

// Not in the SDK's header: starts the next stream with fresh probabilities
// (initState) over the same dictionary (initDic false).
extern "C" void LzmaDec_InitDicAndState(CLzmaDec* p, Bool initDic, Bool initState);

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
  if (state_ == nullptr || first->start_ == nullptr || chained_) return nullptr;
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
  for (uint64_t left = decoded_.load(std::memory_order_relaxed); left > 0;) {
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
  return OpenWith(props, codedSize, nullptr);
}

ResultCode LzmaInput::Open(const uint8_t props[kLzmaPropsSize], uint64_t codedSize, const LzmaPreset& preset) {
  return OpenWith(props, codedSize, &preset);
}

ResultCode LzmaInput::OpenWith(const uint8_t props[kLzmaPropsSize], uint64_t codedSize, const LzmaPreset* preset) {
  CLzmaProps p;
  if (LzmaProps_Decode(&p, props, kLzmaPropsSize) != SZ_OK || p.lc + p.lp > kMaxLzmaContextBits) return kResultBadDiff;
  if (preset ? p.dicSize > preset->Window || p.dicSize < preset->Size : p.dicSize > kMaxLzmaDictionary)
    return kResultBadDiff;
  // Forks pass over what the first reader served and are rare: they decode
  // on the caller's thread.
  ahead_ = origin_ == nullptr && codedSize >= kLzmaAheadSize;
  // The dictionary: the window, or for a reader that decodes ahead, twice
  // the window, so that the step decoded meanwhile holds a whole frame
  // beside the bytes still to go out. A match may reach back as far as the
  // window only, however large the buffer (the decoder checks distances
  // against the properties' dictionary, set below).
  // After a preset, the dictionary is the properties' own (bounded above).
  const uint32_t dictionary = preset || p.dicSize < kLzmaWindow ? p.dicSize : kLzmaWindow;
  uint8_t window[kLzmaPropsSize];
  std::memcpy(window, props, kLzmaPropsSize);
  StoreU32(window + 1, ahead_ ? dictionary + kLzmaWindow : dictionary);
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
  if (preset) {
    // The preset's bytes count as decoded and served: the stream's first
    // byte is byte Size, and its matches may reach back into them.
    chained_ = true;
    dec->dicPos = preset->Size;
    dec->processedPos = preset->Size;
    produced_.store(preset->Size, std::memory_order_relaxed);
    decoded_.store(preset->Size, std::memory_order_relaxed);
    std::memcpy(props_, props, kLzmaPropsSize);
    codedSize_ = codedSize;
    left_ = codedSize;
    return kResultOk;
  }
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

void LzmaInput::Launch(bool ahead) {
  Refill();
  stepFrom_ = produced_.load(std::memory_order_relaxed);
  stepEnded_.store(false, std::memory_order_relaxed);
  if (ahead && job_.Start(&LzmaInput::Step, this)) {
    running_ = true;
    return;
  }
  Step(this);
  Settle();
}

void LzmaInput::Step(void* self) {
  LzmaInput* me = static_cast<LzmaInput*>(self);
  CLzmaDec* dec = static_cast<CLzmaDec*>(me->state_);
  const size_t size = me->dicSize_;
  uint32_t used = 0;
  int result = SZ_OK;
  bool finished = false;
  for (;;) {
    if (dec->dicPos == size) dec->dicPos = 0;  // round again: byte n stays at n % size
    const uint64_t produced = me->produced_.load(std::memory_order_relaxed);
    const uint64_t room = me->decoded_.load(std::memory_order_acquire) + size - produced;
    if (room == 0) break;
    size_t n = size - dec->dicPos;
    if (n > room) n = size_t(room);
    if (n > kSubStep) n = kSubStep;
    const size_t before = dec->dicPos;
    SizeT inLen = me->inEnd_ - me->inPos_ - used;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    result = LzmaDec_DecodeToDic(dec, before + n, me->in_ + me->inPos_ + used, &inLen, LZMA_FINISH_ANY, &status);
    used += uint32_t(inLen);
    if (result != SZ_OK) break;
    me->produced_.store(produced + (dec->dicPos - before), std::memory_order_release);
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
      // Coded bytes after the mark begin the next stream of a chain.
      if (me->chained_ && (me->inPos_ + used < me->inEnd_ || me->left_ > 0)) {
        LzmaDec_InitDicAndState(dec, False, True);
        continue;
      }
      finished = true;
      break;
    }
    if (dec->dicPos == before && inLen == 0) break;  // wants coded bytes not in hand
  }
  me->stepIn_ = used;
  me->stepResult_ = result;
  me->stepFinished_ = finished;
  me->stepEnded_.store(true, std::memory_order_release);
}

void LzmaInput::Collect() {
  job_.Wait();
  running_ = false;
  Settle();
}

void LzmaInput::Settle() {
  inPos_ += stepIn_;
  if (stepResult_ != SZ_OK) broken_ = true;
  if (stepFinished_) finished_ = true;
  // No progress with nothing more to give: the coded bytes ended early.
  if (!broken_ && !finished_ && produced_.load(std::memory_order_relaxed) == stepFrom_ &&
      (stepIn_ == 0 || (inPos_ == inEnd_ && left_ == 0)))
    broken_ = true;
}

bool LzmaInput::AtEnd() {
  uint8_t extra;
  if (state_ == nullptr || Read(&extra, 1)) return false;
  return finished_ && !broken_ && left_ == 0 && inPos_ == inEnd_;
}

// The decoded bytes are served from the decoder's dictionary itself: many
// reads of a few bytes (the frames' fields) cost a copy each, not a call of
// the decoder. A long stream is decoded on the second thread meanwhile,
// and its bytes are served as each part is published; waiting for the next
// part, this thread gives the processor up in turn (the part takes a few
// milliseconds at most).
bool LzmaInput::Read(void* buffer, uint32_t count) {
  if (state_ == nullptr) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t done = decoded_.load(std::memory_order_relaxed);  // this thread alone writes it
  while (count > 0) {
    const uint64_t have = produced_.load(std::memory_order_acquire) - done;
    if (have > 0) {
      const size_t at = size_t(done % dicSize_);
      size_t n = dicSize_ - at;
      if (n > have) n = size_t(have);
      if (n > count) n = count;
      std::memcpy(out, dic_ + at, n);
      done += n;
      decoded_.store(done, std::memory_order_release);
      out += n;
      count -= uint32_t(n);
      continue;
    }
    if (running_) {
      if (!stepEnded_.load(std::memory_order_acquire)) {
        BackgroundJob::Pause();
        continue;
      }
      Collect();
      continue;
    }
    if (finished_ || broken_) return false;
    Launch(ahead_);
  }
  if (running_ && stepEnded_.load(std::memory_order_acquire)) Collect();
  // Decoding goes on while the caller works on what it was given.
  if (ahead_ && !running_ && !finished_ && !broken_ && produced_.load(std::memory_order_relaxed) - done < dicSize_)
    Launch(true);
  return true;
}

}  // namespace wym
