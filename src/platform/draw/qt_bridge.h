// Hand-over between the drawing layer and Qt windows, for platform code only (the window
// classes of src/platform). It declares Qt types without including Qt.
//
//   ConnectToWidget(buffer, widget)   repaint requests of the buffer become widget->update(rect)
//   PaintBuffer(painter, buffer, r)   copies the buffer's pixels of r in a paint event
//   QImageOf(bitmap)                  the Qt image behind a bitmap (shared, not a copy)
#pragma once
#include "platform/draw/graphics.h"

class QImage;
class QPainter;
class QRect;
class QWidget;

namespace qv {

const QImage& QImageOf(const Image& image);
void ConnectToWidget(WindowBuffer& buffer, QWidget* widget);
void PaintBuffer(QPainter& painter, const WindowBuffer& buffer, const QRect& rect);

}  // namespace qv
