// The builder's line of progress on standard error: files done, bytes, rate
// and time left, redrawn in place at most ten times a second.
//
// Contract: used on one thread. It draws only when standard error is a
// terminal and the user did not ask for quiet; otherwise every call does
// nothing. Lines printed while it is shown go through Note, which clears
// the progress line first.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wym::cli {

class Progress {
 public:
  // files and bytes: the whole work; on: whether to draw at all.
  Progress(bool on, size_t files, uint64_t bytes);
  ~Progress() { Finish(); }

  // Begins the next file (its size counts when it is done).
  void StartFile(const std::string& what, const std::string& name, uint64_t size);
  // Bytes of the current file done so far.
  void Advance(uint64_t doneInFile);
  void FileDone();
  // Prints one line to standard error above the progress line.
  void Note(const std::string& line);
  // Clears the line for good.
  void Finish();

  // Whether progress is drawn where stderr is this terminal and quiet is not asked.
  static bool Wanted(bool quiet);

 private:
  void Draw(bool force);
  void Clear();

  bool on_, shown_ = false;
  size_t files_, filesDone_ = 0;
  uint64_t total_, done_ = 0, size_ = 0, inFile_ = 0;
  std::string what_, name_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

// "12.3 MiB", "870 KiB", "512 B".
std::string FormatBytes(uint64_t bytes);

}  // namespace wym::cli
