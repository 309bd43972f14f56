// The editor's handle on one link: where its ends and bend points lie at a zoom, the
// polyline it is drawn and hit-tested along, bend-point edits, its reference for undo records,
// and the hover pulse of the link under the mouse. Points are pixels of the module's drawing
// space (grid squares times the zoom). A handle without a link answers neutral values.
#pragma once
#include <vector>

#include "editor/instref.h"
#include "platform/draw/types.h"

class CLink;
namespace qv {
class Graphics;
}

// A link named by its two ends: the start component with its output's connector number
// (inputs counted first) and the end component with its input index.
struct CLinkRef {
  CLinkRef() = default;
  CLinkRef(InstRef s, int out, InstRef e, int in) : start(s), end(e), outputConnector(out), inputIndex(in) {}
  qv::PointF GetStartPoint(float zoom) const;
  qv::PointF GetEndPoint(float zoom) const;
  bool operator==(const CLinkRef& o) const {
    return start == o.start && end == o.end && outputConnector == o.outputConnector && inputIndex == o.inputIndex;
  }
  InstRef start, end;
  int outputConnector = -1, inputIndex = -1;
};

class LinkHandle {
 public:
  explicit LinkHandle(CLink* link = nullptr) : m_link(link) {}
  CLink* Link() const { return m_link; }
  bool HasBendPoints() const;
  qv::PointF GetStartPoint(float zoom) const;
  qv::PointF GetEndPoint(float zoom) const;
  std::vector<qv::PointF> GetBendPoints(float zoom) const;
  std::vector<qv::PointF> GetPathPoints(float zoom) const;
  // Straight: start and end. Bent: a cardinal spline (the "Link Curvature" tension) through
  // the path points in grid squares, flattened with flatness 1, scaled by the zoom.
  std::vector<qv::PointF> GetDrawPath(float zoom) const;
  qv::RectF GetBounds(float zoom) const;
  // The first segment of the draw path within (strictly) tolerance pixels of (x, y): its
  // index, foot point and parameter; -1 with foot (0, 0) when none.
  int HitTestPath(float x, float y, float tolerance, float zoom, qv::PointF* foot, float* t) const;
  bool IsPointOnLink(float x, float y, float tolerance, float zoom, qv::PointF* foot) const;
  // The first bend point whose half-open square of +-tolerance holds the point.
  int HitBendPoint(float x, float y, float tolerance, float zoom, qv::PointF* point) const;
  int InsertBendPoint(float x, float y, float zoom);
  void MoveBendPoint(int index, float x, float y, float zoom);
  void RemoveBendPoint(int index);
  void SetBendPoints(std::vector<qv::PointF> points, float zoom);
  // Whole squares, byte arithmetic (negative offsets wrap to move left or up).
  void OffsetBendPoints(float dx, float dy);
  CLinkRef GetLinkRef() const;
  bool operator==(const LinkHandle& o) const { return m_link == o.m_link; }
  int GetStartOrder() const;
  int GetEndOrder() const;
  int GetStartType() const;
  int GetEndType() const;
  bool IsFrozen() const;
  // One step of the hover pulse: up to 100, then between 70 and 100.
  void StepHighlight();
  int HighlightLevel() const { return m_level; }
  void DrawAt(qv::Graphics* g, float originX, float originY, float zoom, bool dragged, float endX, float endY) const;

 private:
  CLink* m_link = nullptr;
  int m_level = 0;
  bool m_rising = true;
};
