// The builder's reading of a PE image (x86 or x86-64, whatever the file's
// name): its sections as stored in the file and the addresses they load
// at, and from two images and the regions of a difference the description
// that the executable layout's prediction runs on (patch/exe_predict.h).
//
// Contract: plain functions and values over caller-owned bytes; any thread;
// nothing throws but std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "patch/exe_predict.h"
#include "tools/encoder/diff_encoder.h"
#include "tools/encoder/extended_encoder.h"

namespace wym::encoder {

struct PeSection {
  uint32_t Rva = 0;
  uint32_t FileOffset = 0;
  uint32_t RawSize = 0;  // the stored bytes that load, within the file
  uint32_t Characteristics = 0;
  char Name[9] = {};
};

struct PeImage {
  uint8_t Arch = kExeNone;
  uint64_t ImageBase = 0;
  uint32_t ImageSize = 0;
  uint32_t HeaderSize = 0;          // the file's first bytes, loaded at their own offsets
  uint32_t ExceptionRva = 0;        // the exception table's directory
  std::vector<PeSection> Sections;  // by file offset, not overlapping
};

// False when the bytes (the first `size` of a file of fileSize bytes) are
// not a PE image of x86 or x86-64.
bool ParsePe(const uint8_t* data, size_t size, uint64_t fileSize, PeImage* image);

// The description of the old image, with the pieces of *pieces (which it
// borrows): where the regions took the old image's addresses in the new.
struct ExeDescription {
  std::vector<ExeSection> Sections;
  std::vector<ExePiece> Pieces;
  ExeImage Image;  // points into the two vectors
};
void DescribeExe(const PeImage& oldImage, uint64_t oldSize, const PeImage& newImage,
                 const std::vector<ExtendedRegion>& regions, ExeDescription* out);

// The description as the layout writes it (patch/exe_diff.h), after Arch.
void WriteExeDescription(const ExeDescription& d, Bytes* out);

// The old file as the applier predicts it: a copy, or in place.
Bytes PredictOld(const Bytes& old, const ExeImage& image);
void PredictInPlace(Bytes* old, const ExeImage& image);

}  // namespace wym::encoder
