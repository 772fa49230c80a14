// The Win32 platform's read-only mappings, and the copy out of one that
// turns the fault of a page that cannot be read into an error.
//
// A page of a view that the system cannot read in (the device or the share
// failed) raises EXCEPTION_IN_PAGE_ERROR at the instruction that touched
// it; Wine raises EXCEPTION_ACCESS_VIOLATION where the file shrank under
// the view. The compiler has no structured exception blocks, so the copy is
// one instruction of a routine of its own (ViewCopy, below: rep movsb, no
// stack, no other memory touched) and a vectored exception handler, added
// with the first mapping and kept for the process, recognises a fault of
// that instruction alone: it resumes the routine at its failure exit
// (EXCEPTION_CONTINUE_EXECUTION with the instruction pointer moved there;
// nothing is unwound, the stack is as the fault found it), which returns 1,
// and CopyFromView reports kErrInPageError. Every other exception goes on
// to the other handlers (EXCEPTION_CONTINUE_SEARCH). The destination is the
// caller's buffer and the source lies inside the view (checked before), so
// a fault of that instruction is a page of the view.
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/win32/win32_platform.h"

// uint32_t ViewCopy(void* to, const void* from, size_t count): 0, or 1 when
// the copy faulted. A leaf without stack use: rdi and rsi (kept across
// calls on Win64) wait in r10 and r11 meanwhile.
extern "C" uint32_t wym_ViewCopy(void* to, const void* from, size_t count);
extern "C" const char wym_ViewCopyAt[], wym_ViewCopyFailed[];
asm(R"(
  .text
  .p2align 4
wym_ViewCopy:
  movq %rdi, %r10
  movq %rsi, %r11
  movq %rcx, %rdi
  movq %rdx, %rsi
  movq %r8, %rcx
wym_ViewCopyAt:
  rep movsb
  xorl %eax, %eax
wym_ViewCopyOut:
  movq %r10, %rdi
  movq %r11, %rsi
  ret
wym_ViewCopyFailed:
  movl $1, %eax
  jmp wym_ViewCopyOut
)");

namespace wym {
namespace {

LONG CALLBACK OnException(EXCEPTION_POINTERS* e) {
  const DWORD code = e->ExceptionRecord->ExceptionCode;
  if ((code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
      e->ContextRecord->Rip != DWORD64(uintptr_t(wym_ViewCopyAt)))
    return EXCEPTION_CONTINUE_SEARCH;
  e->ContextRecord->Rip = DWORD64(uintptr_t(wym_ViewCopyFailed));
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

FileHandle StreamFileHandle(std::FILE* stream) {
  const intptr_t h = stream ? _get_osfhandle(_fileno(stream)) : -1;
  return h == -1 ? InvalidFile() : reinterpret_cast<FileHandle>(h);
}

OsError Win32Platform::MapFile(FileHandle h, FileView* view) {
  *view = FileView{};
  static const bool handled = AddVectoredExceptionHandler(1, OnException) != nullptr;
  if (!handled) return kErrInvalidFunction;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return win32::LastError();
  if (size.QuadPart <= 0 || uint64_t(size.QuadPart) > uint64_t(SIZE_MAX)) return kErrInvalidFunction;
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return win32::LastError();
  const void* p = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  const OsError error = p ? kErrSuccess : win32::LastError();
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

OsError Win32Platform::CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) {
  if (!view.Bytes || offset > view.Size || count > view.Size - offset) return kErrInvalidParameter;
  return wym_ViewCopy(buffer, view.Bytes + offset, count) == 0 ? kErrSuccess : kErrInPageError;
}

}  // namespace wym
