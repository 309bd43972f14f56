// The pointer: the cursor's display counter (Win32 ShowCursor meaning), its position in
// screen pixels, the primary screen's size and the screen rectangle a window lies on.
#pragma once

namespace qv {

// Raises (show) or lowers (hide) the display counter and answers the new count; while it
// is below 0 the pointer is a blank cursor over the program's windows.
int ShowCursor(bool show);
// The current display counter (0 at start).
int CursorDisplayCount();

// The pointer position in screen pixels; false when there is no display to ask.
bool GetCursorPos(int& x, int& y);
// Moves the pointer; false when the platform cannot warp it (no display, or a display
// server that refuses), the pointer then stays where it is.
bool SetCursorPos(int x, int y);

// Size of the primary screen in pixels (1024 x 768 when there is no screen).
void GetPrimaryScreenSize(int& width, int& height);

struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// The screen rectangle for a window whose top-left corner is at (x, y) in screen pixels:
// the primary screen's rectangle when there is a single screen or the corner lies on the
// primary screen; otherwise the work area of the first other screen, moved by the primary
// screen's width or height to the side where the corner lies.
ScreenRect GetMonitorRect(int x, int y);

}  // namespace qv
