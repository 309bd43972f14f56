// The ready-made controls' native windows on an X server of their own (Xvfb) with xdotool
// as the user: typing into the edit control, Tab and a click outside; choosing in the
// pop-up list with the pointer and releasing outside it; the drop-list menu by keys and by a
// click in its second column; the text component's editor window by typed keys, Tab and a
// click outside, and the keyboard back with the window under it when Escape or Tab ends it.
// Skipped when Xvfb or xdotool is missing.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "components/gui/droplist.h"
#include "components/gui/editcontrol.h"
#include "components/gui/multilineedit.h"
#include "components/gui/popuplist.h"
#include "core/editnotify.h"
#include "gui_fixture.h"
#include "xvfb_fixture.h"
#include "platform/hostwindow.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/nativecontrols.h"
#include "platform/popupmenu.h"

using namespace guitest;

namespace {

using xtest::Shell;

std::string StartXvfb() { return xtest::StartXvfb("800x600x24"); }

void Pump(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) qv::ProcessEvents(5);
}

// Pumps events until the condition holds (generous limit for loaded machines).
template <class F>
bool PumpUntil(F cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    qv::ProcessEvents(10);
  }
  return true;
}

bool MenuShown() { return !Shell("xdotool search --onlyvisible --name '^qv-menu$' 2>/dev/null").empty(); }

// Answers the pop-up menu that the test's call opens: waits until it shows, acts, and acts
// again while it stays up (keys or a click sent before the menu took the keyboard and pointer
// are lost on a loaded machine); at last it closes the menu with Escape, so that a lost
// answer fails the test rather than leaving the call waiting.
void AnswerMenu(const std::function<void()>& act) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (Shell("timeout 60 xdotool search --sync --onlyvisible --name '^qv-menu$' 2>/dev/null").empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (attempt < 3) act();
    else Shell("xdotool key Escape 2>/dev/null");
    for (int i = 0; i < 100 && MenuShown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!MenuShown()) return;
  }
}

class HostView : public IEngineView {
 public:
  explicit HostView(qv::HostWindow& w) : m_w(w) {}
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  bool ClientToScreen(int& x, int& y) override {
    m_w.ClientToScreen(x, y);
    return true;
  }
  uintptr_t ChildWindowParent() override { return m_w.Id(); }
  bool NotifyEditChange(const CEditChangeNotify& n) override {
    notes.push_back(n);
    return true;
  }
  qv::HostWindow& m_w;
  std::vector<CEditChangeNotify> notes;
};

class ViewRoot : public CInst {
 public:
  explicit ViewRoot(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 4, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::View));
    o->SetIndex(0);
    m_outputs.push_back(o);
  }
  bool R2L_GetWndArea(int, float& x, float& y, float& w, float& h, int) override {
    x *= 8;
    y *= 8;
    w *= 8;
    h *= 8;
    return true;
  }
};

class XControls : public GuiTest {
 protected:
  void SetUp() override {
    static const std::string server = StartXvfb();
    if (server.empty() || Shell("command -v xdotool").empty()) GTEST_SKIP() << "Xvfb or xdotool missing";
    setenv("DISPLAY", server.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ASSERT_TRUE(qv::EnsureApplication());
    GuiTest::SetUp();
    qv::SetMessageBoxesHeadless(false);
    window = std::make_unique<qv::HostWindow>(400, 300, "xcontrols");
    Pump();
    Shell("xdotool search --sync --name '^xcontrols$' windowfocus --sync 2>/dev/null");
    Pump();
    view = std::make_unique<HostView>(*window);
    engine.m_pView = view.get();
    vroot = new ViewRoot(root.get());
    root->Contents().AddComponent(vroot);
  }
  void TearDown() override {
    root.reset();
    engine.m_pView = nullptr;
    view.reset();
    window.reset();
    Pump(5);
    qv::SetMessageBoxesHeadless(true);
    GuiTest::TearDown();
  }
  // Screen point of a client pixel of the host window.
  std::string At(int x, int y) {
    window->ClientToScreen(x, y);
    return std::to_string(x) + " " + std::to_string(y);
  }
  qv::NativeControl* Open(const std::string& kind) {
    for (qv::NativeControl* c : qv::OpenNativeControls())
      if (c->Kind() == kind) return c;
    return nullptr;
  }
  std::unique_ptr<qv::HostWindow> window;
  std::unique_ptr<HostView> view;
  ViewRoot* vroot = nullptr;
};

TEST_F(XControls, EditControlTakesTypedKeysTabAndAClickOutside) {
  auto* e = static_cast<CInstGuiEdit*>(Make(193));
  Source* src = MakeSource({ConnType::Area, ConnType::String});
  src->m_areas[0] = {2, 2, 20, 3};
  src->m_strings[1] = "start";
  Link(vroot, 0, e, 0);
  Link(src, 0, e, 1);
  Link(src, 1, e, 5);
  e->L2R_TriggerId(e->NewChangeId(), 5);
  e->L2R_TriggerId(e->NewChangeId(), 7);
  ASSERT_TRUE(PumpUntil([&] { return Open("edit") && qv::NativeControlHasFocus(Open("edit")); }));
  Shell("xdotool type --delay 20 'typed' 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return e->m_current == "typed"; })) << e->m_current;
  Shell("xdotool key Tab 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("edit") == nullptr; }));
  EXPECT_FALSE(e->R2L_GetBoolean(e->NewChangeId(), 2));
  // Again, then a click on the window outside the edit ends it; Escape restores.
  e->L2R_TriggerId(e->NewChangeId(), 7);
  ASSERT_TRUE(PumpUntil([&] { return Open("edit") && qv::NativeControlHasFocus(Open("edit")); }));
  Shell("xdotool type --delay 20 'more' 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return e->m_current == "more"; }));
  Shell("xdotool mousemove " + At(300, 250) + " click 1 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("edit") == nullptr; }));
  EXPECT_EQ(e->m_current, "more");
  e->L2R_TriggerId(e->NewChangeId(), 7);
  ASSERT_TRUE(PumpUntil([&] { return Open("edit") && qv::NativeControlHasFocus(Open("edit")); }));
  Shell("xdotool type --delay 20 'gone' 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return e->m_current == "gone"; }));
  Shell("xdotool key Escape 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("edit") == nullptr; }));
  EXPECT_EQ(e->m_current, "more");
}

TEST_F(XControls, PopupListChoosesWithThePointer) {
  auto* p = static_cast<CInstGuiPopupList*>(Make(194));
  Source* src = MakeSource({ConnType::Area, ConnType::String});
  src->m_areas[0] = {2, 2, 20, 3};
  src->m_strings[1] = "alpha,beta,gamma,delta";
  Link(vroot, 0, p, 0);
  Link(src, 0, p, 1);
  Link(src, 1, p, 5);
  p->Init();
  CMouseMsg press(CMouseMsg::LeftDown, 3, 3, 8.0f);
  p->L2R_Mouse(p->NewChangeId(), &press, 0);
  ASSERT_TRUE(press.IsHandled());
  ASSERT_TRUE(PumpUntil([&] { return Open("list") != nullptr; }));
  int l, t, r, b;
  ASSERT_TRUE(qv::NativeControlRect(Open("list"), window->Id(), l, t, r, b));
  const int rh = p->m_pList->m_itemHeight;
  // Over the rows to "gamma", press and release there.
  Shell("xdotool mousemove " + At(l + 10, t + rh / 2) + " 2>/dev/null");
  Shell("xdotool mousemove " + At(l + 10, t + 2 * rh + rh / 2) + " 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("list") && Open("list")->Text() == "gamma"; }));
  Shell("xdotool mousedown 1 mouseup 1 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("list") == nullptr; }));
  EXPECT_EQ(p->m_current, "gamma");
  // Opened again, a click outside the list closes it without a choice.
  CMouseMsg again(CMouseMsg::LeftDown, 3, 3, 8.0f);
  p->L2R_Mouse(p->NewChangeId(), &again, 0);
  ASSERT_TRUE(PumpUntil([&] { return Open("list") != nullptr; }));
  Shell("xdotool mousemove " + At(350, 280) + " mousedown 1 mouseup 1 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("list") == nullptr; }));
  EXPECT_EQ(p->m_current, "gamma");
}

TEST_F(XControls, DropListMenuByKeysAndByAClickInTheSecondColumn) {
  auto* d = static_cast<CInstGuiDropList*>(Make(237));
  Source* src = MakeSource({ConnType::String, ConnType::Float, ConnType::String});
  src->m_strings[0] = "one,two,three,four";
  src->m_floats[1] = 4.0f;
  src->m_strings[2] = "2";
  Link(vroot, 0, d, 0);
  Link(src, 1, d, 1);
  Link(src, 1, d, 2);
  Link(src, 0, d, 3);
  Link(src, 2, d, 6);
  // Keys: the first Down selects the first item.
  std::thread keys([] { AnswerMenu([] { Shell("xdotool key Down Down Return 2>/dev/null"); }); });
  d->L2R_TriggerId(d->NewChangeId(), 4);
  keys.join();
  EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), "two");
  // A click on the second column's first item ("three").
  const int rh = qv::MenuItemHeight();
  std::thread click([rh] {
    AnswerMenu([rh] {
      const std::string geo =
          Shell("xdotool search --onlyvisible --name '^qv-menu$' getwindowgeometry --shell 2>/dev/null");
      if (geo.find("WIDTH=") == std::string::npos) return;
      int x = 0, y = 0, w = 0;
      std::sscanf(geo.c_str() + geo.find("X="), "X=%d", &x);
      std::sscanf(geo.c_str() + geo.find("Y="), "Y=%d", &y);
      std::sscanf(geo.c_str() + geo.find("WIDTH="), "WIDTH=%d", &w);
      Shell("xdotool mousemove " + std::to_string(x + w - 12) + " " + std::to_string(y + 2 + rh / 2) +
            " click 1 2>/dev/null");
    });
  });
  d->L2R_TriggerId(d->NewChangeId(), 4);
  click.join();
  EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), "three");
  EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 1), 2);
  // Into a sub-menu and back out by keys, then down to the last entry of the sub-menu.
  src->m_strings[0] = "A,<<,B,C,>>,D";
  src->m_strings[2] = "Scroll";
  std::thread sub([] { AnswerMenu([] { Shell("xdotool key Down Right Left Right Down Return 2>/dev/null"); }); });
  d->L2R_TriggerId(d->NewChangeId(), 4);
  sub.join();
  EXPECT_EQ(d->R2L_GetString(d->NewChangeId(), 0), "C");
  EXPECT_EQ(d->R2L_GetInt(d->NewChangeId(), 1), 1);
}

TEST_F(XControls, TextComponentEditorTakesTypedKeysTabAndAClickOutside) {
  auto* t = static_cast<CInstMultiLineEdit*>(Make(236, 2, 2));
  t->SetText("one\r\ntwo");
  auto open = [&] {
    CMouseMsg press(CMouseMsg::LeftDown, 5, 4, 8.0f);
    t->OnPanelEvent(&press);
    return PumpUntil([&] { return Open("texteditor") && qv::NativeControlHasFocus(Open("texteditor")); });
  };
  ASSERT_TRUE(open());
  EXPECT_EQ(Open("texteditor")->Owner(), static_cast<void*>(static_cast<CInst*>(t)));
  int l, tp, r, b, el, et, er, eb;
  ASSERT_TRUE(qv::NativeControlRect(Open("texteditor"), window->Id(), l, tp, r, b));
  t->EditorRect(el, et, er, eb);
  EXPECT_EQ(std::vector<int>({l, tp, r, b}), std::vector<int>({el, et, er, eb}));
  // Typed keys land at the start of the text; Return breaks the line; Tab ends the edit.
  Shell("xdotool type --delay 20 'new' 2>/dev/null");
  Shell("xdotool key Return 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return t->Text() == "new\r\none\r\ntwo"; })) << t->Text();
  Shell("xdotool key Tab 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("texteditor") == nullptr; }));
  ASSERT_EQ(view->notes.size(), 1u);
  EXPECT_EQ(view->notes[0].oldText, "one\r\ntwo");
  EXPECT_EQ(view->notes[0].newText, "new\r\none\r\ntwo");
  EXPECT_EQ(view->notes[0].nextEdit, 1);
  EXPECT_EQ(view->notes[0].replayPress, 0);
  // Again; a click on the window outside the editor ends the edit and asks for the press to
  // be replayed.
  ASSERT_TRUE(open());
  Shell("xdotool type --delay 20 'x' 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return t->Text() == "xnew\r\none\r\ntwo"; })) << t->Text();
  Shell("xdotool mousemove " + At(380, 280) + " click 1 2>/dev/null");
  ASSERT_TRUE(PumpUntil([&] { return Open("texteditor") == nullptr; }));
  ASSERT_EQ(view->notes.size(), 2u);
  EXPECT_EQ(view->notes[1].oldText, "new\r\none\r\ntwo");
  EXPECT_EQ(view->notes[1].newText, "xnew\r\none\r\ntwo");
  EXPECT_EQ(view->notes[1].nextEdit, 0);
  EXPECT_EQ(view->notes[1].replayPress, 1);
}

}  // namespace

namespace {

std::string FocusedWindowName() { return Shell("xdotool getwindowfocus getwindowname 2>/dev/null"); }

// The text component's editor is a window of its own: ended by Escape or Tab it gives the
// keyboard back to the window it stands over, so that the next keys reach that window with
// no click.
TEST_F(XControls, TextComponentEditorGivesTheKeysBackWhenItEnds) {
  auto* t = static_cast<CInstMultiLineEdit*>(Make(236, 2, 2));
  t->SetText("one");
  for (const char* end : {"Escape", "Tab"}) {
    CMouseMsg press(CMouseMsg::LeftDown, 5, 4, 8.0f);
    t->OnPanelEvent(&press);
    ASSERT_TRUE(PumpUntil([&] { return Open("texteditor") && qv::NativeControlHasFocus(Open("texteditor")); }));
    Shell("xdotool type --delay 20 'k' 2>/dev/null");
    Shell(std::string("xdotool key ") + end + " 2>/dev/null");
    ASSERT_TRUE(PumpUntil([&] { return Open("texteditor") == nullptr; })) << end;
    EXPECT_TRUE(PumpUntil([&] { return FocusedWindowName().rfind("xcontrols", 0) == 0; }))
        << end << ": the keys went to " << FocusedWindowName();
  }
}

}  // namespace
