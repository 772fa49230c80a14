// The running-program check against the real process list: this test
// program itself is a running program.
#include <gtest/gtest.h>

#include <string>

#include "checks/running.h"
#include "io/paths.h"
#include "platform/platform.h"

namespace wym {
namespace {

// Looks up the test's own executable in the live process list, so a running program needs no
// helper process. The folder is cut from the module path because the check is given a bare file
// name.
std::string OwnFileName() {
  char path[260] = {};
  DefaultPlatform().ModulePath(path, sizeof path);
  char folder[260], name[260], ext[260];
  SplitPath(path, folder, name, ext);
  return std::string(name) + ext;
}

TEST(RunningLiveTest, FindsThisProgramInAnyCaseAndNotAnAbsentOne) {
  Platform& sys = DefaultPlatform();
  std::string own = OwnFileName();
  ASSERT_FALSE(own.empty());
  std::string upper = own;
  // If the name has no lower-case ASCII letter, this look merely repeats the exact one.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  EXPECT_EQ(CheckProgramRunning(sys, own.c_str(), 0), kResultAppRunning);
  EXPECT_EQ(CheckProgramRunning(sys, upper.c_str(), 0), kResultAppRunning);
  EXPECT_EQ(CheckProgramRunning(sys, "no-such-program-wym.exe", 0), kResultOk);
  // Permission to wait must not turn an absent program into a running one.
  EXPECT_EQ(CheckProgramRunning(sys, "no-such-program-wym.exe", 1), kResultOk);
}

}  // namespace
}  // namespace wym
