/*
 * Builds and applies 2D affine transforms held as six REALs in m_. Translate, Scale, Rotate, Shear
 * and Multiply express their operation as six elements and pass it to Combine, which picks the
 * operand order and lets SetProduct write the result. Methods that return InvalidParameter do so
 * before writing, so a refused call leaves the matrix and the points as they were.
 */
#include "platform/draw/matrix.h"

#include <cmath>

namespace qv {

Matrix::Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  SetElements(m11, m12, m21, m22, dx, dy);
}

// A zero-sized rect or null pts leaves the identity set by the member initialiser, because the
// edge vectors are divided by width and height. For rect (10, 20, 100, 50) and pts (0,0), (200,0),
// (0,50), ux is 2, vy is 1 and both offsets are -20, so corner (10, 20) lands on (0, 0).
Matrix::Matrix(const RectF& r, const PointF* pts) {
  // Unit square -> parallelogram, after rect -> unit square.
  if (r.Width == 0 || r.Height == 0 || !pts) return;
  REAL ux = (pts[1].X - pts[0].X) / r.Width, uy = (pts[1].Y - pts[0].Y) / r.Width;
  REAL vx = (pts[2].X - pts[0].X) / r.Height, vy = (pts[2].Y - pts[0].Y) / r.Height;
  m_[0] = ux; m_[1] = uy; m_[2] = vx; m_[3] = vy;
  m_[4] = pts[0].X - r.X * ux - r.Y * vx;
  m_[5] = pts[0].Y - r.X * uy - r.Y * vy;
}

Status Matrix::GetElements(REAL* m) const {
  if (!m) return InvalidParameter;
  for (int i = 0; i < 6; ++i) m[i] = m_[i];
  return Ok;
}

Status Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  m_[0] = m11; m_[1] = m12; m_[2] = m21; m_[3] = m22; m_[4] = dx; m_[5] = dy;
  return Ok;
}

Status Matrix::Reset() { return SetElements(1, 0, 0, 1, 0, 0); }

void Matrix::SetProduct(const REAL* a, const REAL* b) {
  // Row vectors: p * A * B.
  REAL r[6];
  r[0] = a[0] * b[0] + a[1] * b[2];
  r[1] = a[0] * b[1] + a[1] * b[3];
  r[2] = a[2] * b[0] + a[3] * b[2];
  r[3] = a[2] * b[1] + a[3] * b[3];
  r[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  r[5] = a[4] * b[1] + a[5] * b[3] + b[5];
  // The product is gathered in r first because an operand may be m_ itself, as when Multiply is
  // given this same matrix.
  for (int i = 0; i < 6; ++i) m_[i] = r[i];
}

// With Translate(10, 0) followed by Scale(2, 2), Prepend sends x = 1 to 2 and then 12, while
// Append sends it to 11 and then 22.
void Matrix::Combine(const REAL* op, MatrixOrder order) {
  REAL cur[6];
  for (int i = 0; i < 6; ++i) cur[i] = m_[i];
  if (order == MatrixOrderPrepend)
    SetProduct(op, cur);  // the operation first
  else
    SetProduct(cur, op);
}

Status Matrix::Multiply(const Matrix* other, MatrixOrder order) {
  if (!other) return InvalidParameter;
  Combine(other->m_, order);
  return Ok;
}

Status Matrix::Translate(REAL dx, REAL dy, MatrixOrder order) {
  const REAL op[6] = {1, 0, 0, 1, dx, dy};
  Combine(op, order);
  return Ok;
}

Status Matrix::Scale(REAL sx, REAL sy, MatrixOrder order) {
  const REAL op[6] = {sx, 0, 0, sy, 0, 0};
  Combine(op, order);
  return Ok;
}

Status Matrix::Rotate(REAL angle, MatrixOrder order) {
  double rad = double(angle) * M_PI / 180.0;
  REAL c = REAL(std::cos(rad)), s = REAL(std::sin(rad));
  // Exact values for quarter turns keep integer geometry exact.
  double q = std::fmod(double(angle), 90.0);
  // In floating point cos(90 degrees) is a tiny nonzero number; rounding makes it exactly 0.
  // Negative quarter turns pass too, since -0.0 == 0.
  if (q == 0) {
    c = REAL(std::lround(std::cos(rad)));
    s = REAL(std::lround(std::sin(rad)));
  }
  const REAL op[6] = {c, s, -s, c, 0, 0};
  Combine(op, order);
  return Ok;
}

// The steps are appended so that they run as written: centre to origin, turn, move back. The
// caller's order only decides on which side the finished rotation joins this matrix.
Status Matrix::RotateAt(REAL angle, const PointF& c, MatrixOrder order) {
  Matrix r;
  r.Translate(-c.X, -c.Y, MatrixOrderAppend);
  r.Rotate(angle, MatrixOrderAppend);
  r.Translate(c.X, c.Y, MatrixOrderAppend);
  return Multiply(&r, order);
}

Status Matrix::Shear(REAL shx, REAL shy, MatrixOrder order) {
  const REAL op[6] = {1, shy, shx, 1, 0, 0};
  Combine(op, order);
  return Ok;
}

Status Matrix::Invert() {
  double det = double(m_[0]) * m_[3] - double(m_[1]) * m_[2];
  if (det == 0 || !std::isfinite(det)) return InvalidParameter;
  // Everything is worked out in double from the old elements before SetElements overwrites them.
  // For x -> 2x + 10, a is 0.5 and e is -(10 * 0.5) = -5, giving x -> 0.5x - 5.
  double a = m_[3] / det, b = -m_[1] / det, c = -m_[2] / det, d = m_[0] / det;
  double e = -(m_[4] * a + m_[5] * c), f = -(m_[4] * b + m_[5] * d);
  SetElements(REAL(a), REAL(b), REAL(c), REAL(d), REAL(e), REAL(f));
  return Ok;
}

Status Matrix::TransformPoints(PointF* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) pts[i] = Map(pts[i]);
  return Ok;
}

Status Matrix::TransformPoints(Point* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    PointF p = Map(PointF(REAL(pts[i].X), REAL(pts[i].Y)));
    // lround takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    pts[i] = Point(INT(std::lround(p.X)), INT(std::lround(p.Y)));
  }
  return Ok;
}

Status Matrix::TransformVectors(PointF* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    PointF p = pts[i];
    pts[i] = PointF(p.X * m_[0] + p.Y * m_[2], p.X * m_[1] + p.Y * m_[3]);
  }
  return Ok;
}

Status Matrix::TransformVectors(Point* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i) {
    double x = pts[i].X, y = pts[i].Y;
    pts[i] = Point(INT(std::lround(x * m_[0] + y * m_[2])), INT(std::lround(x * m_[1] + y * m_[3])));
  }
  return Ok;
}

// Uses the same test as Invert, so true means Invert will succeed.
bool Matrix::IsInvertible() const {
  double det = double(m_[0]) * m_[3] - double(m_[1]) * m_[2];
  return det != 0 && std::isfinite(det);
}

// The comparison is exact: a matrix that rounding has left slightly off is not an identity.
bool Matrix::IsIdentity() const {
  return m_[0] == 1 && m_[1] == 0 && m_[2] == 0 && m_[3] == 1 && m_[4] == 0 && m_[5] == 0;
}

bool Matrix::Equals(const Matrix* o) const {
  if (!o) return false;
  for (int i = 0; i < 6; ++i)
    if (m_[i] != o->m_[i]) return false;
  return true;
}

}  // namespace qv
