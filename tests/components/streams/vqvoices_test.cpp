// Voices (486), driven the way the partner host drives it (TriggerVoice / ReleaseVoice) with a
// stand-in receiver that gives each new voice a lane: a voice for a repeated pitch is taken
// over, the oldest voice is stolen at the voice limit (retrigger or update by flag), a stolen
// voice is held while the hold flag is on and comes back when a playing voice is released,
// and the host hears of every voice that ends.
#include <cstring>
#include <memory>

#include "components/streams/soundprocess.h"
#include "components/streams/vqvoices.h"
#include "core/inst_output.h"
#include "platform/msgbox.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

struct VoiceEvent {
  char kind;  // N new, R release, T retrigger, U update
  int32_t id;
  int velocity;
  bool operator==(const VoiceEvent& o) const { return kind == o.kind && id == o.id && velocity == o.velocity; }
};

// Takes voice events; a new voice gets the next lane of its processes.
class LaneGiver : public CInst {
 public:
  LaneGiver(CSynth* s, CInstCustom* parent, CSymbol* sym) : CInst(nullptr, parent, sym, 0, 0), synth(s) {}
  ~LaneGiver() override {
    for (CSoundProcess* p : procs) delete p;
  }
  void VoiceHookA(QvWord, QvWord id, QvWord, QvWord, QvWord, QvWord vel, QvWord src, int) override {
    events.push_back({'N', int32_t(id), int(vel)});
    auto* owner = static_cast<CInstVQVoices*>(reinterpret_cast<CInst*>(src));
    if (procs.empty() || lane == 4) {
      procs.push_back(new CSoundProcess(synth, 8192));
      procs.back()->m_pOwner = owner;
      lane = 0;
    }
    procs.back()->m_voiceId[lane] = int32_t(id);
    owner->AttachProcess(procs.back(), lane, int32_t(id));
    ++lane;
  }
  void VoiceHookB(QvWord, QvWord id, int) override { events.push_back({'R', int32_t(id), 0}); }
  void VoiceHookC(QvWord, QvWord id, QvWord, QvWord, QvWord, QvWord vel, int) override {
    events.push_back({'T', int32_t(id), int(vel)});
  }
  void VoiceHookD(QvWord, QvWord id, QvWord, QvWord, QvWord, QvWord vel, int) override {
    events.push_back({'U', int32_t(id), int(vel)});
  }
  CSynth* synth;
  int lane = 0;
  std::vector<CSoundProcess*> procs;
  std::vector<VoiceEvent> events;
};

// A host parameter block: initial pitch, value B, volume, pitch in cents.
struct Params {
  uint8_t b[32] = {};
  explicit Params(float note, float volume = 1.0f) {
    const float cents = (note - 72.0f) * 100.0f, vb = 0.5f;
    std::memcpy(b + 8, &note, 4);
    std::memcpy(b + 20, &vb, 4);
    std::memcpy(b + 24, &volume, 4);
    std::memcpy(b + 28, &cents, 4);
  }
};

class PartnerVoices : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    vs = dynamic_cast<CInstVQVoices*>(Make(486));
    ASSERT_NE(vs, nullptr);
    rx = new LaneGiver(synth.get(), M(), coretest::KeepSymbol(coretest::MakeSymbol(9931, {ConnType::Voices}, {})));
    module->AddChild(rx);
    Link(vs, 0, rx, 0);
    for (int i = 1; i < vs->GetInputCount() && i < 6; ++i) {
      inputs[i] = new coretest::ValueComp(
          M(), coretest::KeepSymbol(coretest::MakeSymbol(9940 - i, {}, {vs->Input(i)->GetType()})));
      module->AddChild(inputs[i]);
      Link(inputs[i], 0, vs, i);
    }
    vs->SetHostCallback(
        [](void* ctx, int32_t tag, int32_t flag) { static_cast<PartnerVoices*>(ctx)->told.push_back({tag, flag}); }, this);
  }
  void Limit(int n) { inputs[1]->i = n; }
  void Flag(int in, bool on) { inputs[in]->b = on; }
  std::vector<int32_t> Playing() const {
    std::vector<int32_t> ids;
    for (VQVoice* v : vs->Voices()) ids.push_back(v->id);
    return ids;
  }
  CInstVQVoices* vs = nullptr;
  LaneGiver* rx = nullptr;
  coretest::ValueComp* inputs[6] = {};
  std::vector<std::pair<int32_t, int32_t>> told;
};

TEST_F(PartnerVoices, ConnectorsAndANewVoicePerTrigger) {
  ASSERT_GE(vs->GetInputCount(), 6);
  Limit(0);  // no limit
  Params a(60), b(62), c(64);
  VQVoice* va = vs->TriggerVoice(a.b, 1);
  VQVoice* vb = vs->TriggerVoice(b.b, 2);
  VQVoice* vc = vs->TriggerVoice(c.b, 3);
  ASSERT_TRUE(va && vb && vc);
  EXPECT_EQ(Playing(), (std::vector<int32_t>{va->id, vb->id, vc->id}));
  EXPECT_EQ(rx->events, (std::vector<VoiceEvent>{{'N', va->id, 127}, {'N', vb->id, 127}, {'N', vc->id, 127}}));
  // Each voice sits on its own lane of the receiver's process.
  EXPECT_EQ(va->lane, 0);
  EXPECT_EQ(vc->lane, 2);
  EXPECT_EQ(va->process, vc->process);
  // A release is sent on; the lane's end reaches the host.
  vs->ReleaseVoice(vb);
  EXPECT_EQ(rx->events.back(), (VoiceEvent{'R', vb->id, 0}));
  EXPECT_EQ(vb->state, -1);
  EXPECT_TRUE(told.empty());
}

// At the limit the oldest voice gives its lane to the new one: by retrigger with input 3 on,
// by update otherwise; without the hold flag (input 2) it ends and the host is told.
TEST_F(PartnerVoices, StealingTheOldestAtTheLimit) {
  struct Row {
    bool retrigger;
    char kind;
  } rows[] = {{true, 'T'}, {false, 'U'}};
  for (const Row& r : rows) {
    for (VQVoice* v : std::vector<VQVoice*>(vs->Voices())) vs->KillVoice(v);
    rx->events.clear();
    told.clear();
    Limit(2);
    Flag(2, false);
    Flag(3, r.retrigger);
    Params a(60), b(62), c(64, 0.5f);
    VQVoice* va = vs->TriggerVoice(a.b, 11);
    VQVoice* vb = vs->TriggerVoice(b.b, 12);
    ASSERT_TRUE(va && vb);
    CSoundProcess* lanesOwner = va->process;
    const int lane = va->lane;
    const int32_t oldId = va->id;
    VQVoice* vc = vs->TriggerVoice(c.b, 13);  // va is stolen
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(Playing(), (std::vector<int32_t>{vb->id, vc->id})) << r.kind;
    EXPECT_EQ(rx->events.back(), (VoiceEvent{r.kind, oldId, 64})) << r.kind;
    EXPECT_EQ(vc->process, lanesOwner) << r.kind;
    EXPECT_EQ(vc->lane, lane) << r.kind;
    EXPECT_EQ(lanesOwner->m_voiceId[lane], vc->id) << r.kind;  // the lane table follows
    EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{11, 0}})) << r.kind;
    EXPECT_TRUE(vs->Held().empty()) << r.kind;
  }
}

// With the hold flag a stolen voice waits on the stack; releasing a playing voice hands its
// lane back to the most recently held one (retrigger with input 4 on), and the released one
// ends. A held voice released by the host leaves the stack.
TEST_F(PartnerVoices, HoldingAndReuse) {
  Limit(2);
  Flag(2, true);
  Flag(4, true);
  Params a(60), b(62), c(64), d(65);
  VQVoice* va = vs->TriggerVoice(a.b, 21);
  VQVoice* vb = vs->TriggerVoice(b.b, 22);
  VQVoice* vc = vs->TriggerVoice(c.b, 23);  // va held
  ASSERT_TRUE(va && vb && vc);
  ASSERT_EQ(vs->Held().size(), 1u);
  EXPECT_EQ(vs->Held().back(), va);
  EXPECT_EQ(va->process, nullptr);
  EXPECT_TRUE(told.empty());
  VQVoice* vd = vs->TriggerVoice(d.b, 24);  // vb held on top of va
  ASSERT_NE(vd, nullptr);
  EXPECT_EQ(vs->Held(), (std::vector<VQVoice*>{va, vb}));
  // Releasing vd gives its lane back to vb (the last held), retriggered at vb's velocity.
  CSoundProcess* p = vd->process;
  const int lane = vd->lane;
  const int32_t vdId = vd->id;
  vs->ReleaseVoice(vd);
  EXPECT_EQ(rx->events.back(), (VoiceEvent{'T', vdId, 127}));
  EXPECT_EQ(vb->process, p);
  EXPECT_EQ(vb->lane, lane);
  EXPECT_EQ(p->m_voiceId[lane], vb->id);
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{24, 0}}));
  EXPECT_EQ(Playing(), (std::vector<int32_t>{vc->id, vb->id}));
  EXPECT_EQ(vs->Held(), (std::vector<VQVoice*>{va}));
  // The host releases the held va: it leaves the stack, the host is told, nothing is sent.
  const size_t sent = rx->events.size();
  vs->ReleaseVoice(va);
  EXPECT_TRUE(vs->Held().empty());
  EXPECT_EQ(told.back(), (std::pair<int32_t, int32_t>{21, 0}));
  EXPECT_EQ(rx->events.size(), sent);
  // With the stack empty a release is sent on as it is.
  vs->ReleaseVoice(vc);
  EXPECT_EQ(rx->events.back().kind, 'R');
}

// A trigger with the pitch of a playing voice takes the voice over: retriggered (its lane goes
// to the new voice) unless input 5 asks for a fast release and a fresh start.
TEST_F(PartnerVoices, ARepeatedPitchTakesTheVoiceOver) {
  Limit(0);
  Params a(60), again(60, 0.5f);
  VQVoice* first = vs->TriggerVoice(a.b, 31);
  ASSERT_NE(first, nullptr);
  const int32_t firstId = first->id;
  VQVoice* second = vs->TriggerVoice(again.b, 32);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(rx->events.back(), (VoiceEvent{'T', firstId, 64}));
  EXPECT_EQ(second->lane, 0);
  EXPECT_EQ(first->state, -2);
  Flag(5, true);
  VQVoice* third = vs->TriggerVoice(again.b, 33);
  ASSERT_NE(third, nullptr);
  const auto& ev = rx->events;
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], (VoiceEvent{'U', second->id, 0}));  // fast release of the old one
  EXPECT_EQ(ev.back(), (VoiceEvent{'N', third->id, 64}));
}

}  // namespace

namespace {

// Voices and Multi Voices in one engine: the engine names one of them its partner-host voice
// component, yet both are voice sources, and either one taken out (deleted, or its delete undone)
// leaves the voice sources and comes back; the engine's voice reset and its teardown reach no
// component that is gone.
TEST_F(PartnerVoices, TwoInOneEngineEachLeaveTheVoiceSourcesWhenTakenOut) {
  CInst* multi = Make(1019);
  ASSERT_NE(multi, nullptr);
  EXPECT_TRUE(synth->IsVoiceSource(vs));
  EXPECT_TRUE(synth->IsVoiceSource(multi));
  for (CInst* c : {static_cast<CInst*>(vs), multi}) {
    SCOPED_TRACE(c->GetTypeName());
    c->Detach();
    EXPECT_FALSE(synth->IsVoiceSource(c));
    EXPECT_NE(synth->m_pVoiceObject, static_cast<void*>(c));
    synth->ResetVoiceSources();
    c->Reattach();
    EXPECT_TRUE(synth->IsVoiceSource(c));
  }
  EXPECT_TRUE(synth->IsVoiceSource(vs));
  EXPECT_TRUE(synth->IsVoiceSource(multi));
}

}  // namespace
