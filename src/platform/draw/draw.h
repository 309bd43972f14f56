// The drawing layer: a 2-D drawing API in the shape of the classic retained-parameter one
// (graphics object, pens, brushes, paths, regions, fonts, bitmaps), built on Qt's raster
// painter. Include this header for all of it. Everything is in namespace qv; operations
// answer a Status instead of throwing.
//
//   types.h    Status, Color (ARGB), Point/PointF, Size/SizeF, Rect/RectF, state enums
//   matrix.h   Matrix (3x2, prepend/append orders, TransformPoints/Vectors), ColorMatrix
//   path.h     GraphicsPath (lines, arcs, pies, Béziers, cardinal curves, text, flatten,
//              widen, bounds, hit tests), Region (float units, combine modes, transforms)
//   brush.h    SolidBrush, LinearGradientBrush, PathGradientBrush, TextureBrush, Pen
//              (dash styles, caps incl. arrow anchor, joins, inset alignment, brush pens)
//   font.h     FontFamily (Windows family names resolved through fontconfig), Font,
//              StringFormat, InstalledFontCollection
//   image.h    Image, Bitmap (ARGB/PARGB, files, memory, streams, clone, lock bits,
//              get/set pixel), ImageAttributes (colour matrix), CachedBitmap, MemoryStream,
//              codecs by MIME type (png, jpeg, bmp, gif, tiff), clipboard images
//   graphics.h Graphics (on a bitmap or a WindowBuffer that reports repaint rectangles):
//              rendering state, transforms, clip, Save/Restore, Draw*/Fill*, DrawString,
//              MeasureString, DrawImage, DrawCachedBitmap
//   scenes.h   sample scenes (tests, `qvtool drawscenes OUTDIR`)
//   qt_bridge.h  for platform window code only: back buffer -> QWidget repaints and paint
//
// Pixel model: pixel (i, j) covers [i, i+1) x [j, j+1) (the half-pixel offset mode), so a
// rectangle at integer coordinates fills whole pixels with and without anti-aliasing. The
// pixel offset mode is kept and read back but does not move drawing.
//
// DrawStartup() makes sure the application object exists (fonts need it); drawing calls
// it on demand, so calling it is optional. It is made only on the process's main thread;
// once it exists, any thread may draw (each graphics object on one thread at a time).
#pragma once
#include "platform/draw/brush.h"
#include "platform/draw/font.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/draw/matrix.h"
#include "platform/draw/path.h"
#include "platform/draw/types.h"

namespace qv {
// Answers false when no application object could be made (fonts then cannot be drawn).
bool DrawStartup();
}  // namespace qv
