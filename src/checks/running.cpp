#include "checks/running.h"

#include <string>
#include <vector>

#include "platform/platform.h"

namespace wym {

namespace {

// How long the user gets to close the program, and the pause between looks:
// a pause instead of a busy loop, so the waiting worker leaves the processor
// to the program that is being closed.
constexpr uint32_t kWaitMs = 30000;
constexpr uint32_t kPauseMs = 100;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  return *a == *b;
}

// The file name and extension of a path: after the last backslash, slash or
// drive colon.
const char* FilePart(const char* path) {
  const char* part = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') part = p + 1;
  return part;
}

// 0 and *found, or kResultProcessListFailed.
ResultCode LookOnce(Platform& sys, bool allModules, const char* fileName, bool* found) {
  std::vector<std::string> names;
  *found = false;
  if (sys.ListProcesses(allModules, &names) != kErrSuccess) return kResultProcessListFailed;
  for (const std::string& name : names) {
    if (SameNameIgnoringCase(FilePart(name.c_str()), fileName)) {
      *found = true;
      break;
    }
  }
  return kResultOk;
}

bool TimeIsUp(Platform& sys, uint32_t start) { return uint32_t(sys.Milliseconds() - start) >= kWaitMs; }

}  // namespace

ResultCode CheckProgramRunning(Platform& sys, const char* fileName, uint8_t wait) {
  uint32_t start = sys.Milliseconds();
  // NT 4 lists processes through the process-status library, which sees
  // every module; every other system uses the tool-help snapshot.
  bool allModules = sys.OsVersionClass() == kOsClassNt4;
  if (!fileName) fileName = "";
  for (;;) {
    bool found = false;
    ResultCode r = LookOnce(sys, allModules, fileName, &found);
    if (r != kResultOk) return r;
    if (!found) return kResultOk;
    if (!wait || TimeIsUp(sys, start)) return kResultAppRunning;
    sys.SleepMs(kPauseMs);
  }
}

ResultCode CheckWindowRule(Platform& sys, const char* title, const char* windowClass, uint8_t wait) {
  const char* t = (title && *title) ? title : nullptr;
  const char* c = (windowClass && *windowClass) ? windowClass : nullptr;
  if (!t && !c) return kResultOk;  // nothing to look for
  uint32_t start = sys.Milliseconds();
  for (;;) {
    if (!sys.WindowExists(c, t)) return kResultOk;
    if (!wait || TimeIsUp(sys, start)) return kResultAppRunning;
    sys.SleepMs(kPauseMs);
  }
}

}  // namespace wym
