// A counting replacement of the global allocation functions for the memory
// tests: while a PeakScope is alive, every block that operator new hands
// out is counted, and the peak of the bytes held at once is kept.
//
// Contract: this test binary only (it replaces operator new and delete for
// the whole program); one thread at a time counts.
#pragma once

#include <cstddef>

namespace wym::test {

class PeakScope {
 public:
  PeakScope();
  ~PeakScope();
  PeakScope(const PeakScope&) = delete;
  PeakScope& operator=(const PeakScope&) = delete;
  // The most bytes held at once by blocks taken since the scope began.
  size_t Peak() const;
  // The largest single block taken since the scope began.
  size_t Largest() const;
};

}  // namespace wym::test
