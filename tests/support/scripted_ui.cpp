/*
 * Plays the user during a run: callbacks append what they receive to public lists, and questions
 * are answered from queues the test fills. An answer is removed as it is used, so a later prompt
 * continues where the earlier one stopped. Typed passwords and folders are judged by
 * PasswordMatches and AcceptFolder, not by the script. Codes, Values, Texts and Count then read
 * the event list.
 */
#include "support/scripted_ui.h"

#include "package/dialog_logic.h"
#include "model/run_state.h"
#include "model/worker_event.h"

namespace wym::test {

// Decides which values Notify reads as a char pointer, so a code whose value is a number must not
// be listed.
bool EventCarriesText(uint32_t code) {
  switch (code) {
    case kEventDescription:
    case kEventHashingFile:
    case kEventStatingFile:
    case kEventUpdatingFile:
    case kEventAddingFile:
    case kEventDeletingFile:
    case kEventWaitingForApp:
    case kEventOldMissingSkipped:
    case kEventOverwriting:
    case kEventDeleteMissingSkipped:
    case kEventAlreadyUpdated:
    case kEventAddAlreadyUpdated:
    case kEventCaption:
      return true;
    default:
      return false;
  }
}

void ScriptedUi::Notify(uint32_t event, uintptr_t value) {
  RecordedEvent e{event, value, {}, false};
  if (EventCarriesText(event) && value) e.Text = reinterpret_cast<const char*>(value);
  Events.push_back(e);
  // Called after the event is stored, so the hook already finds it in Events.
  if (OnNotify) OnNotify(event, value);
}

// Leaves Text empty even for a text event and does not call OnNotify.
void ScriptedUi::NotifyFinal(uint32_t event, uintptr_t value) { Events.push_back({event, value, {}, true}); }

bool ScriptedUi::AskYesNo(const char* text, const char* caption) {
  Questions.push_back(text ? text : "");
  if (YesNoAnswers.empty()) return true;
  bool a = YesNoAnswers.front();
  YesNoAnswers.pop_front();
  return a;
}

ResultCode ScriptedUi::PasswordDialog(RunState& state) {
  ++PasswordPrompts;
  // A rejected try is dropped and the next one taken; after a match the remaining ones wait for
  // the next prompt.
  while (!Passwords.empty()) {
    std::string p = Passwords.front();
    Passwords.pop_front();
    if (PasswordMatches(state, p.c_str())) return kResultOk;
  }
  return kResultCancelled;
}

ResultCode ScriptedUi::FolderDialog(RunState& state) {
  ++FolderPrompts;
  while (!Folders.empty()) {
    std::string f = Folders.front();
    Folders.pop_front();
    if (AcceptFolder(state, f.c_str()) == FolderVerdict::kAccepted) return kResultOk;
  }
  return kResultCancelled;
}

void ScriptedUi::ShowDocument(const char* text) { Documents.push_back(text ? text : ""); }

void ScriptedUi::MakeWindowFont(const char* face, int32_t height) { Fonts.push_back(face ? face : ""); }

std::vector<uint32_t> ScriptedUi::Codes() const {
  std::vector<uint32_t> out;
  for (auto& e : Events) out.push_back(e.Code);
  return out;
}

std::vector<uintptr_t> ScriptedUi::Values(uint32_t code) const {
  std::vector<uintptr_t> out;
  for (auto& e : Events)
    if (e.Code == code) out.push_back(e.Value);
  return out;
}

std::vector<std::string> ScriptedUi::Texts(uint32_t code) const {
  std::vector<std::string> out;
  for (auto& e : Events)
    if (e.Code == code) out.push_back(e.Text);
  return out;
}

int ScriptedUi::Count(uint32_t code) const {
  int n = 0;
  for (auto& e : Events) n += e.Code == code;
  return n;
}

}  // namespace wym::test
