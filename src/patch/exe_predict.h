// The prediction of an executable's references: given where the old
// image's code and data went (a map from old to new relative virtual
// addresses), rewrites every reference found in a block of the old file so
// that it points where its target went. The applier of the executable
// layout (patch/exe_diff.h) adds the new file onto these predicted bytes,
// and the encoder computes the same bytes to code against, so a call, a
// jump, a RIP-relative operand or an absolute address whose target moved
// with its code costs no add byte at all.
//
// Contract: plain functions over a described image and caller-owned
// buffers; no allocation, any thread (one at a time for a description
// with a memo, ExeImage.Memo). A block's prediction depends only on
// its own bytes and the description: blocks are ExeImage.Block bytes of the
// old file at multiples of it (kPredictBlock; kPredictBlockFirst in the
// layout's first version), and a reference whose field crosses a block's
// end is not predicted, so the applier can predict any part of the old
// file on its own, in any order.
//
// What is found, section by section (ExeSection.Kind):
//   kScanCode      rel32 calls and jumps (E8, E9, 0F 80..8F); on x86-64 the
//                  RIP-relative operands (FF 15/25, and ModRM mod 00 rm 101
//                  of the common two-operand instructions, with or without
//                  a REX prefix, and of 0F-escaped moves); on x86 the same
//                  ModRM form and push/mov immediates as absolute addresses.
//                  A field counts when its target lies inside the image.
//   kScanPointers  absolute addresses (8 bytes on x86-64, 4 on x86) at
//                  aligned addresses whose value lies inside the image: what
//                  the base relocation table lists for data.
//   kScanRvas      4-byte relative virtual addresses at aligned addresses
//                  (at least kMinTableRva): exception and other tables.
// A scan goes front to back and skips the field of every reference it took.
#pragma once

#include <cstdint>

namespace wym {

constexpr uint32_t kPredictBlock = 512;
constexpr uint32_t kPredictBlockFirst = 4096;
constexpr uint32_t kExeMaxSections = 96;
constexpr uint32_t kExeMaxPieces = 1u << 16;
constexpr uint32_t kMinTableRva = 0x1000;
// The entries of a piece index (IndexPieces): 64 KiB of them; of a memo
// of pieces found, 16 KiB.
constexpr uint32_t kExePieceIndex = 1u << 14;
constexpr uint32_t kExeMemo = 1u << 12;

enum ExeArch : uint8_t { kExeNone = 0, kExeX86 = 1, kExeX64 = 2 };
enum ExeScan : uint8_t { kScanNone = 0, kScanCode = 1, kScanPointers = 2, kScanRvas = 3 };

// One section of the old image as stored in the old file.
struct ExeSection {
  uint64_t FileOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Rva = 0;
  uint8_t Kind = kScanNone;
};

// From OldRva on (up to the next piece), new address = old address + Delta
// (modulo 2^32). Addresses below the first piece keep theirs.
struct ExePiece {
  uint32_t OldRva;
  uint32_t Delta;
};

// The description of the old image. Sections are sorted by file offset and
// do not overlap; pieces are sorted by OldRva, strictly rising. Borrowed
// arrays: the owner keeps them for as long as the description is used.
struct ExeImage {
  uint8_t Arch = kExeNone;
  uint64_t OldSize = 0;
  uint64_t ImageBase = 0;
  uint32_t ImageSize = 0;
  // The bytes of a block (kPredictBlock or kPredictBlockFirst): what the
  // callers of PredictBlock cut the old file into.
  uint32_t Block = kPredictBlock;
  const ExeSection* Sections = nullptr;
  uint32_t SectionCount = 0;
  const ExePiece* Pieces = nullptr;
  uint32_t PieceCount = 0;
  // Optional (IndexPieces): for each span of 2^IndexShift addresses from
  // 0, how many pieces start below it; without it a look-up searches all
  // pieces. It changes no prediction, only its speed.
  const uint32_t* PieceIndex = nullptr;
  uint32_t IndexSize = 0;
  uint8_t IndexShift = 0;
  // Optional: kExeMemo entries, set to all bits first, owned by the
  // caller, in which the look-ups note the piece they found for each span
  // of 16 addresses (modulo the entries). The prediction writes to it: a
  // description with a memo serves one thread at a time. It changes no
  // prediction either.
  uint32_t* Memo = nullptr;
};

// Fills index (kExePieceIndex entries, owned by the caller for as long as
// the description is used) from the image's pieces and points the
// description at it.
void IndexPieces(ExeImage* image, uint32_t* index);

// How far the image moved old address rva.
uint32_t ExeDelta(const ExeImage& image, uint32_t rva);

// Rewrites the n old bytes read from file offset at (a multiple of
// image.Block; n at most image.Block) into their prediction.
void PredictBlock(const ExeImage& image, uint64_t at, uint8_t* bytes, uint32_t n);

// How far the prediction of one block has gone: its bytes below Done are
// final, the rest still as read; the scan goes on in section Section at
// the block's byte Next. Starts at zero for a block as read.
struct ExeBlockScan {
  uint32_t Done = 0;
  uint32_t Section = 0;
  uint32_t Next = 0;
};

// PredictBlock in steps: goes on from *scan until the bytes below upTo
// are final, reading no byte at or past upTo + kExeLookAhead (which may be
// still unread). Any steps end in the bytes that PredictBlock makes.
constexpr uint32_t kExeLookAhead = 8;
void PredictBlockUpTo(const ExeImage& image, uint64_t at, uint8_t* bytes, uint32_t n, uint32_t upTo,
                      ExeBlockScan* scan);

}  // namespace wym
