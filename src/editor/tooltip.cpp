/*
 * Drives a delayed popup from the owner's mouse messages and three timers. WindowTip::Show stores
 * the text, the hot rectangle and the delays; relayed moves inside that rectangle then start the
 * wait. When the wait ends, the tip is measured, placed by the last recorded cursor position and
 * shown until its time runs out, the mouse moves or a button is pressed. m_currentTimer carries
 * the state: 0 idle, 1 waiting, 2 showing. New text has to pass through SplitText before it is
 * measured or painted, since both work on m_lines.
 */
#include "editor/tooltip.h"

#include <algorithm>

#include "platform/cursor.h"
#include "platform/draw/draw.h"
#include "platform/mainloop.h"
#include "modules/editorview.h"
#include "platform/runmode.h"

using namespace qv;

namespace {
constexpr float kTipPoints = 10.5f;
}  // namespace

Rect GetWindowMonitorRect(Window* window) {
  Rect primary;
  PrimaryScreenRect(&primary);
  Rect second;
  if (!window || !SecondScreenWorkArea(&second)) return primary;
  // The origin of the client area alone decides which screen the window counts as being on.
  int x = 0, y = 0;
  window->ClientToScreen(&x, &y);
  if (x >= 0 && x < primary.Width && y >= 0 && y < primary.Height) return primary;
  // The window lies on the other screen: its work area, placed on the side it is on.
  Rect r = second;
  // With a primary screen 1920 wide and a second one 1280 wide, a window at x = -500 gives X =
  // -1280 and one at x = 2000 gives X = 1920.
  if (x < 0) r.X = -second.Width;
  else if (x >= primary.Width) r.X = primary.Width;
  if (y < 0) r.Y = -second.Height;
  else if (y >= primary.Height) r.Y = primary.Height;
  return r;
}

// The editing mode's tips, and the editor's view of a program started for editing.
bool CZTToolTipCtrl::ClassRegistered() {
  return (!RunningModeFlags::exported && !RunningModeFlags::exportedProgram) || IsEditorView();
}

CZTToolTipCtrl::CZTToolTipCtrl() = default;

CZTToolTipCtrl::~CZTToolTipCtrl() { Destroy(); }

bool CZTToolTipCtrl::Create(Window* owner) {
  if (!owner) return false;
  // Stored before the checks, so the owner stays set even when no popup is made; HasWindow tells
  // the two cases apart.
  m_owner = owner;
  if (!ClassRegistered() || !EnsureApplication()) return false;
  m_popup.reset(new Window(this, nullptr, Window::kTip | Window::kFrameless | Window::kNoResize | Window::kTopmost |
                                                 Window::kNoActivate));
  m_popup->Move(0, 0, 1, 1);
  m_popup->Show(false);
  return true;
}

void CZTToolTipCtrl::Destroy() {
  // Only timers that run are stopped (a tip never used touches no timer).
  StopTimer(m_currentTimer);
  m_currentTimer = 0;
  if (m_resetTimer) StopTimer(3);
  m_resetTimer = 0;
  // Unhooked first, so the popup holds no pointer to this object while it is destroyed.
  if (m_popup) m_popup->SetHandler(nullptr);
  m_popup.reset();
}

void CZTToolTipCtrl::StartTimer(int id, unsigned ms) {
  // The object's address serves as the window id, which keeps timers 1 to 3 of different tips
  // apart. The callback captures this, so the timers must be stopped before the object goes.
  SetTimer(WindowId(this), TimerId(id), ms, [this](WindowId, TimerId t) { OnTimer(int(t)); });
}

void CZTToolTipCtrl::StopTimer(int id) {
  if (id > 0) KillTimer(WindowId(this), TimerId(id));
}

void CZTToolTipCtrl::SetActive(bool active) {
  if (m_active && !active) {
    // Only the wait or the display ends here; timer 3 and the quick mode are left as they are.
    StopTimer(m_currentTimer);
    m_currentTimer = 0;
    if (m_popup) m_popup->Show(false);
  }
  m_active = active;
}

void CZTToolTipCtrl::RelayEvent(Relayed message) {
  switch (message) {
    case kMouseMove: OnMouseMove(); break;
    case kLButtonDown:
    case kRButtonDown:
    case kMButtonDown: Hide(); break;
    default: break;
  }
}

bool CZTToolTipCtrl::Cursor(int* x, int* y) const {
  if (m_cursorPos) return m_cursorPos(x, y);
  return GetCursorPos(*x, *y);
}

void CZTToolTipCtrl::OnMouseMove() {
  int sx = 0, sy = 0;
  if (!Cursor(&sx, &sy)) return;
  int cx = sx, cy = sy;
  if (m_owner) m_owner->ScreenToClient(&cx, &cy);
  const bool inHot = cx >= m_hot.X && cx < m_hot.X + m_hot.Width && cy >= m_hot.Y && cy < m_hot.Y + m_hot.Height;
  if (m_hot.Width > 0 && m_hot.Height > 0 && m_active && m_currentTimer != 2 && inHot) {
    // Recorded only while no tip shows, so during display it stays the point the tip was opened
    // for.
    m_lastCursor[0] = sx;
    m_lastCursor[1] = sy;
    StartTimer(1, m_quick ? 100u : unsigned(std::max(0, m_initialDelay)));
    m_currentTimer = 1;
  }
  // A repeated message at the same position keeps the tip open; a real move closes it, even inside
  // the hot rectangle.
  if ((sx != m_lastCursor[0] || sy != m_lastCursor[1]) && m_currentTimer == 2) Hide();
}

void CZTToolTipCtrl::Hide() {
  StopTimer(m_currentTimer);
  m_currentTimer = 0;
  if (m_popup) m_popup->Show(false);
  StopTimer(3);
  // Quick mode lasts this long after a tip closes: 2000 ms with the default delay of 1000.
  StartTimer(3, unsigned(m_initialDelay + 1000));
  m_resetTimer = 3;
}

void CZTToolTipCtrl::OnTimer(int id) {
  switch (id) {
    case 1: {
      StopTimer(1);
      if (m_currentTimer == 1) m_currentTimer = 0;
      int sx = 0, sy = 0;
      Cursor(&sx, &sy);
      bool overOwner = false;
      // The cursor may have left during the wait, so it is looked up again and tested against the
      // whole owner, not just the hot rectangle.
      if (m_ownerUnderCursor) {
        overOwner = m_ownerUnderCursor(sx, sy);
      } else if (m_owner) {
        int cx = sx, cy = sy, w = 0, h = 0;
        m_owner->ScreenToClient(&cx, &cy);
        m_owner->ClientSize(&w, &h);
        overOwner = cx >= 0 && cy >= 0 && cx < w && cy < h;
      }
      if (!m_active || !overOwner || !m_popup) break;
      const Rect size = MeasureTip();
      const Rect area = GetWindowMonitorRect(m_owner);
      // Keeps the right edge on the screen: with an area from 0 to 1920, a tip 200 wide and the
      // cursor at 1800, x is 1720 rather than 1808.
      const int x = std::min(area.X + area.Width - size.Width, m_lastCursor[0] + 8);
      const int y = m_lastCursor[1] + 24;
      if (m_onPrepare) m_onPrepare();
      m_placed = Rect(x, y, size.Width, size.Height);
      // Tested again because the m_onPrepare callback may have destroyed the popup.
      if (m_popup) {
        m_popup->Move(x, y, size.Width, size.Height);
        m_popup->Show(true);
        m_popup->Invalidate();
      }
      // A quick showing stops timer 3, so quick mode cannot lapse while the tip is up; Hide starts
      // it again. Only normal showings are counted: the third makes m_shows 3, and the next tip
      // then waits 100 ms.
      if (m_quick) {
        StopTimer(3);
        m_resetTimer = 0;
      } else {
        ++m_shows;
      }
      m_quick = m_shows > 2;
      StartTimer(2, unsigned(std::max(0, m_displayTime)));
      m_currentTimer = 2;
      break;
    }
    case 2:
      Hide();
      // A tip that ran its full time does not return until Show sets a new rectangle; after a
      // press the old one still counts.
      m_hot = Rect();
      break;
    case 3:
      StopTimer(3);
      m_resetTimer = 0;
      m_quick = false;
      m_shows = 0;
      break;
    default:
      break;
  }
}

// Empty lines are kept: "a\n\nb" gives three lines, and a trailing line feed adds an empty last
// one. Empty text gives none.
void CZTToolTipCtrl::SplitText() {
  m_lines.clear();
  if (m_text.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t lf = m_text.find('\n', start);
    m_lines.push_back(m_text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
}

Rect CZTToolTipCtrl::MeasureTip() {
  if (!m_popup) return Rect();
  Bitmap scratch(1, 1, PixelFormat32bppPARGB);
  Graphics g(&scratch);
  float width = 0, height = 0;
  const bool several = m_lines.size() >= 2;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    Font f("Tahoma", kTipPoints, (i == 0 && several) ? FontStyleBold : FontStyleRegular);
    RectF box;
    // The first line may run to 600 before it wraps, the others to m_lineWidth.
    g.MeasureString(m_lines[i], &f, RectF(0, 0, i == 0 ? 600.0f : float(m_lineWidth), 1000.0f), &box);
    width = std::max(width, box.Width);
    height += box.Height + 5;
  }
  // One line measured as 100 by 16 gives a tip of 112 by 25: 12 added to the width, 5 per line and
  // 4 overall to the height. Paint's offsets rely on these margins.
  return Rect(0, 0, int(width + 12), int(height + 4));
}

void CZTToolTipCtrl::Paint(Graphics* g, int w, int h) {
  if (m_text.empty() || !g) return;
  SolidBrush back(Color(0xF0FDFDD5));
  g->FillRectangle(&back, 0, 0, w, h);
  Pen edge(Color(0xE6202020), 1.0f);
  // One less in each direction, so the right and bottom edges fall inside the popup.
  g->DrawRectangle(&edge, 0, 0, w - 1, h - 1);
  SolidBrush ink(Color(0xFF202020));
  const bool several = m_lines.size() >= 2;
  float y = 2;
  // Each line advances by the height it takes as drawn: in its own font, wrapped in the width
  // it is drawn in (a line measured wider would wrap less and the next would overprint it).
  for (size_t i = 0; i < m_lines.size(); ++i) {
    Font f("Tahoma", kTipPoints, (i == 0 && several) ? FontStyleBold : FontStyleRegular);
    g->DrawString(m_lines[i], &f, RectF(5, y + 2, float(w - 8), float(h - 2)), nullptr, &ink);
    RectF box;
    g->MeasureString(m_lines[i], &f, RectF(0, 0, float(w - 8), 1000.0f), &box);
    y += box.Height + 5;
  }
}

void CZTToolTipCtrl::OnPaint(const Rect&) {
  if (!m_popup) return;
  Graphics g(&m_popup->Buffer());
  int w = 0, h = 0;
  m_popup->ClientSize(&w, &h);
  // The popup's picture is kept between tips: cleared first, so that the translucent ground
  // shows no trace of the text of the tip before.
  g.Clear(Color(0));
  Paint(&g, w, h);
}

void WindowTip::Create() {
  if (m_owner) m_tip.Create(m_owner);
}

void WindowTip::Relay(CZTToolTipCtrl::Relayed message) {
  // The popup is made at the first message and left inactive, so moves schedule nothing until Show
  // has supplied a text.
  if (!m_tip.HasWindow() && m_owner) {
    m_tip.Create(m_owner);
    m_tip.SetActive(false);
  }
  m_tip.RelayEvent(message);
}

void WindowTip::Show(const std::string& text, const Rect& hot) {
  if (!m_owner) return;
  if (!m_tip.HasWindow()) {
    m_tip.Create(m_owner);
    m_tip.SetActive(false);
  }
  m_tip.m_text = text;
  m_tip.SplitText();
  m_tip.m_hot = hot;
  m_tip.m_initialDelay = m_initialDelay;
  m_tip.m_displayTime = m_displayTime;
  // This opens nothing by itself: the wait starts with the next relayed move inside hot.
  m_tip.SetActive(true);
}
