// Sine, Ramp and the two LFOs on four lanes, sample by sample against their definitions.
#include <cmath>
#include <cstring>

#include "core/inst_output.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

coretest::ValueComp* Value(StreamFixture& f, float v) {
  static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9998, {}, {ConnType::Float}));
  auto* c = new coretest::ValueComp(f.M(), sym);
  c->f = v;
  f.module->AddChild(c);
  return c;
}

// A poly stream holding `v` in every lane (Float to Poly fed by a value).
CInst* Constant(StreamFixture& f, float v) {
  CInst* p = f.Make(19);
  f.Link(Value(f, v), 0, p, 0);
  return p;
}

class Oscillators : public StreamFixture {
 protected:
  // Builds osc -> out with constants on the given inputs; runs `samples` samples from counter
  // `start` and answers lane 0 of the output after each.
  std::vector<float> Run(int typeId, std::vector<std::pair<int, float>> inputs, int samples, int start = 0) {
    CInst* osc = Make(typeId);
    EXPECT_NE(osc, nullptr) << typeId;
    for (auto [in, v] : inputs) Link(Constant(*this, v), 0, osc, in);
    TestOut* out = MakeOut(1, ConnType::Poly);
    Link(osc, 0, out, 0);
    out->CompileSection(synth->m_changeId += 10);
    EXPECT_TRUE(out->m_result.ok) << typeId;
    std::vector<float> r;
    for (int i = 0; i < samples; ++i) {
      out->m_code.RunSample(out->m_process->Data(), static_cast<uint32_t>(start + i));
      float lanes[4];
      out->Lanes(0, lanes);
      for (int l = 1; l < 4; ++l) EXPECT_EQ(lanes[l], lanes[0]) << "lanes agree";
      r.push_back(lanes[0]);
    }
    return r;
  }
};

TEST_F(Oscillators, SineReadsTheTableAtThePhase) {
  EXPECT_FLOAT_EQ(Run(33, {{0, 0.0f}, {1, 0.25f}}, 3)[2], 1.0f);  // sine[16384]
  EXPECT_NEAR(Run(33, {{0, 0.0f}, {1, 1.0f}}, 1)[0], 0.0f, 1e-6);  // index 65536 wraps to 0
  // f = 0.5: a quarter cycle per sample.
  const auto s = Run(33, {{0, 0.5f}}, 5);
  const float expect[5] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(s[i], expect[i], 1e-6) << i;
}

TEST_F(Oscillators, RampOutputsThePhaseBeforeTheAdvance) {
  const auto r = Run(32, {{0, 0.5f}}, 6);
  const float expect[6] = {0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r[i], expect[i]) << i;
}

TEST_F(Oscillators, LfosUpdateOnEveryFourthSampleAndHold) {
  const auto r = Run(45, {{0, 0.25f}}, 16);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(r[i], std::fmod(0.25f * (i / 4 + 1), 1.0f)) << i;
  // Starting at counter 2, the first update is at counter 4 (the third sample run).
  const auto late = Run(45, {{0, 0.25f}}, 4, 2);
  EXPECT_FLOAT_EQ(late[0], 0.0f);
  EXPECT_FLOAT_EQ(late[1], 0.0f);
  EXPECT_FLOAT_EQ(late[2], 0.25f);
  // Sine LFO: 4 x f per update; f = 1/16 gives a quarter cycle per update.
  const auto s = Run(46, {{0, 1.0f / 16}}, 8);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s[i], 1.0f, 1e-6) << i;
  for (int i = 4; i < 8; ++i) EXPECT_NEAR(s[i], 0.0f, 1e-6) << i;
}

TEST_F(Oscillators, SyncRestartsOnTheRisingEdgeOnly) {
  // Ramp, f = 0.25 (an eighth cycle a sample); Sync held true from the start: one restart.
  CInst* osc = Make(32);
  Link(Constant(*this, 0.25f), 0, osc, 0);
  CInst* sync = Constant(*this, 0.0f);
  Link(sync, 0, osc, 1);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(osc, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  uint8_t* block = out->m_process->Data();
  const int syncOffset = sync->R2L_GetOffset(0);
  auto step = [&](bool high) {
    const uint32_t m = high ? 0xFFFFFFFFu : 0;
    for (int l = 0; l < 4; ++l) std::memcpy(block + syncOffset + 4 * l, &m, 4);
    out->m_code.RunSample(block, 0);
    float lanes[4];
    out->Lanes(0, lanes);
    return lanes[0];
  };
  EXPECT_FLOAT_EQ(step(false), 0.0f);
  EXPECT_FLOAT_EQ(step(false), 0.125f);
  EXPECT_FLOAT_EQ(step(false), 0.25f);
  EXPECT_FLOAT_EQ(step(true), 0.0f);  // restarted in the same sample
  EXPECT_FLOAT_EQ(step(true), 0.125f);
  EXPECT_FLOAT_EQ(step(true), 0.25f);
}

TEST_F(Oscillators, NamesAndHelp) {
  struct Row {
    int id;
    const char* name;
    const char* help;
  } rows[] = {{33, "Sine", "Basic Sine wave oscillator"},
              {32, "Ramp", "Non-bandlimited ramp wave running between zero and one"},
              {46, "Sine LFO", "Low frequency Sine wave oscillator"},
              {45, "Ramp LFO", ""}};
  for (const auto& r : rows) {
    CInst* c = Make(r.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetTypeName(), r.name);
    EXPECT_EQ(c->GetHelpText(), r.help);
  }
}

}  // namespace
