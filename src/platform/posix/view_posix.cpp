// The POSIX platform's read-only mappings, and the copy out of one that
// turns the SIGBUS of a page that cannot be read into an error.
//
// A SIGBUS handler is installed with the first mapping and stays for the
// process. It acts only when this thread is inside CopyFromView and the
// faulting address lies in the view being copied from: then it jumps back
// to the copy (siglongjmp), which reports kErrInPageError. Every other
// SIGBUS goes to the handler that was there before, or, when that was the
// default, is raised again with the default action. The handler runs with
// SIGBUS unblocked (SA_NODEFER), so that the jump out of it, which saves
// and restores no signal mask (a copy costs no call of the system), leaves
// the mask as it was.
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/posix/posix_platform.h"

namespace wym {
namespace {

int FdOf(FileHandle h) { return int(reinterpret_cast<intptr_t>(h)) - 1; }

struct CopyGuard {
  const uint8_t* Begin;
  const uint8_t* End;
  sigjmp_buf Jump;
};

thread_local CopyGuard* tGuard = nullptr;
struct sigaction gBefore;

void OnBusError(int sig, siginfo_t* info, void* context) {
  CopyGuard* guard = tGuard;
  const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
  if (guard && at >= guard->Begin && at < guard->End) siglongjmp(guard->Jump, 1);
  if (gBefore.sa_flags & SA_SIGINFO) {
    gBefore.sa_sigaction(sig, info, context);
  } else if (gBefore.sa_handler != SIG_DFL && gBefore.sa_handler != SIG_IGN) {
    gBefore.sa_handler(sig);
  } else {
    // Back to what was there: returning runs the faulting access again,
    // which now ends the process as it would have without us.
    sigaction(SIGBUS, &gBefore, nullptr);
  }
}

bool InstallHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, &gBefore) == 0;
}

}  // namespace

FileHandle StreamFileHandle(std::FILE* stream) {
  const int fd = stream ? fileno(stream) : -1;
  return fd < 0 ? InvalidFile() : reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1);  // as OpenFile's
}

OsError PosixPlatform::MapFile(FileHandle h, FileView* view) {
  *view = FileView{};
  static const bool handled = InstallHandler();
  if (!handled) return kErrInvalidFunction;
  struct stat st;
  if (fstat(FdOf(h), &st) != 0) return posix::MapErrno(errno);
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return kErrInvalidFunction;
  if (uint64_t(st.st_size) > uint64_t(SIZE_MAX)) return kErrNotEnoughMemory;
  void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, FdOf(h), 0);
  if (p == MAP_FAILED) return posix::MapErrno(errno);
  view->Bytes = static_cast<const uint8_t*>(p);
  view->Size = uint64_t(st.st_size);
  return kErrSuccess;
}

void PosixPlatform::UnmapFile(FileView* view) {
  if (view->Bytes) munmap(const_cast<uint8_t*>(view->Bytes), size_t(view->Size));
  *view = FileView{};
}

OsError PosixPlatform::CopyFromView(const FileView& view, uint64_t offset, void* buffer, uint32_t count) {
  if (!view.Bytes || offset > view.Size || count > view.Size - offset) return kErrInvalidParameter;
  CopyGuard guard;
  guard.Begin = view.Bytes;
  guard.End = view.Bytes + view.Size;
  if (sigsetjmp(guard.Jump, 0) != 0) {
    tGuard = nullptr;
    return kErrInPageError;
  }
  tGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  memcpy(buffer, view.Bytes + offset, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tGuard = nullptr;
  return kErrSuccess;
}

}  // namespace wym
