// The builder's whole-file helpers and its default stub.
//
// Contract: plain functions on the calling thread. Nothing is written to a
// path unless the whole content is ready: WriteWholeFile writes a new
// temporary file beside the target and renames it into place, and only
// over nothing or a regular file (never a link, a device or a folder).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

bool ReadWholeFile(const std::string& path, encoder::Bytes* out, std::string* error);
// Writes through a temporary name in the same folder, then renames; a
// program (the self-extracting file) is made executable.
bool WriteWholeFile(const std::string& path, const encoder::Bytes& data, std::string* error, bool program = false);
// As WriteWholeFile, with the content written by write into the open
// temporary file; write returns false with *error set to give it up (the
// temporary file is removed, the target is not touched).
bool WriteFileFrom(const std::string& path, const std::function<bool(std::FILE*, std::string*)>& write,
                   std::string* error, bool program = false);
// The Windows updater (wymupd.exe, or wymupd-x.exe for a package that holds
// extended difference data) next to the running tool, or in ../lib/wym/
// from it as installed; empty when there is none.
std::string DefaultStub(bool extended);

}  // namespace wym::cli
