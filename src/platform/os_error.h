// The operating system's answer to one Platform call: success, or the Win32
// error number of the failure (the POSIX implementation maps errno onto the
// nearest one: ENOENT -> kErrFileNotFound, ...).
//
// Contract: a plain value, copied freely, any thread. It is a type of its own
// so that it is never mistaken for a ResultCode, a count or a size; it is
// true when the call failed, so that `if (OsError e = sys.Op(...))` reads
// "if it failed". Its number (Code) is taken only where it is shown or
// logged.
#pragma once

#include <cstdint>

namespace wym {

struct OsError {
  uint32_t Code = 0;

  constexpr OsError() = default;
  constexpr explicit OsError(uint32_t code) : Code(code) {}

  // True when the call failed.
  constexpr explicit operator bool() const { return Code != 0; }
  friend constexpr bool operator==(OsError a, OsError b) { return a.Code == b.Code; }
  friend constexpr bool operator!=(OsError a, OsError b) { return a.Code != b.Code; }
};

// The errors that the code names, with their Win32 numbers.
constexpr OsError kErrSuccess{0};
constexpr OsError kErrInvalidFunction{1};
constexpr OsError kErrFileNotFound{2};
constexpr OsError kErrPathNotFound{3};
constexpr OsError kErrTooManyOpenFiles{4};
constexpr OsError kErrAccessDenied{5};
constexpr OsError kErrInvalidHandle{6};
constexpr OsError kErrNotEnoughMemory{8};
constexpr OsError kErrGenFailure{31};
constexpr OsError kErrSharingViolation{32};
constexpr OsError kErrLockViolation{33};
constexpr OsError kErrHandleEof{38};
constexpr OsError kErrFileExists{80};
constexpr OsError kErrInvalidParameter{87};
constexpr OsError kErrDiskFull{112};
constexpr OsError kErrInsufficientBuffer{122};
constexpr OsError kErrProcNotFound{127};
constexpr OsError kErrNegativeSeek{131};
constexpr OsError kErrDirNotEmpty{145};
constexpr OsError kErrAlreadyExists{183};
constexpr OsError kErrFilenameTooLong{206};
constexpr OsError kErrMoreData{234};
constexpr OsError kErrInPageError{999};            // ERROR_SWAPERROR: a page of a mapped file could not be read
constexpr OsError kErrNoUnicodeTranslation{1113};  // a path or name with no form in the other encoding

// A stream (the tests' messages, the builder's) shows an error as its number.
template <typename Stream>
auto operator<<(Stream& out, OsError error) -> decltype(out << uint32_t(0)) {
  return out << error.Code;
}

}  // namespace wym
