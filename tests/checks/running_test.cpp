// The running-program check and the window rule over a scripted process
// list, scripted windows and a fake clock.
#include "checks/running.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fault_layer.h"
#include "support/script_layer.h"

namespace wym {
namespace {

using test::FaultLayer;
using test::Op;
using test::ScriptLayer;

// What the process-status route reports when psapi.dll cannot be loaded.
constexpr OsError kModuleNotFound{126};

class RunningTest : public ::testing::Test {
 protected:
  void SetUp() override { script.UseFakeClock(1000); }
  ScriptLayer script;
  FaultLayer sys{script};
};

TEST_F(RunningTest, EachOsClassTakesItsRoute) {
  // The process-status route sees every module; tool-help only executables.
  script.SetProcesses(true, {"explorer.exe", "App.exe", "helper.dll"});
  script.SetProcesses(false, {"explorer.exe", "App.exe"});
  struct Case {
    int osClass;
    const char* name;
    ResultCode want;
  } cases[] = {
      {3, "HELPER.DLL", kResultAppRunning}, {6, "helper.dll", kResultOk},      {4, "app.EXE", kResultAppRunning},
      {-1, "helper.dll", kResultOk},        {1, "APP.EXE", kResultAppRunning}, {3, "app.ex", kResultOk},
      {3, "app.exe2", kResultOk},
  };
  for (const Case& c : cases) {
    script.SetOsVersionClass(c.osClass);
    EXPECT_EQ(CheckProgramRunning(sys, c.name, 0), c.want) << c.osClass << " " << c.name;
  }
}

TEST_F(RunningTest, ListFailureIsReportedAsSuch) {
  script.SetOsVersionClass(3);
  script.SetProcesses(true, {}, kModuleNotFound);
  EXPECT_EQ(CheckProgramRunning(sys, "app.exe", 0), kResultProcessListFailed);
  // And when the list fails on a later look while waiting.
  script.SetProcesses(true, {"app.exe"});
  sys.FailOn(Op::ListProcesses, 4, kErrGenFailure);
  EXPECT_EQ(CheckProgramRunning(sys, "app.exe", 1), kResultProcessListFailed);
}

TEST_F(RunningTest, WaitEndsWhenTheProgramCloses) {
  script.SetProcesses({"app.exe"});
  uint32_t start = script.Now();
  sys.BeforeCall = [&](Op op, int) {
    if (op == Op::ListProcesses && script.Now() - start >= 5000) script.SetProcesses({"other.exe"});
  };
  EXPECT_EQ(CheckProgramRunning(sys, "app.exe", 1), kResultOk);
  EXPECT_GE(script.Now() - start, 5000u);
  EXPECT_LT(script.Now() - start, 5300u);
}

TEST_F(RunningTest, ProgramThatStaysGivesRunningAfter30Seconds) {
  script.SetProcesses({"APP.EXE"});
  uint32_t start = script.Now();
  EXPECT_EQ(CheckProgramRunning(sys, "app.exe", 7), kResultAppRunning);
  EXPECT_GE(script.Now() - start, 30000u);
  EXPECT_LE(script.Now() - start, 30200u);
  // The check pauses between looks instead of spinning.
  EXPECT_GT(sys.Calls(Op::SleepMs), 0);
  EXPECT_LE(sys.Calls(Op::ListProcesses), 302);
}

TEST_F(RunningTest, ClockWrapDoesNotEndTheWaitEarly) {
  script.UseFakeClock(0xFFFFF000u);  // wraps 4 s into the wait
  script.SetProcesses({"app.exe"});
  EXPECT_EQ(CheckProgramRunning(sys, "app.exe", 1), kResultAppRunning);
  EXPECT_GE(uint32_t(script.Now() - 0xFFFFF000u), 30000u);
}

TEST_F(RunningTest, WindowRuleLooksWithNullForEmptyTexts) {
  std::vector<std::pair<bool, bool>> asked;  // (class given, title given)
  script.WindowHook = [&](const char* c, const char* t) {
    asked.emplace_back(c != nullptr, t != nullptr);
    return false;
  };
  EXPECT_EQ(CheckWindowRule(sys, "", "", 1), kResultOk);
  EXPECT_EQ(sys.Calls(Op::WindowExists), 0);  // nothing to look for
  EXPECT_EQ(CheckWindowRule(sys, "Title", "", 0), kResultOk);
  EXPECT_EQ(CheckWindowRule(sys, "", "Class", 0), kResultOk);
  EXPECT_EQ(CheckWindowRule(sys, "Title", "Class", 0), kResultOk);
  EXPECT_EQ(asked, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}, {true, true}}));
}

TEST_F(RunningTest, WindowRuleOutcomes) {
  script.AddWindow("AppMain", "My App");
  EXPECT_EQ(CheckWindowRule(sys, "My App", "", 0), kResultAppRunning);
  EXPECT_EQ(CheckWindowRule(sys, "", "appmain", 0), kResultAppRunning);
  EXPECT_EQ(CheckWindowRule(sys, "Other", "", 0), kResultOk);

  uint32_t start = script.Now();
  EXPECT_EQ(CheckWindowRule(sys, "My App", "AppMain", 1), kResultAppRunning);
  EXPECT_GE(script.Now() - start, 30000u);
  EXPECT_LE(script.Now() - start, 30200u);

  // Closed after 5 seconds of waiting: the rule passes then.
  start = script.Now();
  script.WindowHook = [&](const char*, const char*) { return script.Now() - start < 5000; };
  EXPECT_EQ(CheckWindowRule(sys, "My App", "", 2), kResultOk);
  EXPECT_GE(script.Now() - start, 5000u);
  EXPECT_LT(script.Now() - start, 5300u);
}

}  // namespace
}  // namespace wym
