// The pieces of `wym build` that one package and a batch of packages share:
// pairing an old and a new release folder, encoding the pair into a
// package's tables, the stub and the reporting of problems.
//
// Contract: plain functions on the calling thread; the trees and the
// description belong to the caller. Problems go to findings (one line each,
// naming the file) or to *error; nothing is written.
#pragma once

#include <string>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/cli/description.h"
#include "tools/cli/inputs.h"

namespace wym::cli {

// One entry of a package: a name, '/'-separated UTF-8, and its bytes in the package.
struct PairWork {
  enum Kind { Modify, Add, Delete } kind;
  std::string name, packaged;
};

struct PairPlan {
  std::vector<PairWork> Work;
  uint64_t WorkBytes = 0;          // of the new files to encode
  uint64_t NewTotal = 0;           // of the new release
  std::vector<std::string> Names;  // the entries' paths, for the checks of their names
  bool HoldsUpdates = false;
};

// The checks of a pair of trees and the entries of their package. False
// (with *error) only when a file cannot be read; problems are findings.
bool PlanPair(const LoadedDescription& d, const InputTree& oldTree, const InputTree& newTree, PairPlan* plan,
              Findings* findings, std::string* error);
// Encodes the entries into description's three tables.
bool EncodePair(const LoadedDescription& d, const InputTree& oldTree, const InputTree& newTree, const PairPlan& plan,
                bool extendedLayout, const CommonOptions& options, tools::PackageDescription* description,
                std::string* error);
// The package's bytes (version 155 when the data needs 64-bit offsets).
bool FinishPackage(const LoadedDescription& d, tools::PackageDescription* description, encoder::Bytes* package,
                   std::string* error);

// A file's fingerprint by the package's method (MD5 read in pieces, or its
// time and size).
bool FileFingerprint(const InputFile& f, uint8_t method, tools::Digest* out, std::string* error);

// The stub to put in front: the one named or the default one, checked.
bool LoadStub(const std::string& named, bool extended, encoder::Bytes* stub, std::string* error);
// The stub of an update: a Windows updater gets the description's manifest
// level, version resource and icon; a native one stays as it is. Problems
// are findings.
void PrepareStub(const std::string& named, bool extended, const LoadedDescription& d, encoder::Bytes* stub,
                 Findings* findings);
// The self-extracting file: the stub in front of the container, a Windows
// program's header checksum taken over the whole file.
bool MakeUpdateFile(const encoder::Bytes& stub, const encoder::Bytes& container, encoder::Bytes* out,
                    std::string* error);
// Signing asked for with a native stub in front is a finding (false).
bool CheckSignable(const BuildArgs& args, const encoder::Bytes& stub, Findings* findings);
// Signs the finished file when asked; false with *error set, or with it
// empty when the signer's warnings stopped a strict build (already printed).
bool SignIfAsked(const BuildArgs& args, const LoadedDescription& d, encoder::Bytes* output, std::string* error);
// Prints the findings; false when the build must stop.
bool Report(const Findings& findings, const CommonOptions& options);
// One error line on stderr; returns 1.
int Fail(const std::string& message);

// wym build of a description with [[from]] tables.
int RunBatchBuild(const BuildArgs& args, LoadedDescription& d);

}  // namespace wym::cli
