// The navigator strip: layout, the path kept by the editing engine, selection and scrolling,
// the empty-schematic text, and nothing drawn for cells below a pixel.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/navigator.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"

namespace {

// Grey text pixels (the empty-schematic note) in the first cell's middle band.
int GreyTextPixels(NavigatorStrip& n) {
  int count = 0;
  qv::Bitmap* b = n.StripBitmap();
  for (int y = n.CellHeight() / 3; y < 2 * n.CellHeight() / 3; ++y)
    for (int x = 5; x < n.CellWidth() - 5; ++x) {
      qv::Color c;
      b->GetPixel(x, y, &c);
      if (c.GetR() < 0xB0 && c.GetR() == c.GetG() && c.GetG() == c.GetB()) ++count;
    }
  return count;
}

struct Nav : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    w.Modifier().SetSynth(&s);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
  }
  CInstCustom* AddModule(CInstCustom* in, int x) {
    auto* m = new CInstCustom(&s, in, GetModuleSymbol(), x, 2);
    in->Contents().AddComponent(m);
    return m;
  }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
};

TEST_F(Nav, LayoutAndEmptyText) {
  NavigatorStrip n;
  n.SetClientSize(200, 50);
  EXPECT_EQ(n.CellHeight(), 50);
  EXPECT_EQ(n.CellWidth(), 60);
  EXPECT_EQ(n.VisibleCells(), 4);
  n.SetClientSize(30, 50);  // narrower than a cell: still one, showing the selected entry
  EXPECT_EQ(n.VisibleCells(), 1);
  n.SetPath({root}, 0);
  EXPECT_EQ(n.FirstVisible(), 0);
  EXPECT_EQ(n.ShownCells(), 1);
  qv::Color one;
  n.StripBitmap()->GetPixel(15, 10, &one);
  EXPECT_EQ(one.GetValue(), 0xFFE6E6E6u);  // the selected cell's ground, not the strip's
  n.SetClientSize(0, 0);
  EXPECT_EQ(n.VisibleCells(), 0);
  const int paints = n.m_paints;
  n.Paint(false);  // nothing to draw on
  EXPECT_EQ(n.m_paints, paints);
  // An empty top module: "<empty schematic>" from 110 pixels, "<empty>" from 55, else none.
  struct Case {
    int h;
    bool text;
  } cases[] = {{100, true}, {50, true}, {40, false}};
  for (const Case& c : cases) {
    NavigatorStrip e;
    e.SetClientSize(400, c.h);
    e.SetPath({root}, 0);
    EXPECT_EQ(GreyTextPixels(e) > 0, c.text) << c.h;
  }
}

TEST_F(Nav, EnginePathSelectionAndScrolling) {
  CInstCustom* a = AddModule(root, 2);
  CInstCustom* b = AddModule(a, 2);
  CInstCustom* c = AddModule(b, 2);
  s.m_pCurrentModule = b;
  NavigatorStrip n;
  n.SetClientSize(100, 50);  // cells of 60: two visible
  n.AttachModifier(&w.Modifier());
  EXPECT_EQ(w.Modifier().GetNavigator(), &n);
  EXPECT_EQ(n.Path(), (std::vector<CInstCustom*>{root, a, b}));
  EXPECT_EQ(n.SelectedIndex(), 2);
  EXPECT_EQ(n.FirstVisible(), 2);  // selected >= visible - 1: 2 - 2 + 2
  EXPECT_FALSE(n.Select(3, true));
  EXPECT_FALSE(n.Select(-1, true));
  EXPECT_TRUE(n.Select(0, false));
  EXPECT_EQ(n.FirstVisible(), 2);  // without animation only clamped
  // Pushing a module where the next entry differs cuts the path there.
  n.PushModule(c, false);
  EXPECT_EQ(n.Path(), (std::vector<CInstCustom*>{root, c}));
  EXPECT_EQ(n.SelectedIndex(), 1);
  n.SetPath({root, a, b}, 0);
  EXPECT_EQ(n.FirstVisible(), 0);
  int steps = 0;
  n.m_onScrollStep = [&](int, bool) { ++steps; };
  EXPECT_TRUE(n.Select(1, true));  // one step forward: scrolls one cell
  EXPECT_GT(steps, 0);
  EXPECT_EQ(n.FirstVisible(), 1);
  // SelectNext shows the module of the entry.
  EXPECT_TRUE(n.SelectNext());
  EXPECT_EQ(s.m_pCurrentModule, b);
  n.TruncatePath(2);
  EXPECT_EQ(n.Path().size(), 2u);
  EXPECT_EQ(n.SelectedIndex(), 1);
  n.TruncatePath(5);  // out of range: nothing
  EXPECT_EQ(n.Path().size(), 2u);
  // The engine's redraw request: only the selected cell when it is visible.
  const int before = n.m_paints;
  w.RedrawNavigator(false);
  EXPECT_EQ(n.m_paints, before + 1);
  // Detaching from the engine side.
  w.Modifier().AttachNavigator(nullptr);
  EXPECT_EQ(n.GetModifier(), nullptr);
  w.Modifier().RedrawNavigator(true);  // nothing attached: nothing happens
}

}  // namespace

namespace {

TEST_F(Nav, ZoomControlFollowsTheZoom) {
  ZoomControl zc;
  int repaints = 0;
  zc.Scale().m_repaint = [&] { ++repaints; };
  zc.AttachModifier(&w.Modifier());
  EXPECT_EQ(w.Modifier().GetZoomControl(), &zc);
  EXPECT_FLOAT_EQ(zc.Scale().Minimum(), 1);
  EXPECT_FLOAT_EQ(zc.Scale().Maximum(), 200);
  EXPECT_NEAR(zc.Scale().Position(), 0.326, 0.001);  // zoom 8
  w.Modifier().SetZoom(200);
  EXPECT_FLOAT_EQ(zc.Scale().Position(), 1);
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(zc.m_erasing, 1);
  zc.AttachModifier(nullptr);
  EXPECT_EQ(w.Modifier().GetZoomControl(), nullptr);
  w.Modifier().SetZoom(8);  // detached: nothing follows
  EXPECT_EQ(repaints, 2);
}

}  // namespace

namespace {

uint32_t PixelAt(NavigatorStrip& n, int x, int y) {
  qv::Color c;
  n.StripBitmap()->GetPixel(x, y, &c);
  return c.GetValue();
}

// Cells: the selected one light, the others darker, each with its border; a line after the
// last entry, the strip's background beyond; the selected cell's blue inset frame.
TEST_F(Nav, CellColoursBordersAndEndLine) {
  CInstCustom* a = AddModule(root, 2);
  CInstCustom* b = AddModule(a, 2);
  NavigatorStrip n;
  n.SetClientSize(200, 50);  // cells of 60 x 50, four visible
  n.SetPath({root, a, b}, 2);
  ASSERT_EQ(n.FirstVisible(), 0);
  EXPECT_EQ(PixelAt(n, 50, 40), 0xFFD3D3D3u);   // entry 0
  EXPECT_EQ(PixelAt(n, 170, 40), 0xFFE6E6E6u);  // entry 2, selected
  EXPECT_EQ(PixelAt(n, 0, 25), 0xFFA4A4A4u);    // borders
  EXPECT_EQ(PixelAt(n, 60, 25), 0xFFA4A4A4u);
  EXPECT_EQ(PixelAt(n, 181, 25), 0xFF696969u);  // after the last entry
  EXPECT_EQ(PixelAt(n, 190, 25), 0xFFCCCCCCu);
  qv::Color inset;
  n.StripBitmap()->GetPixel(121, 25, &inset);
  EXPECT_GT(inset.GetB(), inset.GetR() + 10);
}

// Scroll buttons: the left one while the first entry is scrolled out, the right one while
// the shown cells fill the strip.
TEST_F(Nav, ScrollButtons) {
  std::vector<CInstCustom*> path{root};
  for (int i = 0; i < 5; ++i) path.push_back(AddModule(path.back(), 2));
  NavigatorStrip n;
  n.SetClientSize(200, 50);
  n.SetPath(path, 1);  // six entries from the first: four cells fill the strip
  EXPECT_EQ(PixelAt(n, 186, 33), 0xFFE6E6E6u);  // the right button's face
  EXPECT_NE(PixelAt(n, 12, 34), 0xFFE6E6E6u);   // no left button: entry 0's cell
  n.SetPath({path.begin(), path.begin() + 5}, 4);  // first visible 2, three cells shown
  ASSERT_EQ(n.FirstVisible(), 2);
  ASSERT_EQ(n.ShownCells(), 3);
  EXPECT_EQ(PixelAt(n, 12, 34), 0xFFE6E6E6u);   // the left button's face
  EXPECT_NE(PixelAt(n, 186, 33), 0xFFE6E6E6u);  // no right button
}

// The selected cell shades what the schematic window does not show of the module.
TEST_F(Nav, ViewRectangleInTheSelectedCell) {
  w.SetClientSize(160, 120);  // 20 x 15 squares at zoom 8
  NavigatorStrip n;
  n.SetClientSize(200, 50);
  n.AttachModifier(&w.Modifier());
  ASSERT_EQ(n.Path(), std::vector<CInstCustom*>{root});
  const float s = n.ThumbnailScale(root);
  ASSERT_GT(20 * s, 16.0f);
  EXPECT_EQ(PixelAt(n, 12, 8), 0xFFE6E6E6u);  // inside the shown part: unshaded
  qv::Color shaded;
  n.StripBitmap()->GetPixel(50, 45, &shaded);
  EXPECT_LT(shaded.GetR(), 0xE4);  // outside it: darker
  EXPECT_GT(shaded.GetR(), 0xD4);
  n.AttachModifier(nullptr);
}

}  // namespace

namespace {

// The attached strip follows the shown module: entering pushes, going up selects the entry
// before, a jump sets the whole path, a module taken out cuts the path; stepping along the
// strip shows the module through the window's road (the selection goes).
TEST_F(Nav, StripFollowsTheShownModule) {
  CInstCustom* a = AddModule(root, 2);
  CInstCustom* b = AddModule(a, 2);
  CInstCustom* other = AddModule(root, 20);
  w.SetClientSize(160, 120);
  NavigatorStrip n;
  n.SetClientSize(400, 50);
  n.AttachModifier(&w.Modifier());
  CSchematicModifier& m = w.Modifier();
  ASSERT_EQ(n.Path(), std::vector<CInstCustom*>{root});
  m.ShowModule(InstRef(a));
  EXPECT_EQ(n.Path(), (std::vector<CInstCustom*>{root, a}));
  EXPECT_EQ(n.SelectedIndex(), 1);
  ASSERT_TRUE(m.GoUp());
  w.UpdateNow();
  EXPECT_EQ(n.Path(), (std::vector<CInstCustom*>{root, a}));  // the way back down is kept
  EXPECT_EQ(n.SelectedIndex(), 0);
  m.ShowModule(InstRef(b));  // two levels down at once: the whole path
  EXPECT_EQ(n.Path(), (std::vector<CInstCustom*>{root, a, b}));
  EXPECT_EQ(n.SelectedIndex(), 2);
  m.ShowModule(InstRef(root));
  EXPECT_EQ(n.SelectedIndex(), 0);
  m.ShowModule(InstRef(other));  // another branch: pushed in place of the old one
  EXPECT_EQ(n.Path(), (std::vector<CInstCustom*>{root, other}));
  m.ShowModule(InstRef(b));
  m.ShowModule(InstRef(root));
  ASSERT_EQ(n.Path().size(), 3u);
  // Module a taken out of the root: the entries from it on go.
  m.RemoveItems({InstRef(a)});
  w.UpdateNow();
  EXPECT_EQ(n.Path(), std::vector<CInstCustom*>{root});
  m.ReinsertItems({InstRef(a)});
  // Stepping along the strip: the module is shown and the selection cleared.
  m.ShowModule(InstRef(a));
  m.ShowModule(InstRef(root));
  m.Select(other);
  ASSERT_EQ(m.Selection().size(), 1u);
  EXPECT_TRUE(n.SelectNext());
  EXPECT_EQ(s.m_pCurrentModule, a);
  EXPECT_TRUE(m.Selection().empty());
  n.AttachModifier(nullptr);
}

}  // namespace
