// The extended difference layout ("WYF ", version kExtendedDiffVersion) and
// its applier.
//
// Contract: the applier runs on the worker thread inside the file update,
// or in the builder's checks; it owns its buffers (one block buffer of the
// header's block size plus a fixed scratch area, allocated by ReadHeader and
// released on destruction) and nothing else. Its three channels are borrowed
// from the caller for the applier's lifetime. No exceptions, no streams:
// every failure is a ResultCode, and every length, count and position read
// from the data is checked against what remains before it is used.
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
#pragma once

#include <cstdint>

#include "run/result_code.h"

namespace wym {

constexpr uint16_t kExtendedDiffVersion = 200;
constexpr uint32_t kExtendedMinBlockSize = 64;
constexpr uint32_t kAddGroup = 2;

// The source of the difference data (the package stream, or the inflated
// section): exactly count bytes, or false.
class DiffInput {
 public:
  virtual bool ReadExact(void* buffer, uint32_t count) = 0;

 protected:
  ~DiffInput() = default;
};

// The old file, read at positions: exactly count bytes from position, or false.
class OldFileReader {
 public:
  virtual bool ReadAt(uint64_t position, void* buffer, uint32_t count) = 0;

 protected:
  ~OldFileReader() = default;
};

// The new file, written front to back: all count bytes, or false.
class NewFileWriter {
 public:
  virtual bool Write(const void* buffer, uint32_t count) = 0;

 protected:
  ~NewFileWriter() = default;
};

// Told now and then how far the new file has come; asked between pieces
// whether to stop (then Run returns kResultCancelled).
class ApplyObserver {
 public:
  virtual void Written(uint64_t bytes) = 0;
  virtual bool Cancelled() = 0;

 protected:
  ~ApplyObserver() = default;
};

class ExtendedApplier {
 public:
  ExtendedApplier(DiffInput& in, OldFileReader& old, uint64_t oldSize, NewFileWriter& out);
  ~ExtendedApplier();
  ExtendedApplier(const ExtendedApplier&) = delete;
  ExtendedApplier& operator=(const ExtendedApplier&) = delete;

  // The fields after the version: block size and new size; allocates the
  // buffers. 0x10002 when they cannot be read, 0x1000E for a block size out
  // of range or a buffer that cannot be had.
  ResultCode ReadHeader();
  // The frames up to the end. 0x10002 data cut short, 0x1000E damaged data
  // (a field out of range, a frame whose counts disagree, output past
  // NewSize or short of it), 0x10007 an add range outside the old file or a
  // failed old read, 0x1000D a failed write, 1 cancelled.
  ResultCode Run(ApplyObserver& observer);

  uint64_t NewSize() const { return newSize_; }
  uint64_t Written() const { return written_; }

 private:
  struct Runs;
  ResultCode Frame(ApplyObserver& observer, bool* end);
  ResultCode AddRange(uint64_t length, Runs& runs, ApplyObserver& observer);
  ResultCode Emit(const uint8_t* data, uint32_t count);
  ResultCode ReadVarint(uint64_t* value);

  DiffInput& in_;
  OldFileReader& old_;
  uint64_t oldSize_;
  NewFileWriter& out_;
  uint32_t blockSize_ = 0;
  uint64_t newSize_ = 0;
  uint64_t written_ = 0;
  int64_t cursor_ = 0;
  uint8_t* block_ = nullptr;    // the frame's fields and literal bytes
  uint8_t* scratch_ = nullptr;  // old bytes and add bytes of one piece
  uint32_t groupLeft_ = 0;      // bytes left in the open carry group
  uint32_t carry_ = 0;
};

}  // namespace wym
