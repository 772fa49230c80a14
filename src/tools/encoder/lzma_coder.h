// LZMA for the builder: one raw LZMA stream (with its end mark) over a
// whole buffer, as the updater's LzmaInput (patch/lzma_input.h) reads it.
//
// Contract: plain function, any thread, allocates only while it runs;
// false with *error on failure, no exceptions across it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/encoder/diff_encoder.h"

namespace wym::encoder {

// Appends the 5 bytes of properties to *props and the coded bytes to *out.
// The dictionary is at most kLzmaWindow (and no larger than the
// data needs).
bool LzmaCompress(const uint8_t* data, size_t size, Bytes* props, Bytes* out, std::string* error);

}  // namespace wym::encoder
