// Drawing primitives on View chains: shapes and gradients, text, bitmaps and graphs. Each
// paints its element on L2R_Draw from what its inputs give with the draw id, then passes
// the call on through output 0 (also when it painted nothing).
#pragma once
#include <string>
#include <vector>

#include "core/drawbase.h"

namespace qv {
// Forward declarations are enough here, because the signatures below take Graphics and RectF by
// pointer or reference; a file that paints needs the full definitions.
class Graphics;
struct RectF;
}  // namespace qv

// The pixel rectangle of an area (grid squares) at a zoom and origin; false for no area or
// a rectangle that is not finite.
bool AreaToPixels(const float* area, float originX, float originY, float zoom, qv::RectF& out);

// Base of the primitives: paints, then passes the call on.
class CInstDrawPrimitive : public CInstDrawBase {
 public:
  using CInstDrawBase::CInstDrawBase;
  // Final, so a derived class decides what is painted but cannot change how the call goes on. The
  // input index, draw state and clip are not handed to Paint.
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) final;
  // Returns nothing, so an implementation that lacks an input can return early without affecting
  // the pass to output 0. AreaToPixels takes the same origin and zoom to turn an area in grid
  // squares into pixels, and its false result means there is nothing to paint.
  virtual void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) = 0;
};

// Rectangle, filled rectangle, ellipse, filled ellipse, the two round rectangles, arc, line.
class CInstDrawShape : public CInstDrawPrimitive {
 public:
  // Unscoped, so the macro below can write a kind as CInstDrawShape::Arc. Inside the class, plain
  // names such as Rect and Ellipse mean these enumerators, ahead of a type or function of the same
  // name in a wider scope.
  enum Kind { Rect, FRect, RRect, FRRect, Ellipse, FEllipse, Arc, Line };
  // The kind is fixed at construction, and m_kind is all that sets one shape object apart from
  // another, since they share the Paint, type name and help text declared below.
  CInstDrawShape(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y, Kind kind)
      : CInstDrawPrimitive(s, p, sym, x, y), m_kind(kind) {}
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  Kind m_kind;
};

// Gives each shape its own class with the usual five-argument constructor, so it can be created
// like the other components. QV_SHAPE_CLASS(CInstDrawArc, Arc) yields a class that only passes
// CInstDrawShape::Arc to the base.
#define QV_SHAPE_CLASS(Name, K)                                                                                     \
  class Name : public CInstDrawShape {                                                                              \
   public:                                                                                                          \
    Name(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstDrawShape(s, p, sym, x, y, CInstDrawShape::K) {} \
  };
// The second argument must be spelled exactly like an entry of Kind. A new shape needs that entry,
// a line here and its case in the shared CInstDrawShape methods.
QV_SHAPE_CLASS(CInstDrawRect, Rect)
QV_SHAPE_CLASS(CInstDrawFRect, FRect)
QV_SHAPE_CLASS(CInstDrawRRect, RRect)
QV_SHAPE_CLASS(CInstDrawFRRect, FRRect)
QV_SHAPE_CLASS(CInstDrawEllipse, Ellipse)
QV_SHAPE_CLASS(CInstDrawFEllipse, FEllipse)
QV_SHAPE_CLASS(CInstDrawArc, Arc)
QV_SHAPE_CLASS(CInstDrawLine, Line)
#undef QV_SHAPE_CLASS

class CInstFillLinearGradRect : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Linear Gradient"; }
  std::string GetHelpText() override {
    return "Fills an area using a linear gradient transition between two colours";
  }
};

class CInstFillRadialGradRect : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Sunburst Gradient"; }
  std::string GetHelpText() override {
    return "Fills an area using a sunburst gradient. This creates a seamless transition through increasing "
           "concentric circles from a centre to an outer colour";
  }
};

// Inert: neither paints nor passes anything on.
class CInstDrawCustom : public CInst {
 public:
  using CInst::CInst;
  // Derives from CInst directly, so there is no Paint to fill in; the class supplies only its two
  // texts.
  std::string GetTypeName() override { return "Draw Custom"; }
  std::string GetHelpText() override { return "Custom drawing specified by a string"; }
};

class CInstDrawText : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Text"; }
  std::string GetHelpText() override {
    return "Draws text on a View. Colour, typeface and other display properties can all be specified";
  }
};

class CInstDrawBitmap : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Bitmap Draw"; }
  std::string GetHelpText() override {
    return "Draws a bitmap onto a View. The bitmap is drawn inside the destination Area provided. If this is a "
           "different size to the bitmap it will be resized to fit";
  }
};

// Unlike CInstDrawBitmap it scales only a part of the picture: a 50 by 50 source area drawn into a
// 100 by 100 destination is doubled both ways.
class CInstDrawBitmapArea : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Bitmap Area"; }
  std::string GetHelpText() override {
    return "Draws a portion of a bitmap onto a View. The bitmap is drawn inside the destination Area provided. If "
           "this is a different size to the source area, the bitmap will be resized to fit";
  }
};

// Graphs.
class CInstGraphToPA : public CInst {
 public:
  using CInst::CInst;
  CPointArray* R2L_GetPointArray(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string GetTypeName() override { return "Graph To Point Array"; }
  std::string GetHelpText() override { return "Combines two graphs into an array of points."; }
  // Kept as members, so their contents outlast a single call, and a pointer to m_points stays
  // valid for as long as this component exists.
  std::vector<float> m_x, m_y;
  CPointArray m_points;
};

// By the mapping in the help text, the point (0.25, 0.75) lies a quarter of the way across and
// three quarters of the way up. When centred, y = 0 lies at half height and y = 0.5 at three
// quarters.
class CInstDrawPALines : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Point Array Lines"; }
  std::string GetHelpText() override {
    return "Draws a line through an array of points. x values from 0 to 1 span the area from left to right and y "
           "values from 0 to 1 from bottom to top (-1 to 1 when centred)";
  }
};

class CInstDrawGraphLines : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Graph Lines"; }
  std::string GetHelpText() override { return "Draws a graph through a set of points using straight lines."; }
};

// Gives the same type name and help text as CInstDrawGraphLines, so code that has to tell the two
// apart cannot go by GetTypeName.
class CInstDrawGraphLinesCL : public CInstDrawPrimitive {
 public:
  using CInstDrawPrimitive::CInstDrawPrimitive;
  void Paint(int changeId, qv::Graphics* g, float originX, float originY, float zoom) override;
  std::string GetTypeName() override { return "Graph Lines"; }
  std::string GetHelpText() override { return "Draws a graph through a set of points using straight lines."; }
};
