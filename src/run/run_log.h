// The log file of /LOG=path: every line the window shows, UTF-8, each after
// a local time stamp, and the run's result and exit code last.
//
// Contract: one per run, owned by the program's main thread (the thread that
// shows the lines); it borrows the Platform, which outlives it. Each line is
// handed to the system as it comes (no buffer of its own), so a run that is
// killed leaves every line logged so far; Flush puts them on the disk (at the
// end of each package and of the run). Closed on destruction.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "run/outcome.h"

namespace wym {

class RunLog {
 public:
  // lineEnd: "\r\n" for the Windows program, "\n" for the native one.
  RunLog(Platform& sys, const char* lineEnd) : sys_(sys), lineEnd_(lineEnd) {}
  ~RunLog() { Close(); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Creates (or empties) the file; kErrSuccess or the platform's error.
  OsError Open(const char* path);
  bool IsOpen() const { return file_ != InvalidFile(); }
  // "2026-12-22 11:21:27 " + the UTF-8 line + the line end. Nothing when closed.
  void Line(const std::string& utf8);
  // The last line: "result: <name>, exit code <n>", then Flush.
  void Result(RunOutcome outcome, int exitCode);
  void Flush();
  void Close();

 private:
  Platform& sys_;
  const char* lineEnd_;
  FileHandle file_ = InvalidFile();
};

}  // namespace wym
