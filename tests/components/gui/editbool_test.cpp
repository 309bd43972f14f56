// The Boolean box and its edit-change record.
#include "components/gui/editbool.h"
#include "core/editnotify.h"
#include "gui_fixture.h"
#include "platform/archive.h"

using namespace guitest;

namespace {
class EditView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  bool NotifyEditChange(const CEditChangeNotify& n) override {
    records.push_back(n);
    return true;
  }
  std::vector<CEditChangeNotify> records;
};
}  // namespace

class EditBool : public GuiTest {};

TEST_F(EditBool, ClickFlipsTriggersAndReportsBothTexts) {
  auto* box = static_cast<CInstEditBool*>(Make(406));
  Sink* s = MakeSink(1);
  Link(box, 0, s, 0);
  EditView view;
  engine.m_pView = &view;
  CMouseMsg press(CMouseMsg::LeftDown, 1, 1, 8);
  box->OnPanelEvent(&press);
  box->OnPanelEvent(&press);
  engine.m_pView = nullptr;
  box->OnPanelEvent(&press);  // no view: flips and triggers without a record
  EXPECT_EQ(s->events.size(), 3u);
  ASSERT_EQ(view.records.size(), 2u);
  EXPECT_EQ(view.records[0].oldText, "False");
  EXPECT_EQ(view.records[0].newText, "True");
  EXPECT_EQ(view.records[0].id, 100u);
  EXPECT_EQ(view.records[0].component, box);
  EXPECT_EQ(view.records[1].newText, "False");
  EXPECT_TRUE(box->m_value);
  EXPECT_EQ(box->m_text, "True");
  // Undo hands the old text back: the value follows it.
  box->ApplyPropertyValue({"False"});
  EXPECT_FALSE(box->m_value);
  // A trigger with input 0 unlinked sets false.
  box->SetValue(true);
  box->L2R_TriggerId(box->NewChangeId(), 0);
  EXPECT_FALSE(box->m_value);
}

TEST_F(EditBool, RecordByteOneLoadsTrue) {
  auto* box = static_cast<CInstEditBool*>(Make(406));
  box->SetValue(true);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    box->SaveProperties(ar);
  }
  f.SeekToBegin();
  auto* twin = static_cast<CInstEditBool*>(Make(406));
  qv::CArchive ar(&f, qv::CArchive::load);
  twin->LoadProperties(ar, 115);
  EXPECT_TRUE(twin->m_value);
  EXPECT_EQ(twin->m_text, "True");
  // Stream data: four lane floats, written per lane once per change id.
  int next = 16;
  twin->R2L_AllocateOffsets(5, &next, 0);
  EXPECT_EQ(twin->R2L_GetOffset(0), 16);
  EXPECT_EQ(next, 32);
  float block[8] = {};
  engine.m_pDataBase = reinterpret_cast<uint8_t*>(block) - 16;
  twin->R2L_InitData2(6, nullptr, 2, 0);
  engine.m_pDataBase = nullptr;
  EXPECT_FLOAT_EQ(block[2], 1.0f);
}

// The properties panel of the Boolean box (module resource 187): a check box whose click sends
// the opposite of the box's value back to the box; the box's own sends never come back.
TEST_F(EditBool, PropertiesPanelIsACheckBoxThatFlipsTheBox) {
  auto* box = static_cast<CInstEditBool*>(Make(406));
  Sink* s = MakeSink(1);
  Link(box, 0, s, 0);
  box->CreateBinding();
  box->m_shown = 1;
  box->CreatePropertyLink();
  ASSERT_NE(box->GetPropertyLink(), nullptr);
  CInstCustom* panel = box->GetPropertyLink()->GetPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetCaption(), "CheckBox");
  ASSERT_EQ(panel->GetInputCount(), 1);
  ASSERT_EQ(panel->GetOutputCount(), 1);
  EXPECT_EQ(panel->Input(0)->GetType(), ConnType::Boolean);
  EXPECT_EQ(panel->Output(0)->GetType(), ConnType::Boolean);
  EXPECT_NE(panel->m_pPanelComponent, nullptr);
  CInst* click = nullptr;
  for (CInst* c : panel->Contents().m_children)
    if (c->GetTypeId() == 89) click = c;
  ASSERT_NE(click, nullptr);

  // Each click flips the box and pushes its output once.
  for (bool expected : {true, false, true}) {
    click->Output(2)->Send(click->NewChangeId());
    EXPECT_EQ(box->m_value, expected);
    EXPECT_EQ(box->m_text, expected ? "True" : "False");
  }
  EXPECT_EQ(s->events.size(), 3u);
  // The box's own sends reach the panel but are not taken for clicks.
  box->ApplyPropertyValue({"False"});
  EXPECT_FALSE(box->m_value);
  box->L2R_TriggerId(box->NewChangeId(), 0);
  EXPECT_FALSE(box->m_value);
  box->ReleasePropertyLink();
}
