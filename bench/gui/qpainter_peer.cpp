// The peer of the panel bench: QPainter itself drawing the same 300 shapes (the same kinds,
// places, sizes, colours and pen) into an 800x600 ARGB32 image with the same hints, timed the
// same way; each call draws the next frames. Only the bench uses Qt directly; the product
// draws through src/platform.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>

#include <chrono>
#include <vector>

void QPainterPeerFrames(int rounds, int onlyKind, std::vector<double>* t) {
  static QImage image(800, 600, QImage::Format_ARGB32);
  static QImage bitmap = [] {
    QImage b(32, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) b.setPixel(x, y, 0xFF000000u | uint32_t(x * 8 << 16 | y * 8));
    return b;
  }();
  const QColor c1 = QColor::fromRgba(0xC0FF8000u), c2 = QColor::fromRgba(0x8000A0FFu);
  const int kinds[] = {218, 220, 219, 221, 96, 446, 447, 106, 53, 62};
  static const QFont font = [] {
    QFont f("DejaVu Sans");
    f.setPixelSize(12);
    return f;
  }();
  static int pulls = 0;
  for (int r = 0; r < rounds; ++r) {
    auto a = std::chrono::steady_clock::now();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(image.rect(), Qt::white);
    for (int i = 0; i < 300; ++i) {
      ++pulls;
      const QRectF box(float((pulls * 7) % 92) * 8, float((pulls * 5) % 70) * 8, 48, 32);
      const QPen pen(QColor::fromRgba(0xFF203040u), 1.6);
      switch (onlyKind >= 0 ? kinds[onlyKind] : kinds[i % 10]) {
        case 218: p.fillRect(box, c1); break;
        case 220: p.setPen(Qt::NoPen); p.setBrush(c1); p.drawEllipse(box); break;
        case 219: p.setPen(pen); p.setBrush(Qt::NoBrush); p.drawRect(box); break;
        case 221: p.setPen(pen); p.setBrush(Qt::NoBrush); p.drawEllipse(box); break;
        case 96: p.setPen(c2); p.setFont(font); p.drawText(box, Qt::AlignLeft | Qt::AlignTop, "Quorvane"); break;
        case 446: {
          QLinearGradient g(box.topLeft(), box.bottomLeft());
          g.setColorAt(0, c1);
          g.setColorAt(1, c2);
          p.fillRect(box, g);
          break;
        }
        case 447: {
          // The component's default shape is the ellipse in the area.
          QRadialGradient g(box.center(), box.width() / 2);
          g.setColorAt(0, c1);
          g.setColorAt(1, c2);
          p.setPen(Qt::NoPen);
          p.setBrush(g);
          p.drawEllipse(box);
          break;
        }
        case 106: p.drawImage(box, bitmap); break;
        case 53: p.setPen(Qt::NoPen); p.setBrush(c1); p.drawRoundedRect(box, 8, 8); break;
        case 62: p.setPen(pen); p.drawLine(box.topLeft(), box.bottomRight()); break;
      }
    }
    p.end();
    t->push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
}
