// Is the application still running? The package's running-program check,
// by the names in the system's process list, and its window rule, by a
// top-level window's title or class.
//
// Contract: called by the package driver on the worker thread; both checks
// own nothing and keep nothing between calls. Names compare without regard
// to the case of ASCII letters. With wait, a check looks again after a short
// pause (SleepMs) until the program is gone or 30 s have passed by the
// platform's millisecond clock; it does not watch RunState.CancelRequested.
#pragma once

#include <cstdint>

#include "model/result_code.h"

namespace wym {

class Platform;

// 0 not running, 2 running, kResultProcessListFailed. With wait, keeps looking
// for up to 30000 ms (pausing briefly between looks).
ResultCode CheckProgramRunning(Platform& sys, const char* fileName, uint8_t wait);

// The window rule: 0 passes, 2 the window is (still) there.
ResultCode CheckWindowRule(Platform& sys, const char* title, const char* windowClass, uint8_t wait);

}  // namespace wym
