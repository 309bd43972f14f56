// Drawing a module's inside and its symbol onto a bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "catalogue/catalogue.h"
#include "core/link.h"
#include "modules/borders.h"
#include "modules/editorview.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "core/synth.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/draw/reference.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"
#include "view_chain_item.h"

namespace {

int PaintedPixels(const qv::Bitmap& bmp, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      qv::Color c;
      bmp.GetPixel(x, y, &c);
      if (c.GetA() != 0) ++n;
    }
  return n;
}

int PixelsOfColour(const qv::Bitmap& bmp, uint32_t argb, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      qv::Color c;
      bmp.GetPixel(x, y, &c);
      if (c.GetValue() == argb) ++n;
    }
  return n;
}

// A stand-in wireless output child.
class WirelessOutStandIn : public CInst {
 public:
  explicit WirelessOutStandIn(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 1, 1) {}
  bool IsWirelessOut() override { return true; }
};

CInst* AddChild(CInstCustom* m, int type, int x, int y, const char* caption = "") {
  CInst* c = m->CreateChildByType(m->m_pSynth, m, type, x, y);
  c->SetCaption(caption);
  m->Contents().AddComponent(c);
  return c;
}

// A component on a panel's View chain that paints antialiased ellipses in a gradient over
// the panel, in panel pixels.
class PanelPainter : public ViewChainItem {
 public:
  explicit PanelPainter(CInstCustom* parent) : ViewChainItem(parent) {}
  void L2R_Draw(int, qv::Graphics* g, float ox, float oy, float zoom, int, CInst*, const float*) override {
    qv::LinearGradientBrush fill(qv::RectF(0, 0, 200, 120), qv::Color(0xE0FF4000u), qv::Color(0x8000A0FFu), 30.0f);
    qv::Pen pen(qv::Color(0xFF203040u), 0.3f * zoom);
    for (int i = 0; i < 6; ++i) {
      const float x = (1.5f + 3.5f * float(i)) * zoom - ox, y = (1.0f + 1.7f * float(i)) * zoom - oy;
      g->FillEllipse(&fill, x, y, 5.3f * zoom, 3.1f * zoom);
      g->DrawEllipse(&pen, x + 0.5f, y + 0.25f, 4.1f * zoom, 2.6f * zoom);
    }
  }
};

// A panel's background filling the whole panel in one colour, with a disc over it.
class PanelBackground : public ViewChainItem {
 public:
  PanelBackground(CInstCustom* parent, uint32_t argb) : ViewChainItem(parent), m_argb(argb) {}
  void L2R_Draw(int, qv::Graphics* g, float ox, float oy, float zoom, int, CInst*, const float*) override {
    qv::SolidBrush back{qv::Color(m_argb)}, disc{qv::Color(0xFF60E090u)};
    g->FillRectangle(&back, -ox, -oy, 24 * zoom + 1, 14 * zoom + 1);
    g->FillEllipse(&disc, 8.1f * zoom - ox, 4.3f * zoom - oy, 5.2f * zoom, 3.3f * zoom);
  }
  uint32_t m_argb;
};

}  // namespace

TEST(ModuleDrawing, SymbolFaceLabelsCaptionAndInside) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto add = [](CInstCustom* m, int type, int x, int y, const char* cap) {
    CInst* c = m->CreateChildByType(nullptr, m, type, x, y);
    c->SetCaption(cap);
    m->Contents().AddComponent(c);
    return c;
  };
  auto* m = static_cast<CInstCustom*>(add(root.get(), 1, 6, 4, "Adder"));
  CInst* x = add(m, 3, 2, 2, "x");
  add(m, 3, 2, 6, "y");
  CInst* s = add(m, 5, 14, 4, "sum");
  m->AddLink(x, s, 0, 0)->EnsureBendPoints()->Append(8, 3);
  m->LayoutConnectors();
  m->SetFlags(m->GetFlags() | kModuleLocked | kModuleInfiniteLoop);
  qv::Bitmap bmp(240, 160, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&bmp);
    root->DrawEditorContents(&g, false);
  }
  // The symbol sits at grid (6 - 1, 4) to (6 + 6 + 1, 4 + 6) at zoom 8.
  EXPECT_GT(PaintedPixels(bmp, 40, 32, 104, 80), 500);
  // Nothing far away from it.
  EXPECT_EQ(PaintedPixels(bmp, 150, 100, 240, 160), 0);
  // Its inside draws the borders and the link.
  qv::Bitmap inside(240, 160, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&inside);
    m->DrawEditorContents(&g, true);
  }
  EXPECT_GT(PaintedPixels(inside, 0, 0, 240, 160), 200);
}

TEST(ModuleDrawing, ExportedLevelsShowModulesOnlyUnlessTheEditorViewIsOn) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  AddChild(root.get(), 3, 2, 2, "x");      // a component at (16, 16) at zoom 8
  AddChild(root.get(), 1, 20, 2, "m");     // a module at (160, 16)
  const bool exported = RunningModeFlags::exported;
  auto draw = [&](bool exportedMode, bool editorView, int x0, int x1) {
    RunningModeFlags::exported = exportedMode;
    SetEditorView(editorView);
    qv::Bitmap bmp(240, 80, qv::PixelFormat32bppPARGB);
    {
      qv::Graphics g(&bmp);
      root->DrawEditorContents(&g, false);
    }
    SetEditorView(false);
    RunningModeFlags::exported = exported;
    return PaintedPixels(bmp, x0, 0, x1, 80);
  };
  EXPECT_GT(draw(false, false, 0, 100), 100);  // the editor: every component
  EXPECT_EQ(draw(true, false, 0, 100), 0);     // exported: modules only
  EXPECT_GT(draw(true, false, 140, 240), 100);
  EXPECT_GT(draw(true, true, 0, 100), 100);    // the editor's view in an exported process
}

TEST(ModuleDrawing, PanelDrawnThroughItsImageOnTheSymbol) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto* m = static_cast<CInstCustom*>(AddChild(root.get(), 1, 4, 4, "panel"));
  auto* gui = dynamic_cast<CInstModStart*>(AddChild(m, 16, 2, 2));
  ASSERT_NE(gui, nullptr);
  ASSERT_EQ(m->m_pPanelComponent, gui);
  gui->SetArea(1, 1, 5, 3, false);
  const float z = 8;
  qv::Bitmap bmp(300, 200, qv::PixelFormat32bppPARGB);
  // On the shown module's level the image is made (area x zoom + 1 pixel) and kept.
  engine.m_pCurrentModule = root.get();
  {
    qv::Graphics g(&bmp);
    m->Draw(&g, z);
  }
  ASSERT_NE(gui->m_pPanelImage, nullptr);
  EXPECT_EQ(int(gui->m_pPanelImage->GetWidth()), int(gui->m_areaW * z) + 1);
  EXPECT_EQ(int(gui->m_pPanelImage->GetHeight()), int(gui->m_areaH * z) + 1);
  // While the images are frozen the old image is drawn again.
  qv::Bitmap* kept = gui->m_pPanelImage;
  engine.m_panelImageFreeze = 1;
  {
    qv::Graphics g(&bmp);
    m->Draw(&g, z);
  }
  EXPECT_EQ(gui->m_pPanelImage, kept);
  engine.m_panelImageFreeze = 0;
  // Off the shown module with "Memory over speed" on, the image is dropped after drawing.
  engine.m_pCurrentModule = m;
  ModuleSettings().memoryOverSpeed = true;
  {
    qv::Graphics g(&bmp);
    m->Draw(&g, z);
  }
  ModuleSettings().memoryOverSpeed = false;
  EXPECT_EQ(gui->m_pPanelImage, nullptr);
  // While the editor draws a selection image the panel is drawn directly.
  engine.m_selectionImage = 1;
  {
    qv::Graphics g(&bmp);
    m->Draw(&g, z);
  }
  engine.m_selectionImage = 0;
  EXPECT_EQ(gui->m_pPanelImage, nullptr);
  engine.m_pCurrentModule = nullptr;
}

// A panel module in root whose panel component's picture is 30 x 18 squares with its area at
// (1, 1, 24, 14), drawn by a Painter(module, args...) linked to it; the panel component, or
// null when it or its link was not made.
template <class Painter, class... Args>
static CInstModStart* AddLargePanel(CInstCustom* root, CInstCustom** module, Args... args) {
  auto* m = static_cast<CInstCustom*>(AddChild(root, 1, 4, 4, "panel"));
  auto* gui = dynamic_cast<CInstModStart*>(AddChild(m, 16, 2, 2));
  *module = m;
  if (!gui) return nullptr;
  gui->m_symbolWidth = 30;
  gui->m_symbolHeight = 18;
  gui->SetArea(1, 1, 24, 14, false);
  auto* painter = new Painter(m, args...);
  m->Contents().AddComponent(painter);
  return m->AddLink(gui, painter, 0, 0) ? gui : nullptr;
}

// Under a clip only the part of the panel's picture that the clip shows is rendered (with
// two pixels more on each side), and the pixels there are those of the whole picture (a
// scope's repaint of its area used to render the whole panel).
TEST(ModuleDrawing, PanelPictureOfTheClippedPartOnly) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  CInstCustom* m = nullptr;
  auto* gui = AddLargePanel<PanelPainter>(root.get(), &m);
  ASSERT_NE(gui, nullptr);
  const float z = 8;
  engine.m_pCurrentModule = root.get();
  qv::Bitmap whole(320, 240, qv::PixelFormat32bppPARGB), part(320, 240, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&whole);
    m->Draw(&g, z);
  }
  ASSERT_NE(gui->m_pPanelImage, nullptr);
  EXPECT_EQ(int(gui->m_pPanelImage->GetWidth()), int(gui->m_areaW * z) + 1);
  const qv::Rect area(100, 70, 30, 20);
  {
    qv::Graphics g(&part);
    g.SetClip(area);
    m->Draw(&g, z);
  }
  ASSERT_NE(gui->m_pPanelImage, nullptr);
  EXPECT_LE(int(gui->m_pPanelImage->GetWidth()), area.Width + 6);
  EXPECT_LE(int(gui->m_pPanelImage->GetHeight()), area.Height + 6);
  int differ = 0;
  for (int y = area.Y; y < area.Y + area.Height; ++y)
    for (int x = area.X; x < area.X + area.Width; ++x) {
      qv::Color a, b;
      whole.GetPixel(x, y, &a);
      part.GetPixel(x, y, &b);
      // A gradient steps its colour along a span from the span's first pixel, which the
      // picture's edge may move: a channel may round the other way.
      differ += std::abs(a.GetA() - b.GetA()) > 2 || std::abs(a.GetR() - b.GetR()) > 2 ||
                std::abs(a.GetG() - b.GetG()) > 2 || std::abs(a.GetB() - b.GetB()) > 2;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(PaintedPixels(part, area.X, area.Y, area.X + area.Width, area.Y + area.Height), 0);
  engine.m_pCurrentModule = nullptr;
}

TEST(ModuleDrawing, WirelessMarkSyncIdAndExcludedOutline) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  auto* m = static_cast<CInstCustom*>(AddChild(root.get(), 1, 4, 4, "w"));
  auto* wireless = new WirelessOutStandIn(m);
  m->Contents().AddComponent(wireless);
  const float z = 16;
  auto saved = WirelessQueries();
  bool bound = false;
  static bool* s_bound = nullptr;
  s_bound = &bound;
  WirelessQueries().isModuleWirelessOut = [](CInst* c) { return c->IsWirelessOut(); };
  WirelessQueries().hasBoundInputs = [](CInst*) { return *s_bound; };
  int rl, rt, rw, rh;
  m->GetRect(rl, rt, rw, rh, 1.0f);
  // The mark's dot: centre at (corner + 0.725, corner + 1.0) squares.
  const int cx = int((float(rl + rw) - 3.0f + 0.725f) * z), cy = int((float(rt + rh) - 2.0f + 1.0f) * z);
  for (bool b : {false, true}) {
    bound = b;
    qv::Bitmap bmp(400, 300, qv::PixelFormat32bppPARGB);
    {
      qv::Graphics g(&bmp);
      m->Draw(&g, z);
    }
    const uint32_t want = b ? 0xFF96FF96u : 0xFFD2D2D2u;
    EXPECT_GT(PixelsOfColour(bmp, want, cx - 2, cy - 2, cx + 3, cy + 3), 0) << "bound " << b;
  }
  WirelessQueries() = saved;

  // The synchronisation id shows only with the "Internal Mode" setting on.
  m->m_syncId = 7;
  auto draw = [&](bool internal) {
    GetEngineSettings().internalMode = internal;
    auto bmp = std::make_unique<qv::Bitmap>(400, 300, qv::PixelFormat32bppPARGB);
    {
      qv::Graphics g(bmp.get());
      m->Draw(&g, z);
    }
    GetEngineSettings().internalMode = false;
    return bmp;
  };
  // Pixels that differ from the plain drawing, and where (right of the mark's square).
  auto plain = draw(false);
  auto shown = draw(true);
  int changed = 0, minX = 400, maxY = 0, minY = 300;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      qv::Color a, b;
      plain->GetPixel(x, y, &a);
      shown->GetPixel(x, y, &b);
      if (a.GetValue() != b.GetValue()) {
        ++changed;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  EXPECT_GT(changed, 3);
  int rl2, rt2, rw2, rh2;
  m->GetRect(rl2, rt2, rw2, rh2, z);
  EXPECT_GE(minX, rl2 + int(2 * z));
  EXPECT_GE(minY, rt2 + rh2 - int(2 * z));
  EXPECT_LE(maxY, rt2 + rh2 + 2);
  m->m_syncId = 0;

  // A module left out of exports: its outline carries the dark stripes of its texture.
  m->SetFlags(m->GetFlags() | kModuleExcludedFromExport);
  qv::Bitmap bmp(400, 300, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&bmp);
    m->Draw(&g, z);
  }
  EXPECT_GT(PixelsOfColour(bmp, 0xFF404040u, 0, 0, 400, 300), 10);
}

// A part of a panel repainted again (a scope's next picture) reuses its picture: where the
// panel's first drawing is an opaque fill of the whole picture the picture is not cleared
// first; either way the pixels are those of the whole panel's picture.
TEST(ModuleDrawing, PanelPartRepaintedAgainClearsOnlyWhatItMustWithTheSamePixels) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  for (const uint32_t back : {0xFFE4E8DCu, 0xC0E4E8DCu}) {
    SCOPED_TRACE(back >> 24 == 0xFF ? "opaque background" : "translucent background");
    CSynth engine;
    std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
    CInstCustom* m = nullptr;
    auto* gui = AddLargePanel<PanelBackground>(root.get(), &m, back);
    ASSERT_NE(gui, nullptr);
    const float z = 8;
    engine.m_pCurrentModule = root.get();
    qv::Bitmap whole(320, 240, qv::PixelFormat32bppPARGB), part(320, 240, qv::PixelFormat32bppPARGB);
    {
      qv::Graphics g(&whole);
      m->Draw(&g, z);
    }
    const qv::Rect area(100, 70, 40, 24);
    unsigned long long skipped = 0;
    for (int picture = 0; picture < 3; ++picture) {
      qv::Graphics g(&part);
      g.Clear(qv::Color(0));
      g.SetClip(area);
      const unsigned long long before = qv::SkippedClears();
      m->Draw(&g, z);
      skipped += qv::SkippedClears() - before;
    }
    EXPECT_EQ(skipped, back >> 24 == 0xFF ? 2u : 0u);  // the first picture is a new one
    int differ = 0;
    for (int y = area.Y; y < area.Y + area.Height; ++y)
      for (int x = area.X; x < area.X + area.Width; ++x) {
        qv::Color a, b;
        whole.GetPixel(x, y, &a);
        part.GetPixel(x, y, &b);
        differ += a.GetValue() != b.GetValue();
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(PixelsOfColour(part, 0xFF60E090u, area.X, area.Y, area.X + area.Width, area.Y + area.Height), 0);
    engine.m_pCurrentModule = nullptr;
  }
}
