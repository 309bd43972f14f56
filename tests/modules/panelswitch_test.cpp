// Switching a module between its front panel and its properties panel, with and without
// the step-by-step size change.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/synth.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "platform/msgbox.h"

namespace {

// Records the rectangles repainted at once.
class RecordingView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int l, int t, int r, int b) override { rects.push_back({l, t, r, b}); }
  void UpdateNow() override { ++updates; }
  void RedrawNavigator(bool) override {}
  std::vector<std::vector<int>> rects;
  int updates = 0;
};

class PanelSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(&engine));
    m = static_cast<CInstCustom*>(Add(root.get(), 1, 20, 20));
    gui = dynamic_cast<CInstModStart*>(Add(m, 16, 2, 2));
    props = dynamic_cast<CInstModStart*>(Add(m, 400, 2, 8));
    ASSERT_TRUE(gui && props && props->IsProperties());
    ASSERT_EQ(m->m_pPanelComponent, gui);
    gui->m_symbolWidth = 6;
    gui->m_symbolHeight = 3;
    props->m_symbolWidth = 20;
    props->m_symbolHeight = 10;
  }
  void TearDown() override {
    ModuleSettings() = ModuleAppSettings();
    engine.m_pView = nullptr;
  }
  CInst* Add(CInstCustom* parent, int type, int x, int y) {
    CInst* c = parent->CreateChildByType(parent->m_pSynth, parent, type, x, y);
    parent->Contents().AddComponent(c);
    return c;
  }
  CSynth engine;
  RecordingView view;
  std::unique_ptr<CInstCustom> root;
  CInstCustom* m = nullptr;
  CInstModStart* gui = nullptr;
  CInstModStart* props = nullptr;
};

}  // namespace

TEST_F(PanelSwitch, WithoutAnimationThePanelChangesAtOnce) {
  engine.m_pView = &view;
  ModuleSettings().animateModules = false;
  m->ShowPropertiesPanel();
  EXPECT_EQ(m->m_pPanelComponent, props);
  EXPECT_EQ(m->GetSymbolWidth(), 20);
  EXPECT_TRUE(view.rects.empty());
}

TEST_F(PanelSwitch, AnimationStepsWidthThenHeightAndRepaintsEachStep) {
  engine.m_pView = &view;
  ModuleSettings().animateModules = true;
  ModuleSettings().animationSpeed = 1;
  // 6 x 3 to 20 x 10: step 1 (200 / 400 < 1), 14 width steps, then 7 height steps.
  m->ShowPropertiesPanel();
  EXPECT_EQ(m->m_pPanelComponent, props);
  EXPECT_EQ(props->m_symbolWidth, 20);
  EXPECT_EQ(props->m_symbolHeight, 10);
  ASSERT_EQ(view.rects.size(), 21u);
  EXPECT_EQ(view.updates, 21);
  // Every repaint covers the module's rectangle after its step, grown by half the zoom.
  int l, t, w, h;
  m->GetRect(l, t, w, h, root->GetZoom());
  const auto& last = view.rects.back();
  const int grow = int(root->GetZoom() / 2);
  EXPECT_LE(last[0], l - grow);
  EXPECT_LE(last[1], t - grow);
  EXPECT_GE(last[2], l + w + grow);
  EXPECT_GE(last[3], t + h + grow);
  // The first width step: one square wider than the 6 x 3 front panel.
  const auto& first = view.rects.front();
  EXPECT_LT(first[2] - first[0], last[2] - last[0]);

  // Leaving the properties panel moves the module back by its properties shift, at most
  // one step per width step; speed 3 takes steps of 3.
  view.rects.clear();
  m->m_propsShiftX = 2;
  m->m_propsShiftY = 1;
  const int x0 = m->GetGridX(), y0 = m->GetGridY();
  ModuleSettings().animationSpeed = 3;
  m->ShowPropertiesPanel();
  EXPECT_EQ(m->m_pPanelComponent, gui);
  EXPECT_EQ(m->GetGridX(), x0 + 2);
  EXPECT_EQ(m->GetGridY(), y0 + 1);
  EXPECT_EQ(m->m_propsShiftX, 0);
  EXPECT_EQ(m->m_propsShiftY, 0);
  EXPECT_EQ(view.rects.size(), 5u + 3u);  // width 20 -> 6 by 3: 5 steps; height 10 -> 3: 3 steps
  EXPECT_EQ(gui->m_symbolWidth, 6);
  EXPECT_EQ(gui->m_symbolHeight, 3);
}

TEST_F(PanelSwitch, HidingThePanelAnimatesToTheModulesOwnSymbol) {
  engine.m_pView = &view;
  ModuleSettings().animateModules = true;
  ModuleSettings().animationSpeed = 1;
  gui->m_symbolWidth = 10;
  m->ShowFrontPanel();  // the front panel is shown: hide it
  EXPECT_EQ(m->m_pPanelComponent, nullptr);
  EXPECT_EQ(m->GetSymbolWidth(), m->m_symbolWidth);
  EXPECT_EQ(view.rects.size(), size_t(10 - m->m_symbolWidth) + size_t(std::abs(3 - m->m_symbolHeight)));
}

TEST_F(PanelSwitch, EnteringPropertiesKeepsTheModuleInsideTheWindow) {
  engine.m_pView = &view;
  ModuleSettings().animateModules = true;
  ViewQueries().clientSize = [](CSynth*, int* w, int* h) {
    *w = 300;
    *h = 1000;
    return true;
  };
  const int x0 = m->GetGridX(), y0 = m->GetGridY();
  m->ShowPropertiesPanel();
  int l, t, w, h;
  m->GetRect(l, t, w, h, root->GetZoom());
  EXPECT_LE(l + w - int(root->m_viewX), 300);
  EXPECT_LT(m->GetGridX(), x0);
  EXPECT_EQ(m->m_propsShiftX, x0 - m->GetGridX());
  EXPECT_EQ(m->GetGridY(), y0);
  EXPECT_EQ(m->m_propsShiftY, 0);
  // Leaving gives the shift back.
  m->ShowPropertiesPanel();
  ViewQueries() = ModuleViewQueries();
  EXPECT_EQ(m->GetGridX(), x0);
  EXPECT_EQ(m->m_propsShiftX, 0);
}
