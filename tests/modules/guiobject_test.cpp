// GUI Object and Module GUI: mouse routing, area layout, records.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/msgbox.h"
#include "rect_view.h"

namespace {

// A test-only receiver with one View input that records the mouse messages it gets.
class MouseSink : public CInst {
 public:
  explicit MouseSink(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* i = new CInstInput(this, -1, 1);
    i->SetPin(GetInputPinTemplate(7));
    m_inputs.push_back(i);
  }
  void L2R_Mouse(int, CMouseMsg* msg, int) override {
    ++m_count;
    m_x = msg->m_x;
    m_y = msg->m_y;
  }
  int m_count = 0;
  float m_x = 0, m_y = 0;
};

class GuiObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(nullptr));
  }
  std::unique_ptr<CInstCustom> root;
};

}  // namespace

TEST_F(GuiObjects, MouseIsShiftedAndBoundedByTheArea) {
  // Built on a symbol with View input and output 0 (the Module GUI's), whatever the
  // catalogue gives the GUI Object itself.
  auto* obj = new CInstGuiObject(nullptr, root.get(), SymbolOfType(16), 4, 4);
  ASSERT_TRUE(obj);
  root->Contents().AddComponent(obj);
  auto* sink = new MouseSink(root.get());
  root->Contents().AddComponent(sink);
  ASSERT_TRUE(root->AddLink(obj, sink, 0, 0));
  obj->m_originX = 2;
  obj->m_originY = 3;
  int id = 100;
  CMouseMsg press(CMouseMsg::LeftDown, 2.5f, 3.5f, 8.0f);
  obj->L2R_Mouse(++id, &press, 0);
  ASSERT_EQ(sink->m_count, 1);
  EXPECT_FLOAT_EQ(sink->m_x, 0.5f);
  EXPECT_FLOAT_EQ(sink->m_y, 0.5f);
  EXPECT_FLOAT_EQ(press.m_x, 2.5f);  // shifted back
  CMouseMsg outside(CMouseMsg::LeftDown, 5.0f, 3.5f, 8.0f);
  obj->L2R_Mouse(++id, &outside, 0);
  EXPECT_EQ(sink->m_count, 1);
  CMouseMsg move(CMouseMsg::Move, 5.0f, 3.5f, 8.0f);
  obj->L2R_Mouse(++id, &move, 0);
  EXPECT_EQ(sink->m_count, 2);
  obj->L2R_Mouse(id, &move, 0);  // the same change id is handled once
  EXPECT_EQ(sink->m_count, 2);
  obj->m_enabled = 0;
  EXPECT_EQ(obj->L2R_GetMouseCursor(++id, 0, 2.5f, 3.5f), -1);
  EXPECT_FALSE(obj->L2R_HitTest(0, ++id, 2.5f, 3.5f, 0));
  CInstList list;
  obj->L2R_GetGuiInsts(++id, &list, 0);
  EXPECT_TRUE(list.empty());
}

TEST_F(GuiObjects, ModuleGuiAreaRoundsClampsAndDocks) {
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 4, 4));
  root->Contents().AddComponent(m);
  auto* g = dynamic_cast<CInstModStart*>(m->CreateChildByType(nullptr, m, 16, 2, 2));
  ASSERT_TRUE(g);
  m->Contents().AddComponent(g);
  EXPECT_EQ(m->m_pPanelComponent, g);
  g->m_symbolWidth = 10;
  g->m_symbolHeight = 6;
  g->m_flags = 2;
  g->SetArea(0.4f, 1.6f, 2.5f, 1.5f, true);
  EXPECT_FLOAT_EQ(g->m_areaX, 1);
  EXPECT_FLOAT_EQ(g->m_areaY, 2);
  EXPECT_FLOAT_EQ(g->m_areaW, 2);
  EXPECT_FLOAT_EQ(g->m_areaH, 2);
  EXPECT_TRUE(g->m_flags & 1);
  EXPECT_FALSE(g->m_flags & 2);
  // Docked right on a 6 x 3 symbol: the right edge follows the symbol's width.
  g->m_symbolWidth = 6;
  g->m_symbolHeight = 3;
  g->m_areaX = 1;
  g->m_areaY = 1;
  g->m_areaW = 2;
  g->m_areaH = 1;
  g->m_flags = 4;
  g->UpdateLayout();
  g->m_symbolWidth = 8;
  g->UpdateLayout();
  EXPECT_FLOAT_EQ(g->m_areaW, 4);
  // Removing the component takes it off the module's panel list.
  m->Contents().RemoveComponent(g);
  EXPECT_EQ(m->m_pPanelComponent, nullptr);
  m->Contents().InsertComponent(g);
  EXPECT_EQ(m->m_pPanelComponent, g);
}

TEST_F(GuiObjects, RecordsOfOlderVersionsKeepTheDefaults) {
  auto* obj = static_cast<CInstGuiObject*>(root->CreateChildByType(nullptr, root.get(), 146, 4, 4));
  root->Contents().AddComponent(obj);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << 1.0f << 2.0f << int32_t(9) << int32_t(5);
  }
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  obj->LoadProperties(ar, 54);
  EXPECT_EQ(obj->m_symbolWidth, 9);
  EXPECT_EQ(obj->m_flags, 15);
  EXPECT_EQ(obj->m_enabled, 1);
  EXPECT_FLOAT_EQ(obj->m_areaW, 2);
  // Flags 15 on saving: no area in the record; loading computes it from the symbol size.
  qv::CMemFile g;
  {
    qv::CArchive out(&g, qv::CArchive::store);
    obj->SaveProperties(out);
  }
  EXPECT_EQ(g.GetLength(), 4u + 4 + 4 + 4 + 1 + 1);
  g.SeekToBegin();
  qv::CArchive in(&g, qv::CArchive::load);
  obj->LoadProperties(in, 115);
  EXPECT_FLOAT_EQ(obj->m_areaW, 5);
  EXPECT_FLOAT_EQ(obj->m_areaH, 3);
}

TEST_F(GuiObjects, HelpTextOfTheModuleAndChildPanels) {
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 4, 4));
  root->Contents().AddComponent(m);
  EXPECT_EQ(m->GetHelpText(), "");
  auto* help = dynamic_cast<CInstMHelp*>(m->CreateChildByType(nullptr, m, 170, 1, 1));
  ASSERT_TRUE(help);
  m->Contents().AddComponent(help);
  EXPECT_FALSE(help->WantsLinkChangeTrigger(0));
  EXPECT_EQ(help->GetTypeName(), "Tooltip Help");
  auto* vc = dynamic_cast<CInstViewChildren*>(m->CreateChildByType(nullptr, m, 187, 1, 4));
  ASSERT_TRUE(vc);
  m->Contents().AddComponent(vc);
  EXPECT_EQ(m->m_viewChildren, vc);
  m->Contents().RemoveComponent(vc);
  EXPECT_EQ(m->m_viewChildren, nullptr);
  m->Contents().InsertComponent(vc);
  EXPECT_EQ(m->m_viewChildren, vc);
}

TEST_F(GuiObjects, PanelRegistrationOrderAndSwitching) {
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 4, 4));
  root->Contents().AddComponent(m);
  CInst* gui = m->CreateChildByType(nullptr, m, 16, 2, 2);
  m->Contents().AddComponent(gui);
  CInst* props = m->CreateChildByType(nullptr, m, 400, 2, 6);
  m->Contents().AddComponent(props);
  EXPECT_EQ(m->m_pPanelComponent, gui);
  EXPECT_TRUE(m->HasPropertiesComponent());
  EXPECT_EQ(m->CountListedItems(), 1);
  m->ShowPropertiesPanel();
  EXPECT_EQ(m->m_pPanelComponent, props);
  EXPECT_TRUE(m->PanelIsProperties());
  m->ShowPropertiesPanel();
  EXPECT_EQ(m->m_pPanelComponent, gui);
  m->ShowFrontPanel();
  EXPECT_EQ(m->m_pPanelComponent, nullptr);
  m->ShowFrontPanel();
  EXPECT_EQ(m->m_pPanelComponent, gui);
  EXPECT_TRUE(m->IsPanelItemVisible());
  EXPECT_FALSE(m->TogglePanelItemVisible());
  m->Contents().RemoveComponent(gui);
  EXPECT_EQ(m->m_pPanelComponent, nullptr);
  EXPECT_TRUE(m->HasPropertiesComponent());
  EXPECT_FALSE(m->GetFrontPanelFlag(0));
  EXPECT_TRUE(m->PanelFlagClear());
  m->Contents().InsertComponent(gui);
}

namespace {


}  // namespace

// A redraw of a module's panel reaches the engine's view as the panel's rectangle on the
// module's symbol, in the level's pixels (the view takes its own scroll off), only while the
// module sits in the shown level, redraws are not suspended and the component is the
// module's panel.
TEST_F(GuiObjects, PanelRedrawReachesTheViewOnTheModulesSymbol) {
  CSynth engine;
  CInstCustom* top = engine.m_pRootModule;
  ASSERT_NE(top, nullptr);
  engine.m_pCurrentModule = top;
  top->SetZoom(8.0f);
  top->m_viewX = 100;  // scrolled: the rectangle stays in level pixels
  top->m_viewY = 50;
  RectView view;
  engine.m_pView = &view;
  auto* m = static_cast<CInstCustom*>(top->CreateChildByType(&engine, top, 1, 10, 10));
  top->Contents().AddComponent(m);
  auto* g = dynamic_cast<CInstModStart*>(m->CreateChildByType(&engine, m, 16, 2, 2));
  ASSERT_TRUE(g);
  m->Contents().AddComponent(g);
  ASSERT_EQ(m->m_pPanelComponent, g);
  g->m_areaX = 3;
  g->m_areaY = 4;
  g->m_areaW = 20;
  g->m_areaH = 10;
  g->R2L_Redraw(1, 0);
  ASSERT_EQ(view.rects.size(), 1u);
  // left = (10 + 3) * 8, top = (10 + 4) * 8, right = left + 20 * 8 + 2, bottom = top + 10 * 8 + 2
  EXPECT_EQ(view.rects[0], (std::array<int, 4>{104, 112, 266, 194}));
  float part[4] = {1, 2, 3, 4};
  g->R2L_RedrawArea(2, part, 0);
  ASSERT_EQ(view.rects.size(), 2u);
  EXPECT_EQ(view.rects[1], (std::array<int, 4>{(10 + 3 + 1) * 8, (10 + 4 + 2) * 8, 112 + 24 + 2, 128 + 32 + 2}));
  // Suspended redraws, a module outside the shown level: nothing.
  ++engine.m_redrawSuspendCount;
  g->R2L_Redraw(3, 0);
  --engine.m_redrawSuspendCount;
  engine.m_pCurrentModule = m;
  g->R2L_Redraw(4, 0);
  EXPECT_EQ(view.rects.size(), 2u);
  engine.m_pCurrentModule = top;
  engine.m_pView = nullptr;
}
