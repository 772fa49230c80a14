// The encoder of the executable layout (patch/exe_diff.h).
//
// Contract: as EncodeExtended (tools/encoder/extended_encoder.h): reads an
// OldIndex, pulls the new file through a ByteSource (twice, when the old
// and the new file are PE images of one architecture and the source can
// rewind), builds everything in memory; one call per thread; nothing
// throws across it. The search runs once: the predicted frames take the
// plain frames' regions. The bodies are coded on up to three more threads
// of its own (the plain body by LZMA while it is made); the data is the same
// whatever thread ran what, or when no thread can be made. Beside the
// index it holds the predicted old file (one byte per old byte) while the
// second pass runs, unless options.LastUse lets it predict in the index's
// bytes and free the suffixes first.
//
// It writes the smallest of the forms: the frames plain or predicted, each
// coded by LZMA or left as they are (to the entry's zlib stream when
// options.Compress is set). Which of them are made follows the two bodies'
// sizes before coding: both are coded only when they are within a tenth.
#pragma once

#include <string>

#include "tools/encoder/diff_encoder.h"

namespace wym::encoder {

bool EncodeExe(const OldIndex& index, ByteSource& next, const EncodeOptions& options, Bytes* out, EncodeStats* stats,
               std::string* error);

}  // namespace wym::encoder
