// Sample Position (180) and Timing Info (179).
#include <cstring>

#include "components/streams/soundprocess.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {


class Timing : public StreamFixture {
 protected:
  void TearDown() override {
    running.reset();
    StreamFixture::TearDown();
  }
  // The output's build, as an audio output makes it: a new process, then the notice.
  void Rebuild() {
    synth->m_changeId += 10;  // a pass id of its own
    synth->RebuildStreams(true);
    ASSERT_TRUE(out->m_result.ok);
    synth->NotifySamplePosInsts();
  }
  void Lanes(float v[4]) {
    out->ProcessBuffer(nullptr, 0, 1);
    out->Lanes(0, v);
  }
  void SetPosition(float x) {
    std::memcpy(out->m_process->Data() + kSoundProcessSamplePosition, &x, 4);
  }
  coretest::ValueComp* Sink(int type) {
    auto* c = new coretest::ValueComp(M(), coretest::KeepSymbol(coretest::MakeSymbol(9940 + type, {type}, {})));
    module->AddChild(c);
    return c;
  }
  TestOut* out = nullptr;
  std::unique_ptr<Running> running;
};

TEST_F(Timing, SamplePositionFollowsTheActiveProcess) {
  CInst* sp = Make(180);
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->GetTypeName(), "Sample Position");
  out = MakeOut(1, ConnType::Mono);
  Link(sp, 0, out, 0);
  // No running output: the zero float, in every lane.
  out->CompileSection(synth->m_changeId += 10);
  synth->NotifySamplePosInsts();
  SetPosition(55.0f);
  float v[4];
  Lanes(v);
  for (float x : v) EXPECT_EQ(x, 0.0f);
  // A running output: its process's position word, less the song start.
  running = std::make_unique<Running>(synth.get(), out);
  Rebuild();
  SetPosition(123.0f);
  Lanes(v);
  for (float x : v) EXPECT_EQ(x, 123.0f);
  synth->m_songStartPosition = 23;
  sp->L2R_TriggerId(synth->m_changeId += 3, 0);
  Lanes(v);
  EXPECT_EQ(v[0], 100.0f);
  // A rebuild makes a new process (the old one is deleted): the code reads the new one.
  Rebuild();
  SetPosition(30.0f);
  Lanes(v);
  EXPECT_EQ(v[3], 7.0f);
  // Detached: zero less the offset; reattached: the process again.
  sp->Detach();
  Lanes(v);
  EXPECT_EQ(v[0], -23.0f);
  sp->Reattach();
  Lanes(v);
  EXPECT_EQ(v[0], 7.0f);
}

TEST_F(Timing, TimingInfoSendsOnChangesOnly) {
  CInst* ti = Make(179);
  ASSERT_NE(ti, nullptr);
  EXPECT_EQ(ti->GetTypeName(), "Timing Info");
  auto* rate = Sink(ConnType::Float);
  auto* tempo = Sink(ConnType::Float);
  Link(ti, 0, rate, 0);
  Link(ti, 1, tempo, 0);
  EXPECT_EQ(ti->R2L_GetFloat(1, 0), 44100.0f);
  EXPECT_EQ(ti->R2L_GetFloat(1, 1), 120.0f);
  EXPECT_EQ(ti->R2L_GetFloat(1, 2), 0.0f);
  EXPECT_FALSE(ti->R2L_GetBoolean(1, 2));
  synth->SetSampleRate(48000, false);
  EXPECT_EQ(rate->triggers.size(), 1u);
  EXPECT_EQ(ti->R2L_GetFloat(1, 0), 48000.0f);
  synth->SetSampleRate(44100, false);
  EXPECT_EQ(rate->triggers.size(), 2u);
  synth->SetSampleRate(44100, true);  // forced, unchanged: nothing sent
  EXPECT_EQ(rate->triggers.size(), 2u);
  // BPM: the next pull reports it, without a send.
  auto* bpm = new coretest::ValueComp(M(), coretest::KeepSymbol(coretest::MakeSymbol(9939, {}, {ConnType::Float})));
  module->AddChild(bpm);
  bpm->f = 140.0f;
  Link(bpm, 0, ti, 0);
  ti->L2R_TriggerId(synth->m_changeId += 3, 0);
  EXPECT_EQ(ti->R2L_GetFloat(synth->m_changeId += 3, 1), 140.0f);
  EXPECT_TRUE(tempo->triggers.empty());
  // Started twice, stopped once: no longer told.
  ti->Start();
  ti->Start();
  ti->Stop();
  synth->SetSampleRate(96000, false);
  EXPECT_EQ(rate->triggers.size(), 2u);
}

}  // namespace
