// Message boxes. On the main thread with a display a real dialog is shown; from another
// thread the box is marshalled to the main thread; headless (no display, or under test)
// each box is recorded, written to stderr, answered with its default button and never
// blocks. PostMessageBox shows the box after the current call returns (use it while the
// engine lock is held, so that audio never waits on a dialog).
#pragma once
#include <string>
#include <vector>

namespace qv {

// Button sets and icons, with the platform's values.
enum MsgBoxFlags : unsigned {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};
// Results, with the platform's values.
enum MsgBoxResult : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Shows a box and answers the button pressed. Text is 8-bit code-page text. A box with
// only an OK button asked for while the calling thread holds the engine lock is posted
// instead (it answers IDOK at once), so that audio never waits on it.
int MessageBox(const std::string& text, const std::string& caption = "Quorvane", unsigned flags = MB_OK);
// Queues a box to be shown on the main thread after the current call returns; never blocks.
void PostMessageBox(const std::string& text, const std::string& caption = "Quorvane", unsigned flags = MB_OK);

// One recorded box (headless mode).
struct RecordedMessageBox {
  std::string text;
  std::string caption;
  unsigned flags;
  int result;
  bool mainThread = false;  // recorded on the main thread
};
// Headless sink: every box shown while headless, in order. Tests read and clear it.
// Read on the main thread, it first takes in the boxes posted so far (in posting order),
// as the main loop would have shown them.
std::vector<RecordedMessageBox> RecordedMessageBoxes();
void ClearRecordedMessageBoxes();
// Headless when there is no display (or the offscreen platform), when QV_HEADLESS is set
// (not "0"), or when forced; SetMessageBoxesHeadless overrides the environment either way.
bool MessageBoxesHeadless();
void SetMessageBoxesHeadless(bool headless);
// Headless: the next recorded box answers this button (when the box offers it) instead of
// its default; answers are taken in order.
void QueueMessageBoxAnswer(int result);
// Shows the boxes posted so far (main thread only; the main loop does this by itself).
void ShowPostedMessageBoxes();

}  // namespace qv
