// The signal analyser: its own routines over a poly section, lane 0 per sample, cycle
// counts, the listing, the sample count rules and its place outside audio sections.
#include <cmath>

#include "components/code/analyser.h"
#include "components/code/codeedit.h"
#include "components/streams/stream_fixture.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/container.h"
#include "modules/instcustom.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"

using namespace streamtest;

namespace {

class Analyser : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    qv::SetMessageBoxesHeadless(true);
    // A poly section: p grows by 0.5 each sample, the output is its square.
    code = dynamic_cast<CInstCodeEdit*>(Make(154));
    code->SetSourceText("polyout o;float p=0;p = p + 0.5;o = p * p;");
    ana = dynamic_cast<CInstRunOnce*>(Make(145));
    ASSERT_NE(ana, nullptr);
    ns = Val(ConnType::Int);
    Link(ns, 0, ana, 1);
    Link(code, 1, ana, 0);
  }
  std::vector<float> Pull(int out) {
    CFloatArray* a = ana->R2L_GetFloatArray(0, out);
    return a ? *a : std::vector<float>();
  }
  CInstCodeEdit* code = nullptr;
  CInstRunOnce* ana = nullptr;
  coretest::ValueComp* ns = nullptr;
};

TEST_F(Analyser, LaneZeroPerSampleAndCycles) {
  ns->i = 64;
  ana->L2R_TriggerId(ana->NewChangeId(), 2);
  ASSERT_TRUE(ana->Compiled());
  const std::vector<float> v = Pull(0), c = Pull(2);
  ASSERT_EQ(v.size(), 64u);
  ASSERT_EQ(c.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    const float p = 0.5f * float(i + 1);
    EXPECT_FLOAT_EQ(v[size_t(i)], p * p) << i;
  }
  EXPECT_TRUE(std::any_of(c.begin(), c.end(), [](float x) { return x > 0; }));
  // The listing: both headings, each routine framed by the base-pointer statements.
  const std::string listing = ana->R2L_GetString(0, 1);
  EXPECT_EQ(listing.rfind("***** Init ***** \r\n", 0), 0u);
  EXPECT_NE(listing.find("***** Sample Rate ***** \r\n"), std::string::npos);
  EXPECT_NE(listing.find("push ebp;"), std::string::npos);
  EXPECT_EQ(ana->R2L_GetInt(0, 2), 0);
}

TEST_F(Analyser, SampleCountRules) {
  for (int n : {0, -5}) {
    ns->i = n;
    ana->L2R_TriggerId(ana->NewChangeId(), 1);  // a trigger on Number of Samples runs too
    EXPECT_EQ(Pull(0).size(), 1u) << n;
    EXPECT_EQ(Pull(2).size(), 1u) << n;
    EXPECT_FLOAT_EQ(Pull(0)[0], 0.25f);
  }
  ns->i = 1 << 30;  // bounded
  ana->L2R_TriggerId(ana->NewChangeId(), 2);
  EXPECT_EQ(ana->SampleCount(), CInstRunOnce::kMaxSamples);
}

TEST_F(Analyser, StaysOutOfAudioSections) {
  CInstList list;
  ana->L2R_GetCompileInsts(1001, &list, 0);
  EXPECT_EQ(list.size(), 1u);
  CInst* m2p = Make(13);
  ASSERT_NE(m2p, nullptr);
  CInstList audio{m2p};
  ana->L2R_GetCompileInsts(1002, &audio, 0);
  EXPECT_EQ(audio.size(), 1u);
}

// A section whose routine passes 90000 bytes shows the message and still runs; one that does
// not fit the routine buffer is refused, with empty results in place of the last run's.
TEST_F(Analyser, OversizedSectionsWarnAndARefusedRunGivesEmptyResults) {
  ns->i = 16;
  ana->L2R_TriggerId(ana->NewChangeId(), 2);
  ASSERT_EQ(Pull(0).size(), 16u);
  auto assembler = [](int count) {  // addps xmm0,xmm0 is 3 bytes
    std::string s = "polyout o;";
    for (int i = 0; i < count; ++i) s += "addps xmm0,xmm0;";
    return s + "movaps o,xmm0;";
  };
  auto warned = [] {
    for (const auto& b : qv::RecordedMessageBoxes())
      if (b.text == "CInstRunOnce::vCompile> error: using more than 90000 bytes") return true;
    return false;
  };
  CInstCodeEdit* big = dynamic_cast<CInstCodeEdit*>(Make(22));
  ASSERT_NE(big, nullptr);
  big->SetSourceText(assembler(1));
  Link(big, 1, ana, 0);
  struct Row {
    int count;
    bool runs;
  } rows[] = {{31000, true}, {42000, false}};
  for (const Row& r : rows) {
    big->SetSourceText(assembler(r.count));
    qv::ClearRecordedMessageBoxes();
    ana->L2R_TriggerId(ana->NewChangeId(), 2);
    EXPECT_TRUE(warned()) << r.count;
    EXPECT_EQ(ana->Compiled(), r.runs) << r.count;
    EXPECT_EQ(Pull(0).size(), r.runs ? 16u : 0u) << r.count;
    EXPECT_EQ(Pull(2).size(), r.runs ? 16u : 0u) << r.count;
  }
  // The refused run's listing shows the empty routines.
  const std::string listing = ana->R2L_GetString(0, 1);
  EXPECT_EQ(listing.find("addps"), std::string::npos);
}

// An engine that goes with an analyser in its tree frees the analyser's process too (the
// engine releases it after the tree).
TEST(AnalyserEngine, AnEngineThatGoesFreesItsAnalysersProcess) {
  coretest::EnsureLibrary();
  const size_t before = qv::exec::DataBytesInUse();
  {
    auto synth = std::make_unique<CSynth>();
    if (!synth->m_pRootModule) synth->m_pRootModule = NewRootModule(synth.get());
    CInstCustom* root = synth->m_pRootModule;
    CInst* ana = root->CreateChildByType(synth.get(), root, 145, 2, 2);
    ASSERT_NE(ana, nullptr);
    root->Contents().AddComponent(ana);
    EXPECT_GT(qv::exec::DataBytesInUse(), before);
  }
  EXPECT_EQ(qv::exec::DataBytesInUse(), before);
}

}  // namespace
