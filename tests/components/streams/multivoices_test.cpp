// Multi Voices (1019): layers, stealing, holding and handing back, host notices, and kills,
// driven the way the partner host would (TriggerVoice / ReleaseVoice) with a stand-in
// receiver that gives each new voice a lane.
#include <cstring>
#include <memory>

#include "components/streams/soundprocess.h"
#include "components/streams/vqvoices.h"
#include "core/inst_output.h"
#include "platform/msgbox.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

float AsFloat(QvWord w) {
  uint32_t u = uint32_t(w);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

struct Event {
  char kind;  // N new, R release, T retrigger, U update
  int32_t id;
  float note;
  int valueC, velocity;
};

// Takes voice events; a new voice gets the next lane of its processes while `take` holds.
class Receiver : public CInst {
 public:
  Receiver(CSynth* s, CInstCustom* parent, CSymbol* sym) : CInst(nullptr, parent, sym, 0, 0), synth(s) {}
  ~Receiver() override {
    for (CSoundProcess* p : procs) delete p;
  }
  void VoiceHookA(QvWord, QvWord id, QvWord note, QvWord, QvWord c, QvWord vel, QvWord src, int) override {
    events.push_back({'N', int32_t(id), AsFloat(note), int(c), int(vel)});
    if (!take) return;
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
  void VoiceHookB(QvWord, QvWord id, int) override { events.push_back({'R', int32_t(id), 0, 0, 0}); }
  void VoiceHookC(QvWord, QvWord id, QvWord note, QvWord, QvWord c, QvWord vel, int) override {
    events.push_back({'T', int32_t(id), AsFloat(note), int(c), int(vel)});
  }
  void VoiceHookD(QvWord, QvWord id, QvWord note, QvWord, QvWord c, QvWord vel, int) override {
    events.push_back({'U', int32_t(id), AsFloat(note), int(c), int(vel)});
  }
  CSynth* synth;
  bool take = true;
  int lane = 0;
  std::vector<CSoundProcess*> procs;
  std::vector<Event> events;
};

// A host parameter block: initial pitch, value B, volume, pitch in cents.
struct Params {
  uint8_t b[32] = {};
  Params(float note, float volume = 1.0f) {
    const float cents = (note - 72.0f) * 100.0f, vb = 0.5f;
    std::memcpy(b + 8, &note, 4);
    std::memcpy(b + 20, &vb, 4);
    std::memcpy(b + 24, &volume, 4);
    std::memcpy(b + 28, &cents, 4);
  }
};

class MultiVoices : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    mv = dynamic_cast<CInstVQMultiVoices*>(Make(1019));
    ASSERT_NE(mv, nullptr);
    rx = new Receiver(synth.get(), M(), coretest::KeepSymbol(coretest::MakeSymbol(9930, {ConnType::Voices}, {})));
    module->AddChild(rx);
    Link(mv, 0, rx, 0);
    for (int i = 0; i < 9; ++i) {
      inputs[i] = new coretest::ValueComp(
          M(), coretest::KeepSymbol(coretest::MakeSymbol(9920 - i, {}, {mv->Input(i)->GetType()})));
      module->AddChild(inputs[i]);
      Link(inputs[i], 0, mv, i);
    }
    inputs[0]->i = 8;
    mv->SetHostCallback(
        [](void* ctx, int32_t tag, int32_t flag) { static_cast<MultiVoices*>(ctx)->told.push_back({tag, flag}); },
        this);
  }
  void Layers(std::vector<int32_t> lo, std::vector<int32_t> hi, std::vector<int32_t> lv = {},
              std::vector<int32_t> hv = {}) {
    std::vector<int32_t>* v[] = {&lo, &hi, &lv, &hv};
    for (int k = 0; k < 4; ++k) {
      inputs[k + 1]->ia = std::make_unique<CIntArray>(*v[k]);
      mv->L2R_TriggerId(synth->m_changeId += 3, k + 1);
    }
  }
  std::vector<int> LayerTags(VQHostVoice* r) {
    std::vector<int> t;
    if (r)
      for (VQVoice* v : r->subs) t.push_back(v->layerTag);
    return t;
  }
  CInstVQMultiVoices* mv = nullptr;
  Receiver* rx = nullptr;
  coretest::ValueComp* inputs[9] = {};
  std::vector<std::pair<int32_t, int32_t>> told;
};

TEST_F(MultiVoices, LayersMatchKeyAndVelocity) {
  EXPECT_EQ(mv->GetTypeName(), "Multi Voices");
  struct Case {
    std::vector<int32_t> lo, hi, lv, hv;
    float note, volume;
    std::vector<int> want;
  } cases[] = {
      {{0, 60}, {59, 127}, {}, {}, 60, 1.0f, {1}},
      {{0, 50}, {70, 127}, {}, {}, 60, 1.0f, {0, 1}},
      {{}, {}, {}, {}, 60, 1.0f, {0}},
      {{0, 0}, {50}, {}, {}, 100, 1.0f, {1}},  // layer 1 has no high key: only its low key counts
      {{0, 0}, {127, 127}, {0, 64}, {63, 127}, 60, 0.3f, {0}},
      {{0, 0}, {127, 127}, {0, 64}, {63, 127}, 60, 0.9f, {1}},
      {{70}, {80}, {}, {}, 60, 1.0f, {}},
  };
  int32_t tag = 1;
  for (const Case& c : cases) {
    Layers(c.lo, c.hi, c.lv, c.hv);
    Params p(c.note, c.volume);
    VQHostVoice* r = mv->TriggerVoice(p.b, tag);
    EXPECT_EQ(LayerTags(r), c.want) << tag;
    if (r) mv->Kill(r);
    ++tag;
  }
  EXPECT_TRUE(mv->Voices().empty());
}

TEST_F(MultiVoices, HostHearsOnlyAfterTheLastSubVoiceEnds) {
  Layers({0, 50}, {70, 127});
  Params p(60);
  VQHostVoice* r = mv->TriggerVoice(p.b, 42);
  ASSERT_EQ(LayerTags(r), std::vector<int>({0, 1}));
  ASSERT_EQ(rx->events.size(), 2u);
  EXPECT_EQ(rx->events[0].note, 60.0f);
  EXPECT_EQ(rx->events[1].valueC, 1);
  EXPECT_EQ(rx->events[1].velocity, 127);
  mv->ReleaseVoice(r);
  ASSERT_EQ(rx->events.size(), 4u);
  EXPECT_EQ(rx->events[2].kind, 'R');
  // Lane by lane the sound process reports finished lanes to the component.
  mv->VoiceHookE(r->subs[0]->id);
  EXPECT_TRUE(told.empty());
  mv->VoiceHookE(r->subs[0]->id);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(42, 1));
  mv->Kill(r);
}

TEST_F(MultiVoices, StealingHoldingAndHandingBack) {
  inputs[0]->i = 2;     // Max
  inputs[5]->b = true;  // Hold
  inputs[7]->b = true;  // R-old
  Params a(60), b(62), c(64);
  VQHostVoice* ra = mv->TriggerVoice(a.b, 1);
  VQHostVoice* rb = mv->TriggerVoice(b.b, 2);
  ASSERT_EQ(mv->Voices().size(), 2u);
  const int32_t laneOfA = ra->subs[0]->lane;
  CSoundProcess* proc = ra->subs[0]->process;
  VQHostVoice* rc = mv->TriggerVoice(c.b, 3);
  ASSERT_NE(rc, nullptr);
  // The oldest was stolen: an update to the new note, its lane handed over, the old one held.
  EXPECT_EQ(rx->events.back().kind, 'U');
  EXPECT_EQ(rx->events.back().note, 64.0f);
  EXPECT_EQ(rc->subs[0]->process, proc);
  EXPECT_EQ(proc->m_voiceId[laneOfA], rc->subs[0]->id);
  ASSERT_EQ(mv->Held().size(), 1u);
  EXPECT_EQ(mv->Held()[0], ra->subs[0]);
  EXPECT_TRUE(told.empty());
  // Releasing the newest gives its sound back to the held note (retrigger: R-old).
  mv->ReleaseVoice(rc);
  EXPECT_EQ(rx->events.back().kind, 'T');
  EXPECT_EQ(rx->events.back().note, 60.0f);
  EXPECT_TRUE(mv->Held().empty());
  EXPECT_EQ(ra->subs[0]->process, proc);
  EXPECT_EQ(proc->m_voiceId[laneOfA], ra->subs[0]->id);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(3, 1));
  // Without Hold a stolen voice ends, and its host hears of it.
  inputs[5]->b = false;
  VQHostVoice* rd = mv->TriggerVoice(c.b, 4);
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(told.back(), std::make_pair(2, 1));
  (void)rb;
}

TEST_F(MultiVoices, AStolenOrReturnedVoiceWithoutAProcessStartsAsANewVoice) {
  inputs[0]->i = 1;
  inputs[5]->b = true;
  Params a(60), b(62);
  rx->take = true;
  VQHostVoice* ra = mv->TriggerVoice(a.b, 1);
  ASSERT_NE(ra, nullptr);
  // Its process goes away: the voice keeps no pointer to it.
  CSoundProcess* p = rx->procs.back();
  mv->RemoveListener(p);
  EXPECT_EQ(ra->subs[0]->process, nullptr);
  const size_t before = rx->events.size();
  VQHostVoice* rb = mv->TriggerVoice(b.b, 2);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rx->events[before].kind, 'N');  // a new voice, no hand-over
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].text, "Stolen note with no process");
  ASSERT_EQ(mv->Held().size(), 1u);
  // Handing back from a released voice whose process is gone: the held one starts anew.
  mv->RemoveListener(rx->procs.back());
  mv->ReleaseVoice(rb);
  EXPECT_EQ(rx->events.back().kind, 'N');
  EXPECT_EQ(rx->events.back().note, 60.0f);
  EXPECT_TRUE(mv->Held().empty());
  EXPECT_NE(ra->subs[0]->process, nullptr);
}

TEST_F(MultiVoices, UntakenVoicesKillsAndFreeReleases) {
  rx->take = false;
  Params a(60);
  EXPECT_EQ(mv->TriggerVoice(a.b, 1), nullptr);
  EXPECT_TRUE(mv->Voices().empty());
  rx->take = true;
  Layers({0, 0}, {127, 127});
  VQHostVoice* r = mv->TriggerVoice(a.b, 7);
  ASSERT_EQ(r->subs.size(), 2u);
  const int32_t id = r->subs[0]->id;
  // Kill ends the sub-voices with the record, silently; a late lane notice finds nothing.
  mv->Kill(r);
  EXPECT_TRUE(mv->Voices().empty());
  mv->VoiceHookE(id);
  EXPECT_TRUE(told.empty());
  // A record whose sub-voices all ended: "Releasing a free voice", and the host is told.
  VQHostVoice* s = mv->TriggerVoice(a.b, 8);
  mv->KillAllVoices();
  EXPECT_EQ(told.back(), std::make_pair(8, 1));
  mv->ReleaseVoice(s);
  EXPECT_EQ(qv::RecordedMessageBoxes().back().text, "Releasing a free voice");
  mv->Kill(s);
}

TEST_F(MultiVoices, NoRepeatFastReleasesTheSameNote) {
  inputs[8]->b = true;
  Params a(60);
  VQHostVoice* r1 = mv->TriggerVoice(a.b, 1);
  ASSERT_NE(r1, nullptr);
  VQHostVoice* r2 = mv->TriggerVoice(a.b, 2);
  ASSERT_NE(r2, nullptr);
  // The earlier sub-voice got an update with velocity 0, then the new one started.
  ASSERT_GE(rx->events.size(), 3u);
  EXPECT_EQ(rx->events[1].kind, 'U');
  EXPECT_EQ(rx->events[1].id, r1->subs[0]->id);
  EXPECT_EQ(rx->events[1].velocity, 0);
  EXPECT_EQ(rx->events[2].kind, 'N');
}

}  // namespace

namespace {

// At the limit, sub-voices of the same pitch that the stealing would take anyway are left to
// be stolen (no fast release first); another pitch among the oldest lets them fast-release.
TEST_F(MultiVoices, NoRepeatAtTheLimitLeavesTheSamePitchToBeStolen) {
  inputs[8]->b = true;
  inputs[0]->i = 1;
  Params a(60);
  VQHostVoice* r1 = mv->TriggerVoice(a.b, 1);
  ASSERT_NE(r1, nullptr);
  const int32_t first = r1->subs[0]->id;
  rx->events.clear();
  VQHostVoice* r2 = mv->TriggerVoice(a.b, 2);
  ASSERT_NE(r2, nullptr);
  ASSERT_EQ(rx->events.size(), 1u);
  EXPECT_EQ(rx->events[0].kind, 'U');
  EXPECT_EQ(rx->events[0].id, first);
  EXPECT_NE(rx->events[0].velocity, 0);
  EXPECT_EQ(mv->Voices().size(), 1u);
}

}  // namespace
