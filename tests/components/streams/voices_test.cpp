// MIDI to Voices -> Voices to Poly -> Poly to Mono: pools, stealing, giving back, voice ends.
#include <algorithm>

#include "components/streams/voices.h"
#include "components/streams/polymono.h"
#include "compiler/code.h"
#include "compiler/var.h"
#include "core/dynbase.h"
#include "stream_fixture.h"

using namespace streamtest;


class Voices : public StreamFixture {
 public:
  // max < 0: Max unlinked.
  void Build(int max, bool hold) {
    alloc = static_cast<CInstMidiToVoices*>(Make(365));
    vtp = static_cast<CInstVoicesToPoly*>(Make(366));
    auto* ptm = Make(8);
    out = MakeOut(1);
    ASSERT_TRUE(alloc && vtp && ptm);
    if (max >= 0) {
      static CSymbol* intSym = coretest::KeepSymbol(coretest::MakeSymbol(9990, {}, {ConnType::Int}));
      auto* m = new coretest::ValueComp(M(), intSym);
      m->i = max;
      module->AddChild(m);
      Link(m, 0, alloc, 1);
    }
    if (hold) {
      static CSymbol* boolSym = coretest::KeepSymbol(coretest::MakeSymbol(9989, {}, {ConnType::Boolean}));
      auto* h = new coretest::ValueComp(M(), boolSym);
      h->b = true;
      module->AddChild(h);
      Link(h, 0, alloc, 2);
    }
    Link(alloc, 0, vtp, 0);
    Link(vtp, 1, ptm, 0);  // pitch
    Link(ptm, 0, out, 0);
    running = std::make_unique<Running>(synth.get(), out);
    synth->RebuildStreams(true);
    ASSERT_TRUE(out->m_result.ok);
  }
  void Note(int status, int note, int vel) { alloc->L2R_Midi(0, MidiEvent(status, 1, note, vel), 0); }
  float Sample() {
    float v;
    float* ch[1] = {&v};
    out->ProcessBuffer(ch, 1, 1);
    return v;
  }
  void TearDown() override {
    running.reset();
    StreamFixture::TearDown();
  }
  CInstMidiToVoices* alloc = nullptr;
  CInstVoicesToPoly* vtp = nullptr;
  TestOut* out = nullptr;
  std::unique_ptr<Running> running;
};

TEST_F(Voices, UnlinkedMaxNeverStealsAndFiveVoicesTakeTwoProcesses) {
  Build(-1, false);
  for (int n = 60; n < 65; ++n) Note(144, n, 100);
  EXPECT_EQ(alloc->Active().size(), 5u);
  ASSERT_EQ(vtp->Processes().size(), 2u);
  EXPECT_EQ(Sample(), 60.0f + 61 + 62 + 63 + 64);
  // Released voices end at the next buffer step and leave the pool.
  for (int n = 60; n < 65; ++n) Note(128, n, 0);
  synth->ProcessFreedSoundProcesses(1);
  EXPECT_TRUE(alloc->Active().empty());
  EXPECT_EQ(Sample(), 0.0f);
}

TEST_F(Voices, StealingWithHoldGivesTheVoiceBackToTheHeldNote) {
  Build(2, true);
  Note(144, 60, 100);
  Note(144, 62, 100);
  Note(144, 64, 100);  // takes the voice of 60
  EXPECT_EQ(alloc->Active().size(), 2u);
  EXPECT_EQ(Sample(), 62.0f + 64.0f);
  EXPECT_NE(alloc->R2L_GetString(0, 0, nullptr).find("***** Stolen ***** \r\nnote=60\r\n"), std::string::npos);
  Note(128, 64, 0);  // 60 is still held: its voice comes back
  EXPECT_EQ(Sample(), 62.0f + 60.0f);
  EXPECT_EQ(alloc->Active().front().m_note, 60);  // next to be taken over
}

TEST_F(Voices, VoiceIdsCountUpAcrossInstances) {
  int a = CInstMidiToVoices::NextVoiceId();
  int b = CInstMidiToVoices::NextVoiceId();
  EXPECT_EQ(b, a + 1);
  VoiceEvent v;
  v.Init(7, 60 + 256, 100.0f, 0.0f, 2);
  EXPECT_EQ(v.m_voiceId, 7);
  EXPECT_EQ(v.m_note, 60);
  EXPECT_EQ(v.m_velocity, 100.0f);
  EXPECT_EQ(v.m_layer, 2);
  EXPECT_EQ(v.m_held, 1);
}

TEST_F(Voices, MultiVoiceLayersTagTheirVoicesAndShareASmallPool) {
  auto* multi = static_cast<CInstMidiToMultiVoice*>(Make(492));
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->MatchingLayers(60, 100), std::vector<int>{0});  // no layers: layer 0
  static CSymbol* arrSym = coretest::KeepSymbol(coretest::MakeSymbol(9988, {}, {ConnType::IntArray}));
  static CSymbol* intSym = coretest::KeepSymbol(coretest::MakeSymbol(9987, {}, {ConnType::Int}));
  auto* lo = new coretest::ValueComp(M(), arrSym);
  lo->ia = std::make_unique<CIntArray>(CIntArray{0, 50});
  auto* hi = new coretest::ValueComp(M(), arrSym);
  hi->ia = std::make_unique<CIntArray>(CIntArray{127});  // shorter: layer 1 has no upper key
  auto* max = new coretest::ValueComp(M(), intSym);
  max->i = 1;
  for (CInst* c : {static_cast<CInst*>(lo), static_cast<CInst*>(hi), static_cast<CInst*>(max)}) module->AddChild(c);
  Link(lo, 0, multi, 2);
  Link(hi, 0, multi, 3);
  Link(max, 0, multi, 1);
  multi->Init();
  EXPECT_EQ(multi->MatchingLayers(60, 100), (std::vector<int>{0, 1}));
  EXPECT_EQ(multi->MatchingLayers(40, 100), std::vector<int>{0});
  multi->L2R_Midi(0, MidiEvent(144, 1, 60, 100), 0);
  // Pool of one: the second layer takes over the voice the first started.
  ASSERT_EQ(multi->Active().size(), 1u);
  EXPECT_EQ(multi->Active()[0].m_layer, 1);
}

TEST_F(Voices, MultiVoiceWithMaxUnlinkedPlaysEveryNote) {
  auto* multi = static_cast<CInstMidiToMultiVoice*>(Make(492));
  ASSERT_NE(multi, nullptr);
  multi->Init();
  for (int n = 60; n < 66; ++n) multi->L2R_Midi(0, MidiEvent(144, 1, n, 100), 0);
  ASSERT_EQ(multi->Active().size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(multi->Active()[i].m_note, 60 + int(i));
}

// A component deleted in the editor is detached (kept for an undo): it leaves the engine's
// lists at once and joins them again when the delete is undone.
TEST_F(Voices, DetachedComponentsLeaveTheEngineListsUntilReattached) {
  auto in = [](const std::vector<CInst*>& v, CInst* c) { return std::count(v.begin(), v.end(), c); };
  struct Row {
    int type;
    std::vector<CInst*> CSynth::*list;
  } rows[] = {{365, &CSynth::m_voiceAllocators}, {492, &CSynth::m_voiceAllocators},
              {13, &CSynth::m_voiceSources},     {366, &CSynth::m_voiceSources},
              {8, &CSynth::m_polyToMono}};
  for (const Row& r : rows) {
    CInst* c = Make(r.type);
    ASSERT_NE(c, nullptr) << r.type;
    EXPECT_EQ(in(synth.get()->*r.list, c), 1) << r.type;
    c->Detach();
    EXPECT_EQ(in(synth.get()->*r.list, c), 0) << r.type;
    c->Reattach();
    EXPECT_EQ(in(synth.get()->*r.list, c), 1) << r.type;
    c->Start();  // a start after a load adds nothing twice
    EXPECT_EQ(in(synth.get()->*r.list, c), 1) << r.type;
  }
  // A detached MIDI to Poly plays no note: its voices ended with the detach.
  Build(-1, false);
  Note(144, 60, 100);
  ASSERT_EQ(vtp->Processes().size(), 1u);
  alloc->Detach();
  EXPECT_TRUE(alloc->Active().empty());
  alloc->Reattach();
  Note(144, 62, 100);
  EXPECT_EQ(alloc->Active().size(), 1u);
}

TEST_F(Voices, NoThousandAndFirstProcess) {
  Build(-1, false);
  // 4000 voices fill the 1000-entry block table; the next voice is dropped, not written past it.
  for (int id = 1; id <= 4001; ++id) vtp->L2R_VoiceNew(0, 100000 + id, 60, 100, 0, 0, 0);
  EXPECT_EQ(vtp->Processes().size(), 1000u);
  EXPECT_EQ(Sample(), 60.0f * 4000);
}

// Partner-host voices: a new voice keeps the lane's note (1 in a new process) and stores fine
// pitch and pan; an attack and an update carry note 0; a release ends the lane; an id no lane
// carries does nothing. The debug texts: Voices to Poly lists each lane's tag, Poly to Mono
// its two routines.
TEST_F(Voices, PartnerHostVoiceHooks) {
  Build(-1, false);
  auto F = &CInstVoicesToPoly::FloatWord;
  vtp->VoiceHookA(0, 501, F(61.5f), F(0.25f), 3, 100, 0, 0);
  vtp->VoiceHookA(0, 502, F(64.0f), F(-0.5f), 4, 90, 0, 0);
  ASSERT_EQ(vtp->Processes().size(), 1u);
  CSoundProcess* p = vtp->Processes()[0];
  EXPECT_EQ(p->m_note[0], 1);
  EXPECT_EQ(p->m_note[1], 1);
  EXPECT_EQ(p->m_valueA[0], 61.5f);
  EXPECT_EQ(p->m_valueB[0], 0.25f);
  EXPECT_EQ(p->m_valueA[1], 64.0f);
  EXPECT_EQ(p->m_velocity[1], 90);
  EXPECT_EQ(p->m_tag[1], 4.0f);
  EXPECT_EQ(Sample(), 2.0f);  // the pitch output carries each lane's note
  EXPECT_NE(vtp->R2L_GetString(0, 0, nullptr).find("Channel 2 midi=1 note=On tag=4.000000 channel=Used releases="),
            std::string::npos);

  vtp->VoiceHookC(0, 501, F(62.0f), F(0.5f), 5, 110, 0);
  EXPECT_EQ(p->m_note[0], 0);
  EXPECT_EQ(p->m_valueA[0], 62.0f);
  EXPECT_EQ(p->m_valueB[0], 0.5f);
  EXPECT_EQ(p->m_velocity[0], 110);
  EXPECT_EQ(Sample(), 1.0f);  // lane 0 restarted on note 0
  vtp->VoiceHookD(0, 502, F(65.0f), F(0.0f), 6, 80, 0);
  EXPECT_EQ(p->m_valueA[1], 65.0f);
  EXPECT_EQ(p->m_note[1], 0);
  EXPECT_EQ(Sample(), 0.0f);
  vtp->VoiceHookD(0, 502, F(70.0f), F(0.0f), 6, 0, 0);  // velocity 0: fast release, no new values
  EXPECT_EQ(p->m_valueA[1], 65.0f);

  vtp->VoiceHookB(0, 999, 0);  // no lane carries it
  vtp->VoiceHookC(0, 999, F(1.0f), F(1.0f), 0, 1, 0);
  EXPECT_EQ(p->m_held[0], 1);
  vtp->VoiceHookB(0, 501, 0);
  EXPECT_EQ(p->m_held[0], 0);
  EXPECT_EQ(p->m_held[1], 1);
}

TEST_F(Voices, PolyToMonoListsItsRoutines) {
  Build(-1, false);
  CInst* ptm = nullptr;
  for (CInst* c : synth->m_polyToMono) ptm = c;
  ASSERT_NE(ptm, nullptr);
  const std::string t = ptm->R2L_GetString(0, 1, nullptr);
  const size_t init = t.find("***** Init ***** \r\n"), sample = t.find("***** Sample Rate ***** \r\n");
  ASSERT_NE(init, std::string::npos);
  ASSERT_NE(sample, std::string::npos);
  EXPECT_EQ(t.rfind("Data Size=", 0), 0u);
  EXPECT_LT(init, sample);
  // Both routines begin by taking the block into ebp; the init routine's listing ends with its
  // ret, the poly routine's goes on with the voice start sample's subtraction.
  EXPECT_EQ(t.compare(init + 19, 25, "push ebp;\r\nmov ebp,edi;\r\n"), 0) << t;
  EXPECT_LT(t.find("ret;", init), sample) << t;
  EXPECT_EQ(t.compare(sample + 26, 36, "push ebp;\r\nmov ebp,edi;\r\npush ecx;\r\n"), 0) << t;
}

namespace {
// A partner-host voice component stand-in (type 1019).
class FakePartner : public CInst, public IPartnerHostVoices {
 public:
  FakePartner(CInstCustom* parent, CSymbol* s) : CInst(nullptr, parent, s, 0, 0) {}
  void AttachProcess(CSoundProcess* p, int lane, int voiceId) override { attached.push_back({p, lane, voiceId}); }
  int VoiceCount() const override { return 7; }
  int StolenCount() const override { return 2; }
  struct At {
    CSoundProcess* p;
    int lane, voiceId;
  };
  std::vector<At> attached;
};
}  // namespace

// Float voices of a partner-host component attach to it (new process: the event's owner;
// later voices: the process's owner); its counts head the debug text. Plain voices do not.
TEST_F(Voices, PartnerHostOwnerIsToldOfItsLanes) {
  Build(-1, false);
  static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(1019, {}, {}));
  auto* partner = new FakePartner(M(), sym);
  module->AddChild(partner);
  ASSERT_EQ(IPartnerHostVoices::Of(partner), partner);
  auto F = &CInstVoicesToPoly::FloatWord;
  vtp->VoiceHookA(0, 601, F(60.0f), F(0.0f), 0, 100, reinterpret_cast<QvWord>(static_cast<CInst*>(partner)), 0);
  vtp->VoiceHookA(0, 602, F(62.0f), F(0.0f), 0, 100, 0, 0);
  vtp->L2R_VoiceNew(0, 603, 64, 100, 0, reinterpret_cast<QvWord>(static_cast<CInst*>(partner)), 0);
  ASSERT_EQ(vtp->Processes().size(), 1u);
  ASSERT_EQ(partner->attached.size(), 2u);
  EXPECT_EQ(partner->attached[0].p, vtp->Processes()[0]);
  EXPECT_EQ(partner->attached[0].lane, 0);
  EXPECT_EQ(partner->attached[0].voiceId, 601);
  EXPECT_EQ(partner->attached[1].lane, 1);
  EXPECT_EQ(partner->attached[1].voiceId, 602);
  EXPECT_EQ(vtp->R2L_GetString(0, 0, nullptr).rfind("Sound Processes = 1\nVoices = 7  Stolen = 2\n\n", 0), 0u);
}

// A lane attacked again after its release began computes its next release slope afresh: the
// attack clears the lane's "slope computed" flag of every envelope of the section.
TEST_F(Voices, AReattackedLaneComputesItsReleaseSlopeAfresh) {
  vtp = static_cast<CInstVoicesToPoly*>(Make(366));
  CInst* env = Make(217);
  CInst* mul = Make(20);
  auto* ptm = Make(8);
  out = MakeOut(1);
  ASSERT_TRUE(vtp && env && mul && ptm);
  Link(vtp, 1, mul, 0);
  Link(env, 0, mul, 1);
  Link(mul, 0, ptm, 0);
  Link(ptm, 0, out, 0);
  running = std::make_unique<Running>(synth.get(), out);
  synth->RebuildStreams(true);
  ASSERT_TRUE(out->m_result.ok);
  vtp->L2R_VoiceNew(0, 700, 60, 100, 0, 0, 0);
  vtp->L2R_VoiceNew(0, 701, 64, 100, 0, 0, 0);
  ASSERT_EQ(vtp->Processes().size(), 1u);
  CSoundProcess* p = vtp->Processes()[0];
  const int lane = p->FindLaneByVoice(700), other = p->FindLaneByVoice(701);
  ASSERT_GE(lane, 0);
  ASSERT_GE(other, 0);
  CVar* flag = static_cast<CInstDynBase2*>(env)->Code()->FindVar("bcalculated");
  ASSERT_NE(flag, nullptr);
  ASSERT_GE(flag->GetAddress(), 0);
  float* computed = reinterpret_cast<float*>(p->Data() + flag->GetAddress());
  for (int i = 0; i < 8; ++i) Sample();
  computed[lane] = computed[other] = 1.0f;  // both lanes' releases have computed their slopes
  vtp->L2R_VoiceAttack(0, 700, 60, 110, 0, 0);
  EXPECT_EQ(computed[lane], 0.0f);
  EXPECT_EQ(computed[other], 1.0f);
}
