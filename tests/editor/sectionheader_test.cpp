// The section header's defaults and painting, and the toolbox link: attach both ends, one
// notice per selected module, a 250 ms wait after every entry.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "editor/schematicwnd.h"
#include "editor/sectionheader.h"
#include "modules/instcustom.h"
#include "platform/draw/draw.h"

namespace {

TEST(SectionHeader, BoldTahomaWithoutBackground) {
  CSectionHeader h;
  EXPECT_TRUE(h.m_bold);
  EXPECT_TRUE(h.m_transparent);
  h.PreSubclassWindow();
  ASSERT_TRUE(h.GetFont());
  EXPECT_EQ(h.GetFont()->GetStyle() & qv::FontStyleBold, qv::FontStyleBold);
  EXPECT_EQ(h.GetFont()->Family().Name(), "Tahoma");
  qv::Bitmap bmp(120, 20, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&bmp);
    h.OnPaint(&g, "Settings");
  }
  // Some dark grey text pixels; no background: the far right stays untouched.
  bool ink = false;
  for (int y = 0; y < 20 && !ink; ++y)
    for (int x = 0; x < 60 && !ink; ++x) {
      qv::Color c;
      bmp.GetPixel(x, y, &c);
      ink = c.GetAlpha() > 200 && c.GetR() < 100;
    }
  EXPECT_TRUE(ink);
  qv::Color far;
  bmp.GetPixel(118, 18, &far);
  EXPECT_EQ(far.GetAlpha(), 0);
  // Opaque: the grey background behind the text.
  h.m_transparent = false;
  qv::Bitmap opaque(120, 20, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&opaque);
    h.OnPaint(&g, "Settings");
  }
  qv::Color corner;
  opaque.GetPixel(0, 0, &corner);
  EXPECT_EQ(corner.GetValue(), 0xFF545454u);
}

TEST(ToolboxLink, AttachAndAddModules) {
  InitSymbolLibrary();
  CSynth s;
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  Toolbox box(7);
  box.AttachSchematicWnd(&w);
  EXPECT_EQ(w.GetToolbox(), &box);
  EXPECT_EQ(box.GetSchematicWnd(), &w);
  std::vector<ToolboxNotify> got;
  int waited = 0, redraws = 0;
  box.m_notifyTarget = [&](const ToolboxNotify& n) { got.push_back(n); };
  box.m_wait = [&](int ms) { waited += ms; };
  box.m_focusAndRedraw = [&] { ++redraws; };
  // An empty selection: focus and redraw only.
  w.AddSelectionToToolbox(5, 5);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(redraws, 1);
  auto* m = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 2, 2);
  s.m_pRootModule->Contents().AddComponent(m);
  CInst* a = s.m_pRootModule->CreateChildAtPoint(100, 16, 146, 8.0f);
  CInst* b = s.m_pRootModule->CreateChildAtPoint(160, 16, 146, 8.0f);
  box.AddModules(1, 2, {InstRef(a), InstRef(m), InstRef(b)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].module.Get(), m);
  EXPECT_EQ(got[0].controlId, 7);
  EXPECT_EQ(got[0].code, 1);
  EXPECT_TRUE(got[0].second.IsEmpty());
  EXPECT_EQ(waited, 750);
  // Detaching from the window's side.
  w.SetToolbox(nullptr);
  EXPECT_EQ(w.GetToolbox(), nullptr);
}

// The "Add to Toolbox" action button hands the selected modules to the attached toolbox; with
// none attached it does nothing.
TEST(ToolboxLink, ActionButtonAddsTheSelectedModules) {
  InitSymbolLibrary();
  CSynth s;
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  s.m_pCurrentModule = s.m_pRootModule;
  auto* m = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), 2, 2);
  s.m_pRootModule->Contents().AddComponent(m);
  CInst* a = s.m_pRootModule->CreateChildAtPoint(100, 16, 146, 8.0f);
  ASSERT_TRUE(a);
  w.Modifier().Select(m);
  w.Modifier().Select(InstRef(a), true);
  ASSERT_EQ(w.Modifier().Selection().size(), 2u);
  std::vector<int> codes = w.Modifier().GetActionButtons();
  const auto at = std::find(codes.begin(), codes.end(), 5);
  ASSERT_NE(at, codes.end());
  EXPECT_EQ(CSchematicModifier::GetActionButtonLabel(5), "Add to Toolbox");
  const int index = int(at - codes.begin());
  EXPECT_TRUE(w.RunActionButton(index));  // no toolbox: nothing happens
  Toolbox box(3);
  std::vector<ToolboxNotify> got;
  int waited = 0, redraws = 0;
  box.m_notifyTarget = [&](const ToolboxNotify& n) { got.push_back(n); };
  box.m_wait = [&](int ms) { waited += ms; };
  box.m_focusAndRedraw = [&] { ++redraws; };
  w.SetToolbox(&box);
  EXPECT_EQ(box.GetSchematicWnd(), &w);
  EXPECT_TRUE(w.RunActionButton(index));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].module.Get(), m);
  EXPECT_EQ(got[0].controlId, 3);
  EXPECT_EQ(waited, 500);
  EXPECT_EQ(redraws, 1);
  w.SetToolbox(nullptr);
}

}  // namespace
