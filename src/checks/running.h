// Is the application's program running?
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
