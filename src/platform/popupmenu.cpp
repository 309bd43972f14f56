/*
 * Shows a menu as a chain of popup widgets, one per open level, and blocks in a local event loop
 * until a command is chosen or the top level closes. Each level lays out its items in columns when
 * built, and finds the item under the pointer from the same rectangles it paints. Input may reach
 * a different level than the one concerned, so mouse handlers look the level up by global position
 * and keys go to the deepest one. A choice is written through a result pointer shared by the
 * chain, which then closes from the top and ends the loop. Without a display the answer comes from
 * a queue filled beforehand and the menu is recorded, both under one mutex.
 */
#include "platform/popupmenu.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/codepage.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace qv {

// With a screen 1920 x 1080 at (0, 0), a 200 x 300 menu asked at (1900, 1000) with leftX 1900
// moves to x = 1700, and to y = 700, or y = 780 for a sub-menu. If there is no room leftwards
// either, it is set against the right edge. The final limits come last, so a menu larger than the
// area keeps its top left corner visible.
void KeepMenuOnScreen(int* x, int* y, int w, int h, int leftX, bool subMenu, int sx, int sy, int sw, int sh) {
  if (*x + w > sx + sw) *x = leftX - w >= sx ? leftX - w : sx + sw - w;
  if (*y + h > sy + sh) *y = !subMenu && *y - h >= sy ? *y - h : sy + sh - h;
  *x = std::max(*x, sx);
  *y = std::max(*y, sy);
}

namespace {

std::mutex g_mutex;
std::deque<int> g_answers;
std::vector<RecordedMenu> g_recorded;

QString FromCp(const std::string& s) {
  // "&" marks a mnemonic: shown without it ("&&" is one "&").
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone "&" at the very end has nothing to mark and is kept as a character.
    if (s[i] == '&' && i + 1 < s.size()) {
      ++i;
    }
    o += s[i];
  }
  return QString::fromStdString(CodePageToUtf8(o));
}

// A header contributes its sub-menu's commands but never its own id, and items with id 0 are left
// out. Disabled items do count, which matters for the indexes of queued answers. Open (5), a
// sub-menu with 7 and 8, then Exit (9) give 5, 7, 8, 9.
void CollectCommands(const Menu& m, std::vector<int>& out) {
  for (const Menu::Item& it : m.Items()) {
    if (it.separator) continue;
    if (it.sub) CollectCommands(*it.sub, out);
    else if (it.id) out.push_back(it.id);
  }
}

// Moves a menu level to (x, y) kept on the screen that holds that point.
void PlaceOnScreen(QWidget* menu, QPoint at, int leftX, bool subMenu) {
  QScreen* screen = QGuiApplication::screenAt(at);
  // screenAt answers null for a point that lies on no screen.
  if (!screen) screen = QGuiApplication::primaryScreen();
  int x = at.x(), y = at.y();
  if (screen) {
    const QRect a = screen->availableGeometry();
    KeepMenuOnScreen(&x, &y, menu->width(), menu->height(), leftX, subMenu, a.x(), a.y(), a.width(), a.height());
  }
  menu->move(x, y);
}

// One level of the menu on the screen.
class MenuLevel : public QWidget {
 public:
  // The menu is kept by reference and must outlive the level. Only the top level gets a loop;
  // sub-levels pass null, so closing one of them does not end the menu.
  MenuLevel(const Menu& menu, MenuLevel* parentLevel, int* result, QEventLoop* loop)
      : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), m_menu(menu), m_parentLevel(parentLevel),
        m_result(result), m_loop(loop) {
    setMouseTracking(true);
    // A closed level deletes itself, so pointers to it have to be dropped as it closes; Detach
    // does this for the parent.
    setAttribute(Qt::WA_DeleteOnClose);
    // A sub-menu level is never the active window: its tips show all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setWindowTitle(QStringLiteral("qv-menu"));
    const QFontMetrics fm(font());
    m_rowHeight = MenuItemHeight();
    const std::vector<int> cols = MenuColumns(menu);
    int col = -1, row = 0, x = 0, colWidth = 0, maxRows = 0;
    for (size_t i = 0; i < menu.Items().size(); ++i) {
      const Menu::Item& it = menu.Items()[i];
      if (cols[i] != col) {
        x += colWidth;
        colWidth = 0;
        col = cols[i];
        row = 0;
      }
      // Room for the text plus one row height on each side, for the check mark and the sub-menu
      // arrow: text of 100 pixels with rows of 20 needs 156.
      const int w = (it.separator ? 20 : fm.horizontalAdvance(FromCp(it.text))) + 2 * m_rowHeight + 16;
      colWidth = std::max(colWidth, w);
      // Only the height set here lasts; position and width are replaced below, once all column
      // widths are known.
      m_rects.push_back(QRect(x, row * m_rowHeight, 0, it.separator ? m_rowHeight / 2 : m_rowHeight));
      row += 1;
      maxRows = std::max(maxRows, row);
      m_colOf.push_back(col);
    }
    // Widths per column and the rows' y positions with half-height separators.
    std::vector<int> widths(size_t(std::max(col + 1, 1)), 0), ys(widths.size(), 0);
    for (size_t i = 0; i < m_rects.size(); ++i) {
      const Menu::Item& it = menu.Items()[i];
      const int w = (it.separator ? 20 : fm.horizontalAdvance(FromCp(it.text))) + 2 * m_rowHeight + 16;
      widths[size_t(m_colOf[i])] = std::max(widths[size_t(m_colOf[i])], w);
    }
    std::vector<int> xs(widths.size(), 0);
    // Each column starts where the one before it ends: widths 80, 120 and 60 give 0, 80 and 200.
    for (size_t c = 1; c < widths.size(); ++c) xs[c] = xs[c - 1] + widths[c - 1];
    int height = 0;
    for (size_t i = 0; i < m_rects.size(); ++i) {
      const size_t c = size_t(m_colOf[i]);
      m_rects[i] = QRect(xs[c], ys[c] + 2, widths[c], m_rects[i].height());
      // Each column stacks its own items. Heights 20, 10 and 20 put the tops at 2, 22 and 32, and
      // the column ends at 50; the tallest column sets the window's height.
      ys[c] += m_rects[i].height();
      height = std::max(height, ys[c]);
    }
    int width = 0;
    for (int w : widths) width += w;
    resize(std::max(width, 40), height + 4);
  }
  ~MenuLevel() override = default;

  // Stores the id before closing, since closing the top level ends the loop and ShowPopupMenu then
  // returns the stored value.
  void Choose(int id) {
    *m_result = id;
    MenuLevel* top = this;
    while (top->m_parentLevel) top = top->m_parentLevel;
    top->CloseAll();
  }
  void CloseAll() {
    // Sub-levels close first, the deepest before its parent. Each detaches itself, which leaves
    // m_child null here.
    if (m_child) m_child->CloseAll();
    Detach();
    m_closing = true;
    close();
    if (!m_parentLevel && m_loop) m_loop->quit();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    for (size_t i = 0; i < m_rects.size(); ++i) {
      const Menu::Item& it = m_menu.Items()[i];
      const QRect r = m_rects[i];
      if (it.separator) {
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(r.left() + 4, r.center().y(), r.right() - 4, r.center().y());
        continue;
      }
      const bool hot = int(i) == m_hover;
      if (hot) p.fillRect(r, pal.color(QPalette::Highlight));
      const bool enabled = !(it.flags & Menu::kDisabled);
      p.setPen(!enabled ? pal.color(QPalette::Disabled, QPalette::Text)
                        : hot ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
      p.drawText(r.adjusted(m_rowHeight + 4, 0, -m_rowHeight, 0), Qt::AlignVCenter | Qt::AlignLeft, FromCp(it.text));
      if (it.flags & Menu::kChecked) {
        const int cx = r.left() + m_rowHeight / 2 + 2, cy = r.center().y();
        p.drawLine(cx - 4, cy, cx - 1, cy + 3);
        p.drawLine(cx - 1, cy + 3, cx + 4, cy - 4);
      }
      if (it.sub) {
        const int ax = r.right() - m_rowHeight / 2, ay = r.center().y();
        // The arrow is filled with the pen's colour, so it follows the text when the item is hot
        // or disabled.
        p.setBrush(p.pen().color());
        p.drawPolygon(QPolygon({QPoint(ax - 2, ay - 4), QPoint(ax - 2, ay + 4), QPoint(ax + 2, ay)}));
        p.setBrush(Qt::NoBrush);
      }
    }
    // Column bars between columns.
    p.setPen(pal.color(QPalette::Mid));
    for (size_t i = 1; i < m_rects.size(); ++i)
      if (m_colOf[i] != m_colOf[i - 1]) p.drawLine(m_rects[i].left(), 2, m_rects[i].left(), height() - 3);
    p.setPen(pal.color(QPalette::Shadow));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  // The item under the resting pointer shows its tool tip (the level that takes the event,
  // the popup holding the mouse, may be another level than the one under the pointer).
  bool event(QEvent* e) override {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    auto* help = static_cast<QHelpEvent*>(e);
    MenuLevel* l = LevelAt(help->globalPos());
    const int i = l ? l->ItemAt(l->mapFromGlobal(help->globalPos())) : -1;
    const std::string tip = i >= 0 ? l->m_menu.Items()[size_t(i)].toolTip : std::string();
    if (tip.empty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), QString::fromStdString(CodePageToUtf8(tip)), l, l->m_rects[size_t(i)]);
    return true;
  }
  // Answers -1 for points on no item, such as the border or the space under a shorter column.
  int ItemAt(const QPoint& pt) const {
    for (size_t i = 0; i < m_rects.size(); ++i)
      if (m_rects[i].contains(pt)) return int(i);
    return -1;
  }
  void SetHover(int i) {
    if (i == m_hover) return;
    m_hover = i;
    update();
  }
  void OpenSub(int i, bool selectFirst) {
    if (i < 0 || !m_menu.Items()[size_t(i)].sub) return;
    if (m_child && m_childIndex == i) return;
    // The old sub-menu must close before m_childIndex is set, because its Detach resets the index
    // to -1.
    if (m_child) m_child->CloseAll();
    m_childIndex = i;
    m_child = new MenuLevel(*m_menu.Items()[size_t(i)].sub, this, m_result, nullptr);
    // Opens at the header's top right corner; this level's left edge is passed along so that the
    // sub-menu can flip to the left side.
    PlaceOnScreen(m_child, mapToGlobal(m_rects[size_t(i)].topRight()), mapToGlobal(QPoint(0, 0)).x(), true);
    m_child->show();
    if (selectFirst) m_child->Step(1);
  }
  void Activate(int i) {
    if (i < 0) return;
    const Menu::Item& it = m_menu.Items()[size_t(i)];
    if (it.separator || (it.flags & Menu::kDisabled)) return;
    if (it.sub) OpenSub(i, true);
    else Choose(it.id);
  }
  // Moves the hover by one item in direction d, wrapping at the ends and passing over separators
  // but not disabled items. Of 5 items, 4 goes down to (4 + 1 + 5) % 5 = 0 and 0 goes up to 4;
  // adding n keeps the remainder from going negative. With no hover, it starts at the first or
  // last item. The loop is limited to n tries, so it ends even when there are only separators.
  void Step(int d) {
    const int n = int(m_rects.size());
    if (!n) return;
    int i = m_hover;
    for (int k = 0; k < n; ++k) {
      i = i < 0 ? (d > 0 ? 0 : n - 1) : (i + d + n) % n;
      if (!m_menu.Items()[size_t(i)].separator) break;
    }
    SetHover(i);
  }
  void HoverAt(const QPoint& local) {
    const int i = ItemAt(local);
    // Between items the hover and an open sub-menu stay as they are; only moving onto an item
    // without a sub-menu closes it.
    if (i < 0) return;
    SetHover(i);
    if (m_menu.Items()[size_t(i)].sub) OpenSub(i, false);
    else if (m_child) m_child->CloseAll();
  }
  MenuLevel* Top() {
    MenuLevel* top = this;
    while (top->m_parentLevel) top = top->m_parentLevel;
    return top;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const QPoint g = e->globalPosition().toPoint();
    if (MenuLevel* l = LevelAt(g)) {
      // The flag is kept on the top level so that all levels share it, whichever one receives the
      // event.
      Top()->m_armed = true;
      l->HoverAt(l->mapFromGlobal(g));
    }
  }
  // A release chooses once the pointer moved or was pressed in the menu (not the release of
  // the click that opened it).
  void mouseReleaseEvent(QMouseEvent* e) override {
    const QPoint g = e->globalPosition().toPoint();
    MenuLevel* l = LevelAt(g);
    if (!l || !Top()->m_armed) return;
    const int i = l->ItemAt(l->mapFromGlobal(g));
    // Releasing on a header does nothing, as hovering or pressing has already opened its sub-menu.
    if (i >= 0 && !l->m_menu.Items()[size_t(i)].sub) l->Activate(i);
  }
  void mousePressEvent(QMouseEvent* e) override {
    const QPoint g = e->globalPosition().toPoint();
    MenuLevel* l = LevelAt(g);
    if (!l) {
      // A press outside every level cancels: the result keeps its initial 0.
      Top()->CloseAll();
      return;
    }
    Top()->m_armed = true;
    const int i = l->ItemAt(l->mapFromGlobal(g));
    if (i >= 0 && l->m_menu.Items()[size_t(i)].sub) l->OpenSub(i, false);
  }
  void keyPressEvent(QKeyEvent* e) override {
    MenuLevel* l = this;
    while (l->m_child) l = l->m_child;
    switch (e->key()) {
      case Qt::Key_Down: l->Step(1); break;
      case Qt::Key_Up: l->Step(-1); break;
      case Qt::Key_Right: l->OpenSub(l->m_hover, true); break;
      case Qt::Key_Left:
        if (l->m_parentLevel) l->CloseAll();  // back to the parent level
        break;
      // Escape closes one level at a time and ends the menu only at the top one.
      case Qt::Key_Escape: l->CloseAll(); break;
      case Qt::Key_Return:
      case Qt::Key_Enter: l->Activate(l->m_hover); break;
      default: break;
    }
  }
  // A level that closes leaves its parent (which may open another sub-menu).
  void Detach() {
    // The check matters because the parent may hold no child or another one by now, and that link
    // must stay untouched.
    if (m_parentLevel && m_parentLevel->m_child == this) {
      m_parentLevel->m_child = nullptr;
      m_parentLevel->m_childIndex = -1;
    }
  }
  // Repeats the steps of CloseAll for a level closed by other means, so the loop still ends when
  // the top one goes.
  void closeEvent(QCloseEvent* e) override {
    if (m_child) m_child->CloseAll();
    Detach();
    if (!m_parentLevel && m_loop) m_loop->quit();
    QWidget::closeEvent(e);
  }
  MenuLevel* LevelAt(const QPoint& g) {
    MenuLevel* top = this;
    while (top->m_parentLevel) top = top->m_parentLevel;
    MenuLevel* found = nullptr;
    for (MenuLevel* l = top; l; l = l->m_child)
      if (l->geometry().contains(g)) found = l;
    return found;
  }

 private:
  const Menu& m_menu;
  MenuLevel* m_parentLevel;
  MenuLevel* m_child = nullptr;
  int m_childIndex = -1;
  // Points to the local result of ShowPopupMenu, the same for every level.
  int* m_result;
  QEventLoop* m_loop;
  std::vector<QRect> m_rects;
  // Column of each item, index for index with m_rects.
  std::vector<int> m_colOf;
  int m_rowHeight = 18;
  int m_hover = -1;
  bool m_closing = false;
  bool m_armed = false;
};

}  // namespace

std::vector<int> MenuColumns(const Menu& menu) {
  std::vector<int> cols;
  int c = 0;
  for (size_t i = 0; i < menu.Items().size(); ++i) {
    // A break on the first item is ignored, so no empty column appears. Five items with breaks on
    // the third and fourth give 0, 0, 1, 2, 2.
    if (i > 0 && (menu.Items()[i].flags & Menu::kColumnBreak)) ++c;
    cols.push_back(c);
  }
  return cols;
}

int MenuItemHeight() {
  // Font metrics need a running application, hence the fixed height without one.
  if (!HasApplication()) return 19;
  return QFontMetrics(QApplication::font()).height() + 6;
}

int ScreenHeight() {
  if (!HasApplication()) return 768;
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 768;
}

std::vector<int> MenuCommands(const Menu& menu) {
  std::vector<int> out;
  CollectCommands(menu, out);
  return out;
}

int ShowPopupMenu(uintptr_t owner, const Menu& menu, int screenX, int screenY) {
  if (MessageBoxesHeadless() || !IsMainThread() || !EnsureApplication() || !HasWidgets()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty queue leaves -1, which is answered as a cancelled menu.
    int n = -1;
    if (!g_answers.empty()) {
      n = g_answers.front();
      g_answers.pop_front();
    }
    const std::vector<int> commands = MenuCommands(menu);
    RecordedMenu r;
    r.menu = menu;
    // The answer is an index into the commands, not an id. With commands 5, 7, 8, 9, answer 2
    // chooses 8, while 4 is out of range and gives 0.
    r.chosen = n >= 0 && n < int(commands.size()) ? commands[size_t(n)] : 0;
    g_recorded.push_back(r);
    return r.chosen;
  }
  (void)owner;
  int result = 0;
  QEventLoop loop;
  // The level deletes itself after closing, so a guarded pointer is used, which turns null when
  // that happens.
  QPointer<MenuLevel> top = new MenuLevel(menu, nullptr, &result, &loop);
  PlaceOnScreen(top, QPoint(screenX, screenY), screenX, false);
  top->show();
  top->activateWindow();
  top->setFocus();
  {
    ModalLoopScope modal;
    loop.exec();
  }
  // Closes the top level in case the loop ended with it still there.
  if (top) top->close();
  return result;
}

void QueueMenuAnswer(int n) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.push_back(n);
}

void ClearMenuAnswers() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.clear();
}

// Returns a copy, so the caller can go through it without holding the lock.
std::vector<RecordedMenu> RecordedMenus() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_recorded;
}

void ClearRecordedMenus() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_recorded.clear();
}

}  // namespace qv
