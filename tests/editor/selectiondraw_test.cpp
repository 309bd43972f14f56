// The editor's layer over the level: highlight, action bar, copy counts, and nothing away
// from the selection.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/drawhelpers.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/borders.h"
#include "modules/instcustom.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/draw/reference.h"
#include "platform/appsettings.h"
#include "platform/runmode.h"

namespace {

struct Layer : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    w.Modifier().SetSynth(&s);
    w.SetClientSize(400, 300);
    s.m_pCurrentModule = s.m_pRootModule;
    for (int i = 0; i < 3; ++i) {
      mods[i] = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 6 + 14 * i, 6);
      s.m_pRootModule->Contents().AddComponent(mods[i]);
    }
  }
  void TearDown() override { ReleaseUndoStack(&w); }
  // The layer drawn over black; the picture's pixels.
  std::unique_ptr<qv::Bitmap> Draw(const qv::RectF& clip) {
    auto b = std::make_unique<qv::Bitmap>(400, 300, qv::PixelFormat32bppARGB);
    qv::Graphics g(b.get());
    qv::SolidBrush black{qv::Color(0xFF000000u)};
    g.FillRectangle(&black, 0.0f, 0.0f, 400.0f, 300.0f);
    w.Modifier().Draw(&g, clip.X, clip.Y, clip.Width, clip.Height, true, false, true, false);
    return b;
  }
  static qv::Color At(qv::Bitmap* b, float x, float y) {
    qv::Color c;
    b->GetPixel(int(x), int(y), &c);
    return c;
  }
  static bool Black(const qv::Color& c) { return c.GetR() == 0 && c.GetG() == 0 && c.GetB() == 0; }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* mods[3] = {};
};

TEST_F(Layer, HighlightBarAndNothingElsewhere) {
  CSchematicModifier& m = w.Modifier();
  m.Select(InstRef(mods[0]), true);
  const float z = m.GetZoom();
  const PixelRect r = InstRef(mods[0]).GetRectAtZoom(z);
  // Away from the selection nothing is drawn.
  auto away = Draw(qv::RectF(300, 200, 100, 100));
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 400; x += 7) ASSERT_TRUE(Black(At(away.get(), x, y))) << x << "," << y;

  auto pic = Draw(qv::RectF(0, 0, 400, 300));
  const qv::Color fill = At(pic.get(), r.x + 3, r.y + r.h / 2);
  EXPECT_GT(fill.GetB(), fill.GetR()) << "the blue highlight";
  // The bar hangs below the component: translucent white left of the first icon.
  const qv::Color bar = At(pic.get(), r.x + 3, r.y + r.h + z);
  EXPECT_GT(bar.GetR(), 150);
  EXPECT_GT(bar.GetB(), 150);

  // With the white background flag: no fill and no bar.
  w.m_whiteBackground = true;
  auto white = Draw(qv::RectF(0, 0, 400, 300));
  EXPECT_TRUE(Black(At(white.get(), r.x + 3, r.y + r.h / 2)));
  EXPECT_TRUE(Black(At(white.get(), r.x + 3, r.y + r.h + z)));
  w.m_whiteBackground = false;
}

TEST_F(Layer, CopyCountOfSynchronisedModules) {
  CSchematicModifier& m = w.Modifier();
  m.Select(InstRef(mods[0]), true);
  const float z = m.GetZoom();
  const PixelRect r = InstRef(mods[0]).GetRectAtZoom(z);
  // Two copies, then three: only the count's text differs ("x2 " against "x3 ").
  mods[0]->m_syncId = mods[1]->m_syncId = 5;
  auto plain = Draw(qv::RectF(0, 0, 400, 300));
  mods[2]->m_syncId = 5;
  ASSERT_EQ(InstRef(mods[0]).CountSyncCopies(), 3);
  auto counted = Draw(qv::RectF(0, 0, 400, 300));
  // The text sits at the bottom left, 3 z in from the left edge: nothing changes left of it.
  int changedIn = 0, changedLeft = 0;
  for (int y = int(r.y + r.h - 1.3f * z); y < int(r.y + r.h); ++y) {
    for (int x = int(r.x + 3 * z); x < int(r.x + 6 * z); ++x)
      if (At(plain.get(), x, y).GetValue() != At(counted.get(), x, y).GetValue()) ++changedIn;
    for (int x = int(r.x); x < int(r.x + 3 * z) - 1; ++x)
      if (At(plain.get(), x, y).GetValue() != At(counted.get(), x, y).GetValue()) ++changedLeft;
  }
  EXPECT_GT(changedIn, 3);
  EXPECT_EQ(changedLeft, 0);
}

// A selected module shows a tag beside each connector whose border component has a caption.
TEST_F(Layer, ModuleTagsShowTheirBorderCaptions) {
  CSchematicModifier& m = w.Modifier();
  CInstCustom* mod = mods[1];
  mod->CreateChildAtPoint(16, 16, 138, 8.0f);
  mod->CreateChildAtPoint(16, 48, 138, 8.0f);
  mod->LayoutConnectors();
  ASSERT_EQ(mod->GetInputCount(), 2);
  m.Select(InstRef(mod), true);
  const float z = m.GetZoom();
  const PixelRect r = InstRef(mod).GetRectAtZoom(z);
  // A point inside input i's tag, left of the component.
  auto inTag = [&](int i, float* x, float* y) {
    const qv::RectF t = m.GetConnectorLabelRect(InstRef(mod), i);
    *x = t.GetRight() - z / 2;
    *y = t.Y + t.Height / 2;
    ASSERT_LT(*x, r.x);
  };
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  auto unnamed = Draw(qv::RectF(0, 0, 400, 300));
  inTag(0, &x0, &y0);
  EXPECT_TRUE(Black(At(unnamed.get(), x0, y0)));
  mod->m_inBorders[0]->SetCaption("Gain");
  auto named = Draw(qv::RectF(0, 0, 400, 300));
  inTag(0, &x0, &y0);
  inTag(1, &x1, &y1);
  const qv::Color tag = At(named.get(), x0, y0);
  EXPECT_GT(tag.GetR(), 120) << "the light grey tag";
  EXPECT_TRUE(Black(At(named.get(), x1, y1))) << "no tag for the unnamed input";
  // No tags while components are moved (show tags off).
  auto b = std::make_unique<qv::Bitmap>(400, 300, qv::PixelFormat32bppARGB);
  {
    qv::Graphics g(b.get());
    qv::SolidBrush black{qv::Color(0xFF000000u)};
    g.FillRectangle(&black, 0.0f, 0.0f, 400.0f, 300.0f);
    m.Draw(&g, 0, 0, 400, 300, true, false, false, false);
  }
  EXPECT_TRUE(Black(At(b.get(), x0, y0)));
}

// The bar's right end: a narrow selection gets small rounded corners, a wide one the large
// sweep from the top edge down to the bottom edge.
TEST_F(Layer, BarEndFollowsTheSelectionWidth) {
  CSchematicModifier& m = w.Modifier();
  const float z = m.GetZoom();
  struct Case {
    std::vector<int> selected;
    bool wide;
  } cases[] = {{{0}, false}, {{0, 2}, true}};
  for (const Case& c : cases) {
    m.ClearSelection();
    for (int i : c.selected) m.Select(InstRef(mods[i]), true);
    const qv::RectF S = m.GetSelectionItemsBounds(true, false, false);
    const float W = z * (2.0f * float(m.GetActionButtonCount()) + 1.5f), H = 2 * z + 2;
    ASSERT_EQ(S.Width >= W, c.wide);
    auto pic = Draw(qv::RectF(0, 0, 400, 300));
    const float top = S.GetBottom();
    // Near the bottom-right corner: inside the small corner, outside the large sweep.
    const qv::Color corner = At(pic.get(), S.X + W - 3, top + H - 3);
    EXPECT_EQ(Black(corner), c.wide) << c.selected.size();
    // The middle of the bar's bottom row is bar in both.
    EXPECT_FALSE(Black(At(pic.get(), S.X + 1.2f * z, top + H - 3)));
  }
}

// "Show Module Statistics": a selected module holding components shows its counts at the
// bottom left, 1.25 z in; an empty module shows nothing.
TEST_F(Layer, ModuleStatisticsFollowTheSetting) {
  CSchematicModifier& m = w.Modifier();
  const float z = m.GetZoom();
  mods[1]->CreateChildAtPoint(16, 16, 138, 8.0f);
  mods[1]->LayoutConnectors();
  const bool saved = qv::GetAppSettings().showModuleStatistics;
  struct Case {
    int module;
    bool shows;
  } cases[] = {{1, true}, {0, false}};
  for (const Case& c : cases) {
    m.ClearSelection();
    m.Select(InstRef(mods[c.module]), true);
    const PixelRect r = InstRef(mods[c.module]).GetRectAtZoom(z);
    qv::GetAppSettings().showModuleStatistics = false;
    auto off = Draw(qv::RectF(0, 0, 400, 300));
    qv::GetAppSettings().showModuleStatistics = true;
    auto on = Draw(qv::RectF(0, 0, 400, 300));
    int changed = 0, changedLeft = 0;
    for (int y = int(r.y + r.h - 1.3f * z); y < int(r.y + r.h); ++y) {
      for (int x = int(r.x + 1.25f * z); x < int(r.x + r.w); ++x)
        changed += At(off.get(), x, y).GetValue() != At(on.get(), x, y).GetValue();
      for (int x = int(r.x); x < int(r.x + 1.25f * z) - 1; ++x)
        changedLeft += At(off.get(), x, y).GetValue() != At(on.get(), x, y).GetValue();
    }
    EXPECT_EQ(changed > 3, c.shows) << c.module;
    EXPECT_EQ(changedLeft, 0) << c.module;
  }
  qv::GetAppSettings().showModuleStatistics = saved;
}

// Dimming asked for (the "Add to Toolbox" hover): a plain component selected with a module
// turns grey, the module keeps its blue highlight.
TEST_F(Layer, DimmingGreysPlainComponentsOnly) {
  CSchematicModifier& m = w.Modifier();
  const float z = m.GetZoom();
  CInst* plain = s.m_pRootModule->CreateChildAtPoint(int(6 * z), int(24 * z), 138, z);
  ASSERT_NE(plain, nullptr);
  m.Select(InstRef(mods[0]), true);
  m.Select(InstRef(plain), true);
  auto draw = [&](bool dim) {
    auto b = std::make_unique<qv::Bitmap>(400, 300, qv::PixelFormat32bppARGB);
    qv::Graphics g(b.get());
    qv::SolidBrush black{qv::Color(0xFF000000u)};
    g.FillRectangle(&black, 0.0f, 0.0f, 400.0f, 300.0f);
    m.Draw(&g, 0, 0, 400, 300, true, dim, true, false);
    return b;
  };
  // Pixels of a component's rectangle: how many differ between two pictures, how many of
  // the second are blue.
  auto compare = [&](qv::Bitmap* a, qv::Bitmap* b, CInst* c, int* changed, int* blue) {
    const PixelRect r = InstRef(c).GetRectAtZoom(z);
    *changed = *blue = 0;
    for (int y = int(r.y) + 2; y < int(r.y + r.h) - 2; ++y)
      for (int x = int(r.x) + 2; x < int(r.x + r.w) - 2; ++x) {
        const qv::Color pa = At(a, float(x), float(y)), pb = At(b, float(x), float(y));
        *changed += pa.GetValue() != pb.GetValue();
        *blue += int(pb.GetB()) - int(pb.GetR()) > 40;
      }
  };
  auto plainPic = draw(false), dimmed = draw(true);
  int changed = 0, blue = 0;
  compare(plainPic.get(), dimmed.get(), plain, &changed, &blue);
  EXPECT_GT(changed, 10) << "the plain component is dimmed";
  EXPECT_EQ(blue, 0);
  compare(plainPic.get(), dimmed.get(), mods[0], &changed, &blue);
  EXPECT_EQ(changed, 0) << "the module keeps its look";
  EXPECT_GT(blue, 10);
}

}  // namespace

namespace {

// The ink columns (any pixel darker than mid grey) of a picture's rectangle.
std::vector<bool> InkColumns(qv::Bitmap* b, int x0, int y0, int w, int h) {
  std::vector<bool> ink(size_t(w), false);
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      qv::Color c;
      b->GetPixel(x0 + x, y0 + y, &c);
      if (c.GetR() < 128) ink[size_t(x)] = true;
    }
  return ink;
}

// The width of a text's ink drawn alone, unclipped, with the icon's font.
int InkWidth(const std::string& text, float size) {
  qv::Bitmap b(200, 100, qv::PixelFormat32bppARGB);
  qv::Graphics g(&b);
  qv::SolidBrush white{qv::Color(0xFFFFFFFFu)};
  g.FillRectangle(&white, 0.0f, 0.0f, 200.0f, 100.0f);
  DrawTextInRect(&g, text, "Arial", size, 0xFF404040u, 1, 1, qv::RectF(0, 0, 200, 100), 0, true);
  const std::vector<bool> ink = InkColumns(&b, 0, 0, 200, 100);
  int first = -1, last = -1;
  for (int x = 0; x < 200; ++x)
    if (ink[size_t(x)]) {
      if (first < 0) first = x;
      last = x;
    }
  return first < 0 ? 0 : last - first + 1;
}

// Tens of thousands of named items, all drawn: each name's shape is kept between pictures
// (a name takes a shape for each box it is drawn or measured in: 50,000 names past a band
// and an arrow key take more than 65,536), so that a second picture lays no name out again;
// a cache that held fewer than the level's shapes laid most of them out every time.
TEST_F(Layer, TensOfThousandsOfNamesAreLaidOutOnce) {
  CSchematicModifier& m = w.Modifier();
  s.m_pRootModule->SetZoom(2.0f);
  s.m_pRootModule->m_viewX = s.m_pRootModule->m_viewY = 0;
  const int n = 70000;  // more names than the shapes kept before (65,536)
  std::vector<InstRef> all;
  for (int i = 0; i < n; ++i) {
    auto* c = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 4 + (i % 90) * 2, 6 + (i / 90) % 60 * 2);
    c->SetCaption("module " + std::to_string(i));
    s.m_pRootModule->Contents().AddComponent(c);
    all.push_back(InstRef(c));
  }
  m.Selection() = all;
  // The window's whole picture: the level, then the selection's layer over it.
  auto picture = [&] {
    qv::Bitmap b(400, 300, qv::PixelFormat32bppARGB);
    qv::Graphics g(&b);
    w.Render(&g, nullptr);
  };
  picture();
  const unsigned long long layouts = qv::TextLayouts();
  picture();
  EXPECT_LT(qv::TextLayouts() - layouts, unsigned(n) / 100) << "names laid out again for the same picture";
}

// Items packed several deep (copies standing on one another, their names piled): each item's
// clip cuts the labels near it as their union, so that an item four deep costs what one
// costs (cutting every label alone made each clip four times as large), and the labels stay
// clear of the highlight.
TEST_F(Layer, LabelsPiledDeepCostAnItemWhatOneCosts) {
  CSchematicModifier& m = w.Modifier();
  s.m_pRootModule->SetZoom(2.0f);
  s.m_pRootModule->m_viewX = s.m_pRootModule->m_viewY = 0;
  const int places = 300;
  std::vector<CInstCustom*> all;
  double perItem[2] = {};
  const int deep[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    while (int(all.size()) < places * deep[k]) {
      const int i = int(all.size());
      auto* c = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 4 + (i % 20) * 2, 6 + (i / 20) % 15 * 4);
      c->SetCaption("module " + std::to_string(i));
      s.m_pRootModule->Contents().AddComponent(c);
      all.push_back(c);
    }
    m.ClearSelection();
    for (CInstCustom* c : all) m.Select(InstRef(c), true);
    const unsigned long long before = qv::ExcludedClipRects();
    auto pic = Draw(qv::RectF(0, 0, 400, 300));
    perItem[k] = double(qv::ExcludedClipRects() - before) / double(all.size());
    // A label that lies over other items stays clear.
    const InstRef item(all[45]);
    const PixelRect L = item.GetCaptionRect(m.GetZoom());
    EXPECT_TRUE(Black(At(pic.get(), L.x + 1, L.y + L.h / 2))) << "the label is covered, " << deep[k] << " deep";
  }
  EXPECT_GT(perItem[0], 0.0);
  EXPECT_LT(perItem[1], 1.5 * perItem[0]) << "rectangles cut an item: one deep " << perItem[0] << ", four deep "
                                          << perItem[1];
}

}  // namespace

// The "Create Standalone" button's letters at the default zoom: "E", "X" and "E" each drawn
// whole side by side in the button's square (none cut to a sliver), nothing outside it.
TEST_F(Layer, ExeButtonLettersAreWhole) {
  CSchematicModifier& m = w.Modifier();
  const float z = 8.0f;
  const float side = 2 * z;
  qv::Bitmap b(64, 40, qv::PixelFormat32bppARGB);
  {
    qv::Graphics g(&b);
    qv::SolidBrush white{qv::Color(0xFFFFFFFFu)};
    g.FillRectangle(&white, 0.0f, 0.0f, 64.0f, 40.0f);
    qv::Pen pen(qv::Color(0xFF404040u), 0.2f * z);
    m.DrawActionIcon(&g, 14, qv::RectF(20, 10, side, side), &pen);
  }
  const std::vector<bool> ink = InkColumns(&b, 0, 0, 64, 40);
  // Nothing beyond the square (the next button's).
  for (int x = 0; x < 64; ++x)
    if (x < 19 || x > 20 + int(side)) EXPECT_FALSE(ink[size_t(x)]) << "ink at column " << x;
  // Three letters whole: their ink spans at least the three letters' own ink widths less a
  // column of overlap each.
  const int want = 2 * InkWidth("E", 1.1f * z) + InkWidth("X", 1.1f * z) - 2;
  int first = -1, last = -1;
  for (int x = 0; x < 64; ++x)
    if (ink[size_t(x)]) {
      if (first < 0) first = x;
      last = x;
    }
  ASSERT_GE(first, 0) << "no letters drawn";
  EXPECT_GE(last - first + 1, want) << "the letters' ink spans " << last - first + 1 << " px";
}

// A multiple selection keeps its items' name labels clear of the highlight and the outlines,
// also where a label lies over another selected item: each item is drawn under a clip less
// the labels near it, so that the clip arithmetic grows with the items (cutting every label
// out of one clip in turn made each cut as large as all before it).
TEST_F(Layer, LabelsStayClearAndTheirCutsGrowWithTheItems) {
  CSchematicModifier& m = w.Modifier();
  const float z = m.GetZoom();
  std::vector<CInstCustom*> all;
  // Rows four squares apart: a label hangs over the item above it.
  auto selectGrid = [&](int n) {
    while (int(all.size()) < n) {
      const int i = int(all.size());
      auto* c = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 2 + (i % 10) * 8, 12 + (i / 10) * 4);
      c->SetCaption("Voice " + std::to_string(i));
      s.m_pRootModule->Contents().AddComponent(c);
      all.push_back(c);
    }
    m.ClearSelection();
    for (CInstCustom* c : all) m.Select(InstRef(c), true);
  };
  unsigned long long work[2] = {};
  const int sizes[2] = {40, 160};
  for (int k = 0; k < 2; ++k) {
    selectGrid(sizes[k]);
    const unsigned long long before = qv::ShapedClipElements();
    auto pic = Draw(qv::RectF(0, 0, 400, 300));
    work[k] = qv::ShapedClipElements() - before;
    // The label of the item in row 3, column 2, where it lies over the item above.
    const InstRef item(all[32]), above(all[22]);
    const PixelRect L = item.GetCaptionRect(z), A = above.GetRectAtZoom(z);
    const float x = L.x + L.w / 2, y = L.y + 3;
    ASSERT_TRUE(A.Contains(x, y)) << "the label lies over the item above";
    EXPECT_TRUE(Black(At(pic.get(), x, y))) << "the label is not covered, " << sizes[k] << " items";
    const qv::Color fill = At(pic.get(), A.x + 3, A.y + A.h / 2);
    EXPECT_GT(fill.GetB(), fill.GetR()) << "the item above is highlighted";
  }
  EXPECT_GT(work[0], 0u);
  EXPECT_LT(work[1], 6 * work[0]) << "clip arithmetic for " << sizes[0] << " and " << sizes[1]
                                  << " items: " << work[0] << ", " << work[1];
}

// A selection of many named modules is drawn with each item's work done once: drawn again as
// it was, the layer lays out no text afresh (every name's layout is kept from the picture
// before); after every item moved one square, no name is laid out afresh either (a text's
// shape is kept apart from where it lies), and each item's clip needs three shape combinations (the labels
// near it, apart from one another, cut at once; its panel left out of the highlight; its
// panel's preview), the frame and the bar a few more for the labels they cross.
TEST_F(Layer, ManyNamedItemsLayOutEachNameOnceAndCutTheirLabelsAtOnce) {
  CSchematicModifier& m = w.Modifier();
  s.m_pRootModule->SetZoom(2.0f);
  s.m_pRootModule->m_viewX = s.m_pRootModule->m_viewY = 0;
  const int n = 480;
  std::vector<CInstCustom*> all;
  m.ClearSelection();
  for (int i = 0; i < n; ++i) {
    // Rows four squares apart: each label hangs over the item above it; columns twelve apart:
    // the labels do not touch one another.
    auto* c = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 2 + (i % 16) * 12, 12 + (i / 16) * 4);
    c->SetCaption("Voice " + std::to_string(i));
    s.m_pRootModule->Contents().AddComponent(c);
    m.Select(InstRef(c), true);
    all.push_back(c);
  }
  const qv::RectF area(0, 0, 400, 300);
  Draw(area);
  unsigned long long layouts = qv::TextLayouts();
  Draw(area);
  EXPECT_EQ(qv::TextLayouts() - layouts, 0u) << "texts laid out again for the same picture";
  for (CInstCustom* c : all) c->MoveBy(1, 0, 2.0f);
  layouts = qv::TextLayouts();
  const unsigned long long clips = qv::ShapedClips();
  Draw(area);
  EXPECT_EQ(qv::TextLayouts() - layouts, 0u) << "texts laid out after a move of " << n << " named items";
  EXPECT_LE(qv::ShapedClips() - clips, 7u * unsigned(n) / 2) << "shaped clips for " << n << " named items";
}

// Modules two squares apart, their names overlapping one another and reaching over many
// items: each item's clip cuts every label near it exactly, as rectangles, and only its
// panel's figure takes shape arithmetic (left out of its highlight, then its preview's clip),
// two combinations an item however many labels reach it (cutting the labels as shapes made
// one for each label, each as large as the cuts before it). The labels stay clear. Items
// whose bound misses the area painted are passed over.
TEST_F(Layer, OverlappingLabelsAreCutWithoutShapeArithmetic) {
  CSchematicModifier& m = w.Modifier();
  s.m_pRootModule->SetZoom(2.0f);
  s.m_pRootModule->m_viewX = s.m_pRootModule->m_viewY = 0;
  const int n = 200;
  std::vector<CInstCustom*> all;
  m.ClearSelection();
  for (int i = 0; i < n; ++i) {
    auto* c = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 4 + (i % 20) * 2, 6 + (i / 20) * 2);
    c->SetCaption("module " + std::to_string(i));
    s.m_pRootModule->Contents().AddComponent(c);
    m.Select(InstRef(c), true);
    all.push_back(c);
  }
  const float z = m.GetZoom();
  // A label that overlaps the label beside it.
  const InstRef item(all[65]), other(all[66]);
  const PixelRect L = item.GetCaptionRect(z), K = other.GetCaptionRect(z);
  ASSERT_GT(L.x + L.w, K.x + 2) << "the labels overlap";
  const unsigned long long clips = qv::ShapedClips();
  auto pic = Draw(qv::RectF(0, 0, 400, 300));
  EXPECT_LE(qv::ShapedClips() - clips, 2u * unsigned(n)) << "shaped clips for " << n << " items";
  EXPECT_TRUE(Black(At(pic.get(), L.x + 1, L.y + L.h / 2))) << "the label is not covered";
  // A paint of a corner makes the clips of the items near it only.
  const unsigned long long before = qv::ShapedClips();
  Draw(qv::RectF(0, 0, 8, 8));
  EXPECT_LE(qv::ShapedClips() - before, unsigned(n) / 4) << "shaped clips for a corner";
}
