/*
 * Keeps one progress line on standard error, redrawn in place. StartFile opens a file, Advance
 * moves within it and FileDone closes it; done_ sums the closed files and inFile_ holds the
 * current one, so Draw can add the two. Note wipes the line, prints its text and draws again, and
 * Finish wipes it for good.
 */
#include "tools/cli/progress.h"

#include <cstdio>

#include "tools/cli/host.h"

namespace wym::cli {

using Clock = std::chrono::steady_clock;

// The unit is chosen before rounding, so 1048575 bytes print as "1024 KiB".
std::string FormatBytes(uint64_t bytes) {
  char out[32];
  if (bytes < 1024)
    std::snprintf(out, sizeof out, "%llu B", (unsigned long long)bytes);
  else if (bytes < (1u << 20))
    std::snprintf(out, sizeof out, "%.0f KiB", double(bytes) / 1024.0);
  else if (bytes < (1ull << 30))
    std::snprintf(out, sizeof out, "%.1f MiB", double(bytes) / double(1u << 20));
  else
    std::snprintf(out, sizeof out, "%.2f GiB", double(bytes) / double(1ull << 30));
  return out;
}

bool Progress::Wanted(bool quiet) { return !quiet && StderrIsTerminal(); }

Progress::Progress(bool on, size_t files, uint64_t bytes)
    : on_(on), files_(files), total_(bytes), start_(Clock::now()), lastDraw_(start_) {}

void Progress::StartFile(const std::string& what, const std::string& name, uint64_t size) {
  what_ = what;
  name_ = name;
  size_ = size;
  inFile_ = 0;
  Draw(true);
}

void Progress::Advance(uint64_t doneInFile) {
  inFile_ = doneInFile < size_ ? doneInFile : size_;
  Draw(false);
}

void Progress::FileDone() {
  // The full size counts even if Advance stopped short, and clearing inFile_ keeps it from
  // counting twice.
  done_ += size_;
  size_ = inFile_ = 0;
  ++filesDone_;
  Draw(false);
}

void Progress::Note(const std::string& line) {
  Clear();
  std::fprintf(stderr, "%s\n", line.c_str());
  if (on_) Draw(true);
}

void Progress::Finish() {
  Clear();
  on_ = false;
}

void Progress::Clear() {
  // Nothing is erased unless a line was drawn, so redirected output gets no escape codes.
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

void Progress::Draw(bool force) {
  if (!on_) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const uint64_t all = done_ + inFile_;
  std::string line = "[" + std::to_string(filesDone_) + "/" + std::to_string(files_) + " files] " + FormatBytes(all) +
                     " of " + FormatBytes(total_);
  // The wait steadies the first rate, and a nonzero count keeps the division below defined.
  if (seconds >= 0.5 && all > 0) {
    const double rate = double(all) / seconds;
    line += ", " + FormatBytes(uint64_t(rate)) + "/s";
    // The clamp keeps the unsigned difference from wrapping when more than the total is done.
    const double left = double(total_ - (all < total_ ? all : total_)) / rate;
    char eta[32];
    std::snprintf(eta, sizeof eta, ", %d:%02d left", int(left) / 60, int(left) % 60);
    line += eta;
  }
  line += "  " + what_ + " ";
  // The name gives way first when the terminal is narrow.
  const size_t width = size_t(StderrColumns() > 20 ? StderrColumns() - 1 : 19);
  std::string name = name_;
  if (line.size() + name.size() > width) {
    // With width 79, a line of 60 and a name of 30 bytes, room is 16 and the last 16 bytes stay.
    // Room is always less than the name's size here, so cut cannot wrap.
    size_t room = width > line.size() + 3 ? width - line.size() - 3 : 0;
    size_t cut = name.size() - room;
    while (cut < name.size() && (uint8_t(name[cut]) & 0xC0) == 0x80) ++cut;  // whole UTF-8 characters
    name = "..." + name.substr(cut);
  }
  std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), name.c_str());
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace wym::cli
