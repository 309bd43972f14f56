// The engine's relink run 200 times over a poly chain with a voice playing holds what the
// first relink held: arena code and data, heap and resident pages. (Every relink changes page
// protections some 40 times, slow on a loaded virtual machine: the 10,000-build round of one
// output lives in the audio output tests.)
#include "components/streams/polymono.h"
#include "compiler/comp.h"
#include "core/memory_usage.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

class RebuildMemory : public StreamFixture {
 protected:
  void TearDown() override {
    running.reset();
    SetMaxCodeSize(oldLimit);
    StreamFixture::TearDown();
  }
  std::unique_ptr<Running> running;
  int32_t oldLimit = GetMaxCodeSize();
};

TEST_F(RebuildMemory, TwoHundredRelinksOfAPolyChainWithVoicesHoldWhatTheFirstHeld) {
  SetMaxCodeSize(65536);  // a small limit keeps the test light
  // MIDI to Poly -> Sine -> Poly to Mono -> Add (+ a Float of 0.5) -> output.
  auto* src = static_cast<CInstMidiToPoly*>(Make(13));
  CInst* sine = Make(33);
  CInst* ptm = Make(8);
  CInst* add = Make(15);
  coretest::ValueComp* half = Val(ConnType::Float);
  half->f = 0.5f;
  TestOut* out = MakeOut(1);
  ASSERT_TRUE(src && sine && ptm && add);
  Link(src, 0, sine, 0);
  Link(sine, 0, ptm, 0);
  Link(ptm, 0, add, 0);
  Link(half, 0, add, 1);
  Link(add, 0, out, 0);
  running = std::make_unique<Running>(synth.get(), out);
  // One round: a note starts a voice, the engine relinks (with and without a voice reset), a
  // few frames run, the note ends and its process is freed.
  float frames[8];
  float* ch[1] = {frames};
  auto round = [&](int i) {
    src->L2R_Midi(synth->m_changeId + 1, MidiEvent(144, 1, 60 + i % 12, 100), 0);
    synth->RebuildStreams(i % 2 == 0);
    out->ProcessBuffer(ch, 1, 8);
    src->L2R_Midi(synth->m_changeId + 1, MidiEvent(128, 1, 60 + i % 12, 0), 0);
    synth->ProcessFreedSoundProcesses(8);
    out->ProcessBuffer(ch, 1, 8);
    synth->ProcessFreedSoundProcesses(8);
  };
  round(0);
  ASSERT_TRUE(out->m_result.ok);
  ASSERT_TRUE(out->m_code.Ready());
  const coretest::MemoryUsage first = coretest::MemoryUsage::Now();
  for (int i = 1; i < 200; ++i) round(i);
  const coretest::MemoryUsage last = coretest::MemoryUsage::Now();
  ASSERT_TRUE(out->m_result.ok);
  EXPECT_TRUE(src->Processes().empty());
  EXPECT_EQ(last.code, first.code);
  EXPECT_EQ(last.data, first.data);
  // A sound process or a code record left behind per relink is well over 64 bytes: 200 of them
  // pass the slack.
  EXPECT_LE(last.heap, first.heap + 12 * 1024) << "heap grew from " << first.heap;
  if (coretest::kResidentSetComparable) {
    EXPECT_LE(last.rss, first.rss + 1024 * 1024) << "resident set grew from " << first.rss;
  }
  // The chain still plays: silent, 0.5; a held note's sine rises from it.
  out->ProcessBuffer(ch, 1, 8);
  EXPECT_EQ(frames[7], 0.5f);
  src->L2R_Midi(synth->m_changeId + 1, MidiEvent(144, 1, 69, 100), 0);
  out->ProcessBuffer(ch, 1, 8);
  EXPECT_GT(frames[7], 0.5f);
}

}  // namespace
