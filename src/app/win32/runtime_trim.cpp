// Keeps the C++ runtime's heavier pieces out of the stub, which must fit the
// 0x2A000-byte program image. The stub is built without exceptions. Nothing in the program catches the standard
// library's logic errors (lengths and indexes are checked before use), so
// raising one ends the process, as an uncaught exception would; the default
// terminate handler would only add the symbol demangler to print its name.
#include <windows.h>

#include <cstdlib>
#include <new>

namespace {
[[noreturn]] void Fatal() { ExitProcess(255); }
}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() { Fatal(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_cast() { Fatal(); }
void __throw_bad_alloc() { Fatal(); }
void __throw_bad_typeid() { Fatal(); }
void __throw_logic_error(const char*) { Fatal(); }
void __throw_range_error(const char*) { Fatal(); }
void __throw_domain_error(const char*) { Fatal(); }
void __throw_length_error(const char*) { Fatal(); }
void __throw_out_of_range(const char*) { Fatal(); }
void __throw_bad_exception() { Fatal(); }
void __throw_runtime_error(const char*) { Fatal(); }
void __throw_overflow_error(const char*) { Fatal(); }
void __throw_underflow_error(const char*) { Fatal(); }
void __throw_invalid_argument(const char*) { Fatal(); }
void __throw_out_of_range_fmt(const char*, ...) { Fatal(); }
void __throw_bad_array_new_length() { Fatal(); }
// A failed library assertion (an index out of range) ends the process
// without the runtime's report, which needs its printf and demangler.
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { Fatal(); }
}  // namespace std

// Allocation straight from the process heap. The program is built without
// exceptions: a failed plain new ends the process (what an uncaught
// bad_alloc would do); the nothrow form returns null for its caller to check.
void* operator new(size_t size) {
  void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
  if (!p) Fatal();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}
void operator delete(void* p) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

// zlib's inflate refers to crc32 for gzip streams, which the stub never
// reads (its sections are zlib streams, checked by Adler-32), yet the
// reference alone pulls in zlib's table-driven CRC: about 11 KB of code and
// tables. This bitwise CRC-32 takes its place: the same results, slower,
// and only ever reached by a gzip header the updater does not accept.
extern "C" {
unsigned long crc32_z(unsigned long crc, const unsigned char* buf, size_t len) {
  if (buf == nullptr) return 0;
  unsigned long c = crc ^ 0xFFFFFFFFUL;
  while (len-- != 0) {
    c ^= *buf++;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320UL & (0UL - (c & 1)));
  }
  return c ^ 0xFFFFFFFFUL;
}
unsigned long crc32(unsigned long crc, const unsigned char* buf, unsigned int len) { return crc32_z(crc, buf, len); }
}
