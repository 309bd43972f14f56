// The text component: the parsing rules of its typed pulls, the caches, MIDI display, the
// edit-change record, the renderer's layout and the editor window driven in-process.
#include <cmath>

#include "components/gui/multilineedit.h"
#include "core/editnotify.h"
#include "core/midievent.h"
#include "gui_fixture.h"
#include "platform/archive.h"
#include "platform/editml.h"
#include "platform/mainloop.h"

using namespace guitest;

namespace {

// Checks the text component from two sides: typed pulls that parse its text, and an editor window
// that types into it. The pull tests set the text and then ask output 0 for a colour, font, array
// or other type; parsed arrays are kept until the text changes. The editor tests point the engine
// at this view and at the root module before the press that opens the window. Keystrokes then go
// straight to the text and the output, while the end of an edit sends one record to the view,
// which stores it and hands the new text back.
class EditView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override { ++redraws; }
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  bool NotifyEditChange(const CEditChangeNotify& n) override {
    // Stored by value, since the tests read the records long after this call has returned.
    records.push_back(n);
    // The window makes the change undoable: doing it hands the new text back.
    if (n.component) n.component->ApplyPropertyValue({n.newText});
    return true;
  }
  std::vector<CEditChangeNotify> records;
  int redraws = 0;
};

}  // namespace

class TextComponent : public GuiTest {
 protected:
  CInstMultiLineEdit* MakeText(const std::string& text = std::string()) {
    // The position (4, 6) is the base of the pixel numbers in the geometry and editor tests;
    // moving it shifts them all.
    auto* t = static_cast<CInstMultiLineEdit*>(Make(236, 4, 6));
    t->SetText(text);
    return t;
  }
};

TEST_F(TextComponent, Colours) {
  // Four numbers are alpha, red, green and blue, each held to 0 to 255: 300 becomes 255, -5
  // becomes 0, and 99999999999 becomes 255 without wrapping. Three or five numbers, an unknown
  // name or an empty text give opaque white. Names ignore case and surrounding blanks, and a
  // leading t sets alpha to 0x80.
  struct Case {
    const char* text;
    uint32_t argb;
  } cases[] = {
      {"(128:255:0:0)", 0x80FF0000u}, {"(128:255:0)", 0xFFFFFFFFu},  {"((0:300:-5:254))", 0x00FF00FEu},
      {"red", 0xFFFF0000u},           {" tGrey \r\n", 0x80808080u},  {"TYELLOW", 0x80FFFF00u},
      {"purple", 0xFFFFFFFFu},        {"", 0xFFFFFFFFu},             {"(1:2:3:4:5)", 0xFFFFFFFFu},
      {"(99999999999:1:0:-1)", 0xFF010000u},
  };
  // One component serves all cases, so each new text also has to replace the colour parsed from
  // the one before.
  CInstMultiLineEdit* t = MakeText();
  for (const Case& c : cases) {
    t->SetText(c.text);
    EXPECT_EQ(*t->R2L_GetColor(0, 0), c.argb) << c.text;
  }
}

TEST_F(TextComponent, FontPenFormatAreaBoolean) {
  CInstMultiLineEdit* t = MakeText("arial,2,bold italic");
  qv::Font* f = t->R2L_GetFont(0, 8.0f, 0);
  ASSERT_NE(f, nullptr);
  // Size 2 times zoom 8.
  EXPECT_FLOAT_EQ(f->GetSize(), 16.0f);
  // Bold is 1 and italic is 2, added together.
  EXPECT_EQ(f->GetStyle(), 3);
  EXPECT_EQ(f->GetUnit(), qv::UnitPixel);
  t->SetText("");
  EXPECT_FLOAT_EQ(t->R2L_GetFont(0, 8.0f, 0)->GetSize(), 8.0f);  // Arial, 1
  // 1e39 is beyond the largest float, about 3.4e38, and would turn into infinity; the size has to
  // stay finite all the same. The style may also be given as a number.
  t->SetText("x,1e39,5");
  EXPECT_TRUE(std::isfinite(t->R2L_GetFont(0, 8.0f, 0)->GetSize()));
  EXPECT_EQ(t->R2L_GetFont(0, 8.0f, 0)->GetStyle(), 5);

  t->SetText("blue, 0.5, dashdot");
  qv::Pen* p = t->R2L_GetPen(0, 10.0f, 0);
  EXPECT_EQ(p->GetColorValue().GetValue(), 0xFF0000FFu);
  // Width 0.5 times zoom 10.
  EXPECT_FLOAT_EQ(p->GetWidth(), 5.0f);
  EXPECT_EQ(p->GetDashStyle(), qv::DashStyleDashDot);
  t->SetText("");
  EXPECT_EQ(t->R2L_GetPen(0, 10.0f, 0)->GetColorValue().GetValue(), 0xFF000000u);
  // An empty text gives a black pen of width 0.2, which is 2 pixels at this zoom.
  EXPECT_FLOAT_EQ(t->R2L_GetPen(0, 10.0f, 0)->GetWidth(), 2.0f);

  t->SetText("rightToLeft nowrap, centre, bottom");
  qv::StringFormat* sf = t->R2L_GetStringFormat(0, 0);
  // Right to left is 1 and no wrap is 4096; both words stand in the first field, separated by a
  // blank.
  EXPECT_EQ(sf->GetFormatFlags(), 4097);
  EXPECT_EQ(sf->GetAlignment(), qv::StringAlignmentCenter);
  EXPECT_EQ(sf->GetLineAlignment(), qv::StringAlignmentFar);

  // Blanks around the numbers are ignored and a fifth number is dropped. With fewer than four, as
  // in the text 7 below, the missing ones read as 0.
  t->SetText(" 1, 2.5,3 ,4,5 ");
  float* a = t->R2L_GetArea(0, 0);
  EXPECT_FLOAT_EQ(a[0], 1);
  EXPECT_FLOAT_EQ(a[1], 2.5f);
  EXPECT_FLOAT_EQ(a[2], 3);
  EXPECT_FLOAT_EQ(a[3], 4);
  t->SetText("7");
  a = t->R2L_GetArea(0, 0);
  EXPECT_FLOAT_EQ(a[0], 7);
  EXPECT_FLOAT_EQ(a[3], 0);

  for (const char* yes : {"TRUE", "yes", "t", "Y", "On"}) {
    t->SetText(yes);
    EXPECT_TRUE(t->R2L_GetBoolean(0, 0)) << yes;
  }
  // Unlike a colour name, this text is not trimmed: the blank after true makes it false. The digit
  // 1 is no yes either.
  for (const char* no : {"", "no", "true ", "1"}) {
    t->SetText(no);
    EXPECT_FALSE(t->R2L_GetBoolean(0, 0)) << no;
  }
}

TEST_F(TextComponent, ArraysAndTheirCaches) {
  CInstMultiLineEdit* t = MakeText("1\r\n2\r\n3");
  EXPECT_EQ(*t->R2L_GetFloatArray(0, 0), (CFloatArray{1, 2, 3}));
  EXPECT_EQ(*t->R2L_GetIntArray(0, 0), (CIntArray{1, 2, 3}));
  EXPECT_EQ(*t->R2L_GetStringArray(0, 0), (CStringArray{"1", "2", "3"}));
  // The same text again keeps the caches (a change made to them would show).
  t->R2L_GetFloatArray(0, 0)->push_back(99);
  t->SetText("1\r\n2\r\n3");
  EXPECT_EQ(t->R2L_GetFloatArray(0, 0)->size(), 4u);
  t->SetText("4, 99999999999, -x");
  // The same piece differs by type: as a float 99999999999 is kept to the nearest value, as an
  // integer it stops at INT32_MAX. A piece that is no number reads as 0 and keeps its place.
  EXPECT_EQ(*t->R2L_GetFloatArray(0, 0), (CFloatArray{4, 99999999999.0f, 0}));
  EXPECT_EQ(*t->R2L_GetIntArray(0, 0), (CIntArray{4, INT32_MAX, 0}));
  CFloatBuffer* g = t->R2L_GetGraph(0, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->m_count, 3);
  t->SetText("");
  // An empty text gives no graph at all, while the string array is there but empty, so only a
  // caller of the graph has to check for null.
  EXPECT_EQ(t->R2L_GetGraph(0, 0), nullptr);
  EXPECT_TRUE(t->R2L_GetStringArray(0, 0)->empty());
  // 10,000 pieces build without trouble.
  std::string big;
  for (int i = 0; i < 10000; ++i) big += std::to_string(i) + "\r\n";
  t->SetText(big);
  // The text ends with a line break, and the empty piece after it counts as well.
  EXPECT_EQ(t->R2L_GetIntArray(0, 0)->size(), 10001u);
  EXPECT_EQ(t->R2L_GetIntArray(0, 0)->at(9999), 9999);
}

TEST_F(TextComponent, MidiTextsAndTrigger) {
  CInstMultiLineEdit* t = MakeText("5");
  Sink* sink = MakeSink(1, ConnType::String);
  Link(t, 0, sink, 0);
  // Status, channel and two data values. A pitch bend shows only the second of them: 0 and 64 give
  // bend=64.
  struct Case {
    MidiEvent ev;
    const char* text;
  } cases[] = {
      {MidiEvent(144, 2, 60, 100), "NOTEON note=60 vel=100 ch=2"},
      {MidiEvent(128, 1, 61, 0), "NOTEOFF note=61 vel=0 ch=1"},
      {MidiEvent(176, 3, 7, 90), "CC data1=7 data2=90 ch=3"},
      {MidiEvent(192, 1, 5, 0), "PROGCHG data1=5 data2=0 ch=1"},
      {MidiEvent(208, 1, 40, 0), "ATOUCH data1=40 data2=0 ch=1"},
      {MidiEvent(224, 16, 0, 64), "PBEND bend=64 ch=16"},
  };
  // Pulled before any MIDI arrives so that a parsed array already exists, which the MIDI text then
  // has to make stale.
  EXPECT_EQ(*t->R2L_GetIntArray(0, 0), (CIntArray{5}));
  for (const Case& c : cases) {
    t->L2R_Midi(77, c.ev, 0);
    EXPECT_EQ(t->Text(), c.text);
    // The incoming id is passed on unchanged. It is the same for all the events and the text still
    // changes each time, so MIDI is not filtered by id.
    EXPECT_EQ(sink->ids.back(), 77);
  }
  // The next array pull parses the new text.
  EXPECT_EQ(*t->R2L_GetStringArray(0, 0), (CStringArray{"PBEND bend=64 ch=16"}));
  const size_t sent = sink->ids.size();
  t->L2R_Midi(78, MidiEvent(160, 1, 1, 1), 0);  // key pressure: not shown
  EXPECT_EQ(sink->ids.size(), sent);
  // A trigger takes the String of input 0 and passes the id on.
  Source* src = MakeSource({ConnType::String});
  Link(src, 0, t, 0);
  src->m_strings[0] = "a,b";
  t->L2R_TriggerId(91, 0);
  EXPECT_EQ(t->Text(), "a,b");
  EXPECT_EQ(sink->ids.back(), 91);
}

TEST_F(TextComponent, RecordAndGeometry) {
  CInstMultiLineEdit* t = MakeText("hello\r\nworld");
  t->m_width = 20;
  t->m_height = 5;
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    t->SaveProperties(ar);
  }
  f.SeekToBegin();
  auto* twin = MakeText();
  qv::CArchive ar(&f, qv::CArchive::load);
  twin->LoadProperties(ar, 115);
  EXPECT_EQ(twin->Text(), "hello\r\nworld");
  EXPECT_EQ(twin->m_width, 20);
  EXPECT_EQ(twin->m_height, 5);
  // The output pin sits 2 squares past the width, so loading a width has to move it: 20 + 2.
  EXPECT_EQ(twin->Output(0)->m_xOffset, 22);
  int l, tp, w, h;
  // The rectangle reaches beyond the box: left is (4 - 1) * 8, top is (6 - 1) * 8, width is (20 +
  // 4) * 8 and height is (5 + 2) * 8.
  twin->GetRect(l, tp, w, h, 8);
  EXPECT_EQ(l, 24);
  EXPECT_EQ(tp, 40);
  EXPECT_EQ(w, 192);
  EXPECT_EQ(h, 56);
  // Hits count from the component's own origin: the box starts at x = 1, edge included, and ends
  // before 1 + 20 = 21.
  EXPECT_TRUE(twin->PanelHitTest(1, 0));
  EXPECT_FALSE(twin->PanelHitTest(0.9f, 0));
  EXPECT_FALSE(twin->PanelHitTest(21, 1));
  // Sizes from SetPanelSize have floors.
  twin->SetPanelSize(2, 1);
  EXPECT_EQ(twin->m_width, 1);
  EXPECT_EQ(twin->m_height, 2);
  // Hostile record sizes.
  qv::CMemFile g;
  {
    qv::CArchive out(&g, qv::CArchive::store);
    // Width, height and text, in the order in which LoadProperties reads them.
    out << NAN << 1e30f << std::string("x");
  }
  g.SeekToBegin();
  qv::CArchive in(&g, qv::CArchive::load);
  twin->LoadProperties(in, 115);
  // NaN fails every comparison, so limiting to a range does not by itself remove it; hence the
  // separate finite check.
  EXPECT_TRUE(std::isfinite(twin->m_width) && twin->m_width <= 255);
  EXPECT_TRUE(std::isfinite(twin->m_height) && twin->m_height <= 255);
  Canvas canvas(64, 64);
  twin->Draw(&canvas.g, 8);
}

TEST_F(TextComponent, RendererLayoutAndMarks) {
  // The height is twice the zoom in whole pixels and never below 1: 1.2 gives 2, and both 0.1 and
  // NaN give 1.
  EXPECT_EQ(CMultiLineEditWnd::FontHeight(8), 16);
  EXPECT_EQ(CMultiLineEditWnd::FontHeight(1.2f), 2);
  EXPECT_EQ(CMultiLineEditWnd::FontHeight(0.1f), 1);
  EXPECT_EQ(CMultiLineEditWnd::FontHeight(NAN), 1);
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "line " + std::to_string(i) + "\r\n";
  CInstMultiLineEdit* t = MakeText(text);
  Canvas canvas(200, 200);
  // The renderer is asked about its lines only after a draw, because drawing supplies the size and
  // zoom for the layout.
  t->Draw(&canvas.g, 8);
  EXPECT_TRUE(t->Renderer().MoreBelow());
  EXPECT_FALSE(t->Renderer().CanScrollUp());
  // The box is 14 squares high: its 112 pixels hold 7 lines of 16 pixels.
  EXPECT_EQ(t->Renderer().LinesBelow(), 10001 - 7);
  t->Renderer().ScrollTo(3);
  t->Draw(&canvas.g, 8);
  EXPECT_TRUE(t->Renderer().CanScrollUp());
  t->SetText("short");
  t->Renderer().ScrollTo(0);
  t->Draw(&canvas.g, 8);
  EXPECT_FALSE(t->Renderer().MoreBelow());
}

// The wheel over the open editor moves its first line 3 a notch, down to the last line even
// when the whole text fits (the box shows about 8 lines).
TEST_F(TextComponent, EditorWheelScrollsDownToTheLastLine) {
  // Without an application or widgets no editor window can open, so the test is skipped, not
  // failed.
  if (!qv::EnsureApplication() || !qv::HasWidgets()) GTEST_SKIP() << "no widgets";
  EditView view;
  engine.m_pView = &view;
  engine.m_pCurrentModule = root.get();
  // Lines count from 0. With five lines the first visible one goes 0, 3, 4, since 6 is past the
  // last; another turn down stays at 4, and one up gives 1. A single line cannot move at all.
  struct Case {
    const char* text;
    const char* turns;  // d down, u up
    std::vector<int> firsts;
  } cases[] = {
      {"line one\r\nline two", "ddu", {1, 1, 0}},
      {"1\r\n2\r\n3\r\n4\r\n5", "dddu", {3, 4, 4, 1}},
      {"one", "d", {0}},
  };
  for (const Case& c : cases) {
    CInstMultiLineEdit* t = MakeText(c.text);
    CMouseMsg press(CMouseMsg::LeftDown, 5, 6, 8);
    t->OnPanelEvent(&press);
    ASSERT_TRUE(t->Editor().IsOpen());
    qv::MultiLineEditWindow* w = t->Editor().Window();
    std::vector<int> got;
    for (const char* s = c.turns; *s; ++s) {
      // One wheel notch is 120, and a negative turn scrolls down.
      w->WheelTurn(*s == 'd' ? -120 : 120);
      got.push_back(w->FirstVisibleLine());
    }
    EXPECT_EQ(got, c.firsts) << c.text;
    w->PressKey("Escape");
    EXPECT_FALSE(t->Editor().IsOpen());
    // Runs what closing the editor has posted before the next case opens its own.
    qv::RunPostedCalls();
  }
  // The view is a local of this test, while the root module is torn down after the test returns;
  // the engine must not still point to the view then.
  engine.m_pView = nullptr;
}

TEST_F(TextComponent, EditorTypesReportsAndEnds) {
  if (!qv::EnsureApplication() || !qv::HasWidgets()) GTEST_SKIP() << "no widgets";
  EditView view;
  engine.m_pView = &view;
  engine.m_pCurrentModule = root.get();
  CInstMultiLineEdit* t = MakeText("ab");
  Sink* sink = MakeSink(1, ConnType::String);
  Link(t, 0, sink, 0);
  int l, tp, r, b;
  t->EditorRect(l, tp, r, b);
  // (gx + 1) z = 40, gy z = 48; the box is 10 by 14 squares.
  EXPECT_EQ(l, 41);
  EXPECT_EQ(tp, 49);
  // The box covers 40 to 120 across and 48 to 160 down; the editor lies one pixel inside on each
  // side.
  EXPECT_EQ(r, 119);
  EXPECT_EQ(b, 159);
  CMouseMsg press(CMouseMsg::LeftDown, 5, 6, 8);
  t->OnPanelEvent(&press);
  EXPECT_TRUE(press.IsHandled());
  ASSERT_TRUE(t->Editor().IsOpen());
  qv::MultiLineEditWindow* w = t->Editor().Window();
  EXPECT_EQ(w->FontPixelHeight(), 16);
  EXPECT_EQ(w->Text(), "ab");
  // A second press while open opens nothing new.
  t->OnPanelEvent(&press);
  // Each keystroke reaches the output.
  w->ScrollToLine(0);
  w->Type("c");
  w->Type("\n");
  EXPECT_EQ(sink->ids.size(), 2u);
  // Copy, as in the code editor, sends the text again though it changes nothing.
  w->PressKey("Ctrl+C");
  EXPECT_EQ(sink->ids.size(), 3u);
  const std::string typed = w->Text();
  EXPECT_EQ(t->Text(), typed);
  // The Return was typed as a bare line feed but is stored as CR LF.
  EXPECT_NE(typed.find("\r\n"), std::string::npos);
  w->PressKey("Tab");
  EXPECT_FALSE(t->Editor().IsOpen());
  // One record for the whole edit, from the text at opening to the text at the end, however many
  // keys were pressed.
  ASSERT_EQ(view.records.size(), 1u);
  EXPECT_EQ(view.records[0].id, 101u);
  EXPECT_EQ(view.records[0].oldText, "ab");
  EXPECT_EQ(view.records[0].newText, typed);
  // Tab accepts the edit and asks for the next one; Escape and a press outside leave this at 0.
  EXPECT_EQ(view.records[0].nextEdit, 1);
  EXPECT_EQ(view.records[0].replayPress, 0);
  EXPECT_EQ(view.records[0].component, t);
  // Escape keeps the typed text and still reports it, unaccepted.
  t->OnPanelEvent(&press);
  ASSERT_TRUE(t->Editor().IsOpen());
  t->Editor().Window()->Type("x");
  t->Editor().Window()->PressKey("Escape");
  EXPECT_FALSE(t->Editor().IsOpen());
  ASSERT_EQ(view.records.size(), 2u);
  EXPECT_EQ(view.records[1].oldText, typed);
  EXPECT_EQ(view.records[1].nextEdit, 0);
  EXPECT_NE(view.records[1].newText, typed);
  EXPECT_EQ(t->Text(), view.records[1].newText);
  // A further end does nothing.
  t->Editor().EndEdit(true, false);
  EXPECT_EQ(view.records.size(), 2u);
  // A press inside the editor keeps it open; one outside ends it, unaccepted, and says so.
  t->OnPanelEvent(&press);
  ASSERT_TRUE(t->Editor().IsOpen());
  int x = 0, y = 0, ew = 0, eh = 0;
  ASSERT_TRUE(t->Editor().Window()->Geometry(x, y, ew, eh));
  // The window has the size given by EditorRect, so the distances below count from its real edges.
  EXPECT_EQ(ew, r - l);
  EXPECT_EQ(eh, b - tp);
  t->Editor().Window()->Click(x + 2, y + 2);
  EXPECT_TRUE(t->Editor().IsOpen());
  EXPECT_EQ(view.records.size(), 2u);
  // 40 pixels beyond the right edge.
  t->Editor().Window()->Click(x + ew + 40, y + 2);
  EXPECT_FALSE(t->Editor().IsOpen());
  ASSERT_EQ(view.records.size(), 3u);
  EXPECT_EQ(view.records[2].replayPress, 1);
  EXPECT_EQ(view.records[2].nextEdit, 0);
  // Waiting events are handled while the view is still set and alive; only then are the engine's
  // pointers cleared.
  qv::ProcessEvents();
  engine.m_pView = nullptr;
  engine.m_pCurrentModule = nullptr;
}
