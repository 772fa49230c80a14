// What the progress window does with each worker event, without a window.
//
// Contract: the Win32 progress window and the console front end both feed
// every event to PresentEvent on the thread that owns the view (the main
// thread for the window). It formats the texts from RunState.Texts exactly
// as the window shows them and drives a ProgressView; it never blocks.
// Texts handed to the view live only during the call. Single texts are
// 8-bit in RunState.CodePage (0: system code page); a log line and the
// status line come as a ShownText, whose pieces each say which encoding
// their bytes are in: a line mixes the package's texts, file names in the
// system's code page and this program's own Shift-JIS prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wym {

struct RunState;
struct RunTexts;

// Where the bytes of a piece come from, and so how they are read.
enum class TextSource : uint8_t {
  kPackage,   // a package or built-in text: RunState.CodePage (0: the system's code page)
  kFileName,  // a path or file name: the system's ANSI code page, backslash-separated
  kFixed,     // a fixed text of this program in Shift-JIS (LogPrefix): code page 932
};

// One shown text as its bytes and the pieces they fall into; neighbouring
// bytes of one source form one piece. Bytes() is zero-terminated.
class ShownText {
 public:
  struct Piece {
    size_t Offset;
    size_t Length;
    TextSource Source;
  };
  ShownText() = default;
  explicit ShownText(const char* packageText) { Append(packageText, TextSource::kPackage); }
  void Append(const char* bytes, size_t length, TextSource source);
  void Append(const char* text, TextSource source);
  const char* Bytes() const { return bytes_.c_str(); }
  size_t Size() const { return bytes_.size(); }
  const std::vector<Piece>& Pieces() const { return pieces_; }

 private:
  std::string bytes_;
  std::vector<Piece> pieces_;
};

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void AppendLog(const ShownText& line) = 0;  // one line of the log (1016)
  virtual void SetStatus(const ShownText& text) = 0;  // status line (1006)
  virtual void SetDescription(const char* text) = 0;  // description line (1010)
  virtual void SetCopyright(const char* text) = 0;    // copyright field (1011)
  virtual void SetCaption(const char* text) = 0;      // window caption (event 100)
  // Bars 1007/1009 to the value and labels 1014/1015 to the given "%d.%d%%"
  // text; a null label leaves the label as it is (events 11, 14, 15 reset the bar only).
  virtual void SetFileProgress(uint32_t permille, const char* label) = 0;
  virtual void SetPackageProgress(uint32_t permille, const char* label) = 0;
  virtual void SetCheckBox(bool checked) = 0;  // event 20
  virtual void DisableCheckBox() = 0;          // a failure or cancel: nothing to keep
  virtual void EnableCancel() = 0;             // event 3
  // Event 28: WindowFont to the controls, texts 1004/1016/1001/1007/1006 to
  // the labels, the button and the check box (read from RunState.Texts).
  virtual void ApplyPackageTexts() = 0;
  // 0x10001: hide, show the warning box with this text, end the window afterwards.
  virtual void ShowOpenFailedBox(const char* text) = 0;
};

enum class EventOutcome {
  kContinue,      // not a final event
  kEndedSuccess,  // event 0 handled: the run ends with FinishRun, keeping or deleting the backups
  kEndedFailure,  // events 1, 2, 18 handled: the run ends with FinishRun(kRollBack)
};

EventOutcome PresentEvent(RunState& state, ProgressView& view, uint32_t event, uintptr_t value);

// The last line of a failed run, once its rollback is done (FinishRun).
void PresentRolledBack(RunState& state, ProgressView& view);

// The text that the window logs on Cancel (1018), for the caller to append.
const char* CancelLogText(const RunTexts& texts);

// The decimal digits of value, at least width of them (leading zeros), and
// a terminator; returns the terminator's place. out holds 24 bytes.
char* WriteDecimal(char* out, uint64_t value, int width = 1);

// "%d.%d%%" of a per-mille value ("100.0%", "0.5%").
void FormatPercent(uint32_t permille, char out[16]);

}  // namespace wym
