// Frame streams: Poly to Frame -> Frames Sine -> Frame to Poly on a built section.
#include <cmath>
#include <cstring>

#include "core/sectionbuild.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

class Frames : public StreamFixture {
 protected:
  // The value reaches the stream through two components: a float source holding v, added to the
  // module here, and component 19 behind it, which is what callers link from.
  CInst* Stream(float v) {
    // Static, so the symbol is made on the first call and shared by the sources of later ones.
    static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9998, {}, {ConnType::Float}));
    auto* c = new coretest::ValueComp(M(), sym);
    c->f = v;
    module->AddChild(c);
    CInst* p = Make(19);
    Link(c, 0, p, 0);
    return p;
  }
};

TEST_F(Frames, OneSineCyclePerFrameAtFreqOneIn256) {
  // Both ids are held to the same sine in lane 0; they differ only in what the other lanes must
  // show.
  for (int id : {152, 161}) {
    CInst* toFrame = Make(153);
    CInst* osc = Make(id);
    CInst* toPoly = Make(151);
    ASSERT_TRUE(toFrame && osc && toPoly);
    Link(Stream(1.0f / 256), 0, toFrame, 0);
    Link(toFrame, 0, osc, 0);
    Link(osc, 0, toPoly, 0);
    TestOut* out = MakeOut(1, ConnType::Poly);
    Link(toPoly, 0, out, 0);
    out->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(out->m_result.ok);
    uint8_t* block = out->m_process->Data();
    // The active mask has one int32 per lane, -1 for a sounding voice and 0 for none. Lane 3 is
    // switched off so that the loop can show that it is left alone.
    for (int l = 0; l < 4; ++l) reinterpret_cast<int32_t*>(block + kSoundProcessVoiceActive)[l] = l == 3 ? 0 : -1;
    float lanes[4];
    for (int n = 0; n < 768; ++n) {
      out->m_code.RunSample(block, uint32_t(n));
      out->Lanes(0, lanes);
      // The first two frames of 256 samples pass unchecked while the chain of frames fills.
      if (n < 512) continue;
      const int i = n - 512;
      // The phase grows by 1/256 a sample, so a cycle lasts one frame. At n = 512, i is 0 and the
      // expected phase is 257/256, one step into the second cycle; at n = 575 it is 320/256, a
      // quarter cycle, where the sine is 1.
      EXPECT_NEAR(lanes[0], std::sin(2 * M_PI * (257 + i) / 256.0), 1e-5) << id << " " << n;
      if (id == 152) {
        EXPECT_EQ(lanes[1], lanes[0]);
        EXPECT_EQ(lanes[3], 0.0f) << "inactive lane untouched";
      } else {
        EXPECT_EQ(lanes[1], 0.0f) << "Frames Triangle computes lane 0 only";
      }
    }
  }
}

// The old section an output plays while a build holds the engine lock: its frames are left as
// they were (the components' offsets may already be the new build's), and run again after.
TEST_F(Frames, AStandingBySectionLeavesItsFramesAlone) {
  CInst* toFrame = Make(153);
  CInst* osc = Make(152);
  CInst* toPoly = Make(151);
  ASSERT_TRUE(toFrame && osc && toPoly);
  Link(Stream(1.0f / 256), 0, toFrame, 0);
  Link(toFrame, 0, osc, 0);
  Link(osc, 0, toPoly, 0);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(toPoly, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  uint8_t* block = out->m_process->Data();
  for (int l = 0; l < 4; ++l) reinterpret_cast<int32_t*>(block + kSoundProcessVoiceActive)[l] = -1;
  float lanes[4];
  int heard = 0;
  {
    // The scope lasts until the closing brace, so the samples run inside it count as standby and
    // those after it do not.
    StandbySectionScope standby;
    EXPECT_TRUE(InStandbySection());
    for (int n = 0; n < 768; ++n) {
      out->m_code.RunSample(block, uint32_t(n));
      out->Lanes(0, lanes);
      heard += lanes[0] != 0.0f;
    }
  }
  EXPECT_FALSE(InStandbySection());
  EXPECT_EQ(heard, 0);
  // The counter goes on from 768, which is 3 * 256, so normal running resumes on a frame boundary.
  for (int n = 768; n < 1536; ++n) {
    out->m_code.RunSample(block, uint32_t(n));
    out->Lanes(0, lanes);
    heard += lanes[0] != 0.0f;
  }
  // Of the 768 samples run after the scope, more than one frame's worth must be non-zero, which
  // leaves room for the silent start while the frames fill again.
  EXPECT_GT(heard, 256);
}

TEST_F(Frames, FrameToPolyWithoutPointersKeepsItsValueAndGeneratorsReadMissingFramesAsZeros) {
  // Frames Sine with no inputs: phase stays 0, sin(0) = 0, and nothing crashes.
  CInst* osc = Make(152);
  CInst* toPoly = Make(151);
  Link(osc, 0, toPoly, 0);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(toPoly, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  uint8_t* block = out->m_process->Data();
  for (int l = 0; l < 4; ++l) reinterpret_cast<int32_t*>(block + kSoundProcessVoiceActive)[l] = -1;
  float lanes[4];
  // 300 samples go past the boundary at 256, so more than one frame is covered.
  for (int n = 0; n < 300; ++n) out->m_code.RunSample(block, uint32_t(n));
  out->Lanes(0, lanes);
  EXPECT_EQ(lanes[0], 0.0f);
  // A Poly to Frame whose pointer is 0 skips its write; a Frame to Poly keeps its last value.
  CInst* toFrame = Make(153);
  CInst* back = Make(151);
  Link(Stream(0.5f), 0, toFrame, 0);
  Link(toFrame, 0, back, 0);
  TestOut* o2 = MakeOut(1, ConnType::Poly);
  Link(back, 0, o2, 0);
  o2->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(o2->m_result.ok);
  uint8_t* b2 = o2->m_process->Data();
  const int frameOff = toFrame->R2L_GetOffset(0);
  std::memset(b2 + frameOff, 0, 16);  // pointers 0
  const int outOff = back->R2L_GetOffset(0);
  // The source holds 0.5, so a 7 still found after the run can only be the value planted here.
  reinterpret_cast<float*>(b2 + outOff)[0] = 7.0f;
  // Counter 5 lies inside a frame, away from the boundaries at multiples of 256.
  o2->m_code.RunSample(b2, 5);
  EXPECT_EQ(reinterpret_cast<float*>(b2 + outOff)[0], 7.0f);
}

TEST_F(Frames, Names) {
  const std::pair<int, const char*> rows[] = {{153, "Poly to Frame converter"}, {151, "Frame to Poly converter"},
                                              {152, "Frames Sine"}, {161, "Frames Triangle"}};
  for (auto [id, name] : rows) {
    CInst* c = Make(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTypeName(), name);
  }
}

}  // namespace
