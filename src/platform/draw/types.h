// Basic types of the drawing layer: status codes, colours, points, sizes, rectangles and the
// enumerations of rendering state. Values and names follow the classic 2-D drawing API that
// the components were written against, so that stored numbers (dash styles, alignments,
// smoothing modes, string-format flags, font styles) keep their meaning.
#pragma once
#include <algorithm>
#include <cstdint>

namespace qv {

using REAL = float;
using INT = int;
using UINT = unsigned int;
using ARGB = std::uint32_t;
using BYTE = std::uint8_t;

// Status codes answered by every drawing operation (never exceptions).
enum Status {
  // Zero is the only success value, so a status tested as a plain boolean is true on failure.
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

// 32-bit ARGB colour, alpha in the high byte.
class Color {
 public:
  // A default colour is opaque black, not transparent.
  constexpr Color() : m_argb(0xFF000000u) {}
  // Explicit, so a bare number never turns into a colour silently; the named constants below need
  // it too, as in Color(Color::Red).
  constexpr explicit Color(ARGB argb) : m_argb(argb) {}
  constexpr Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
  constexpr Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
  constexpr BYTE GetA() const { return BYTE(m_argb >> 24); }
  constexpr BYTE GetR() const { return BYTE(m_argb >> 16); }
  constexpr BYTE GetG() const { return BYTE(m_argb >> 8); }
  constexpr BYTE GetB() const { return BYTE(m_argb); }
  constexpr BYTE GetAlpha() const { return GetA(); }
  constexpr BYTE GetRed() const { return GetR(); }
  constexpr BYTE GetGreen() const { return GetG(); }
  constexpr BYTE GetBlue() const { return GetB(); }
  constexpr ARGB GetValue() const { return m_argb; }
  void SetValue(ARGB argb) { m_argb = argb; }
  // Windows colour form 0x00BBGGRR (alpha dropped) and back (opaque).
  constexpr std::uint32_t ToCOLORREF() const {
    // Red lands in the low byte, the reverse of the ARGB layout: 0xFF112233 becomes 0x00332211.
    return std::uint32_t(GetR()) | (std::uint32_t(GetG()) << 8) | (std::uint32_t(GetB()) << 16);
  }
  // The top byte of the input is ignored and alpha becomes 255, so a trip through ToCOLORREF and
  // back loses any translucency: 0x80112233 returns as 0xFF112233.
  void SetFromCOLORREF(std::uint32_t rgb) {
    m_argb = MakeARGB(255, BYTE(rgb), BYTE(rgb >> 8), BYTE(rgb >> 16));
  }
  // Each byte is widened to the unsigned ARGB type before its shift; left as BYTE it would promote
  // to signed int, and an alpha of 128 or more would not fit there after a shift by 24.
  static constexpr ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
  }
  // Compares all four channels, alpha included, so two fully transparent colours with different
  // RGB parts are unequal.
  constexpr bool operator==(const Color& o) const { return m_argb == o.m_argb; }
  constexpr bool operator!=(const Color& o) const { return m_argb != o.m_argb; }

  enum : ARGB {
    // Green is the half-intensity 0x80 level; full-intensity green is Lime.
    Black = 0xFF000000u, White = 0xFFFFFFFFu, Red = 0xFFFF0000u, Green = 0xFF008000u,
    Lime = 0xFF00FF00u, Blue = 0xFF0000FFu, Yellow = 0xFFFFFF00u, Gray = 0xFF808080u,
    // White with zero alpha, so it does not equal Color(0, 0, 0, 0).
    Transparent = 0x00FFFFFFu,
  };

 private:
  ARGB m_argb;
};

// Sizes are stored as given; negative values are neither rejected nor normalised.
struct SizeF {
  REAL Width = 0, Height = 0;
  SizeF() = default;
  SizeF(REAL w, REAL h) : Width(w), Height(h) {}
  // True only when both sides are exactly zero: a 0 by 5 size is not Empty, although a rectangle
  // of that size has an empty area.
  bool Empty() const { return Width == 0 && Height == 0; }
};

struct Size {
  INT Width = 0, Height = 0;
  Size() = default;
  Size(INT w, INT h) : Width(w), Height(h) {}
};

struct PointF {
  REAL X = 0, Y = 0;
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  PointF operator+(const PointF& o) const { return {X + o.X, Y + o.Y}; }
  PointF operator-(const PointF& o) const { return {X - o.X, Y - o.Y}; }
  // Exact float comparison without tolerance, so points reached by different arithmetic may differ
  // in the last bit, and a NaN coordinate equals nothing.
  bool Equals(const PointF& o) const { return X == o.X && Y == o.Y; }
  bool operator==(const PointF& o) const { return Equals(o); }
};

struct Point {
  INT X = 0, Y = 0;
  Point() = default;
  Point(INT x, INT y) : X(x), Y(y) {}
  bool Equals(const Point& o) const { return X == o.X && Y == o.Y; }
  bool operator==(const Point& o) const { return Equals(o); }
  // Widening to float is implicit, while the way back has no conversion here. Floats hold integers
  // exactly up to 16777216; 16777217 would round to that value.
  operator PointF() const { return PointF(REAL(X), REAL(Y)); }
};

// Holds an origin and a size; right and bottom are derived on demand, so changing X or Y moves the
// whole rectangle instead of stretching it.
struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
  RectF(const PointF& p, const SizeF& s) : X(p.X), Y(p.Y), Width(s.Width), Height(s.Height) {}
  REAL GetLeft() const { return X; }
  REAL GetTop() const { return Y; }
  REAL GetRight() const { return X + Width; }
  REAL GetBottom() const { return Y + Height; }
  // The target is written without a null check, so the caller must pass a valid pointer; the same
  // goes for GetSize.
  void GetLocation(PointF* p) const { *p = PointF(X, Y); }
  void GetSize(SizeF* s) const { *s = SizeF(Width, Height); }
  // Negative sizes count as empty as well. Intersect depends on this, since a gap between its
  // inputs shows up as a negative width or height.
  bool IsEmptyArea() const { return Width <= 0 || Height <= 0; }
  bool Equals(const RectF& r) const {
    return X == r.X && Y == r.Y && Width == r.Width && Height == r.Height;
  }
  bool operator==(const RectF& r) const { return Equals(r); }
  // Left and top edges are inside, right and bottom are outside: with X 10 and Width 20, 10 is
  // contained and 30 is not. Adjoining rectangles therefore never both claim a point on their
  // shared edge.
  bool Contains(REAL x, REAL y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
  bool Contains(const PointF& p) const { return Contains(p.X, p.Y); }
  // Unlike the point test, right and bottom edges may coincide here, so a rectangle contains
  // itself.
  bool Contains(const RectF& r) const {
    return X <= r.X && r.GetRight() <= GetRight() && Y <= r.Y && r.GetBottom() <= GetBottom();
  }
  // The size grows by twice the margin because the origin moves out by one margin: (10, 10, 20,
  // 20) inflated by 5 gives (5, 5, 30, 30). Negative margins shrink it without clamping, so -15
  // leaves a width of -10.
  void Inflate(REAL dx, REAL dy) { X -= dx; Y -= dy; Width += 2 * dx; Height += 2 * dy; }
  void Offset(REAL dx, REAL dy) { X += dx; Y += dy; }
  // Strict comparisons mean that rectangles merely touching do not intersect: (0, 0, 10, 10) and
  // (10, 0, 5, 5) fail on 10 > 10.
  bool IntersectsWith(const RectF& r) const {
    return GetLeft() < r.GetRight() && GetTop() < r.GetBottom() && GetRight() > r.GetLeft() &&
           GetBottom() > r.GetTop();
  }
  // Intersection in place; false (and an empty rectangle) when they do not overlap.
  bool Intersect(const RectF& r) { return Intersect(*this, *this, r); }
  // The overlap runs from the larger left and top to the smaller right and bottom: (0, 0, 10, 10)
  // with (6, 4, 10, 10) gives (6, 4, 4, 6). With (20, 0, 5, 5) instead, the width is 10 - 20 = -10
  // and the answer is false. All edges are read into locals before c is written, so c may be a or
  // b, as the member form needs.
  static bool Intersect(RectF& c, const RectF& a, const RectF& b) {
    REAL r = std::min(a.GetRight(), b.GetRight()), bo = std::min(a.GetBottom(), b.GetBottom());
    REAL l = std::max(a.X, b.X), t = std::max(a.Y, b.Y);
    c = RectF(l, t, r - l, bo - t);
    return !c.IsEmptyArea();
  }
  // Gives the bounding box of both inputs. An empty input is not skipped: its origin still pulls
  // the box, so (0, 0, 0, 0) with (10, 10, 5, 5) gives (0, 0, 15, 15).
  static bool Union(RectF& c, const RectF& a, const RectF& b) {
    REAL r = std::max(a.GetRight(), b.GetRight()), bo = std::max(a.GetBottom(), b.GetBottom());
    REAL l = std::min(a.X, b.X), t = std::min(a.Y, b.Y);
    c = RectF(l, t, r - l, bo - t);
    return !c.IsEmptyArea();
  }
};

// Integer counterpart of RectF with the same edge rules. Edges are plain int sums, so position
// plus size must stay within the int range.
struct Rect {
  INT X = 0, Y = 0, Width = 0, Height = 0;
  Rect() = default;
  Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
  INT GetLeft() const { return X; }
  INT GetTop() const { return Y; }
  INT GetRight() const { return X + Width; }
  INT GetBottom() const { return Y + Height; }
  bool IsEmptyArea() const { return Width <= 0 || Height <= 0; }
  bool Equals(const Rect& r) const {
    return X == r.X && Y == r.Y && Width == r.Width && Height == r.Height;
  }
  bool operator==(const Rect& r) const { return Equals(r); }
  // The far edges are outside, so Rect(0, 0, 3, 2) covers x 0 to 2 and y 0 to 1, exactly 3 * 2
  // integer points.
  bool Contains(INT x, INT y) const { return x >= X && x < X + Width && y >= Y && y < Y + Height; }
  void Inflate(INT dx, INT dy) { X -= dx; Y -= dy; Width += 2 * dx; Height += 2 * dy; }
  void Offset(INT dx, INT dy) { X += dx; Y += dy; }
  bool Intersect(const Rect& r) { return Intersect(*this, *this, r); }
  // c may alias a or b, since it is assigned only after the edges are computed. On a false answer
  // c still holds the raw result, possibly with negative sizes, so test the return value before
  // using it.
  static bool Intersect(Rect& c, const Rect& a, const Rect& b) {
    INT r = std::min(a.GetRight(), b.GetRight()), bo = std::min(a.GetBottom(), b.GetBottom());
    INT l = std::max(a.X, b.X), t = std::max(a.Y, b.Y);
    c = Rect(l, t, r - l, bo - t);
    return !c.IsEmptyArea();
  }
  // As in RectF, an empty rectangle still contributes its position; accumulating bounds should
  // start from the first real rectangle, not from a default one.
  static bool Union(Rect& c, const Rect& a, const Rect& b) {
    INT r = std::max(a.GetRight(), b.GetRight()), bo = std::max(a.GetBottom(), b.GetBottom());
    INT l = std::min(a.X, b.X), t = std::min(a.Y, b.Y);
    c = Rect(l, t, r - l, bo - t);
    return !c.IsEmptyArea();
  }
  // Converts position and size separately, each exact up to 16777216 in magnitude.
  operator RectF() const { return RectF(REAL(X), REAL(Y), REAL(Width), REAL(Height)); }
};

// ---- Rendering state ----
enum QualityMode { QualityModeInvalid = -1, QualityModeDefault = 0, QualityModeLow = 1, QualityModeHigh = 2 };
// Two names share the value 4, so a switch may list only one of them as a case.
enum SmoothingMode {
  SmoothingModeInvalid = -1, SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2, SmoothingModeNone = 3, SmoothingModeAntiAlias = 4,
  SmoothingModeAntiAlias8x4 = 4, SmoothingModeAntiAlias8x8 = 5,
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0, TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2, TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4, TextRenderingHintClearTypeGridFit = 5,
};
enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1, PixelOffsetModeDefault = 0, PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2, PixelOffsetModeNone = 3, PixelOffsetModeHalf = 4,
};
enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };
enum CompositingQuality {
  CompositingQualityInvalid = -1, CompositingQualityDefault = 0, CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2, CompositingQualityGammaCorrected = 3,
  CompositingQualityAssumeLinear = 4,
};
enum InterpolationMode {
  InterpolationModeInvalid = -1, InterpolationModeDefault = 0, InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2, InterpolationModeBilinear = 3, InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5, InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};
// Exclude and Complement are mirror images: with an existing region over 0 to 9 and a new one over
// 5 to 14, Exclude keeps 0 to 4 and Complement keeps 10 to 14.
enum CombineMode {
  CombineModeReplace = 0, CombineModeIntersect = 1, CombineModeUnion = 2, CombineModeXor = 3,
  CombineModeExclude = 4, CombineModeComplement = 5,
};
// Matrix multiplication is not commutative, so the order matters: a prepended transform acts on
// points before the existing one, an appended one after it.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum CoordinateSpace { CoordinateSpaceWorld = 0, CoordinateSpacePage = 1, CoordinateSpaceDevice = 2 };
enum Unit {
  UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5,
  UnitMillimeter = 6,
};
// Alternate fills where the crossing count is odd, Winding where the signed count is not zero. Two
// nested squares drawn in the same direction leave a hole under Alternate and none under Winding.
enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };

// ---- Pens ----
enum DashStyle { DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3, DashStyleDashDotDot = 4, DashStyleCustom = 5 };
// Values agree with the LineCap members of the same shape; 1 is skipped because a square dash cap
// does not exist here.
enum DashCap { DashCapFlat = 0, DashCapRound = 2, DashCapTriangle = 3 };
// Every anchor value has the bit 0x10 set, which separates anchors from the plain caps 0 to 3.
enum LineCap {
  LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2, LineCapTriangle = 3, LineCapNoAnchor = 0x10,
  LineCapSquareAnchor = 0x11, LineCapRoundAnchor = 0x12, LineCapDiamondAnchor = 0x13,
  LineCapArrowAnchor = 0x14,
};
enum LineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
enum PenAlignment { PenAlignmentCenter = 0, PenAlignmentInset = 1 };
// Numbered identically to BrushType, member by member; keep the two in step.
enum PenType { PenTypeSolidColor = 0, PenTypeHatchFill = 1, PenTypeTextureFill = 2, PenTypePathGradient = 3, PenTypeLinearGradient = 4 };
enum BrushType { BrushTypeSolidColor = 0, BrushTypeHatchFill = 1, BrushTypeTextureFill = 2, BrushTypePathGradient = 3, BrushTypeLinearGradient = 4 };
enum LinearGradientMode {
  LinearGradientModeHorizontal = 0, LinearGradientModeVertical = 1,
  LinearGradientModeForwardDiagonal = 2, LinearGradientModeBackwardDiagonal = 3,
};

// ---- Text ----
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3, FontStyleUnderline = 4, FontStyleStrikeout = 8 };
// Near and Far are relative to the reading direction: Near is the left side for left-to-right text
// and the right side for right-to-left text.
enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
// Each flag is a separate bit, to be combined with |: NoWrap with LineLimit is 0x3000. The
// combination is an int in C++, so storing it in this enum type takes a cast.
enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x0001, StringFormatFlagsDirectionVertical = 0x0002,
  StringFormatFlagsNoFitBlackBox = 0x0004, StringFormatFlagsDisplayFormatControl = 0x0020,
  StringFormatFlagsNoFontFallback = 0x0400, StringFormatFlagsMeasureTrailingSpaces = 0x0800,
  StringFormatFlagsNoWrap = 0x1000, StringFormatFlagsLineLimit = 0x2000, StringFormatFlagsNoClip = 0x4000,
};
enum StringTrimming {
  StringTrimmingNone = 0, StringTrimmingCharacter = 1, StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3, StringTrimmingEllipsisWord = 4, StringTrimmingEllipsisPath = 5,
};
enum HotkeyPrefix { HotkeyPrefixNone = 0, HotkeyPrefixShow = 1, HotkeyPrefixHide = 2 };

// ---- Images ----
using PixelFormat = INT;
constexpr PixelFormat PixelFormatUndefined = 0;
// 8bppIndexed always carries a grey palette (index = level); 16bppRGB555 is 5 bits a colour.
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
// Colour channels are premultiplied by alpha: full red at alpha 128 is stored as red 128, not 255
// as in 32bppARGB.
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;
// Bytes per pixel of a format (4 for unknown ones).
constexpr int BytesPerPixel(PixelFormat f) {
  // The fallback also answers 4 for PixelFormatUndefined, so the result cannot serve as a check
  // that a format is supported.
  return f == PixelFormat8bppIndexed ? 1 : f == PixelFormat16bppRGB555 ? 2 : f == PixelFormat24bppRGB ? 3 : 4;
}
// Bit values: reading and writing together is 1 | 2 = 3, which has no name of its own.
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0, ColorMatrixFlagsSkipGrays = 1, ColorMatrixFlagsAltGray = 2 };
enum ColorAdjustType {
  ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1, ColorAdjustTypeBrush = 2,
  ColorAdjustTypePen = 3, ColorAdjustTypeText = 4,
};
// The low two bits count clockwise quarter turns and 4 adds a left-right mirror: Rotate90FlipX is
// 1 + 4 = 5. A top-bottom mirror needs no value of its own, being Rotate180FlipX.
enum RotateFlipType {
  RotateNoneFlipNone = 0, Rotate90FlipNone = 1, Rotate180FlipNone = 2, Rotate270FlipNone = 3,
  RotateNoneFlipX = 4, Rotate90FlipX = 5, Rotate180FlipX = 6, Rotate270FlipX = 7,
};

// Point types of a path (GetPathTypes): a figure starts with Start, then Line or Bezier
// points (Bezier points come in threes: two control points and the end point); the last
// point of a closed figure carries CloseSubpath.
enum PathPointType {
  PathPointTypeStart = 0, PathPointTypeLine = 1, PathPointTypeBezier = 3,
  // Mask a stored type before comparing it, since flags share the byte: 0x83 & 0x07 is 3, a Bezier
  // point that also closes its figure.
  PathPointTypePathTypeMask = 0x07, PathPointTypeDashMode = 0x10, PathPointTypePathMarker = 0x20,
  PathPointTypeCloseSubpath = 0x80,
};

}  // namespace qv
