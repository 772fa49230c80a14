// The subcommands of the package builder.
//
// Contract: each returns the process exit code (0 success, 1 failure, with
// one error line on stderr that names the file). Nothing is written to the
// output path unless the whole result is ready: outputs go to a temporary
// name and are renamed at the end. Progress goes to stderr only when it is
// a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/extended_diff.h"
#include "tools/encoder/diff_encoder.h"

namespace wym::cli {

struct BuildArgs {
  std::string Description, Output, Stub;
  bool PackageOnly = false;
};
int RunBuild(const BuildArgs& args);

struct BatchArgs {
  std::vector<std::string> Packages;
  std::string Output, Stub;
  bool Lmp2 = false;
};
int RunBatch(const BatchArgs& args);

int RunInfo(const std::string& path, bool json);

// "extended", "standard" (the smaller standard layout) or a layout number
// (0..110, 200) as an EncodeOptions.Layout; false for anything else.
bool ParseLayout(const std::string& name, uint16_t* layout);

struct DiffArgs {
  std::string Old, New, Output;
  uint16_t Layout = kExtendedDiffVersion;
  uint32_t BlockSize = 0;
  bool Zlib = false;
  int Level = 12;
};
int RunDiff(const DiffArgs& args);
int RunApplyDiff(const std::string& old, const std::string& data, const std::string& output);
// Extended data (plain or one zlib stream) applied from file to file by the
// updater's applier, in constant memory; -1 when the data is not extended.
int ApplyExtendedFiles(const std::string& old, const std::string& data, const std::string& output);

// Shared helpers.
bool ReadWholeFile(const std::string& path, encoder::Bytes* out, std::string* error);
// Writes through a temporary name in the same folder, then renames; a
// program (the self-extracting file) is made executable.
bool WriteWholeFile(const std::string& path, const encoder::Bytes& data, std::string* error,
                    bool program = false);
bool ProgressWanted();
// The stub next to the running tool (wymupd, or wymupd.exe on Windows), or empty.
std::string DefaultStub();

}  // namespace wym::cli
