// The host-information stream components (Bar Start Position, Time Signature, Tempo, Is
// Playing) built into a section and run: each sample puts the host's current value into all
// four lanes of its outputs, and a later value of the host reaches the next sample.
#include <gtest/gtest.h>

#include "../streams/stream_fixture.h"
#include "components/plugins/hostinfo.h"

namespace {

using streamtest::StreamFixture;
using streamtest::TestOut;

TEST_F(StreamFixture, HostInformationStreamsRunInAllFourLanes) {
  HostInfoBlock& h = HostInfo();
  const HostInfoBlock saved = h;
  struct Row {
    int type;
    std::vector<float HostInfoBlock::*> fields;  // the value of each output
  } rows[] = {
      {468, {&HostInfoBlock::barStart}},
      {469, {&HostInfoBlock::numerator, &HostInfoBlock::denominator}},
      {470, {&HostInfoBlock::tempo}},
      {471, {&HostInfoBlock::playing}},
  };
  for (const Row& r : rows) {
    CInst* c = Make(r.type);
    ASSERT_NE(c, nullptr) << r.type;
    const int outs = int(r.fields.size());
    TestOut* o = MakeOut(outs, ConnType::Mono);
    for (int k = 0; k < outs; ++k) Link(c, k, o, k);
    o->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(o->m_result.ok) << r.type;
    float value = 3.25f;
    for (int step = 0; step < 2; ++step, value += 1.5f) {
      for (int k = 0; k < outs; ++k) h.*(r.fields[size_t(k)]) = value + float(k);
      o->ProcessBuffer(nullptr, 0, 1);
      for (int k = 0; k < outs; ++k) {
        float lanes[4];
        o->Lanes(k, lanes);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(lanes[l], value + float(k)) << r.type << " output " << k << " lane " << l;
      }
    }
    h = saved;
  }
}

}  // namespace
