/*
 * Manages the lifetime of the message buffers and fills fixed-size buffers by a truncating copy,
 * which also keeps the nearest package's first differing path.
 */
#include "model/run_state.h"

#include <cstring>

namespace wym {

void AllocateTexts(RunTexts& texts) {
  for (auto& slot : texts.Texts) {
    if (!slot) slot = new char[kTextSize];
    slot[0] = 0;
  }
}

void FreeTexts(RunTexts& texts) {
  for (auto& slot : texts.Texts) {
    delete[] slot;
    slot = nullptr;
  }
}

void CopyText(char* destination, const char* source) {
  if (!source) {
    destination[0] = 0;
    return;
  }
  size_t n = std::strlen(source);
  if (n > size_t(kTextSize - 1)) n = kTextSize - 1;
  std::memcpy(destination, source, n);
  destination[n] = 0;
}

void Standing::Note(uint32_t differences, const char* first) {
  // The UINT32_MAX start admits any nonzero count; with 5 kept, another 5 replaces it and 6 does
  // not.
  if (differences == 0 || differences > Differences) return;
  Differences = differences;
  CopyText(FirstDifference, first);
}

}  // namespace wym
