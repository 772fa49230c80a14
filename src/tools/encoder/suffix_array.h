// Suffix sorting of the old file, in two index widths.
//
// Contract: pure functions; sa must hold n entries. Kept in their own
// translation units because the two library headers share type names.
#pragma once

#include <cstdint>

namespace wym::encoder {

// n below 2^31: 32-bit entries. False when the library refuses.
bool SortSuffixes32(const uint8_t* text, int32_t* sa, int64_t n);
// Any n: 64-bit entries.
bool SortSuffixes64(const uint8_t* text, int64_t* sa, int64_t n);

}  // namespace wym::encoder
