// The editor's proxies beyond connectors and captions: the caption rectangle, contents
// counts, entering modules, wireless resends and rebinding, exports through their hook, and
// the window's link deletion and module export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/drawhelpers.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/action.h"
#include "editor/exporthooks.h"
#include "editor/instref.h"
#include "editor/schematicwnd.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "modules/wireless.h"
#include "platform/appsettings.h"
#include "platform/draw/draw.h"
#include "../modules/wiring_stubs.h"

namespace {

using wiringtest::Sink;
using wiringtest::Source;

struct Engine : ::testing::Test {
  void SetUp() override { InitSymbolLibrary(); }
  CInst* Add(CInstCustom* m, int type, const std::string& caption = "", int x = 2, int y = 2) {
    CInst* c = m->CreateChildByType(&s, m, type, x, y);
    EXPECT_TRUE(c) << type;
    if (!c) return nullptr;
    c->SetCaption(caption);
    m->Contents().AddComponent(c);
    return c;
  }
  CInstCustom* Mod(CInstCustom* m, const std::string& caption, int x = 10, int y = 4) {
    return static_cast<CInstCustom*>(Add(m, 1, caption, x, y));
  }
  CSynth s;
};

TEST_F(Engine, CaptionRectangle) {
  CInstCustom* m = Mod(s.m_pRootModule, "", 6, 5);
  const float z = 8.0f;
  qv::Bitmap bmp(4, 4);
  qv::Graphics g(&bmp);
  qv::RectF dummy;
  MeasureTextRect(&dummy, &g, "Dummy", "Arial", 1.1f * z, 0, 1000.0f);
  const float H = dummy.Height;
  ASSERT_GT(H, 0);
  InstRef r(m);
  const PixelRect R = r.GetRectAtZoom(z);
  // Empty caption: a band above the module, starting one square to its left.
  PixelRect c = r.GetCaptionRect(&g, z);
  EXPECT_FLOAT_EQ(c.x, z * (6 - 1));
  EXPECT_FLOAT_EQ(c.y, z * (5 - 1.5f) - 0.3f * H);
  EXPECT_FLOAT_EQ(c.w, R.w - 2 * z);
  EXPECT_FLOAT_EQ(c.h, 1.4f * H);
  // A caption wider than the symbol: centred over it, as wide as the text plus a margin.
  m->SetCaption("A caption much wider than the module symbol");
  qv::RectF t;
  MeasureTextRect(&t, &g, m->GetCaption(), "Arial", 1.1f * z, 0, 1000.0f);
  const float ref = float(m->GetSymbolWidth()) * z;
  ASSERT_GT(t.Width, ref);
  c = r.GetCaptionRect(&g, z);
  EXPECT_FLOAT_EQ(c.x, z * 5 - (t.Width - ref) / 2);
  EXPECT_FLOAT_EQ(c.w, t.Width + 0.6f * t.Height);
  // Half-open hit test; a null graphics measures on a graphics of its own.
  EXPECT_TRUE(r.HitCaption(&g, c.x, c.y, z));
  EXPECT_FALSE(r.HitCaption(&g, c.x + c.w, c.y, z));
  EXPECT_FALSE(r.HitCaption(&g, c.x, c.y + c.h, z));
  const PixelRect own = r.GetCaptionRect(nullptr, z);
  EXPECT_FLOAT_EQ(own.x, c.x);
  EXPECT_FLOAT_EQ(own.h, c.h);
  // A plain component starts at its own grid x.
  CInst* w = Add(s.m_pRootModule, 402, "", 20, 7);
  EXPECT_FLOAT_EQ(InstRef(w).GetCaptionRect(&g, z).x, z * 20);
  EXPECT_TRUE(InstRef().GetCaptionRect(&g, z).Empty());
}

TEST_F(Engine, CountsEnterAndSmallAnswers) {
  CInstCustom* a = Mod(s.m_pRootModule, "A");
  CInstCustom* b = Mod(a, "B");
  auto* src = new Source(a, ConnType::Float);
  auto* sink = new Sink(a, ConnType::Float);
  a->Contents().AddComponent(src);
  a->Contents().AddComponent(sink);
  ASSERT_TRUE(a->AddLink(src, sink, 0, 0));
  auto* inner = new Sink(b, ConnType::Float);
  b->Contents().AddComponent(inner);
  int items = -1, links = -1;
  ASSERT_TRUE(InstRef(a).CountContents(&items, &links));
  EXPECT_EQ(items, 4);  // B, the source, the sink and B's sink
  EXPECT_EQ(links, 1);
  EXPECT_FALSE(InstRef(src).CountContents(&items, &links));
  EXPECT_EQ(items, 0);
  // Entering: a module becomes current; a plain component enters nothing.
  EXPECT_TRUE(InstRef(b).EnterAsCurrent(nullptr, 8.0f, 0, 0));
  EXPECT_EQ(s.m_pCurrentModule, b);
  EXPECT_FALSE(InstRef(src).EnterAsCurrent(nullptr, 8.0f, 0, 0));
  EXPECT_EQ(s.m_pCurrentModule, b);
  EXPECT_EQ(InstRef(src).GetSynth(), &s);
  EXPECT_FALSE(InstRef(src).Reserved130());
  EXPECT_FALSE(InstRef(a).HasSeveralTemplates());
  EXPECT_TRUE(InstRef(a).LacksFrontPanel());
  EXPECT_FALSE(InstRef(src).LacksFrontPanel());
  // Geometry helpers.
  PixelRect outer{0, 0, 10, 10}, inner2{0, 0, 10, 10}, touch{10, 0, 5, 5};
  EXPECT_TRUE(RectFContains(outer, inner2));
  EXPECT_FALSE(RectFOverlaps(outer, touch));
  EXPECT_TRUE(RectFOverlaps(outer, PixelRect{9.5f, 9.5f, 1, 1}));
  const PixelRect fr = RectFFromRect(2, 3, 7, 11);
  EXPECT_EQ(fr.w, 5.0f);
  EXPECT_EQ(fr.h, 8.0f);
  int ix = 0, iy = 0;
  PointFRound(2.5f, -0.4f, &ix, &iy);
  EXPECT_EQ(ix, 3);
  EXPECT_EQ(iy, 0);
}

TEST_F(Engine, WirelessResendRetriggerAndRebind) {
  CInstCustom* a = Mod(s.m_pRootModule, "A");
  CInstCustom* b = Mod(a, "B");
  CInst* out = Add(a, 401, "T");
  out->SetInputType(0, ConnType::Trigger);
  CInst* in = Add(b, 402, "T");
  in->SetOutputType(0, ConnType::Trigger);
  auto* feed = new Source(a, ConnType::Trigger);
  a->Contents().AddComponent(feed);
  auto* sink = new Sink(b, ConnType::Trigger);
  b->Contents().AddComponent(sink);
  // Nothing linked yet: neither sends.
  InstRef(in).ResendWirelessIn();
  InstRef(out).RetriggerWirelessOut();
  EXPECT_EQ(sink->triggers, 0);
  ASSERT_TRUE(b->AddLink(in, sink, 0, 0));
  InstRef(in).ResendWirelessIn();
  EXPECT_EQ(sink->triggers, 1);
  // The output needs a link on its input, and a binding to reach the sink.
  InstRef(out).RetriggerWirelessOut();
  EXPECT_EQ(sink->triggers, 1);
  ASSERT_TRUE(a->AddLink(feed, out, 0, 0));
  InstRef(a).RebindWirelessOutputs();
  InstRef(out).RetriggerWirelessOut();
  EXPECT_EQ(sink->triggers, 2);
  // Renamed, the input rebinds with its previous type and label: the output serving it
  // under the old label lets it go; renamed back, rebinding by its caption finds it again.
  auto* wout = static_cast<CInstWirelessOut*>(out);
  ASSERT_EQ(wout->BoundInputs().size(), 1u);
  in->SetCaption("U");
  InstRef(in).RebindWireless(ConnType::Trigger, "T");
  EXPECT_TRUE(wout->BoundInputs().empty());
  in->SetCaption("T");
  InstRef(in).RebindWirelessByCaption();
  EXPECT_EQ(wout->BoundInputs().size(), 1u);
  // Resends only for the right types.
  InstRef(sink).ResendWirelessIn();
  InstRef(a).RetriggerWirelessOut();
  EXPECT_EQ(sink->triggers, 2);
}

int g_exports = 0;
CInstCustom* g_exported = nullptr;

TEST_F(Engine, ExportsMakeTheFolderAndRunTheHook) {
  const std::string dir = std::string(::testing::TempDir()) + "qv_export_" + std::to_string(::getpid()) + "/a/b";
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
  qv::AppSettings& st = qv::GetAppSettings();
  const std::string saved = st.exeFolder;
  st.exeFolder = dir;
  CInstCustom* a = Mod(s.m_pRootModule, "A");
  // No export service: the folder is made, nothing is exported.
  EXPECT_FALSE(InstRef(a).ExportAsProgram());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  GetEditorExportHooks().exportProgram = [](CInstCustom* m) {
    ++g_exports;
    g_exported = m;
    return true;
  };
  EXPECT_TRUE(InstRef(a).ExportAsProgram());
  EXPECT_EQ(g_exported, a);
  // The window exports only a single selected module.
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  auto* src = new Source(a, ConnType::Float);
  a->Contents().AddComponent(src);
  w.Modifier().Selection() = {InstRef(src)};
  w.ExportSelectedModule();
  w.Modifier().Selection() = {InstRef(a), InstRef(s.m_pRootModule)};
  w.ExportSelectedModule();
  EXPECT_EQ(g_exports, 1);
  w.Modifier().Selection() = {InstRef(a)};
  w.ExportSelectedModule();
  EXPECT_EQ(g_exports, 2);
  w.Modifier().Selection().clear();
  GetEditorExportHooks().exportProgram = nullptr;
  st.exeFolder = saved;
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path().parent_path());
}

TEST_F(Engine, DeleteHoveredLinkIsOneUndoableAction) {
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  CInstCustom* root = s.m_pRootModule;
  auto* src = new Source(root, ConnType::Float);
  auto* sink = new Sink(root, ConnType::Float);
  root->Contents().AddComponent(src);
  root->Contents().AddComponent(sink);
  CLink* link = root->AddLink(src, sink, 0, 0);
  ASSERT_TRUE(link);
  std::vector<int> notices;
  w.m_notifyOwner = [&](int code) { notices.push_back(code); };
  // Without a hovered link: no action.
  w.m_hoverLink = true;
  w.DeleteHoveredLink();
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(w.m_hoverLink);
  // A link that is gone is never touched.
  w.m_hoveredLink = reinterpret_cast<CLink*>(&notices);
  w.DeleteHoveredLink();
  EXPECT_TRUE(notices.empty());
  // The hovered link goes; undo brings it back.
  w.m_hoveredLink = link;
  w.DeleteHoveredLink();
  EXPECT_EQ(notices, (std::vector<int>{0, 1}));
  EXPECT_EQ(w.m_hoveredLink, nullptr);
  EXPECT_EQ(sink->Input(0)->GetLinkCount(), 0);
  const auto undone = w.UndoLast();
  ASSERT_EQ(undone.size(), 1u);
  EXPECT_STREQ(undone[0]->ClassName(), "ActDeleteLink");
  EXPECT_EQ(sink->Input(0)->GetLinkCount(), 1);
}

// A module with a placed front panel and a placed properties panel, switched at once.
struct PanelModule : Engine {
  void SetUp() override {
    Engine::SetUp();
    saved = ModuleSettings();
    ModuleSettings().animateModules = false;
    m = Mod(s.m_pRootModule, "M");
    gui = Add(m, 16, "", 2, 2);
    props = Add(m, 400, "", 2, 8);
    ASSERT_TRUE(gui && props);
    ASSERT_EQ(m->m_pPanelComponent, gui);
  }
  void TearDown() override { ModuleSettings() = saved; }
  ModuleAppSettings saved;
  CInstCustom* m = nullptr;
  CInst* gui = nullptr;
  CInst* props = nullptr;
};

TEST_F(PanelModule, EmptyAndPlainReferencesIgnoreModuleSwitches) {
  auto* src = new Source(s.m_pRootModule, ConnType::Float);
  s.m_pRootModule->Contents().AddComponent(src);
  for (const InstRef& r : {InstRef(), InstRef(src)}) {
    r.TogglePanelMouseOff();
    r.ToggleAutoGui();
    r.ToggleAutoProperties();
    r.TogglePropertiesPanel();
    r.SetPanelGeometry();
    EXPECT_TRUE(r.IsPanelMouseOn());
    EXPECT_FALSE(r.CanToggleAutoGui());
    EXPECT_FALSE(r.CanToggleAutoProperties());
    EXPECT_EQ(r.GetOutputPinArea(-1), INT32_MIN);
    EXPECT_EQ(r.GetOutputPinArea(r.GetConnectorCount()), INT32_MIN);
  }
}

TEST_F(PanelModule, PanelMouseSwitchCountsOnlyWithAPanel) {
  InstRef r(m);
  EXPECT_TRUE(r.IsPanelMouseOn());
  r.TogglePanelMouseOff();
  EXPECT_FALSE(r.IsPanelMouseOn());
  r.TogglePanelMouseOff();
  EXPECT_TRUE(r.IsPanelMouseOn());
  // Without a panel component the switch flips but the mouse stays on.
  CInstCustom* bare = Mod(s.m_pRootModule, "Bare", 30, 4);
  InstRef(bare).TogglePanelMouseOff();
  EXPECT_EQ(bare->m_panelMouseOff, 1);
  EXPECT_TRUE(InstRef(bare).IsPanelMouseOn());
}

TEST_F(PanelModule, AutoPanelSwitchesNeedAnUnlockedModuleWithoutPlacedPanels) {
  // Placed panels and no automatic ones: neither switch is offered, the toggles do nothing.
  EXPECT_FALSE(InstRef(m).CanToggleAutoGui());
  EXPECT_FALSE(InstRef(m).CanToggleAutoProperties());
  InstRef(m).ToggleAutoGui();
  InstRef(m).ToggleAutoProperties();
  EXPECT_FALSE(m->m_pAutoGui);
  EXPECT_FALSE(m->m_pAutoProps);
  // A bare module may switch; locked by its author it may not, even in "Advanced Mode"
  // (which lets the module itself answer yes).
  CInstCustom* bare = Mod(s.m_pRootModule, "Bare", 30, 4);
  EXPECT_TRUE(InstRef(bare).CanToggleAutoGui());
  EXPECT_TRUE(InstRef(bare).CanToggleAutoProperties());
  ModuleSettings().advancedMode = true;
  bare->SetFlags(uint8_t(bare->GetFlags() | kModuleLocked));
  EXPECT_TRUE(bare->CanToggleAutoGui());
  EXPECT_FALSE(InstRef(bare).CanToggleAutoGui());
  EXPECT_FALSE(InstRef(bare).CanToggleAutoProperties());
  InstRef(bare).ToggleAutoGui();
  EXPECT_FALSE(bare->m_pAutoGui);
}

TEST_F(PanelModule, PropertiesPanelAndMinimisedLook) {
  InstRef r(m);
  m->SetFlags(uint8_t(m->GetFlags() | kModuleEditorMark));
  r.TogglePropertiesPanel();
  EXPECT_EQ(m->m_pPanelComponent, props);
  EXPECT_FALSE(r.GetModuleFlag1());
  r.TogglePropertiesPanel();
  EXPECT_EQ(m->m_pPanelComponent, gui);
  // The panel-geometry switch hides the front panel and shows it again.
  r.SetPanelGeometry();
  EXPECT_EQ(m->m_pPanelComponent, nullptr);
  r.SetPanelGeometry();
  EXPECT_EQ(m->m_pPanelComponent, gui);
  // Without a properties component the properties switch does nothing.
  CInstCustom* front = Mod(s.m_pRootModule, "Front", 30, 4);
  CInst* onlyGui = Add(front, 16, "", 2, 2);
  InstRef(front).TogglePropertiesPanel();
  EXPECT_EQ(front->m_pPanelComponent, onlyGui);
}

// The selection's properties switch and pin act on the modules with a properties component
// only; a press on the properties box runs them for the selection (Ctrl: pinned).
TEST_F(PanelModule, SelectedPropertiesPanelsAndTheBoxPress) {
  CInstCustom* m2 = Mod(s.m_pRootModule, "M2", 30, 4);
  CInst* gui2 = Add(m2, 16, "", 2, 2);
  CInst* props2 = Add(m2, 400, "", 2, 8);
  CInstCustom* front = Mod(s.m_pRootModule, "Front", 50, 4);
  CInst* onlyGui = Add(front, 16, "", 2, 2);
  auto* src = new Source(s.m_pRootModule, ConnType::Float);
  s.m_pRootModule->Contents().AddComponent(src);
  ASSERT_TRUE(gui2 && props2 && onlyGui);
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  w.SetEditPermissions(true, true);
  w.SetClientSize(800, 600);
  CSchematicModifier& M = w.Modifier();
  for (CInst* c : std::vector<CInst*>{m, m2, front, src}) M.Select(InstRef(c), true);
  M.ToggleSelectedPropertiesPanels();
  EXPECT_EQ(m->m_pPanelComponent, props);
  EXPECT_EQ(m2->m_pPanelComponent, props2);
  EXPECT_EQ(front->m_pPanelComponent, onlyGui);
  M.SetSelectedModuleFlag1(true);
  EXPECT_TRUE(InstRef(m).GetModuleFlag1() && InstRef(m2).GetModuleFlag1());
  EXPECT_FALSE(InstRef(front).GetModuleFlag1());
  M.ToggleSelectedPropertiesPanels();  // back to the front panels; the pin is cleared
  EXPECT_EQ(m->m_pPanelComponent, gui);
  EXPECT_EQ(m2->m_pPanelComponent, gui2);
  EXPECT_FALSE(InstRef(m).GetModuleFlag1() || InstRef(m2).GetModuleFlag1());

  // The box: two squares wide, three squares left of and two above the bottom right corner.
  M.ClearSelection();
  M.Select(InstRef(m), true);
  M.Select(InstRef(m2), true);
  const float z = M.GetZoom();
  // The module's size follows the panel it shows: the box is found again before each press.
  int bx = 0, by = 0;
  auto box = [&] {
    const PixelRect r = InstRef(m).GetRectAtZoom(z);
    bx = int(r.x + r.w - 2 * z);
    by = int(r.y + r.h - z);
    return int(r.y + r.h);
  };
  EXPECT_FALSE(w.PropertiesBoxPress(InstRef(m), 0, bx, box() + 1));
  ASSERT_TRUE(w.PropertiesBoxPress(InstRef(m), 0, bx, by));
  EXPECT_EQ(m->m_pPanelComponent, props);
  EXPECT_EQ(m2->m_pPanelComponent, props2);
  EXPECT_FALSE(InstRef(m).GetModuleFlag1());
  // Ctrl on a module showing its properties: the pin of the selection switched.
  box();
  ASSERT_TRUE(w.PropertiesBoxPress(InstRef(m), qv::MK_CONTROL, bx, by));
  EXPECT_TRUE(InstRef(m).GetModuleFlag1() && InstRef(m2).GetModuleFlag1());
  EXPECT_EQ(m->m_pPanelComponent, props);
  box();
  ASSERT_TRUE(w.PropertiesBoxPress(InstRef(m), qv::MK_CONTROL, bx, by));
  EXPECT_FALSE(InstRef(m).GetModuleFlag1() || InstRef(m2).GetModuleFlag1());
  // Without Ctrl the panels go back; Ctrl on a front panel shows the properties pinned.
  box();
  ASSERT_TRUE(w.PropertiesBoxPress(InstRef(m), 0, bx, by));
  EXPECT_EQ(m->m_pPanelComponent, gui);
  box();
  ASSERT_TRUE(w.PropertiesBoxPress(InstRef(m), qv::MK_CONTROL, bx, by));
  EXPECT_EQ(m->m_pPanelComponent, props);
  EXPECT_EQ(m2->m_pPanelComponent, props2);
  EXPECT_TRUE(InstRef(m).GetModuleFlag1() && InstRef(m2).GetModuleFlag1());
  // A module without a properties component has no box.
  const PixelRect f = InstRef(front).GetRectAtZoom(z);
  EXPECT_FALSE(w.PropertiesBoxPress(InstRef(front), 0, int(f.x + f.w - 2 * z), int(f.y + f.h - z)));
  ReleaseUndoStack(&w);
}

TEST_F(PanelModule, ToggleMinimiseButtonRunsThePanelGeometry) {
  CSchematicWnd w;
  w.Modifier().SetSynth(&s);
  w.SetEditPermissions(true, true);
  w.Modifier().Select(InstRef(m), true);
  ASSERT_TRUE(w.RunActionButtonCode(13));
  EXPECT_EQ(m->m_pPanelComponent, nullptr);
  ASSERT_TRUE(w.RunActionButtonCode(13));
  EXPECT_EQ(m->m_pPanelComponent, gui);
  // A single module showing its properties panel is left alone.
  InstRef(m).TogglePropertiesPanel();
  ASSERT_EQ(m->m_pPanelComponent, props);
  w.RunActionButtonCode(13);
  EXPECT_EQ(m->m_pPanelComponent, props);
}

TEST_F(Engine, OutputPinAreaPacksTheLowBytes) {
  auto* src = new Source(s.m_pRootModule, ConnType::Float);
  auto* sink = new Sink(s.m_pRootModule, ConnType::Float);
  s.m_pRootModule->Contents().AddComponent(src);
  s.m_pRootModule->Contents().AddComponent(sink);
  InstRef r(src);
  const int out = r.GetInputCount();
  int a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(src->Output(0)->GetPinColour(a, b, c, d));
  const uint32_t want = (uint32_t(a & 0xFF) << 24) | (uint32_t(b & 0xFF) << 16) | (uint32_t(c & 0xFF) << 8) | uint32_t(d & 0xFF);
  EXPECT_EQ(uint32_t(r.GetOutputPinArea(out)), want);
  EXPECT_EQ(r.GetOutputPinArea(out + r.GetOutputCount()), INT32_MIN);  // past the last output
  EXPECT_EQ(InstRef(sink).GetOutputPinArea(0), INT32_MIN);             // an input
  src->Output(0)->SetPin(static_cast<CSymbOutput*>(nullptr));
  EXPECT_EQ(r.GetOutputPinArea(out), INT32_MIN);                       // no pin
}

}  // namespace
