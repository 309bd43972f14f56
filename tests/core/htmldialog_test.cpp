// The HTML dialog shows schematic text as inert rich text; the state-machine records.
#include <gtest/gtest.h>

#include "core/htmldialog.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

// Runs markup through MakeInertRichText, then drives CZTDHtmlDialog with and without a window
// behind it. SetText cleans the text, keeps the result for GetPageText and passes the same cleaned
// text to the window that the installed factory makes; DoModal then answers with that window's
// result. The factory and the headless switch outlive a single test, so a test that changes one
// sets it again at its end. A last, separate test covers the transition records of a state.
TEST(HtmlDialog, MarkupStaysButNothingCanRunOrLoad) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The result is written anew rather than cut from the input: attribute quotes come out double
  // and a bare < becomes &lt;. In the row with the nested script tag, the first tag runs up to the
  // first >, so it is named scr, and the rest stays as plain text.
  Case cases[] = {
      {"<b>bold</b> text", "<b>bold</b> text"},
      {"a<script>alert(1)</script>b", "ab"},
      {"<SCRIPT type='x'>evil()</ScRiPt>ok", "ok"},
      {"<p onclick=\"run()\" class='c'>x</p>", "<p class=\"c\">x</p>"},
      {"<a href=\"http://example.com/\">link</a>", "<a>link</a>"},
      {"<a href=\"#top\">up</a>", "<a href=\"#top\">up</a>"},
      {"<a href=\"javascript:alert(1)\">j</a>", "<a>j</a>"},
      {"<img src=\"http://example.com/x.png\">pic", "pic"},
      {"<iframe src=\"x\">inner</iframe>after", "after"},
      {"<div style=\"background:url(http://x/y)\">d</div>", "<div>d</div>"},
      {"<div style=\"color:red\">d</div>", "<div style=\"color:red\">d</div>"},
      {"<!-- <script>x</script> -->t", "t"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=http://x\">m", "m"},
      {"<link rel=stylesheet href=http://x/a.css>l", "l"},
      {"<table background=\"http://x\"><tr><td>1</td></tr></table>", "<table><tr><td>1</td></tr></table>"},
      {"1 < 2", "1 &lt; 2"},
      {"<style>@import url(http://x);</style>s", "s"},
      {"<object data=\"x.swf\"></object>o", "o"},
      {"<body onload=\"x()\">b</body>", "<body>b</body>"},
      {"<scr<script>ipt>alert(1)</script>", "<scr>ipt>alert(1)"},
      {"<p ONCLICK='x' title='a>b'>t</p>", "<p title=\"a>b\">t</p>"},
  };
  // The input is streamed into the message so that a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(MakeInertRichText(c.in), c.out) << c.in;
}

TEST(HtmlDialog, SetTextReplacesThePageWithCleanedText) {
  CZTDHtmlDialog dlg;
  EXPECT_TRUE(dlg.OnInitDialog());
  dlg.SetText("<h1 onmouseover='x()'>Title</h1><script>x()</script>");
  EXPECT_EQ(dlg.GetPageText(), "<h1>Title</h1>");
  dlg.SetText("");
  EXPECT_EQ(dlg.GetPageText(), "");  // an empty text clears the page
  EXPECT_EQ(dlg.DoModal(), qv::IDOK);
  // The button handlers set the result without a modal run, and the last one called wins.
  dlg.OnButtonCancel();
  EXPECT_EQ(dlg.GetResult(), qv::IDCANCEL);
  dlg.OnButtonOK();
  EXPECT_EQ(dlg.GetResult(), qv::IDOK);
}

namespace {
// Global because the factory hands the window over in a unique_ptr, which leaves the test no
// pointer to ask.
std::string g_lastRich;
class FakeWindow : public IRichTextDialogWindow {
 public:
  void SetRichText(const std::string& t) override { g_lastRich = t; }
  // Differs from the IDOK of the plain run above, so an IDCANCEL from DoModal shows that the
  // window's answer is passed on.
  int RunModal() override { return qv::IDCANCEL; }
  void Show(bool) override {}
};
}  // namespace

TEST(HtmlDialog, PlatformWindowReceivesOnlyInertText) {
  // Installed before the dialog exists, so whichever of its steps asks for a window gets the fake.
  SetRichTextDialogFactory([](void*) -> std::unique_ptr<IRichTextDialogWindow> { return std::make_unique<FakeWindow>(); });
  CZTDHtmlDialog dlg;
  dlg.SetText("<i>hi</i><img src='file:///etc/passwd'>");
  EXPECT_EQ(g_lastRich, "<i>hi</i>");
  EXPECT_EQ(dlg.DoModal(), qv::IDCANCEL);
  SetRichTextDialogFactory(nullptr);
}

TEST(StateMachineRecords, StatesOwnTheirTransitions) {
  CSMachState empty(5);
  EXPECT_TRUE(empty.m_transitions.empty());
  auto* s = new CSMachState(0);
  s->AddTransition(1, 2);
  s->AddTransition(3, 0);
  ASSERT_EQ(s->m_transitions.size(), 2u);
  EXPECT_EQ(s->m_transitions[0]->m_input, 1);
  EXPECT_EQ(s->m_transitions[0]->m_target, 2);
  EXPECT_EQ(s->m_transitions[1]->m_target, 0);
  // The two transitions get no delete of their own here, as the state owns them.
  delete s;
}

TEST(HtmlDialog, DefaultWindowIsThePlatformDialog) {
  ASSERT_TRUE(qv::EnsureApplication());
  // With headless boxes on there would be no real modal run for the timer to end.
  qv::SetMessageBoxesHeadless(false);
  {
    CZTDHtmlDialog dlg;
    dlg.SetText("<p>Question</p>");
    // A real modal run, ended from a timer inside it (hiding the window is Cancel).
    bool fired = false;
    // The callback holds references to fired and dlg, so it has to run before this scope closes;
    // DoModal keeps the scope open until the window is hidden.
    qv::SingleShot(30, [&] {
      fired = true;
      dlg.ShowWindow(false);
    });
    EXPECT_EQ(dlg.DoModal(), qv::IDCANCEL);
    EXPECT_TRUE(fired);
  }
  qv::SetMessageBoxesHeadless(true);
  // Works off events still queued once the dialog is gone.
  qv::ProcessEvents();
}
