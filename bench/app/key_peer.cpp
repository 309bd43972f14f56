// The reference of the edit-keys bench: a plain Qt program that handles the same keys as the
// editor does, each by a change of its picture and a repaint of the whole window: F adds a box,
// Ctrl+Z takes the last back, Ctrl+Y puts it again, Delete takes it out. The picture is a grid
// every 8 pixels and the boxes (a rounded, outlined rectangle with a white field and a number),
// antialiased, as the editor draws a level of value boxes.
//
// usage: bench_app_key_peer WIDTH HEIGHT
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWidget>

#include <cstdlib>
#include <vector>

namespace {

class Level : public QWidget {
 public:
  Level(int w, int h) {
    setWindowTitle("key-peer");
    resize(w, h);
    for (int i = 0; i < 14; ++i) m_boxes.push_back(i);
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (e->key() == Qt::Key_F && !ctrl) {
      m_boxes.push_back(int(m_boxes.size()));
      m_undone.clear();
    } else if (e->key() == Qt::Key_Z && ctrl && m_boxes.size() > 14) {
      m_undone.push_back(m_boxes.back());
      m_boxes.pop_back();
    } else if (e->key() == Qt::Key_Y && ctrl && !m_undone.empty()) {
      m_boxes.push_back(m_undone.back());
      m_undone.pop_back();
    } else if (e->key() == Qt::Key_Delete && m_selected && m_boxes.size() > 14) {
      m_boxes.pop_back();
    } else {
      return;
    }
    m_selected = e->key() == Qt::Key_F;
    update();
  }
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setClipRect(e->rect());
    p.fillRect(e->rect(), QColor(0xD8, 0xD8, 0xD8));
    p.setPen(QColor(0xC8, 0xC8, 0xC8));
    for (int x = 0; x < width(); x += 8) p.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += 8) p.drawLine(0, y, width(), y);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (size_t i = 0; i < m_boxes.size(); ++i) {
      const QRectF r(16 + 112 * (i % 10), 16 + 48 * (i / 10 % 18), 96, 24);
      p.setPen(QPen(QColor(0x20, 0x60, 0x20), 1.5));
      p.setBrush(QColor(0x40, 0x90, 0x40));
      p.drawRoundedRect(r, 6, 6);
      p.setBrush(Qt::white);
      p.drawRect(r.adjusted(16, 4, -16, -4));
      p.setPen(Qt::black);
      p.drawText(r.adjusted(20, 4, -16, -4), Qt::AlignVCenter, QString::number(m_boxes[i]));
    }
  }

 private:
  std::vector<int> m_boxes, m_undone;
  bool m_selected = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int w = argc > 1 ? std::atoi(argv[1]) : 1200, h = argc > 2 ? std::atoi(argv[2]) : 900;
  Level l(w > 0 ? w : 1200, h > 0 ? h : 900);
  l.show();
  return app.exec();
}
