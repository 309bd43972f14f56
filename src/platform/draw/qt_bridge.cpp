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
  QRect r = rect.intersected(b->impl()->img.rect());
  if (r.isEmpty()) return;
  painter.drawImage(r.topLeft(), b->impl()->img, r);
}

}  // namespace qv
