// The dialog components (colour, file, message box), the message log and the trigger button.
#include "components/gui/controls_dialogs.h"
#include "gui_fixture.h"
#include "platform/archive.h"
#include "platform/colourdialog.h"
#include "platform/filedialog.h"

using namespace guitest;

namespace {
// Takes the engine's place for a chosen path: it notes the old and new path and then hands the new
// one back to the component through ApplyPropertyValue. Without that call the file dialog's text
// output would have nothing from the view to answer with.
class DialogView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  bool SetTextFromFileDialog(CInst* c, const std::string& oldPath, const std::string& newPath) override {
    records.push_back({oldPath, newPath});
    c->ApplyPropertyValue({newPath});
    return true;
  }
  std::vector<std::pair<std::string, std::string>> records;
};

// The queued answers and recorded questions are reached through free functions, not through the
// fixture, so SetUp clears them to keep one test's leftovers out of the next. TearDown takes the
// view off the engine before the base class cleans up, because the view is a member of this
// fixture.
class Dialogs : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    qv::ClearColourAnswers();
    qv::ClearRecordedColourQuestions();
    qv::ClearFileAnswers();
    qv::ClearRecordedFileQuestions();
    qv::ClearRecordedMessageBoxes();
  }
  void TearDown() override {
    engine.m_pView = nullptr;
    GuiTest::TearDown();
  }
  DialogView view;
};
}  // namespace

TEST_F(Dialogs, ColourDialogAnswersAlphaAndSendsOkOrCancel) {
  auto* dlg = static_cast<CInstColourDialog*>(Make(171));
  Sink* sink = MakeSink(3);
  for (int i = 0; i < 3; ++i) Link(dlg, i, sink, i);
  // Unlinked alpha: opaque. Before any answer the pull is black.
  EXPECT_EQ(*dlg->R2L_GetColor(dlg->NewChangeId(), 0), 0xFF000000u);
  qv::QueueColourAnswer(0x00332211u);  // BGR: red 0x11, green 0x22, blue 0x33
  const int id = dlg->NewChangeId();
  // One trigger asks the question and, on an accepted answer, sends output 0 and then output 1.
  // Both carry the incoming change id, which the check on sink->ids pins down. Swapping the outer
  // bytes of 0x332211 gives 0x112233, and the opaque alpha makes it 0xFF112233.
  dlg->L2R_TriggerId(id, 0);
  ASSERT_EQ(qv::RecordedColourQuestions().size(), 1u);
  EXPECT_EQ(qv::RecordedColourQuestions()[0].initial, 0u);  // 0xFF000000 in BGR form
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t0", "t1"}));
  EXPECT_EQ(sink->ids, (std::vector<int>{id, id}));
  EXPECT_EQ(*dlg->R2L_GetColor(dlg->NewChangeId(), 0), 0xFF112233u);
  // Alpha 128 on input 1: half transparent.
  Source* src = MakeSource({ConnType::Int, ConnType::Colour});
  src->m_ints[0] = 128;
  // Alpha is read when the colour is pulled, not when it is chosen: 128 is 0x80, so the same
  // choice now reads 0x80112233 without a new question.
  Link(src, 0, dlg, 1);
  EXPECT_EQ(*dlg->R2L_GetColor(dlg->NewChangeId(), 0), 0x80112233u);
  // Input 2's colour is the next initial one; the pull still answers the chosen colour.
  src->m_colours[1] = 0xFF0000FFu;  // blue
  Link(src, 1, dlg, 2);
  dlg->L2R_TriggerId(dlg->NewChangeId(), 2);
  // Cleared after the trigger on input 2, so that the next check sees just what the cancelled
  // question sends.
  sink->events.clear();
  dlg->L2R_TriggerId(dlg->NewChangeId(), 0);  // no queued answer: Cancel
  EXPECT_EQ(qv::RecordedColourQuestions().back().initial, 0x00FF0000u);
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t2"}));
  EXPECT_EQ(*dlg->R2L_GetColor(dlg->NewChangeId(), 0), 0x80112233u);
  // The record keeps red, green, blue.
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    dlg->SaveProperties(ar);
  }
  // One byte for each of the three channels. Alpha is left out because it belongs to input 1, not
  // to the choice.
  ASSERT_EQ(f.GetLength(), 3u);
  auto* other = static_cast<CInstColourDialog*>(Make(171));
  f.SeekToBegin();
  {
    qv::CArchive ar(&f, qv::CArchive::load);
    other->LoadProperties(ar, 100);
  }
  EXPECT_EQ(other->m_chosen, 0x00332211u);
}

TEST_F(Dialogs, FileDialogDefaultNames) {
  struct Case {
    const char* filter;
    bool present;
    const char* name;
  } cases[] = {
      {"Wave (*.wav)|*.wav||", true, "filename.wav"},
      {"Any|*||", true, "filename"},
      {"All files (*.*)|*.*||", false, "filename"},
      {"x.t", true, "filename.t"},
  };
  // The extension comes out of the filter text even when that has no name and pattern pair, as
  // "x.t" gives ".t". A bare "*" yields no extension, and with the flag false the name stays plain
  // although the text holds "*.*".
  for (const Case& c : cases) EXPECT_EQ(CInstFileDialog::DefaultName(c.filter, c.present), c.name) << c.filter;
}

TEST_F(Dialogs, FileDialogAsksAndAppliesThroughTheWindow) {
  auto* dlg = static_cast<CInstFileDialog*>(Make(103));
  Sink* sink = MakeSink(3);
  // Output i goes to sink input i, so "t1" means an accepted file and "t2" a cancelled dialog.
  // Output 0 is the path itself and is pulled directly below.
  for (int i = 1; i < 3; ++i) Link(dlg, i, sink, i);
  Source* src = MakeSource({ConnType::String, ConnType::Int, ConnType::String});
  src->m_strings[0] = "Wave (*.wav)|*.wav||";
  src->m_ints[1] = 0;
  Link(src, 0, dlg, 1);
  // Unlinked inputs: open dialog, "Choose File", no folder, no extension.
  dlg->L2R_TriggerId(dlg->NewChangeId(), 0);
  ASSERT_EQ(qv::RecordedFileQuestions().size(), 1u);
  qv::FileDialogQuestion q = qv::RecordedFileQuestions()[0].question;
  EXPECT_FALSE(q.save);
  EXPECT_EQ(q.title, "Choose File");
  EXPECT_EQ(q.name, "filename.wav");
  EXPECT_EQ(q.filter, "Wave (*.wav)|*.wav||");
  EXPECT_TRUE(q.folder.empty());
  EXPECT_TRUE(q.ext.empty());
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t2"}));  // cancelled
  // Type 0 on input 2: save; title, name and extension from their inputs.
  Link(src, 1, dlg, 2);
  Link(src, 2, dlg, 3);
  src->m_strings[2] = "Save Wave";
  // An accepted path travels through the view's SetTextFromFileDialog, so the view must be set
  // before this trigger. The cancelled question above did not need it.
  engine.m_pView = &view;
  qv::QueueFileAnswer(std::string("/tmp/out.wav"));
  sink->events.clear();
  dlg->L2R_TriggerId(dlg->NewChangeId(), 0);
  q = qv::RecordedFileQuestions().back().question;
  EXPECT_TRUE(q.save);
  EXPECT_EQ(q.title, "Save Wave");
  ASSERT_EQ(view.records.size(), 1u);
  // The old path is empty because the earlier question was cancelled and left no path behind.
  EXPECT_EQ(view.records[0].first, "");
  EXPECT_EQ(view.records[0].second, "/tmp/out.wav");
  EXPECT_EQ(dlg->R2L_GetString(dlg->NewChangeId(), 0), "/tmp/out.wav");
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t1"}));
  // The empty filter text: every file.
  src->m_strings[0] = "";
  dlg->L2R_TriggerId(dlg->NewChangeId(), 0);
  EXPECT_EQ(qv::RecordedFileQuestions().back().question.filter, "All files (*.*)|*.*||");
  EXPECT_EQ(qv::RecordedFileQuestions().back().question.name, "filename");
}

TEST_F(Dialogs, FileFiltersInTheDialogsForm) {
  EXPECT_EQ(qv::ConvertFileFilters("Wave (*.wav)|*.wav||"), (std::vector<std::string>{"Wave (*.wav) (*.wav)"}));
  // The text is a row of name and pattern pairs split at "|". Semicolons between patterns become
  // spaces, and the patterns are added in brackets even when the name already shows them, as in
  // the Wave case above.
  EXPECT_EQ(qv::ConvertFileFilters("Audio|*.wav;*.aif|All|*.*||"),
            (std::vector<std::string>{"Audio (*.wav *.aif)", "All (*.*)"}));
  EXPECT_TRUE(qv::ConvertFileFilters("").empty());
  EXPECT_TRUE(qv::ConvertFileFilters("||").empty());
}

TEST_F(Dialogs, MessageBoxCaptionButtonsAndResult) {
  auto* box = static_cast<CInstMsgBox*>(Make(18));
  Sink* sink = MakeSink(1);
  Link(box, 0, sink, 0);
  Source* src = MakeSource({ConnType::String, ConnType::String, ConnType::Int, ConnType::Int});
  src->m_strings[0] = "Hello";
  Link(src, 0, box, 1);
  // No view window: no box, the trigger still goes on.
  box->L2R_TriggerId(box->NewChangeId(), 0);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  EXPECT_EQ(sink->events.size(), 1u);
  engine.m_pView = &view;
  // Unlinked title: the product name.
  box->L2R_TriggerId(box->NewChangeId(), 0);
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].text, "Hello");
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].caption, "Quorvane");
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].flags, unsigned(qv::MB_OK));
  // No answer was queued for this box, and the result still reads true.
  EXPECT_TRUE(box->R2L_GetBoolean(box->NewChangeId(), 0));
  // A linked title giving an empty text keeps the caption empty; yes/no with a question icon.
  Link(src, 1, box, 2);
  Link(src, 2, box, 3);
  Link(src, 3, box, 4);
  // Type 1 gives OK and Cancel, type 2 gives Yes and No; icons 1 to 4 give information, question,
  // warning and error. The last row has both values outside these ranges and falls back to a plain
  // OK box without an icon. OK and Yes read as true, Cancel and No as false.
  struct Case {
    int icon, type;
    unsigned flags;
    int answer;
    bool result;
  } cases[] = {
      {2, 2, qv::MB_YESNO | qv::MB_ICONQUESTION, qv::IDNO, false},
      {1, 2, qv::MB_YESNO | qv::MB_ICONINFORMATION, qv::IDYES, true},
      {3, 1, qv::MB_OKCANCEL | qv::MB_ICONWARNING, qv::IDCANCEL, false},
      {4, 1, qv::MB_OKCANCEL | qv::MB_ICONERROR, qv::IDOK, true},
      {9, 7, qv::MB_OK, qv::IDOK, true},
  };
  for (const Case& c : cases) {
    qv::ClearRecordedMessageBoxes();
    src->m_ints[2] = c.icon;
    src->m_ints[3] = c.type;
    // Queued before the trigger, because the box is asked and answered inside that call.
    qv::QueueMessageBoxAnswer(c.answer);
    box->L2R_TriggerId(box->NewChangeId(), 0);
    ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(qv::RecordedMessageBoxes()[0].caption, "");
    EXPECT_EQ(qv::RecordedMessageBoxes()[0].flags, c.flags) << c.icon << " " << c.type;
    EXPECT_EQ(box->R2L_GetBoolean(box->NewChangeId(), 0), c.result) << c.icon << " " << c.type;
  }
}

TEST_F(Dialogs, MessageLogLinesAndClear) {
  auto* log = static_cast<CInstMsgLog*>(Make(68));
  Sink* sink = MakeSink(2);
  Link(log, 0, sink, 0);
  Link(log, 1, sink, 1);
  log->L2R_TriggerId(41, 0);
  log->R2L_Redraw(42, 0);
  log->R2L_Redraw(43, 1);  // only the view output logs
  EXPECT_EQ(log->R2L_GetString(1, 1), "L2R_Trigger(41,0)\r\nR2L_Invalidate(42,0)\r\n");
  // The trigger is passed on as t0, and the two logged lines account for the two t1 events. The
  // redraw with id 43 adds neither a line nor an event.
  EXPECT_EQ(sink->events, (std::vector<std::string>{"t0", "t1", "t1"}));
  // A trigger on input 1 empties the text and announces that on output 1, without a t0.
  log->L2R_TriggerId(44, 1);
  EXPECT_EQ(log->R2L_GetString(1, 1), "");
  EXPECT_EQ(sink->events.back(), "t1");
}

TEST_F(Dialogs, TriggerButtonHitAreaAndPress) {
  auto* b = static_cast<CInstButtonTrigger*>(Make(17));
  Sink* sink = MakeSink(1);
  Link(b, 0, sink, 0);
  struct Case {
    float x, y;
    bool hit;
  } cases[] = {{1, 2, true}, {3, 4, true}, {2, 3, true}, {0.9f, 3, false}, {3.1f, 3, false},
               {2, 1.9f, false}, {2, 4.1f, false}};
  // The hit area runs from 1 to 3 across and from 2 to 4 down, and both ends belong to it: (1, 2)
  // and (3, 4) hit, while 0.9 and 3.1 miss.
  for (const Case& c : cases) EXPECT_EQ(b->PanelHitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
  // Same position as the press below but another message kind, so it is the kind that decides
  // whether the trigger is sent.
  CMouseMsg move(CMouseMsg::LeftDown + 4, 2, 3, 8);
  b->OnPanelEvent(&move);
  EXPECT_TRUE(sink->events.empty());
  CMouseMsg press(CMouseMsg::LeftDown, 2, 3, 8);
  b->OnPanelEvent(&press);
  EXPECT_EQ(sink->events.size(), 1u);
  // Without a binding a property trigger sends nothing.
  b->OnPropertyTrigger(b->NewChangeId(), 0);
  EXPECT_EQ(sink->events.size(), 1u);
  // Records of file versions up to 58 hold nothing.
  qv::CMemFile f;
  // Two nonzero bytes are on offer. If version 58 read them, m_shown would not stay 0.
  f.Write("\x01\x01", 2);
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  b->LoadProperties(ar, 58);
  EXPECT_EQ(b->m_shown, 0);
}

TEST_F(Dialogs, CataloguePinsAndNames) {
  struct Case {
    int id;
    const char* name;
    int ins, outs;
  } cases[] = {{17, "Trigger Button", 0, 1}, {18, "Message Box", 5, 1}, {68, "Message Log", 2, 2},
               {70, "GUI Test", 2, 2},       {103, "File Dialog", 7, 3}, {171, "Colour Dialog", 3, 3}};
  // The other tests link pins by index, so these counts are the limits of the indexes they may
  // use: the file dialog's inputs run from 0 to 6 and its outputs from 0 to 2.
  for (const Case& c : cases) {
    CInst* i = Make(c.id);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->GetTypeName(), c.name);
    EXPECT_EQ(int(i->m_inputs.size()), c.ins) << c.id;
    EXPECT_EQ(int(i->m_outputs.size()), c.outs) << c.id;
  }
}
