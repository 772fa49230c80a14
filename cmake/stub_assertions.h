// Forced into every C++ source of the Windows updater's code (the stub and
// its layers): the standard library's assertions stay on, but a failed one
// hands no file, line, function or condition texts to the handler. The
// updater's handler (app/win32/runtime_trim.cpp) ends the process without
// reading them, and the texts, one set a checked call in each object file,
// took about 4 KB of the program image. Included before anything else, after
// the library's configuration, whose own definition it replaces.
#ifdef __cplusplus
#include <bits/c++config.h>
#ifdef _GLIBCXX_ASSERTIONS
#undef __glibcxx_assert_impl
#define __glibcxx_assert_impl(_Condition)                     \
  if (__builtin_expect(!bool(_Condition), false)) {           \
    __glibcxx_constexpr_assert(false);                        \
    std::__glibcxx_assert_fail(nullptr, 0, nullptr, nullptr); \
  }
#endif
#endif
