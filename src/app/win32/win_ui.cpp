#include "app/win32/win_ui.h"

#include "app/win32/dialogs.h"
#include "app/win32/win_text.h"
#include "model/run_state.h"
#include "model/worker_event.h"

namespace wym {
namespace {

HFONT g_windowFont = nullptr;   // the newest font
HFONT g_appliedFont = nullptr;  // the font the progress window's controls hold

HWND Owner(const RunState& state) { return static_cast<HWND>(state.Window); }

// A progress value is a number, not a text of the worker's: it is queued
// among the sent messages (in order with them, before any posted one)
// without waiting for the window, which shows it with the next screen
// update anyway. Every other event waits, as its text lives only as long as
// the call.
void SendEvent(HWND window, uint32_t event, uintptr_t value) {
  if (event == kEventFileProgress || event == kEventPackageProgress)
    SendNotifyMessageW(window, kWorkerMessage, event, static_cast<LPARAM>(value));
  else
    SendMessageW(window, kWorkerMessage, event, static_cast<LPARAM>(value));
}

}  // namespace

HFONT WindowFont() { return g_windowFont; }

void WindowFontApplied() {
  if (g_appliedFont && g_appliedFont != g_windowFont) DeleteObject(g_appliedFont);
  g_appliedFont = g_windowFont;
}

void DeleteWindowFonts() {
  if (g_appliedFont && g_appliedFont != g_windowFont) DeleteObject(g_appliedFont);
  if (g_windowFont) DeleteObject(g_windowFont);
  g_windowFont = g_appliedFont = nullptr;
}

void WinRunUi::Notify(uint32_t event, uintptr_t value) {
  HWND window = Owner(state_);
  throttle_.Forward(event, value, [window](uint32_t e, uintptr_t v) { SendEvent(window, e, v); });
}

void WinRunUi::NotifyFinal(uint32_t event, uintptr_t value) {
  HWND window = Owner(state_);
  throttle_.Flush([window](uint32_t e, uintptr_t v) { SendEvent(window, e, v); });
  PostMessageW(window, kWorkerMessage, event, static_cast<LPARAM>(value));
}

bool WinRunUi::AskYesNo(const char* text, const char* caption) {
  UINT codePage = TextCodePage(state_);
  Widen wideCaption(caption, codePage);
  return MessageBoxText(Owner(state_), text, codePage, wideCaption.c_str(), MB_ICONQUESTION | MB_YESNO) == IDYES;
}

ResultCode WinRunUi::PasswordDialog(RunState& state) { return ShowPasswordDialog(Owner(state), state); }

ResultCode WinRunUi::FolderDialog(RunState& state) { return ShowFolderDialog(Owner(state), state); }

void WinRunUi::ShowDocument(const char* text) { ShowDocumentWindow(Owner(state_), state_, text); }

void WinRunUi::MakeWindowFont(const char* face, int32_t height) {
  LOGFONTW font;
  ZeroMemory(&font, sizeof font);
  // The height is in pixels at 96 DPI; the program is DPI-aware, so it
  // scales with the screen as the dialogs' own fonts do.
  HDC screen = GetDC(nullptr);
  font.lfHeight = MulDiv(height, screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96, 96);
  if (screen) ReleaseDC(nullptr, screen);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = PROOF_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH;
  // The face goes in as UTF-16, so a face of up to 31 characters fits
  // whatever its 8-bit length; a longer one is cut to 31 characters.
  Widen wide(face, TextCodePage(state_));
  lstrcpynW(font.lfFaceName, wide.c_str(), LF_FACESIZE);
  HFONT made = CreateFontIndirectW(&font);
  if (!made) return;  // the controls keep the font they have
  // A font that no control took yet (no event 28 since it was made) goes
  // now; the one the controls hold stays until event 28 replaces it. No
  // dialog of the worker is open while the worker is here.
  if (g_windowFont && g_windowFont != g_appliedFont) DeleteObject(g_windowFont);
  g_windowFont = made;
}

}  // namespace wym
