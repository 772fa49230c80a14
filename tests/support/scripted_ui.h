// A RunUi for tests: records every event with its value (texts copied at
// the time of the call, since they live only during a synchronous Notify)
// and answers the questions from a script.
//
// Contract: owned by the test, which sets RunState.Ui to it and keeps it
// alive for the run. Called from one thread at a time (the worker while it
// runs, the test afterwards); it holds no locks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "model/run_ui.h"

namespace wym::test {

struct RecordedEvent {
  uint32_t Code;
  uintptr_t Value;
  std::string Text;  // for events whose value is a text or path; else empty
  bool Final;
};

class ScriptedUi : public RunUi {
 public:
  void Notify(uint32_t event, uintptr_t value) override;
  void NotifyFinal(uint32_t event, uintptr_t value) override;
  bool AskYesNo(const char* text, const char* caption) override;
  ResultCode PasswordDialog(RunState& state) override;
  ResultCode FolderDialog(RunState& state) override;
  void ShowDocument(const char* text) override;
  void MakeWindowFont(const char* face, int32_t height) override;

  // Script: answers taken in order; when a queue is empty the default applies.
  std::deque<bool> YesNoAnswers;                      // default: Yes
  std::deque<std::string> Passwords;                  // typed tries; empty queue: cancel
  std::deque<std::string> Folders;                    // typed folders; empty queue: cancel
  std::function<void(uint32_t, uintptr_t)> OnNotify;  // e.g. to set CancelRequested mid-run

  // Record.
  std::vector<RecordedEvent> Events;
  std::vector<std::string> Questions;  // texts of AskYesNo
  std::vector<std::string> Documents;  // texts shown
  std::vector<std::string> Fonts;      // faces of MakeWindowFont
  int PasswordPrompts = 0, FolderPrompts = 0;

  // Codes only, in order.
  std::vector<uint32_t> Codes() const;
  // Values of every event with this code, in order.
  std::vector<uintptr_t> Values(uint32_t code) const;
  // Texts of every event with this code, in order.
  std::vector<std::string> Texts(uint32_t code) const;
  int Count(uint32_t code) const;
};

// True for the events whose value is a text (paths, titles, captions).
bool EventCarriesText(uint32_t code);

}  // namespace wym::test
