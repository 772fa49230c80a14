// The second thread of a BackgroundJob: a POSIX thread that waits on a
// condition for a job or the stop.
#include <pthread.h>
#include <sched.h>

#include <new>

#include "platform/background_job.h"

namespace wym {

namespace {

// One thread and the single job slot it shares with its owner. Lock guards Job, Argument and Stop.
// Changed is broadcast when a job is put in, when it has ended and at the stop, so both sides wait
// in a loop that rechecks their own condition.
struct Worker {
  pthread_t Thread;
  pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Changed = PTHREAD_COND_INITIALIZER;
  BackgroundJob::Job Job = nullptr;  // the job to run; null once it ended
  void* Argument = nullptr;
  bool Stop = false;
};

void* Loop(void* parameter) {
  Worker* w = static_cast<Worker*>(parameter);
  pthread_mutex_lock(&w->Lock);
  for (;;) {
    while (!w->Stop && !w->Job) pthread_cond_wait(&w->Changed, &w->Lock);
    if (w->Stop) break;
    BackgroundJob::Job job = w->Job;
    // The job runs without the lock. Job stays non-null meanwhile, which keeps Wait blocked until
    // the job has returned.
    pthread_mutex_unlock(&w->Lock);
    job(w->Argument);
    pthread_mutex_lock(&w->Lock);
    w->Job = nullptr;
    pthread_cond_broadcast(&w->Changed);
  }
  pthread_mutex_unlock(&w->Lock);
  return nullptr;
}

Worker* Make() {
  Worker* w = new (std::nothrow) Worker;
  if (!w) return nullptr;
  if (pthread_create(&w->Thread, nullptr, Loop, w) != 0) {
    delete w;
    return nullptr;
  }
  return w;
}

}  // namespace

BackgroundJob::~BackgroundJob() {
  // Loop looks at Stop before Job, so a stop set while a job is still pending would drop that job
  // unrun.
  Wait();
  Worker* w = static_cast<Worker*>(impl_);
  if (!w) return;
  pthread_mutex_lock(&w->Lock);
  w->Stop = true;
  pthread_cond_broadcast(&w->Changed);
  pthread_mutex_unlock(&w->Lock);
  pthread_join(w->Thread, nullptr);
  pthread_mutex_destroy(&w->Lock);
  pthread_cond_destroy(&w->Changed);
  delete w;
}

bool BackgroundJob::Start(Job job, void* argument) {
  // The slot holds one job: the previous one must end before it is overwritten. The thread is made
  // at the first Start and then reused.
  Wait();
  if (!impl_) impl_ = Make();
  Worker* w = static_cast<Worker*>(impl_);
  if (!w) return false;
  pthread_mutex_lock(&w->Lock);
  w->Job = job;
  w->Argument = argument;
  pthread_cond_broadcast(&w->Changed);
  pthread_mutex_unlock(&w->Lock);
  busy_ = true;
  return true;
}

void BackgroundJob::Pause() { sched_yield(); }

void BackgroundJob::Wait() {
  if (!busy_) return;
  Worker* w = static_cast<Worker*>(impl_);
  pthread_mutex_lock(&w->Lock);
  while (w->Job) pthread_cond_wait(&w->Changed, &w->Lock);
  pthread_mutex_unlock(&w->Lock);
  busy_ = false;
}

}  // namespace wym
