/*
 * Sorts the suffixes into 32-bit entries with divsufsort; an empty text succeeds without a call.
 */
#include <divsufsort.h>

#include "tools/encoder/suffix_array.h"

namespace wym::encoder {

bool SortSuffixes32(const uint8_t* text, int32_t* sa, int64_t n) {
  if (n <= 0) return true;
  if (n > INT32_MAX) return false;
  return divsufsort(text, sa, static_cast<saidx_t>(n)) == 0;
}

}  // namespace wym::encoder
