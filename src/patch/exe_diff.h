// The executable layout ("WYF ", versions kExeDiffVersionFirst to
// kExeDiffVersion: 201 and 202 differ in the prediction's block only, 203
// adds the whole-file coding): the next version of the extended layout
// (patch/extended_diff.h). Its frames are those of the extended layout,
// with two differences: they may be coded by LZMA (the entry's own
// deflate, when the package has it, then finds little to do), and the old
// file they add onto is the old file as predicted through the moves of an
// executable image (patch/exe_predict.h), so that the references of moved
// code cost nothing. A small file may instead be coded whole: LZMA over
// the new file with the old one before it in the dictionary, both with
// their calls made absolute (patch/x86_filter.h), which codes a program
// whose code changed throughout smaller than any frames.
//
// Contract: ApplyExeDiff borrows the streams for one call, runs on the
// caller's thread (a long LZMA stream is decoded ahead on a second thread
// of its own, patch/lzma_input.h) and owns only its buffers, all released
// before it returns: those of the extended frames (the frame buffer of the
// header's block size and 64 KiB), the LZMA decoder's (a window of at most
// kLzmaWindow, 1 MiB, whatever the properties declare, and 16 KiB; decoding
// ahead, twice the window and 1 MiB of coded bytes), the image's
// description (at most kExeMaxSections sections and kExeMaxPieces pieces
// of 8 bytes, 512 KiB, their index and a memo, 80 KiB) and 1 MiB of
// predicted blocks with their places (24 KiB): about 2.7 MiB beyond the extended frames' (4.7
// MiB decoding ahead), whatever the data says. Coded whole: the decoder's
// dictionary (at most kWholeWindow, 4 MiB; decoding ahead 1 MiB more) and
// coded bytes (16 KiB; 1 MiB decoding ahead), and 64 KiB of new bytes:
// at most 6.1 MiB, whatever the data says. No exceptions;
// every length, count and position read is checked before it is used.
//
// Layout, after the 4-byte magic "WYF " and the u16 version:
//
//   u32 BlockSize    as in the extended layout
//   u64 NewSize      length of the new file
//   u8  Coder        0: the body follows as it is; 1: LZMA; 2 (from
//                    version 203 on): the whole file
//   with LZMA:  u64 CodedSize, then the 5 bytes of LZMA properties, then
//               CodedSize bytes of a raw LZMA stream with its end mark,
//               whose decoded bytes are the body
//   whole:      u64 CodedSize, the 5 bytes of LZMA properties (a dictionary
//               of at most kWholeWindow), u32 PresetSize (at most the
//               dictionary), then CodedSize bytes of raw LZMA streams, each
//               with its end mark; they decode, with the first PresetSize
//               bytes of the old file (X86Encode'd) before them in the
//               dictionary, into the new file, X86Encode'd: NewSize bytes,
//               and the last mark right after them. Each stream after the
//               first starts with fresh probabilities over the dictionary
//               as it stands (so the builder codes the parts at once).
//   the body:
//     varint Arch            0: no prediction, the frames follow; 1: x86; 2: x86-64
//     with an image:
//       varint OldSize, varint ImageBase, varint ImageSize (below 2^32)
//       varint SectionCount  1 .. kExeMaxSections, each:
//         varint FileOffset, varint RawSize, varint Rva, varint Kind (ExeScan)
//         (sorted by file offset, not overlapping, inside OldSize; Rva +
//         RawSize below 2^32)
//       varint PieceCount    0 .. kExeMaxPieces, each:
//         varint OldRva step (the first: the address itself; then the
//         distance from the previous one, at least 1; below 2^32 in all),
//         zigzag varint Delta (between -2^31 and 2^31 - 1)
//     the frames of the extended layout
//
// The old bytes under the add ranges are the old file's bytes at the same
// positions, blocks of OldSize predicted by PredictBlock (blocks of
// kPredictBlock bytes, 512; in version kExeDiffVersionFirst of
// kPredictBlockFirst, 4096); past OldSize they are the old file's own.
#pragma once

#include "model/result_code.h"
#include "patch/diff_apply.h"
#include "patch/exe_predict.h"

namespace wym {

// The layout of the given version, entered after the magic and the version
// were read; the results of ApplyExtendedDiff. A bad coder, description or LZMA
// properties are kResultBadDiff; damaged LZMA data kResultReadFailed.
ResultCode ApplyExeDiff(const DiffStreams& io, uint16_t version = kExeDiffVersion);

// The bytes of a predicted block (ExeImage.Block) in a version of the layout.
// The whole-file coding's largest dictionary: the most of the old file it
// can start from, and its memory.
constexpr uint32_t kWholeWindow = 4u << 20;

constexpr uint32_t ExePredictBlock(uint16_t version) {
  return version == kExeDiffVersionFirst ? kPredictBlockFirst : kPredictBlock;
}

// Its entry in a reader's table of layouts (patch/extended_layouts.h).
extern const DiffLayout kExeDiffLayout;

}  // namespace wym
