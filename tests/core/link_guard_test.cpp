// The loop guard of links: trigger and pull feedback, freezing, thawing, the module mark,
// the multi-send depth, mouse capture paths and detach/reattach bookkeeping.
#include <gtest/gtest.h>

#include "core/mousemsg.h"
#include "core/synth.h"
#include "inst_test_util.h"

using namespace coretest;

namespace {

// Relays every trigger at input 0 to output 0 while `relay` is set, counting deliveries.
class Relay : public CInst {
 public:
  Relay(CInstCustom* parent, CSymbol* s) : CInst(nullptr, parent, s, 0, 0) {}
  void L2R_TriggerId(int changeId, int in) override {
    ++deliveries;
    maxDepth = std::max(maxDepth, ++depth);
    if (relay) Output(0)->Send(changeId);
    --depth;
  }
  // A float pull that loops back through its own input.
  float R2L_GetFloat(int changeId, int) override {
    ++floatAsks;
    return Input(1)->GetFloat(changeId) + 1.0f;
  }
  CFloatArray* R2L_GetFloatArray(int changeId, int) override {
    ++arrayAsks;
    if (loopArrays) Input(2)->GetFloatArray(changeId);
    return &arr;
  }
  int deliveries = 0, depth = 0, maxDepth = 0, floatAsks = 0, arrayAsks = 0;
  bool relay = true, loopArrays = true;
  CFloatArray arr{1.0f};
};

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
    sym = KeepSymbol(MakeSymbol(600, {ConnType::Trigger, ConnType::Float, ConnType::FloatArray},
                                {ConnType::Trigger, ConnType::Float, ConnType::FloatArray}));
  }
  void TearDown() override { SetLinkGuardMode(1000); }
  CSymbol* sym = nullptr;
};

struct ModeCase { int mode; int delivered; };
class TriggerLoop : public GuardTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TriggerLoop, DeliversUpToLimitPlusAllowanceAndMarksTheModules) {
  SetLinkGuardMode(GetParam().mode);
  TestModule root;
  auto* inner = new TestModule(nullptr, &root);
  root.AddChild(inner);
  auto* r = inner->Add<Relay>(sym);
  CLink* loop = inner->Connect(r, 0, r, 0);

  r->Output(0)->Send(1);
  EXPECT_EQ(r->deliveries, GetParam().delivered);
  EXPECT_EQ(loop->m_pushDepth, 0);
  EXPECT_TRUE(loop->m_flags & CLink::kFrozenOnPush);
  EXPECT_TRUE(inner->InfiniteLoop());
  EXPECT_TRUE(root.InfiniteLoop());

  // A later message that does not loop thaws the link and clears the marks.
  r->relay = false;
  r->deliveries = 0;
  r->Output(0)->Send(2);
  EXPECT_EQ(r->deliveries, 1);
  EXPECT_FALSE(loop->m_flags & CLink::kFrozen);
  EXPECT_FALSE(inner->InfiniteLoop());
  EXPECT_FALSE(root.InfiniteLoop());
}

INSTANTIATE_TEST_SUITE_P(Modes, TriggerLoop,
                         ::testing::Values(ModeCase{1000, 20}, ModeCase{0, 20}, ModeCase{1, 1009}));

// A loop of many links nests the limit times its length: 400 components in a ring (400,000
// nested passes under the limit of 1000) would run the stack out long before a link reached
// its limit. Where the stack would not hold more, the link there freezes at once: the trigger
// and the pull come back, the counters are all down, a link is frozen and the module marked,
// and later triggers that do not loop thaw them.
TEST_F(GuardTest, LongLoopsFreezeBeforeTheStackRunsOut) {
  SetLinkGuardMode(1);
  ASSERT_EQ(LinkGuard().limit, 1000);
  const int n = 400;
  TestModule m;
  std::vector<Relay*> ring;
  for (int i = 0; i < n; ++i) ring.push_back(m.Add<Relay>(sym));
  std::vector<CLink*> links;
  for (int i = 0; i < n; ++i)
    for (int pin : {0, 1}) links.push_back(m.Connect(ring[size_t(i)], pin, ring[size_t((i + 1) % n)], pin));
  auto frozen = [&](uint8_t flag) {
    int k = 0;
    for (CLink* l : links) k += (l->m_flags & flag) != 0;
    return k;
  };
  auto settled = [&] {
    for (CLink* l : links)
      if (l->m_pushDepth || l->m_pullDepth) return false;
    return true;
  };

  ring[0]->Output(0)->Send(1);
  EXPECT_GT(ring[0]->deliveries, 1) << "the trigger went round";
  EXPECT_LT(ring[0]->deliveries, 1000) << "and stopped before any link reached its limit";
  EXPECT_TRUE(settled());
  EXPECT_GE(frozen(CLink::kFrozenOnPush), 1);
  EXPECT_TRUE(m.InfiniteLoop());

  const float v = ring[0]->Input(1)->GetFloat(2);
  EXPECT_GT(v, float(n)) << "the pull went round";
  EXPECT_TRUE(settled());
  EXPECT_GE(frozen(CLink::kFrozenOnPull), 1);

  // Messages that do not loop pass every link again and thaw them.
  for (Relay* r : ring) r->relay = false;
  for (int i = 0; i < n; ++i) ring[size_t(i)]->Output(0)->Send(10 + i);
  EXPECT_EQ(frozen(CLink::kFrozenOnPush), 0);
}

TEST_F(GuardTest, ModeSettings) {
  SetLinkGuardMode(1);
  EXPECT_EQ(LinkGuard().limit, 1000);
  EXPECT_EQ(LinkGuard().allowance, 10);
  SetLinkGuardMode(1000);
  EXPECT_EQ(LinkGuard().limit, 20);
  EXPECT_EQ(LinkGuard().allowance, 1);
}

TEST_F(GuardTest, FloatPullLoopYieldsZeroPastTheLimitAndThaws) {
  SetLinkGuardMode(1000);
  TestModule m;
  auto* r = m.Add<Relay>(sym);
  auto* sink = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Float}, {})));
  CLink* loop = m.Connect(r, 1, r, 1);
  m.Connect(r, 1, sink, 0);
  // Levels 1..20 pass (each adds 1), level 21 answers 0.0 through the link.
  float v = sink->Input(0)->GetFloat(1);
  EXPECT_FLOAT_EQ(v, 21.0f);
  EXPECT_TRUE(loop->m_flags & CLink::kFrozenOnPull);
  EXPECT_TRUE(m.InfiniteLoop());
  EXPECT_EQ(loop->m_pullDepth, 0);
  // A later pull through the link that is not nested thaws it.
  auto* plain = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float})));
  plain->f = 5;
  loop->SetStart(plain->Output(0));
  EXPECT_FLOAT_EQ(r->Input(1)->GetFloat(3), 5.0f);
  EXPECT_FALSE(loop->m_flags & CLink::kFrozen);
  EXPECT_FALSE(m.InfiniteLoop());
}

TEST_F(GuardTest, ArrayPullLoopAsksOneLevelMoreAndFreezesOnce) {
  SetLinkGuardMode(1000);
  TestModule m;
  auto* r = m.Add<Relay>(sym);
  CLink* loop = m.Connect(r, 2, r, 2);
  CFloatArray* a = r->Input(2)->GetFloatArray(1);
  EXPECT_EQ(a, &r->arr);
  EXPECT_EQ(r->arrayAsks, 21);  // levels 1..21 ask, level 22 yields null
  EXPECT_TRUE(loop->m_flags & CLink::kFrozenOnPull);
  EXPECT_EQ(loop->m_pullDepth, 0);
  r->loopArrays = false;
  r->Input(2)->GetFloatArray(2);
  EXPECT_FALSE(loop->m_flags & CLink::kFrozenOnPull);
}

TEST_F(GuardTest, MultiSendDepthIsRaisedOnlyForSeveralLinks) {
  CSynth synth;
  TestModule m(&synth);
  struct Probe : ValueComp {
    using ValueComp::ValueComp;
    void L2R_TriggerId(int id, int in) override {
      seen.push_back(GetSynth()->m_multiSendDepth);
      ValueComp::L2R_TriggerId(id, in);
    }
    std::vector<int> seen;
  };
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Trigger})));
  auto* a = m.Add<Probe>(KeepSymbol(MakeSymbol(500, {ConnType::Trigger}, {})));
  auto* b = m.Add<Probe>(KeepSymbol(MakeSymbol(500, {ConnType::Trigger}, {})));
  m.Connect(src, 0, a, 0);
  src->Output(0)->Send(5);
  EXPECT_EQ(a->seen, std::vector<int>{0});
  m.Connect(src, 0, b, 0);
  src->Output(0)->Send(6);
  EXPECT_EQ(a->seen.back(), 1);
  EXPECT_EQ(b->seen.back(), 1);
  EXPECT_EQ(synth.m_multiSendDepth, 0);
}

TEST_F(GuardTest, MouseGoesLastLinkFirstAndStopsWhenHandled) {
  TestModule m;
  struct Taker : ValueComp {
    using ValueComp::ValueComp;
    void L2R_Mouse(int, CMouseMsg* msg, int) override {
      ++hits;
      // A receiver that takes the message marks it handled and stops it (as a Mouse Area
      // does after a handled message): the output stops at the stop flag alone.
      if (take) {
        msg->SetHandled();
        msg->m_stop = 1;
      }
    }
    int hits = 0;
    bool take = false;
  };
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Mouse})));
  auto* a = m.Add<Taker>(KeepSymbol(MakeSymbol(500, {ConnType::Mouse}, {})));
  auto* b = m.Add<Taker>(KeepSymbol(MakeSymbol(500, {ConnType::Mouse}, {})));
  m.Connect(src, 0, a, 0);
  CLink* lb = m.Connect(src, 0, b, 0);
  b->take = true;
  CMouseMsg press(CMouseMsg::LeftDown, 1, 1, 8);
  src->Output(0)->MouseEvent2(1, &press);
  EXPECT_EQ(b->hits, 1);
  EXPECT_EQ(a->hits, 0);
  // Captured kinds pass only links on the capture path; a press clears the mark.
  b->take = false;
  CMouseMsg up(CMouseMsg::LeftUpCaptured, 1, 1, 8);
  src->Output(0)->MouseEvent2(2, &up);
  EXPECT_EQ(b->hits, 1);
  lb->AttachView(3);
  EXPECT_TRUE(lb->m_flags & CLink::kCapturePath);
  src->Output(0)->MouseEvent2(4, &up);
  EXPECT_EQ(b->hits, 2);
  CMouseMsg press2(CMouseMsg::LeftDown, 1, 1, 8);
  src->Output(0)->MouseEvent2(5, &press2);
  EXPECT_FALSE(lb->m_flags & CLink::kCapturePath);
}

TEST_F(GuardTest, DeactivatedFrozenLinkFiresOneTriggerAndKeepsItsFlags) {
  CSynth synth;
  TestModule m(&synth);
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::String})));
  auto* dst = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::String}, {})));
  CLink* l = m.Connect(src, 0, dst, 0);
  l->m_flags |= CLink::kFrozenOnPush;
  m.m_flags |= 0x20;
  dst->triggers.clear();
  src->pulls = 0;
  l->Deactivate(true);
  // The input's relink sends nothing (no links left), then one trigger for the frozen link.
  ASSERT_EQ(dst->triggers.size(), 1u);
  EXPECT_EQ(src->pulls, 1);
  EXPECT_TRUE(l->m_flags & CLink::kFrozenOnPush);
  EXPECT_EQ(l->m_flags & 0x03, 0x03);
  EXPECT_TRUE(m.m_links.empty());
  EXPECT_FALSE(m.InfiniteLoop());  // re-derived without the switched-off link
  l->Activate();
  EXPECT_EQ(l->m_flags & 0x03, 0);
  EXPECT_EQ(m.m_links.size(), 1u);
  EXPECT_TRUE(m.InfiniteLoop());
}

TEST_F(GuardTest, DetachAndReattachKeepPositions) {
  CSynth synth;
  TestModule m(&synth);
  auto* src = m.Add<ValueComp>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Float})));
  std::vector<ValueComp*> dst;
  std::vector<CLink*> links;
  for (int k = 0; k < 3; ++k) {
    dst.push_back(m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Float}, {}))));
    links.push_back(m.Connect(src, 0, dst.back(), 0));
  }
  dst[1]->Detach();
  EXPECT_EQ(src->Output(0)->GetLinkCount(), 2);
  EXPECT_EQ(dst[1]->Input(0)->GetLinkCount(), 1);
  EXPECT_EQ(m.m_links.size(), 2u);
  EXPECT_TRUE(links[1]->m_flags & CLink::kInactiveFromInput);
  dst[1]->Reattach();
  EXPECT_EQ(src->Output(0)->GetLink(1), links[1]);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(src->Output(0)->GetLink(k)->m_outputPosition, k);
  EXPECT_EQ(m.m_links.size(), 3u);
  // Destroying a detached component's input does not ask the start to remove the link again.
  dst[2]->Detach();
  auto& ch = m.m_children;
  ch.erase(std::find(ch.begin(), ch.end(), dst[2]));
  delete dst[2];
  EXPECT_EQ(src->Output(0)->GetLinkCount(), 2);
}

TEST_F(GuardTest, CompileCollectionCrossesALinkOnce) {
  TestModule m;
  struct Collect : ValueComp {
    using ValueComp::ValueComp;
    void L2R_GetCompileInsts(int, CInstList* list, int) override { list->push_back(this); }
    void R2L_GetCompileInsts(int, CInstList* list, int) override { list->push_back(this); }
  };
  auto* a = m.Add<Collect>(KeepSymbol(MakeSymbol(501, {}, {ConnType::Poly})));
  auto* b = m.Add<Collect>(KeepSymbol(MakeSymbol(500, {ConnType::Poly}, {})));
  CLink* l = m.Connect(a, 0, b, 0);
  CInstList list;
  l->L2R_GetCompileInsts(7, &list);
  l->L2R_GetCompileInsts(7, &list);
  l->R2L_GetCompileInsts(7, &list);
  EXPECT_EQ(list, CInstList{b});  // the link is crossed once for pass id 7
  l->L2R_GetCompileInsts(8, &list);
  EXPECT_EQ(list.size(), 2u);
}

}  // namespace

namespace {

TEST(LinkSaveTest, LinksTouchingAModuleLeftOutOfTheSaveAreMarked) {
  EnsureLibrary();
  InstallTestModuleHooks();
  TestModule root;
  auto* child = new TestModule(nullptr, &root);
  root.AddChild(child);
  // Give the child module one output connector by hand.
  child->m_outputs.push_back(new CInstOutput(child, 4, 1));
  child->m_outputs.back()->SetPin(GetOutputPinTemplate(ConnType::Float));
  auto* sink = root.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::Float}, {})));
  CLink* l = root.Connect(child, 0, sink, 0);
  EXPECT_FALSE(l->TouchesUnsavedModule());
  child->m_flags |= 0x02;
  EXPECT_TRUE(l->TouchesUnsavedModule());
}

}  // namespace
