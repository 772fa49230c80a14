/*
 * Builds each log line whole, with stamp, text and line end, and hands it to the system in one
 * write; with no file open, nothing is written.
 */
#include "run/run_log.h"

#include "run/presenter.h"

namespace wym {

namespace {

void AppendNumber(std::string& out, uint32_t value, int width) {
  char digits[24];
  WriteDecimal(digits, value, width);
  out += digits;
}

}  // namespace

OsError RunLog::Open(const char* path) {
  Close();
  FileHandle h = InvalidFile();
  const OsError e = sys_.OpenFile(path, FileAccess::Write, kShareRead, Disposition::CreateAlways, kAttrNormal, &h);
  // file_ is still invalid here, so after a failed open the log stays closed.
  if (e) return e;
  file_ = h;
  return kErrSuccess;
}

void RunLog::Line(const std::string& utf8) {
  if (!IsOpen()) return;
  uint16_t t[6];
  sys_.LocalTime(t);
  std::string line;
  line.reserve(utf8.size() + 24);
  static const char kSeparators[] = "-- :: ";
  // Field i is followed by separator i: 2026, 3, 5 gives "2026-03-05 ".
  for (int i = 0; i < 6; ++i) {
    AppendNumber(line, t[i], i == 0 ? 4 : 2);
    line += kSeparators[i];
  }
  line += utf8;
  line += lineEnd_;
  uint32_t done = 0;
  sys_.Write(file_, line.data(), uint32_t(line.size()), &done);
}

void RunLog::Result(RunOutcome outcome, int exitCode) {
  std::string line = "result: ";
  line += OutcomeName(outcome);
  line += ", exit code ";
  // A negative exit code is logged as unsigned: -1 becomes 4294967295.
  AppendNumber(line, uint32_t(exitCode), 1);
  Line(line);
  Flush();
}

void RunLog::Flush() {
  if (IsOpen()) sys_.Flush(file_);
}

void RunLog::Close() {
  if (!IsOpen()) return;
  sys_.Flush(file_);
  sys_.Close(file_);
  file_ = InvalidFile();
}

}  // namespace wym
