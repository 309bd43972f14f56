// The poly chain: MIDI to Poly places notes on lanes of sound processes, Poly to Mono runs the
// poly routine over every process and sums the active lanes into the mono section.
#include <cmath>

#include "components/streams/polymono.h"
#include "compiler/comp.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"
#include "stream_fixture.h"

using namespace streamtest;


class PolyChain : public StreamFixture {
 public:
  void Build(int sourceOutput = 0) {
    src = static_cast<CInstMidiToPoly*>(Make(13));
    ptm = static_cast<CInstPolyToMono*>(Make(8));
    out = MakeOut(1);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(ptm, nullptr);
    Link(src, sourceOutput, ptm, 0);
    Link(ptm, 0, out, 0);
    running = std::make_unique<Running>(synth.get(), out);
    synth->RebuildStreams(true);
    ASSERT_TRUE(out->m_result.ok);
  }
  void Note(int status, int note, int vel) { src->L2R_Midi(synth->m_changeId + 1, MidiEvent(status, 1, note, vel), 0); }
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
  CInstMidiToPoly* src = nullptr;
  CInstPolyToMono* ptm = nullptr;
  TestOut* out = nullptr;
  std::unique_ptr<Running> running;
};

TEST_F(PolyChain, NoteSixtyNineGivesItsFrequencyOverHalfTheRate) {
  Build(0);
  EXPECT_EQ(Sample(), 0.0f);  // no process: the loop is skipped
  Note(144, 69, 100);
  ASSERT_EQ(src->Processes().size(), 1u);
  EXPECT_FLOAT_EQ(Sample(), 0.019954649f);
  Note(144, 69, 100);  // a held note is not struck again
  EXPECT_EQ(src->Processes()[0]->OccupiedLanes(), 1);
  Note(144, 81, 100);
  EXPECT_FLOAT_EQ(Sample(), 0.019954649f * 3.0f);
  // Release: the lane ends at the next buffer step and adds nothing afterwards.
  Note(128, 81, 0);
  synth->ProcessFreedSoundProcesses(1);
  EXPECT_FLOAT_EQ(Sample(), 0.019954649f);
  Note(144, 69, 0);  // velocity 0: a note-off
  synth->ProcessFreedSoundProcesses(1);
  EXPECT_TRUE(src->Processes().empty());
  EXPECT_EQ(ptm->ProcessCount(), 0);
  EXPECT_EQ(Sample(), 0.0f);
}

TEST_F(PolyChain, FiveVoicesTakeTwoProcessesAndNotesZeroAndOneSound) {
  Build(1);  // pitch output: the note number per lane
  for (int n : {0, 1, 60, 61, 62}) Note(144, n, 90);
  ASSERT_EQ(src->Processes().size(), 2u);
  EXPECT_EQ(src->Processes()[0]->OccupiedLanes(), 4);
  EXPECT_EQ(src->Processes()[1]->OccupiedLanes(), 1);
  EXPECT_EQ(Sample(), 0.0f + 1.0f + 60.0f + 61.0f + 62.0f);
  Note(128, 1, 0);
  Note(128, 0, 0);
  synth->ProcessFreedSoundProcesses(1);
  EXPECT_EQ(Sample(), 60.0f + 61.0f + 62.0f);
}

// A poly section built again while a build standby stands (an output playing its section as it
// stood, over the old poly routine): the routine built last waits beside the old one, which
// stays whole and keeps sounding the voices, until the standby ends; then the new one takes
// over and the old one is given back.
TEST_F(PolyChain, ARebuildInsideABuildStandbyTakesOverAtItsEnd) {
  Build(1);
  Note(144, 60, 100);
  EXPECT_EQ(Sample(), 60.0f);
  auto routine = [&] { return const_cast<CSectionCode&>(ptm->PolyCode()).PerSample().data; };
  const uint8_t* old = routine();
  ASSERT_GT(qv::exec::CodeCapacity(old), 0u);
  synth->BeginBuildStandby();
  ptm->BuildPolyCode(ptm->NewChangeId());
  const uint8_t* built = routine();
  ptm->BuildPolyCode(ptm->NewChangeId());  // built again before it ran: the first goes
  EXPECT_NE(routine(), old);
  EXPECT_GT(qv::exec::CodeCapacity(old), 0u);
  EXPECT_NE(routine(), built);
  EXPECT_EQ(qv::exec::CodeCapacity(built), 0u);
  EXPECT_EQ(Sample(), 60.0f);
  EXPECT_EQ(src->Processes().size(), 1u);
  synth->EndBuildStandby();
  EXPECT_EQ(qv::exec::CodeCapacity(old), 0u);
  EXPECT_TRUE(ptm->PolyCode().Ready());
  EXPECT_EQ(Sample(), 60.0f);
  // Without a standby the new routine takes over at once.
  const uint8_t* last = routine();
  ptm->BuildPolyCode(ptm->NewChangeId());
  EXPECT_EQ(qv::exec::CodeCapacity(last), 0u);
  EXPECT_EQ(Sample(), 60.0f);
}

TEST_F(PolyChain, SustainParksNoteOffsUntilThePedalRises) {
  Build(1);
  Note(176, 64, 127);
  Note(144, 50, 100);
  Note(128, 50, 0);
  synth->ProcessFreedSoundProcesses(1);
  EXPECT_EQ(Sample(), 50.0f);
  Note(176, 64, 0);
  synth->ProcessFreedSoundProcesses(1);
  EXPECT_EQ(Sample(), 0.0f);
}

// A note-off ends its note after the voice source left the schematic with the sustain pedal
// down (a delete, taken back: the pedal's rise never reached it).
TEST_F(PolyChain, NoteOffsEndTheirNotesAfterTheSourceLeftWithThePedalDown) {
  Build(1);
  Note(176, 64, 127);
  Note(144, 50, 100);
  src->Detach();    // deleted
  src->Reattach();  // and taken back
  synth->RebuildStreams(true);
  Note(144, 52, 100);
  EXPECT_EQ(Sample(), 52.0f);
  Note(128, 52, 0);
  synth->ProcessFreedSoundProcesses(1);
  EXPECT_EQ(Sample(), 0.0f) << "the pedal went with the source";
}

TEST_F(PolyChain, TheFourthLaneIsInitialisedAloneAndTheVoiceStartIsTheRunningCounter) {
  Build(1);
  for (int i = 0; i < 3; ++i) Sample();
  Note(144, 40, 100);
  CSoundProcess* p = src->Processes()[0];
  for (int i = 0; i < 5; ++i) Sample();
  // Disturb a lane value the lane start writes; a later voice must leave it alone.
  int pitch = src->R2L_GetOffset(1);
  p->FloatAt(pitch, 0) = 12.0f;
  Note(144, 41, 100);
  EXPECT_EQ(p->FloatAt(pitch, 0), 12.0f);
  EXPECT_EQ(p->FloatAt(pitch, 1), 41.0f);
  EXPECT_EQ(p->IntAt(kSoundProcessVoiceStart, 0), 8);
  EXPECT_EQ(p->IntAt(kSoundProcessVoiceStart, 3), 8);
}

#include <atomic>
#include <thread>

TEST_F(PolyChain, ValueWritesAndNotesRaceTheAudioThreadSafely) {
  // A Float value feeds the poly section (through its stream bridge) while the audio thread
  // runs buffers and deletes finished processes; meant for the ThreadSanitizer build too.
  src = static_cast<CInstMidiToPoly*>(Make(13));
  ptm = static_cast<CInstPolyToMono*>(Make(8));
  CInst* add = Make(15);
  out = MakeOut(1);
  static CSymbol* floatSym = coretest::KeepSymbol(coretest::MakeSymbol(9986, {}, {ConnType::Float}));
  auto* value = new coretest::ValueComp(M(), floatSym);
  value->f = 0.5f;
  module->AddChild(value);
  Link(src, 1, add, 0);
  Link(value, 0, add, 1);
  Link(add, 0, ptm, 0);
  Link(ptm, 0, out, 0);
  running = std::make_unique<Running>(synth.get(), out);
  synth->RebuildStreams(true);
  ASSERT_TRUE(out->m_result.ok);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    float buf[16];
    float* ch[1] = {buf};
    while (!stop.load()) {
      EngineLockGuard lock;
      out->ProcessBuffer(ch, 1, 16);
      synth->ProcessFreedSoundProcesses(16);
    }
  });
  for (int i = 0; i < 300; ++i) {
    Note(144, 40 + i % 20, 100);
    value->f = float(i);
    value->Output(0)->Send(synth->m_changeId + 1);
    Note(128, 40 + (i + 10) % 20, 0);
  }
  stop.store(true);
  audio.join();
  SUCCEED();
}

// A poly section whose code does not fit its buffer has no routine: the mono section skips its
// processes (no call to address 0), and the build posts the poly text once.
TEST_F(PolyChain, APolySectionThatDoesNotFitIsSkippedWithOneMessage) {
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  const int32_t oldLimit = GetMaxCodeSize();
  src = static_cast<CInstMidiToPoly*>(Make(13));
  ptm = static_cast<CInstPolyToMono*>(Make(8));
  out = MakeOut(1);
  CInst* prev = src;
  for (int i = 0; i < 40; ++i) {  // a poly section far longer than the mono one
    CInst* add = Make(15);
    Link(prev, 0, add, 0);
    Link(prev, 0, add, 1);
    prev = add;
  }
  Link(prev, 0, ptm, 0);
  Link(ptm, 0, out, 0);
  SetMaxCodeSize(600);
  running = std::make_unique<Running>(synth.get(), out);
  synth->RebuildStreams(true);
  SetMaxCodeSize(oldLimit);
  ASSERT_TRUE(out->m_result.ok);
  EXPECT_FALSE(ptm->PolyCode().Ready());
  Note(144, 69, 100);
  EXPECT_EQ(Sample(), 0.0f);
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The audio code in a poly section has exceeded the limit. Please report to the support team");
  qv::ClearRecordedMessageBoxes();
}
