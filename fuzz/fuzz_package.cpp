// One package driven by the package driver directly. The trailing digest is
// recomputed over the input first, so that the fuzzer reaches everything
// behind the integrity check. The first byte of the digest that the input
// brought chooses a fault: below 32 (and above 0), the file-system
// operation of that number within the package's run fails, as a full disk
// or a locked file would. A failed package is rolled back and must leave
// the installation exactly as it was.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "io/file_stream.h"
#include "package/package.h"
#include "platform/md5.h"
#include "run/rollback.h"

using namespace wym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> package(data, data + size);
  const int fault = package.size() >= 16 && package[package.size() - 16] < 32 ? package[package.size() - 16] : 0;
  if (package.size() >= 16) Md5::Digest(package.data(), package.size() - 16, package.data() + package.size() - 16);
  // Foreign bytes before the package, as in a batch: offsets are the package's own.
  static const uint8_t kLead[5] = {'L', 'E', 'A', 'D', 0};
  std::vector<uint8_t> file(kLead, kLead + sizeof kLead);
  file.insert(file.end(), package.begin(), package.end());
  fuzz::ResetInstallation();
  fuzz::WriteScratchFile("p.wym", file.data(), file.size());

  fuzz::Run run;
  run.State.Packages.resize(1);
  PackageRecord& record = run.State.Packages[0];
  record.Offset = sizeof kLead;
  record.Size = package.size();
  run.State.PackageCount = 1;
  ResultCode result;
  {
    FileStream stream(run.Sys);
    if (stream.OpenRead((fuzz::Root() + "p.wym").c_str(), kShareRead, kAttrNormal)) std::abort();
    run.Sys.ResetCounts();
    if (fault) run.Sys.FailFileSystemOp(fault, kErrAccessDenied);
    result = ApplyPackage(stream, record, run.State);
    run.Sys.Disarm();
  }
  fuzz::CheckHandlesClosed("the package");
  record.Applied = 1;
  if (result != kResultOk) {
    RollBack(run.State);
    if (fuzz::ReadInstallation() != fuzz::InstalledTree()) {
      std::fprintf(stderr, "rollback after result 0x%X (fault at %d) left the installation changed\n", unsigned(result),
                   fault);
      std::abort();
    }
  }
  return 0;
}
