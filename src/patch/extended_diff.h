// The extended difference layout ("WYF ", version kExtendedDiffVersion) and
// its applier, over the streams of every layout (patch/diff_streams.h).
//
// Contract: ApplyExtendedDiff borrows the streams for one call, runs on the
// caller's thread and owns only its buffers, released before it returns: a
// fixed scratch area and one frame buffer as large as the largest frame
// that the data really delivered, at most 1 MiB and the header's block
// size. A longer frame is read twice: checked front to back, then each of
// its six parts (three lists of entry fields, the literal bytes, two lists
// of run lengths) through a fork of the data (DiffInput::Fork) that lives
// for that frame; only data that cannot be forked is held whole, up to the
// block size. A block size or a frame length that the data does not fill
// costs no buffer of its size. No exceptions: every failure is a ResultCode, and every length,
// count and position read from the data is checked against what remains
// before it is used. ApplyDiff reaches it only in a program that added
// kExtendedDiffLayout to its table (patch/extended_layouts.h): the extended
// updater and the builder's tools.
//
// Layout, after the 4-byte magic "WYF " and the u16 version:
//
//   u32 BlockSize    bytes of the frame buffer, 64 .. kMaxDiffBlockSize
//   u64 NewSize      length of the new file
//   frames, each:
//     varint Count           entries in the frame; 0 ends the data
//     varint FieldBytes      bytes of the entry fields
//     varint LiteralBytes    bytes of literal data
//     varint RunCount        pairs of runs that make the frame's add bytes
//     varint RunBytes        bytes of the run lengths
//       (FieldBytes + LiteralBytes + RunBytes is at most BlockSize)
//     the entry fields: Count zigzag varints (cursor change), then Count
//       varints (add length), then Count varints (literal length)
//     LiteralBytes literal bytes, used in entry order
//     the run lengths: RunCount varints (zero bytes), then RunCount varints
//       (value bytes)
//     the value bytes, as many as the value runs add up to
//
// The add bytes of a frame, taken by its entries in order, are its runs
// laid end to end: so many zero bytes, then so many value bytes, pair by
// pair; they add up to exactly the entries' add lengths.
//
// Varints are unsigned LEB128 (7 bits a byte, low first, at most 10 bytes);
// a zigzag varint holds a signed value v as (v << 1) ^ (v >> 63).
//
// The applier keeps an old-file cursor, starting at 0. An entry moves it by
// its cursor change, then writes `add length` bytes, each the old byte at
// the cursor plus an add byte, then its literal bytes; the cursor advances
// over both, so it stays at the same alignment with the new file until an
// entry changes it. The add is modulo 256 byte by byte, except in carry
// groups: a non-zero add byte that is not inside a group opens one of
// kAddGroup bytes (fewer where the entry's add length ends first), over
// which the old bytes and the add bytes are added as one little-endian
// number; so a changed 16-bit field has the same add bytes wherever its
// old value was. After the 0 count the new file must have exactly NewSize
// bytes.
//
// Progress is per mille of NewSize written: 0 once the header was read,
// then each time it rises, and the value at the end once more. Cancelled is
// polled before the first entry, after each one and between the pieces of
// a long add range.
#pragma once

#include <cstdint>

#include "model/result_code.h"
#include "patch/diff_streams.h"

namespace wym {

// The mark of a program that reads the extended layout (it starts with the
// magic "WYF "): the builder looks for it before it puts a program in front
// of a package that holds extended data.
extern const char kExtendedReaderMarker[];

constexpr uint32_t kExtendedMinBlockSize = 64;
constexpr uint32_t kAddGroup = 2;

// The layout, entered after the magic and the version were read. 0,
// kResultCancelled, or:
//   kResultReadFailed     the data is cut short
//   kResultBadDiff        a block size out of range, a buffer that cannot be
//                         had, a field out of range, a frame whose counts
//                         disagree, output past NewSize or short of it
//   kResultOldReadFailed  an add range outside the old file, a failed read
//   kResultNewWriteFailed the new file cannot be written
ResultCode ApplyExtendedDiff(const DiffStreams& io);

// The frames above over io.Data and io.Old, after a header that gave the
// block size and the new size; DiffOutput::Begin sees version. The later
// version (patch/exe_diff.h) runs them over its decoded data and its
// predicted old file.
ResultCode ApplyExtendedFrames(const DiffStreams& io, uint16_t version, uint32_t blockSize, uint64_t newSize);

// Its entry in a reader's table of layouts.
extern const DiffLayout kExtendedDiffLayout;

}  // namespace wym
