#include "platform/draw/qt_bridge.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "platform/draw/internal.h"

namespace qv {

const QImage& QImageOf(const Image& image) { return image.impl()->img; }

void ConnectToWidget(WindowBuffer& buffer, QWidget* widget) {
  QPointer<QWidget> w(widget);
  buffer.SetRepaintHandler([w](const Rect& r) {
    if (w) w->update(QRect(r.X, r.Y, r.Width, r.Height));
  });
}

void PaintBuffer(QPainter& painter, const WindowBuffer& buffer, const QRect& rect) {
  const Bitmap* b = buffer.GetBitmap();
  if (!b || !b->IsValid()) return;
  const QImage& img = b->impl()->img;
  const qreal ratio = img.devicePixelRatio();
  if (ratio == 1.0) {
    QRect r = rect.intersected(img.rect());
    if (r.isEmpty()) return;
    painter.drawImage(r.topLeft(), img, r);
    return;
  }
  // A picture at the screen's pixel ratio: the rectangle (window units) covers that many
  // more of its pixels, which the window's painter lays one to one on the screen's.
  const QRectF r = QRectF(rect).intersected(QRectF(QPointF(0, 0), img.deviceIndependentSize()));
  if (r.isEmpty()) return;
  painter.drawImage(r, img, QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
}

}  // namespace qv
