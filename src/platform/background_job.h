// One job at a time on a second thread, so that the caller can go on with
// other work meanwhile (the new file's digest while the file is written).
//
// Contract: owned and used by one thread (the caller); the second thread is
// made at the first Start and ended by the destructor, which waits for the
// job in hand first. A job must not touch the BackgroundJob itself. Between
// Start and the Wait that follows, the caller must leave alone whatever the
// job reads or writes; Wait makes everything the job wrote visible to the
// caller. Nothing here fails visibly: when no thread can be made, Start
// returns false and the caller runs the job itself.
#pragma once

namespace wym {

class BackgroundJob {
 public:
  using Job = void (*)(void* argument);

  BackgroundJob() = default;
  ~BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;

  // Waits for the job before, then runs job(argument) on the second thread;
  // false (nothing started) when that thread cannot be made.
  bool Start(Job job, void* argument);
  // Returns once the job last started has ended; at once when none runs.
  void Wait();
  // Gives the processor up for a moment: for a caller that watches a
  // running job's progress itself.
  static void Pause();

 private:
  void* impl_ = nullptr;
  bool busy_ = false;
};

}  // namespace wym
