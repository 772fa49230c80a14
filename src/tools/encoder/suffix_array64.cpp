/*
 * Sorts the suffixes into 64-bit entries with divsufsort64; an empty text succeeds at once.
 */
#include <divsufsort64.h>

#include "tools/encoder/suffix_array.h"

namespace wym::encoder {

bool SortSuffixes64(const uint8_t* text, int64_t* sa, int64_t n) {
  if (n <= 0) return true;
  return divsufsort64(text, sa, static_cast<saidx64_t>(n)) == 0;
}

}  // namespace wym::encoder
