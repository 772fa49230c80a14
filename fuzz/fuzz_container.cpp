// The whole run over a self-extracting file: the input is the container
// appended to a program image of kSelfExtractOffset bytes, run by the real
// run driver and package driver against a fresh installation. A failed run
// is rolled back and must leave the installation exactly as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "run/rollback.h"
#include "run/run_driver.h"

using namespace wym;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string exe = fuzz::Root() + "u.exe";
  int fd = open(exe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, off_t(kSelfExtractOffset)) != 0 ||
      (size && pwrite(fd, data, size, off_t(kSelfExtractOffset)) != ssize_t(size)))
    std::abort();
  close(fd);
  fuzz::ResetInstallation();

  fuzz::Run run;
  CopyText(run.State.ContainerPath, exe.c_str());
  RunPackages(run.State);
  if (run.State.Result != 0) {
    RollBack(run.State);
    if (fuzz::ReadInstallation() != fuzz::InstalledTree()) {
      std::fprintf(stderr, "rollback after result 0x%X left the installation changed\n", unsigned(run.State.Result));
      std::abort();
    }
  }
  return 0;
}
