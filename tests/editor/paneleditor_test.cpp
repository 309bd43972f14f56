// Front-panel editing: coordinates, hit tests, selection rules, snapping, readout, resize
// and the panel actions (item resize, wireless order) taken back and forth.
#include "editor/paneleditor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/undostack.h"
#include "editor/schematicwnd.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/wireless.h"
#include "platform/appsettings.h"
#include "platform/draw/draw.h"
#include "platform/keyboard.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"

namespace {

// A root holding module M at (2, 2) whose Module GUI feeds three panel items (Module GUI
// objects with areas of their own).
struct PanelFixture : ::testing::Test {
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    w.Modifier().SetSynth(&s);
    w.SetClientSize(300, 200);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
    m = new CInstCustom(&s, root, GetModuleSymbol(), 2, 2);
    root->Contents().AddComponent(m);
    m->SetCaption("Knob");
    panel = m->CreateChildAtPoint(8, 8, 16, 8.0f);
    ASSERT_TRUE(panel);
    auto* mg = static_cast<CInstModStart*>(panel);
    mg->m_symbolWidth = 20;
    mg->m_symbolHeight = 14;
    m->SetFrontPanelArea(1, 1, 12, 8);
    const PixelRect a = InstRef(m).GetFrontPanelRect(8.0f);
    ASSERT_FLOAT_EQ(a.x, 8);
    ASSERT_FLOAT_EQ(a.w, 96);
    ASSERT_FLOAT_EQ(a.h, 64);
    for (int i = 0; i < 3; ++i) {
      auto* it = new CInstModStart(&s, m, SymbolOfType(16), 20 + 6 * i, 20, false);
      it->m_symbolWidth = 40;
      it->m_symbolHeight = 40;
      it->m_flags = 0;  // no edge follows the symbol
      m->Contents().AddComponent(it);
      ASSERT_TRUE(m->AddLink(panel, it, 0, 0));
      items.push_back(it);
    }
    Place(0, 1, 1, 2, 2);
    Place(1, 2, 2, 3, 3);  // overlaps item 0
    Place(2, 8, 4, 2, 2);
    ed.SetModule(InstRef(m));
  }
  void TearDown() override { ReleaseUndoStack(&w); }
  // A wireless output fed by the panel serves two wireless inputs, each in a sub-module with
  // a panel item behind it (at squares (2, 5) and (7, 5), 2 x 2): two wireless panels.
  bool BuildWireless() {
    CInst* out = m->CreateChildAtPoint(40, 80, 401, 8.0f);
    if (!out || !m->AddLink(panel, out, 0, 0)) return false;
    wout = dynamic_cast<CInstWirelessOut*>(out);
    if (!wout) return false;
    for (int i = 0; i < 2; ++i) {
      auto* sub = new CInstCustom(&s, m, GetModuleSymbol(), 30 + 10 * i, 30);
      m->Contents().AddComponent(sub);
      CInst* in = sub->CreateChildAtPoint(16, 16, 402, 8.0f);
      if (!in) return false;
      auto* it = new CInstModStart(&s, sub, SymbolOfType(16), 10, 10, false);
      sub->Contents().AddComponent(it);
      if (!sub->AddLink(in, it, 0, 0)) return false;
      it->m_flags = 0;
      it->m_originX = 2.0f + 5 * i;
      it->m_originY = 5;
      it->m_areaW = 2;
      it->m_areaH = 2;
      wout->m_bound.push_back(dynamic_cast<CInstWirelessIn*>(in));
      wins.push_back(in);
      wits.push_back(it);
      wsubs.push_back(sub);
    }
    wout->RenumberBindings();
    return true;
  }
  CInstWirelessOut* wout = nullptr;
  std::vector<CInst*> wins, wits;
  std::vector<CInstCustom*> wsubs;
  void Place(int i, float x, float y, float wd, float h) {
    items[i]->m_originX = x;
    items[i]->m_originY = y;
    items[i]->m_areaW = wd;
    items[i]->m_areaH = h;
  }
  // Schematic pixels of a panel point at zoom 8.
  void At(float px, float py, int* x, int* y) {
    *x = int(px);
    *y = int(py);
    ed.FromPanel(*x, *y, 8.0f);
  }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
  CInstCustom* m = nullptr;
  CInst* panel = nullptr;
  std::vector<CInstModStart*> items;
  FrontPanelEditor ed;
};

TEST_F(PanelFixture, ItemsCoordinatesAndHitTests) {
  ASSERT_EQ(ed.Items().size(), 3u);
  EXPECT_EQ(ed.Items()[0], items[0]);
  // Panel origin: symbol + inset (2 squares) + area origin (1 square).
  const PixelRect mr = InstRef(m).GetRectAtZoom(8.0f);
  int x = 0, y = 0;
  ed.FromPanel(x, y, 8.0f);
  EXPECT_EQ(x, int(mr.x + 0.5f) + 16 + 8);
  EXPECT_EQ(y, int(mr.y + 0.5f) + 8);
  ed.ToPanel(x, y, 8.0f);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The later item lies on top; the right and bottom edges are outside.
  At(20, 20, &x, &y);
  EXPECT_EQ(ed.HitTestItem(x, y, 8.0f), items[1]);
  At(10, 10, &x, &y);
  EXPECT_EQ(ed.HitTestItem(x, y, 8.0f), items[0]);
  At(24, 8, &x, &y);
  EXPECT_EQ(ed.HitTestItem(x, y, 8.0f), nullptr);
  EXPECT_TRUE(ed.IsOverPanel(x, y, 8.0f));
}

TEST_F(PanelFixture, PanelEdgesByDistance) {
  // Panel area A = (8, 8, 96, 64) in module pixels; at zoom 1.45 distances can be
  // fractional: A.x = 1.45, so a point at panel pixel 1 sits 0.45 from... use zoom 8 for
  // whole cases and a fractional zoom for the 2.9 / 3 edge.
  struct Case {
    float px, py;
    int edge;
  } cases[] = {
      {-2, 30, 0}, {0, 30, 0}, {2, 30, 0}, {-3, 30, -1}, {3, 30, -1}, {95, 30, 2}, {98, 30, 2},
      {40, -1, 1}, {40, 65, 3},  {1, 1, 1},  // a corner tie goes to the top
      {0, 2, 0},                            // left strictly nearer than top
      {50, 30, -1},
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    At(c.px, c.py, &x, &y);
    EXPECT_EQ(ed.HitTestPanelEdge(x, y, 8.0f), c.edge) << c.px << "," << c.py;
  }
  // A point 2.9 pixels left of the left edge is on it; 3 pixels is not (area x = one square).
  for (float z : {2.9f, 3.0f}) {
    int x = -3, y = 10;
    ed.FromPanel(x, y, z);
    EXPECT_EQ(ed.HitTestPanelEdge(x, y, z), z < 3 ? 0 : -1) << z;
  }
}

TEST_F(PanelFixture, SelectionRules) {
  int x = 0, y = 0;
  At(20, 20, &x, &y);  // over items 1 (top) and 0
  EXPECT_TRUE(ed.ClickSelect(0, x, y, 8.0f, false));
  ASSERT_EQ(ed.Selection(), std::vector<CInst*>{items[1]});
  // Alt on a selected item picks the one below, and cycles back to the top one.
  ed.ClickSelect(0, x, y, 8.0f, true);
  EXPECT_EQ(ed.Selection(), std::vector<CInst*>{items[0]});
  ed.ClickSelect(0, x, y, 8.0f, true);
  EXPECT_EQ(ed.Selection(), std::vector<CInst*>{items[1]});
  // Alt on an item alone under the point leaves the selection.
  int x2 = 0, y2 = 0;
  At(70, 40, &x2, &y2);
  ed.ClickSelect(0, x2, y2, 8.0f, false);
  ed.ClickSelect(0, x2, y2, 8.0f, true);
  EXPECT_EQ(ed.Selection(), std::vector<CInst*>{items[2]});
  // Shift toggles.
  ed.ClickSelect(qv::MK_SHIFT, x, y, 8.0f, false);
  EXPECT_EQ(ed.GetSelectionCount(), 2);
  ed.ClickSelect(qv::MK_SHIFT, x, y, 8.0f, false);
  EXPECT_EQ(ed.Selection(), std::vector<CInst*>{items[2]});
  // A miss.
  At(50, 60, &x, &y);
  EXPECT_FALSE(ed.ClickSelect(0, x, y, 8.0f, false));
  EXPECT_FALSE(ed.RightClickSelect(x, y, 8.0f));
  EXPECT_EQ(ed.GetSelectionCount(), 0);
  // Marquees: enclose, touch, zero width.
  At(0, 0, &x, &y);
  ed.MarqueeSelect(x, y, x + 41, y + 41, 8.0f, false, true);
  EXPECT_EQ(ed.Selection(), (std::vector<CInst*>{items[0], items[1]}));
  ed.MarqueeSelect(x, y, x + 25, y + 25, 8.0f, false, true);
  EXPECT_EQ(ed.Selection(), std::vector<CInst*>{items[0]});
  ed.MarqueeSelect(x, y, x + 20, y + 20, 8.0f, false, false);
  EXPECT_EQ(ed.Selection(), (std::vector<CInst*>{items[0], items[1]}));
  ed.MarqueeSelect(x, y, x, y + 80, 8.0f, false, false);
  EXPECT_EQ(ed.GetSelectionCount(), 0);
  // SetModule again keeps what is still an item.
  ed.SelectItems({items[2]}, false);
  ed.SetModule(InstRef(m));
  EXPECT_EQ(ed.Selection(), std::vector<CInst*>{items[2]});
  EXPECT_EQ(ed.GetSingleSelection().Get(), items[2]);
}

TEST_F(PanelFixture, SnapReadoutAndHandle) {
  ed.SelectItems({items[0]}, false);
  // Anchor at 3 pixels, zoom 8: 13 -> 13, -4 -> -11.
  Place(0, 3.0f / 8, 3.0f / 8, 2, 2);
  ed.SetAnchor(8.0f);
  float dx = 13, dy = -4;
  ed.SnapOffset(dx, dy, 8.0f, true);
  EXPECT_FLOAT_EQ(dx, 13);
  EXPECT_FLOAT_EQ(dy, -11);
  dx = 5;
  ed.SnapOffset(dx, dy, 8.0f, false);
  EXPECT_FLOAT_EQ(dx, 5);
  // Readout: "Knob (1.5,2.5) sqr" at panel pixels (12, 20); pixels with the default zoom.
  Place(0, 1.5f, 2.5f, 2, 2);
  qv::AppSettings& st = qv::GetAppSettings();
  const bool pix = st.measurementsInPixels;
  st.measurementsInPixels = false;
  EXPECT_EQ(ed.GetReadoutText(8.0f), "Knob (1.5,2.5) sqr");
  st.measurementsInPixels = true;
  EXPECT_EQ(ed.GetReadoutText(8.0f), "Knob (12,20) pxl");
  st.measurementsInPixels = pix;
  // The readout sits above the selection, or below it near the panel's top.
  EXPECT_FLOAT_EQ(ed.GetReadoutRect(8.0f).Y, 20 - 11.2f);
  Place(0, 1.5f, 1.0f, 2, 2);
  EXPECT_FLOAT_EQ(ed.GetReadoutRect(8.0f).Y, 8 + 16);
  // The grip: half a square centred on the bottom-right corner.
  qv::RectF h = ed.GetResizeHandleRect(8.0f);
  EXPECT_FLOAT_EQ(h.X, 12 + 16 - 2);
  EXPECT_FLOAT_EQ(h.Width, 4);
  // Live resize: below one square nothing changes.
  ed.ResizeSelectedItem(7, 40, 8.0f);
  EXPECT_FLOAT_EQ(items[0]->m_areaW, 2);
  ed.ResizeSelectedItem(24, 40, 8.0f);
  EXPECT_FLOAT_EQ(items[0]->m_areaW, 3);
  EXPECT_FLOAT_EQ(items[0]->m_areaH, 5);
  // Empty selection: neutral answers.
  ed.SelectItems({}, false);
  EXPECT_EQ(ed.GetReadoutText(8.0f), "");
  EXPECT_FLOAT_EQ(ed.GetResizeHandleRect(8.0f).Width, 0);
}

TEST_F(PanelFixture, ItemResizeActionAndDraw) {
  Place(0, 1, 1, 2, 2);
  w.DoAction(new ActResizeGuiObject(&w.Modifier(), items[0], 4, 3));
  EXPECT_FLOAT_EQ(items[0]->m_areaW, 4);
  EXPECT_FLOAT_EQ(items[0]->m_areaH, 3);
  w.UndoLast();
  EXPECT_FLOAT_EQ(items[0]->m_areaW, 2);
  EXPECT_FLOAT_EQ(items[0]->m_areaH, 2);
  w.RedoLast();
  EXPECT_FLOAT_EQ(items[0]->m_areaW, 4);
  // Below a square: no change.
  w.DoAction(new ActResizeGuiObject(&w.Modifier(), items[0], 0.5f, 3));
  EXPECT_FLOAT_EQ(items[0]->m_areaW, 4);
  // The overlay draws without a fault, with red marks for an item out of the panel.
  Place(2, -5, -5, 2, 2);
  ed.SelectItems({items[0], items[1]}, false);
  qv::Bitmap bmp(300, 200, qv::PixelFormat32bppPARGB);
  qv::Graphics g(&bmp);
  ed.Draw(&g, 8.0f, 0, 0);
  // A short red mark on the band left of the panel's top-left corner.
  int ox = 0, oy = 0;
  ed.FromPanel(ox, oy, 8.0f);
  bool red = false;
  for (int yy = oy + 1; yy < oy + 7 && !red; ++yy)
    for (int xx = ox - 3; xx < ox && !red; ++xx) {
      qv::Color c;
      bmp.GetPixel(xx, yy, &c);
      red = c.GetR() > 200 && c.GetG() < 60 && c.GetB() < 60;
    }
  EXPECT_TRUE(red);
  // A corner item gets two short marks, not a line along the whole side.
  auto isRed = [&](int xx, int yy) {
    qv::Color c;
    bmp.GetPixel(xx, yy, &c);
    return c.GetR() > 200 && c.GetG() < 60 && c.GetB() < 60;
  };
  bool further = false;
  for (int xx = ox - 3; xx < ox; ++xx) further = further || isRed(xx, oy + 30);
  EXPECT_FALSE(further);
}

}  // namespace

namespace {

// The window's gestures on the panel of the selected module: a move, an edge resize, an
// item resize and a marquee, each one undoable action; arrow keys nudge by one square.
TEST_F(PanelFixture, WindowGesturesBecomeOneActionEach) {
  w.Modifier().Select(m);
  ed.SetModule(InstRef(m));
  int x = 0, y = 0;
  At(12, 12, &x, &y);  // item 0 alone
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, x, y));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kMove);
  w.PanelDragStep(0, x + 5, y);
  w.PanelDragStep(0, x + 13, y + 1);
  EXPECT_FLOAT_EQ(items[0]->m_originX, 3);  // live, snapped: corner 8 + 16 pixels
  ASSERT_TRUE(w.EndPanelDrag(0, x + 13, y + 1));
  EXPECT_FLOAT_EQ(items[0]->m_originX, 3);
  EXPECT_FLOAT_EQ(items[0]->m_originY, 1);
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  w.UndoLast();
  EXPECT_FLOAT_EQ(items[0]->m_originX, 1);
  // A press without a move makes no action.
  w.PanelPress(InstRef(m), 0, x, y);
  w.EndPanelDrag(0, x, y);
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  // Right edge: two squares wider, live and by the action; undo restores.
  int ex = 96, ey = 30;
  ed.FromPanel(ex, ey, 8.0f);
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, ex, ey));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kEdge);
  w.PanelDragStep(0, ex + 16, ey);
  EXPECT_FLOAT_EQ(m->GetFrontPanelWidth(), 14);
  w.EndPanelDrag(0, ex + 16, ey);
  EXPECT_FLOAT_EQ(m->GetFrontPanelWidth(), 14);
  w.UndoLast();
  EXPECT_FLOAT_EQ(m->GetFrontPanelWidth(), 12);
  // Item resize by its grip: the live size is put back, the action sets it.
  w.PanelEditor().SelectItems({items[2]}, false);  // (8, 4, 2, 2) squares
  int gx = 80, gy = 48;
  ed.FromPanel(gx, gy, 8.0f);
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, gx, gy));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kOneItem);
  EXPECT_TRUE(w.m_panelGesture.resize);
  w.PanelDragStep(0, gx + 16, gy + 8);
  EXPECT_FLOAT_EQ(items[2]->m_areaW, 4);
  w.EndPanelDrag(0, gx + 16, gy + 8);
  EXPECT_FLOAT_EQ(items[2]->m_areaW, 4);
  EXPECT_FLOAT_EQ(items[2]->m_areaH, 3);
  w.UndoLast();
  EXPECT_FLOAT_EQ(items[2]->m_areaW, 2);
  // A marquee over items 0 and 1 selects them and makes no action.
  int mx = 4, my = 4;
  ed.FromPanel(mx, my, 8.0f);
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, mx, my));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kMarquee);
  w.PanelDragStep(0, mx + 45, my + 45);
  w.EndPanelDrag(0, mx + 45, my + 45);
  EXPECT_EQ(w.PanelEditor().Selection(), (std::vector<CInst*>{items[0], items[1]}));
  // Arrow keys move the selection by one square.
  EXPECT_TRUE(w.NudgePanelItems(0x27));
  EXPECT_FLOAT_EQ(items[0]->m_originX, 2);
  EXPECT_FLOAT_EQ(items[1]->m_originX, 3);
  w.UndoLast();
  EXPECT_FLOAT_EQ(items[0]->m_originX, 1);
  // Through the window's keys: the items move and the engine still gets the arrow.
  w.OnKeyDown(0x27, 1, 0);
  EXPECT_FLOAT_EQ(items[0]->m_originX, 2);
  EXPECT_EQ(s.m_keyState[0x27], 1);
  w.OnKeyUp(0x27, 1, 0);
  w.UndoLast();
  EXPECT_FLOAT_EQ(items[0]->m_originX, 1);
  // In run mode (the program) the panel is edited while editing is allowed, not after the
  // permissions are cleared.
  const bool exp = RunningModeFlags::exported, prog = RunningModeFlags::exportedProgram;
  RunningModeFlags::exported = RunningModeFlags::exportedProgram = true;
  ASSERT_TRUE(w.Modifier().IsRunMode());
  EXPECT_TRUE(w.NudgePanelItems(0x27));
  w.SetEditPermissions(false, false);
  EXPECT_FALSE(w.NudgePanelItems(0x27));
  EXPECT_FALSE(w.PanelPress(InstRef(m), 0, x, y));
  w.SetEditPermissions(true, true);
  RunningModeFlags::exported = exp;
  RunningModeFlags::exportedProgram = prog;
  // Not selected: the panel is not edited.
  w.Modifier().ClearSelection();
  EXPECT_FALSE(w.PanelPress(InstRef(m), 0, x, y));
  EXPECT_FALSE(w.NudgePanelItems(0x27));
}

}  // namespace

namespace {

// A wireless output fed by the panel serves two wireless inputs, each in a sub-module with a
// panel item behind it: two wireless panels, reordered by one undoable action.
TEST_F(PanelFixture, WirelessPanelsAndTheirOrder) {
  ASSERT_TRUE(BuildWireless());
  auto& ins = wins;
  auto& its = wits;
  CInstWirelessOut* o = wout;
  FrontPanelEditor e{InstRef(m)};
  ASSERT_EQ(e.WirelessPanels().size(), 2u);
  const WirelessPanelRef first = e.WirelessPanels()[0];
  EXPECT_EQ(first.GetOrderIndex(), 0);
  EXPECT_EQ(first.GetLastIndex(), 1);
  EXPECT_TRUE(first.HasItem(its[0]));
  EXPECT_FALSE(first.HasItem(its[1]));
  // Contains: the right edge of the area is outside.
  EXPECT_TRUE(first.Contains(16, 40, 8.0f));
  EXPECT_FALSE(first.Contains(32, 40, 8.0f));
  // A right click on the first panel's item makes it the menu target and selects its items.
  int x = 20, y = 44;
  e.FromPanel(x, y, 8.0f);
  ASSERT_TRUE(e.RightClickWirelessPanel(x, y, 8.0f));
  EXPECT_EQ(e.GetMenuTarget(), first);
  EXPECT_EQ(e.Selection(), std::vector<CInst*>{its[0]});
  EXPECT_TRUE(e.CanBringForward());
  EXPECT_FALSE(e.CanSendBackward());
  // To the front: the last index; undo restores the former one.
  w.DoAction(new ActReorderGuiItem(&w.Modifier(), e.GetMenuTarget(), int16_t(first.GetLastIndex())));
  EXPECT_EQ(o->m_bound[1], ins[0]);
  EXPECT_EQ(first.GetOrderIndex(), 1);
  w.UndoLast();
  EXPECT_EQ(o->m_bound[0], ins[0]);
  // The window's ordering command does the same through the menu target.
  w.PanelEditor().SetModule(InstRef(m));
  ASSERT_TRUE(w.PanelEditor().RightClickWirelessPanel(x, y, 8.0f));
  w.PanelCommand(32882);  // one later
  EXPECT_EQ(o->m_bound[1], ins[0]);
  w.PanelCommand(32882);  // already last: refused
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  // A miss empties the menu target; an empty reference answers neutral values.
  EXPECT_FALSE(e.RightClickWirelessPanel(0, 0, 8.0f));
  WirelessPanelRef none;
  EXPECT_EQ(none.GetOrderIndex(), -1);
  EXPECT_EQ(none.GetLastIndex(), 0);
  EXPECT_FALSE(none.HasSeveralAreas());
  EXPECT_FLOAT_EQ(none.GetBounds(8).Width, 0);
  EXPECT_EQ(none.MoveTo(0), 0);
}

}  // namespace

namespace {

// The window's picture carries the overlay of a selected module's panel, not of others.
TEST_F(PanelFixture, WindowPictureShowsTheOverlayOfSelectedModules) {
  w.SetClientSize(300, 200);
  int ox = 0, oy = 0;
  ed.FromPanel(ox, oy, 8.0f);
  auto render = [&](qv::Color* c) {
    qv::Bitmap bmp(300, 200, qv::PixelFormat32bppPARGB);
    {
      qv::Graphics g(&bmp);
      w.RepaintAll();
      w.Render(&g, nullptr);
    }
    bmp.GetPixel(ox - 1, oy + 12, c);  // the band just outside the panel's left edge
  };
  qv::Color plain, edited;
  render(&plain);
  w.Modifier().Select(m);
  render(&edited);
  EXPECT_NE(plain.GetValue(), edited.GetValue());
  w.SetEditPermissions(false, false);  // editing not allowed: no overlay
  qv::Color locked;
  render(&locked);
  EXPECT_EQ(plain.GetValue(), locked.GetValue());
}

}  // namespace

namespace {

// The count of pixels of two pictures that differ along a horizontal run.
int DifferingPixels(qv::Bitmap& a, qv::Bitmap& b, int x0, int x1, int y) {
  int n = 0;
  for (int x = x0; x <= x1; ++x) {
    qv::Color ca, cb;
    a.GetPixel(x, y, &ca);
    b.GetPixel(x, y, &cb);
    n += ca.GetValue() != cb.GetValue();
  }
  return n;
}

// A press on an edge selects nothing; with two items selected a press on one moves both (the
// first step unsnapped); a press on the one selected item moves it alone; a Shift press on
// empty space keeps the selection and the band adds to it, drawn over the picture.
TEST_F(PanelFixture, PressesOnTheEditedPanel) {
  w.Modifier().Select(m);
  FrontPanelEditor& pe = w.PanelEditor();
  int x = 0, y = 0;
  const int groups = w.Undo().UndoGroups();
  Place(0, 0, 1, 2, 2);  // item 0 touches the left edge
  At(1, 12, &x, &y);
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, x, y));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kEdge);
  EXPECT_EQ(pe.GetSelectionCount(), 0);
  w.ChooseCursor(qv::MK_LBUTTON, x + 5, y + 20);
  EXPECT_EQ(w.m_cursorId, 142);
  w.EndPanelDrag(0, x, y);
  EXPECT_EQ(pe.GetSelectionCount(), 0);
  EXPECT_FALSE(w.m_panelDrag);
  Place(0, 1, 1, 2, 2);

  pe.SelectItems({items[0], items[2]}, false);
  At(70, 40, &x, &y);  // item 2
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, x, y));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kMove);
  EXPECT_EQ(pe.Selection(), (std::vector<CInst*>{items[0], items[2]}));
  w.ChooseCursor(qv::MK_LBUTTON, x, y);
  EXPECT_EQ(w.m_cursorId, 171);
  w.PanelDragStep(qv::MK_LBUTTON, x + 5, y);
  EXPECT_FLOAT_EQ(items[2]->m_originX, 8 + 5.0f / 8);  // the first step is not snapped
  w.PanelDragStep(qv::MK_LBUTTON, x + 16, y);
  EXPECT_FLOAT_EQ(items[0]->m_originX, 3);
  EXPECT_FLOAT_EQ(items[2]->m_originX, 10);
  w.EndPanelDrag(0, x + 16, y);
  EXPECT_FLOAT_EQ(items[0]->m_originX, 3);
  EXPECT_FLOAT_EQ(items[2]->m_originX, 10);
  EXPECT_EQ(w.Undo().UndoGroups(), groups + 2);  // the edge press and this move
  w.UndoLast();
  EXPECT_FLOAT_EQ(items[0]->m_originX, 1);
  EXPECT_FLOAT_EQ(items[2]->m_originX, 8);

  pe.SelectItems({items[2]}, false);
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, x, y));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kOneItem);
  EXPECT_FALSE(w.m_panelGesture.resize);
  w.PanelDragStep(qv::MK_LBUTTON, x - 16, y + 8);
  EXPECT_FLOAT_EQ(items[2]->m_originX, 6);
  EXPECT_FLOAT_EQ(items[2]->m_originY, 5);
  EXPECT_FLOAT_EQ(items[0]->m_originX, 1);
  w.EndPanelDrag(0, x - 16, y + 8);
  EXPECT_FLOAT_EQ(items[2]->m_originX, 6);
  w.UndoLast();
  EXPECT_FLOAT_EQ(items[2]->m_originX, 8);
  EXPECT_FLOAT_EQ(items[2]->m_areaW, 2);

  At(50, 60, &x, &y);  // empty panel space
  ASSERT_TRUE(w.PanelPress(InstRef(m), qv::MK_SHIFT, x, y));
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kMarquee);
  EXPECT_EQ(pe.Selection(), std::vector<CInst*>{items[2]});
  int bx = 0, by = 0;
  At(4, 4, &bx, &by);
  w.PanelDragStep(qv::MK_LBUTTON | qv::MK_SHIFT, bx, by);
  EXPECT_EQ(pe.Selection(), (std::vector<CInst*>{items[2], items[0], items[1]}));
  const qv::Rect band = w.m_rubberRect;
  EXPECT_EQ(band.X, bx);
  EXPECT_EQ(band.Width, x - bx);
  qv::Bitmap with(300, 200, qv::PixelFormat32bppPARGB), without(300, 200, qv::PixelFormat32bppPARGB);
  {
    qv::Graphics g(&with);
    w.Render(&g, nullptr);
  }
  w.m_rubberRect = qv::Rect();
  {
    qv::Graphics g(&without);
    w.Render(&g, nullptr);
  }
  w.m_rubberRect = band;
  EXPECT_GT(DifferingPixels(with, without, band.X, band.X + band.Width, band.Y), band.Width / 3);
  // Inside the band, away from its sides, nothing is drawn.
  EXPECT_EQ(DifferingPixels(with, without, band.X + 3, band.X + band.Width - 3, band.Y + band.Height / 2), 0);
  w.EndPanelDrag(qv::MK_SHIFT, bx, by);
  EXPECT_EQ(pe.Selection(), (std::vector<CInst*>{items[2], items[0], items[1]}));
  EXPECT_EQ(w.m_rubberRect.Width, 0);
  EXPECT_EQ(w.Undo().UndoGroups(), groups + 1);
  // Without Shift the band starts from an empty selection.
  ASSERT_TRUE(w.PanelPress(InstRef(m), 0, x, y));
  EXPECT_EQ(pe.GetSelectionCount(), 0);
  w.EndPanelDrag(0, x, y);
}

// The item-order commands of a direction are disabled when the wireless panel is already at
// that end of its output's list; a disabled command chosen does nothing.
TEST_F(PanelFixture, OrderCommandsFollowThePanelsPlace) {
  ASSERT_TRUE(BuildWireless());
  w.Modifier().Select(m);
  std::vector<bool> enabled;
  int choose = 0;
  w.m_trackMenu = [&](qv::Menu& menu, int, int) {
    enabled.clear();
    for (int id : {32880, 32881, 32882, 32883}) enabled.push_back(menu.FindItem(id) && menu.IsEnabled(id));
    return choose;
  };
  int x = 0, y = 0;
  At(20, 44, &x, &y);  // the first wireless panel's item
  // In the program the ordering menu is the press's one menu: the owner's does not follow.
  int ownerMenus = 0;
  w.m_ownerRButtonDown = [&](unsigned, int, int) { ++ownerMenus; };
  const bool prog = RunningModeFlags::exportedProgram;
  RunningModeFlags::exportedProgram = true;
  w.OnRButtonDown(qv::MK_RBUTTON, x, y);
  RunningModeFlags::exportedProgram = prog;
  EXPECT_EQ(ownerMenus, 0);
  // To front and forward allowed; to back and backward not (it is first).
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(w.GetPanelEditorItem().Input(), wins[0]);
  choose = 32881;
  w.OnRButtonDown(qv::MK_RBUTTON, x, y);
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  choose = 32880;
  w.OnRButtonDown(qv::MK_RBUTTON, x, y);
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  EXPECT_EQ(wout->m_bound[1], wins[0]);
  choose = 0;
  w.OnRButtonDown(qv::MK_RBUTTON, x, y);
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, false, true}));
  // The window's command road runs the same command on the kept panel.
  w.OnCommand(32883);
  EXPECT_EQ(wout->m_bound[0], wins[0]);
  EXPECT_EQ(w.Undo().UndoGroups(), 2);
}

// A double-click on an item of the edited panel shows the level holding the item's module
// with that module selected, only while the edited module is not locked.
TEST_F(PanelFixture, DoubleClickShowsTheItemsModule) {
  auto* sub = new CInstCustom(&s, m, GetModuleSymbol(), 30, 30);
  m->Contents().AddComponent(sub);
  auto* it = new CInstModStart(&s, sub, SymbolOfType(16), 10, 10, false);
  sub->Contents().AddComponent(it);
  ASSERT_TRUE(m->AddLink(panel, it, 0, 0));
  it->m_flags = 0;
  it->m_originX = 6;
  it->m_originY = 6;
  it->m_areaW = 2;
  it->m_areaH = 1;
  w.Modifier().Select(m);
  w.PanelEditor().SetModule(InstRef(m));
  ASSERT_EQ(w.PanelEditor().Items().size(), 4u);
  int x = 0, y = 0;
  At(50, 52, &x, &y);
  m->SetFlags(uint8_t(m->GetFlags() | kModuleLocked));
  w.OnLButtonDblClk(0, x, y);
  EXPECT_EQ(s.m_pCurrentModule, root);
  EXPECT_EQ(w.Modifier().Selection(), std::vector<InstRef>{InstRef(m)});
  m->SetFlags(uint8_t(m->GetFlags() & ~kModuleLocked));
  w.OnLButtonDblClk(0, x, y);
  EXPECT_EQ(s.m_pCurrentModule, m);
  EXPECT_EQ(w.Modifier().Selection(), std::vector<InstRef>{InstRef(sub)});
}

// The cursor over the edited panel: its edges, the readout toggle, an item's move area, empty
// panel space, and the module outside its panel.
TEST_F(PanelFixture, CursorsOverTheEditedPanel) {
  w.Modifier().Select(m);
  w.PanelEditor().SetModule(InstRef(m));
  w.PanelEditor().SelectItems({items[2]}, false);
  struct Case {
    float px, py;
    int id;
  } cases[] = {
      {0, 30, 142}, {96, 30, 142}, {40, 0, 143}, {40, 64, 143},  // edges
      {66, 25, 173},                                             // the readout above item 2
      {12, 12, 160},                                             // an unselected item
      {50, 60, 0},                                               // empty panel space
      {-12, 30, 158},                                            // the module left of its panel
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    At(c.px, c.py, &x, &y);
    w.ChooseCursor(0, x, y);
    EXPECT_EQ(w.m_cursorId, c.id) << c.px << "," << c.py;
  }
  // Over the one selected item the cursor is the system sizing one, not the move cursor.
  int x = 0, y = 0;
  At(70, 40, &x, &y);
  w.ChooseCursor(0, x, y);
  EXPECT_EQ(w.m_cursorId, 0);
}

// The window's own handlers drive the panel drags: a press on an item moves it by one action;
// a press on the readout flips the units and holds the drag until the release, which records
// nothing.
TEST_F(PanelFixture, WindowHandlersDriveThePanelDrags) {
  w.Modifier().Select(m);
  int x = 0, y = 0;
  At(12, 13, &x, &y);  // item 0
  w.OnLButtonDown(qv::MK_LBUTTON, x, y);
  ASSERT_TRUE(w.m_panelDrag);
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kMove);
  w.OnMouseMove(qv::MK_LBUTTON, x + 3, y);
  w.OnMouseMove(qv::MK_LBUTTON, x + 8, y);
  w.OnLButtonUp(0, x + 8, y);
  EXPECT_FALSE(w.m_panelDrag);
  EXPECT_FLOAT_EQ(items[0]->m_originX, 2);
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  EXPECT_EQ(w.Modifier().Selection(), std::vector<InstRef>{InstRef(m)});

  qv::AppSettings& st = qv::GetAppSettings();
  const bool pixels = st.measurementsInPixels;
  const qv::RectF ro = w.PanelEditor().GetReadoutRect(8.0f);
  ASSERT_GT(ro.Width, 0);
  At(ro.X + 2, ro.Y + ro.Height / 2, &x, &y);
  w.OnLButtonDown(qv::MK_LBUTTON, x, y);
  EXPECT_NE(st.measurementsInPixels, pixels);
  EXPECT_TRUE(w.m_panelDrag);
  EXPECT_EQ(w.m_panelGesture.mode, PanelGesture::kToggle);
  w.OnMouseMove(qv::MK_LBUTTON, x + 9, y + 1);
  w.OnLButtonUp(0, x + 9, y + 1);
  EXPECT_FALSE(w.m_panelDrag);
  EXPECT_NE(st.measurementsInPixels, pixels);
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  EXPECT_EQ(w.PanelEditor().GetSelectionCount(), 1);
  st.measurementsInPixels = pixels;
}

}  // namespace

namespace {

// Colour reading helpers over a picture drawn from a transparent start.
struct Px {
  qv::Bitmap& b;
  qv::Color At(int x, int y) const {
    qv::Color c;
    b.GetPixel(x, y, &c);
    return c;
  }
  // The largest alpha along a horizontal run.
  int MaxAlpha(int x0, int x1, int y) const {
    int m = 0;
    for (int x = x0; x <= x1; ++x) m = std::max(m, int(At(x, y).GetAlpha()));
    return m;
  }
};

// The overlay's pens: unselected frames faint and dashed, a selected frame white, the grip
// blue, the group frame of several selected items, the readout white over a dark shadow,
// the band outside the panel with its darker edge lines where the panel edge is not on the
// module's border, and the light grips across the middle of each edge.
TEST_F(PanelFixture, OverlayPensAndColours) {
  Place(0, 1, 1, 4, 2);  // (8, 8, 32, 16) panel pixels
  Place(1, 1, 5, 2, 2);  // (8, 40, 16, 16)
  Place(2, 8, 4, 3, 2);  // (64, 32, 24, 16)
  int ox = 0, oy = 0;
  ed.FromPanel(ox, oy, 8.0f);
  auto draw = [&](qv::Bitmap* bmp) {
    qv::Graphics g(bmp);
    ed.Draw(&g, 8.0f, 0, 0);
  };
  ed.SelectItems({items[2]}, false);
  qv::Bitmap one(300, 200, qv::PixelFormat32bppPARGB);
  draw(&one);
  Px p{one};
  // The selected frame: opaque white along the straight part of its bottom edge.
  for (int x = ox + 74; x <= ox + 78; ++x) {
    const qv::Color c = p.At(x, oy + 47);
    EXPECT_GT(c.GetAlpha(), 230) << x;
    EXPECT_GT(c.GetB(), 240) << x;
  }
  // An unselected frame: white at about 0x64 alpha, dashed (gaps along the edge).
  const int faint = std::max(p.MaxAlpha(ox + 18, ox + 30, oy + 7), p.MaxAlpha(ox + 18, ox + 30, oy + 8));
  EXPECT_GT(faint, 0x30);
  EXPECT_LT(faint, 0x80);
  int gaps = 0;
  for (int x = ox + 18; x <= ox + 30; ++x) gaps += p.At(x, oy + 8).GetAlpha() < 0x20;
  EXPECT_GT(gaps, 0);
  // The grip of the one selected item: blue on its bottom-right corner arc.
  bool blue = false;
  for (int y = oy + 44; y <= oy + 48 && !blue; ++y)
    for (int x = ox + 84; x <= ox + 88 && !blue; ++x) {
      const qv::Color c = p.At(x, y);
      blue = c.GetAlpha() > 100 && c.GetB() > c.GetR() + 60;
    }
  EXPECT_TRUE(blue);
  // The readout above the selection: white text with a dark shadow.
  const qv::RectF ro = ed.GetReadoutRect(8.0f);
  int white = 0, dark = 0;
  for (int y = int(ro.Y); y < int(ro.Y + ro.Height) + 1; ++y)
    for (int x = int(ro.X); x < int(ro.X + 60); ++x) {
      const qv::Color c = p.At(ox + x, oy + y);
      if (c.GetAlpha() < 200) continue;
      if (c.GetR() > 240 && c.GetG() > 240) ++white;
      if (c.GetR() < 0x50 && c.GetR() == c.GetB()) ++dark;
    }
  EXPECT_GT(white, 10);
  EXPECT_GT(dark, 5);
  // The band right of the panel (away from the grips): the translucent band with the darker
  // edge line over it while the right edge is not on the module's border; only the band where
  // the edge lies on the border (here the left one).
  auto* pg = static_cast<CInstModStart*>(panel);
  const uint8_t flags = pg->m_flags;
  ASSERT_TRUE(flags & 1);
  ASSERT_FALSE(flags & 4);
  const qv::Color band = p.At(ox + 97, oy + 12);
  EXPECT_GT(band.GetAlpha(), 0xC8);
  EXPECT_NEAR(band.GetR(), 0x40, 2);
  EXPECT_NEAR(p.At(ox - 1, oy + 12).GetAlpha(), 0x5A, 3);
  EXPECT_EQ(p.At(ox + 98, oy + 12).GetAlpha(), 0);  // the band lies just outside the panel
  pg->m_flags = uint8_t(flags | 4);
  qv::Bitmap onBorder(300, 200, qv::PixelFormat32bppPARGB);
  draw(&onBorder);
  EXPECT_NEAR(Px{onBorder}.At(ox + 97, oy + 12).GetAlpha(), 0x5A, 3);
  EXPECT_EQ(Px{onBorder}.At(ox + 40, oy + 65).GetAlpha(), p.At(ox + 40, oy + 65).GetAlpha());  // bottom keeps its line
  EXPECT_GT(p.At(ox + 40, oy + 65).GetAlpha(), 0xC8);
  pg->m_flags = flags;
  // The grips: light strokes across the left band at the edge's middle (y = 32 +- 1, 3).
  int light = 0;
  for (int y = oy + 27; y <= oy + 37; ++y) light = std::max(light, int(p.At(ox - 1, y).GetR()));
  EXPECT_GT(light, 0x90);
  // Two selected items: their group frame (0x96 white, dashed) along the union's top edge,
  // where neither item has a frame of its own.
  ed.SelectItems({items[0], items[2]}, false);
  qv::Bitmap two(300, 200, qv::PixelFormat32bppPARGB);
  draw(&two);
  const int group = std::max(Px{two}.MaxAlpha(ox + 48, ox + 58, oy + 7), Px{two}.MaxAlpha(ox + 48, ox + 58, oy + 8));
  EXPECT_GT(group, 0x60);
  EXPECT_LT(group, 0xB0);
  EXPECT_EQ(Px{one}.MaxAlpha(ox + 48, ox + 58, oy + 8), 0);
}

// The readout names the selected items' modules: none for an empty caption, "A, B" for two
// items of modules captioned A and B.
TEST_F(PanelFixture, ReadoutNamesTheItemsModules) {
  qv::AppSettings& st = qv::GetAppSettings();
  const bool pix = st.measurementsInPixels;
  st.measurementsInPixels = false;
  Place(0, 1, 1, 2, 2);
  Place(1, 2, 2, 3, 3);
  ed.SelectItems({items[0], items[1]}, false);
  EXPECT_EQ(ed.GetReadoutText(8.0f), "Knob, Knob (1,1) sqr");
  m->SetCaption("");
  EXPECT_EQ(ed.GetReadoutText(8.0f), "(1,1) sqr");
  ASSERT_TRUE(BuildWireless());
  wsubs[0]->SetCaption("A");
  wsubs[1]->SetCaption("B");
  ed.SelectItems({wits[0], wits[1]}, false);
  EXPECT_EQ(ed.GetReadoutText(8.0f), "A, B (2,5) sqr");
  // Negative positions round half away from zero, in pixels at the default zoom.
  static_cast<CInstModStart*>(wits[0])->m_originX = -0.0625f;  // -0.5 pixel at zoom 8
  st.measurementsInPixels = true;
  EXPECT_EQ(ed.GetReadoutText(8.0f), "A, B (-0.5,40) pxl");
  EXPECT_EQ(ed.GetReadoutText(16.0f), "A, B (-0.5,40) pxl");
  st.measurementsInPixels = pix;
}

// The repaint rectangle: the selection and its readout in window pixels grown by two pixels;
// an item far outside the panel adds the panel shrunk by a square (for its red mark).
TEST_F(PanelFixture, RepaintRectangle) {
  Place(2, 8, 4, 3, 2);  // (64, 32, 24, 16); the readout (64, 20.8, 160, 11.2) above it
  ed.SelectItems({items[2]}, false);
  int l = 64, t = 21, r = 224, b = 48;
  ed.FromPanel(l, t, 8.0f);
  ed.FromPanel(r, b, 8.0f);
  qv::Rect rr = ed.GetRepaintRect(8.0f, 0, 0);
  EXPECT_EQ(rr.X, l - 2);
  EXPECT_EQ(rr.Y, t - 2);
  EXPECT_EQ(rr.Width, r - l + 4);
  EXPECT_EQ(rr.Height, b - t + 4);
  // Scrolled by (10, 5): the same rectangle moved back.
  qv::Rect moved = ed.GetRepaintRect(8.0f, 10, 5);
  EXPECT_EQ(moved.X, rr.X - 10);
  EXPECT_EQ(moved.Y, rr.Y - 5);
  // At zoom 16 the growth is a quarter square (4 pixels).
  Place(2, 8, 4, 3, 2);
  const qv::Rect z16 = ed.GetRepaintRect(16.0f, 0, 0);
  int l16 = 128, t16 = int(64 - 22.4f + 0.5f);
  ed.FromPanel(l16, t16, 16.0f);
  EXPECT_EQ(z16.X, l16 - 4);
  EXPECT_EQ(z16.Y, t16 - 4);
  // Above and left of the panel: the rectangle reaches down to the shrunk panel's far corner
  // (8 + 80, 8 + 48).
  Place(2, -5, -5, 2, 2);
  const qv::Rect out = ed.GetRepaintRect(8.0f, 0, 0);
  int fr = 120, fb = 56, fl = -39, ft = -39;
  ed.FromPanel(fr, fb, 8.0f);
  ed.FromPanel(fl, ft, 8.0f);
  EXPECT_EQ(out.X, fl - 2);
  EXPECT_EQ(out.Y, ft - 2);
  EXPECT_EQ(out.X + out.Width, fr + 2);
  EXPECT_EQ(out.Y + out.Height, fb + 2);
}

// Hit tests at their limits: with `after` not among the items only the plain search runs; the
// wireless panels are tried from the last; a selected item that no longer hangs in the
// engine's tree is no single selection.
TEST_F(PanelFixture, HitTestLimitsAndDetachedItems) {
  int x = 0, y = 0;
  At(20, 20, &x, &y);  // items 1 (top) and 0
  CInst* stranger = root;
  EXPECT_EQ(ed.HitTestItem(x, y, 8.0f, stranger), items[1]);
  EXPECT_EQ(ed.HitTestItem(x, y, 8.0f, items[0]), items[1]);  // nothing below item 0: wraps to the top
  ASSERT_TRUE(BuildWireless());
  // Both wireless panels' items made to overlap: the later panel wins.
  static_cast<CInstModStart*>(wits[1])->m_originX = 2;
  FrontPanelEditor e{InstRef(m)};
  int wx = 20, wy = 44;
  e.FromPanel(wx, wy, 8.0f);
  EXPECT_EQ(e.HitTestWirelessPanel(wx, wy, 8.0f).Input(), wins[1]);
  // A selected item taken out of the tree.
  ed.SelectItems({items[2]}, false);
  ASSERT_EQ(ed.GetSingleSelection().Get(), items[2]);
  items[2]->m_pParent = nullptr;
  EXPECT_TRUE(ed.GetSingleSelection().IsEmpty());
  items[2]->m_pParent = m;
}

}  // namespace

namespace {

// A wireless panel with two items is outlined (faint white dots) around both, and its bounds
// join the repaint rectangle of a selection holding one of them.
TEST_F(PanelFixture, WirelessPanelOutlineAndRepaint) {
  ASSERT_TRUE(BuildWireless());
  Place(0, 1, 1, 1, 1);
  Place(1, 11, 1, 1, 1);
  Place(2, 11, 3, 1, 1);
  int ox = 0, oy = 0;
  ed.FromPanel(ox, oy, 8.0f);
  auto topEdge = [&](FrontPanelEditor& e) {
    qv::Bitmap bmp(300, 200, qv::PixelFormat32bppPARGB);
    {
      qv::Graphics g(&bmp);
      e.Draw(&g, 8.0f, 0, 0);
    }
    return std::max(Px{bmp}.MaxAlpha(ox + 34, ox + 38, oy + 39), Px{bmp}.MaxAlpha(ox + 34, ox + 38, oy + 40));
  };
  FrontPanelEditor one{InstRef(m)};
  EXPECT_EQ(topEdge(one), 0);  // one item per wireless panel: no outline
  // Repaint of item wits[0] (16, 40, 16, 16) selected, before its panel grows.
  one.SelectItems({wits[0]}, false);
  const qv::Rect a = one.GetRepaintRect(8.0f, 0, 0);
  // A second item behind the first wireless input: (6, 7, 1, 1), the panel's bounds
  // (16, 40)-(56, 64) pixels.
  auto* it2 = new CInstModStart(&s, wsubs[0], SymbolOfType(16), 14, 10, false);
  wsubs[0]->Contents().AddComponent(it2);
  ASSERT_TRUE(wsubs[0]->AddLink(wins[0], it2, 0, 0));
  it2->m_flags = 0;
  it2->m_originX = 6;
  it2->m_originY = 7;
  it2->m_areaW = 1;
  it2->m_areaH = 1;
  FrontPanelEditor two{InstRef(m)};
  ASSERT_TRUE(two.WirelessPanels()[0].HasSeveralAreas());
  const int dots = topEdge(two);
  EXPECT_GT(dots, 0x20);
  EXPECT_LT(dots, 0x60);
  // Now the selected item's panel reaches down to 64.
  two.SelectItems({wits[0]}, false);
  const qv::Rect b = two.GetRepaintRect(8.0f, 0, 0);
  EXPECT_EQ(b.Y + b.Height - (a.Y + a.Height), 8);
  EXPECT_EQ(b.X, a.X);
}

}  // namespace

namespace {

// One default-zoom store: the engine's (which the program's header sets) decides the pixel
// readout and the Ctrl+arrow step of the panel editor; the application settings' own value is
// not read.
TEST_F(PanelFixture, PixelReadoutAndCtrlStepFollowTheEnginesDefaultZoom) {
  qv::AppSettings& st = qv::GetAppSettings();
  const float appZoom = st.defaultZoom, coreZoom = CoreSettings().defaultZoom;
  const bool pix = st.measurementsInPixels;
  st.defaultZoom = 8.0f;
  st.measurementsInPixels = true;
  w.Modifier().Select(m);
  w.PanelEditor().SetModule(InstRef(m));
  struct Case {
    float zoom;
    const char* readout;  // item 0 at squares (1.5, 2.5), drawn at zoom 8
    float step;           // Ctrl+Right: one pixel at the default zoom, in squares
  } cases[] = {{8.0f, "Knob (12,20) pxl", 1.0f / 8}, {16.0f, "Knob (24,40) pxl", 1.0f / 16},
               {4.0f, "Knob (6,10) pxl", 1.0f / 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    CoreSettings().defaultZoom = c.zoom;
    Place(0, 1.5f, 2.5f, 2, 2);
    ed.SelectItems({items[0]}, false);
    EXPECT_EQ(ed.GetReadoutText(8.0f), c.readout);
    w.PanelEditor().SelectItems({items[0]}, false);
    qv::RecordKeyEvent(qv::VK_CONTROL, true);
    EXPECT_TRUE(w.NudgePanelItems(0x27));
    qv::RecordKeyEvent(qv::VK_CONTROL, false);
    EXPECT_FLOAT_EQ(items[0]->m_originX, 1.5f + c.step);
    EXPECT_FLOAT_EQ(items[0]->m_originY, 2.5f);
    w.UndoLast();
  }
  st.defaultZoom = appZoom;
  st.measurementsInPixels = pix;
  CoreSettings().defaultZoom = coreZoom;
}

}  // namespace
