// The schematic window's feedback: cursor choice, status texts, tooltips over components and
// frozen links, the run-mode silence of the hover updates, and the notices a front-panel
// item gets when the capture is lost or the mouse leaves the window.
#include <gtest/gtest.h>

#include <vector>

#include "catalogue/catalogue.h"
#include "core/link.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/linkrules.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/runmode.h"
#include "platform/window.h"

// A module that records the mouse messages its panel receives.
class HoverRecordingModule : public CInstCustom {
 public:
  using CInstCustom::CInstCustom;
  void OnPanelEvent(CMouseMsg* msg) override {
    kinds.push_back(msg->m_kind);
    xs.push_back(msg->m_x);
  }
  std::vector<int> kinds;
  std::vector<float> xs;
};
using RecordingModule = HoverRecordingModule;

// The same whose panel claims every point of the module.
class HoverPanelModule : public HoverRecordingModule {
 public:
  using HoverRecordingModule::HoverRecordingModule;
  bool PanelHitTest(float, float) override { return true; }
};

namespace {

struct Hover : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    w.Modifier().SetSynth(&s);
    w.SetClientSize(800, 600);
    s.m_pCurrentModule = s.m_pRootModule;
  }
  void TearDown() override {
    ReleaseUndoStack(&w);
    RunningModeFlags::exported = false;
  }
  CInstCustom* Box(int x, int y, int ins, int outs) {
    auto* m = new CInstCustom(&s, s.m_pRootModule, GetModuleSymbol(), x, y);
    s.m_pRootModule->Contents().AddComponent(m);
    for (int i = 0; i < ins; ++i) m->CreateChildAtPoint(16, 16, 138, 8.0f);
    for (int i = 0; i < outs; ++i) m->CreateChildAtPoint(160, 16, 139, 8.0f);
    m->LayoutConnectors();
    return m;
  }
  RecordingModule* Recorder() {
    auto* m = new RecordingModule(&s, s.m_pRootModule, GetModuleSymbol(), 40, 40);
    s.m_pRootModule->Contents().AddComponent(m);
    return m;
  }
  CSynth s;
  CSchematicWnd w;
};

TEST_F(Hover, LostCaptureGivesTwoNotices) {
  RecordingModule* m = Recorder();
  w.m_captureItem = InstRef(m);
  w.m_captureSet = true;
  w.m_panelCapture = true;
  w.OnCaptureChanged();
  EXPECT_EQ(m->kinds, (std::vector<int>{CMouseMsg::LeftUpCaptured, CMouseMsg::LeftUp}));
  EXPECT_FALSE(w.m_captureSet);
  w.OnCaptureChanged();  // nothing more afterwards
  EXPECT_EQ(m->kinds.size(), 2u);
}

TEST_F(Hover, LeavingSendsTwoMovesTheSecondFarAway) {
  RecordingModule* m = Recorder();
  w.m_hoverPanelItem = InstRef(m);
  w.m_hoverSet = true;
  w.m_leaveTracking = true;
  w.OnMouseLeave();
  ASSERT_EQ(m->kinds, (std::vector<int>{CMouseMsg::Move, CMouseMsg::Move}));
  EXPECT_FLOAT_EQ(m->xs[1], -999.0f);
  EXPECT_FALSE(w.m_leaveTracking);
  w.OnMouseLeave();
  EXPECT_EQ(m->kinds.size(), 2u);
}

TEST_F(Hover, StatusTexts) {
  CInstCustom* a = Box(2, 2, 0, 0);
  CInstCustom* b = Box(20, 2, 0, 0);
  w.OnSetCursor();
  EXPECT_EQ(w.m_statusText, "");
  w.Modifier().Select(InstRef(a), true);
  w.OnSetCursor();
  EXPECT_EQ(w.m_statusText, "1 Module Selected");
  w.Modifier().Select(InstRef(b), true);
  w.OnSetCursor();
  EXPECT_EQ(w.m_statusText, "2 Components Selected");
  w.m_hoverLink = true;
  w.Modifier().ClearSelection();
  w.OnSetCursor();
  EXPECT_EQ(w.m_statusText, "Click and drag to bend the link; CTRL + click to delete; SHIFT + click to straighten");
}

TEST_F(Hover, FrozenLinkTipOnlyOverFrozenLinks) {
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(30, 2, 1, 0);
  CInstCustom* c = Box(2, 20, 0, 1);
  CInstCustom* d = Box(30, 20, 1, 0);
  CLink* plain = CreateLinkBetween(InstRef(a), 0, InstRef(b), 0, false, -1, -1);
  CLink* frozen = CreateLinkBetween(InstRef(c), 0, InstRef(d), 0, false, -1, -1);
  ASSERT_TRUE(plain && frozen);
  frozen->SetFrozen(true, false);
  const float z = w.Modifier().GetZoom();
  auto mid = [&](CLink* l, int* x, int* y) {
    const qv::RectF r = w.Modifier().GetLinkBounds(l);
    *x = int(r.X + r.Width / 2);
    *y = int(r.Y + r.Height / 2);
  };
  int x = 0, y = 0;
  mid(plain, &x, &y);
  CLink* hit = nullptr;
  ASSERT_TRUE(w.HitLink(x, y, &hit));
  EXPECT_EQ(hit, plain);
  w.UpdateLinkHover(0, x, y);
  EXPECT_TRUE(w.m_hoverLink);
  EXPECT_FALSE(w.m_toolTip.visible);
  mid(frozen, &x, &y);
  w.UpdateLinkHover(0, x, y);
  EXPECT_EQ(w.m_hoveredLink, frozen);
  ASSERT_TRUE(w.m_toolTip.visible);
  EXPECT_EQ(w.m_toolTip.text.rfind("Frozen Link\n", 0), 0u);
  // Away from every link the hover ends and the tip goes.
  w.UpdateLinkHover(0, x, y + int(10 * z));
  EXPECT_FALSE(w.m_hoverLink);
  EXPECT_FALSE(w.m_toolTip.visible);
}

TEST_F(Hover, RunModeMovesChangeNoHover) {
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(30, 2, 1, 0);
  CLink* l = CreateLinkBetween(InstRef(a), 0, InstRef(b), 0, false, -1, -1);
  ASSERT_TRUE(l);
  l->SetFrozen(true, false);
  w.Modifier().Select(InstRef(a), true);
  RunningModeFlags::exported = true;
  const qv::RectF r = w.Modifier().GetLinkBounds(l);
  const qv::RectF button = w.Modifier().GetSelectionButtonRect(0);
  for (auto p : {std::pair<int, int>{int(r.X + r.Width / 2), int(r.Y + r.Height / 2)},
                 std::pair<int, int>{int(button.X + 2), int(button.Y + 2)}}) {
    w.UpdateLinkHover(0, p.first, p.second);
    w.UpdateButtonHover(0, p.first, p.second);
    w.UpdateToolTip(p.first, p.second);
  }
  EXPECT_FALSE(w.m_hoverLink);
  EXPECT_EQ(w.m_hoveredButton, -1);
  EXPECT_FALSE(w.m_toolTip.visible);
  // Outside run mode the button under the point is hovered and named.
  RunningModeFlags::exported = false;
  w.UpdateButtonHover(0, int(button.X + 2), int(button.Y + 2));
  EXPECT_EQ(w.m_hoveredButton, 0);
  EXPECT_EQ(w.m_toolTip.text, "Delete");
}

TEST_F(Hover, Cursors) {
  CInstCustom* a = Box(4, 4, 0, 0);
  const PixelRect r = InstRef(a).GetRectAtZoom(8);
  w.m_moving = true;
  w.ChooseCursor(qv::MK_LBUTTON, 10, 10);
  EXPECT_EQ(w.m_cursorId, 157);
  w.ChooseCursor(qv::MK_LBUTTON, 900, 10);  // outside the client area
  EXPECT_EQ(w.m_cursorId, 167);
  w.m_moving = false;
  w.ChooseCursor(qv::MK_RBUTTON | qv::MK_LBUTTON, 10, 10);
  EXPECT_EQ(w.m_cursorId, 155);
  w.ChooseCursor(0, int(r.x + 12), int(r.y + r.h / 2));
  EXPECT_EQ(w.m_cursorId, 158);  // over a component, button up
  w.SetEditPermissions(false, false);
  w.ChooseCursor(0, int(r.x + 12), int(r.y + r.h / 2));
  EXPECT_EQ(w.m_cursorId, 0);  // not editable: the arrow
  w.ChooseCursor(0, 700, 500);
  EXPECT_EQ(w.m_cursorId, 0);
}

// The panel hover pass sends a move (kind 3) to the item whose panel claims the point, at the
// point in grid squares; not while an action button is hovered; a window mouse move tells the
// item once, also in run mode.
TEST_F(Hover, PanelHoverSendsOneMove) {
  auto* m = new HoverPanelModule(&s, s.m_pRootModule, GetModuleSymbol(), 10, 10);
  s.m_pRootModule->Contents().AddComponent(m);
  const PixelRect r = InstRef(m).GetRectAtZoom(8);
  const int x = int(r.x + 20), y = int(r.y + 12);
  w.UpdatePanelHover(0, x, y);
  ASSERT_EQ(m->kinds, std::vector<int>{CMouseMsg::Move});
  EXPECT_FLOAT_EQ(m->xs[0], float(x) / 8);
  w.m_hoveredButton = 0;
  w.UpdatePanelHover(0, x, y);
  EXPECT_EQ(m->kinds.size(), 1u);
  w.m_hoveredButton = -1;
  w.UpdatePanelHover(0, 700, 500);  // nothing there
  EXPECT_EQ(m->kinds.size(), 1u);
  for (bool run : {false, true}) {
    RunningModeFlags::exported = run;
    m->kinds.clear();
    w.OnMouseMove(0, x + 1 + run, y);  // a new hover item
    w.OnMouseMove(0, x + 3 + run, y);  // the hover item again
    EXPECT_EQ(m->kinds, (std::vector<int>{CMouseMsg::Move, CMouseMsg::Move})) << run;
    w.OnMouseMove(0, 700, 500);
    w.m_hoverSet = false;
  }
}

// Back at the point the pointer left from, the item hears the move again (the pointer may come
// back with a single move to the same point); and one window's last point does not swallow a
// move to the same point in another window.
TEST_F(Hover, ComingBackToTheSamePointIsAMoveAgain) {
  RunningModeFlags::exported = true;
  auto* m = new HoverPanelModule(&s, s.m_pRootModule, GetModuleSymbol(), 10, 10);
  s.m_pRootModule->Contents().AddComponent(m);
  const PixelRect r = InstRef(m).GetRectAtZoom(8);
  const int x = int(r.x + 20), y = int(r.y + 12);
  w.OnMouseMove(0, x, y);
  ASSERT_EQ(m->kinds, std::vector<int>{CMouseMsg::Move});
  w.OnMouseLeave();
  m->kinds.clear();
  w.OnMouseMove(0, x, y);
  EXPECT_EQ(m->kinds, std::vector<int>{CMouseMsg::Move});

  CSynth s2;
  CSchematicWnd w2;
  w2.Modifier().SetSynth(&s2);
  w2.SetClientSize(800, 600);
  s2.m_pCurrentModule = s2.m_pRootModule;
  auto* m2 = new HoverPanelModule(&s2, s2.m_pRootModule, GetModuleSymbol(), 10, 10);
  s2.m_pRootModule->Contents().AddComponent(m2);
  w2.OnMouseMove(0, x, y);
  EXPECT_EQ(m2->kinds, std::vector<int>{CMouseMsg::Move});
  ReleaseUndoStack(&w2);
}

// A rubber band drawn across a module: the module still sees the pointer pass (run mode, the
// level not locked), and the band's end selects it.
TEST_F(Hover, RubberBandCrossingAModuleSendsItsMoves) {
  RunningModeFlags::exported = true;
  auto* m = new HoverPanelModule(&s, s.m_pRootModule, GetModuleSymbol(), 10, 10);
  s.m_pRootModule->Contents().AddComponent(m);
  const PixelRect r = InstRef(m).GetRectAtZoom(8);
  w.OnLButtonDown(0, int(r.x + r.w + 40), int(r.y + r.h + 40));
  ASSERT_TRUE(w.m_rubberBand);
  w.OnMouseMove(0, int(r.x + 20), int(r.y + 12));
  w.OnMouseMove(0, int(r.x - 4), int(r.y - 4));
  EXPECT_EQ(m->kinds, (std::vector<int>{CMouseMsg::Move, CMouseMsg::Move}));
  w.OnLButtonUp(0, int(r.x - 4), int(r.y - 4));
  EXPECT_FALSE(w.m_rubberBand);
  ASSERT_EQ(w.Modifier().Selection().size(), 1u);
  EXPECT_EQ(w.Modifier().Selection()[0].Get(), m);
}

// Over a module's properties box the cursor is 175, beside it the component cursor.
TEST_F(Hover, PropertiesBoxCursor) {
  CInstCustom* m = Box(4, 4, 0, 0);
  ASSERT_TRUE(m->CreateChildAtPoint(16, 16, 16, 8.0f));
  ASSERT_TRUE(m->CreateChildAtPoint(16, 80, 400, 8.0f));
  ASSERT_TRUE(m->HasPropertiesComponent());
  const PixelRect r = InstRef(m).GetRectAtZoom(8);
  w.ChooseCursor(0, int(r.x + r.w - 3 * 8 + 2), int(r.y + r.h - 2 * 8 + 2));
  EXPECT_EQ(w.m_cursorId, 175);
  w.ChooseCursor(0, int(r.x + r.w - 6 * 8), int(r.y + r.h - 2 * 8 + 2));
  EXPECT_NE(w.m_cursorId, 175);
}

}  // namespace

namespace {

// The tip over a stream component names its type: the arithmetic and comparison family, and
// the converters beside them, with their help text under the name.
TEST_F(Hover, StreamComponentTipsNameTheirType) {
  const struct {
    int id;
    const char* name;
    const char* help;  // null: not compared
  } cases[] = {
      {15, "Stream Add", "Adds two signals together"},
      {298, "Stream Add", "Adds two signals together"},
      {295, "Stream Subtract", "Subtracts one signal from another"},
      {297, "Stream Subtract", "Subtracts one signal from another"},
      {20, "Stream Multiply", "Multiplies two signals together"},
      {78, "Stream Multiply", "Multiplies two signals together"},
      {296, "Stream Divide", "Divides one signal by another"},
      {86, "Stream Min", "Calculates the minimum of two signals"},
      {307, "Stream Min", "Calculates the minimum of two signals"},
      {85, "Stream Max", "Calculates the maximum of two signals"},
      {308, "Stream Max", "Calculates the maximum of two signals"},
      {38, "Poly Invert", ""},
      {320, "Stream Greater", ""},
      {324, "Mono Greater", ""},
      {321, "Stream Greater or Equal To",
       "Calculates whether one signal is greater than or equal to another signal in value"},
      {325, "Mono Greater or Equal To", "Calculates whether one signal is greater than or equal to another signal in value"},
      {318, "Stream Less", "Calculates whether one signal is less than another in value"},
      {322, "Mono Less", "Calculates whether one signal is less than another in value"},
      {319, "Stream Less or Equal To", "Calculates one signal is less than or equal to another signal in value"},
      {323, "Mono Less or Equal To", "Calculates one signal is less than or equal to another signal in value"},
      {205, "Pack", nullptr},
      {206, "Unpack", nullptr},
      {186, "PolyInt to Poly", nullptr},
      {185, "Poly to PolyInt", nullptr},
      {343, "Mono Counter", nullptr},
      {284, "Clock Cycles", nullptr},
      {19, "Float to Poly", nullptr},
      {201, "Poly To Poly", nullptr},
      {501, "Clear Audio", nullptr},
      {12, "Mono Test", nullptr},
      {9, "XLeft Out", nullptr},
      {10, "XRight Out", nullptr},
  };
  int k = 0;
  for (const auto& c : cases) {
    const int x = 4 + (k % 6) * 12, y = 4 + (k / 6) * 12;
    ++k;
    CInst* comp = s.m_pRootModule->CreateChildByType(&s, s.m_pRootModule, c.id, x, y);
    ASSERT_NE(comp, nullptr) << c.id;
    s.m_pRootModule->Contents().AddComponent(comp);
    w.Modifier().ClearSelection();
    const PixelRect r = InstRef(comp).GetRectAtZoom(w.Modifier().GetZoom());
    w.UpdateToolTip(int(r.x + r.w / 2), int(r.y + r.h / 2));
    EXPECT_TRUE(w.m_toolTip.visible) << c.id;
    const std::string& t = w.m_toolTip.text;
    const size_t nl = t.find('\n');
    std::string title = t.substr(0, nl);
    if (title.size() > 6 && title.compare(title.size() - 6, 6, " (R&D)") == 0) title.resize(title.size() - 6);
    EXPECT_EQ(title, c.name) << c.id;
    const std::string body = nl == std::string::npos ? std::string() : t.substr(nl + 1);
    if (c.help && body.rfind("SUPERCEDED\n", 0) != 0) EXPECT_EQ(body, c.help) << c.id;  // superseded types say so
  }
}

}  // namespace
