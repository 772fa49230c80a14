// The Win32 platform's read-only mappings, and the copy out of one that
// turns the EXCEPTION_IN_PAGE_ERROR of a page that cannot be read (the
// device or the share failed) into an error.
//
// The compiler has no structured exception blocks, so the copy is guarded
// by a vectored exception handler, added with the first mapping and kept
// for the process. It acts only on an in-page error whose address lies in
// the view that this thread is copying from (the thread's guard is in a TLS
// slot): it jumps back into CopyFromView (__builtin_longjmp, which restores
// the copy's frame and unwinds nothing: nothing between holds a resource),
// which reports kErrInPageError. Everything else goes on to the other
// handlers (EXCEPTION_CONTINUE_SEARCH).
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32_platform.h"

namespace wym {
namespace {

struct CopyGuard {
  const uint8_t* Begin;
  const uint8_t* End;
  void* Jump[5];
};

DWORD gSlot = TLS_OUT_OF_INDEXES;

LONG CALLBACK OnException(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (r->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  CopyGuard* guard = static_cast<CopyGuard*>(TlsGetValue(gSlot));
  const uint8_t* at = reinterpret_cast<const uint8_t*>(r->ExceptionInformation[1]);
  if (!guard || at < guard->Begin || at >= guard->End) return EXCEPTION_CONTINUE_SEARCH;
  __builtin_longjmp(guard->Jump, 1);
}

bool InstallHandler() {
  gSlot = TlsAlloc();
  return gSlot != TLS_OUT_OF_INDEXES && AddVectoredExceptionHandler(1, OnException) != nullptr;
}

// The copy itself, in a frame of its own that nothing else shares.
__attribute__((noinline)) uint32_t GuardedCopy(CopyGuard* guard, void* buffer, const uint8_t* from, uint32_t count) {
  if (__builtin_setjmp(guard->Jump) != 0) {
    TlsSetValue(gSlot, nullptr);
    return kErrInPageError;
  }
  TlsSetValue(gSlot, guard);
  std::memcpy(buffer, from, count);
  TlsSetValue(gSlot, nullptr);
  return kErrSuccess;
}

}  // namespace

FileHandle StreamFileHandle(std::FILE* stream) {
  const intptr_t h = stream ? _get_osfhandle(_fileno(stream)) : -1;
  return h == -1 ? InvalidFile() : reinterpret_cast<FileHandle>(h);
}

uint32_t Win32Platform::MapFile(FileHandle h, FileView* view) {
  *view = FileView{};
  static const bool handled = InstallHandler();
  if (!handled) return kErrInvalidFunction;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return win32::LastError();
  if (size.QuadPart <= 0 || uint64_t(size.QuadPart) > uint64_t(SIZE_MAX)) return kErrInvalidFunction;
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return win32::LastError();
  const void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  const uint32_t error = p ? 0 : win32::LastError();
  CloseHandle(mapping);  // the view holds the mapping until it is unmapped
  if (!p) return error;
  view->Bytes = static_cast<const uint8_t*>(p);
  view->Size = uint64_t(size.QuadPart);
  return kErrSuccess;
}

void Win32Platform::UnmapFile(FileView* view) {
  if (view->Bytes) UnmapViewOfFile(view->Bytes);
  *view = FileView{};
}

uint32_t Win32Platform::CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) {
  if (!view.Bytes || offset > view.Size || count > view.Size - offset) return kErrInvalidParameter;
  CopyGuard guard;
  guard.Begin = view.Bytes;
  guard.End = view.Bytes + view.Size;
  return GuardedCopy(&guard, buffer, view.Bytes + offset, count);
}

}  // namespace wym
