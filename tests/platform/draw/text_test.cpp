// Fonts, font substitution, string formats, measuring and drawing text headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <strings.h>

#include <thread>

#include "draw_test_util.h"

using namespace qv;
using drawtest::Painted;

namespace {

// Bounding box of the painted pixels; false when nothing is painted.
bool InkBounds(const Bitmap& b, Rect* r) {
  // The minima start at the largest int and the maxima at -1, so the first painted pixel replaces
  // all four, and x1 stays -1 only if no pixel has any alpha.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (int y = 0; y < int(b.GetHeight()); ++y)
    for (int x = 0; x < int(b.GetWidth()); ++x)
      if (drawtest::Px(b, x, y).GetA() > 0) {
        x0 = std::min(x0, x); y0 = std::min(y0, y);
        x1 = std::max(x1, x); y1 = std::max(y1, y);
      }
  // An empty bitmap leaves *r untouched, so callers assert the result before using the rectangle.
  // Otherwise the inclusive edges become a size by adding 1: painted columns 3 to 7 give width 5
  // and a right edge of 8, one past the last painted column.
  if (x1 < 0) return false;
  *r = Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  return true;
}

}  // namespace

TEST(DrawText, WindowsFamiliesResolveToInstalledFaces) {
  ASSERT_TRUE(DrawStartup());
  EXPECT_EQ(ResolveFontFamily("Arial"), "Liberation Sans");
  // The lookup ignores case.
  EXPECT_EQ(ResolveFontFamily("arial"), "Liberation Sans");
  EXPECT_EQ(ResolveFontFamily("Courier New"), "Liberation Mono");
  EXPECT_EQ(ResolveFontFamily("Times New Roman"), "Liberation Serif");
  EXPECT_EQ(ResolveFontFamily("Tahoma"), "DejaVu Sans");
  EXPECT_EQ(ResolveFontFamily("Verdana"), "DejaVu Sans");
  // Any non-empty substitute is accepted for this family, unlike the exact faces required above.
  EXPECT_FALSE(ResolveFontFamily("Arial Black").empty());
  // A name that is itself an installed face resolves to itself instead of going through a
  // substitution.
  EXPECT_EQ(ResolveFontFamily("DejaVu Serif"), "DejaVu Serif");
  EXPECT_EQ(ResolveFontFamily("No Such Family 42"), "");
  FontFamily marlett("Marlett");
  EXPECT_TRUE(marlett.IsAvailable());
  EXPECT_TRUE(marlett.IsSymbolFamily());
  // A failed lookup is recorded in the object's status, and the object still reports the name it
  // was asked for.
  FontFamily missing("No Such Family 42");
  EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);
  std::string name;
  missing.GetFamilyName(&name);
  EXPECT_EQ(name, "No Such Family 42");

  InstalledFontCollection fonts;
  // The list must hold the Windows names that are only substituted as well as the faces really
  // installed.
  auto names = fonts.FamilyNames();
  for (const char* want : {"Arial", "Arial Black", "Courier New", "Tahoma", "Times New Roman", "Verdana",
                           "Liberation Sans", "DejaVu Sans"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  // The order ignores case. The comparison is strict, as std::is_sorted requires, so names that
  // differ only in case may stand in either order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }));
  // The caller supplies the array and its capacity, and GetFamilies reports through found how many
  // entries it filled.
  std::vector<FontFamily> fams(names.size());
  INT found = 0;
  ASSERT_EQ(fonts.GetFamilies(INT(fams.size()), fams.data(), &found), Ok);
  EXPECT_EQ(found, fonts.GetFamilyCount());
}

TEST(DrawText, ArialIsMetricCompatible) {
  ASSERT_TRUE(DrawStartup());
  Bitmap bmp(10, 10);
  Graphics g(&bmp);
  // With an em of 2048 pixels, one font design unit is one pixel, so measured widths can be
  // compared directly with the advances in the table below.
  Font f("Arial", 2048, FontStyleRegular, UnitPixel);
  // Advance widths of Arial in units of a 2048 em: M 1706, space 569, i 455.
  struct Case {
    const char* text;
    float advance;
  } cases[] = {{"M", 1706}, {"i", 455}, {"MM", 3412}};
  for (auto& c : cases) {
    RectF box;
    // The typographic format leaves out the side padding. The default format would add a sixth of
    // the em twice, about 683 pixels here, and hide the advance. "MM" must be exactly two
    // advances, 2 * 1706 = 3412, within the tolerance.
    g.MeasureString(c.text, &f, PointF(0, 0), StringFormat::GenericTypographic(), &box);
    EXPECT_NEAR(box.Width, c.advance, 3) << c.text;
  }
  // Line spacing of Arial: 2355 units (1.15 em).
  EXPECT_NEAR(f.GetHeight(96.0f), 2355, 4);
  // The family reports the same metrics in design units, with no font size involved.
  FontFamily fam("Arial");
  EXPECT_EQ(fam.GetEmHeight(), 2048u);
  EXPECT_NEAR(double(fam.GetLineSpacing()), 2355, 4);
}

TEST(DrawText, UnitsStylesAndPadding) {
  ASSERT_TRUE(DrawStartup());
  // Points convert at 96 dpi: 12 * 96 / 72 = 16 pixels. Pixel sizes pass through unchanged, and
  // one inch is 96.
  EXPECT_FLOAT_EQ(Font("Arial", 12, FontStyleRegular, UnitPoint).EmPixels(), 16);
  EXPECT_FLOAT_EQ(Font("Arial", 12, FontStyleRegular, UnitPixel).EmPixels(), 12);
  EXPECT_FLOAT_EQ(Font("Arial", 1, FontStyleRegular, UnitInch).EmPixels(), 96);
  Font f("Arial", 12, FontStyleBold | FontStyleItalic, UnitPoint);
  EXPECT_EQ(f.GetStyle(), FontStyleBoldItalic);
  EXPECT_EQ(f.GetUnit(), UnitPoint);
  EXPECT_FLOAT_EQ(f.GetSize(), 12);

  // A cell height of 16 pixels (Courier New's cell is 1.133 em).
  Font cellFont = Font::FromCellHeight("Courier New", 16);
  // The cell height includes ascent and descent, so the em comes out smaller than the cell: 16 /
  // 1.1328 is about 14.12 pixels.
  EXPECT_NEAR(cellFont.EmPixels(), 16 / 1.1328f, 0.1f);
  EXPECT_EQ(cellFont.GetUnit(), UnitPixel);

  Bitmap bmp(10, 10);
  Graphics g(&bmp);
  Font regular("Arial", 30, FontStyleRegular, UnitPixel);
  Font bold("Arial", 30, FontStyleBold, UnitPixel);
  RectF typo, def, b;
  g.MeasureString("Quorvane", &regular, PointF(0, 0), StringFormat::GenericTypographic(), &typo);
  g.MeasureString("Quorvane", &regular, PointF(0, 0), nullptr, &def);
  g.MeasureString("Quorvane", &bold, PointF(0, 0), nullptr, &b);
  // The default format pads a sixth of the em on each side.
  EXPECT_NEAR(def.Width - typo.Width, 10.0f, 0.01f);
  // One line of text is as tall as the font's line spacing at 96 dpi.
  EXPECT_NEAR(def.Height, regular.GetHeight(96.0f), 0.01f);
  EXPECT_GT(b.Width, def.Width);
  SizeF sz;
  // A zero layout size means no limit, so the text is neither wrapped nor cut and the width equals
  // that of the point overload.
  ASSERT_EQ(g.MeasureString("Quorvane", &regular, SizeF(0, 0), nullptr, &sz), Ok);
  EXPECT_FLOAT_EQ(sz.Width, def.Width);
  // Empty text measures as zero in both directions: neither the side padding nor a line height is
  // added.
  RectF empty;
  g.MeasureString("", &regular, PointF(5, 5), nullptr, &empty);
  EXPECT_EQ(empty.Width, 0);
  EXPECT_EQ(empty.Height, 0);
}

TEST(DrawText, DrawnPixelsLieInsideTheMeasuredBox) {
  ASSERT_TRUE(DrawStartup());
  struct Case {
    const char* family;
    INT style;
    StringAlignment h, v;
    const char* text;
  } cases[] = {
      {"Arial", FontStyleRegular, StringAlignmentNear, StringAlignmentNear, "Quorvane gyp"},
      {"Arial Black", FontStyleRegular, StringAlignmentCenter, StringAlignmentCenter, "Panel"},
      {"Times New Roman", FontStyleItalic, StringAlignmentFar, StringAlignmentFar, "fjord"},
      {"Courier New", FontStyleBold, StringAlignmentCenter, StringAlignmentNear, "two\nlines"},
      {"Tahoma", FontStyleRegular, StringAlignmentNear, StringAlignmentCenter, "words that wrap in the box"},
  };
  for (auto& c : cases) {
    // Each case draws on a fresh bitmap, so ink from an earlier case cannot widen the bounds.
    Bitmap bmp(200, 120, PixelFormat32bppARGB);
    Graphics g(&bmp);
    g.SetTextRenderingHint(TextRenderingHintAntiAlias);
    Font font(c.family, 20, c.style, UnitPixel);
    StringFormat sf;
    sf.SetAlignment(c.h);
    sf.SetLineAlignment(c.v);
    // The layout spans x 10 to 190 and y 10 to 110, with its centre at (100, 60); the alignment
    // checks below use these numbers. The 10 pixel margin leaves room for stray ink to show up.
    RectF layout(10, 10, 180, 100);
    SolidBrush black(Color(255, 0, 0, 0));
    ASSERT_EQ(g.DrawString(c.text, &font, layout, &sf, &black), Ok);
    RectF box;
    INT fitted = 0, lines = 0;
    // Measuring takes the same text, font, layout and format as drawing; otherwise the box and the
    // ink could not be compared.
    ASSERT_EQ(g.MeasureString(c.text, &font, layout, &sf, &box, &fitted, &lines), Ok);
    Rect ink;
    ASSERT_TRUE(InkBounds(bmp, &ink)) << c.family;
    // The box has fractional edges while ink is counted in whole pixels, so the box is rounded
    // outwards: with an edge at 12.4, a partly covered pixel in column 12 is still inside.
    EXPECT_GE(ink.X, int(std::floor(box.X))) << c.family;
    EXPECT_GE(ink.Y, int(std::floor(box.Y))) << c.family;
    EXPECT_LE(ink.GetRight(), int(std::ceil(box.GetRight()))) << c.family;
    EXPECT_LE(ink.GetBottom(), int(std::ceil(box.GetBottom()))) << c.family;
    // All characters must fit, and the line break counts as one: "two\nlines" gives 9.
    EXPECT_EQ(fitted, INT(std::string(c.text).size())) << c.family;
    EXPECT_GE(lines, 1);
    // The box sits where the alignment puts it.
    if (c.h == StringAlignmentCenter) {
      EXPECT_NEAR(box.X + box.Width / 2, 100, 0.01);
    }
    if (c.h == StringAlignmentFar) {
      EXPECT_NEAR(box.GetRight(), 190, 0.01);
    }
    if (c.v == StringAlignmentFar) {
      EXPECT_NEAR(box.GetBottom(), 110, 0.01);
    }
    if (c.v == StringAlignmentCenter) {
      EXPECT_NEAR(box.Y + box.Height / 2, 60, 0.01);
    }
  }
}

TEST(DrawText, StringFormatFlagsAndTrimming) {
  ASSERT_TRUE(DrawStartup());
  Bitmap bmp(10, 10);
  Graphics g(&bmp);
  Font font("Arial", 16, FontStyleRegular, UnitPixel);
  const std::string text = "several words that need more than one line";
  RectF box;
  INT lines = 0;
  g.MeasureString(text, &font, RectF(0, 0, 100, 400), nullptr, &box, nullptr, &lines);
  EXPECT_GT(lines, 2);
  EXPECT_LE(box.Width, 100);
  StringFormat nowrap(StringFormatFlagsNoWrap);
  g.MeasureString(text, &font, RectF(0, 0, 100, 400), &nowrap, &box, nullptr, &lines);
  EXPECT_EQ(lines, 1);
  // Line limit keeps whole lines only; fitted characters stop there.
  StringFormat limit(StringFormatFlagsLineLimit);
  INT fitted = 0;
  // A line of this font is about 1.15 * 16 = 18.4 pixels high. Two lines take 36.8 and fit in 40,
  // while a third would need 55.2.
  g.MeasureString(text, &font, RectF(0, 0, 100, 40), &limit, &box, &fitted, &lines);
  EXPECT_EQ(lines, 2);
  EXPECT_LT(fitted, INT(text.size()));
  // Ellipsis trimming stays inside the layout width.
  StringFormat ell(StringFormatFlagsNoWrap);
  ell.SetTrimming(StringTrimmingEllipsisCharacter);
  g.MeasureString(text, &font, RectF(0, 0, 100, 20), &ell, &box);
  EXPECT_LE(box.Width, 100.01f);
  // The bitmap is 20 pixels wider than the layout, so text running past the right edge would be
  // visible to InkBounds.
  Bitmap out(120, 30, PixelFormat32bppARGB);
  Graphics go(&out);
  SolidBrush black(Color(255, 0, 0, 0));
  go.DrawString(text, &font, RectF(0, 0, 100, 20), &ell, &black);
  Rect ink;
  ASSERT_TRUE(InkBounds(out, &ink));
  EXPECT_LE(ink.GetRight(), 100);
  // Right to left: near alignment starts at the right edge.
  StringFormat rtl(StringFormatFlagsDirectionRightToLeft);
  // No alignment is set, so this relies on near being the default.
  g.MeasureString("abc", &font, RectF(0, 0, 200, 30), &rtl, &box);
  EXPECT_NEAR(box.GetRight(), 200, 0.01);
  // Vertical text: the box is taller than wide.
  StringFormat vert(StringFormatFlagsDirectionVertical);
  g.MeasureString("vertical", &font, RectF(0, 0, 30, 200), &vert, &box);
  EXPECT_GT(box.Height, box.Width);
  EXPECT_GE(box.X, 0);
  EXPECT_LE(box.GetRight(), 30.01f);
  // A point origin with centre alignment centres the text on the point.
  StringFormat centre;
  // A point gives no width to centre within, so the point itself becomes the middle of the box.
  centre.SetAlignment(StringAlignmentCenter);
  g.MeasureString("mid", &font, PointF(50, 10), &centre, &box);
  EXPECT_NEAR(box.X + box.Width / 2, 50, 0.01);
  // Clipping to the layout rectangle unless NoClip.
  Bitmap clip(100, 40, PixelFormat32bppARGB);
  Graphics gc(&clip);
  // Eight W's at 16 pixels need roughly 120 pixels, far more than the 30 allowed, and nowrap keeps
  // them on one line, so only clipping can hold the ink back.
  gc.DrawString("WWWWWWWW", &font, RectF(0, 0, 30, 20), &nowrap, &black);
  ASSERT_TRUE(InkBounds(clip, &ink));
  EXPECT_LE(ink.GetRight(), 30);
}

TEST(DrawText, CodePageTextSymbolsAndTransforms) {
  ASSERT_TRUE(DrawStartup());
  Bitmap bmp(200, 100, PixelFormat32bppARGB);
  Graphics g(&bmp);
  Font font("Arial", 20, FontStyleRegular, UnitPixel);
  RectF a, b;
  // The hex escape ends at "t" because that is not a hex digit; a letter from a to f there would
  // be read as part of the escape.
  g.MeasureString("\xE9t\xE9", &font, PointF(0, 0), nullptr, &a);  // "été" in the 8-bit code page
  g.MeasureString("ete", &font, PointF(0, 0), nullptr, &b);
  // An accented e advances as far as a plain one, so bytes decoded as other characters would show
  // up as a different width.
  EXPECT_NEAR(a.Width, b.Width, 0.5);
  // Marlett letters become symbols that draw.
  Font marlett("Marlett", 20, FontStyleRegular, UnitPixel);
  SolidBrush black(Color(255, 0, 0, 0));
  ASSERT_EQ(g.DrawString("6", &marlett, PointF(10, 10), &black), Ok);
  Rect ink;
  ASSERT_TRUE(InkBounds(bmp, &ink));
  // A world transform scales text in world units.
  Bitmap s(300, 150, PixelFormat32bppARGB);
  Graphics gs(&s);
  // The position is scaled along with the glyph, so only the heights are compared below. The
  // tolerance of 2 absorbs antialiased edge rows.
  gs.ScaleTransform(2, 2);
  gs.DrawString("H", &font, PointF(10, 10), &black);
  Rect big;
  ASSERT_TRUE(InkBounds(s, &big));
  Bitmap n(300, 150, PixelFormat32bppARGB);
  Graphics gn(&n);
  gn.DrawString("H", &font, PointF(10, 10), &black);
  Rect small;
  ASSERT_TRUE(InkBounds(n, &small));
  EXPECT_NEAR(big.Height, 2 * small.Height, 2);
  // Text paths: the outlines of the glyphs.
  GraphicsPath p;
  FontFamily fam("Arial");
  // The letter O has an outer and an inner contour, both curved, which takes more than 8 points.
  ASSERT_EQ(p.AddString("O", &fam, FontStyleRegular, 40, PointF(0, 0), nullptr), Ok);
  EXPECT_GT(p.GetPointCount(), 8);
  RectF pb;
  p.GetBounds(&pb);
  EXPECT_GT(pb.Height, 20);
}

TEST(DrawText, RenderingHintsAndBadFonts) {
  ASSERT_TRUE(DrawStartup());
  Bitmap bmp(100, 40, PixelFormat32bppARGB);
  Graphics g(&bmp);
  g.SetTextRenderingHint(TextRenderingHintSingleBitPerPixelGridFit);
  Font font("Arial", 20, FontStyleRegular, UnitPixel);
  SolidBrush black(Color(255, 0, 0, 0));
  ASSERT_EQ(g.DrawString("Wave", &font, PointF(2, 2), &black), Ok);
  int partial = 0, full = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) {
      int a = drawtest::Px(bmp, x, y).GetA();
      // Each comparison adds 0 or 1. Single-bit rendering must leave every pixel fully transparent
      // or fully opaque, so partial has to stay 0.
      partial += a > 0 && a < 255;
      full += a == 255;
    }
  EXPECT_EQ(partial, 0);
  // A blank bitmap would also have no partial pixels; this count proves that text was drawn.
  EXPECT_GT(full, 50);
  // Sizes that are not positive numbers are refused; unknown families still draw.
  Font zero("Arial", 0, FontStyleRegular, UnitPixel);
  EXPECT_EQ(zero.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(g.DrawString("x", &zero, PointF(0, 0), &black), InvalidParameter);
  // NaN compares false with everything, so a test such as size <= 0 alone would not catch it.
  Font nan("Arial", std::nanf(""), FontStyleRegular, UnitPixel);
  RectF box;
  EXPECT_EQ(g.MeasureString("x", &nan, PointF(0, 0), nullptr, &box), InvalidParameter);
  // The status reports the missing family, yet the font stays usable and measures with a real
  // width, unlike the fonts with a bad size above.
  Font unknown("No Such Family 42", 12, FontStyleRegular, UnitPixel);
  EXPECT_EQ(unknown.GetLastStatus(), FontFamilyNotFound);
  EXPECT_EQ(g.MeasureString("abc", &unknown, PointF(0, 0), nullptr, &box), Ok);
  EXPECT_GT(box.Width, 0);
  // An enormous but finite size is valid input: drawing must return Ok, and nothing is required of
  // the pixels.
  Font huge("Arial", 1e9f, FontStyleRegular, UnitPixel);
  EXPECT_EQ(g.DrawString("x", &huge, PointF(0, 0), &black), Ok);
}

TEST(DrawText, OtherThreadsDrawOnceTheApplicationExists) {
  ASSERT_TRUE(DrawStartup());
  // The worker only records its result here, and the check runs on the test's thread. join() makes
  // the write visible before the read and keeps the captured reference valid.
  bool drawn = false;
  std::thread t([&] {
    Bitmap bmp(80, 30, PixelFormat32bppARGB);
    Graphics g(&bmp);
    Font font("Verdana", 14, FontStyleRegular, UnitPixel);
    SolidBrush black(Color(255, 0, 0, 0));
    Rect ink;
    // Success needs both an Ok status and visible ink; InkBounds runs only if drawing succeeded.
    drawn = g.DrawString("worker", &font, PointF(2, 2), &black) == Ok && InkBounds(bmp, &ink);
  });
  t.join();
  EXPECT_TRUE(drawn);
}
