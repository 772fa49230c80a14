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
  delete start_;     // a fork of the coded input: before it
  delete ownCoded_;  // a fork's coded input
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
  uint8_t window[kLzmaPropsSize];
  std::memcpy(window, props, kLzmaPropsSize);
  if (p.dicSize > kLzmaWindow) StoreU32(window + 1, kLzmaWindow);
  CLzmaDec* dec = new (std::nothrow) CLzmaDec;
  if (dec == nullptr) return kResultBadDiff;
  LzmaDec_Construct(dec);
  if (LzmaDec_Allocate(dec, window, kLzmaPropsSize, &g_alloc) != SZ_OK) {
    delete dec;
    return kResultBadDiff;
  }
  LzmaDec_Init(dec);
  state_ = dec;
  left_ = codedSize;
  std::memcpy(props_, props, kLzmaPropsSize);
  codedSize_ = codedSize;
  if (origin_ == nullptr) start_ = coded_.Fork();  // none where the coded input cannot be read twice
  return kResultOk;
}

// The decoded bytes are served from the decoder's dictionary itself, which
// is filled as far as the coded bytes at hand go: many reads of a few
// bytes (the frames' fields) cost a copy each, not a call of the decoder.
bool LzmaInput::Read(void* buffer, uint32_t count) {
  if (state_ == nullptr) return false;
  CLzmaDec* dec = static_cast<CLzmaDec*>(state_);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    if (served_ < dec->dicPos) {
      const SizeT have = dec->dicPos - served_;
      const uint32_t n = have < count ? uint32_t(have) : count;
      std::memcpy(out, dec->dic + served_, n);
      served_ += n;
      decoded_ += n;
      out += n;
      count -= n;
      continue;
    }
    if (finished_) return false;
    if (dec->dicPos == dec->dicBufSize) dec->dicPos = served_ = 0;  // all served: round again
    if (inPos_ == inEnd_ && left_ > 0) {
      const uint32_t n = left_ < sizeof in_ ? uint32_t(left_) : uint32_t(sizeof in_);
      if (!coded_.Read(in_, n)) return false;
      left_ -= n;
      inPos_ = 0;
      inEnd_ = n;
    }
    SizeT inLen = inEnd_ - inPos_;
    const SizeT before = dec->dicPos;
    ELzmaStatus status;
    if (LzmaDec_DecodeToDic(dec, dec->dicBufSize, in_ + inPos_, &inLen, LZMA_FINISH_ANY, &status) != SZ_OK)
      return false;
    inPos_ += uint32_t(inLen);
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) finished_ = true;
    if (dec->dicPos == before) {
      // No progress with nothing more to give: the coded bytes ended early.
      if (inPos_ == inEnd_ && left_ == 0) return false;
      if (inLen == 0) return false;
    }
  }
  return true;
}

}  // namespace wym
