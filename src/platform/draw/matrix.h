// 3x2 affine matrix of the drawing layer, row-vector convention: a point (x, y) maps to
// (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy). Operations take a MatrixOrder: Prepend (the
// default) applies the new operation before the existing transform, Append after it.
#pragma once
#include "platform/draw/types.h"

namespace qv {

class Matrix {
 public:
  Matrix() = default;  // identity
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  // Maps rect to the parallelogram whose corners are pts[0] (top-left), pts[1] (top-right)
  // and pts[2] (bottom-left).
  Matrix(const RectF& rect, const PointF* pts);

  Matrix* Clone() const { return new Matrix(*this); }
  // Elements in the order m11, m12, m21, m22, dx, dy.
  Status GetElements(REAL* m) const;
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  REAL OffsetX() const { return m_[4]; }
  REAL OffsetY() const { return m_[5]; }
  Status Reset();
  Status Multiply(const Matrix* other, MatrixOrder order = MatrixOrderPrepend);
  Status Translate(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
  Status Scale(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  // Degrees, clockwise on a y-down surface.
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend);
  Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend);
  Status Shear(REAL shx, REAL shy, MatrixOrder order = MatrixOrderPrepend);
  Status Invert();  // InvalidParameter when singular
  Status TransformPoints(PointF* pts, INT count = 1) const;
  Status TransformPoints(Point* pts, INT count = 1) const;  // rounded
  // Vectors ignore the translation.
  Status TransformVectors(PointF* pts, INT count = 1) const;
  Status TransformVectors(Point* pts, INT count = 1) const;
  bool IsInvertible() const;
  bool IsIdentity() const;
  bool Equals(const Matrix* other) const;
  Status GetLastStatus() const { return Ok; }

  // Raw access: m11, m12, m21, m22, dx, dy.
  const REAL* Data() const { return m_; }
  PointF Map(const PointF& p) const {
    return PointF(p.X * m_[0] + p.Y * m_[2] + m_[4], p.X * m_[1] + p.Y * m_[3] + m_[5]);
  }

 private:
  // this = a * b in row-vector terms (apply a, then b).
  void SetProduct(const REAL* a, const REAL* b);
  void Combine(const REAL* op, MatrixOrder order);
  REAL m_[6] = {1, 0, 0, 1, 0, 0};
};

// Colour matrix: 5x5, row-vector convention on (r, g, b, a, 1) in 0..1:
// out[j] = sum_i in[i] * m[i][j]; row 4 adds constant offsets.
struct ColorMatrix {
  REAL m[5][5];
  static ColorMatrix Identity() {
    ColorMatrix c{};
    for (int i = 0; i < 5; ++i) c.m[i][i] = 1;
    return c;
  }
};

}  // namespace qv
