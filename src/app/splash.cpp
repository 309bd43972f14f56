/*
 * Shows a small frameless picture window while the program loads and takes it down again.
 * StartSplash makes the object, Create draws the picture and arms a timer, and OnTimer polls
 * m_mainWindowExists until it is time to stop. The timer and input handlers post Close rather than
 * call it, so the window is not destroyed inside its own event; the destructor calls it directly.
 */
#include "app/splash.h"

#include "platform/mainloop.h"

using namespace qv;

std::unique_ptr<Bitmap> LoadBitmapResource(int id) {
  if (id != 195) return nullptr;
  // The splash picture: a dark band with a lighter rule and three marks.
  std::unique_ptr<Bitmap> b(new Bitmap(258, 62, PixelFormat32bppARGB));
  Graphics g(b.get());
  SolidBrush back(Color(0xFF1E1E28u));
  g.FillRectangle(&back, 0, 0, 258, 62);
  SolidBrush rule(Color(0xFF5A5A78u));
  g.FillRectangle(&rule, 0, 54, 258, 3);
  SolidBrush mark(Color(0xFFB4B4D2u));
  // The marks start at x = 200, 216 and 232, so the last ends at 242, inside the 258-pixel width.
  for (int i = 0; i < 3; ++i) g.FillEllipse(&mark, 200.0f + 16.0f * float(i), 22.0f, 10.0f, 10.0f);
  return b;
}

CSplashWnd::~CSplashWnd() { Close(); }

bool CSplashWnd::Create(int bitmapId, int intervalMs, unsigned flags, const std::string& text) {
  m_bitmap = LoadBitmapResource(bitmapId);
  if (!m_bitmap) return false;
  m_interval = intervalMs;
  m_flags = flags;
  m_text = text;
  const int w = int(m_bitmap->GetWidth()), h = int(m_bitmap->GetHeight());
  m_wnd.reset(new Window(this, nullptr, Window::kFrameless));
  Rect screen;
  PrimaryScreenRect(&screen);
  m_wnd->Move(screen.X + (screen.Width - w) / 2, screen.Y + (screen.Height - h) / 2, w, h);
  m_wnd->Show(true);
  m_wnd->UpdateNow();
  // An interval of -1 means no timer, which leaves closing to input, Close or the destructor.
  if (m_interval != -1)
    SetTimer(WindowId(this), 1, unsigned(m_interval), [this](WindowId, TimerId) { OnTimer(); });
  return true;
}

void CSplashWnd::OnTimer() {
  ++m_ticks;
  if ((m_flags & kCloseAtFirstTick) || (m_mainWindowExists && m_mainWindowExists())) {
    PostToMainThread([this]() { Close(); });
    KillTimer(WindowId(this), 1);
  } else {
    SetTimer(WindowId(this), 1, 100, [this](WindowId, TimerId) { OnTimer(); });
  }
}

void CSplashWnd::Input() {
  if (m_flags & kCloseOnInput) PostToMainThread([this]() { Close(); });
}

// A second call returns at the null check, so m_onClosed runs once per window. The handler is
// detached before the window is destroyed so that teardown sends no event to this object.
void CSplashWnd::Close() {
  if (!m_wnd) return;
  Timers().KillWindowTimers(WindowId(this));
  m_wnd->SetHandler(nullptr);
  m_wnd.reset();
  if (m_onClosed) m_onClosed();
}

void CSplashWnd::OnPaint(const Rect&) {
  if (!m_wnd || !m_bitmap) return;
  Graphics g(&m_wnd->Buffer());
  g.DrawImage(m_bitmap.get(), 0, 0);
  if (!m_text.empty()) {
    Font font("Tahoma", 12.0f, FontStyleBold, UnitPixel);
    SolidBrush grey(Color(0xFF808080u));
    g.DrawString(m_text, &font, RectF(7, 4, float(m_bitmap->GetWidth()) - 7, 16), nullptr, &grey);
  }
}

std::unique_ptr<CSplashWnd> StartSplash(bool noLogo, std::function<bool()> mainWindowExists) {
  const unsigned flags = 0;
  if (noLogo && !(flags & CSplashWnd::kIgnoreCommandLine)) return nullptr;
  std::unique_ptr<CSplashWnd> s(new CSplashWnd);
  // Set before Create, which arms the timer that uses it.
  s->m_mainWindowExists = std::move(mainWindowExists);
  if (!s->Create(195, 100, flags, std::string())) return nullptr;
  return s;
}
