// Region arithmetic. A region is infinite, one rectangle, or disjoint rectangles beside a path.
// Rectangles combine with rectangles exactly (the pieces take their edges from the inputs,
// nothing is computed), so that a clip cut by many rectangles (a selection's name labels)
// costs in proportion to its pieces. A shape (a path) combines through Qt's path clipper, and
// only with the rectangles it reaches: the others stay as they are. The painter gets one path
// of the pieces (they are disjoint, so any fill rule fills them alike).
#include <algorithm>
#include <cmath>

#include "platform/draw/internal.h"
#include "platform/draw/reference.h"

namespace qv {

namespace {

using Box = Region::Impl::Box;

thread_local unsigned long long t_shapedClips = 0, t_shapedClipElements = 0;

bool Finite(const QRectF& r) {
  return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// A closed axis-aligned rectangle path.
bool PathIsRect(const QPainterPath& p, QRectF* r) {
  int n = p.elementCount();
  if (n != 5 && n != 4) return false;
  for (int i = 1; i < n; ++i)
    if (p.elementAt(i).type != QPainterPath::LineToElement) return false;
  QPointF q[5];
  for (int i = 0; i < n; ++i) q[i] = p.elementAt(i);
  if (n == 5 && q[4] != q[0]) return false;
  bool hv = q[0].y() == q[1].y() && q[1].x() == q[2].x() && q[2].y() == q[3].y() && q[3].x() == q[0].x();
  bool vh = q[0].x() == q[1].x() && q[1].y() == q[2].y() && q[2].x() == q[3].x() && q[3].y() == q[0].y();
  if (!hv && !vh) return false;
  *r = QRectF(q[0], q[2]).normalized();
  return true;
}

Box FromRect(const QRectF& r) { return {r.left(), r.top(), r.right(), r.bottom()}; }
bool Overlap(const Box& a, const Box& b) { return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b; }

// The rectangle's outline as addRect makes it (clockwise on the screen, back to its start).
void AddBox(QPainterPath* p, const Box& b) {
  p->moveTo(b.l, b.t);
  p->lineTo(b.r, b.t);
  p->lineTo(b.r, b.b);
  p->lineTo(b.l, b.b);
  p->lineTo(b.l, b.t);
}

QPainterPath BoxesPath(const std::vector<Box>& v) {
  QPainterPath p;
  p.setFillRule(Qt::WindingFill);
  for (const Box& b : v) AddBox(&p, b);
  return p;
}

// The region as rectangles alone, when it is that: one rectangle (the infinite region is the
// very large one, as its path), a path that is one, or rectangles without a path. Rectangles
// that are not finite are left to the path road.
bool AsBoxes(const Region::Impl& a, std::vector<Box>* out) {
  out->clear();
  QRectF r;
  if (a.infinite) r = InfiniteRect();
  else if (a.isRect) r = a.rect;
  else if (a.path.isEmpty()) return *out = a.boxes, true;
  else if (!a.boxes.empty() || !PathIsRect(a.path, &r)) return false;
  if (!Finite(r)) return false;
  if (!r.isEmpty()) out->push_back(FromRect(r));
  return true;
}

// a less c, its pieces appended to out: the bands above and below c across a, then the parts
// left and right of c between them.
void SubtractOne(const Box& a, const Box& c, std::vector<Box>* out) {
  if (!Overlap(a, c)) {
    out->push_back(a);
    return;
  }
  const qreal t = std::max(a.t, c.t), b = std::min(a.b, c.b);
  if (a.t < c.t) out->push_back({a.l, a.t, a.r, c.t});
  if (c.b < a.b) out->push_back({a.l, c.b, a.r, a.b});
  if (a.l < c.l) out->push_back({a.l, t, c.l, b});
  if (c.r < a.r) out->push_back({c.r, t, a.r, b});
}

std::vector<Box> SubtractBoxes(std::vector<Box> a, const std::vector<Box>& cut) {
  std::vector<Box> next;
  for (const Box& c : cut) {
    next.clear();
    for (const Box& x : a) SubtractOne(x, c, &next);
    a.swap(next);
  }
  return a;
}

std::vector<Box> IntersectBoxes(const std::vector<Box>& a, const std::vector<Box>& b) {
  std::vector<Box> out;
  for (const Box& x : a)
    for (const Box& y : b)
      if (Overlap(x, y)) out.push_back({std::max(x.l, y.l), std::max(x.t, y.t), std::min(x.r, y.r), std::min(x.b, y.b)});
  return out;
}

// Neighbours that make one rectangle are joined (fewer pieces; one rectangle found as such).
void Coalesce(std::vector<Box>* v) {
  for (size_t before = v->size() + 1; v->size() > 1 && v->size() < before;) {
    before = v->size();
    std::sort(v->begin(), v->end(), [](const Box& a, const Box& b) {
      return a.l != b.l ? a.l < b.l : a.r != b.r ? a.r < b.r : a.t < b.t;
    });
    size_t k = 0;
    for (size_t i = 1; i < v->size(); ++i) {
      Box& p = (*v)[k];
      const Box& c = (*v)[i];
      if (c.l == p.l && c.r == p.r && c.t == p.b) p.b = c.b;
      else (*v)[++k] = c;
    }
    v->resize(k + 1);
    std::sort(v->begin(), v->end(), [](const Box& a, const Box& b) {
      return a.t != b.t ? a.t < b.t : a.b != b.b ? a.b < b.b : a.l < b.l;
    });
    k = 0;
    for (size_t i = 1; i < v->size(); ++i) {
      Box& p = (*v)[k];
      const Box& c = (*v)[i];
      if (c.t == p.t && c.b == p.b && c.l == p.r) p.r = c.r;
      else (*v)[++k] = c;
    }
    v->resize(k + 1);
  }
}

QPainterPath Shaped(const QPainterPath& a, const QPainterPath& b, CombineMode mode) {
  ++t_shapedClips;
  t_shapedClipElements += unsigned(a.elementCount() + b.elementCount());
  switch (mode) {
    case CombineModeIntersect: return a.intersected(b);
    case CombineModeUnion: return a.united(b);
    case CombineModeXor: return a.subtracted(b).united(b.subtracted(a));
    case CombineModeExclude: return a.subtracted(b);
    case CombineModeComplement: return b.subtracted(a);
    default: return a;
  }
}

}  // namespace

unsigned long long ShapedClips() { return t_shapedClips; }
unsigned long long ShapedClipElements() { return t_shapedClipElements; }

QPainterPath Region::Impl::AsPath() const {
  QPainterPath p;
  if (infinite) {
    p.addRect(InfiniteRect());
  } else if (isRect) {
    if (!rect.isEmpty()) p.addRect(rect);
  } else {
    p = path;
    for (const Box& b : boxes) AddBox(&p, b);
  }
  return p;
}

QRectF Region::Impl::Bounds() const {
  if (isRect) return rect;
  bool any = !path.isEmpty();
  QRectF p = any ? path.boundingRect() : QRectF();
  qreal l = p.left(), t = p.top(), r = p.right(), b = p.bottom();
  for (const Box& x : boxes) {
    if (!any) {
      l = x.l, t = x.t, r = x.r, b = x.b;
      any = true;
    }
    l = std::min(l, x.l), t = std::min(t, x.t), r = std::max(r, x.r), b = std::max(b, x.b);
  }
  return any ? QRectF(l, t, r - l, b - t) : QRectF();
}

bool Region::Impl::Contains(const QPointF& q) const {
  if (infinite) return true;
  if (isRect) return q.x() >= rect.left() && q.x() < rect.right() && q.y() >= rect.top() && q.y() < rect.bottom();
  for (const Box& b : boxes)
    if (q.x() >= b.l && q.x() < b.r && q.y() >= b.t && q.y() < b.b) return true;
  return path.contains(q);
}

bool Region::Impl::Intersects(const QRectF& r) const {
  if (infinite) return true;
  if (isRect) return rect.intersects(r);
  const Box x = FromRect(r.normalized());
  for (const Box& b : boxes)
    if (Overlap(b, x)) return true;
  return path.intersects(r);
}

void Region::Impl::Combine(const Impl& o, CombineMode mode) {
  if (mode == CombineModeReplace) {
    *this = o;
    return;
  }
  if (mode == CombineModeIntersect) {
    if (o.infinite) return;
    if (infinite) { *this = o; return; }
    if (isRect && o.isRect) { SetRect(rect.intersected(o.rect)); return; }
  }
  if (mode == CombineModeUnion) {
    if (infinite) return;
    if (o.infinite) { *this = o; return; }
    if (IsEmpty()) { *this = o; return; }
    if (o.IsEmpty()) return;
  }
  if (mode == CombineModeExclude && o.IsEmpty()) return;
  // The pieces of the result: rectangles, and the path beside them.
  std::vector<Box> boxesOut;
  QPainterPath pathOut;
  auto settle = [&] { Settle(&boxesOut, &pathOut); };
  std::vector<Box> a, b;
  const bool aBoxes = AsBoxes(*this, &a), bBoxes = AsBoxes(o, &b);
  if (aBoxes && bBoxes) {
    switch (mode) {
      case CombineModeIntersect: boxesOut = IntersectBoxes(a, b); break;
      case CombineModeUnion:
        boxesOut = SubtractBoxes(b, a);
        boxesOut.insert(boxesOut.end(), a.begin(), a.end());
        break;
      case CombineModeXor:
        boxesOut = SubtractBoxes(a, b);
        for (const Box& x : SubtractBoxes(b, a)) boxesOut.push_back(x);
        break;
      case CombineModeExclude: boxesOut = SubtractBoxes(a, b); break;
      case CombineModeComplement: boxesOut = SubtractBoxes(b, a); break;
      default: break;
    }
    settle();
    return;
  }
  const bool local = mode == CombineModeIntersect || mode == CombineModeExclude;
  if (local && !aBoxes && bBoxes) {
    // A path (beside rectangles) against rectangles: those combine exactly, the path only
    // with the rectangles that reach it.
    boxesOut = mode == CombineModeIntersect ? IntersectBoxes(boxes, b) : SubtractBoxes(boxes, b);
    std::vector<Box> near = IntersectBoxes(b, {FromRect(path.boundingRect())});
    Coalesce(&near);
    if (!near.empty()) pathOut = Shaped(path, BoxesPath(near), mode);
    else if (mode == CombineModeExclude) pathOut = path;
    settle();
    return;
  }
  if (local && (aBoxes || !isRect) && !bBoxes && o.boxes.empty() && !o.isRect) {
    // Rectangles (beside a path) against a path: their parts outside the path's bounds stay
    // (or go, for an intersection); the parts inside combine with it as one shape, with this
    // region's path. A single rectangle combines whole (the path clipper's shape of the two
    // as before).
    const std::vector<Box>& mine = aBoxes ? a : boxes;
    const QPainterPath own = aBoxes ? QPainterPath() : path;
    if (mine.size() == 1 && own.isEmpty() && !infinite) {
      pathOut = Shaped(isRect ? AsPath() : BoxesPath(mine), o.path, mode);
      settle();
      return;
    }
    const QRectF reach = o.path.boundingRect();
    const Box rb = FromRect(reach);
    std::vector<Box> inside;
    for (const Box& x : mine) {
      if (!Overlap(x, rb)) {
        if (mode == CombineModeExclude) boxesOut.push_back(x);
        continue;
      }
      inside.push_back({std::max(x.l, rb.l), std::max(x.t, rb.t), std::min(x.r, rb.r), std::min(x.b, rb.b)});
      if (mode == CombineModeExclude) SubtractOne(x, rb, &boxesOut);
    }
    Coalesce(&inside);
    QPainterPath shape = own;
    const bool any = !inside.empty() || (!own.isEmpty() && own.boundingRect().intersects(reach));
    for (const Box& x : inside) AddBox(&shape, x);
    if (any) pathOut = Shaped(shape, o.path, mode);
    else if (mode == CombineModeExclude) pathOut = own;
    settle();
    return;
  }
  QPainterPath r = Shaped(AsPath(), o.AsPath(), mode);
  QRectF rr;
  if (PathIsRect(r, &rr)) SetRect(rr);
  else SetPath(r);
}

// The region made of the pieces given (taken from them).
void Region::Impl::Settle(std::vector<Box>* boxesOut, QPainterPath* pathOut) {
  QRectF r;
  if (!pathOut->isEmpty() && PathIsRect(*pathOut, &r) && Finite(r)) {
    if (!r.isEmpty()) boxesOut->push_back(FromRect(r));
    *pathOut = QPainterPath();
  }
  Coalesce(boxesOut);
  if (pathOut->isEmpty() && boxesOut->size() <= 1) {
    const Box b = boxesOut->empty() ? Box{0, 0, 0, 0} : (*boxesOut)[0];
    SetRect(QRectF(b.l, b.t, b.r - b.l, b.b - b.t));
    return;
  }
  infinite = false;
  isRect = false;
  rect = QRectF();
  path = *pathOut;
  boxes.swap(*boxesOut);
}

void Region::Impl::ExcludeRects(const std::vector<QRectF>& rects) {
  std::vector<Box> a, cut;
  cut.reserve(rects.size());
  bool exact = AsBoxes(*this, &a);
  for (const QRectF& q : rects) {
    const QRectF r = q.normalized();
    if (r.isEmpty()) continue;  // cuts nothing
    if (!Finite(r)) exact = false;
    cut.push_back(FromRect(r));
  }
  if (cut.empty()) return;
  if (!exact) {
    // A path or a rectangle that is not finite: one by one, each through the shape road.
    for (const QRectF& q : rects) {
      Impl w;
      w.SetRect(q);
      Combine(w, CombineModeExclude);
    }
    return;
  }
  std::vector<Box> out = SubtractBoxes(std::move(a), cut);
  QPainterPath none;
  Settle(&out, &none);
}

void Region::Impl::Transform(const QTransform& t) {
  if (infinite || t.type() == QTransform::TxNone) return;
  if (isRect && t.type() <= QTransform::TxScale) {
    rect = t.mapRect(rect);
    return;
  }
  if (!isRect && t.type() <= QTransform::TxScale) {
    for (Box& b : boxes) {
      const QPointF p = t.map(QPointF(b.l, b.t)), q = t.map(QPointF(b.r, b.b));
      b = {std::min(p.x(), q.x()), std::min(p.y(), q.y()), std::max(p.x(), q.x()), std::max(p.y(), q.y())};
    }
    if (!path.isEmpty()) path = t.map(path);
    return;
  }
  QPainterPath p = AsPath();
  SetPath(t.map(p));
}

}  // namespace qv
