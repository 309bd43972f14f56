// The name label of a component: the hit test, the bounds, the label frame and the name
// editor's box all stand on the one caption rectangle, at several zooms and view offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/drawhelpers.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "platform/window.h"

namespace {

struct NameLabel : ::testing::Test {
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    ASSERT_TRUE(qv::EnsureApplication());
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    w.Modifier().SetSynth(&s);
    w.SetClientSize(800, 600);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    w.m_openNameEditor = [this](const qv::Rect& r, const std::string& text) {
      opened.push_back(r);
      texts.push_back(text);
    };
  }
  void TearDown() override {
    qv::ProcessEvents(0);
    ReleaseUndoStack(&w);
    qv::RecordKeyEvent(0x11, false);
  }
  CInst* Add(int16_t type, int x, int y, const std::string& caption) {
    CInst* c = root->CreateChildAtPoint(x * 8, y * 8, type, 8.0f);
    if (c) c->SetCaption(caption);
    return c;
  }
  void View(float z, float ox, float oy) {
    w.Modifier().SetZoom(z);
    w.Modifier().SetViewOffset(ox, oy);
  }
  static float DummyHeight(float z) {
    qv::RectF t;
    MeasureTextRect(&t, EditorMeasureSurface(), "Dummy", "Arial", 1.1f * z, 0, 1000.0f);
    return t.Height;
  }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
  std::vector<qv::Rect> opened;
  std::vector<std::string> texts;
};

struct ViewCase {
  float zoom, ox, oy;
};
const ViewCase kViews[] = {{8.0f, 0, 0}, {13.0f, 24, 16}, {5.0f, 7, 3}};

TEST_F(NameLabel, HitTestBoundsAndFrameShareTheCaptionRectangle) {
  CInst* named = Add(1, 12, 10, "A caption well wider than its module");  // a module: starts a square left
  CInst* plain = Add(402, 40, 20, "Wireless name wider than it");
  ASSERT_TRUE(named && plain);
  for (const ViewCase& v : kViews) {
    View(v.zoom, v.ox, v.oy);
    const float z = v.zoom;
    for (CInst* c : {named, plain}) {
      const InstRef r(c);
      SCOPED_TRACE(std::to_string(z) + " " + c->GetCaption());
      qv::Bitmap bmp(4, 4);
      qv::Graphics g(&bmp);
      const PixelRect cap = r.GetCaptionRect(&g, z);
      ASSERT_FALSE(cap.Empty());
      const PixelRect own = r.GetCaptionRect(z);  // the Graphics-free form delegates
      EXPECT_FLOAT_EQ(own.x, cap.x);
      EXPECT_FLOAT_EQ(own.y, cap.y);
      EXPECT_FLOAT_EQ(own.w, cap.w);
      EXPECT_FLOAT_EQ(own.h, cap.h);
      const PixelRect body = r.GetRectAtZoom(z);
      ASSERT_LT(cap.x, body.x);  // the caption sticks out on the left and above
      ASSERT_LT(cap.y, body.y);
      // Hit test: the caption's left edge is in, one pixel left of it is out; its right edge
      // is out (half-open), one pixel inside it is in.
      const int top = int(std::ceil(cap.y + 0.01f));
      const int left = int(std::ceil(cap.x));
      const int right = int(std::floor(cap.x + cap.w));
      const bool rightOnEdge = float(right) == cap.x + cap.w;
      EXPECT_EQ(w.Modifier().HitTestComponent(left, top, false).Get(), c);
      EXPECT_EQ(w.Modifier().HitTestComponent(left - 1, top, false).Get(), nullptr);
      EXPECT_EQ(w.Modifier().HitTestComponent(right - 1, top, false).Get(), c);
      if (rightOnEdge) { EXPECT_EQ(w.Modifier().HitTestComponent(right, top, false).Get(), nullptr); }
      EXPECT_EQ(w.Modifier().HitTestComponent(left, int(std::floor(cap.y)) - 1, false).Get(), nullptr);
      // Bounds with labels: the body united with that rectangle.
      const qv::RectF b = w.Modifier().GetItemsBounds({r}, false, true, false);
      EXPECT_FLOAT_EQ(b.X, cap.x);
      EXPECT_FLOAT_EQ(b.Y, cap.y);
      EXPECT_FLOAT_EQ(b.GetRight(), std::max(cap.x + cap.w, body.x + body.w));
      EXPECT_FLOAT_EQ(b.GetBottom(), body.y + body.h);
      // The label frame: the same rectangle less the view offset.
      const qv::RectF f = w.LabelFrameRect(r);
      EXPECT_FLOAT_EQ(f.X, cap.x - v.ox);
      EXPECT_FLOAT_EQ(f.Y, cap.y - v.oy);
      EXPECT_FLOAT_EQ(f.Width, cap.w);
      EXPECT_FLOAT_EQ(f.Height, cap.h);
      // Drawn in its editing look (white) on black: white inside, black beyond its ends.
      qv::Bitmap target(800, 600, qv::PixelFormat32bppARGB);
      qv::Graphics tg(&target);
      tg.Clear(qv::Color(0xFF000000u));
      w.m_hoverItem = r;
      w.m_labelHover = true;
      w.m_nameEditOpen = true;
      w.DrawLabelFrame(&tg);
      qv::Color px;
      target.GetPixel(int(f.X + f.Width / 2), int(f.Y + f.Height / 2), &px);
      EXPECT_EQ(px.GetValue(), 0xFFFFFFFFu);
      target.GetPixel(int(f.X + 0.2f * f.Height + 1), int(f.Y + f.Height / 2), &px);
      EXPECT_EQ(px.GetValue(), 0xFFFFFFFFu);
      target.GetPixel(int(std::ceil(f.X + f.Width)) + 1, int(f.Y + f.Height / 2), &px);
      EXPECT_EQ(px.GetValue(), 0xFF000000u);
      target.GetPixel(int(std::floor(f.X)) - 2, int(f.Y + f.Height / 2), &px);
      EXPECT_EQ(px.GetValue(), 0xFF000000u);
      target.GetPixel(int(f.X + f.Width / 2), int(std::floor(f.Y)) - 2, &px);
      EXPECT_EQ(px.GetValue(), 0xFF000000u);
      w.m_nameEditOpen = false;
      w.m_labelHover = false;
    }
  }
}

TEST_F(NameLabel, AnUnnamedLabelCountsOnlyWithCtrl) {
  CInst* c = Add(1, 20, 12, "");
  ASSERT_TRUE(c);
  View(8.0f, 0, 0);
  const PixelRect cap = InstRef(c).GetCaptionRect(8.0f);
  ASSERT_FALSE(cap.Empty());
  const int x = int(cap.x + 1), y = int(cap.y + 1);
  ASSERT_FALSE(InstRef(c).GetRectAtZoom(8.0f).Contains(float(x), float(y)));
  EXPECT_EQ(w.Modifier().HitTestComponent(x, y, false).Get(), nullptr);
  EXPECT_EQ(w.Modifier().HitTestComponent(x, y, true).Get(), c);
  // The hover follows the same rule.
  w.UpdateLabelHover(0, x, y);
  EXPECT_FALSE(w.m_labelHover);
  w.UpdateLabelHover(qv::MK_CONTROL, x, y);
  EXPECT_TRUE(w.m_labelHover);
  EXPECT_EQ(w.m_hoverItem.Get(), c);
  w.UpdateLabelHover(0, x, y);
  EXPECT_FALSE(w.m_labelHover);
  EXPECT_TRUE(w.m_hoverItem.IsEmpty());
}

TEST_F(NameLabel, NameEditorBoxSitsOverTheLabel) {
  CInst* a = Add(1, 12, 10, "Gain");
  CInst* b = Add(402, 30, 10, "");
  ASSERT_TRUE(a && b);
  for (const ViewCase& v : kViews) {
    View(v.zoom, v.ox, v.oy);
    const float z = v.zoom;
    for (CInst* c : {a, b}) {
      SCOPED_TRACE(std::to_string(z) + " " + std::to_string(InstRef(c).GetTypeId()));
      const PixelRect cap = InstRef(c).GetCaptionRect(z);
      const float H = DummyHeight(z);
      const int shift = 1 + int(z * 0.125f);
      const qv::Rect want(int(std::trunc(cap.x - v.ox + 0.5f)) + shift,
                          int(std::trunc(cap.y - v.oy + (cap.h - H) / 2 + 0.5f)),
                          std::max(int(std::trunc(cap.w + 0.5f)) - shift, int(4 * z)), int(std::trunc(H + 0.5f)));
      // Every opener places the box in the same spot: the name editor, Tab's next label and
      // the caption editor's own entry.
      opened.clear();
      w.OpenNameEditor(InstRef(c));
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].X, want.X);
      EXPECT_EQ(opened[0].Y, want.Y);
      EXPECT_EQ(opened[0].Width, want.Width);
      EXPECT_EQ(opened[0].Height, want.Height);
      EXPECT_EQ(texts.back(), c->GetCaption());
      EXPECT_TRUE(w.m_labelHover);
      EXPECT_EQ(w.m_labelTarget.Get(), c);
      const qv::Rect first = w.m_nameEditRect;
      w.m_nameEditOpen = false;
      ASSERT_TRUE(w.BeginLabelEdit(InstRef(c)));
      EXPECT_EQ(w.m_nameEditRect.X, first.X);
      EXPECT_EQ(w.m_nameEditRect.Y, first.Y);
      EXPECT_EQ(w.m_nameEditRect.Width, first.Width);
      EXPECT_EQ(w.m_nameEditRect.Height, first.Height);
      w.LabelEdit().OnEscape();  // closes the box, renames nothing
      w.m_nameEditOpen = false;
    }
  }
}

TEST_F(NameLabel, PressOnTheLabelOpensTheNameEditor) {
  CInst* c = Add(1, 20, 12, "Filter");
  ASSERT_TRUE(c);
  View(8.0f, 16, 8);
  const qv::RectF f = w.LabelFrameRect(InstRef(c));
  const int x = int(f.X + 2), y = int(f.Y + f.Height / 2);
  w.UpdateLabelHover(0, x, y);
  EXPECT_TRUE(w.m_labelHover);
  EXPECT_TRUE(w.LabelPress(0, x, y));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(texts[0], "Filter");
  EXPECT_EQ(w.m_labelTarget.Get(), c);
  // Off the label, or in run mode, a press is no label press.
  w.m_nameEditOpen = false;
  EXPECT_FALSE(w.LabelPress(0, x, int(f.Y - 3)));
  RunningModeFlags::exported = true;
  EXPECT_FALSE(w.LabelPress(0, x, y));
  RunningModeFlags::exported = false;
  EXPECT_EQ(opened.size(), 1u);
}

// Through the window's press handler: a press on the label opens the editor without selecting;
// off the label a press selects the item alone, and with Shift toggles it.
TEST_F(NameLabel, LabelPressDoesNotSelectAndShiftToggles) {
  CInst* a = Add(1, 20, 12, "Filter");
  CInst* b = Add(1, 40, 12, "Gain");
  ASSERT_TRUE(a && b);
  View(8.0f, 16, 8);
  const qv::RectF f = w.LabelFrameRect(InstRef(a));
  w.OnLButtonDown(qv::MK_LBUTTON, int(f.X + 2), int(f.Y + f.Height / 2));
  w.OnLButtonUp(0, int(f.X + 2), int(f.Y + f.Height / 2));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_TRUE(w.Modifier().Selection().empty());
  w.m_nameEditOpen = false;
  auto centre = [&](CInst* c, int* x, int* y) {
    float ox = 0, oy = 0;
    w.Modifier().GetViewOffset(&ox, &oy);
    const PixelRect r = InstRef(c).GetRectAtZoom(8.0f);
    *x = int(r.x + r.w / 2 - ox);
    *y = int(r.y + r.h / 2 - oy);
  };
  int x = 0, y = 0;
  centre(a, &x, &y);
  w.OnLButtonDown(qv::MK_LBUTTON, x, y);
  w.OnLButtonUp(0, x, y);
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), a);
  centre(b, &x, &y);
  w.OnLButtonDown(qv::MK_LBUTTON | qv::MK_SHIFT, x, y);
  w.OnLButtonUp(qv::MK_SHIFT, x, y);
  EXPECT_EQ(w.Modifier().Selection().size(), 2u);
  w.OnLButtonDown(qv::MK_LBUTTON | qv::MK_SHIFT, x, y);
  w.OnLButtonUp(qv::MK_SHIFT, x, y);
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), a);
}

}  // namespace
