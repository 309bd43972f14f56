/*
 * Draws small sample pictures that exercise the drawing layer and saves them as PNG files. Each
 * scene function gets a cleared bitmap and a Graphics on it from Canvas, draws with fixed
 * coordinates, adds a caption with Label and hands the bitmap back; the text scene has no caption,
 * since its content is text. RenderSampleScenes runs the scenes in order and pairs each bitmap
 * with a name. WriteSampleScenes turns those names into file names and counts the files saved. The
 * scenes share nothing but the colour constants, so one can be changed without touching the
 * others.
 */
#include "platform/draw/scenes.h"

#include <cmath>
#include <filesystem>

namespace qv {

namespace {

const Color kBack(255, 40, 44, 52), kGrid(255, 70, 74, 82), kWhite(255, 255, 255, 255);

// The Graphics comes back through g as a raw pointer that the caller must delete; the scenes put
// it in a unique_ptr at once. It draws into the bitmap returned here, so that bitmap has to
// outlive it.
std::unique_ptr<Bitmap> Canvas(int w, int h, Graphics** g) {
  auto b = std::make_unique<Bitmap>(w, h, PixelFormat32bppPARGB);
  *g = new Graphics(b.get());
  (*g)->Clear(kBack);
  return b;
}

void Label(Graphics& g, const std::string& text, float x, float y) {
  Font f("Arial", 11, FontStyleRegular, UnitPixel);
  SolidBrush b(Color(255, 200, 200, 200));
  g.DrawString(text, &f, PointF(x, y), &b);
}

// Lines start at 0 and stop short of w and h: width 240 with step 8 ends at x = 232. The step must
// be positive, or the loops never end.
void GridLines(Graphics& g, int w, int h, int step) {
  Pen p(kGrid, 1);
  for (int x = 0; x < w; x += step) g.DrawLine(&p, x, 0, x, h);
  for (int y = 0; y < h; y += step) g.DrawLine(&p, 0, y, w, y);
}

std::unique_ptr<Bitmap> SceneClip() {
  Graphics* gp;
  auto b = Canvas(240, 120, &gp);
  std::unique_ptr<Graphics> g(gp);
  GridLines(*g, 240, 120, 8);
  SolidBrush red(Color(255, 220, 60, 60));
  // One unit is now 8 pixels, the step of the grid, so shape edges at whole units fall on grid
  // lines: the clip below covers pixels 8 to 24 both ways.
  g->ScaleTransform(8, 8);
  g->SetClip(RectF(1, 1, 2, 2));
  g->FillRectangle(&red, RectF(1, 1, 2, 2));
  g->ResetClip();
  // Exclude and xor clips.
  SolidBrush blue(Color(255, 70, 130, 230));
  // The saved state still has no clip. Restoring it after each example keeps one example's clip
  // from cutting the next, while the scale stays in force.
  GraphicsState s = g->Save();
  g->SetClip(RectF(5, 1, 8, 8));
  GraphicsPath hole;
  hole.AddEllipse(7, 3, 4, 4);
  g->SetClip(&hole, CombineModeExclude);
  // 30 by 15 units is the whole 240 by 120 canvas, so the visible shape comes from the clip alone:
  // a square with a round hole about its centre (9, 5).
  g->FillRectangle(&blue, 0, 0, 30, 15);
  g->Restore(s);
  s = g->Save();
  g->SetClip(RectF(15, 1, 6, 6));
  // The squares span 15 to 21 by 1 to 7 and 18 to 24 by 4 to 10; their overlap, 18 to 21 by 4 to
  // 7, stays unpainted.
  g->SetClip(RectF(18, 4, 6, 6), CombineModeXor);
  SolidBrush green(Color(255, 80, 200, 120));
  g->FillRectangle(&green, 0, 0, 30, 15);
  g->Restore(s);
  // The caption is placed in pixels; under the scale, y = 100 would land at 800, far below the
  // canvas.
  g->ResetTransform();
  Label(*g, "clip to self / exclude / xor", 4, 100);
  return b;
}

std::unique_ptr<Bitmap> SceneArcs() {
  Graphics* gp;
  auto b = Canvas(320, 160, &gp);
  std::unique_ptr<Graphics> g(gp);
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  Pen axis(kGrid, 1);
  Pen arc(Color(255, 250, 200, 60), 3);
  SolidBrush pie(Color(160, 90, 160, 250));
  g->DrawLine(&axis, 10, 60, 110, 60);
  g->DrawLine(&axis, 60, 10, 60, 110);
  // The box is centred on the axis cross at (60, 60). Clockwise from +x, the arc runs from (100,
  // 60) down to (60, 100), the lower right quarter.
  g->DrawArc(&arc, 20, 20, 80, 80, 0, 90);
  g->FillPie(&pie, 130, 20, 80, 80, -45, 135);
  Pen el(Color(255, 230, 90, 90), 2);
  g->DrawEllipse(&el, 220, 30, 90, 50);
  // An ellipse that is not a circle shows how the angle is measured. Taken to the actual point, 45
  // degrees ends about 21.9 right of and below the centre (265, 55); taken as the ellipse's
  // parameter it would end near (297, 73).
  g->DrawArc(&arc, 220, 30, 90, 50, 0, 45);
  g->DrawPie(&el, 220, 90, 90, 50, 180, 90);
  Label(*g, "arc 0+90 / pie -45+135 / ellipse arc 0+45", 6, 140);
  return b;
}

std::unique_ptr<Bitmap> SceneSplines() {
  Graphics* gp;
  auto b = Canvas(320, 160, &gp);
  std::unique_ptr<Graphics> g(gp);
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  PointF pts[] = {{20, 100}, {70, 30}, {120, 110}, {170, 40}, {220, 90}};
  const float tensions[] = {0.0f, 0.5f, 1.0f};
  const Color cols[] = {Color(255, 120, 120, 120), Color(255, 250, 200, 60), Color(255, 90, 200, 250)};
  // The curves share their points, so they meet at every dot and differ only between them; tension
  // 0 gives straight segments.
  for (int i = 0; i < 3; ++i) {
    Pen p(cols[i], 2);
    g->DrawCurve(&p, pts, 5, tensions[i]);
  }
  SolidBrush dot(kWhite);
  for (auto& p : pts) g->FillEllipse(&dot, p.X - 3, p.Y - 3, 6.0f, 6.0f);
  PointF cl[] = {{250, 30}, {300, 60}, {280, 120}, {240, 90}};
  SolidBrush fill(Color(140, 230, 90, 90));
  g->FillClosedCurve(&fill, cl, 4);
  Pen cp(kWhite, 1);
  g->DrawClosedCurve(&cp, cl, 4);
  Label(*g, "cardinal splines, tension 0 / 0.5 / 1; closed curve", 6, 140);
  return b;
}

std::unique_ptr<Bitmap> ScenePens() {
  Graphics* gp;
  auto b = Canvas(320, 220, &gp);
  std::unique_ptr<Graphics> g(gp);
  const DashStyle styles[] = {DashStyleSolid, DashStyleDash, DashStyleDot, DashStyleDashDot, DashStyleDashDotDot};
  for (int i = 0; i < 5; ++i) {
    Pen p(Color(255, 250, 200, 60), 2);
    p.SetDashStyle(styles[i]);
    g->DrawLine(&p, 10.0f, 12.0f + 12 * i, 150.0f, 12.0f + 12 * i);
  }
  // Set only after the dashed lines, which are therefore drawn in the default smoothing mode.
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  const LineCap caps[] = {LineCapFlat, LineCapSquare, LineCapRound, LineCapTriangle, LineCapArrowAnchor,
                          LineCapRoundAnchor, LineCapSquareAnchor, LineCapDiamondAnchor};
  for (int i = 0; i < 8; ++i) {
    Pen p(Color(255, 90, 200, 250), 5);
    p.SetStartCap(caps[i]);
    p.SetEndCap(caps[i]);
    g->DrawLine(&p, 180.0f, 12.0f + 14 * i, 300.0f, 12.0f + 14 * i);
  }
  const LineJoin joins[] = {LineJoinMiter, LineJoinBevel, LineJoinRound};
  for (int i = 0; i < 3; ++i) {
    Pen p(Color(255, 230, 90, 90), 10);
    p.SetLineJoin(joins[i]);
    PointF pts[] = {{20.0f + 50 * i, 130}, {50.0f + 50 * i, 80}, {60.0f + 50 * i, 130}};
    g->DrawLines(&p, pts, 3);
  }
  Pen inset(Color(200, 80, 200, 120), 8);
  inset.SetAlignment(PenAlignmentInset);
  Pen thin(kWhite, 1);
  g->DrawRectangle(&inset, 180.0f, 130.0f, 60.0f, 50.0f);
  // The same rectangle in a thin pen, drawn last, marks the true edge against which the inset
  // stroke is judged.
  g->DrawRectangle(&thin, 180.0f, 130.0f, 60.0f, 50.0f);
  Bitmap tex(4, 4, PixelFormat32bppARGB);
  // Blocks of 2 by 2 pixels alternate: (2, 0) gives 1 + 0, odd, so yellow; (2, 2) gives 1 + 1,
  // even, so blue.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) tex.SetPixel(x, y, ((x / 2 + y / 2) % 2) ? Color(255, 250, 200, 60) : Color(255, 60, 60, 200));
  TextureBrush tb(&tex);
  Pen tp(&tb, 6);
  g->DrawEllipse(&tp, 255.0f, 130.0f, 55.0f, 50.0f);
  Label(*g, "dashes / caps / joins / inset / texture pen", 6, 200);
  return b;
}

std::unique_ptr<Bitmap> SceneGradients() {
  Graphics* gp;
  auto b = Canvas(360, 180, &gp);
  std::unique_ptr<Graphics> g(gp);
  const float angles[] = {0, 90, 180, 270};
  for (int i = 0; i < 4; ++i) {
    RectF r(10.0f + 70 * i, 10, 60, 60);
    LinearGradientBrush lg(r, Color(255, 230, 60, 60), Color(255, 60, 90, 230), angles[i]);
    g->FillRectangle(&lg, r);
  }
  g->SetSmoothingMode(SmoothingModeAntiAlias);
  GraphicsPath el;
  el.AddEllipse(10, 80, 100, 70);
  PathGradientBrush pg(&el);
  pg.SetCenterColor(Color(255, 255, 255, 200));
  Color sur(255, 200, 60, 60);
  INT n = 1;
  pg.SetSurroundColors(&sur, &n);
  // Off the ellipse's own centre, (60, 115), so that a brush ignoring the centre point would show.
  pg.SetCenterPoint(PointF(40, 105));
  g->FillPath(&pg, &el);
  GraphicsPath rect;
  rect.AddRectangle(RectF(130, 80, 100, 70));
  PathGradientBrush rg(&rect);
  rg.SetCenterColor(Color(255, 80, 220, 120));
  Color sur2(255, 20, 40, 80);
  rg.SetSurroundColors(&sur2, &n);
  // The centre colour fills an inner area of 0.4 by 0.2 of the rectangle, here 40 by 14, before
  // the blend to the edge begins.
  rg.SetFocusScales(0.4f, 0.2f);
  g->FillPath(&rg, &rect);
  Label(*g, "linear 0/90/180/270, sunburst ellipse and rectangle", 6, 160);
  return b;
}

std::unique_ptr<Bitmap> SceneText() {
  Graphics* gp;
  auto b = Canvas(360, 300, &gp);
  std::unique_ptr<Graphics> g(gp);
  g->SetTextRenderingHint(TextRenderingHintAntiAlias);
  const char* fams[] = {"Arial", "Arial Black", "Tahoma", "Verdana", "Courier New", "Times New Roman"};
  SolidBrush white(kWhite);
  Pen box(Color(255, 90, 200, 250), 1);
  float y = 6;
  for (const char* f : fams) {
    Font font(f, 14, FontStyleRegular, UnitPixel);
    RectF m;
    // Measured from the same origin as the text drawn below, so the box shows how well measuring
    // and drawing agree.
    g->MeasureString(std::string(f) + " Quorvane 0123", &font, PointF(8, y), nullptr, &m);
    g->DrawRectangle(&box, m);
    g->DrawString(std::string(f) + " Quorvane 0123", &font, PointF(8, y), &white);
    y += 22;
  }
  Font marlett("Marlett", 16, FontStyleRegular, UnitPixel);
  g->DrawString("3456ar", &marlett, PointF(8, y), &white);
  Font styled("Arial", 14, FontStyleBold | FontStyleItalic | FontStyleUnderline, UnitPixel);
  g->DrawString("bold italic underline", &styled, PointF(120, y), &white);
  y += 26;
  // Alignment in a layout rectangle.
  Font small("Arial", 12, FontStyleRegular, UnitPixel);
  const StringAlignment al[] = {StringAlignmentNear, StringAlignmentCenter, StringAlignmentFar};
  for (int i = 0; i < 3; ++i) {
    StringFormat sf;
    sf.SetAlignment(al[i]);
    // Runs against the horizontal alignment: near with far, centre with centre, far with near.
    sf.SetLineAlignment(al[2 - i]);
    RectF r(8.0f + 115 * i, y, 105, 50);
    g->DrawRectangle(&box, r);
    g->DrawString("aligned text that wraps", &small, r, &sf, &white);
  }
  y += 60;
  StringFormat ell;
  ell.SetTrimming(StringTrimmingEllipsisCharacter);
  // Without this the caption could wrap at a space instead of being trimmed on its one line.
  ell.SetFormatFlags(StringFormatFlagsNoWrap);
  RectF er(8, y, 120, 18);
  g->DrawRectangle(&box, er);
  g->DrawString("A long caption that does not fit", &small, er, &ell, &white);
  StringFormat vert(StringFormatFlagsDirectionVertical);
  RectF vr(300, 140, 40, 150);
  g->DrawRectangle(&box, vr);
  g->DrawString("vertical text", &small, vr, &vert, &white);
  return b;
}

std::unique_ptr<Bitmap> SceneImages() {
  Graphics* gp;
  auto b = Canvas(320, 130, &gp);
  std::unique_ptr<Graphics> g(gp);
  Bitmap src(8, 8, PixelFormat32bppARGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      src.SetPixel(x, y, Color(255, BYTE(x * 32), BYTE(y * 32), BYTE(255 - x * 16)));
  g->SetInterpolationMode(InterpolationModeNearestNeighbor);
  g->DrawImage(&src, RectF(10, 10, 64, 64));
  g->SetInterpolationMode(InterpolationModeBilinear);
  g->DrawImage(&src, RectF(84, 10, 64, 64));
  // Starts as all zeros. Rows are input channels and columns outputs, so the three colour columns
  // get the same weighted sum: red 224, green 0, blue 143 gives about 83 in each. The weights add
  // up to 1, which keeps white white.
  ColorMatrix grey{};
  for (int i = 0; i < 3; ++i) {
    grey.m[0][i] = 0.299f;
    grey.m[1][i] = 0.587f;
    grey.m[2][i] = 0.114f;
  }
  // Carries alpha through; left at zero, the picture would be fully transparent.
  grey.m[3][3] = 1;
  grey.m[4][4] = 1;
  ImageAttributes ia;
  ia.SetColorMatrix(&grey);
  g->DrawImage(&src, RectF(158, 10, 64, 64), 0, 0, 8, 8, UnitPixel, &ia);
  ColorMatrix half = ColorMatrix::Identity();
  half.m[3][3] = 0.5f;
  ImageAttributes ha;
  ha.SetColorMatrix(&half);
  // Only the middle 4 by 4 source pixels are used, each stretched to 16 by 16.
  g->DrawImage(&src, RectF(232, 10, 64, 64), 2, 2, 4, 4, UnitPixel, &ha);
  Label(*g, "nearest / bilinear / grey matrix / alpha 0.5 of a part", 6, 100);
  return b;
}

}  // namespace

// Names become file names in WriteSampleScenes, so they must be unique, or a later picture would
// overwrite an earlier one.
std::vector<DrawScene> RenderSampleScenes() {
  std::vector<DrawScene> out;
  out.push_back({"clip", SceneClip()});
  out.push_back({"arcs", SceneArcs()});
  out.push_back({"splines", SceneSplines()});
  out.push_back({"pens", ScenePens()});
  out.push_back({"gradients", SceneGradients()});
  out.push_back({"text", SceneText()});
  out.push_back({"images", SceneImages()});
  return out;
}

// Returns the number of files saved, 0 when there is no PNG encoder. An error in creating the
// directory is not reported by itself; it shows as saves that fail and are not counted.
int WriteSampleScenes(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  CLSID png;
  if (FindImageEncoder("image/png", &png) < 0) return 0;
  int n = 0;
  for (auto& s : RenderSampleScenes())
    if (s.bitmap->Save(dir + "/" + s.name + ".png", &png) == Ok) ++n;
  return n;
}

}  // namespace qv
