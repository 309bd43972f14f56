// The connector-type chooser (layout, marking, choice as an undoable action, closing without
// a change, keeping on the screen), the trigger-limit dialog and the off-screen helpers.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/conntypechooser.h"
#include "editor/offscreen.h"
#include "editor/schematicwnd.h"
#include "editor/triggerlimitdlg.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "platform/appsettings.h"
#include "platform/checkdialog.h"
#include "platform/draw/draw.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

TEST(ConnTypeChooser, LayoutAndMarks) {
  InitSymbolLibrary();
  CConnTypeChooser c;
  const auto& cells = c.Cells();
  ASSERT_EQ(cells.size(), 30u);
  struct Row {
    const char* name;
    int x, y;
  } rows[] = {{"Template", 0, 0},     {"Boolean", 42, 0},  {"Float", 0, 20},    {"StringArray", 42, 40},
              {"Stream", 0, 65},      {"Mono4", 42, 105},  {"Midi", 0, 130},    {"Bus", 42, 130},
              {"View", 0, 155},       {"Colour", 0, 175},  {"PointArray", 42, 195}};
  for (const Row& r : rows) {
    auto it = std::find_if(cells.begin(), cells.end(), [&](const TypeCell& t) { return t.name == r.name; });
    ASSERT_NE(it, cells.end()) << r.name;
    EXPECT_EQ(it->x, r.x) << r.name;
    EXPECT_EQ(it->y, r.y) << r.name;
  }
  int w = 0, h = 0;
  c.GetExtent(&w, &h);
  EXPECT_EQ(w, 66);
  EXPECT_EQ(h, 218);
  c.Select("Float");
  EXPECT_EQ(std::count_if(cells.begin(), cells.end(), [](const TypeCell& t) { return t.selected; }), 1);
  c.Select("Graph");  // a type without a cell: nothing marked
  EXPECT_EQ(std::count_if(cells.begin(), cells.end(), [](const TypeCell& t) { return t.selected; }), 0);
  // The names map to the type ids a click sets.
  EXPECT_EQ(ConnTypeFromTableIndex(FindConnTypeByName("Float")), 2);
  EXPECT_EQ(ConnTypeFromTableIndex(FindConnTypeByName("Boolean")), 15);
  // Painting: the grey background and the dark outline.
  c.Select("Float");
  qv::Bitmap bmp(66, 218, qv::PixelFormat32bppPARGB);
  qv::Graphics g(&bmp);
  c.Paint(&g);
  qv::Color px;
  bmp.GetPixel(30, 63, &px);  // the gap between the first two groups
  EXPECT_EQ(px.GetValue(), 0xFFCFCFCFu);
  bmp.GetPixel(0, 100, &px);
  EXPECT_EQ(px.GetValue(), 0xFF575757u);
}

// The largest colour spread (max - min channel) in a cell's picture.
int CellSaturation(qv::Bitmap& b, int x0, int y0) {
  int best = 0;
  for (int y = y0 + 1; y < y0 + 21; ++y)
    for (int x = x0 + 1; x < x0 + 22; ++x) {
      qv::Color c;
      b.GetPixel(x, y, &c);
      const int hi = std::max({int(c.GetR()), int(c.GetG()), int(c.GetB())});
      const int lo = std::min({int(c.GetR()), int(c.GetG()), int(c.GetB())});
      best = std::max(best, hi - lo);
    }
  return best;
}

// The marked cell shows its symbol in colour; the others are greyed (with a faint tint).
// The hover outline is drawn in blue around the cell under the mouse, and only a move inside
// the chooser changes it.
TEST(ConnTypeChooser, PaintsMarkedCellInColourAndTheHoverOutline) {
  InitSymbolLibrary();
  CConnTypeChooser c;
  auto paint = [&](const char* marked, qv::Bitmap* bmp) {
    c.Select(marked);
    qv::Graphics g(bmp);
    c.Paint(&g);
  };
  qv::Bitmap floatMarked(66, 218, qv::PixelFormat32bppPARGB), intMarked(66, 218, qv::PixelFormat32bppPARGB);
  paint("Float", &floatMarked);
  paint("Int", &intMarked);
  // "Float" at (0, 20), "Int" at (21, 20).
  const int floatOn = CellSaturation(floatMarked, 0, 20), floatOff = CellSaturation(intMarked, 0, 20);
  const int intOn = CellSaturation(intMarked, 21, 20), intOff = CellSaturation(floatMarked, 21, 20);
  EXPECT_GT(floatOn, floatOff + 20);
  EXPECT_GT(intOn, intOff + 20);
  // The hover outline: cell "Mono" at (42, 65), its hit rectangle from (43, 66) to (64, 86).
  c.OnMouseMove(0, 50, 70);
  EXPECT_EQ(c.Hover().X, 43);
  EXPECT_EQ(c.Hover().Y, 66);
  EXPECT_EQ(c.Hover().Width, 21);
  EXPECT_EQ(c.Hover().Height, 20);
  qv::Bitmap hovered(66, 218, qv::PixelFormat32bppPARGB);
  paint("Int", &hovered);
  int blue = 0;
  for (int y = 66; y <= 87; ++y)
    for (int x = 42; x <= 65; ++x) {
      qv::Color px;
      hovered.GetPixel(x, y, &px);
      blue += px.GetValue() == 0xFF5087E1u;
    }
  EXPECT_GT(blue, 60);  // about the outline's perimeter
  // Between cells the outline goes; outside the chooser it stays.
  c.OnMouseMove(0, 30, 62);
  EXPECT_EQ(c.Hover().Width, 0);
  c.OnMouseMove(0, 50, 70);
  c.OnMouseMove(0, 70, 70);
  EXPECT_EQ(c.Hover().X, 43);
}

struct ChooserWindow : ::testing::Test {
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    ASSERT_TRUE(qv::EnsureApplication());
    w.Modifier().SetSynth(&s);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
    mux = root->CreateChildAtPoint(40, 40, 149, 8.0f);  // Multiplexer: input 1 is a template
    ASSERT_TRUE(mux);
  }
  void TearDown() override {
    qv::RunPostedCalls();
    ReleaseUndoStack(&w);
  }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
  CInst* mux = nullptr;
};

TEST_F(ChooserWindow, ChoiceIsOneUndoableTypeChange) {
  EXPECT_EQ(CConnTypeChooser::CurrentTypeName(InstRef(mux), 1), "Template");
  CConnTypeChooser* c = ShowConnTypeChooser(&w, 199, 10, 10, InstRef(mux), 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CurrentName(), "Template");
  EXPECT_EQ(c->m_identifier, 199);
  // Between cells: stays open; on "Float": the type changes through one action.
  const int before = InstRef(mux).GetConnectorType(1);
  c->OnLButtonDown(0, 0, 62);
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  c->OnLButtonDown(0, 5, 25);  // "Float" at (0, 20)
  qv::RunPostedCalls();
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  EXPECT_EQ(InstRef(mux).GetConnectorType(1), 2);
  w.UndoLast();
  EXPECT_EQ(InstRef(mux).GetConnectorType(1), before);
  // The cell of the current type still makes the change action.
  w.RedoLast();
  CConnTypeChooser* again = ShowConnTypeChooser(&w, 199, 10, 10, InstRef(mux), 1);
  ASSERT_TRUE(again);
  again->OnLButtonDown(0, 5, 25);
  qv::RunPostedCalls();
  EXPECT_EQ(w.Undo().UndoGroups(), 2);
  EXPECT_EQ(InstRef(mux).GetConnectorType(1), 2);
}

// The cell marked at opening: "Template" for a template connector, "Stream" for a generic
// stream connector, else the name of the connector's type; a type without a cell marks none.
TEST_F(ChooserWindow, MarkedCellAtOpening) {
  InstRef r(mux);
  ASSERT_GE(r.GetInputCount(), 2);
  const int n = 0;
  ASSERT_FALSE(r.IsTemplateConnector(n));
  struct Case {
    int type;
    const char* marked;
  } cases[] = {{2, "Float"}, {39, "Stream"}, {15, "Boolean"}, {5, "Poly"}};
  const int saved = r.GetConnectorType(n);
  for (const Case& c : cases) {
    r.SetConnectorType(n, c.type);
    CConnTypeChooser* k = ShowConnTypeChooser(&w, 199, 10, 10, r, n);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->CurrentName(), c.marked) << c.type;
    const auto& cells = k->Cells();
    EXPECT_EQ(std::count_if(cells.begin(), cells.end(), [](const TypeCell& t) { return t.selected; }), 1) << c.type;
    k->OnKeyDown(qv::VK_ESCAPE, 1, 0);
    qv::RunPostedCalls();
  }
  r.SetConnectorType(n, saved);
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
}

TEST_F(ChooserWindow, OutsideClickAndKeysCloseWithoutChange) {
  CConnTypeChooser* c = ShowConnTypeChooser(&w, 199, 10, 10, InstRef(mux), 1);
  ASSERT_TRUE(c);
  // The hover outline follows only inside.
  c->OnMouseMove(0, 25, 25);
  EXPECT_EQ(c->Hover().X, 22);
  c->OnMouseMove(0, 500, 25);
  EXPECT_EQ(c->Hover().X, 22);
  c->OnLButtonDown(0, -5, 300);
  qv::RunPostedCalls();
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  for (int vk : {qv::VK_ESCAPE, qv::VK_RETURN, qv::VK_TAB}) {
    CConnTypeChooser* k = ShowConnTypeChooser(&w, 199, 10, 10, InstRef(mux), 1);
    ASSERT_TRUE(k);
    k->OnKeyDown(vk, 1, 0);
    qv::RunPostedCalls();
  }
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
}

TEST_F(ChooserWindow, KeptOnTheScreen) {
  qv::Rect screen;
  qv::PrimaryScreenRect(&screen);
  CConnTypeChooser* c = ShowConnTypeChooser(&w, 199, screen.Width - 10, screen.Height - 10, InstRef(mux), 1);
  ASSERT_TRUE(c);
  int x = 0, y = 0;
  c->Wnd()->Position(&x, &y);
  EXPECT_EQ(x, screen.Width - 66);
  EXPECT_EQ(y, screen.Height - 218);
  EXPECT_TRUE(c->Wnd()->GetStyle() & qv::Window::kTopmost);  // above other windows
  c->OnKeyDown(qv::VK_ESCAPE, 1, 0);
}

TEST(TriggerLimit, SettingAndEngine) {
  InitSymbolLibrary();
  CSynth s;
  qv::AppSettings& st = qv::GetAppSettings();
  const int saved = st.triggerLimit;
  struct Case {
    int setting;
    bool tick;  // the user ticks (true) or clears the box
    bool ok;
    bool shownTicked;
    int stored;
  } cases[] = {{20, true, true, true, 1000}, {1, false, true, false, 1}, {1000, false, true, true, 1},
               {1, true, false, false, 1}};
  for (const Case& c : cases) {
    st.triggerLimit = c.setting;
    bool shown = false;
    qv::SetCheckDialogHook([&](qv::CheckDialogContent* content) {
      shown = content->checked;
      content->checked = c.tick;
      return c.ok;
    });
    CTriggerLimitDlg dlg;
    dlg.m_pSynth = &s;
    EXPECT_EQ(dlg.DoModal(), c.ok);
    EXPECT_EQ(shown, c.shownTicked) << c.setting;
    EXPECT_EQ(st.triggerLimit, c.stored) << c.setting;
  }
  // The engine answers the mode the last OK set (components and the export read it there).
  EXPECT_EQ(s.GetTriggerLimitMode(), 1);
  // Strict into the engine: limit 20, allowance 1; lenient: 1000, 10.
  qv::SetCheckDialogHook([](qv::CheckDialogContent* content) { content->checked = true; return true; });
  CTriggerLimitDlg strict;
  strict.m_pSynth = &s;
  strict.DoModal();
  EXPECT_EQ(LinkGuard().limit, 20);
  EXPECT_EQ(LinkGuard().allowance, 1);
  EXPECT_EQ(s.GetTriggerLimitMode(), 1000);
  qv::SetCheckDialogHook([](qv::CheckDialogContent* content) { content->checked = false; return true; });
  CTriggerLimitDlg lenient;  // no engine: the setting only
  lenient.DoModal();
  EXPECT_EQ(st.triggerLimit, 1);
  EXPECT_EQ(LinkGuard().limit, 20);
  qv::SetCheckDialogHook(nullptr);
  st.triggerLimit = saved;
}

TEST(Offscreen, SizesRectanglesAndMemoryPaint) {
  OffscreenBuffer b;
  b.SetSize(20, 10);
  EXPECT_FALSE(b.DrawRect(nullptr, nullptr));  // created first
  ASSERT_TRUE(b.GetBitmap());
  b.SetSize(20, 10);
  EXPECT_TRUE(b.GetBitmap());  // same size keeps the picture
  b.SetSize(21, 10);
  EXPECT_FALSE(b.GetBitmap());
  OffscreenBuffer zero;
  zero.SetSize(0, 5);
  zero.Recreate();
  EXPECT_FALSE(zero.GetBitmap());
  qv::Bitmap target(30, 30, qv::PixelFormat32bppPARGB);
  qv::Graphics tg(&target);
  EXPECT_TRUE(zero.DrawCached(&tg));
  b.Recreate();
  qv::Rect outside(100, 100, 5, 5);
  EXPECT_TRUE(b.DrawRect(&tg, &outside));
  {
    MemDC mem(&tg, qv::Rect(10, 10, 5, 5), 0xFF00FF00);
    qv::SolidBrush red(qv::Color(0xFFFF0000));
    mem->FillRectangle(&red, 10, 10, 2, 2);
  }
  qv::Color c;
  target.GetPixel(10, 10, &c);
  EXPECT_EQ(c.GetValue(), 0xFFFF0000u);
  target.GetPixel(14, 14, &c);
  EXPECT_EQ(c.GetValue(), 0xFF00FF00u);
  target.GetPixel(16, 16, &c);
  EXPECT_EQ(c.GetAlpha(), 0);
  qv::Bitmap pic(4, 3, qv::PixelFormat32bppPARGB);
  DragImageList drag(&pic);
  EXPECT_EQ(drag.Width(), 4);
  drag.Image()->GetPixel(1, 1, &c);
  EXPECT_EQ(c.GetValue(), 0xFF000000u);
  drag.BeginDrag();
  drag.SetImage(&pic);
  EXPECT_FALSE(drag.IsDragActive());
}

}  // namespace
