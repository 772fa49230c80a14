// The body of the worker: the container at SelfExtractOffset of the
// program's own file, its packages, the one final notification.
//
// Contract: runs on the worker thread, once per process. Reads
// RunState.ContainerPath and RunState.Sys / RunState.Ui; fills IsBatch,
// PackageCount, Packages, SpecialFolders and Result. Returns after it has
// sent the final notification.
#pragma once

#include "model/result_code.h"

namespace wym {

struct RunState;
struct PackageRecord;
class FileStream;

// The package handler: ApplyPackage in the program, a scripted one in tests.
using PackageHandler = ResultCode (*)(FileStream& stream, PackageRecord& package, RunState& state);

// Fills RunState.SpecialFolders (Windows, system, program files, drive root,
// desktop, documents); an entry the platform cannot supply stays empty.
void FillSpecialFolders(RunState& state);

// Runs the whole container with the given handler (ApplyPackage when null).
void RunPackages(RunState& state, PackageHandler handler = nullptr);

}  // namespace wym
