// The builder's whole-file helpers and its default stub.
//
// Contract: plain functions on the calling thread. Nothing is written to a
// path unless the whole content is ready: WriteWholeFile writes a temporary
// name beside the target and renames it into place.
#pragma once

#include <string>

#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

bool ReadWholeFile(const std::string& path, encoder::Bytes* out, std::string* error);
// Writes through a temporary name in the same folder, then renames; a
// program (the self-extracting file) is made executable.
bool WriteWholeFile(const std::string& path, const encoder::Bytes& data, std::string* error,
                    bool program = false);
bool ProgressWanted();
// The stub next to the running tool (wymupd, or wymupd.exe on Windows), or empty.
std::string DefaultStub();

}  // namespace wym::cli
