// A reversible transform of x86 machine code, for the executable layout's
// whole-file coding (patch/exe_diff.h): the 32-bit displacement of a
// relative call (E8), of a call or jump through a pointer next to the code
// (FF 15, FF 25) and of a 64-bit load or address of such a pointer or
// datum (48 or 4C, then 8B or 8D, then an operand relative to the next
// instruction) becomes the target's position in the file. The calls of one
// function, the loads of one constant, then read the same bytes wherever
// they stand, and moved code matches what it was.
//
// Only displacements within 16 MiB either way are changed, and into the
// same range again (25 bits, sign extended), so the change can be undone;
// and the bytes of such an instruction are passed over as a whole, changed
// or not, after a decision that looks only at bytes no change touches, so
// both directions find the same instructions at the same places.
//
// Contract: plain functions over a caller's buffer, in place; no state, no
// allocation, any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wym {

// The longest instruction transformed: the most bytes a decoder holds back
// is one less.
constexpr size_t kX86MaxSpan = 7;

// Transforms a whole file in place (its first byte at position 0).
void X86Encode(uint8_t* data, size_t size);

// Undoes the transform in place on the bytes [0, size) of a file that
// start at position; returns how many of them are final. Unless last (the
// file ends with them), up to kX86MaxSpan - 1 bytes at the end may not be:
// they are passed again, at the front of the next call (at position + the
// count returned). With last, all are final.
size_t X86Decode(uint8_t* data, size_t size, uint64_t position, bool last);

}  // namespace wym
