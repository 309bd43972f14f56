// Switches for tests and benches. The plain road: path-gradient fills take every pixel
// through PathGradientBrush::ColorAt and keep nothing between fills, so that a test can
// compare the fast road's pixels with it.
#pragma once

namespace qv {
void SetPathGradientReferenceRoad(bool on);
// Drops the pictures of fills that this thread keeps between frames.
void ClearKeptPictures();
// Off: fills neither use nor keep pictures (those kept stay for when it is on again).
void KeepPictures(bool on);
// Off: antialiased fills go to the painter whole rather than in bands of rows.
void FillInBands(bool on);
// Counts of this thread since it started: strokes, fills and texts handed to Qt's painter
// (those wholly outside the clip are passed over), and clip regions made by combining
// shapes other than rectangles (path clipping; rectangles combine with rectangles exactly).
unsigned long long PaintedShapes();
// Lazy clears (Graphics::ClearLazily) left undone because an opaque fill of the whole surface
// came first.
unsigned long long SkippedClears();
unsigned long long ShapedClips();
// The path elements of the two shapes of each such combination, added up: the size of the
// clip arithmetic.
unsigned long long ShapedClipElements();
// Rectangles cut from clips at once (Graphics::ExcludeClip of many rectangles): the size of
// the label cuts of a selection's items.
unsigned long long ExcludedClipRects();
// Texts drawn or measured that had to be laid out afresh (no layout kept for them).
unsigned long long TextLayouts();
}  // namespace qv
