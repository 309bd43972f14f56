// Panning with the space bar or the right button, the hovered link's delete mark, the
// cursors over a name label and over a refused link drop, and component repaints.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editwnd_fixture.h"
#include "editor/linkhandle.h"
#include "editor/linkrules.h"
#include "modules/guiobject.h"
#include "modules/selector.h"
#include "platform/clipboard.h"
#include "platform/draw/image.h"
#include "platform/draw/reference.h"
#include "view_chain_item.h"

// A module that counts how often it is drawn.
class DrawCountingModule : public CInstCustom {
 public:
  using CInstCustom::CInstCustom;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) override {
    ++draws;
    CInstCustom::Draw(g, zoom, carrier, clip);
  }
  int draws = 0;
};

// A panel's face on its View chain: a background over the whole panel (24 x 14 squares) in
// one colour, opaque or not, and a disc that moves on with each picture (a scope's trace).
class PanelFace : public ViewChainItem {
 public:
  explicit PanelFace(CInstCustom* parent) : ViewChainItem(parent) {}
  void L2R_Draw(int, qv::Graphics* g, float ox, float oy, float zoom, int, CInst*, const float*) override {
    qv::SolidBrush back{qv::Color(m_argb)}, disc{qv::Color(0xFF60E090u)};
    g->FillRectangle(&back, -ox, -oy, 24 * zoom + 1, 14 * zoom + 1);
    g->FillEllipse(&disc, (6.1f + 0.7f * float(m_picture)) * zoom - ox, 3.3f * zoom - oy, 5.2f * zoom, 3.3f * zoom);
  }
  uint32_t m_argb = 0xFFE4E8DCu;
  int m_picture = 0;
};

namespace {

using qv::MK_LBUTTON;
using qv::MK_RBUTTON;

struct View : EditWindow {
  void Origin(float* x, float* y) { w.Modifier().GetViewOffset(x, y); }
  // The window's picture as a bitmap of the client size.
  void Render(qv::Bitmap& bmp) {
    qv::Graphics g(&bmp);
    g.Clear(qv::Color(0xFFFFFFFF));
    w.Render(&g, nullptr);
  }
  static uint32_t Pixel(qv::Bitmap& bmp, int x, int y) {
    qv::Color c;
    bmp.GetPixel(x, y, &c);
    return c.GetValue();
  }
};

// Space held: the press arms the pan, each move shifts the origin by the way the mouse
// went, the picture comes from the snapshot, and the release ends it.
TEST_F(View, SpaceDragPansFromTheSnapshot) {
  ASSERT_TRUE(Add(11, 210, 40));
  root->m_viewX = 100;
  root->m_viewY = 100;
  qv::RecordKeyEvent(0x20, true);
  w.OnLButtonDown(MK_LBUTTON, 400, 300);
  EXPECT_TRUE(w.m_panArmed);
  EXPECT_TRUE(w.HasPanSnapshot());
  EXPECT_FALSE(w.m_rubberBand);
  w.OnMouseMove(MK_LBUTTON, 380, 290);
  float ox = 0, oy = 0;
  Origin(&ox, &oy);
  EXPECT_EQ(ox, 120.0f);
  EXPECT_EQ(oy, 110.0f);
  EXPECT_EQ(w.m_cursorId, 155);
  // Dragging down and right past the level's origin stops at 0.
  w.OnMouseMove(MK_LBUTTON, 700, 500);
  Origin(&ox, &oy);
  EXPECT_EQ(ox, 0.0f);
  EXPECT_EQ(oy, 0.0f);
  // Far right: the window runs past the level; beyond the snapshot the picture is grey,
  // and a component shows where the plain picture has it.
  w.OnMouseMove(MK_LBUTTON, 700, 600);
  root->m_viewX = 255 * 8 - 400;
  root->m_viewY = 100;
  qv::Bitmap pan(800, 600, qv::PixelFormat32bppPARGB), plain(800, 600, qv::PixelFormat32bppPARGB);
  Render(pan);
  EXPECT_EQ(Pixel(pan, 700, 50), 0xFFD8D8D8u);
  w.OnLButtonUp(0, 700, 600);
  qv::RecordKeyEvent(0x20, false);
  EXPECT_FALSE(w.m_panArmed);
  EXPECT_FALSE(w.HasPanSnapshot());
  Origin(&ox, &oy);
  EXPECT_EQ(ox, 255.0f * 8 - 400);
  Render(plain);
  // The component at squares (210, 40): window (1680 - 1640, 320 - 100) onwards.
  int same = 0, total = 0;
  for (int y = 222; y < 240; ++y)
    for (int x = 42; x < 60; ++x, ++total) same += Pixel(pan, x, y) == Pixel(plain, x, y);
  EXPECT_GT(same, total * 2 / 3);
  int marked = 0;
  for (int y = 222; y < 240; ++y)
    for (int x = 42; x < 60; ++x) marked += Pixel(pan, x, y) != Pixel(pan, 10, 10);
  EXPECT_GT(marked, 20);
  EXPECT_EQ(Pixel(pan, 10, 10), Pixel(plain, 10, 10));
}

// The right button with the left: a press on empty space with the right button down, or a
// right press while a left press has not begun a band, pans; the right release ends it.
TEST_F(View, RightButtonPans) {
  root->m_viewX = 200;
  root->m_viewY = 200;
  w.OnLButtonDown(MK_LBUTTON | MK_RBUTTON, 300, 300);
  EXPECT_TRUE(w.m_panArmed);
  EXPECT_FALSE(w.m_rubberBand);
  w.OnMouseMove(MK_LBUTTON | MK_RBUTTON, 310, 290);
  float ox = 0, oy = 0;
  Origin(&ox, &oy);
  EXPECT_EQ(ox, 190.0f);
  EXPECT_EQ(oy, 210.0f);
  w.OnRButtonUp(MK_LBUTTON, 310, 290);
  EXPECT_FALSE(w.m_panArmed);
  EXPECT_FALSE(w.HasPanSnapshot());
  w.OnLButtonUp(0, 310, 290);

  // Left press on empty space starts a band; the right press before any move pans instead.
  w.OnLButtonDown(MK_LBUTTON, 100, 100);
  EXPECT_TRUE(w.m_rubberBand);
  w.OnRButtonDown(MK_LBUTTON | MK_RBUTTON, 100, 100);
  EXPECT_FALSE(w.m_rubberBand);
  EXPECT_TRUE(w.m_panArmed);
  w.OnMouseMove(MK_LBUTTON | MK_RBUTTON, 90, 95);
  Origin(&ox, &oy);
  EXPECT_EQ(ox, 200.0f);
  EXPECT_EQ(oy, 215.0f);
  w.OnRButtonUp(MK_LBUTTON, 90, 95);
  w.OnLButtonUp(0, 90, 95);
  EXPECT_FALSE(w.m_panArmed);
  EXPECT_TRUE(w.Modifier().Selection().empty());
}

// Above zoom 20 the pan redraws normally; the end rounds the origin to whole pixels.
TEST_F(View, PanAboveZoomTwentyHasNoSnapshotAndTheEndRounds) {
  for (float z : {20.0f, 21.0f}) {
    root->SetZoom(z);
    root->m_viewX = root->m_viewY = 50;
    qv::RecordKeyEvent(0x20, true);
    w.OnLButtonDown(MK_LBUTTON, 400, 300 + int(z));
    EXPECT_EQ(w.HasPanSnapshot(), z <= 20) << z;
    w.OnMouseMove(MK_LBUTTON, 390, 290 + int(z));
    float ox = 0, oy = 0;
    Origin(&ox, &oy);
    EXPECT_EQ(ox, 60.0f) << z;
    EXPECT_EQ(oy, 60.0f) << z;
    if (z > 20) {
      // Drawn from the level: no grey fill over the level's own area.
      qv::Bitmap bmp(800, 600, qv::PixelFormat32bppPARGB);
      Render(bmp);
      EXPECT_NE(Pixel(bmp, 10, 10), 0xFFD8D8D8u);
    }
    root->m_viewX = 33.6f;
    root->m_viewY = 12.4f;
    w.OnLButtonUp(0, 390, 290 + int(z));
    qv::RecordKeyEvent(0x20, false);
    Origin(&ox, &oy);
    EXPECT_EQ(ox, 34.0f) << z;
    EXPECT_EQ(oy, 12.0f) << z;
    EXPECT_FALSE(w.HasPanSnapshot());
    EXPECT_FALSE(w.m_panArmed);
  }
}

// A locked level does not pan; the whole level narrower than the window pans not at all.
TEST_F(View, NoPanWhereItCannot) {
  w.SetEditPermissions(false, false);
  qv::RecordKeyEvent(0x20, true);
  root->m_viewX = root->m_viewY = 40;
  w.OnLButtonDown(MK_LBUTTON, 400, 300);
  EXPECT_FALSE(w.m_panArmed);
  EXPECT_FALSE(w.HasPanSnapshot());
  w.OnMouseMove(MK_LBUTTON, 300, 200);
  float ox = 0, oy = 0;
  Origin(&ox, &oy);
  EXPECT_EQ(ox, 40.0f);
  w.OnLButtonUp(0, 300, 200);
  w.SetEditPermissions(true, true);
  root->SetZoom(3);  // 765 x 765 pixels: wider than 600 is tall, narrower than 800 is wide
  root->m_viewX = 0;
  root->m_viewY = 0;
  w.OnLButtonDown(MK_LBUTTON, 400, 300);
  w.OnMouseMove(MK_LBUTTON, 301, 200);
  Origin(&ox, &oy);
  EXPECT_EQ(ox, 0.0f);
  EXPECT_EQ(oy, 100.0f);
  w.OnLButtonUp(0, 301, 200);
  qv::RecordKeyEvent(0x20, false);
}

// With Ctrl held the hovered link shows a delete mark at the mouse: a disc in the link's
// colour (opaque) crossed in white (dark links) or black (light ones).
TEST_F(View, CtrlShowsTheDeleteMarkOnTheHoveredLink) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 40, 2);
  ASSERT_TRUE(a && b);
  CLink* l = CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1);
  ASSERT_TRUE(l);
  int ca = 0, cr = 0, cg = 0, cb = 0;
  ASSERT_TRUE(a->Output(0)->GetPinColour(ca, cr, cg, cb));
  const uint32_t colour = 0xFF000000u | uint32_t(cr) << 16 | uint32_t(cg) << 8 | uint32_t(cb);
  const bool dark = 0.59f * cg + 0.30f * cr + 0.11f * cb <= 128;
  w.m_hoveredLink = l;
  w.m_hoverLink = true;
  w.m_lastPoint[0] = 200;
  w.m_lastPoint[1] = 200;
  const int r = int(8 * 5 * 0.125f);  // the disc's radius at zoom 8
  qv::Bitmap plain(800, 600, qv::PixelFormat32bppPARGB), marked(800, 600, qv::PixelFormat32bppPARGB);
  Render(plain);
  qv::RecordKeyEvent(0x11, true);
  w.RefreshHoverKeys();  // as a move over the link or the Ctrl key's message does
  Render(marked);
  qv::RecordKeyEvent(0x11, false);
  w.RefreshHoverKeys();
  EXPECT_EQ(Pixel(marked, 200, 200), dark ? 0xFFFFFFFFu : 0xFF000000u);
  // On the disc away from the strokes, and on its rim just outside the radius.
  EXPECT_EQ(Pixel(marked, 200 + r - 1, 200), colour);
  EXPECT_EQ(Pixel(marked, 200, 200 - r), colour);
  EXPECT_EQ(Pixel(marked, 200 - r, 200), colour);
  // The arms of the cross, half a square from the middle on the diagonals.
  EXPECT_EQ(Pixel(marked, 202, 202), dark ? 0xFFFFFFFFu : 0xFF000000u);
  EXPECT_EQ(Pixel(marked, 198, 202), dark ? 0xFFFFFFFFu : 0xFF000000u);
  // Without Ctrl nothing is there; far from the mouse both pictures agree.
  EXPECT_NE(Pixel(plain, 200 + r - 1, 200), colour);
  EXPECT_EQ(Pixel(plain, 200 + 3 * r, 200), Pixel(marked, 200 + 3 * r, 200));
  w.m_hoverLink = false;
  w.m_hoveredLink = nullptr;
}

// The cursor over a component's name label is 169; over a refused link drop 165.
TEST_F(View, CursorsOverANameLabelAndARefusedDrop) {
  CInst* a = Add(11, 2, 2);
  CInst* c = Add(11, 20, 12);
  ASSERT_TRUE(a && c);
  a->SetCaption("gain");
  const PixelRect label = InstRef(a).GetCaptionRect(8.0f);
  ASSERT_GT(label.w, 0.0f);
  const int lx = int(label.x + label.w / 2), ly = int(label.y + label.h / 2);
  w.ChooseCursor(0, lx, ly);
  EXPECT_EQ(w.m_cursorId, 169);
  // An output dragged onto another output: refused.
  int ax, ay, cx, cy;
  Centre(a, a->GetInputCount(), &ax, &ay);
  Centre(c, c->GetInputCount(), &cx, &cy);
  w.OnLButtonDown(MK_LBUTTON, ax, ay);
  ASSERT_TRUE(w.m_linkDrag);
  w.OnMouseMove(MK_LBUTTON, cx, cy);
  ASSERT_FALSE(w.m_linkTargetValid);
  w.ChooseCursor(MK_LBUTTON, cx, cy);
  EXPECT_EQ(w.m_cursorId, 165);
  w.OnLButtonUp(0, cx, cy);
  EXPECT_FALSE(w.m_linkDrag);
}

// A component repainted on its own (its redraw request) keeps its selected look.
TEST_F(View, RedrawnSelectedComponentKeepsItsSelection) {
  CInst* c = Add(11, 10, 10);
  ASSERT_TRUE(c);
  ASSERT_TRUE(w.Create(nullptr));
  w.Modifier().Select(c);
  qv::Bitmap full(800, 600, qv::PixelFormat32bppPARGB), plain(800, 600, qv::PixelFormat32bppPARGB);
  Render(full);
  const PixelRect r = InstRef(c).GetRectAtZoom(8.0f);
  auto agreeing = [&](qv::Bitmap& with) {
    qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
    int same = 0;
    for (int y = int(r.y); y < int(r.y + r.h); ++y)
      for (int x = int(r.x); x < int(r.x + r.w); ++x) same += Pixel(*screen, x, y) == Pixel(with, x, y);
    return same;
  };
  const int total = int(r.w) * int(r.h);
  ASSERT_GT(total, 50);
  w.RedrawItem(c);
  EXPECT_GT(agreeing(full), total * 95 / 100);
  // Not selected: the plain look, which the selected picture does not show.
  w.Modifier().ClearSelection();
  Render(plain);
  w.RedrawItem(c);
  EXPECT_GT(agreeing(plain), total * 95 / 100);
  EXPECT_LT(agreeing(full), total * 95 / 100);
}

// On a white background a component's own repaint covers its name above, its shadow below and
// not the empty pin column on its left, and puts that picture on the clipboard; on the usual
// background it covers the component grown by a quarter square, and the clipboard is left alone.
TEST_F(View, WhiteBackgroundRedrawCoversNameAndShadowAndCopiesThePicture) {
  CInst* named = Add(11, 10, 10);  // a Float: inputs, a name
  CInst* bare = Add(181, 30, 10);  // Tick25: no inputs, no name
  ASSERT_TRUE(named && bare);
  ASSERT_EQ(InstRef(bare).GetInputCount(), 0);
  named->SetCaption("gain");
  ASSERT_TRUE(w.Create(nullptr));
  root->m_viewX = 4;
  root->m_viewY = 3;
  const float z = 8;
  auto expect = [&](CInst* c, float dx, float dy, float dw, float dh) {
    const PixelRect r = InstRef(c).GetRectAtZoom(z);
    const float x = r.x + dx - 4, y = r.y + dy - 3;
    const int l = int(std::lround(x)), t = int(std::lround(y));
    return qv::Rect(l, t, int(std::lround(x + r.w + dw)) - l, int(std::lround(y + r.h + dh)) - t);
  };
  auto same = [](const qv::Rect& a, const qv::Rect& b) {
    return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
  };
  qv::SetClipboardText("left alone");
  // The usual background: a quarter square around, half a square more on the right.
  EXPECT_TRUE(same(w.RedrawItemArea(named), expect(named, -2, -2, 4 + 4, 4)));
  w.RedrawItem(named);
  EXPECT_FALSE(qv::ClipboardHasImage());
  w.m_whiteBackground = true;
  EXPECT_TRUE(same(w.RedrawItemArea(named), expect(named, 0, -2 * z, 0.5f * z, 2 * z + 0.6f * z)));
  EXPECT_TRUE(same(w.RedrawItemArea(bare), expect(bare, z, 0, -z + 0.5f * z, 0.6f * z)));
  const qv::Rect area = w.RedrawItemArea(named);
  w.RedrawItem(named);
  std::unique_ptr<qv::Bitmap> board(qv::GetClipboardImage());
  ASSERT_TRUE(board);
  EXPECT_EQ(int(board->GetWidth()), area.Width);
  EXPECT_EQ(int(board->GetHeight()), area.Height);
  // The picture is the level there: white around the component, as the screen shows it.
  qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
  int agree = 0;
  for (int y = 0; y < area.Height; ++y)
    for (int x = 0; x < area.Width; ++x) agree += Pixel(*board, x, y) == Pixel(*screen, area.X + x, area.Y + y);
  EXPECT_GT(agree, area.Width * area.Height * 9 / 10);
  EXPECT_EQ(Pixel(*board, area.Width - 1, 0), 0xFFFFFFFFu);
  w.m_whiteBackground = false;
}

// The whole level (the pan snapshot) shows the selection's marks where the selected component
// stands from origin (0, 0), whatever the view's origin, unless asked for none; with nothing
// selected both pictures agree.
TEST_F(View, WholeLevelShowsTheSelectionUnlessAskedForNone) {
  root->SetZoom(2);
  CInst* c = Add(11, 30, 20);
  ASSERT_TRUE(c);
  root->m_viewX = 40;
  root->m_viewY = 24;
  const PixelRect r = InstRef(c).GetRectAtZoom(2.0f);
  const int side = 255 * 2;
  auto draw = [&](qv::Bitmap& bmp, bool none) {
    qv::Graphics g(&bmp);
    w.Modifier().DrawWholeLevel(&g, none);
  };
  auto differing = [&](qv::Bitmap& a, qv::Bitmap& b) {
    int n = 0;
    for (int y = int(r.y); y < int(r.y + r.h); ++y)
      for (int x = int(r.x); x < int(r.x + r.w); ++x) n += Pixel(a, x, y) != Pixel(b, x, y);
    return n;
  };
  w.Modifier().Select(c);
  qv::Bitmap marked(side, side, qv::PixelFormat32bppPARGB), plain(side, side, qv::PixelFormat32bppPARGB);
  draw(marked, false);
  draw(plain, true);
  EXPECT_GT(differing(marked, plain), int(r.w * r.h) / 4);
  // Away from the component the pictures agree.
  EXPECT_EQ(Pixel(marked, 400, 400), Pixel(plain, 400, 400));
  w.Modifier().ClearSelection();
  qv::Bitmap a(side, side, qv::PixelFormat32bppPARGB), b(side, side, qv::PixelFormat32bppPARGB);
  draw(a, false);
  draw(b, true);
  EXPECT_EQ(differing(a, b), 0);
  EXPECT_EQ(differing(a, plain), 0);
}

// A component's own repaint (whole, or a rectangle of it) draws that area into the window's
// buffers and leaves them whole: the paint that follows renders no whole picture again (a
// scope's 25 pictures a second cost their own area, not the level). In the area the window
// shows what a fresh render of the whole window shows (the component's new look, a link across
// it); outside it the picture is the one before.
TEST_F(View, ComponentRepaintDrawsItsAreaOnlyAndMatchesAFreshRender) {
  CInst* a = Add(11, 10, 10);
  CInst* c = Add(11, 24, 9);
  CInst* b = Add(11, 40, 10);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(InstRef(a).CreateLink(a->GetInputCount(), InstRef(b), 0, true));
  root->m_viewX = 12;
  root->m_viewY = 6;
  ASSERT_TRUE(w.Create(nullptr));
  // Anti-aliased edges drawn under a clip may round a channel the other way.
  auto Near = [](uint32_t p, uint32_t q) {
    for (int sh = 0; sh < 32; sh += 8)
      if (std::abs(int((p >> sh) & 0xFF) - int((q >> sh) & 0xFF)) > 2) return false;
    return true;
  };
  auto picture = [&]() {
    std::vector<uint32_t> v;
    qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) v.push_back(Pixel(*screen, x, y));
    return v;
  };
  const struct {
    const char* road;
    bool rect;
    bool select;
  } cases[] = {{"the component", false, true}, {"the component", false, false},
               {"a rectangle", true, true}, {"a rectangle", true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.road) + (k.select ? ", selected" : ", not selected"));
    w.RepaintAll();
    ASSERT_FALSE(w.m_bBuffersStale);
    const std::vector<uint32_t> before = picture();
    const int renders = w.m_wholeRenders;
    if (k.select) w.Modifier().Select(c);
    else w.Modifier().ClearSelection();
    qv::Rect area = w.RedrawItemArea(c);
    if (k.rect) {
      const PixelRect r = InstRef(c).GetRectAtZoom(8.0f);
      const int l = int(r.x), t = int(r.y), rt = int(r.x + r.w), bt = int(r.y + r.h);
      w.RedrawItemRect(l, t, rt, bt);
      area = qv::Rect(l - 12, t - 6, rt - l, bt - t);
    } else {
      w.RedrawItem(c);
    }
    ASSERT_GT(area.Width * area.Height, 50);
    w.OnPaint(area);
    EXPECT_EQ(w.m_wholeRenders, renders);
    const std::vector<uint32_t> shown = picture();
    w.RepaintAll();
    EXPECT_EQ(w.m_wholeRenders, renders + 1);
    const std::vector<uint32_t> fresh = picture();
    int inside = 0, wrongInside = 0, wrongOutside = 0, changed = 0;
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) {
        const size_t i = size_t(y * 800 + x);
        if (area.Contains(x, y)) {
          ++inside;
          wrongInside += !Near(shown[i], fresh[i]);
          changed += shown[i] != before[i];
        } else {
          wrongOutside += shown[i] != before[i];
        }
      }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
    EXPECT_GT(changed, inside / 20);  // the new look is there
  }
}

// In run mode a repaint of an area (a scope's 25 pictures a second) draws the modules that
// cross it, not the level: of a grid of 40 modules only the one under the area is drawn,
// and the area shows what a fresh picture of the whole window shows there.
TEST_F(View, RunModeRepaintOfAnAreaDrawsOnlyTheModulesCrossingIt) {
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  std::vector<DrawCountingModule*> modules;
  for (int row = 0; row < 5; ++row)
    for (int col = 0; col < 8; ++col) {
      auto* m = new DrawCountingModule(&s, root, GetModuleSymbol(), 2 + col * 12, 2 + row * 12);
      root->Contents().AddComponent(m);
      m->LayoutConnectors();
      modules.push_back(m);
    }
  ASSERT_TRUE(w.Modifier().IsRunMode());
  ASSERT_TRUE(w.Create(nullptr));
  w.RepaintAll();
  ASSERT_FALSE(w.m_bBuffersStale);
  for (DrawCountingModule* m : modules) EXPECT_EQ(m->draws, 1);
  for (DrawCountingModule* m : modules) m->draws = 0;
  DrawCountingModule* target = modules[19];  // row 2, column 3
  const PixelRect r = InstRef(target).GetRectAtZoom(8.0f);
  const int l = int(r.x) + 4, t = int(r.y) + 4;
  w.RedrawItemRect(l, t, l + 12, t + 8);
  int others = 0;
  for (DrawCountingModule* m : modules)
    if (m != target) others += m->draws;
  EXPECT_EQ(target->draws, 1);
  EXPECT_EQ(others, 0);
  // The picture there is the whole window's.
  const qv::Rect area(l, t, 12, 8);
  w.OnPaint(area);
  qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
  std::vector<uint32_t> shown;
  for (int y = area.Y; y < area.Y + area.Height; ++y)
    for (int x = area.X; x < area.X + area.Width; ++x) shown.push_back(Pixel(*screen, x, y));
  w.RepaintAll();
  size_t i = 0;
  int differ = 0;
  for (int y = area.Y; y < area.Y + area.Height; ++y)
    for (int x = area.X; x < area.X + area.Width; ++x) differ += shown[i++] != Pixel(*screen, x, y);
  EXPECT_EQ(differ, 0);
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
}

// A component's repaint of an area puts the area's new pixels on the window's picture as
// they stand, with no painter made on that picture, and asks the window to repaint that area
// alone: what the window's picture holds elsewhere stays, and the area shows what a fresh
// picture of the whole window shows there.
TEST_F(View, RepaintOfAnAreaCopiesItToTheWindowWithoutAPainter) {
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  for (int col = 0; col < 4; ++col) {
    auto* m = new DrawCountingModule(&s, root, GetModuleSymbol(), 2 + col * 12, 4);
    root->Contents().AddComponent(m);
    m->LayoutConnectors();
  }
  ASSERT_TRUE(w.Modifier().IsRunMode());
  ASSERT_TRUE(w.Create(nullptr));
  w.RepaintAll();
  ASSERT_FALSE(w.m_bBuffersStale);
  qv::WindowBuffer& buffer = w.Wnd()->Buffer();
  qv::Bitmap* window = buffer.GetBitmap();
  ASSERT_NE(window, nullptr);
  {
    qv::Graphics g(window);
    g.Clear(qv::Color(0xFF102030u));
  }
  buffer.TakeDirty();
  const unsigned long long painters = buffer.Painters();
  const qv::Rect area(40, 30, 60, 24);
  w.RedrawItemRect(area.X, area.Y, area.GetRight(), area.GetBottom());
  EXPECT_EQ(buffer.Painters(), painters) << "a painter was made on the window's picture";
  const qv::Rect dirty = buffer.TakeDirty();
  EXPECT_TRUE(dirty.X == area.X && dirty.Y == area.Y && dirty.Width == area.Width && dirty.Height == area.Height)
      << dirty.X << "," << dirty.Y << " " << dirty.Width << "x" << dirty.Height;
  w.OnPaint(area);  // the area is on the window's picture already
  EXPECT_EQ(Pixel(*window, area.X - 1, area.Y), 0xFF102030u);
  EXPECT_EQ(Pixel(*window, area.X, area.GetBottom()), 0xFF102030u);
  std::vector<uint32_t> shown;
  for (int y = area.Y; y < area.GetBottom(); ++y)
    for (int x = area.X; x < area.GetRight(); ++x) shown.push_back(Pixel(*window, x, y));
  w.RepaintAll();
  size_t i = 0;
  int differ = 0, old = 0;
  for (int y = area.Y; y < area.GetBottom(); ++y)
    for (int x = area.X; x < area.GetRight(); ++x) {
      old += shown[i] == 0xFF102030u;
      differ += shown[i++] != Pixel(*window, x, y);
    }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(old, 0);
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
}

// A repaint of an area whose pixels come out as the window's picture holds them (a scope
// showing silence) asks nothing of the window; one that changes a pixel asks for its area.
TEST_F(View, RepaintThatChangesNoPixelAsksNoRepaintOfTheWindow) {
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  auto* m = new DrawCountingModule(&s, root, GetModuleSymbol(), 2, 4);
  root->Contents().AddComponent(m);
  m->LayoutConnectors();
  ASSERT_TRUE(w.Create(nullptr));
  w.RepaintAll();
  ASSERT_FALSE(w.m_bBuffersStale);
  qv::WindowBuffer& buffer = w.Wnd()->Buffer();
  const qv::Rect area(10, 20, 80, 40);
  w.RedrawItemRect(area.X, area.Y, area.GetRight(), area.GetBottom());
  buffer.TakeDirty();
  const int draws = m->draws;
  w.RedrawItemRect(area.X, area.Y, area.GetRight(), area.GetBottom());
  EXPECT_GT(m->draws, draws) << "the area was not drawn again";
  EXPECT_TRUE(buffer.TakeDirty().IsEmptyArea()) << "an unchanged picture was handed to the window";
  // A pixel of the window's picture that differs: the area goes to the window again.
  qv::Bitmap* window = buffer.GetBitmap();
  ASSERT_NE(window, nullptr);
  {
    qv::Graphics g(window);
    qv::SolidBrush ink(qv::Color(0xFF102030u));
    g.FillRectangle(&ink, area.GetRight() - 1, area.GetBottom() - 1, 1, 1);
  }
  w.RedrawItemRect(area.X, area.Y, area.GetRight(), area.GetBottom());
  const qv::Rect dirty = buffer.TakeDirty();
  EXPECT_TRUE(dirty.X == area.X && dirty.Y == area.Y && dirty.Width == area.Width && dirty.Height == area.Height)
      << dirty.X << "," << dirty.Y << " " << dirty.Width << "x" << dirty.Height;
  EXPECT_NE(Pixel(*window, area.GetRight() - 1, area.GetBottom() - 1), 0xFF102030u);
  RunningModeFlags::exported = false;
  RunningModeFlags::exportedProgram = false;
}

// A paint copies its own rectangle of the window's picture to the window, not the whole
// picture: what the window holds elsewhere stays as it is.
TEST_F(View, PaintCopiesOnlyItsRectangle) {
  Add(11, 10, 10);
  ASSERT_TRUE(w.Create(nullptr));
  w.RepaintAll();
  ASSERT_FALSE(w.m_bBuffersStale);
  qv::Bitmap* window = w.Wnd()->Buffer().GetBitmap();
  {
    qv::Graphics g(window);
    g.Clear(qv::Color(0xFF102030u));
  }
  w.OnPaint(qv::Rect(100, 80, 40, 30));
  EXPECT_NE(Pixel(*window, 110, 90), 0xFF102030u);  // copied again from the picture
  EXPECT_EQ(Pixel(*window, 300, 300), 0xFF102030u);
  EXPECT_EQ(Pixel(*window, 99, 90), 0xFF102030u);
  EXPECT_EQ(Pixel(*window, 110, 110), 0xFF102030u);
}

// A solid link leaves its connectors' holes open by drawing the runs of its line outside
// them: no clip is cut from the holes per link (it used to take a shaped clip, whose making
// and use cost more than the link). Straight and curved links alike; a frozen (dashed) link
// keeps its holes too.
TEST_F(View, SolidLinksLeaveTheirHolesWithoutCuttingTheClip) {
  CInst* a = Add(11, 10, 10);
  CInst* b = Add(11, 40, 24);
  CInst* c = Add(11, 40, 40);
  CInst* d = Add(11, 70, 12);
  ASSERT_TRUE(a && b && c && d);
  ASSERT_TRUE(InstRef(a).CreateLink(a->GetInputCount(), InstRef(b), 0, true));
  ASSERT_TRUE(InstRef(c).CreateLink(c->GetInputCount(), InstRef(d), 0, true));
  ASSERT_EQ(root->Contents().m_links.size(), 2u);
  CLink* straight = root->Contents().m_links[0];
  CLink* curved = root->Contents().m_links[1];
  curved->EnsureBendPoints()->Append(60, 50);
  const float z = 8.0f;
  qv::Bitmap bmp(800, 600, qv::PixelFormat32bppPARGB);
  qv::Graphics g(&bmp);
  g.Clear(qv::Color(0xFFFFFFFFu));
  g.SetSmoothingMode(qv::SmoothingModeAntiAlias);
  const unsigned long long clips = qv::ShapedClips();
  straight->Draw(&g, z, false, 0, 0, 0);
  curved->Draw(&g, z, false, 0, 0, 0);
  EXPECT_EQ(qv::ShapedClips(), clips);
  for (CLink* l : {straight, curved}) {
    const LinkHandle h(l);
    const qv::PointF s0 = h.GetStartPoint(z), e0 = h.GetEndPoint(z);
    // Nothing of the line inside the output's hole (radius 1.2 squares), the line just past it.
    const std::vector<qv::PointF> way = h.GetDrawPath(z);
    ASSERT_GE(way.size(), 2u);
    const float dx = way[1].X - way[0].X, dy = way[1].Y - way[0].Y, len = std::sqrt(dx * dx + dy * dy);
    ASSERT_GT(len, 0.0f);
    for (float at : {0.0f, 0.4f * z, 0.8f * z})
      EXPECT_EQ(Pixel(bmp, int(std::lround(s0.X + dx / len * at)), int(std::lround(s0.Y + dy / len * at))),
                0xFFFFFFFFu)
          << at;
    int painted = 0;
    for (float at = 1.6f * z; at < 2.6f * z; at += 1.0f)
      painted += Pixel(bmp, int(std::lround(s0.X + dx / len * at)), int(std::lround(s0.Y + dy / len * at))) !=
                 0xFFFFFFFFu;
    EXPECT_GT(painted, 3);
    EXPECT_EQ(Pixel(bmp, int(std::lround(e0.X)), int(std::lround(e0.Y))), 0xFFFFFFFFu);
  }
  // Frozen: dashed, through the clip, the holes open all the same.
  qv::Bitmap dashed(800, 600, qv::PixelFormat32bppPARGB);
  qv::Graphics dg(&dashed);
  dg.Clear(qv::Color(0xFFFFFFFFu));
  straight->m_flags |= CLink::kFrozenOnPush;
  straight->Draw(&dg, z, false, 0, 0, 0);
  const qv::PointF s0 = LinkHandle(straight).GetStartPoint(z);
  EXPECT_EQ(Pixel(dashed, int(std::lround(s0.X)), int(std::lround(s0.Y))), 0xFFFFFFFFu);
}

// An arrow key paints the window once: during the nudge the step's action paints at once,
// and only a scroll without a step paints on its own; a key that neither steps nor scrolls
// paints nothing.
TEST_F(View, ArrowKeysPaintTheWindowOnce) {
  ASSERT_TRUE(w.Create(nullptr));
  CInst* a = Add(11, 20, 20);
  w.Modifier().Select(a);
  w.RepaintAll();
  auto press = [&](int vk) {
    const int renders = w.m_wholeRenders;
    w.OnKeyDown(vk, 1, 0);
    w.OnKeyUp(vk, 1, 0);
    w.OnPaint(qv::Rect(0, 0, 800, 600));  // the key is drawn at the next paint
    return w.m_wholeRenders - renders;
  };
  const struct {
    const char* what;
    int vk;
    float viewX;
    bool flush;  // the item flush with the level's left edge
    int x, renders;
  } cases[] = {{"a step", qv::VK_RIGHT, 0, false, 21, 1},
               {"a step and a scroll", qv::VK_DOWN, 20 * 8 + 4, false, 21, 1},
               {"a scroll without a step", qv::VK_LEFT, 4, true, 0, 1},
               {"neither", qv::VK_LEFT, 0, true, 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.flush) a->MoveBy(-int(InstRef(a).GetRectAtZoom(8).x / 8), 0, 8);
    root->m_viewX = k.viewX;
    const int x = k.flush ? a->GetGridX() : k.x;
    EXPECT_EQ(press(k.vk), k.renders);
    EXPECT_EQ(a->GetGridX(), x);
  }
}

// Ctrl+Z and Ctrl+Y draw nothing themselves: a run of them is drawn once, at the next paint,
// and that picture is the state after the last key.
TEST_F(View, UndoRedoKeysArePaintedOnceAtTheNextPaint) {
  ASSERT_TRUE(w.Create(nullptr));
  ASSERT_TRUE(w.InsertComponent(11));
  ASSERT_TRUE(w.InsertComponent(11));
  w.RepaintAll();
  const int renders = w.m_wholeRenders;
  const bool undo[] = {true, true, false, true, false, false, true, false};
  const int areas = w.m_keyAreaPaints;
  for (int round = 0; round < 5; ++round)
    for (bool u : undo) ASSERT_TRUE(u ? w.UndoEdit() : w.RedoEdit());
  EXPECT_EQ(w.m_wholeRenders, renders) << "no key drew the whole window";
  EXPECT_EQ(w.m_keyAreaPaints, areas) << "no key drew its area";
  EXPECT_GT(w.m_keyArea.Width * w.m_keyArea.Height, 0) << "the keys' area waits for the paint";
  EXPECT_EQ(root->Contents().m_children.size(), 2u);
  w.OnPaint(qv::Rect(0, 0, 800, 600));
  EXPECT_EQ(w.m_wholeRenders, renders) << "what the keys changed is painted, not the whole window";
  EXPECT_EQ(w.m_keyAreaPaints, areas + 1) << "the run of keys is painted once";
  EXPECT_FALSE(w.m_bBuffersStale);
  qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
  std::vector<uint32_t> shown;
  for (int y = 0; y < 600; y += 3)
    for (int x = 0; x < 800; x += 3) shown.push_back(Pixel(*screen, x, y));
  w.RepaintAll();
  size_t i = 0, differ = 0;
  for (int y = 0; y < 600; y += 3)
    for (int x = 0; x < 800; x += 3) differ += shown[i++] != Pixel(*screen, x, y);
  EXPECT_EQ(differ, 0u);
}

// An undo or redo key of an edit that moved, made or deleted items or links paints where the
// picture changed: the items and links it moved, made or took out, where they were and where
// they are, with the selection before and after; not the whole window. Each key's picture is
// what a whole repaint gives, and a run of keys is painted once, at the next paint.
TEST_F(View, UndoRedoKeysPaintWhatChanged) {
  qv::GetAppSettings().autoLink = false;
  ASSERT_TRUE(w.Create(nullptr));
  std::vector<CInst*> items;
  for (int i = 0; i < 240; ++i) items.push_back(Add(11, 2 + (i % 20) * 5, 2 + (i / 20) * 5));
  for (int i = 0; i + 1 < 20; ++i)
    ASSERT_TRUE(InstRef(items[size_t(i)]).CreateLink(items[size_t(i)]->GetInputCount(), InstRef(items[size_t(i + 1)]), 0, true));
  w.m_lastPoint[0] = 500;
  w.m_lastPoint[1] = 500;
  auto Near = [](uint32_t p, uint32_t q) {
    for (int sh = 0; sh < 32; sh += 8)
      if (std::abs(int((p >> sh) & 0xFF) - int((q >> sh) & 0xFF)) > 2) return false;
    return true;
  };
  auto picture = [&]() {
    std::vector<uint32_t> v;
    qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) v.push_back(Pixel(*screen, x, y));
    return v;
  };
  auto key = [&](int vk, bool ctrl) {
    if (ctrl) qv::RecordKeyEvent(qv::VK_CONTROL, true);
    w.OnKeyDown(vk, 1, 0);
    w.OnKeyUp(vk, 1, 0);
    if (ctrl) qv::RecordKeyEvent(qv::VK_CONTROL, false);
  };
  auto select = [&](CInst* c) {
    w.Modifier().ClearSelection();
    w.Modifier().Select(c);
  };
  const struct {
    const char* what;
    std::function<void()> edit;
  } cases[] = {
      {"an arrow key", [&] { select(items[45]); key(qv::VK_RIGHT, false); }},
      {"a Float made (F)", [&] { select(items[130]); key('F', false); }},
      {"a linked Float deleted", [&] { select(items[7]); key(qv::VK_DELETE, false); }},
      {"a link made", [&] {
         w.Modifier().ClearSelection();
         w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(items[100]), items[100]->GetInputCount(),
                                         InstRef(items[121]), 0, false));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.edit();
    w.RepaintAll();
    for (bool undo : {true, false, true, false, true}) {
      SCOPED_TRACE(undo ? "undo" : "redo");
      const int renders = w.m_wholeRenders, areas = w.m_keyAreaPaints;
      const long long pixels = w.m_keyAreaPixels;
      key(undo ? 'Z' : 'Y', true);
      w.OnPaint(qv::Rect(0, 0, 800, 600));
      EXPECT_EQ(w.m_wholeRenders, renders) << "the whole window was painted";
      EXPECT_EQ(w.m_keyAreaPaints, areas + 1);
      EXPECT_LT(w.m_keyAreaPixels - pixels, 800 * 600 / 8) << "the area painted";
      const std::vector<uint32_t> shown = picture();
      w.RepaintAll();
      const std::vector<uint32_t> fresh = picture();
      int wrong = 0;
      for (size_t i = 0; i < shown.size(); ++i) wrong += !Near(shown[i], fresh[i]);
      EXPECT_EQ(wrong, 0) << "pixels unlike a whole repaint";
    }
  }
  // Keys faster than the paints: six keys, one paint of their areas together.
  w.RepaintAll();
  const int renders = w.m_wholeRenders, areas = w.m_keyAreaPaints;
  for (int i = 0; i < 3; ++i) key('Z', true);
  for (int i = 0; i < 3; ++i) key('Y', true);
  w.OnPaint(qv::Rect(0, 0, 800, 600));
  EXPECT_EQ(w.m_wholeRenders, renders);
  EXPECT_EQ(w.m_keyAreaPaints, areas + 1);
  qv::ReloadAppSettings();
}

// The other edit keys (a letter, an arrow, Esc, Delete) draw nothing themselves either: a run
// of them is painted once at the next paint, and the paints draw into the pictures the window keeps (no
// key, no paint allocates one anew) the state after the last key.
TEST_F(View, EditKeysArePaintedOnceIntoTheKeptPictures) {
  ASSERT_TRUE(w.Create(nullptr));
  w.m_lastPoint[0] = 200;
  w.m_lastPoint[1] = 160;
  w.RepaintAll();
  const unsigned made = w.BufferPicturesMade();
  const int renders = w.m_wholeRenders;
  auto press = [&](int vk) {
    w.OnKeyDown(vk, 1, 0);
    w.OnKeyUp(vk, 1, 0);
  };
  // F makes a Float and selects it, Right nudges it; Esc clears the selection; F and Delete
  // make one and take it out again.
  const int keys[] = {'F', qv::VK_RIGHT, qv::VK_ESCAPE, 'F', qv::VK_DELETE};
  for (int round = 0; round < 5; ++round)
    for (int vk : keys) press(vk);
  EXPECT_EQ(root->Contents().m_children.size(), 5u);
  EXPECT_EQ(w.m_wholeRenders, renders) << "no key drew the whole window";
  EXPECT_TRUE(w.m_bBuffersStale);
  w.OnPaint(qv::Rect(0, 0, 800, 600));
  EXPECT_EQ(w.m_wholeRenders, renders + 1) << "the run of keys is painted once";
  for (int round = 0; round < 3; ++round)
    for (int vk : keys) {
      press(vk);
      w.OnPaint(qv::Rect(0, 0, 800, 600));
    }
  EXPECT_EQ(w.m_wholeRenders, renders + 16);
  EXPECT_EQ(w.BufferPicturesMade(), made) << "the paints drew into the pictures the window keeps";
  qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
  std::vector<uint32_t> shown;
  for (int y = 0; y < 600; y += 3)
    for (int x = 0; x < 800; x += 3) shown.push_back(Pixel(*screen, x, y));
  int cw = 0, ch = 0;
  w.ClientSize(&cw, &ch);
  w.SetClientSize(0, 0);  // the kept pictures go: the next are made anew
  w.SetClientSize(cw, ch);
  w.RepaintAll();
  screen = w.Wnd()->Buffer().GetBitmap();
  ASSERT_NE(screen, nullptr);
  size_t i = 0, differ = 0;
  for (int y = 0; y < 600; y += 3)
    for (int x = 0; x < 800; x += 3) differ += shown[i++] != Pixel(*screen, x, y);
  EXPECT_EQ(differ, 0u) << "the kept pictures show what a fresh render shows";
}

}  // namespace

// The window's refresh of queued edit boxes (their texts set while MIDI was delivered) keeps
// no timer while no box waits; a box queued on the main thread or on another one is refreshed
// within the 20 ms period, and the timer rests again after.
TEST_F(View, EditBoxRefreshRestsWhileNoBoxWaits) {
  struct Box : CInst {
    Box(CSynth* s, CInstCustom* p) : CInst(s, p, nullptr, 0, 0) {}
    void CommitEdit() override {
      ++commits;
      GetSynth()->m_pClientLists->RemoveEditClient(this);
    }
    int commits = 0;
  };
  const size_t before = timers->TimerCount();
  ASSERT_TRUE(w.Create(nullptr));
  timers->Advance(40);
  EXPECT_EQ(timers->TimerCount(), before);
  Box box(&s, root);
  s.m_pClientLists->AddEditClient(&box);
  EXPECT_EQ(timers->TimerCount(), before + 1);
  timers->Advance(20);
  EXPECT_EQ(box.commits, 1);
  EXPECT_EQ(timers->TimerCount(), before);
  std::thread([&] { s.m_pClientLists->AddEditClient(&box); }).join();
  qv::RunPostedCalls();
  timers->Advance(20);
  EXPECT_EQ(box.commits, 2);
  timers->Advance(100);
  EXPECT_EQ(box.commits, 2);
  EXPECT_EQ(timers->TimerCount(), before);
  w.Destroy();
}

// An area inside a module's panel whose picture came out wholly opaque there is drawn without
// what the panel hides (the ground, the grid, the links and the components before it), with
// the pixels of the whole level's drawing; a translucent panel, or one that turns
// translucent after an opaque picture, shows what lies under it.
TEST_F(View, AnOpaquePanelOverTheAreaHidesWhatLiesUnderIt) {
  auto* under = new DrawCountingModule(&s, root, GetModuleSymbol(), 12, 8);
  root->Contents().AddComponent(under);
  under->LayoutConnectors();
  CInst* a = Add(11, 9, 12);
  CInst* b = Add(11, 30, 12);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1));
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(&s, root, 1, 4, 4));
  root->Contents().AddComponent(m);
  auto* gui = dynamic_cast<CInstModStart*>(m->CreateChildByType(&s, m, 16, 2, 2));
  ASSERT_NE(gui, nullptr);
  m->Contents().AddComponent(gui);
  gui->m_symbolWidth = 30;
  gui->m_symbolHeight = 18;
  gui->SetArea(1, 1, 24, 14, false);
  auto* face = new PanelFace(m);
  m->Contents().AddComponent(face);
  ASSERT_TRUE(m->AddLink(gui, face, 0, 0));
  auto* over = new DrawCountingModule(&s, root, GetModuleSymbol(), 16, 10);
  root->Contents().AddComponent(over);
  over->LayoutConnectors();
  m->LayoutConnectors();
  // The panel covers pixels (40, 40) to (232, 152); the area lies inside it, over the module
  // under it, the link and the module over it.
  const qv::Rect area(90, 70, 60, 40);
  auto level = [&](qv::Bitmap& bmp, bool clipped) {
    qv::Graphics g(&bmp);
    g.Clear(qv::Color(0xFF902070u));
    if (clipped) g.SetClip(area);
    w.Modifier().DrawLevel(&g, clipped ? qv::RectF(area) : qv::RectF(0, 0, 800, 600), true, false, true);
  };
  auto differing = [&](qv::Bitmap& x, qv::Bitmap& y) {
    int n = 0;
    for (int py = area.Y; py < area.GetBottom(); ++py)
      for (int px = area.X; px < area.GetRight(); ++px) n += Pixel(x, px, py) != Pixel(y, px, py);
    return n;
  };
  for (const uint32_t back : {0xFFE4E8DCu, 0xC0E4E8DCu}) {
    SCOPED_TRACE(back >> 24 == 0xFF ? "opaque panel" : "translucent panel");
    face->m_argb = back;
    for (int picture = 0; picture < 3; ++picture) {
      face->m_picture = picture;
      qv::Bitmap whole(800, 600, qv::PixelFormat32bppPARGB), part(800, 600, qv::PixelFormat32bppPARGB);
      level(whole, false);
      const int underBefore = under->draws, overBefore = over->draws;
      level(part, true);
      EXPECT_EQ(differing(whole, part), 0) << "picture " << picture;
      EXPECT_GT(over->draws, overBefore);
      // The picture before came out opaque there: the module under the panel is passed over.
      const bool hidden = back >> 24 == 0xFF;
      EXPECT_EQ(under->draws == underBefore, hidden) << "picture " << picture;
    }
  }
  // Opaque last time, translucent now: drawn again whole.
  face->m_argb = 0xFFE4E8DCu;
  {
    qv::Bitmap part(800, 600, qv::PixelFormat32bppPARGB);
    level(part, true);
  }
  face->m_argb = 0x80E4E8DCu;
  qv::Bitmap whole(800, 600, qv::PixelFormat32bppPARGB), part(800, 600, qv::PixelFormat32bppPARGB);
  const int underBefore = under->draws;
  level(part, true);
  EXPECT_GT(under->draws, underBefore);
  level(whole, false);
  EXPECT_EQ(differing(whole, part), 0);
}

// A repaint asked for while a picture is drawn is drawn after the picture, never inside it:
// no drawing nests in another, the areas asked for (of a component, a rectangle, the whole
// view) are drawn together once after it, and the window then shows what a fresh picture
// shows. The first paint of a level of Selectors (each computing its index for the first
// time) draws each once: the picture shows the index, nothing is drawn again.
TEST_F(View, RepaintAskedForWhileDrawingIsDrawnAfterThePicture) {
  struct Nesting {
    int depth = 0, deepest = 0;
  };
  static Nesting nest;
  class CountingSelector : public CInstNSelIn {
   public:
    using CInstNSelIn::CInstNSelIn;
    void Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) override {
      ++draws;
      nest.deepest = std::max(nest.deepest, ++nest.depth);
      CInstNSelIn::Draw(g, zoom, carrier, clip);
      --nest.depth;
    }
    int draws = 0;
  };
  // A module that asks for a repaint by one road the first time it is drawn.
  class Asking : public DrawCountingModule {
   public:
    using DrawCountingModule::DrawCountingModule;
    void Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) override {
      nest.deepest = std::max(nest.deepest, ++nest.depth);
      DrawCountingModule::Draw(g, zoom, carrier, clip);
      if (draws == 1) {
        CSynth* s = GetSynth();
        if (road == 0) s->InvalidateView(this);
        if (road == 1) s->InvalidateRect(int(m_x * zoom), int(m_y * zoom), int(m_x * zoom) + 40, int(m_y * zoom) + 40);
        if (road == 2) s->InvalidateWholeView(false);
      }
      --nest.depth;
    }
    int road = 0;
  };
  auto Near = [](uint32_t p, uint32_t q) {
    for (int sh = 0; sh < 32; sh += 8)
      if (std::abs(int((p >> sh) & 0xFF) - int((q >> sh) & 0xFF)) > 2) return false;
    return true;
  };
  auto picture = [&]() {
    std::vector<uint32_t> v;
    qv::Bitmap* screen = w.Wnd()->Buffer().GetBitmap();
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) v.push_back(Pixel(*screen, x, y));
    return v;
  };
  const struct {
    const char* what;
    int road;  // -1: Selectors
  } cases[] = {{"Selectors", -1}, {"a component", 0}, {"a rectangle", 1}, {"the whole view", 2}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    root->Contents().DestroyAll();
    std::vector<CountingSelector*> selectors;
    Asking* asking = nullptr;
    if (k.road < 0) {
      for (int i = 0; i < 12; ++i) {
        auto* sel = new CountingSelector(&s, root, GetTypeSymbol(137), 4 + (i % 6) * 12, 4 + (i / 6) * 14);
        root->Contents().AddComponent(sel);
        selectors.push_back(sel);
      }
    } else {
      asking = new Asking(&s, root, GetModuleSymbol(), 10, 10);
      asking->road = k.road;
      root->Contents().AddComponent(asking);
    }
    root->LayoutConnectors();
    ASSERT_TRUE(w.Create(nullptr));
    s.m_pView = &w;
    ASSERT_TRUE(w.IsVisible());
    nest = Nesting();
    w.OnPaint(qv::Rect(0, 0, 800, 600));  // the first picture
    EXPECT_EQ(nest.deepest, 1) << "a drawing ran inside another";
    for (CountingSelector* sel : selectors) EXPECT_EQ(sel->draws, 1);
    if (asking) EXPECT_EQ(asking->draws, 1);
    for (int wait : {50, 200}) {  // the areas asked for, drawn after the picture, and nothing more
      timers->Advance(wait);
      EXPECT_EQ(nest.deepest, 1);
      for (CountingSelector* sel : selectors) EXPECT_EQ(sel->draws, 1);
      if (asking) EXPECT_EQ(asking->draws, 2);
    }
    const std::vector<uint32_t> shown = picture();
    w.RepaintAll();
    const std::vector<uint32_t> fresh = picture();
    int wrong = 0;
    for (size_t i = 0; i < shown.size(); ++i) wrong += !Near(shown[i], fresh[i]);
    EXPECT_EQ(wrong, 0);
    s.m_pView = nullptr;
    w.Destroy();
  }
}
