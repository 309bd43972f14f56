// Neutral defaults of the component protocol and the link-order rules of connectors.
#include <gtest/gtest.h>

#include "core/mousemsg.h"
#include "core/quietrelinks.h"
#include "core/synth.h"
#include "inst_test_util.h"
#include "platform/msgbox.h"

using namespace coretest;

namespace {

class Plain : public CInst {
 public:
  Plain(CInstCustom* parent, CSymbol* s) : CInst(nullptr, parent, s, 0, 0) {}
};

TEST(ProtocolTest, NeutralDefaults) {
  EnsureLibrary();
  InstallTestModuleHooks();
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  TestModule m;
  auto* c = m.Add<Plain>(nullptr);
  EXPECT_EQ(c->R2L_GetFloat(1, 0), 0.0f);
  EXPECT_EQ(c->R2L_GetInt(1, 0), 0);
  EXPECT_FALSE(c->R2L_GetBoolean(1, 0));
  EXPECT_EQ(c->R2L_GetString(1, 0), "");
  EXPECT_EQ(c->R2L_GetFloatArray(1, 0), nullptr);
  EXPECT_EQ(c->R2L_GetStringArray(1, 0), nullptr);
  EXPECT_EQ(c->R2L_GetArea(1, 0), nullptr);
  EXPECT_EQ(c->R2L_GetZTBitmap(1, 0), nullptr);
  EXPECT_EQ(c->R2L_BusGetFloat("name", 1, 0), 0.0f);
  EXPECT_EQ(c->R2L_BusGetString("name", 1, 0), "");
  EXPECT_EQ(c->L2R_GetMouseCursor(1, 0, 0, 0), -1);
  EXPECT_EQ(c->GetPanelItemAt(0, 0), -1);
  EXPECT_EQ(c->GetTypeName(), "");
  EXPECT_EQ(c->GetHelpText(), "");
  EXPECT_TRUE(c->WantsLinkChangeTrigger(0));
  EXPECT_FALSE(c->IsModule());
  EXPECT_EQ(c->GetModeCount(), 2);
  EXPECT_EQ(c->GetModeId(0), 1);
  EXPECT_EQ(c->GetModeId(1), 2);
  EXPECT_EQ(c->GetModeId(2), 0);
  c->L2R_TriggerId(1, 0);
  EXPECT_TRUE(c->IsHighLevel());  // no symbol
  EXPECT_FALSE(c->HasTag("sup"));
  std::unique_ptr<CStringArray> data(c->GetData());
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->empty());
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error: GetData");
  c->Draw(nullptr, 8);  // no symbol: nothing
}

TEST(ProtocolTest, HighLevelClassification) {
  EnsureLibrary();
  TestModule m;
  CSymbol* low = KeepSymbol(MakeSymbol(700, {ConnType::Float}, {ConnType::FloatArray}));
  CSymbol* high = KeepSymbol(MakeSymbol(701, {ConnType::Float, ConnType::Poly}, {ConnType::String}));
  CSymbol* tagged = KeepSymbol(MakeSymbol(702, {}, {ConnType::View}));
  tagged->AddTag("high");
  CSymbol* maths = KeepSymbol(MakeSymbol(703, {}, {ConnType::Float}));
  maths->AddTag("Maths");
  EXPECT_FALSE(m.Add<Plain>(low)->IsHighLevel());
  EXPECT_TRUE(m.Add<Plain>(high)->IsHighLevel());
  EXPECT_TRUE(m.Add<Plain>(tagged)->IsHighLevel());
  EXPECT_FALSE(m.Add<Plain>(maths)->IsHighLevel());
}

TEST(ProtocolTest, LinkOrderRules) {
  EnsureLibrary();
  InstallTestModuleHooks();
  TestModule m;
  auto* dst = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::String}, {})));
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::String})));
  CInstInput* in = dst->Input(0);
  std::vector<CLink*> l;
  for (int k = 0; k < 3; ++k) l.push_back(m.Connect(src, 0, dst, 0));
  // A sorted add with a position equal to an existing link's goes after it.
  auto* extra = new CLink(AsHandle(&m));
  m.m_links.push_back(extra);
  extra->m_inputPosition = 1;
  extra->m_pEnd = in;
  in->AddLink(extra, false, true);
  EXPECT_EQ(in->GetLink(2), extra);
  EXPECT_EQ(in->GetLink(1), l[1]);
  // Removing renumbers from 0.
  in->RemoveLink(l[0]);
  for (int k = 0; k < in->GetLinkCount(); ++k) EXPECT_EQ(in->GetLink(k)->m_inputPosition, k);
  // Reinsertion beyond the end appends and renumbers.
  l[0]->m_inputPosition = 200;
  in->InsertLinkAtPosition(l[0]);
  EXPECT_EQ(in->GetLink(3), l[0]);
  EXPECT_EQ(l[0]->m_inputPosition, 3);
  // At a position: inserted there.
  in->RemoveLink(l[0]);
  l[0]->m_inputPosition = 0;
  in->InsertLinkAtPosition(l[0]);
  EXPECT_EQ(in->GetLink(0), l[0]);
  in->RemoveLink(extra);
  extra->m_pEnd = nullptr;
  // Without an engine, ReLink does nothing.
  dst->triggers.clear();
  EXPECT_EQ(in->ReLink(), 0);
  EXPECT_TRUE(dst->triggers.empty());
}

TEST(ProtocolTest, RelinkTriggersNonStreamInputsWithAnEngine) {
  EnsureLibrary();
  InstallTestModuleHooks();
  CSynth synth;
  TestModule m(&synth);
  struct Picky : ValueComp {
    using ValueComp::ValueComp;
    bool WantsLinkChangeTrigger(int in) override { return in == 0; }
    void AdoptInputType(int in) override { adopted.push_back(in); }
    std::vector<int> adopted;
  };
  auto* dst = m.Add<Picky>(KeepSymbol(MakeSymbol(500, {ConnType::Float, ConnType::Float, ConnType::Poly}, {})));
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float, ConnType::Poly})));
  m.Connect(src, 0, dst, 0);
  m.Connect(src, 0, dst, 1);
  m.Connect(src, 1, dst, 2);
  dst->triggers.clear();
  for (int k = 0; k < 3; ++k) dst->Input(k)->ReLink();
  ASSERT_EQ(dst->triggers.size(), 1u);  // only input 0 asks for it; the Poly input never
  EXPECT_EQ(dst->triggers[0].second, 0);
  EXPECT_EQ(dst->adopted, (std::vector<int>{0, 1, 2}));
  // Inside a quiet scope (undo, redo, Make Module) the input still adopts its type, untriggered.
  {
    QuietRelinks quiet;
    { QuietRelinks nested; }
    dst->Input(0)->ReLink();
  }
  EXPECT_EQ(dst->triggers.size(), 1u);
  EXPECT_EQ(dst->adopted, (std::vector<int>{0, 1, 2, 0}));
  dst->Input(0)->ReLink();
  EXPECT_EQ(dst->triggers.size(), 2u);
}

// A component taken out (Detach) is not triggered through its own inputs; the far end of
// each of its links still re-reads as after any link change. Put back (Reattach), it only
// restores what was there: neither it nor a far end is triggered.
TEST(ProtocolTest, DetachAndReattachTriggerOnlyTheOtherEnds) {
  EnsureLibrary();
  InstallTestModuleHooks();
  CSynth synth;
  TestModule m(&synth);
  auto* a = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Trigger})));
  auto* b = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Trigger})));
  auto* mid = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Trigger}, {ConnType::Trigger})));
  auto* end = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Trigger}, {})));
  m.Connect(a, 0, mid, 0);
  m.Connect(b, 0, mid, 0);
  m.Connect(mid, 0, end, 0);
  m.Connect(b, 0, end, 0);
  struct Case {
    CInst* moved;
    size_t midTriggers, endTriggers;
  } cases[] = {{mid, 0, 1}, {a, 1, 0}};  // mid: its own input stays quiet; a: mid is the other end
  for (const Case& c : cases) {
    mid->triggers.clear();
    end->triggers.clear();
    c.moved->Detach();
    EXPECT_EQ(mid->triggers.size(), c.midTriggers);
    EXPECT_EQ(end->triggers.size(), c.endTriggers);
    c.moved->Reattach();
    EXPECT_EQ(mid->triggers.size(), c.midTriggers);
    EXPECT_EQ(end->triggers.size(), c.endTriggers);
  }
}

TEST(ProtocolTest, SendSurvivesALinkRemovedByItsReceiver) {
  EnsureLibrary();
  InstallTestModuleHooks();
  CSynth synth;
  TestModule m(&synth);
  struct Cutter : ValueComp {
    using ValueComp::ValueComp;
    void L2R_TriggerId(int id, int in) override {
      ValueComp::L2R_TriggerId(id, in);
      if (cut) {
        CLink* l = cut;
        cut = nullptr;
        l->SetStart(nullptr);
      }
    }
    CLink* cut = nullptr;
  };
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Trigger})));
  auto* a = m.Add<Cutter>(KeepSymbol(MakeSymbol(500, {ConnType::Trigger}, {})));
  auto* b = m.Add<Cutter>(KeepSymbol(MakeSymbol(500, {ConnType::Trigger}, {})));
  CLink* la = m.Connect(src, 0, a, 0);
  m.Connect(src, 0, b, 0);
  a->cut = la;
  src->Output(0)->Send(3);
  EXPECT_EQ(synth.m_multiSendDepth, 0);
  EXPECT_EQ(a->triggers.size(), 1u);
  EXPECT_EQ(src->Output(0)->GetLinkCount(), 1);
}

}  // namespace
