// Drawing onto bitmaps, resizing, pixels and the colour-matrix bitmap draw.
#include <cmath>

#include "components/gui/bitmapdraw.h"
#include "gui_fixture.h"

using namespace guitest;

class BitmapDraw : public GuiTest {};

TEST_F(BitmapDraw, DrawToBitmapUsesEightPixelsPerSquareWithoutStep) {
  qv::Bitmap canvas(40, 40, qv::PixelFormat32bppARGB);
  {
    // The block ends the Graphics before the component is given the canvas it was drawing on.
    qv::Graphics g(&canvas);
    g.Clear(qv::Color(0xFFFFFFFFu));
  }
  CInst* dtb = Make(278);
  Source* src = MakeSource({ConnType::Bitmap, ConnType::Area, ConnType::Colour});
  src->m_bitmap = &canvas;
  // In squares: left, top, width, height. At 8 pixels a square this covers pixels 8 to 23 both
  // ways, so (8,8) and (23,23) are red and (24,24) is still white.
  src->m_areas[1] = {1, 1, 2, 2};
  src->m_colours[2] = 0xFFFF0000u;
  Link(src, 0, dtb, 0);
  CInst* rect = Make(218);
  Link(dtb, 1, rect, 0);
  Link(src, 1, rect, 1);
  Link(src, 2, rect, 2);
  Sink* s = MakeSink(2);
  // Outputs 0 and 2 go to sink inputs 0 and 1, so the order t0, t1 shows that output 0 fires
  // before output 2.
  Link(dtb, 0, s, 0);
  Link(dtb, 2, s, 1);
  dtb->L2R_TriggerId(dtb->NewChangeId(), 2);
  qv::Bitmap* out = dtb->R2L_GetBitmap(0, 0);
  ASSERT_NE(out, nullptr);
  qv::Color c;
  out->GetPixel(8, 8, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
  out->GetPixel(23, 23, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
  out->GetPixel(24, 24, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
  canvas.GetPixel(10, 10, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);  // the input bitmap is not changed
  EXPECT_EQ(s->events, (std::vector<std::string>{"t0", "t1"}));
}

TEST_F(BitmapDraw, ResizeCreateAndSizeLimits) {
  qv::Bitmap src(100, 50, qv::PixelFormat32bppARGB);
  CInst* rs = Make(275);
  Source* in = MakeSource({ConnType::Bitmap, ConnType::Float});
  in->m_bitmap = &src;
  // Sizes are cut down, not rounded: 100 * 0.333 = 33.3 gives 33, and 50 * 0.333 = 16.65 gives 16.
  in->m_floats[1] = 0.333f;
  Link(in, 0, rs, 0);
  Link(in, 1, rs, 1);
  rs->L2R_TriggerId(rs->NewChangeId(), 2);
  qv::Bitmap* out = rs->R2L_GetBitmap(0, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetWidth(), 33u);
  EXPECT_EQ(out->GetHeight(), 16u);
  // Zero, negative, non-finite and huge factors all leave no bitmap. As a good resize came first,
  // this also shows that its 33 x 16 result is not kept after a refusal.
  for (float bad : {0.0f, -1.0f, NAN, INFINITY, 1e6f}) {
    in->m_floats[1] = bad;
    rs->L2R_TriggerId(rs->NewChangeId(), 2);
    EXPECT_EQ(rs->R2L_GetBitmap(0, 0), nullptr) << bad;
  }
  CInst* create = Make(282);
  Source* wh = MakeSource({ConnType::Int, ConnType::Int, ConnType::Float});
  Link(wh, 0, create, 0);
  Link(wh, 1, create, 1);
  Link(wh, 2, create, 2);
  Sink* s = MakeSink(1);
  Link(create, 2, s, 0);
  struct Case {
    int w, h;
    // 100000 x 2 is only 200,000 pixels, so one long side is enough for a refusal. 16384 x 16384
    // would need 1 GiB at four bytes a pixel.
    bool image;
  } cases[] = {{10, 5, true}, {0, 5, false}, {-3, 4, false}, {100000, 2, false}, {16384, 16384, false}};
  for (const Case& k : cases) {
    // The values are indexed by connector, so the Float at connector 2 has a filler entry here.
    wh->m_ints = {k.w, k.h, 0};
    create->L2R_TriggerId(create->NewChangeId(), 3);
    EXPECT_EQ(create->R2L_GetBitmap(0, 0) != nullptr, k.image) << k.w << "x" << k.h;
  }
  EXPECT_EQ(s->events.size(), 5u);  // Done goes out every time
  CInst* size = Make(226);
  // With nothing linked, width and height both read 0. Once the bitmap is linked the same getters
  // answer 100 and 50 without a trigger.
  EXPECT_EQ(size->R2L_GetInt(size->NewChangeId(), 0), 0);
  EXPECT_EQ(size->R2L_GetInt(size->NewChangeId(), 1), 0);
  Link(in, 0, size, 0);
  EXPECT_EQ(size->R2L_GetInt(size->NewChangeId(), 0), 100);
  EXPECT_EQ(size->R2L_GetInt(size->NewChangeId(), 1), 50);
}

TEST_F(BitmapDraw, PixelsSetAndGetInsideOnly) {
  qv::Bitmap bmp(4, 4, qv::PixelFormat32bppARGB);
  CInst* set = Make(376);
  CInst* get = Make(375);
  Source* in = MakeSource({ConnType::Bitmap, ConnType::Int, ConnType::Int, ConnType::Colour});
  in->m_bitmap = &bmp;
  in->m_colours[3] = 0x80112233u;
  // Both components take bitmap, x and y on inputs 0 to 2. Set has the colour on input 3, which
  // puts its trigger at 4, while Get has its trigger at 3.
  for (CInst* c : {set, get}) {
    Link(in, 0, c, 0);
    Link(in, 1, c, 1);
    Link(in, 2, c, 2);
  }
  Link(in, 3, set, 3);
  // Entries 1 and 2 are x = 2 and y = 1. The colour must come back with its alpha of 0x80 intact.
  in->m_ints = {0, 2, 1, 0};
  set->L2R_TriggerId(set->NewChangeId(), 4);
  get->L2R_TriggerId(get->NewChangeId(), 3);
  EXPECT_EQ(*get->R2L_GetColor(0, 0), 0x80112233u);
  in->m_ints = {0, 4, 1, 0};  // x = width
  set->L2R_TriggerId(set->NewChangeId(), 4);
  get->L2R_TriggerId(get->NewChangeId(), 3);
  // Valid x runs from 0 to 3, so reading at 4 gives opaque black rather than the colour left from
  // the previous read.
  EXPECT_EQ(*get->R2L_GetColor(0, 0), 0xFF000000u);
}

TEST_F(BitmapDraw, TransformWithIdentityMatrixEqualsNoMatrix) {
  qv::Bitmap bmp(8, 8, qv::PixelFormat32bppARGB);
  // The left half is opaque and the right half has alpha 0x80, so the comparison covers blended
  // pixels as well as solid ones.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bmp.SetPixel(x, y, qv::Color(x < 4 ? 0xFF00FF00u : 0x800000FFu));
  class MatrixSource : public Source {
   public:
    using Source::Source;
    // The matrix stays a member of the source, which must therefore outlive any use of the
    // pointer.
    CColourMatrix* R2L_GetColourMatrix(int, int) override { return &m; }
    CColourMatrix m;
  };
  auto render = [&](bool withMatrix) {
    CInst* rc = Make(372);
    auto* src = new MatrixSource(root.get(), {ConnType::Area, ConnType::Bitmap, ConnType::ColourMatrix});
    root->Contents().AddComponent(src);
    for (int i = 0; i < 5; ++i) src->m.m[i][i] = 1;
    src->m_areas[0] = {0, 0, 2, 2};
    src->m_bitmap = &bmp;
    Link(src, 0, rc, 1);
    Link(src, 1, rc, 2);
    // This link is the only difference between the two renders; everything else is built afresh in
    // the same way for both.
    if (withMatrix) Link(src, 2, rc, 3);
    auto c = std::make_unique<Canvas>(16, 16);
    Draw(rc, c->g);
    return c;
  };
  auto a = render(true), b = render(false);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(a->At(x, y), b->At(x, y)) << x << "," << y;
  // Two canvases on which nothing was drawn would also be equal, so one pixel has to differ from
  // white.
  EXPECT_NE(a->At(2, 2), 0xFFFFFFFFu);
}
