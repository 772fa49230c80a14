// The second thread of a BackgroundJob: a thread that waits for its go event,
// runs the job and sets its done event, until it is told to stop.
#include <windows.h>

#include <new>

#include "platform/background_job.h"

namespace wym {

namespace {

struct Worker {
  HANDLE Thread = nullptr;
  HANDLE Go = nullptr;    // auto-reset: one job, or the stop
  HANDLE Done = nullptr;  // auto-reset: the job has ended
  BackgroundJob::Job Job = nullptr;
  void* Argument = nullptr;
  bool Stop = false;
};

DWORD WINAPI Loop(void* parameter) {
  Worker* w = static_cast<Worker*>(parameter);
  for (;;) {
    WaitForSingleObject(w->Go, INFINITE);
    if (w->Stop) return 0;
    w->Job(w->Argument);
    SetEvent(w->Done);
  }
}

void Close(Worker* w) {
  if (w->Go) CloseHandle(w->Go);
  if (w->Done) CloseHandle(w->Done);
  delete w;
}

Worker* Make() {
  Worker* w = new (std::nothrow) Worker;
  if (!w) return nullptr;
  w->Go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  w->Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;  // older systems fail the call without somewhere to put it
  if (w->Go && w->Done) w->Thread = CreateThread(nullptr, 64 << 10, Loop, w, 0, &id);
  if (!w->Thread) {
    Close(w);
    return nullptr;
  }
  return w;
}

}  // namespace

BackgroundJob::~BackgroundJob() {
  Wait();
  Worker* w = static_cast<Worker*>(impl_);
  if (!w) return;
  w->Stop = true;
  SetEvent(w->Go);
  WaitForSingleObject(w->Thread, INFINITE);
  CloseHandle(w->Thread);
  Close(w);
}

bool BackgroundJob::Start(Job job, void* argument) {
  Wait();
  if (!impl_) impl_ = Make();
  Worker* w = static_cast<Worker*>(impl_);
  if (!w) return false;
  w->Job = job;
  w->Argument = argument;
  busy_ = true;
  SetEvent(w->Go);
  return true;
}

void BackgroundJob::Pause() { SwitchToThread(); }

void BackgroundJob::Wait() {
  if (!busy_) return;
  WaitForSingleObject(static_cast<Worker*>(impl_)->Done, INFINITE);
  busy_ = false;
}

}  // namespace wym
