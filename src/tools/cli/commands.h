// The subcommands of the package builder.
//
// Contract: each returns the process exit code (0 success, 1 failure, with
// one error line on stderr for each problem, naming the file). Nothing is
// written to the output path unless the whole result is ready: outputs go
// to a temporary file beside it and are renamed at the end. Progress goes to
// stderr only when it is a terminal and quiet was not asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/diff_format.h"
#include "tools/cli/signing.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

// The options every command takes.
struct CommonOptions {
  bool Quiet = false;    // no summary, no progress; errors and warnings still show
  bool Verbose = false;  // one line for each entry as it is made
  bool Strict = false;   // every warning is an error
};

struct BuildArgs {
  std::string Description, Output, Stub;
  std::string Layout;  // "extended" or "standard"; empty: as the description says (extended by default)
  bool PackageOnly = false;
  SignOptions Sign;  // the self-extracting file is signed before it replaces the output
  CommonOptions Common;
};
int RunBuild(const BuildArgs& args);

struct BatchArgs {
  std::vector<std::string> Packages;
  std::string Output, Stub;
  bool Lmp2 = false;
  CommonOptions Common;
};
int RunBatch(const BatchArgs& args);

struct InfoArgs {
  std::string Path;
  bool Json = false;
  uint32_t CodePage = 0;  // of the package's names; 0: decided from its language blocks
};
// Prints what a file holds; on a damaged one, also one line on stderr
// saying what is wrong, and 1.
int RunInfo(const InfoArgs& args);

// "extended", "standard" (the smaller standard layout) or a layout number
// (0..110, 200 to 203) as an EncodeOptions.Layout; false for anything else.
bool ParseLayout(const std::string& name, uint16_t* layout);

struct DiffArgs {
  std::string Old, New, Output;
  uint16_t Layout = kExeDiffVersion;
  uint32_t BlockSize = 0;
  bool Zlib = false;
  bool Breakdown = false;  // where the bytes of layouts 201 to 203 go
  int Level = 12;
  CommonOptions Common;
};
int RunDiff(const DiffArgs& args);
// Data of either layout (plain or one zlib stream) applied from file to file
// by the updater's applier, in constant memory; with stats, how the old
// file was read (mapped or read, calls, bytes) goes to standard error.
int RunApplyDiff(const std::string& old, const std::string& data, const std::string& output, bool stats);

}  // namespace wym::cli
