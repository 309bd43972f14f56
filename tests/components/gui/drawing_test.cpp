// Drawing components: shapes, clip, transforms, loop, mouse area and graphs on bitmaps.
#include <cmath>

#include "components/gui/drawvalues.h"
#include "components/gui/editcontrol.h"
#include "components/gui/shapes.h"
#include "components/gui/transforms.h"
#include "core/drawhelpers.h"
#include "gui_fixture.h"

using namespace guitest;
using T = int;

namespace {
// Colours are 0xAARRGGBB. The alpha byte is FF because pixels are compared as whole 32-bit values.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kRed = 0xFFFF0000u;

// Bounding box of the non-white pixels.
struct Box {
  // Starts inside out so that the first painted pixel replaces all four bounds. If nothing was
  // painted, r and b stay -1, which no pixel index can be, so the tests read r == -1 as an empty
  // canvas.
  int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
};
// The bounds are inclusive: a shape covering 16 pixels from x = 8 gives l = 8 and r = 23. Callers
// pass the canvas's own size as w and h.
Box Painted(Canvas& c, int w, int h) {
  Box bx;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (c.At(x, y) != kWhite) {
        bx.l = std::min(bx.l, x);
        bx.t = std::min(bx.t, y);
        bx.r = std::max(bx.r, x);
        bx.b = std::max(bx.b, y);
      }
  return bx;
}
}  // namespace

// The tests wire small graphs by hand. Input 0 of a drawing component takes the draw or mouse
// call, the higher inputs pull values from a Source, and output 0 hands the call to whatever hangs
// behind it.
class Drawing : public GuiTest {};

TEST_F(Drawing, FilledRectanglePixelsFollowZoomAndOrigin) {
  struct Case {
    float ox, oy;
    // Expected pixel bounds at zoom 8. The area starts at 1 and is 2 wide, so l = 1 * 8 = 8 and r
    // = (1 + 2) * 8 - 1 = 23. The origin is in pixels and is subtracted: with ox = 8 the same
    // shape spans 0 to 15.
    int l, t, r, b;
  } cases[] = {{0, 0, 8, 8, 23, 31}, {8, 0, 0, 8, 15, 31}};
  for (const Case& k : cases) {
    CInst* rect = Make(218);
    Source* src = MakeSource({ConnType::Area, ConnType::Colour});
    // An area is left, top, width, height in grid units, not two corners.
    src->m_areas[0] = {1, 1, 2, 3};
    src->m_colours[1] = kRed;
    Link(src, 0, rect, 1);
    Link(src, 1, rect, 2);
    Canvas c(48, 48);
    rect->L2R_Draw(rect->NewChangeId(), &c.g, k.ox, k.oy, 8.0f, 0, nullptr, nullptr);
    Box b = Painted(c, 48, 48);
    EXPECT_EQ(b.l, k.l);
    EXPECT_EQ(b.t, k.t);
    EXPECT_EQ(b.r, k.r);
    EXPECT_EQ(b.b, k.b);
    // One pixel in from the corner, so an outline alone would not pass.
    EXPECT_EQ(c.At(k.l + 1, k.t + 1), kRed);
  }
}

TEST_F(Drawing, MissingValuesPaintNothingButPassTheCallOn) {
  for (int type : {219, 218, 98, 53, 221, 220, 109, 62, 446, 447, 96, 106, 172, 241, 163, 230}) {
    CInst* shape = Make(type);
    Source* src = MakeSource({ConnType::Area});
    src->m_areas[0] = {1, 1, 2, 2};
    // Only the area is linked, so the other values are missing. Type 172 gets its area at input 2,
    // the other types at input 1.
    Link(src, 0, shape, type == 172 ? 2 : 1);
    Sink* after = MakeSink(1, ConnType::View);
    Link(shape, 0, after, 0);
    Canvas c(40, 40);
    Draw(shape, c.g);
    // A shape that cannot paint must still pass the draw on, or everything linked behind it would
    // vanish too.
    EXPECT_EQ(after->draws, 1) << type;
    Box b = Painted(c, 40, 40);
    EXPECT_EQ(b.r, -1) << "type " << type << " painted without its values";
  }
}

TEST_F(Drawing, LineFollowsNegativeWidth) {
  CInst* line = Make(62);
  Source* src = MakeSource({ConnType::Area, ConnType::Pen});
  // The width is negative, so the line runs left and down: from (2, 2) to (2 - 1, 2 + 1), in
  // pixels from (16, 16) to (8, 24).
  src->m_areas[0] = {2, 2, -1, 1};
  // A Pen output takes its width from m_floats and its colour from m_colours at the same index.
  // The width is in grid units: 0.25 * 8 = 2 pixels.
  src->m_floats[1] = 0.25f;
  src->m_colours[1] = kRed;
  Link(src, 0, line, 1);
  Link(src, 1, line, 2);
  Canvas c(32, 32);
  Draw(line, c.g);
  EXPECT_NE(c.At(12, 20), kWhite);  // midway between (16, 16) and (8, 24)
  // On the same slope but beyond the start point, so the line must not run on past (16, 16).
  EXPECT_EQ(c.At(20, 12), kWhite);
  Box b = Painted(c, 32, 32);
  // The line spans x = 8 to 16. The 2 extra pixels on each side allow for pen width and smoothing.
  EXPECT_GE(b.l, 6);
  EXPECT_LE(b.r, 18);
}

TEST_F(Drawing, RoundRectangleWithoutCornerUsesOneGridSquare) {
  CInst* rr = Make(53);
  Source* src = MakeSource({ConnType::Area, ConnType::Colour});
  src->m_areas[0] = {0, 0, 4, 4};
  src->m_colours[1] = kRed;
  // Only area and colour are linked. With no corner value the rounding is one grid square, 8
  // pixels, across, which gives the 4-pixel radius checked below.
  Link(src, 0, rr, 1);
  Link(src, 1, rr, 2);
  Canvas c(40, 40);
  Draw(rr, c.g);
  EXPECT_EQ(c.At(0, 0), kWhite);  // corner rounded off (radius 4 px)
  EXPECT_EQ(c.At(16, 16), kRed);
  EXPECT_EQ(c.At(5, 0), kRed);  // edge beyond the 4-pixel arc
}

TEST_F(Drawing, ClipLimitsTheChainAndIsRestored) {
  CInst* clip = Make(428);
  CInst* rect = Make(218);
  Source* src = MakeSource({ConnType::Area, ConnType::Colour, ConnType::Area, ConnType::Int});
  src->m_areas[0] = {0, 0, 4, 4};
  src->m_colours[1] = kRed;
  // The clip covers pixels 8 to 23 both ways, well inside the 32-pixel rectangle, so the painted
  // box shows the clip and not the shape.
  src->m_areas[2] = {1, 1, 2, 2};
  Link(src, 2, clip, 1);
  Link(src, 3, clip, 2);
  // The rectangle hangs on the clip's output, so it draws while the clip is in force.
  Link(clip, 0, rect, 0);
  Link(src, 0, rect, 1);
  Link(src, 1, rect, 2);
  Canvas c(40, 40);
  Draw(clip, c.g);
  Box b = Painted(c, 40, 40);
  EXPECT_EQ(b.l, 8);
  EXPECT_EQ(b.t, 8);
  EXPECT_EQ(b.r, 23);
  EXPECT_EQ(b.b, 23);
  // This point lies outside the clip area, so it is visible only if the clip was undone after the
  // chain had drawn.
  EXPECT_TRUE(c.g.IsVisible(0.5f, 0.5f));  // clip back to the whole surface
}

TEST_F(Drawing, DrawLoopPasses) {
  struct Case {
    float start, step, end;
    int passes;
    // An empty list means that the values are not compared, only the number of passes.
    std::vector<float> values;
  } cases[] = {
      {0, 1, 3, 3, {0, 1, 2}}, {0, 0, 3, 0, {}}, {3, 1, 0, 0, {}}, {0, -1, 3, 1001, {}},
  };
  // The end is exclusive: 0 to 3 by 1 gives 0, 1, 2. A zero step, or a start already past the end,
  // gives no pass. Stepping by -1 from 0 never reaches 3, so a limit ends the loop after 1001
  // passes.
  for (const Case& k : cases) {
    CInst* loop = Make(116);
    Source* src = MakeSource({ConnType::Float, ConnType::Float, ConnType::Float});
    src->m_floats = {k.start, k.step, k.end};
    for (int i = 0; i < 3; ++i) Link(src, i, loop, i + 1);
    Sink* view = MakeSink(1, ConnType::View);
    Link(loop, 0, view, 0);
    std::vector<float> seen;
    class Probe : public Sink {
     public:
      using Sink::Sink;
      CInst* loop = nullptr;
      std::vector<float>* seen = nullptr;
      // Reads the loop's value from inside the trigger, while that pass is still running. Reading
      // it after the draw could not show one value per pass.
      void L2R_TriggerId(int id, int) override { seen->push_back(loop->R2L_GetFloat(id, 1)); }
    };
    auto* probe = new Probe(root.get(), 1);
    probe->loop = loop;
    probe->seen = &seen;
    root->Contents().AddComponent(probe);
    // Output 1 both triggers the probe and holds the value that the probe reads back.
    Link(loop, 1, probe, 0);
    Canvas c(4, 4);
    Draw(loop, c.g);
    EXPECT_EQ(view->draws, k.passes) << k.start << " " << k.step << " " << k.end;
    if (!k.values.empty()) { EXPECT_EQ(seen, k.values); }
  }
}

TEST_F(Drawing, TranslateMovesMouseAndRestoresIt) {
  CInst* tr = Make(84);
  Source* src = MakeSource({ConnType::Float, ConnType::Float});
  src->m_floats = {2, 3};
  Link(src, 0, tr, 1);
  Link(src, 1, tr, 2);
  Sink* after = MakeSink(1, ConnType::View);
  Link(tr, 0, after, 0);
  CMouseMsg m(CMouseMsg::LeftDown, 5, 5, 8);
  tr->L2R_Mouse(tr->NewChangeId(), &m, 0);
  // The mouse goes the opposite way to the drawing: a chain shifted by (2, 3) sees the point (5,
  // 5) as (5 - 2, 5 - 3) = (3, 2).
  EXPECT_FLOAT_EQ(after->mx, 3);
  EXPECT_FLOAT_EQ(after->my, 2);
  // The sink noted the shifted point during the call. The caller's message must come back
  // unchanged, since other receivers may get the same object next.
  EXPECT_FLOAT_EQ(m.m_x, 5);
  EXPECT_FLOAT_EQ(m.m_y, 5);
  EXPECT_FLOAT_EQ(m.m_panelX, 5);
  EXPECT_FLOAT_EQ(m.m_panelY, 5);
  // Drawing: a filled rectangle at (0, 0, 1, 1) lands at (16, 24) pixels.
  CInst* rect = Make(218);
  Source* a = MakeSource({ConnType::Area, ConnType::Colour});
  a->m_areas[0] = {0, 0, 1, 1};
  a->m_colours[1] = kRed;
  Link(tr, 0, rect, 0);
  Link(a, 0, rect, 1);
  Link(a, 1, rect, 2);
  Canvas c(40, 40);
  Draw(tr, c.g);
  Box b = Painted(c, 40, 40);
  EXPECT_EQ(b.l, 16);
  EXPECT_EQ(b.t, 24);
  qv::Matrix after2;
  c.g.GetTransform(&after2);
  // The shift must be taken off the surface after the chain, or later drawing would land moved as
  // well.
  EXPECT_TRUE(after2.IsIdentity());
}

TEST_F(Drawing, RotateAndScaleMapTheMousePoint) {
  CInst* rot = Make(107);
  Source* src = MakeSource({ConnType::Float, ConnType::Float, ConnType::Float});
  // The third value is the angle in degrees.
  src->m_floats = {0, 0, 90};
  for (int i = 0; i < 3; ++i) Link(src, i, rot, i + 1);
  Sink* after = MakeSink(1, ConnType::View);
  Link(rot, 0, after, 0);
  CMouseMsg m(CMouseMsg::LeftDown, 0, 1, 8);
  rot->L2R_Mouse(rot->NewChangeId(), &m, 0);
  // The point is turned back by the angle. Drawing at 90 degrees puts (1, 0) at (0, 1), so a click
  // at (0, 1) reaches the chain as (1, 0). The tolerance covers float rounding in the rotation.
  EXPECT_NEAR(after->mx, 1, 1e-5);
  EXPECT_NEAR(after->my, 0, 1e-5);
  EXPECT_FLOAT_EQ(m.m_x, 0);
  EXPECT_FLOAT_EQ(m.m_y, 1);

  CInst* sc = Make(162);
  Source* s2 = MakeSource({ConnType::Float, ConnType::Float});
  s2->m_floats = {2, 1};
  Link(s2, 0, sc, 1);
  Link(s2, 1, sc, 2);
  Sink* after2 = MakeSink(1, ConnType::View);
  Link(sc, 0, after2, 0);
  CMouseMsg m2(CMouseMsg::LeftDown, 4, 3, 8);
  sc->L2R_Mouse(sc->NewChangeId(), &m2, 0);
  // The point is divided by the scale on each axis: 4 / 2 = 2 and 3 / 1 = 3.
  EXPECT_FLOAT_EQ(after2->mx, 2);
  EXPECT_FLOAT_EQ(after2->my, 3);
  // Scale 0 draws and passes nothing, and never divides.
  s2->m_floats = {0, 1};
  Canvas c(4, 4);
  Draw(sc, c.g);
  EXPECT_EQ(after2->draws, 0);
}

TEST_F(Drawing, MouseAreaBordersCountAsInside) {
  CInst* ma = Make(65);
  Source* src = MakeSource({ConnType::Area});
  // Spans 1 to 3 on both axes, so (3, 3) lies on the far corner and 3.01 is just outside.
  src->m_areas[0] = {1, 1, 2, 2};
  Link(src, 0, ma, 1);
  Sink* after = MakeSink(1, ConnType::Mouse);
  Link(ma, 0, after, 0);
  struct Case {
    float x, y;
    bool reached;
  } cases[] = {{3, 3, true}, {3.01f, 3, false}, {1, 1, true}, {0.99f, 2, false}};
  for (const Case& k : cases) {
    after->events.clear();
    CMouseMsg m(CMouseMsg::LeftDown, k.x, k.y, 8);
    ma->L2R_Mouse(ma->NewChangeId(), &m, 0);
    EXPECT_EQ(!after->events.empty(), k.reached) << k.x << "," << k.y;
    // Mouse message, hit test and cursor query must agree on the same border. The cursor query
    // gives 0 inside and -1 outside.
    EXPECT_EQ(ma->L2R_HitTest(0, ma->NewChangeId(), k.x, k.y, 0), k.reached);
    EXPECT_EQ(ma->L2R_GetMouseCursor(ma->NewChangeId(), 0, k.x, k.y), k.reached ? 0 : -1);
  }
  // A move outside is passed on whatever the position.
  after->events.clear();
  CMouseMsg mv(CMouseMsg::Move, 9, 9, 8);
  ma->L2R_Mouse(ma->NewChangeId(), &mv, 0);
  EXPECT_EQ(after->events.size(), 1u);
}

TEST_F(Drawing, ThreeLinksDrawInOrderAndMouseInReverseWithStop) {
  CInst* pass = Make(224);  // Smooth passes draws and mouse messages on
  Sink* a = MakeSink(1, ConnType::View);
  Sink* b = MakeSink(1, ConnType::View);
  Sink* c = MakeSink(1, ConnType::View);
  std::vector<CInst*> order;
  Link(pass, 0, a, 0);
  Link(pass, 0, b, 0);
  Link(pass, 0, c, 0);
  std::vector<CInst*> drawn;
  // The lambda captures nothing, so it reaches the list through a static pointer, which is set
  // again on each run.
  static std::vector<CInst*>* sink = nullptr;
  sink = &drawn;
  CInstOutput::s_drawObserver = [](CInst* r, int) { sink->push_back(r); };
  Canvas cv(4, 4);
  Draw(pass, cv.g);
  // The observer is static and would outlive this test, pushing into a vector that no longer
  // exists.
  CInstOutput::s_drawObserver = nullptr;
  EXPECT_EQ(drawn, (std::vector<CInst*>{a, b, c}));
  for (Sink* k : {a, b, c}) k->events.clear();
  // Draws run a, b, c, but the mouse goes to the last link first, since what is drawn last lies on
  // top. When c sets the stop flag, b and a get nothing.
  c->setStop = true;
  CMouseMsg m(CMouseMsg::LeftDown, 1, 1, 8);
  pass->L2R_Mouse(pass->NewChangeId(), &m, 0);
  EXPECT_EQ(c->events.size(), 1u);
  EXPECT_TRUE(a->events.empty());
  EXPECT_TRUE(b->events.empty());
  // Handled alone does not stop an output: only the stop flag does.
  c->setStop = false;
  for (Sink* k : {a, b, c}) k->events.clear();
  class Handler : public Sink {
   public:
    using Sink::Sink;
    void L2R_Mouse(int id, CMouseMsg* msg, int in) override {
      // Records the event first, then marks it handled.
      Sink::L2R_Mouse(id, msg, in);
      msg->SetHandled();
    }
  };
  auto* h = new Handler(root.get(), 1, ConnType::View);
  root->Contents().AddComponent(h);
  // Linked last, so it gets the press first. The first link, a, gets it last, so an event there
  // shows that the handled mark held nothing back on the way.
  Link(pass, 0, h, 0);
  CMouseMsg m2(CMouseMsg::LeftDown, 1, 1, 8);
  pass->L2R_Mouse(pass->NewChangeId(), &m2, 0);
  EXPECT_EQ(a->events.size(), 1u);
}

TEST_F(Drawing, CapturedMovesFollowMarkedLinksOnly) {
  CInst* ma = Make(65);
  Source* src = MakeSource({ConnType::Area});
  src->m_areas[0] = {0, 0, 10, 10};
  Link(src, 0, ma, 1);
  CInst* blocker = Make(442);
  Link(ma, 0, blocker, 0);
  Sink* end = MakeSink(1, ConnType::View);
  Link(blocker, 0, end, 0);
  auto captured = [&] {
    end->events.clear();
    CMouseMsg m(CMouseMsg::MoveCaptured, 1, 1, 8);
    ma->L2R_Mouse(ma->NewChangeId(), &m, 0);
    return std::count(end->events.begin(), end->events.end(), "mouse4");
  };
  EXPECT_EQ(captured(), 0);
  // Marks this link as one that captured moves may follow. Before that, the move stops short of
  // the sink although the links are in place.
  end->Input(0)->AttachView(end->NewChangeId());
  EXPECT_EQ(captured(), 1);
  CMouseMsg press(CMouseMsg::LeftDown, 1, 1, 8);
  ma->L2R_Mouse(ma->NewChangeId(), &press, 0);
  // A press through the chain drops the mark, so a link has to be attached again after each press
  // to go on receiving captured moves.
  EXPECT_EQ(captured(), 0);
}

TEST_F(Drawing, GraphLinesEndPoints) {
  struct Case {
    int type;
    // Line ends in pixels for the values 0 and 1 in an area of 80 x 16. Type 163 gives each value
    // an equal share of the width, so the second is at 80 / 2 = 40, and puts 0 at half height.
    // Type 230 stretches the values over the full width and puts 0 at the bottom.
    int x0, y0, x1, y1;
  } cases[] = {{163, 0, 8, 40, 0}, {230, 0, 16, 80, 0}};
  for (const Case& k : cases) {
    CInst* g = Make(k.type);
    Source* src = MakeSource({ConnType::FloatArray, ConnType::Area, ConnType::Pen});
    src->m_arrays[0] = {0, 1};
    src->m_areas[1] = {0, 0, 10, 2};
    src->m_floats[2] = 0.125f;
    src->m_colours[2] = kRed;
    Link(src, 0, g, 1);
    Link(src, 1, g, 2);
    Link(src, 2, g, 3);
    // The canvas is 10 pixels wider than the area, which leaves room to look beyond the line's end
    // at x = 80.
    Canvas c(90, 20);
    Draw(g, c.g);
    const int mx = (k.x0 + k.x1) / 2, my = (k.y0 + k.y1) / 2;
    EXPECT_NE(c.At(mx, my), kWhite) << k.type;
    EXPECT_EQ(c.At(k.x1 + 6, 0), kWhite) << k.type;
    Box b = Painted(c, 90, 20);
    // Two pixels of tolerance for pen width and smoothing.
    EXPECT_LE(std::abs(b.r - k.x1), 2) << k.type;
  }
}

TEST_F(Drawing, NonFiniteValuesDrawNothing) {
  const float inf = INFINITY, nan = NAN;
  // One case has a NaN position, the other an infinite width. Either must drop the whole shape.
  for (std::vector<float> area : {std::vector<float>{nan, 0, 1, 1}, std::vector<float>{0, 0, inf, 1}}) {
    CInst* rect = Make(218);
    Source* src = MakeSource({ConnType::Area, ConnType::Colour});
    src->m_areas[0] = area;
    src->m_colours[1] = kRed;
    Link(src, 0, rect, 1);
    Link(src, 1, rect, 2);
    Canvas c(16, 16);
    Draw(rect, c.g);
    EXPECT_EQ(Painted(c, 16, 16).r, -1);
  }
  CInst* rot = Make(107);
  Source* s = MakeSource({ConnType::Float});
  s->m_floats[0] = nan;
  // Only the angle is linked, and it is NaN.
  Link(s, 0, rot, 3);
  Sink* after = MakeSink(1, ConnType::View);
  Link(rot, 0, after, 0);
  Canvas c(4, 4);
  Draw(rot, c.g);
  // Unlike a shape with missing values, a transform with an unusable angle does not pass the draw
  // on.
  EXPECT_EQ(after->draws, 0);
}

// An editor item's type id: its symbol's, else its component's symbol's, else -1.
TEST_F(Drawing, ItemTypeIdOfAnEditorItem) {
  CInst* c = Make(107);
  ASSERT_TRUE(c && c->GetSymbol());
  EXPECT_EQ(GetItemTypeId(nullptr, c), 107);
  EXPECT_EQ(GetItemTypeId(c->GetSymbol(), nullptr), 107);
  CInst* other = Make(11);
  ASSERT_TRUE(other && other->GetSymbol());
  // With both given, the symbol wins: 11, not the component's 107.
  EXPECT_EQ(GetItemTypeId(other->GetSymbol(), c), 11);
  EXPECT_EQ(GetItemTypeId(nullptr, nullptr), -1);
}

// Needs only a bitmap, so it runs without the component fixture.
TEST(DrawHelpers, QualityScopeAndTextHint) {
  qv::Bitmap bmp(20, 20);
  qv::Graphics g(&bmp);
  // Both settings start at values that differ from the scope's, so a missing restore would show.
  g.SetSmoothingMode(qv::SmoothingModeNone);
  g.SetTextRenderingHint(qv::TextRenderingHintSingleBitPerPixel);
  {
    CDrawQualityScope q(&g);
    EXPECT_EQ(g.GetSmoothingMode(), qv::SmoothingModeHighQuality);
    EXPECT_EQ(g.GetTextRenderingHint(), qv::TextRenderingHintAntiAlias);
  }
  // Both switches back as they were.
  EXPECT_EQ(g.GetSmoothingMode(), qv::SmoothingModeNone);
  EXPECT_EQ(g.GetTextRenderingHint(), qv::TextRenderingHintSingleBitPerPixel);
  g.Clear(qv::Color(0xFFFFFFFFu));
  DrawTextInRect(&g, "x", "Arial", 14, 0xFF000000u, 0, 0, qv::RectF(0, 0, 20, 20), 0, true);
  // The call does not put back the single-bit hint set above; it leaves the surface at the system
  // default.
  EXPECT_EQ(g.GetTextRenderingHint(), qv::TextRenderingHintSystemDefault);
  int inked = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      qv::Color c;
      bmp.GetPixel(x, y, &c);
      inked += c.GetValue() != 0xFFFFFFFFu;
    }
  EXPECT_GT(inked, 3) << "the text was drawn";
  // A rounded rectangle twice the corner wide still closes: its figure spans the rectangle,
  // holds the middle and the edges' middles, and leaves the very corners out.
  qv::GraphicsPath p;
  // With a corner of 4 in a width of 8 the arcs meet and no straight edge is left between them.
  // The figure is in effect a circle of radius 4 around (4, 4).
  AddRoundRectPath(&p, 0, 0, 8, 8, 4, false);
  qv::RectF b;
  p.GetBounds(&b);
  EXPECT_NEAR(b.X, 0, 0.01);
  EXPECT_NEAR(b.Y, 0, 0.01);
  EXPECT_NEAR(b.Width, 8, 0.01);
  EXPECT_NEAR(b.Height, 8, 0.01);
  EXPECT_TRUE(p.IsVisible(4, 4));
  EXPECT_TRUE(p.IsVisible(4, 0.5f));
  EXPECT_TRUE(p.IsVisible(0.5f, 4));
  EXPECT_TRUE(p.IsVisible(7.5f, 4));
  // About 5.2 from the centre, outside the radius of 4. The edge points above are 3.5 from it.
  EXPECT_FALSE(p.IsVisible(0.3f, 0.3f));
  EXPECT_FALSE(p.IsVisible(7.7f, 7.7f));
}

// A Draw Text whose area the clip does not reach pulls nothing after its area and format
// (its text and colour are not asked for: a scope's repaint beside a label); reached, it
// pulls them and paints.
TEST_F(Drawing, TextOutsideTheClipIsNotPulled) {
  // Counts each pull and then lets Source answer, so the component sees ordinary values.
  class Counting : public Source {
   public:
    using Source::Source;
    std::string R2L_GetString(int id, int out, void* p) override {
      ++strings;
      return Source::R2L_GetString(id, out, p);
    }
    uint32_t* R2L_GetColor(int id, int out) override {
      ++colours;
      return Source::R2L_GetColor(id, out);
    }
    int strings = 0, colours = 0;
  };
  CInst* text = Make(96);
  auto* src = new Counting(root.get(), {ConnType::Area, ConnType::Colour, ConnType::String});
  root->Contents().AddComponent(src);
  src->m_areas[0] = {1, 1, 4, 2};  // pixels 8..40 x 8..24 at zoom 8
  src->m_colours[1] = kRed;
  src->m_strings[2] = "WWW";
  Link(src, 0, text, 1);
  Link(src, 1, text, 2);
  Link(src, 2, text, 3);
  Canvas c(64, 64);
  // The clip covers x 48 to 64 and y 40 to 64, clear of the text's area on both axes.
  c.g.SetClip(qv::RectF(48, 40, 16, 24));
  Draw(text, c.g);
  EXPECT_EQ(src->strings, 0);
  EXPECT_EQ(src->colours, 0);
  c.g.SetClip(qv::RectF(0, 0, 64, 64));
  Draw(text, c.g);
  // The counters run on over both draws. They were 0 after the first, so 1 means a single pull by
  // the second.
  EXPECT_EQ(src->strings, 1);
  EXPECT_EQ(src->colours, 1);
  EXPECT_NE(Painted(c, 64, 64).r, -1);
}

// An edit box's text where the clip does not reach its area pulls nothing after the area (its
// font and colour are not asked for: a scope's repaint beside the box); reached, it pulls
// them and paints.
TEST_F(Drawing, EditBoxTextOutsideTheClipIsNotPulled) {
  class Counting : public Source {
   public:
    using Source::Source;
    uint32_t* R2L_GetColor(int id, int out) override {
      ++colours;
      return Source::R2L_GetColor(id, out);
    }
    int colours = 0;
  };
  auto* edit = static_cast<CInstGuiEdit*>(Make(193));
  // Sets the text directly, without any typing, so there is something to paint.
  edit->m_current = "WWW";
  auto* src = new Counting(root.get(), {ConnType::Area, ConnType::Colour});
  root->Contents().AddComponent(src);
  src->m_areas[0] = {1, 1, 4, 3};  // pixels 8..40 x 8..32 at zoom 8
  src->m_colours[1] = kRed;
  Link(src, 0, edit, 1);
  // The edit box takes its colour at input 3, not at input 2 as the text component above does.
  Link(src, 1, edit, 3);
  Canvas c(64, 64);
  c.g.SetClip(qv::RectF(48, 40, 16, 24));
  Draw(edit, c.g);
  EXPECT_EQ(src->colours, 0);
  c.g.SetClip(qv::RectF(0, 0, 64, 64));
  Draw(edit, c.g);
  EXPECT_EQ(src->colours, 1);
  EXPECT_NE(Painted(c, 64, 64).r, -1);
}

// A panel of N items on one View chain, each filling the area of the View it hangs on (a View
// Area linked to the item before it): one draw pass asks the panel for its area at most twice
// (the first item's View Area straight, the others through the items before them), not once
// per item, and every item paints that area; a pass after the panel changed size asks again.
TEST_F(Drawing, ViewChainPassAsksThePanelForItsAreaNotOncePerItem) {
  // The head of the chain: it has one View output and counts how often its area is asked for.
  class Panel : public CInst {
   public:
    explicit Panel(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
      auto* o = new CInstOutput(this, 4, 1);
      o->SetPin(GetOutputPinTemplate(ConnType::View));
      o->SetIndex(0);
      m_outputs.push_back(o);
    }
    float* R2L_GetViewArea(QvWord, int) override {
      ++asked;
      // Hands out a pointer to its own member, so a later change to area is seen by the next
      // caller.
      return area;
    }
    float area[4] = {0, 0, 3, 2};
    int asked = 0;
  };
  auto* panel = new Panel(root.get());
  root->Contents().AddComponent(panel);
  Source* colour = MakeSource({ConnType::Colour});
  colour->m_colours[0] = kRed;
  constexpr int kItems = 40;
  // The output that the next item hangs on: first the panel, then each item in turn.
  CInst* before = panel;
  for (int i = 0; i < kItems; ++i) {
    CInst* item = Make(218);  // a filled rectangle
    CInst* viewArea = Make(420);
    ASSERT_TRUE(item && viewArea);
    Link(before, 0, item, 0);
    Link(before, 0, viewArea, 0);
    // The item's area comes from a View Area on the same output that draws the item. Asked
    // naively, item 40 would go back through 39 others to the panel, and so would each item before
    // it.
    Link(viewArea, 0, item, 1);
    Link(colour, 0, item, 2);
    before = item;
  }
  // The second width shows that an area found in one pass is not reused in the next.
  for (const float width : {3.0f, 4.0f}) {
    panel->area[2] = width;
    panel->asked = 0;
    Canvas c(48, 48);
    // One change id serves the whole pass, and the second pass gets a new one.
    panel->Output(0)->Draw(panel->NewChangeId(), &c.g, 0, 0, 8.0f, nullptr, nullptr);
    EXPECT_GE(panel->asked, 1) << "width " << width;
    EXPECT_LE(panel->asked, 2) << "width " << width;
    Box b = Painted(c, 48, 48);
    EXPECT_EQ(b.l, 0);
    EXPECT_EQ(b.t, 0);
    // Width 3 ends at pixel 23 and width 4 at 31. The height stays 2, so the bottom is 2 * 8 - 1 =
    // 15.
    EXPECT_EQ(b.r, int(width) * 8 - 1);
    EXPECT_EQ(b.b, 15);
  }
}
