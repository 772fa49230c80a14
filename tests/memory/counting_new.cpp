/*
 * Replaces the program's operator new and delete, so that a PeakScope can measure what is
 * allocated during its life. The operators here go through Take and Give, which keep a header
 * before each block and update plain global totals.
 */
#include "memory/counting_new.h"

#include <cstdlib>
#include <new>

namespace wym::test {

namespace {

bool gCounting = false;
size_t gHeld = 0, gPeak = 0, gLargest = 0;

// Each block carries its size and whether it was counted, in front of it.
struct alignas(16) Header {
  size_t Size;
  size_t Counted;
};

void* Take(size_t size) {
  // A size of zero still takes one byte. The totals count the size asked for, without the header.
  Header* h = static_cast<Header*>(std::malloc(sizeof(Header) + (size ? size : 1)));
  if (h == nullptr) return nullptr;
  h->Size = size;
  h->Counted = gCounting ? 1 : 0;
  if (gCounting) {
    gHeld += size;
    if (gHeld > gPeak) gPeak = gHeld;
    if (size > gLargest) gLargest = size;
  }
  // The header's size is a multiple of 16, so the block behind it keeps malloc's alignment up to
  // 16 bytes.
  return h + 1;
}

void Give(void* p) {
  if (p == nullptr) return;
  Header* h = static_cast<Header*>(p) - 1;
  // A block taken before the scope was never added; subtracting it would wrap the unsigned total.
  if (h->Counted) gHeld -= h->Size;
  std::free(h);
}

}  // namespace

PeakScope::PeakScope() {
  gHeld = gPeak = gLargest = 0;
  gCounting = true;
}
PeakScope::~PeakScope() { gCounting = false; }
size_t PeakScope::Peak() const { return gPeak; }
size_t PeakScope::Largest() const { return gLargest; }

}  // namespace wym::test

void* operator new(std::size_t size) {
  if (void* p = wym::test::Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = wym::test::Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return wym::test::Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return wym::test::Take(size); }
void operator delete(void* p) noexcept { wym::test::Give(p); }
void operator delete[](void* p) noexcept { wym::test::Give(p); }
// The size passed in is not needed: the header has it.
void operator delete(void* p, std::size_t) noexcept { wym::test::Give(p); }
void operator delete[](void* p, std::size_t) noexcept { wym::test::Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { wym::test::Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { wym::test::Give(p); }
