// The reference of the idle bench: a plain Qt program whose window repaints one area of
// WIDTH x HEIGHT pixels 25 times a second, as the demo's scope does at rest: the area filled
// and a trace of one point a pixel (all at the middle, silence) drawn across it, antialiased.
//
// usage: bench_app_repaint_peer WIDTH HEIGHT
#include <QApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

class Scope : public QWidget {
 public:
  Scope(int w, int h) : m_area(16, 160, w, h) {
    setWindowTitle("repaint-peer");
    resize(w + 80, h + 320);
    auto* t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this] { update(m_area); });
    t->start(40);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.setClipRect(e->rect());
    p.fillRect(e->rect(), QColor(0xE0, 0xE4, 0xDC));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(m_area, QColor(0x10, 0x18, 0x20));
    QPainterPath trace;
    for (int x = 0; x < m_area.width(); ++x) {
      const double y = m_area.top() + 0.5 * m_area.height();
      if (x == 0) trace.moveTo(m_area.left() + x, y);
      else trace.lineTo(m_area.left() + x, y);
    }
    p.setPen(QPen(QColor(0x60, 0xE0, 0xA0), 1.5));
    p.drawPath(trace);
  }

 private:
  QRect m_area;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int w = argc > 1 ? std::atoi(argv[1]) : 530, h = argc > 2 ? std::atoi(argv[2]) : 114;
  Scope s(w > 0 ? w : 530, h > 0 ? h : 114);
  s.show();
  return app.exec();
}
