// The drop list, pop-up list and edit control with their native windows, driven in-process
// on the offscreen platform, and the in-place edit window of the value edit boxes.
#include "components/gui/droplist.h"
#include "components/gui/editcontrol.h"
#include "components/gui/editml.h"
#include "components/gui/indexselector.h"
#include "components/gui/popuplist.h"
#include "core/editnotify.h"
#include "gui_fixture.h"
#include "modules/propbinding.h"
#include "platform/archive.h"
#include "platform/hostwindow.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"
#include "platform/nativecontrols.h"
#include "platform/popupmenu.h"
#include "platform/runmode.h"

#include <tuple>

using namespace guitest;

namespace {

// The engine's view on a real offscreen host window.
class HostView : public IEngineView {
 public:
  HostView() : window(400, 300, "controls test") {}
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override { ++updates; }
  void RedrawNavigator(bool) override {}
  // Converts in place through the real window, so positions a component works out for the screen
  // agree with where the native window lies.
  bool ClientToScreen(int& x, int& y) override {
    window.ClientToScreen(x, y);
    return true;
  }
  // Native controls are created as children of this window. The rectangle checks and the pointer
  // helper use its client pixels for the same reason.
  uintptr_t ChildWindowParent() override { return window.Id(); }
  void RepaintAll() override { ++repaints; }
  // Keeps a copy of the notice and reports it as taken, so a test can read the old and new text
  // after the edit window has gone.
  bool NotifyEditChange(const CEditChangeNotify& n) override {
    notes.push_back(n);
    return true;
  }
  qv::HostWindow window;
  int updates = 0, repaints = 0;
  std::vector<CEditChangeNotify> notes;
};

// A panel item at the start of a View chain: grid squares map to pixels at zoom 8 from the
// offset (ox, oy).
class ViewRoot : public CInst {
 public:
  // Builds its single View output by hand, since it does not come from the catalogue. A component
  // whose input 0 is linked to it asks this object for its pixel area.
  explicit ViewRoot(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 4, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::View));
    o->SetIndex(0);
    m_outputs.push_back(o);
  }
  // The offset moves the position but not the size. With ox 3 an area at x 2.5 and width 12
  // becomes x 2.5 * 8 - 3 = 17 and width 96. Returning false plays a chain that has no window to
  // show anything in.
  bool R2L_GetWndArea(int, float& x, float& y, float& w, float& h, int) override {
    if (!answers) return false;
    x = x * 8 - ox;
    y = y * 8 - oy;
    w *= 8;
    h *= 8;
    return true;
  }
  // Counted so that tests can tell that opening a native window attached the view, and how often.
  void R2L_AttachView(int, CLink*, int) override { ++attached; }
  bool answers = true;
  float ox = 0, oy = 0;
  int attached = 0;
};

// Gives component tests a real offscreen window. SetUp needs the application object before the
// window can be made, and the engine must know the view before a component opens a control. The
// view root is added to the root module, which keeps it for the length of the test.
class Controls : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    qv::EnsureApplication();
    qv::ClearMenuAnswers();
    qv::ClearRecordedMenus();
    view = std::make_unique<HostView>();
    engine.m_pView = view.get();
    vroot = new ViewRoot(root.get());
    root->Contents().AddComponent(vroot);
  }
  void TearDown() override {
    // The components go first, while the engine still has its view and the host window exists, so
    // that any native control still open can close under its parent. Events are processed after
    // the window has gone, to carry out deferred deletions before the base class cleans up.
    root.reset();
    engine.m_pView = nullptr;
    view.reset();
    qv::HostWindow::ProcessEvents();
    GuiTest::TearDown();
  }
  // Pointer event at a client pixel of the host window.
  bool Pointer(int kind, int x, int y, bool held = false) {
    // The result tells whether a native control took the event. Events are processed before
    // returning, so a window that closes in answer to the pointer is already gone when the test
    // looks for it.
    const bool r = qv::DeliverNativePointer(view->window.Id(), kind, x, y, held);
    qv::HostWindow::ProcessEvents();
    return r;
  }
  // Sends the press straight to the component's input 0 in grid squares, not through the native
  // window. The message is returned because its handled mark shows whether the component kept the
  // press or passed it on.
  CMouseMsg Press(CInst* c, float gx, float gy) {
    CMouseMsg m(CMouseMsg::LeftDown, gx, gy, 8.0f);
    c->L2R_Mouse(c->NewChangeId(), &m, 0);
    qv::HostWindow::ProcessEvents();
    return m;
  }
  // Gives the first open control of that kind, or null when there is none, which is how the tests
  // check that a window closed. Pointers from here must not be used once the control has closed.
  qv::NativeControl* Open(const std::string& kind) {
    for (qv::NativeControl* c : qv::OpenNativeControls())
      if (c->Kind() == kind) return c;
    return nullptr;
  }
  std::unique_ptr<HostView> view;
  ViewRoot* vroot = nullptr;
};

// ---------------------------------------------------------------------------------------
// Drop list

struct DropCase {
  const char* list;
  std::vector<std::string> entries;
  std::vector<int32_t> depths;
  // One number for each entry that can be chosen: how many headers stand before it. In
  // "A,<<,B,C,>>,D" the header A precedes B, C and D, so the offsets are 1, 1, 1, and index 2
  // becomes entry 2 + 1 = 3, which is D.
  std::vector<int32_t> offsets;
  int index;
  const char* text;
};

TEST_F(Controls, DropListParsesLevelsAndHeaderOffsets) {
  // The rows also cover the parsing rules: a ">>" with no open level is ignored, a line break
  // separates like a comma, spaces around an entry are dropped, and an empty list has no entries.
  // In the two-level row A and B are both headers, so C and D get offset 2 and index 1 is entry 3.
  const DropCase cases[] = {
      {"A,<<,B,C,>>,D", {"A", "B", "C", "D"}, {0, 1, 1, 0}, {1, 1, 1}, 2, "D"},
      {"A,<<,B,C,>>,D", {"A", "B", "C", "D"}, {0, 1, 1, 0}, {1, 1, 1}, 0, "B"},
      {">>,A,>>,B", {"A", "B"}, {0, 0}, {0, 0}, 1, "B"},
      {"x\r\ny, z", {"x", "y", "z"}, {0, 0, 0}, {0, 0, 0}, 2, "z"},
      {"A,<<,B,<<,C,>>,>>,D", {"A", "B", "C", "D"}, {0, 1, 2, 0}, {2, 2}, 1, "D"},
      {"", {}, {}, {}, 0, ""},
  };
  for (const DropCase& k : cases) {
    SCOPED_TRACE(k.list);
    auto* d = static_cast<CInstGuiDropList*>(Make(237));
    Source* src = MakeSource({ConnType::String, ConnType::Int});
    src->m_strings[0] = k.list;
    src->m_ints[1] = k.index;
    Link(src, 0, d, 3);
    Link(src, 1, d, 5);
    d->L2R_TriggerId(d->NewChangeId(), 3);
    EXPECT_EQ(d->m_entries, k.entries);
    EXPECT_EQ(d->m_depths, k.depths);
    EXPECT_EQ(d->m_headerOffsets, k.offsets);
    EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), k.text);
    // Output 2 counts headers too: the first list reports 4 although only B, C and D can be
    // chosen.
    EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 2), int(k.entries.size()));
  }
}

TEST_F(Controls, DropListSelectionFromInputFive) {
  auto* d = static_cast<CInstGuiDropList*>(Make(237));
  Source* src = MakeSource({ConnType::String, ConnType::Int});
  src->m_strings[0] = "a,b,c";
  Link(src, 0, d, 3);
  // Unlinked: the list change selects 0.
  d->m_selected = 2;
  d->L2R_TriggerId(d->NewChangeId(), 3);
  EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 1), 0);
  Link(src, 1, d, 5);
  // On a list change the index is read from input 5. The list has indexes 0 to 2, so 3 and 7 fall
  // back to 0.
  for (auto [v, sel, text] : std::vector<std::tuple<int, int, std::string>>{{1, 1, "b"}, {3, 0, "a"}, {7, 0, "a"}}) {
    src->m_ints[1] = v;
    d->L2R_TriggerId(d->NewChangeId(), 3);
    EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 1), sel) << v;
    EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), text) << v;
  }
  // A negative index selects nothing: empty text, never an entry before the first.
  src->m_ints[1] = -1;
  d->L2R_TriggerId(d->NewChangeId(), 3);
  // A negative index is kept as it is, unlike one past the end, and the text output must then
  // answer empty instead of looking an entry up.
  EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 1), -1);
  EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), "");
  // Input 5's own trigger takes only indexes inside the list.
  src->m_ints[1] = 2;
  d->L2R_TriggerId(d->NewChangeId(), 5);
  EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), "c");
  src->m_ints[1] = 3;
  d->L2R_TriggerId(d->NewChangeId(), 5);
  // Here 3 is refused and the selection stays at 2. The same value arriving with a list change
  // would have selected 0.
  EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 1), 2);
  // The record keeps the index.
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    d->SaveProperties(ar);
  }
  // Four bytes are the index alone; the text is not stored, since it follows from the list.
  EXPECT_EQ(f.GetLength(), 4u);
}

TEST_F(Controls, DropListMenuIdsSubmenusCheckAndColumns) {
  auto* d = static_cast<CInstGuiDropList*>(Make(237));
  Source* src = MakeSource({ConnType::String});
  src->m_strings[0] = "A,<<,B,C,>>,D";
  Link(src, 0, d, 3);
  d->ParseList(d->NewChangeId(), false);
  // The first argument is the number of entries in a column, 0 for no breaks; the second is the
  // index to check, counted without headers. Ids run from 64000 over the entries that can be
  // chosen: B, C and D get 64000 to 64002 across the submenu border, and A, which just opens the
  // submenu, gets none.
  auto menu = d->BuildMenu(0, 1);
  ASSERT_EQ(menu->Items().size(), 2u);
  EXPECT_EQ(menu->Items()[0].text, "A");
  ASSERT_TRUE(menu->Items()[0].sub);
  ASSERT_EQ(menu->Items()[0].sub->Items().size(), 2u);
  EXPECT_EQ(menu->Items()[0].sub->Items()[0].id, 64000);
  EXPECT_EQ(menu->Items()[0].sub->Items()[1].id, 64001);
  EXPECT_EQ(menu->Items()[1].id, 64002);
  EXPECT_TRUE(menu->IsChecked(64001));
  EXPECT_FALSE(menu->IsChecked(64000));
  EXPECT_EQ(qv::MenuCommands(*menu), (std::vector<int>{64000, 64001, 64002}));
  // Breaks every 3 entries.
  src->m_strings[0] = "1,2,3,4,5,6,7";
  d->ParseList(d->NewChangeId(), false);
  // Seven entries with a break after every third: 1 to 3 stand in column 0, 4 to 6 in column 1 and
  // 7 alone in column 2.
  EXPECT_EQ(qv::MenuColumns(*d->BuildMenu(3, -1)), (std::vector<int>{0, 0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(qv::MenuColumns(*d->BuildMenu(0, -1)), (std::vector<int>(7, 0)));
  // Style texts: "Scroll" none, a number that many, otherwise by the screen's height.
  EXPECT_EQ(d->ColumnBreakCount("Scroll"), 0);
  EXPECT_EQ(d->ColumnBreakCount("scroll"), 0);  // short list: fits the screen
  EXPECT_EQ(d->ColumnBreakCount("3"), 3);
  EXPECT_EQ(d->ColumnBreakCount("AutoCol"), 0);
  // Zero is not taken as a column length. Like "AutoCol" it leaves the decision to the screen's
  // height, and seven entries fit.
  EXPECT_EQ(d->ColumnBreakCount("0"), 0);
  const int m = qv::MenuItemHeight(), h = qv::ScreenHeight();
  std::string many;
  // Five entries more than the screen can hold, whatever its size. With a height of 600 and 20 for
  // an item that is 35 entries, and the automatic break then comes every 600 / 20 - 1 = 29.
  const int n = h / m + 5;
  for (int i = 0; i < n; ++i) many += (i ? "," : "") + std::to_string(i);
  src->m_strings[0] = many;
  d->ParseList(d->NewChangeId(), false);
  EXPECT_EQ(d->ColumnBreakCount(""), h / m - 1);
  EXPECT_EQ(d->ColumnBreakCount("Scroll"), 0);
}

TEST_F(Controls, DropListOpensTheMenuAndSendsTheChoice) {
  auto* d = static_cast<CInstGuiDropList*>(Make(237));
  Source* src = MakeSource({ConnType::String, ConnType::Int, ConnType::Float});
  src->m_strings[0] = "A,<<,B,C,>>,D";
  src->m_ints[1] = 1;
  src->m_floats[2] = 3.0f;
  Link(vroot, 0, d, 0);
  Link(src, 2, d, 1);
  Link(src, 2, d, 2);
  Link(src, 0, d, 3);
  Link(src, 1, d, 5);
  Sink* sink = MakeSink(3);
  for (int i = 0; i < 3; ++i) Link(d, i, sink, i);
  // This flag is static and outlives the test, so the last line puts it back to false for the
  // tests that follow.
  RunningModeFlags::exportedProgram = true;
  // The answer is a position among the menu's commands, not an id: position 2 is 64000 + 2, the
  // entry D.
  qv::QueueMenuAnswer(2);  // D
  d->L2R_TriggerId(d->NewChangeId(), 4);
  ASSERT_EQ(qv::RecordedMenus().size(), 1u);
  const std::vector<qv::RecordedMenu> menus = qv::RecordedMenus();
  EXPECT_TRUE(menus[0].menu.IsChecked(64001));
  EXPECT_EQ(qv::RecordedMenus()[0].chosen, 64002);
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t0", "t1"}));
  // Text and index go out under different change ids, so a receiver that drops a repeated id still
  // takes both.
  EXPECT_NE(sink->ids[0], sink->ids[1]);
  EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), "D");
  EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 1), 2);
  EXPECT_EQ(view->repaints, 1);
  // Cancelled: nothing sent.
  sink->events.clear();
  // No answer is queued now, so the menu opens and is cancelled. It is still recorded, which is
  // why the count below is 2 and stays 2 when the view chain gives no area.
  d->L2R_TriggerId(d->NewChangeId(), 4);
  EXPECT_TRUE(sink->events.empty());
  // The callback ignores an index at or beyond the number of entries.
  d->OnMenuResult(4);
  d->OnMenuResult(-1);
  EXPECT_TRUE(sink->events.empty());
  // Without an answer from the view chain nothing opens.
  vroot->answers = false;
  d->L2R_TriggerId(d->NewChangeId(), 4);
  EXPECT_EQ(qv::RecordedMenus().size(), 2u);
  RunningModeFlags::exportedProgram = false;
}

TEST_F(Controls, DropListHugeAndDeepListsBuild) {
  auto* d = static_cast<CInstGuiDropList*>(Make(237));
  Source* src = MakeSource({ConnType::String});
  std::string big;
  for (int i = 0; i < 10000; ++i) big += "e" + std::to_string(i) + ",";
  // Each header opens one more level and none is closed, so the leaf ends up 1000 submenus deep
  // and building the menu must cope with that depth. There are 10000 + 1000 + 1 = 11001 entries,
  // of which the 1000 headers are no commands, leaving 10001.
  for (int i = 0; i < 1000; ++i) big += "h" + std::to_string(i) + ",<<,";
  big += "leaf";
  src->m_strings[0] = big;
  Link(src, 0, d, 3);
  d->ParseList(d->NewChangeId(), true);
  EXPECT_EQ(d->m_entries.size(), 11001u);
  auto menu = d->BuildMenu(d->ColumnBreakCount(""), 5);
  EXPECT_EQ(qv::MenuCommands(*menu).size(), 10001u);
}

// ---------------------------------------------------------------------------------------
// Pop-up list

TEST_F(Controls, PopupListReadsItsListAndSetIndex) {
  auto* p = static_cast<CInstGuiPopupList*>(Make(194));
  Source* src = MakeSource({ConnType::String, ConnType::Int});
  src->m_strings[0] = "red, green ,blue";
  Link(src, 0, p, 5);
  p->L2R_TriggerId(p->NewChangeId(), 5);
  // The spaces around "green" do not count. Nothing was selected before this list arrived, so the
  // first item becomes the current one.
  EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "red");
  EXPECT_EQ(p->R2L_GetInt(p->NewChangeId(), 2), 0);
  src->m_ints[1] = 2;
  Link(src, 1, p, 7);
  p->L2R_TriggerId(p->NewChangeId(), 7);
  EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "blue");
  EXPECT_EQ(p->R2L_GetInt(p->NewChangeId(), 2), 2);
  // Just past the end and just before the start: both are ignored and the earlier choice stays.
  for (int bad : {3, -1}) {
    src->m_ints[1] = bad;
    p->L2R_TriggerId(p->NewChangeId(), 7);
    EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "blue");
  }
  // The current text left the list: the first item.
  src->m_strings[0] = "one,two";
  p->L2R_TriggerId(p->NewChangeId(), 5);
  EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "one");
  // Still in the list: kept.
  src->m_strings[0] = "zero,one";
  p->L2R_TriggerId(p->NewChangeId(), 5);
  // The selection follows the text, not the position: "one" was at index 0 and is found again at
  // 1. Keeping the index would have switched the choice to "zero".
  EXPECT_EQ(p->R2L_GetInt(p->NewChangeId(), 2), 1);
  // Empty: nothing, index 0.
  src->m_strings[0] = "";
  p->L2R_TriggerId(p->NewChangeId(), 5);
  EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "");
  EXPECT_EQ(p->R2L_GetInt(p->NewChangeId(), 2), 0);
}

// One opened list window. The last four fields are what is expected: the visible rows, the first
// row shown, and whether the marks for more items above and below are on. Without input 6 eight
// rows are shown at most. The first rows fit a window centred on the preselection: item 10 gives
// 10 - 8 / 2 = 6, and item 19 would give 15 but stops at 20 - 8 = 12.
struct RowsCase {
  int items;
  int maxRows;  // 0: input 6 unlinked
  int preselect;
  int rows;
  int first;
  bool up, down;
};

TEST_F(Controls, PopupListWindowRowsMarksAndScroll) {
  const RowsCase cases[] = {
      {3, 0, 0, 3, 0, false, false},
      {20, 0, 0, 8, 0, false, true},
      {20, 0, 19, 8, 12, true, false},  // near the end: scrolled to the end
      {20, 0, 10, 8, 6, true, true},
      {20, 5, 2, 5, 0, false, true},
      {20, -3, 0, 1, 0, false, true},  // raised to one row
  };
  for (const RowsCase& k : cases) {
    SCOPED_TRACE(std::to_string(k.items) + " items, preselect " + std::to_string(k.preselect));
    auto* p = static_cast<CInstGuiPopupList*>(Make(194));
    Source* src = MakeSource({ConnType::String, ConnType::Area, ConnType::Int});
    std::string list;
    for (int i = 0; i < k.items; ++i) list += (i ? "," : "") + std::string("item") + std::to_string(i);
    src->m_strings[0] = list;
    src->m_areas[1] = {2, 20, 10, 3};
    src->m_ints[2] = k.maxRows;
    Link(vroot, 0, p, 0);
    Link(src, 1, p, 1);
    Link(src, 0, p, 5);
    if (k.maxRows) Link(src, 2, p, 6);
    p->Init();
    // The source's pin 2 feeds both input 6, when linked, and input 7. It holds the preselection
    // just for the trigger on input 7 and gets the row limit back before the press, because the
    // list window works out its rows when it opens.
    src->m_ints[2] = k.preselect;
    Link(src, 2, p, 7);
    p->L2R_TriggerId(p->NewChangeId(), 7);
    src->m_ints[2] = k.maxRows;
    const int attachedBefore = vroot->attached;
    CMouseMsg m = Press(p, 3, 21);
    EXPECT_TRUE(m.IsHandled());
    EXPECT_EQ(vroot->attached, attachedBefore + 1);
    qv::NativeControl* list_ = Open("list");
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(list_->Owner(), p);
    EXPECT_EQ(p->m_pList->m_visibleRows, k.rows);
    EXPECT_EQ(p->m_pList->m_firstVisible, k.first);
    EXPECT_EQ(p->m_pList->m_upMark, k.up);
    EXPECT_EQ(p->m_pList->m_downMark, k.down);
    // The preselected row lies over the field (pixel y 160..184).
    int l, t, r, b;
    ASSERT_TRUE(qv::NativeControlRect(list_, view->window.Id(), l, t, r, b));
    EXPECT_EQ(l, 16);
    const int rh = p->m_pList->m_itemHeight;
    // The window is shifted up so that the current item covers the field. With item 10 and first
    // row 6 its top lies four rows above pixel 160, which is grid square 20 times 8.
    EXPECT_EQ(t + (k.preselect - k.first) * rh, 160);
    // The window is two pixels higher than its rows. Its width is at least that of the field, 10
    // squares or 80 pixels.
    EXPECT_EQ(b - t, k.rows * rh + 2);
    EXPECT_GE(r - l, 80);
    // Called directly, without a pointer move first, so the item chosen is the one the window
    // preselected when it opened.
    p->m_pList->ButtonUp();  // inside: chooses the preselected item
    EXPECT_EQ(Open("list"), nullptr);
    EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "item" + std::to_string(k.preselect));
  }
}

TEST_F(Controls, PopupListChoosesByPointerAndReleaseOutsideChoosesNothing) {
  auto* p = static_cast<CInstGuiPopupList*>(Make(194));
  Source* src = MakeSource({ConnType::String, ConnType::Area});
  src->m_strings[0] = "a,b,c,d";
  src->m_areas[1] = {5, 5, 10, 2};
  Link(vroot, 0, p, 0);
  Link(src, 1, p, 1);
  Link(src, 0, p, 5);
  Sink* sink = MakeSink(3);
  Link(p, 1, sink, 1);
  Link(p, 2, sink, 2);
  p->Init();
  ASSERT_TRUE(Press(p, 6, 6).IsHandled());
  qv::NativeControl* list = Open("list");
  ASSERT_NE(list, nullptr);
  // The capture is what lets the list see moves and the release outside its own rectangle; the
  // second half of this test and the scrolling test depend on it.
  EXPECT_TRUE(list->HoldsCapture());
  int l, t, r, b;
  ASSERT_TRUE(qv::NativeControlRect(list, view->window.Id(), l, t, r, b));
  const int rh = p->m_pList->m_itemHeight;
  // Drag over the rows to "c" and release there.
  EXPECT_TRUE(Pointer(qv::kPointerMove, l + 5, t + rh / 2, true));
  EXPECT_EQ(list->Text(), "a");
  // The middle of the third row: two full rows down and half of another. The control's text is the
  // row under the pointer, and nothing is sent before the release.
  EXPECT_TRUE(Pointer(qv::kPointerMove, l + 5, t + 2 * rh + rh / 2, true));
  EXPECT_EQ(list->Text(), "c");
  EXPECT_TRUE(Pointer(qv::kPointerUp, l + 5, t + 2 * rh + rh / 2));
  EXPECT_EQ(Open("list"), nullptr);
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "c");
  EXPECT_EQ(p->R2L_GetInt(p->NewChangeId(), 2), 2);
  // Open again, move off the list and release: no choice.
  sink->events.clear();
  ASSERT_TRUE(Press(p, 6, 6).IsHandled());
  ASSERT_NE(Open("list"), nullptr);
  EXPECT_TRUE(Pointer(qv::kPointerMove, l + 5, t + rh / 2, true));
  // The pointer was over a row just before, so this shows that leaving the list drops that row.
  // Otherwise the release would choose "a" in place of the kept "c".
  EXPECT_TRUE(Pointer(qv::kPointerMove, r + 40, t + rh / 2, true));
  EXPECT_TRUE(Pointer(qv::kPointerUp, r + 40, t + rh / 2));
  EXPECT_EQ(Open("list"), nullptr);
  EXPECT_TRUE(sink->events.empty());
  EXPECT_EQ(p->R2L_GetString(p->NewChangeId(), 1), "c");
  // No native window: the pointer goes nowhere.
  EXPECT_FALSE(Pointer(qv::kPointerMove, 1, 1));
}

TEST_F(Controls, PopupListScrollsWhileThePointerIsBelow) {
  qv::VirtualTimerService timers;
  // With virtual timers time passes only in Advance, so the scroll ticks can be counted exactly.
  // The service is a local object, so the earlier one must be set again before the test returns.
  qv::TimerService* old = qv::SetTimerService(&timers);
  auto* p = static_cast<CInstGuiPopupList*>(Make(194));
  Source* src = MakeSource({ConnType::String, ConnType::Area});
  std::string list;
  for (int i = 0; i < 30; ++i) list += (i ? "," : "") + std::to_string(i);
  src->m_strings[0] = list;
  src->m_areas[1] = {5, 5, 10, 2};
  Link(vroot, 0, p, 0);
  Link(src, 1, p, 1);
  Link(src, 0, p, 5);
  p->Init();
  ASSERT_TRUE(Press(p, 6, 6).IsHandled());
  qv::NativeControl* c = Open("list");
  ASSERT_NE(c, nullptr);
  int l, t, r, b;
  ASSERT_TRUE(qv::NativeControlRect(c, view->window.Id(), l, t, r, b));
  EXPECT_EQ(p->m_pList->m_firstVisible, 0);
  Pointer(qv::kPointerMove, l + 3, t + 3, true);
  const int below = (b - t) + 60;  // (y - top) / 50 rows a tick
  Pointer(qv::kPointerMove, l + 3, t + below, true);
  EXPECT_EQ(p->m_pList->m_scrollStep, below / 50);
  timers.Advance(100);
  // One tick takes 100 ms and scrolls by the step, which grows with the distance below the
  // window's top: 160 pixels would give 160 / 50 = 3 rows.
  EXPECT_EQ(p->m_pList->m_firstVisible, below / 50);
  timers.Advance(10000);
  // Far more ticks than needed: scrolling stops with the last item in the bottom row, at 30 items
  // less 8 visible rows.
  EXPECT_EQ(p->m_pList->m_firstVisible, 30 - 8);
  Pointer(qv::kPointerMove, l + 3, t - 10, true);
  // Ten pixels above the top is less than 50, yet the step is a whole row upwards and not 0. Three
  // ticks then move the first row from 22 to 19.
  EXPECT_EQ(p->m_pList->m_scrollStep, -1);
  timers.Advance(300);
  EXPECT_EQ(p->m_pList->m_firstVisible, 30 - 8 - 3);
  Pointer(qv::kPointerUp, l + 3, t - 10);
  EXPECT_EQ(Open("list"), nullptr);
  // Closing the window must also stop its scroll timer, or a tick would reach a list that is no
  // longer shown.
  EXPECT_EQ(timers.TimerCount(), 0u);
  qv::SetTimerService(old);
}

TEST_F(Controls, PopupListPressOutsideIsPassedOnAndDrawsItsText) {
  auto* p = static_cast<CInstGuiPopupList*>(Make(194));
  Source* src = MakeSource({ConnType::String, ConnType::Area, ConnType::Colour});
  src->m_strings[0] = "WWWW";
  src->m_areas[1] = {1, 1, 10, 3};
  src->m_colours[2] = 0xFFFF0000u;
  Link(src, 1, p, 1);
  Link(src, 0, p, 5);
  Link(src, 2, p, 3);
  Sink* sink = MakeSink(1, ConnType::View);
  Link(p, 0, sink, 0);
  p->Init();
  CMouseMsg m = Press(p, 20, 20);
  // The area ends at square 11 across and 4 down, so (20, 20) is outside. The press is then left
  // unhandled and goes on along the View chain as "mouse0".
  EXPECT_FALSE(m.IsHandled());
  EXPECT_EQ(sink->events, (std::vector<std::string>{"mouse0"}));
  EXPECT_EQ(Open("list"), nullptr);
  EXPECT_TRUE(p->L2R_HitTest(0, p->NewChangeId(), 11, 4, 0));  // edges belong to the area
  EXPECT_FALSE(p->L2R_HitTest(0, p->NewChangeId(), 11.1f, 4, 0));
  Canvas canvas(120, 50);
  Draw(p, canvas.g);
  int red = 0;
  // Counts the pixels that are not white and keeps them inside the area: the left edge is 1 * 8 =
  // 8 and the bottom 4 * 8 = 32. The text may start at y 9 at the earliest.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 120; ++x)
      if ((canvas.At(x, y) & 0xFFFFFFu) != 0xFFFFFFu) {
        ++red;
        EXPECT_GE(x, 8);
        EXPECT_GE(y, 9);
        EXPECT_LT(y, 32);
      }
  EXPECT_GT(red, 20);
  EXPECT_EQ(sink->draws, 1);
}

// ---------------------------------------------------------------------------------------
// Edit control

class EditControl : public Controls {
 protected:
  // Links each input the tests vary and loads "hello" with the closing trigger on input 5; linking
  // alone does not take the text over. Output 1 reports the text and output 2 the start and end of
  // editing, so these arrive as t1 and t2.
  void SetUp() override {
    Controls::SetUp();
    e = static_cast<CInstGuiEdit*>(Make(193));
    src = MakeSource({ConnType::Area, ConnType::String, ConnType::Boolean, ConnType::Colour});
    src->m_areas[0] = {2.5f, 3.25f, 12, 3};
    src->m_strings[1] = "hello";
    src->m_colours[3] = 0xFF102030u;
    Link(vroot, 0, e, 0);
    Link(src, 0, e, 1);
    Link(src, 3, e, 4);
    Link(src, 1, e, 5);
    Link(src, 2, e, 6);
    sink = MakeSink(3);
    Link(e, 1, sink, 1);
    Link(e, 2, sink, 2);
    e->L2R_TriggerId(e->NewChangeId(), 5);
  }
  CInstGuiEdit* e = nullptr;
  Source* src = nullptr;
  Sink* sink = nullptr;
};

TEST_F(EditControl, OpensInsetOverTheAreaWithTheText) {
  vroot->ox = 3;
  vroot->oy = 1;
  ASSERT_TRUE(Press(e, 3, 4).IsHandled());
  qv::NativeControl* c = Open("edit");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Owner(), e);
  EXPECT_EQ(c->Text(), "hello");
  EXPECT_TRUE(qv::NativeControlHasFocus(c));
  int l, t, r, b;
  ASSERT_TRUE(qv::NativeControlRect(c, view->window.Id(), l, t, r, b));
  // Area in pixels: x 17, y 25, 96 x 24.
  EXPECT_EQ(l, int(17 + 1.5));
  EXPECT_EQ(t, int(25 + 1.5));
  EXPECT_EQ(r, int(17 + 96 - 0.5));
  EXPECT_EQ(b, int(25 + 24 - 0.5));
  // The native window wants red and blue swapped: 0xFF102030 loses its alpha and becomes 0x302010.
  EXPECT_EQ(e->m_pEdit->BackgroundColour(), 0x302010u);
  EXPECT_EQ(e->m_pEdit->TextColour(), 0u);
  EXPECT_TRUE(e->R2L_GetBoolean(e->NewChangeId(), 2));
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t2"}));
  EXPECT_EQ(vroot->attached, 1);
  // A second start while open does nothing.
  e->L2R_TriggerId(e->NewChangeId(), 7);
  EXPECT_EQ(sink->events.size(), 1u);
}

TEST_F(EditControl, SetIdTakenOnceAndNotShownInAnOpenWindow) {
  const int id = e->NewChangeId();
  src->m_strings[1] = "first";
  e->L2R_TriggerId(id, 5);
  src->m_strings[1] = "second";
  e->L2R_TriggerId(id, 5);
  // The second trigger repeats the id of the first and is dropped, although the linked text had
  // changed by then.
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "first");
  EXPECT_TRUE(sink->events.empty());
  e->L2R_TriggerId(e->NewChangeId(), 7);
  e->L2R_TriggerId(e->NewChangeId(), 5);
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "second");
  // A new id changes the component's text, but the open window keeps what it was opened with, so
  // typing in progress is not overwritten.
  EXPECT_EQ(Open("edit")->Text(), "first");
}

TEST_F(EditControl, TypingSendsEachChangeAndEnterEnds) {
  e->L2R_TriggerId(e->NewChangeId(), 7);
  ASSERT_NE(Open("edit"), nullptr);
  sink->events.clear();
  EXPECT_TRUE(qv::TypeIntoFocusedNative("ab"));  // replaces the selected text
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "ab");
  // One event for each character. The text was selected when the window opened, so "a" replaces
  // "hello" and "b" is added to it.
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t1", "t1"}));
  EXPECT_TRUE(qv::KeyIntoFocusedNative(qv::VK_RETURN));
  EXPECT_EQ(Open("edit"), nullptr);
  // Enter adds just the end of editing. The text was already sent with the last character and is
  // not sent again.
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t1", "t1", "t2"}));
  EXPECT_FALSE(e->R2L_GetBoolean(e->NewChangeId(), 2));
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "ab");
}

TEST_F(EditControl, FinishOnlySendsTheTextOnceThenIsEditing) {
  // With input 6 true the changes are held back. A pull still answers the text typed so far; the
  // single t1 comes when Tab ends the edit, and before t2, so a receiver has the final text when
  // editing ends.
  src->m_bools[2] = true;
  e->L2R_TriggerId(e->NewChangeId(), 7);
  sink->events.clear();
  qv::TypeIntoFocusedNative("xyz");
  EXPECT_TRUE(sink->events.empty());
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "xyz");
  qv::KeyIntoFocusedNative(qv::VK_TAB);
  EXPECT_EQ(Open("edit"), nullptr);
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t1", "t2"}));
}

TEST_F(EditControl, EscapeRestoresTheTextAtStart) {
  e->L2R_TriggerId(e->NewChangeId(), 7);
  qv::TypeIntoFocusedNative("changed");
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "changed");
  qv::KeyIntoFocusedNative(qv::VK_ESCAPE);
  EXPECT_EQ(Open("edit"), nullptr);
  // The typed text had already replaced "hello" in the component, so Escape must bring back a copy
  // kept from the start of the edit.
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "hello");
  EXPECT_EQ(sink->events.back(), "t2");
}

TEST_F(EditControl, FocusLossAndPressOutsideEndUnaccepted) {
  e->L2R_TriggerId(e->NewChangeId(), 7);
  qv::NativeControl* c = Open("edit");
  ASSERT_NE(c, nullptr);
  qv::TypeIntoFocusedNative("q");
  // A press outside the window goes to the window holding the capture and ends the edit.
  EXPECT_TRUE(c->HoldsCapture());
  EXPECT_TRUE(Pointer(qv::kPointerDown, 300, 250));
  EXPECT_EQ(Open("edit"), nullptr);
  // Ending the edit by a press elsewhere closes the window but keeps what was typed, unlike
  // Escape.
  EXPECT_EQ(e->R2L_GetString(e->NewChangeId(), 1), "q");
  EXPECT_FALSE(e->R2L_GetBoolean(e->NewChangeId(), 2));
  // Focus loss: another widget takes the focus.
  sink->events.clear();
  e->L2R_TriggerId(e->NewChangeId(), 7);
  ASSERT_NE(Open("edit"), nullptr);
  qv::InPlaceEdit other;
  ASSERT_TRUE(other.Create(view->window.Id(), 300, 200, 390, 220, 9));
  // Moving the focus to a second native edit is what ends the first one. Its window goes while the
  // object behind m_pEdit stays and can be asked. Nothing was typed, so the two t2 events are the
  // start and the end.
  other.SetFocus();
  qv::HostWindow::ProcessEvents();
  EXPECT_FALSE(e->m_pEdit->HasWindow());
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t2", "t2"}));
}

TEST_F(EditControl, PressOutsideTheAreaIsPassedOnAndCopyTakesTheText) {
  Sink* next = MakeSink(1, ConnType::View);
  Link(e, 0, next, 0);
  EXPECT_FALSE(Press(e, 40, 40).IsHandled());
  EXPECT_EQ(next->events, (std::vector<std::string>{"mouse0"}));
  EXPECT_EQ(Open("edit"), nullptr);
  EXPECT_EQ(e->L2R_GetMouseCursor(e->NewChangeId(), 0, 3, 4), 1);
  EXPECT_EQ(e->L2R_GetMouseCursor(e->NewChangeId(), 0, 40, 40), -1);
  auto* twin = static_cast<CInstGuiEdit*>(Make(193));
  Sink* s2 = MakeSink(2);
  Link(twin, 1, s2, 1);
  // Copying takes the text over and announces it on the copy's own output 1, so what is linked
  // there is brought up to date.
  twin->CopyFrom(e);
  EXPECT_EQ(twin->R2L_GetString(twin->NewChangeId(), 1), "hello");
  EXPECT_EQ(s2->events, (std::vector<std::string>{"t1"}));
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    e->SaveProperties(ar);
  }
  f.SeekToBegin();
  {
    qv::CArchive ar(&f, qv::CArchive::load);
    twin->LoadProperties(ar, 115);
  }
  EXPECT_EQ(twin->R2L_GetString(twin->NewChangeId(), 1), "hello");
}

TEST_F(EditControl, ComponentDeletedWhileEditingClosesTheWindowQuietly) {
  e->L2R_TriggerId(e->NewChangeId(), 7);
  ASSERT_NE(Open("edit"), nullptr);
  // Taken out of its module first, since the module would otherwise still hold the component that
  // is deleted on the next line.
  root->Contents().RemoveComponent(e);
  delete e;
  qv::HostWindow::ProcessEvents();
  EXPECT_EQ(Open("edit"), nullptr);
}

// ---------------------------------------------------------------------------------------
// The value edit boxes' in-place window

class PlainEdit : public CInstEditBase {
 public:
  explicit PlainEdit(CInstCustom* p) : CInstEditBase(nullptr, p, nullptr, 0, 0) {}
};

TEST_F(Controls, ValueEditWindowHandsItsTextOverOnceAndGoes) {
  // The value boxes reach their edit window through this table of functions, so the hook must be
  // filled in before a window can be made.
  ASSERT_NE(PropertyHooks().CreateInPlaceEdit, nullptr);
  auto* edit = new PlainEdit(root.get());
  root->Contents().AddComponent(edit);
  edit->m_text = "1.5";
  edit->m_pEditWindow = PropertyHooks().CreateInPlaceEdit(edit, 10, 10, 80, 26);
  ASSERT_NE(edit->m_pEditWindow, nullptr);
  qv::NativeControl* c = Open("edit");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Text(), "1.5");
  qv::TypeIntoFocusedNative("2.25");
  qv::KeyIntoFocusedNative(qv::VK_RETURN);
  qv::HostWindow::ProcessEvents();
  EXPECT_EQ(Open("edit"), nullptr);
  // By now the window has cleared the owner's pointer to it. The new text is in the owner, and the
  // view got exactly one notice carrying both texts.
  EXPECT_EQ(edit->m_pEditWindow, nullptr);
  EXPECT_EQ(edit->m_text, "2.25");
  ASSERT_EQ(view->notes.size(), 1u);
  EXPECT_EQ(view->notes[0].id, 100u);
  EXPECT_EQ(view->notes[0].oldText, "1.5");
  EXPECT_EQ(view->notes[0].newText, "2.25");
  EXPECT_EQ(view->notes[0].nextEdit, 0);
  EXPECT_EQ(view->notes[0].replayPress, 0);
  // Ended by Tab: the window moves on to the next edit; by a press elsewhere: it replays it.
  edit->m_pEditWindow = PropertyHooks().CreateInPlaceEdit(edit, 10, 10, 80, 26);
  qv::TypeIntoFocusedNative("3");
  qv::KeyIntoFocusedNative(qv::VK_TAB);
  // Events were not processed after the key, so the notice is sent while the key is being handled
  // and does not wait for the window's deletion.
  ASSERT_EQ(view->notes.size(), 2u);
  EXPECT_EQ(view->notes[1].nextEdit, 2);  // forward, as the key that ended it said
  edit->m_pEditWindow = PropertyHooks().CreateInPlaceEdit(edit, 10, 10, 80, 26);
  qv::TypeIntoFocusedNative("4");
  // A press outside the edit ends it and keeps the "4". The notice marks the press to be repeated,
  // since the edit window used it up and its real target has not seen it.
  EXPECT_TRUE(qv::DeliverNativePointer(view->window.Id(), qv::kPointerDown, 200, 200, false));
  qv::HostWindow::ProcessEvents();
  ASSERT_EQ(view->notes.size(), 3u);
  EXPECT_EQ(view->notes[2].replayPress, 1);
  EXPECT_EQ(edit->m_text, "4");
  // Destroyed with its owner while open: no notice.
  edit->m_pEditWindow = PropertyHooks().CreateInPlaceEdit(edit, 10, 10, 80, 26);
  ASSERT_NE(Open("edit"), nullptr);
  // Destroying the window from outside is not an end of editing: the owner's text is not handed
  // over and the count of notices stays 3.
  PropertyHooks().DestroyInPlaceEdit(edit->m_pEditWindow);
  edit->m_pEditWindow = nullptr;
  qv::HostWindow::ProcessEvents();
  EXPECT_EQ(Open("edit"), nullptr);
  EXPECT_EQ(view->notes.size(), 3u);
}

// ---------------------------------------------------------------------------------------
// Multi-line edit

TEST_F(Controls, MultiLineEditWindowOverItsSymbol) {
  auto* m = static_cast<CInstEditML*>(Make(25, 5, 6));
  ASSERT_EQ(m->GetInputCount(), 1);
  ASSERT_EQ(m->GetOutputCount(), 1);
  EXPECT_EQ(m->Input(0)->GetType(), ConnType::String);
  EXPECT_EQ(m->Output(0)->GetType(), ConnType::String);
  Source* src = MakeSource({ConnType::String});
  src->m_strings[0] = "line 1\r\nline 2";
  Link(src, 0, m, 0);
  Sink* sink = MakeSink(1);
  Link(m, 0, sink, 0);
  m->L2R_TriggerId(m->NewChangeId(), 0);
  // A text coming in through the input is not sent on. The output reports what the user changes,
  // which also keeps a loop of links from feeding itself.
  EXPECT_TRUE(sink->events.empty());
  // Opened with zoom 8 and view origin (3, 4): 32 x 38 squares at (2z + z gx - ox, ...).
  m->OpenPanelEditor(QvWord(view.get()), 8000, 3, 4);
  qv::NativeControl* c = Open("mledit");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Owner(), m);
  EXPECT_EQ(c->Text(), "line 1\r\nline 2");
  int l, t, r, b;
  ASSERT_TRUE(qv::NativeControlRect(c, view->window.Id(), l, t, r, b));
  // The component is at square (5, 6) and 8000 stands for zoom 8, so x is 16 + 40 - 3 = 53 and y
  // is 16 + 48 - 4 = 60. The size is 32 * 8 = 256 by 38 * 8 = 304.
  EXPECT_EQ(std::vector<int>({l, t, r - l, b - t}), std::vector<int>({53, 60, 256, 304}));
  EXPECT_TRUE(sink->events.empty());
  // Every change of the user reaches the output.
  m->m_pWindow->SetFocus();
  qv::HostWindow::ProcessEvents();
  EXPECT_TRUE(qv::TypeIntoFocusedNative("!"));
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t0"}));
  // The caret starts at the beginning and nothing is selected, so the character goes in front and
  // the old text remains, unlike in the single-line edit.
  EXPECT_EQ(m->R2L_GetString(m->NewChangeId(), 0), "!line 1\r\nline 2");
  // A new text is shown, nothing sent.
  src->m_strings[0] = "new";
  m->L2R_TriggerId(m->NewChangeId(), 0);
  EXPECT_EQ(c->Text(), "new");
  EXPECT_EQ(sink->events.size(), 1u);
  // MoveTo leaves the window 28 squares high; MoveBy keeps the size.
  m->MoveTo(7, 8, 8.0f);
  ASSERT_TRUE(qv::NativeControlRect(c, view->window.Id(), l, t, r, b));
  // The view origin is no longer subtracted here: x is 16 + 7 * 8 = 72, y is 16 + 8 * 8 = 80, and
  // the height is 28 * 8 = 224. The move by (1, -1) below then adds 8 to x and takes 8 from y.
  EXPECT_EQ(std::vector<int>({l, t, r - l, b - t}), std::vector<int>({72, 80, 256, 224}));
  m->MoveBy(1, -1, 8.0f);
  ASSERT_TRUE(qv::NativeControlRect(c, view->window.Id(), l, t, r, b));
  EXPECT_EQ(std::vector<int>({l, t, r - l, b - t}), std::vector<int>({80, 72, 256, 224}));
  EXPECT_EQ(m->GetGridX(), 8);
  m->ClosePanelEditor();
  EXPECT_EQ(Open("mledit"), nullptr);
  // Without a window to open in nothing opens; an empty text still opens the window.
  m->OpenPanelEditor(0, 8000, 0, 0);
  EXPECT_EQ(Open("mledit"), nullptr);
  src->m_strings[0] = "";
  m->L2R_TriggerId(m->NewChangeId(), 0);
  m->OpenPanelEditor(QvWord(view.get()), 8000, 0, 0);
  ASSERT_NE(Open("mledit"), nullptr);
  EXPECT_EQ(Open("mledit")->Text(), "");
  // The record is the text.
  m->m_text = "kept";
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    m->SaveProperties(ar);
  }
  f.SeekToBegin();
  auto* other = static_cast<CInstEditML*>(Make(25));
  {
    qv::CArchive ar(&f, qv::CArchive::load);
    other->LoadProperties(ar, 115);
  }
  EXPECT_EQ(other->R2L_GetString(other->NewChangeId(), 0), "kept");
}

// Taken out by the editor, the window closes and takes no typing; put back, it opens again
// where it was when its module is still the one shown, and stays closed otherwise.
TEST_F(Controls, MultiLineEditWindowLeavesWithItsComponent) {
  for (const bool shownOnUndo : {true, false}) {
    auto* m = static_cast<CInstEditML*>(Make(25, 5, 6));
    Sink* sink = MakeSink(1);
    Link(m, 0, sink, 0);
    m->m_text = "kept";
    // Marks the module as the one on show. Whether this still holds when the component is put back
    // decides if its window opens again.
    engine.m_pCurrentModule = root.get();
    m->OpenPanelEditor(QvWord(view.get()), 8000, 3, 4);
    ASSERT_NE(Open("mledit"), nullptr);
    root->Contents().RemoveComponent(m);
    qv::HostWindow::ProcessEvents();
    EXPECT_EQ(Open("mledit"), nullptr) << shownOnUndo;
    // No native edit has the focus any more, so typing finds no taker and the text stays as it
    // was.
    EXPECT_FALSE(qv::TypeIntoFocusedNative("!"));
    EXPECT_EQ(m->m_text, "kept");
    EXPECT_TRUE(sink->events.empty());
    if (!shownOnUndo) engine.m_pCurrentModule = nullptr;
    root->Contents().InsertComponent(m);
    qv::NativeControl* c = Open("mledit");
    EXPECT_EQ(c != nullptr, shownOnUndo);
    if (c) {
      EXPECT_EQ(c->Text(), "kept");
      int l, t, r, b;
      ASSERT_TRUE(qv::NativeControlRect(c, view->window.Id(), l, t, r, b));
      // The same rectangle as at the first opening, 53 and 60 from square (5, 6), so the component
      // has kept the zoom and view origin it was opened with.
      EXPECT_EQ(std::vector<int>({l, t, r - l, b - t}), std::vector<int>({53, 60, 256, 304}));
    }
    // Closed at the end of each round, because Open returns the first window of its kind and the
    // next round must not find this one.
    m->ClosePanelEditor();
  }
}

// The properties panel of the value edit boxes (module resource 184): the owner's text goes
// into an Edit Control; what is edited there comes back to the owner.
class TextOwner : public CInstEditBase {
 public:
  // Adds the String output that the base class is not relied on to have; its pull answers m_text,
  // the text the panel is to show.
  explicit TextOwner(CInstCustom* p) : CInstEditBase(nullptr, p, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 4, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::String));
    o->SetIndex(0);
    m_outputs.push_back(o);
  }
  std::string R2L_GetString(int, int out, void*) override { return out == 0 ? m_text : std::string(); }
  // Called when something in the panel triggers. It pulls the panel's text under the same change
  // id and counts the calls, so the test sees both what came back and how often.
  void OnPropertyTrigger(int id, int) override {
    fromPanel = GetPropertyLink()->PanelString(id);
    ++relays;
  }
  std::string fromPanel;
  int relays = 0;
};

TEST_F(Controls, EditBoxPropertiesPanelHoldsAnEditControl) {
  auto* owner = new TextOwner(root.get());
  root->Contents().AddComponent(owner);
  owner->CreateBinding();
  owner->CreatePropertyLink();
  ASSERT_NE(owner->GetPropertyLink(), nullptr);
  CInstCustom* panel = owner->GetPropertyLink()->GetPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetInputCount(), 1);
  EXPECT_EQ(panel->GetOutputCount(), 1);
  CInstGuiEdit* edit = nullptr;
  // The type id is checked before the cast, which is not checked itself. 193 is the Edit Control,
  // as in the fixture above.
  for (CInst* c : panel->Contents().m_children)
    if (c->GetTypeId() == 193) edit = static_cast<CInstGuiEdit*>(c);
  ASSERT_NE(edit, nullptr);
  EXPECT_NE(panel->m_pPanelComponent, nullptr);
  owner->m_text = "from owner";
  // The way in: the owner announces a change, and the Edit Control on the panel pulls the owner's
  // text through the link.
  owner->GetPropertyLink()->SendTrigger(owner->NewChangeId(), 0);
  EXPECT_EQ(edit->R2L_GetString(edit->NewChangeId(), 1), "from owner");
  // The way back, without opening a window: the text is set as typing would leave it, and SendText
  // triggers the panel's output, which must reach the owner exactly once.
  edit->m_current = "typed";
  edit->SendText();
  EXPECT_EQ(owner->relays, 1);
  EXPECT_EQ(owner->fromPanel, "typed");
}

// The Index Selector's properties panel (module resource 188): the owner's options reach a
// Popup List on the panel, with the owner's selection; a choice there comes back to the owner.
TEST_F(Controls, IndexSelectorPropertiesPanelHoldsAPopupList) {
  Source* list = MakeSource({ConnType::String});
  list->m_strings[0] = "red,green,blue";
  auto* sel = static_cast<CInstIndexSelector*>(Make(408));
  Link(list, 0, sel, 0);
  Sink* sink = MakeSink(1);
  Link(sel, 0, sink, 0);
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  // Selected before the panel is built, so the Popup List has to start on "blue" and not on its
  // own default, the first item.
  sel->SetSelected(2);
  sel->RefreshProperty();
  ASSERT_TRUE(sel->m_propertyEnabled);
  ASSERT_NE(sel->m_pBinding, nullptr);
  CInstCustom* panel = sel->m_pBinding->GetPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetInputCount(), 4);
  EXPECT_EQ(panel->GetOutputCount(), 1);
  EXPECT_NE(panel->m_pPanelComponent, nullptr);
  CInstGuiPopupList* popup = nullptr;
  for (CInst* c : panel->Contents().m_children)
    if (c->GetTypeId() == 194) popup = static_cast<CInstGuiPopupList*>(c);
  ASSERT_NE(popup, nullptr);
  // The binding's text for input 3 is the owner's option list.
  EXPECT_EQ(sel->m_pBinding->GetString(sel->NewChangeId(), 3), "red,green,blue");
  EXPECT_EQ(popup->m_items, (std::vector<std::string>{"red", "green", "blue"}));
  EXPECT_EQ(popup->m_current, "blue");
  EXPECT_EQ(popup->R2L_GetInt(popup->NewChangeId(), 2), 2);
  // A new list on the owner reaches the panel.
  list->m_strings[0] = "one,two";
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(popup->m_items, (std::vector<std::string>{"one", "two"}));
  // A choice in the panel's list window selects on the owner and sends its outputs.
  const size_t before = sink->events.size();
  // Stands for a release over the second row without opening a list window: the hovered row is
  // what OnChosen takes as the choice.
  popup->m_pList->m_hover = 1;
  popup->m_pList->OnChosen();
  EXPECT_EQ(popup->m_current, "two");
  EXPECT_EQ(sel->GetSelectedIndex(), 1);
  EXPECT_EQ(sel->R2L_GetString(sel->NewChangeId(), 1), "two");
  // The number of events is left open; it matters just that the choice made the owner send
  // something.
  EXPECT_GT(sink->events.size(), before);
}

// The Trigger Button's properties panel (module resource 186): a button face with the owner's
// caption; a click on it makes the owner send its trigger.
TEST_F(Controls, TriggerButtonPropertiesPanelHoldsAButton) {
  auto* button = static_cast<CInstProperty*>(Make(17));
  button->SetCaption("Go");
  Sink* sink = MakeSink(1);
  Link(button, 0, sink, 0);
  // The binding is made before the link, and the panel is asked for only after both.
  button->CreateBinding();
  button->CreatePropertyLink();
  ASSERT_NE(button->GetPropertyLink(), nullptr);
  CInstCustom* panel = button->GetPropertyLink()->GetPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetInputCount(), 2);
  EXPECT_EQ(panel->GetOutputCount(), 1);
  EXPECT_NE(panel->m_pPanelComponent, nullptr);
  CInst* text = nullptr;
  CInst* click = nullptr;
  for (CInst* c : panel->Contents().m_children) {
    // The panel's parts are told apart by type id: 96 is the one that shows the caption and 89 the
    // one that takes the press.
    if (c->GetTypeId() == 96) text = c;
    if (c->GetTypeId() == 89) click = c;
  }
  ASSERT_NE(text, nullptr);
  ASSERT_NE(click, nullptr);
  // Pulled through the input's link, so the caption comes from the owner at this moment and is not
  // a text stored in the panel.
  EXPECT_EQ(text->Input(3)->GetString(text->NewChangeId()), "Go");
  // A left press inside the panel's hot area.
  CMouseMsg m(CMouseMsg::LeftDown, 2.0f, 2.0f, 8.0f);
  click->L2R_Mouse(click->NewChangeId(), &m, 0);
  // Exactly one trigger for one press, sent on the owner's output 0 and not just inside the panel.
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0], "t0");
}

}  // namespace
