// Drawing helpers shared by the schematic's drawing, the drawing components, displays,
// sliders and device faces: rounded rectangles, the caption tag, scale labels, text in a
// rectangle, text measuring and a high-quality drawing scope. Sizes are pixels of the
// target surface; every failure is kept as the graphics' last status and stops nothing.
// Text arguments are 8-bit code-page strings.
#pragma once
#include <cstdint>
#include <string>

class CInst;
class CSymbol;

namespace qv {
class Graphics;
class Pen;
class Brush;
class GraphicsPath;
struct RectF;
}  // namespace qv

// Switches a Graphics to high-quality smoothing (2) and anti-aliased grid-fit text (4) for
// its lifetime and puts both back afterwards.
class CDrawQualityScope {
 public:
  explicit CDrawQualityScope(qv::Graphics* g);
  ~CDrawQualityScope();
  CDrawQualityScope(const CDrawQualityScope&) = delete;
  CDrawQualityScope& operator=(const CDrawQualityScope&) = delete;

  qv::Graphics* m_pGraphics;
  int32_t m_savedSmoothing = -1;
  int32_t m_savedTextHint = 0;
};

// Rounded rectangles: four quarter arcs in squares of side `corner` at the corners.
void DrawRoundRect(qv::Graphics* g, const qv::Pen* pen, float x, float y, float w, float h, float corner);
void FillRoundRect(qv::Graphics* g, const qv::Brush* brush, float x, float y, float w, float h, float corner);
void FillRoundRectColour(qv::Graphics* g, const uint32_t* argb, float x, float y, float w, float h, float corner);
// The same figure added to a path (straight edges that would not be positive left out);
// with squareCorner the bottom-left corner is square.
void AddRoundRectPath(qv::GraphicsPath* path, float x, float y, float w, float h, float corner, bool squareCorner);
void DrawRoundRectPath(qv::Graphics* g, const qv::Pen* pen, float x, float y, float w, float h, float corner);
void DrawRoundRectPathSquareCorner(qv::Graphics* g, const qv::Pen* pen, float x, float y, float w, float h,
                                   float corner);
void FillRoundRectPathSquareCorner(qv::Graphics* g, const qv::Brush* brush, float x, float y, float w, float h,
                                   float corner);
void FillRoundRectPath(qv::Graphics* g, const qv::Brush* brush, float x, float y, float w, float h, float corner);

// The grey caption tag: the text centred in a rounded tag at least minWidth wide. Component
// and module captions give 1.1 grid squares as the font size.
void DrawLabelTag(qv::Graphics* g, uint32_t colour, const std::string& text, float x, float y, float fontSize,
                  float minWidth);
// One tick label of a display scale, centred on centreX below topY.
void DrawScaleLabel(qv::Graphics* g, const std::string& text, float centreX, float topY, float fontSize,
                    bool highlighted);
// Text in a layout rectangle with a font made for the call (unit pixels); with antiAlias
// the text rendering hint is 4 for the call and the system default (0) afterwards.
void DrawTextInRect(qv::Graphics* g, const std::string& text, const std::string& family, float fontSize,
                    uint32_t argb, int hAlign, int vAlign, const qv::RectF& layout, int fontStyle, bool antiAlias);
// Bounding rectangle of the text laid out in (0, 0, layoutWidth, 100).
void MeasureTextRect(qv::RectF* result, qv::Graphics* g, const std::string& text, const std::string& family,
                     float fontSize, int fontStyle, float layoutWidth);

// The component type id of an editor item that holds a catalogue symbol or a component: the
// symbol's, else the component's symbol's; -1 when there is neither.
int GetItemTypeId(const CSymbol* symbol, const CInst* component);
