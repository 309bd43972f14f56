/*
 * Runs a pop-up list as a Qt popup widget that only paints and forwards the mouse, while the
 * PopupListWindow behind it keeps the items, the scroll position and the hovered row. Show
 * measures the items and lays the window over the field, so the items and the preselection must be
 * set before it. After that, MouseMove moves the hover or starts a scroll timer, TimerTick shifts
 * the rows, and ButtonUp closes the window and reports the choice. Window and widget point at each
 * other, and whichever goes first clears the other's pointer.
 */
#include "platform/popuplistwnd.h"

#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPolygon>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/qt_text.h"

namespace qv {

struct PopupListWindow::Widget : public QWidget {
  Widget(PopupListWindow* o, QWidget* parent)
      : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), owner(o) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("qv-list"));
  }
  // The owner is still set here only when Qt destroys the widget on its own, for example together
  // with its parent; Close clears it first.
  ~Widget() override {
    if (owner) owner->WidgetGone();
  }
  void paintEvent(QPaintEvent*) override {
    if (!owner) return;
    PopupListWindow& o = *owner;
    QPainter p(this);
    p.setFont(font());
    p.fillRect(rect(), ColourFromBgr(o.m_background));
    const int rh = std::max(1, o.m_itemHeight);
    for (int i = 0; i < o.m_visibleRows; ++i) {
      const int index = o.m_firstVisible + i;
      if (index < 0 || index >= int(o.m_items.size())) break;
      const bool hot = index == o.m_hover;
      p.fillRect(QRect(0, i * rh, width(), rh), ColourFromBgr(hot ? o.m_hoverBackground : o.m_background));
      p.setPen(ColourFromBgr(hot ? o.m_hoverTextColour : o.m_textColour));
      p.drawText(QRect(2, i * rh, width() - 2, rh), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                 FromCodePage(o.m_items[size_t(index)]));
    }
    // Scroll marks: small black arrows 8 pixels in from the right (and the bottom).
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    if (o.m_upMark) {
      const int x = width() - 8, y = 3;
      p.drawPolygon(QPolygon({QPoint(x - 4, y + 4), QPoint(x + 4, y + 4), QPoint(x, y)}));
    }
    if (o.m_downMark) {
      const int x = width() - 8, y = height() - 8;
      p.drawPolygon(QPolygon({QPoint(x - 4, y), QPoint(x + 4, y), QPoint(x, y + 4)}));
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(palette().color(QPalette::Shadow));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (owner) owner->MouseMove(int(e->position().x()), int(e->position().y()));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (owner) owner->MouseMove(int(e->position().x()), int(e->position().y()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !owner) return;
    // The release point is applied before ButtonUp, so that m_hover and m_inside describe where
    // the button went up.
    owner->MouseMove(int(e->position().x()), int(e->position().y()));
    if (owner) owner->ButtonUp();
  }
  // Closed by the window system (a press outside): no choice.
  void hideEvent(QHideEvent*) override {
    if (owner) owner->Close();
  }
  PopupListWindow* owner;
};

PopupListWindow::PopupListWindow() = default;

PopupListWindow::~PopupListWindow() { Close(); }

void* PopupListWindow::NativeWidget() const { return static_cast<QWidget*>(m_widget); }

int PopupListWindow::ClientWidth() const { return m_widget ? m_widget->width() : 0; }
int PopupListWindow::ClientHeight() const { return m_widget ? m_widget->height() : 0; }

// Limits the first row to 0..count - rows and sets the marks from the result. With 20 items and 8
// rows the last position is 12, where 12 + 8 = 20 turns the down mark off. The lower limit comes
// second because count - rows is negative for a short list.
void PopupListWindow::ClampFirst() {
  const int count = int(m_items.size());
  m_firstVisible = std::min(m_firstVisible, count - m_visibleRows);
  m_firstVisible = std::max(m_firstVisible, 0);
  m_upMark = m_visibleRows < count && m_firstVisible > 0;
  m_downMark = m_visibleRows < count && m_firstVisible + m_visibleRows < count;
}

bool PopupListWindow::Show(uintptr_t parent, int left, int top, int right, int bottom, const std::string& face,
                           int style) {
  QWidget* p = parent ? QWidget::find(WId(parent)) : nullptr;
  if (!p) return false;
  if (!m_widget) m_widget = new Widget(this, p);
  const QFont font = CellFont(face, bottom - top, style);
  m_widget->setFont(font);
  const QFontMetrics fm(font);
  const int count = int(m_items.size());
  m_visibleRows = std::min(count, m_maxRows);
  int widest = 0;
  for (const std::string& s : m_items) widest = std::max(widest, fm.horizontalAdvance(FromCodePage(s)));
  m_itemHeight = std::max(1, fm.height());
  int width = widest + 4 + (m_visibleRows < count ? 8 : 0);
  width = std::max(width, right - left);
  const int height = m_visibleRows * m_itemHeight + 2;
  // Rows to place above the field so that the hovered row covers it. With 20 items and 8 rows,
  // item 2 gives 2 rows above, item 10 starts the list at 6 with 4 above, and item 18 starts it at
  // 12 with 6 above.
  int above = m_visibleRows / 2;
  if (m_hover >= 0) {
    if (m_hover < m_visibleRows / 2) {
      above = m_hover;
    } else {
      m_firstVisible = std::min(count - m_visibleRows, m_hover - m_visibleRows / 2);
      above = m_hover - m_firstVisible;
    }
  }
  ClampFirst();
  m_inside = true;
  m_scrollStep = 0;
  const QPoint at = p->mapToGlobal(QPoint(left, top - above * m_itemHeight));
  m_widget->setGeometry(at.x(), at.y(), std::max(1, width), std::max(1, height));
  RegisterNativeControl(this);
  m_widget->show();
  m_widget->update();
  return true;
}

void PopupListWindow::SelectText(const std::string& text) {
  m_hover = -1;
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i] == text) {
      m_hover = int(i);
      break;
    }
  if (m_hover < 0) return;
  // Uses the row count known so far; Show works the position out again from the hovered item.
  m_firstVisible = m_hover - m_visibleRows / 2;
  ClampFirst();
}

std::string PopupListWindow::GetSelectedText() const {
  // The hover can lie past the last item: the window is 2 pixels taller than its rows, so a point
  // on its bottom edge counts as one row more.
  if (m_hover < 0 || m_hover >= int(m_items.size())) return std::string();
  return m_items[size_t(m_hover)];
}

void PopupListWindow::MouseMove(int x, int y) {
  if (!m_widget) return;
  const int w = ClientWidth(), h = ClientHeight();
  if (x >= 0 && x < w && y >= 0 && y < h) {
    if (!m_inside && m_timer) {
      KillTimer(kNoWindow, m_timer);
      m_timer = 0;
    }
    m_inside = true;
    const int hover = y / std::max(1, m_itemHeight) + m_firstVisible;
    if (hover != m_hover) {
      m_hover = hover;
      m_widget->update();
    }
    return;
  }
  if (m_hover != -1) {
    m_hover = -1;
    m_widget->update();
  }
  if (x >= 0 && x < w && (y < 0 || y >= h)) {
    if (!m_timer) m_timer = SetTimer(kNoWindow, 0, 100, [this](WindowId, TimerId) { TimerTick(); });
    // Whole rows per tick, growing with the distance: y = -120 gives -2. Division rounds towards
    // zero, so y = -30 would give 0 and is raised to -1.
    m_scrollStep = y / 50;
    if (y < 0 && m_scrollStep == 0) m_scrollStep = -1;
  }
  m_inside = false;
}

void PopupListWindow::TimerTick() {
  if (!m_widget) return;
  m_firstVisible += m_scrollStep;
  ClampFirst();
  if (m_scrollStep != 0) m_widget->update();
}

void PopupListWindow::ButtonUp() {
  if (!m_widget) return;
  const bool chosen = m_inside;
  // Closing comes first, so OnChosen runs with the window gone; the items and the hover remain,
  // and GetSelectedText still answers.
  Close();
  if (chosen) OnChosen();
}

void PopupListWindow::Close() {
  if (m_timer) {
    KillTimer(kNoWindow, m_timer);
    m_timer = 0;
  }
  Widget* w = m_widget;
  if (!w) return;
  // Both pointers are cleared before hide(), because hideEvent calls Close again while an owner is
  // set.
  m_widget = nullptr;
  UnregisterNativeControl(this);
  w->owner = nullptr;
  w->hide();
  // Deletion is deferred since Close can run inside the widget's own mouse release handler.
  w->deleteLater();
}

void PopupListWindow::WidgetGone() {
  if (m_timer) {
    KillTimer(kNoWindow, m_timer);
    m_timer = 0;
  }
  m_widget = nullptr;
  UnregisterNativeControl(this);
}

}  // namespace qv
