// The executable layout's whole-file coding (patch/exe_diff.h), for the
// builder: the new file as raw LZMA streams, with the old file before it in
// the dictionary, both with their calls made absolute (patch/x86_filter.h).
// A small program whose code changed throughout (a new compiler, another
// optimisation) codes so smaller than as regions and add bytes: matches of
// a few bytes anywhere in the old file, and near ones that repeat their
// distance, cost little.
//
// Contract: WholeInput owns its copy of both files (transformed), made on
// the caller's thread, so the caller's buffers may change once it is made.
// WholeCompress codes the new file in up to kWholeParts streams at once,
// each over the same dictionary as the updater will have it at the
// stream's start (every stream after the first starts with fresh
// probabilities, which costs some hundred bytes), on threads of its own
// that end before it returns; cancel (when given) is polled between steps.
// The result is the same whatever runs where. No exception leaves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/encoder/encode_common.h"

namespace wym::encoder {

// The most streams coded at once: each costs its own coder (40 to 50 MB)
// and some hundred bytes; measured on a 2.8 MB program, eight streams
// coded in about half of one stream's time for 1% more bytes.
constexpr uint32_t kWholeParts = 8;

// Whether a pair is worth coding whole: the old file and a margin fit the
// dictionary, and the new file is at most WholeMostNew bytes.
bool WholeFits(uint64_t oldSize, uint64_t newSize);
uint64_t WholeMostNew(uint64_t oldSize);

struct WholeInput {
  Bytes Both;  // the old file, then the new one, each X86Encode'd
  uint32_t OldSize = 0;
};

// False (with *error) only when memory runs out.
bool MakeWholeInput(const uint8_t* old, size_t oldSize, const Bytes& next, WholeInput* input, std::string* error);

// The fields after the coder byte: u64 CodedSize, the properties and u32
// PresetSize, then the coded bytes. False (with *error) when coding failed
// or was cancelled.
bool WholeCompress(const WholeInput& input, Bytes* fields, std::string* error,
                   const std::atomic<bool>* cancel = nullptr);

}  // namespace wym::encoder
