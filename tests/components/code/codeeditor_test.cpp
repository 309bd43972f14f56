// The code editor on the real editor widget (offscreen Qt): opened over the text area, every
// typed character recolours and reaches the component, Tab, Escape and a press outside end the
// edit with an undoable change record for the schematic window.
#include "components/code/codeedit.h"
#include "components/streams/stream_fixture.h"
#include "core/editnotify.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "platform/editml.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "platform/nativecontrols.h"

using namespace streamtest;

namespace {

class RecordingView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override { ++rects; }
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  bool ClientToScreen(int& x, int& y) override {
    x += 100;
    y += 50;
    return true;
  }
  bool NotifyEditChange(const CEditChangeNotify& n) override {
    notes.push_back(n);
    return true;
  }
  std::vector<CEditChangeNotify> notes;
  int rects = 0;
};

class CodeEditor : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    qv::SetMessageBoxesHeadless(true);
    synth->m_pView = &view;
    code = dynamic_cast<CInstCodeEdit*>(Make(154));
    code->SetSourceText("monoout b;\r\nb = 1;");
  }
  void TearDown() override {
    synth->m_pView = nullptr;
    StreamFixture::TearDown();
  }
  // The editor over a rectangle as OpenEditor hands it over (screen pixels, zoom 8).
  void Open() {
    code->Editor().SetText(code->Source(), true);
    code->Editor().Open(110, 60, 300, 200, 8.0f);
  }
  bool Listed(const char* kind) {
    for (qv::NativeControl* c : qv::OpenNativeControls())
      if (c->Kind() == kind && c->Owner() == static_cast<void*>(static_cast<CInst*>(code))) return true;
    return false;
  }
  RecordingView view;
  CInstCodeEdit* code = nullptr;
};

TEST_F(CodeEditor, TypingRecoloursAndTabEndsWithARecord) {
  Open();
  CCodeEditWnd& e = code->Editor();
  if (!e.IsOpen()) GTEST_SKIP() << "no widget platform";
  EXPECT_TRUE(Listed("code"));
  int x, y, w, h;
  ASSERT_TRUE(e.Window()->Geometry(x, y, w, h));
  EXPECT_EQ(x, 110);
  EXPECT_EQ(w, 190);
  EXPECT_EQ(e.Window()->FontPixelHeight(), 16);
  const size_t runsBefore = e.LineSpans().size();
  EXPECT_EQ(runsBefore, 2u);
  e.Window()->PressKey("Down");
  e.Window()->Type("\nfloat");
  // Each edit reached the component and recoloured the text: a third line with runs.
  EXPECT_NE(code->Source().find("float"), std::string::npos);
  EXPECT_EQ(e.LineSpans().size(), 3u);
  e.Window()->PressKey("Tab");
  EXPECT_FALSE(e.IsOpen());
  EXPECT_FALSE(Listed("code"));
  ASSERT_EQ(view.notes.size(), 1u);
  const CEditChangeNotify& n = view.notes[0];
  EXPECT_EQ(n.id, 101u);
  EXPECT_EQ(n.component, code);
  EXPECT_EQ(n.oldText, "monoout b;\r\nb = 1;");
  EXPECT_EQ(n.newText, code->Source());
  EXPECT_EQ(n.nextEdit, 1);
  EXPECT_EQ(n.replayPress, 0);
  qv::RunPostedCalls();
}

TEST_F(CodeEditor, EscapeAndPressOutsideKeepTheText) {
  struct Row {
    const char* how;
    uint8_t replay;
  } rows[] = {{"Escape", 0}, {"outside", 1}};
  for (const Row& row : rows) {
    view.notes.clear();
    Open();
    CCodeEditWnd& e = code->Editor();
    if (!e.IsOpen()) GTEST_SKIP() << "no widget platform";
    e.Window()->Type("x");
    if (std::string(row.how) == "Escape") e.Window()->PressKey("Escape");
    else e.Window()->Click(5000, 5000);
    qv::RunPostedCalls();
    EXPECT_FALSE(e.IsOpen()) << row.how;
    ASSERT_EQ(view.notes.size(), 1u) << row.how;
    EXPECT_EQ(view.notes[0].nextEdit, 0) << row.how;
    EXPECT_EQ(view.notes[0].replayPress, row.replay) << row.how;
    EXPECT_NE(view.notes[0].oldText, view.notes[0].newText) << row.how;
    // The change is applied as the schematic window's action does, and undone.
    code->ApplyPropertyValue({view.notes[0].newText});
    EXPECT_EQ(code->Source(), view.notes[0].newText);
    code->ApplyPropertyValue({view.notes[0].oldText});
    EXPECT_EQ(code->Source(), view.notes[0].oldText);
  }
}

// Copy is a command after which the component hears of the editor's text.
TEST_F(CodeEditor, CopySendsAChangeNotice) {
  Open();
  CCodeEditWnd& e = code->Editor();
  if (!e.IsOpen()) GTEST_SKIP() << "no widget platform";
  e.Window()->SetText("monoout c;\r\nc = 2;");  // no edit: the component has not heard of it
  EXPECT_EQ(code->Source(), "monoout b;\r\nb = 1;");
  e.Window()->PressKey("Ctrl+A");
  e.Window()->PressKey("Ctrl+C");
  EXPECT_EQ(code->Source(), "monoout c;\r\nc = 2;");
  e.Window()->PressKey("Escape");
  qv::RunPostedCalls();
}

// The real road: OpenEditor places the window over the text area (EditorRect, converted by the
// view), and the wheel over the open window scrolls through the editor 3 lines a notch.
TEST_F(CodeEditor, OpenEditorRectangleAndWheelOverTheWindow) {
  if (!synth->m_pRootModule) synth->m_pRootModule = NewRootModule(synth.get());
  CInstCustom* root = synth->m_pRootModule;
  root->SetZoom(8.0f);
  root->m_viewX = 5;
  root->m_viewY = 2;
  auto* c = dynamic_cast<CInstCodeEdit*>(root->CreateChildByType(synth.get(), root, 154, 6, 3));
  ASSERT_NE(c, nullptr);
  root->Contents().AddComponent(c);
  std::string text = "monoout o;";
  for (int i = 0; i < 39; ++i) text += "\r\no = " + std::to_string(i) + ";";
  c->SetSourceText(text);
  c->OpenEditor();
  CCodeEditWnd& e = c->Editor();
  if (!e.IsOpen()) GTEST_SKIP() << "no widget platform";
  int l, t, r, b, x, y, w, h;
  c->EditorRect(l, t, r, b);
  EXPECT_EQ(std::vector<int>({l, t, r, b}), std::vector<int>({52, 23, 210, 165}));
  ASSERT_TRUE(e.Window()->Geometry(x, y, w, h));
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({l + 100, t + 50, r - l, b - t}));
  EXPECT_EQ(e.FirstLine(), 0);
  e.Window()->WheelTurn(-120);
  EXPECT_EQ(e.FirstLine(), 3);
  e.Window()->WheelTurn(-120);
  EXPECT_EQ(e.FirstLine(), 6);
  e.Window()->WheelTurn(120);
  EXPECT_EQ(e.FirstLine(), 3);
  e.Window()->WheelTurn(120);
  e.Window()->WheelTurn(120);
  EXPECT_EQ(e.FirstLine(), 0);
  e.Window()->PressKey("Escape");
  EXPECT_FALSE(e.IsOpen());
  qv::RunPostedCalls();
}

// The wheel moves the first line 3 a notch, down to the last line even when the text fits
// (the view shows about 8 lines); the first line holds through closing and opening again.
TEST_F(CodeEditor, WheelScrollsDownToTheLastLine) {
  if (!synth->m_pRootModule) synth->m_pRootModule = NewRootModule(synth.get());
  CInstCustom* root = synth->m_pRootModule;
  root->SetZoom(8.0f);
  struct Case {
    int lines;
    const char* turns;  // d down, u up
    std::vector<int> firsts;
  } cases[] = {
      {5, "dddu", {3, 4, 4, 1}},
      {5, "uud", {0, 0, 3}},
      {2, "ddu", {1, 1, 0}},
      {1, "d", {0}},
      {12, "dddddu", {3, 6, 9, 11, 11, 8}},
  };
  int gy = 3;
  for (const Case& c : cases) {
    auto* comp = dynamic_cast<CInstCodeEdit*>(root->CreateChildByType(synth.get(), root, 154, 6, gy));
    ASSERT_NE(comp, nullptr);
    root->Contents().AddComponent(comp);
    std::string text = "monoout o;";
    for (int i = 1; i < c.lines; ++i) text += "\r\no = " + std::to_string(i) + ";";
    comp->SetSourceText(text);
    comp->OpenEditor();
    CCodeEditWnd& e = comp->Editor();
    if (!e.IsOpen()) GTEST_SKIP() << "no widget platform";
    std::vector<int> got;
    for (const char* t = c.turns; *t; ++t) {
      e.Window()->WheelTurn(*t == 'd' ? -120 : 120);
      got.push_back(e.FirstLine());
    }
    EXPECT_EQ(got, c.firsts) << c.lines << " lines, " << c.turns;
    const int last = c.firsts.back();
    e.Window()->PressKey("Escape");
    qv::RunPostedCalls();
    comp->OpenEditor();
    ASSERT_TRUE(e.IsOpen());
    EXPECT_EQ(e.FirstLine(), last) << c.lines << " lines: opened again";
    e.Window()->PressKey("Escape");
    qv::RunPostedCalls();
    gy += 20;
  }
}

TEST_F(CodeEditor, DeletedMidEditDropsTheWindow) {
  Open();
  if (!code->Editor().IsOpen()) GTEST_SKIP() << "no widget platform";
  module->m_children.pop_back();
  delete code;
  code = nullptr;
  qv::RunPostedCalls();
  EXPECT_TRUE(view.notes.empty());
}

}  // namespace
