// Bases shared by the drawing components: CInstDrawBase forwards the whole View protocol
// (requests to input 0, pushes to output 0) so that a drawing primitive or mouse component
// only adds its own painting or mouse handling; CInstDispBase draws a plot of values on its
// own face; CInstGBase carries one text. CDragShape / CDragShapeFRRect are draggable handles
// bound to float variables of a component; CRefVarBase / CRefVarString expose one value by
// reference.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

// The area of the View a chain item sits on, asked back towards the panel once per change id
// and kept (as values) for the other asks with that id. A draw pass asks every item with its
// one draw id, each item's View Area asking the item before it: without the memory a chain of
// N items walks back to the panel N times, N * N / 2 steps.
class ViewAreaMemo {
 public:
  float* Get(CInstInput* in, QvWord id);

 private:
  QvWord m_id = INTPTR_MIN;  // no id asked yet
  bool m_known = false;
  float m_area[4] = {0, 0, 0, 0};
};

class CInstDrawBase : public CInst {
 public:
  using CInst::CInst;

  void R2L_AttachView(int changeId, CLink* link, int out) override;
  void R2L_DetachView(int changeId, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  float* R2L_GetViewArea(QvWord arg, int out) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  void L2R_GetGuiInsts(int changeId, CInstList* list, int in) override;
  void L2R_GetWirelessOuts(int changeId, CInstList* list, int in) override;
  int L2R_GetMouseCursor(int changeId, int in, float x, float y) override;
  void L2R_ViewAreaChanged(QvWord arg, int in) override;

  // True when the grid point lies in the Area of input 1, edges included (false without one).
  bool IsInInputArea(float x, float y);

  // The link through which the view was attached (null after R2L_DetachView).
  CLink* m_pViewOwner = nullptr;

 private:
  ViewAreaMemo m_viewArea;
};

class CInstGBase : public CInst {
 public:
  using CInst::CInst;
  std::string m_text;
};

// A point of a display plot in pixels.
struct DispPoint {
  float x, y;
};

class CInstDispBase : public CInst {
 public:
  CInstDispBase(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
      : CInst(context, parent, symbol, x, y) {}
  ~CInstDispBase() override;

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void SetPanelSize(float width, float height) override { m_panelWidth = width; m_panelHeight = height; }
  bool HasPanel() override { return true; }
  // Called while the face is drawn, after the curve: subclasses draw their scale lines.
  virtual void DrawScale(qv::Graphics* g, float left, float top, float width, float height, float zoom) {}

  // n zeroed samples (at least one); the old ones are freed.
  void AllocateSamples(int n);
  // The plot area of the face drawn at pixel origin (ox, oy).
  void GetPlotArea(float ox, float oy, float zoom, float& left, float& top, float& width, float& height) const;
  // The pixel points of the samples in a plot area. A single point sits at the left edge,
  // and on the logarithmic scale a point whose fraction is 0 (point 0) does too.
  std::vector<DispPoint> ComputePoints(float left, float top, float width, float height) const;
  // One scale line across the plot at fraction t of its width, with an optional label.
  void DrawGrid(qv::Graphics* g, float zoom, float t, const std::string& label, bool highlight, float left, float top,
                float width, float height);
  // The same in the plot area of the face being drawn (for DrawScale).
  void DrawGrid(qv::Graphics* g, float zoom, float t, const std::string& label, bool highlight) {
    DrawGrid(g, zoom, t, label, highlight, m_plotLeft, m_plotTop, m_plotWidth, m_plotHeight);
  }
  void DrawLogGrid(qv::Graphics* g, float zoom, float t, const std::string& label, bool highlight) {
    DrawLogGrid(g, zoom, t, label, highlight, m_plotLeft, m_plotTop, m_plotWidth, m_plotHeight);
  }
  // The same at a fraction placed on the logarithmic scale (ten octaves across the width).
  void DrawLogGrid(qv::Graphics* g, float zoom, float t, const std::string& label, bool highlight, float left,
                   float top, float width, float height);
  // Maps a fraction 0..1 onto the x axis of the plot (logarithmic when m_logScale is set).
  float MapX(float f) const;

  float* m_pSamples = nullptr;  // freed with the component when AllocateSamples made it
  float m_panelWidth = 40.0f;
  float m_panelHeight = 20.0f;
  int32_t m_pointCount = 256;
  uint8_t m_logScale = 0;
  uint8_t m_bipolar = 1;
  float m_topMargin = 0.0f;
  float m_bottomMargin = 0.0f;
  // Number of samples AllocateSamples made (-1: the subclass owns the buffer); the plot never
  // reads past it.
  int32_t m_sampleCount = -1;
  // Plot area of the face drawn last, in pixels.
  float m_plotLeft = 0, m_plotTop = 0, m_plotWidth = 0, m_plotHeight = 0;

 private:
  void DrawFace(qv::Graphics* g, float ox, float oy, float zoom);
};

class CDragShape {
 public:
  CDragShape() = default;
  virtual ~CDragShape() = default;
  virtual void Draw(qv::Graphics* g, float zoom, float areaWidth, float areaHeight) {}
  virtual bool HitTest(float x, float y, float areaWidth, float areaHeight) { return false; }
  virtual void DragTo(float x, float y, float areaWidth, float areaHeight);
  virtual void SetXMinVariable(float* variable, float range) { m_pXMinVar = variable; m_xRange = range; }
  virtual void SetXLimits(float minimum, float range) { m_xMin = minimum; m_xRange = range; }
  virtual void SetYLimits(float minimum, float range) { m_yMin = minimum; m_yRange = range; }
  virtual void SetColour(uint32_t argb) { m_colour = argb; }

  float m_x = 0, m_y = 0;           // fraction of the area it is drawn in
  float m_width = 0, m_height = 0;
  float m_xMin = 0.0f, m_xRange = 1.0f;
  float m_yMin = 0.0f, m_yRange = 1.0f;
  float* m_pXMinVar = nullptr;
  QvWord m_reserved1 = 0;
  float* m_pYMinVar = nullptr;
  QvWord m_reserved2 = 0;
  float* m_pBoundX = nullptr;       // the component's variables that the shape moves
  float* m_pBoundY = nullptr;
  int32_t m_kind = 0;
  uint32_t m_colour = 0x80FFFFFFu;
  uint8_t m_relWidth = 1;           // width and height are fractions of the area
  uint8_t m_relHeight = 1;
};

class CDragShapeFRRect : public CDragShape {
 public:
  CDragShapeFRRect(int kind, float x, float y, float width, float height, float* boundX, float* boundY);
  void Draw(qv::Graphics* g, float zoom, float areaWidth, float areaHeight) override;
  bool HitTest(float x, float y, float areaWidth, float areaHeight) override;
  float EffectiveWidth(float areaWidth) const { return m_relWidth ? areaWidth * m_width : m_width; }
  float EffectiveHeight(float areaHeight) const { return m_relHeight ? areaHeight * m_height : m_height; }
};

class CRefVarBase {
 public:
  virtual ~CRefVarBase() = default;
  virtual void GetValue(std::string& out) {}
  virtual void SetValue(const std::string& value) {}
};

class CRefVarString : public CRefVarBase {
 public:
  explicit CRefVarString(std::string value) : m_value(std::move(value)) {}
  void GetValue(std::string& out) override { out = m_value; }
  void SetValue(const std::string& value) override { m_value = value; }
  std::string m_value;
};
