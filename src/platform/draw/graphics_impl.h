// Private state of a Graphics (shared by the graphics .cpp files).
#pragma once
#include <QPainter>
#include <map>

#include "platform/draw/internal.h"

namespace qv {

struct GraphicsStateData {
  SmoothingMode smoothing = SmoothingModeNone;
  TextRenderingHint textHint = TextRenderingHintSystemDefault;
  PixelOffsetMode pixelOffset = PixelOffsetModeDefault;
  CompositingMode compMode = CompositingModeSourceOver;
  CompositingQuality compQuality = CompositingQualityDefault;
  InterpolationMode interp = InterpolationModeBilinear;
  UINT textContrast = 4;
  Unit pageUnit = UnitDisplay;
  REAL pageScale = 1.0f;
  Matrix world;
  Region::Impl clip;  // device pixels; infinite when no clip is set
};

struct Graphics::Impl {
  QPainter p;
  QImage* target = nullptr;
  bool valid = false;
  GraphicsStateData st;
  std::map<UINT, GraphicsStateData> saved;
  UINT nextState = 1;
  bool dirtyXform = true, dirtyClip = true, dirtyHints = true;
  // A clear of the whole surface not yet done (ClearLazily): done before the next drawing,
  // dropped when that drawing is an opaque fill of the whole surface.
  bool pendingClear = false;
  QColor pendingColour;

  // Does a pending clear now.
  void FlushClear();

  // World -> device.
  Matrix Combined() const;
  QTransform CombinedQt() const { return ToQt(Combined()); }
  // Applies pending state to the painter.
  void Sync();
  // The surface in units (its pixels divided by its pixel ratio).
  QRectF SurfaceRect() const {
    if (!target) return QRectF();
    if (target->devicePixelRatio() == 1.0) return QRectF(0, 0, target->width(), target->height());
    return QRectF(QPointF(0, 0), target->deviceIndependentSize());
  }
  // Device bounds that the clip allows (surface when no clip).
  QRectF ClipDeviceBounds() const;
  bool Antialias() const {
    return st.smoothing == SmoothingModeHighQuality || st.smoothing == SmoothingModeAntiAlias ||
           st.smoothing == SmoothingModeAntiAlias8x8;
  }
};

}  // namespace qv
