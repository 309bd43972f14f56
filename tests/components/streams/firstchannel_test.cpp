// First Channel Poly to Mono (540): only the first sound process, its lanes kept apart.
#include "components/streams/polymono.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {


class FirstChannel : public StreamFixture {
 public:
  void SetUp() override {
    StreamFixture::SetUp();
    src = static_cast<CInstMidiToPoly*>(Make(13));
    ptm = dynamic_cast<CInstPolyToMono*>(Make(540));
    out = MakeOut(1);
    ASSERT_NE(ptm, nullptr);
    Link(src, 1, ptm, 0);  // the pitch output: the note number per lane
    Link(ptm, 0, out, 0);
    running = std::make_unique<Running>(synth.get(), out);
    synth->RebuildStreams(true);
    ASSERT_TRUE(out->m_result.ok);
  }
  void TearDown() override {
    running.reset();
    StreamFixture::TearDown();
  }
  void Note(int status, int note, int vel) { src->L2R_Midi(synth->m_changeId + 1, MidiEvent(status, 1, note, vel), 0); }
  void Lanes(float v[4]) {
    out->ProcessBuffer(nullptr, 0, 1);
    out->Lanes(0, v);
  }
  CInstMidiToPoly* src = nullptr;
  CInstPolyToMono* ptm = nullptr;
  TestOut* out = nullptr;
  std::unique_ptr<Running> running;
};

TEST_F(FirstChannel, OnlyTheFirstProcessWithItsLanesApart) {
  EXPECT_EQ(ptm->GetTypeName(), "First Channel Poly to Mono");
  float v[4];
  Lanes(v);  // no process: the loop is skipped
  for (float x : v) EXPECT_EQ(x, 0.0f);
  Note(144, 60, 100);
  Note(144, 64, 100);
  Lanes(v);
  EXPECT_EQ(v[0], 60.0f);
  EXPECT_EQ(v[1], 64.0f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
  // Five notes: two processes; the second is neither run nor added.
  Note(144, 67, 100);
  Note(144, 70, 100);
  Note(144, 72, 100);
  ASSERT_EQ(src->Processes().size(), 2u);
  EXPECT_EQ(ptm->ProcessCount(), 2);
  Lanes(v);
  EXPECT_EQ(v[0], 60.0f);
  EXPECT_EQ(v[1], 64.0f);
  EXPECT_EQ(v[2], 67.0f);
  EXPECT_EQ(v[3], 70.0f);
  // The first note ends: lane 0 falls silent, the others stay where they are.
  Note(128, 60, 0);
  synth->ProcessFreedSoundProcesses(1);
  Lanes(v);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 64.0f);
}

}  // namespace
