// The whole run over a self-extracting file: the input is the container
// appended to a program image of kSelfExtractOffset bytes, run by the real
// run driver and package driver against a fresh installation. A failed run
// is rolled back and must leave the installation exactly as it was.
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "run/rollback.h"
#include "run/run_driver.h"

using namespace wym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string exe = fuzz::Root() + "u.exe";
  fuzz::ResetInstallation();
  fuzz::Memory().PutFile(exe, data, size, kSelfExtractOffset);  // an image of zeros, then the container

  fuzz::Run run;
  CopyText(run.State.ContainerPath, exe.c_str());
  RunPackages(run.State);
  fuzz::CheckHandlesClosed("the run");
  if (run.State.Result != 0) {
    RollBack(run.State);
    if (fuzz::ReadInstallation() != fuzz::InstalledTree()) {
      std::fprintf(stderr, "rollback after result 0x%X left the installation changed\n", unsigned(run.State.Result));
      std::abort();
    }
  }
  return 0;
}
