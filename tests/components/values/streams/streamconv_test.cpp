// Float Array to Poly, Poly to Graph and Mono to Graph compiled into a section and run
// sample by sample on four lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "components/streams/stream_fixture.h"
#include "components/values/streamconv.h"
#include "platform/exec/exec.h"

using namespace streamtest;

namespace {

void SetLanes(CSoundProcess* p, int offset, const float v[4]) { std::memcpy(p->Data() + offset, v, 16); }

CInst* FloatToPoly(StreamFixture& f) {
  static CSymbol* sym = coretest::KeepSymbol(coretest::MakeSymbol(9997, {}, {ConnType::Float}));
  auto* v = new coretest::ValueComp(f.M(), sym);
  f.module->AddChild(v);
  CInst* p = f.Make(19);
  f.Link(v, 0, p, 0);
  return p;
}

class StreamConv : public StreamFixture {};

TEST_F(StreamConv, MonoToGraphRecordsACircularBuffer) {
  CInst* counter = Make(343);
  CInst* m2g = Make(159);
  ASSERT_NE(m2g, nullptr);
  Link(counter, 0, m2g, 0);
  TestOut* out = MakeOut(1);
  Link(m2g, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  out->ProcessBuffer(nullptr, 0, 100);
  CFloatArray* a = m2g->R2L_GetFloatArray(m2g->NewChangeId(), 1);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->size(), 512u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ((*a)[size_t(i)], float(i)) << i;
  EXPECT_EQ((*a)[100], 0.0f);
  float lanes[4];
  out->Lanes(0, lanes);
  EXPECT_EQ(lanes[0], 99.0f);  // out0 = in0
  out->ProcessBuffer(nullptr, 0, 1400);  // 1500 samples: the position wrapped at 1024
  a = m2g->R2L_GetFloatArray(m2g->NewChangeId(), 1);
  for (int i = 0; i < 512; ++i) EXPECT_EQ((*a)[size_t(i)], float(i < 476 ? 1024 + i : i)) << i;
}

TEST_F(StreamConv, PolyToGraphKeepsTheFirst2048Samples) {
  CInst* src = FloatToPoly(*this);
  CInst* p2g = Make(177);
  ASSERT_NE(p2g, nullptr);
  Link(src, 0, p2g, 0);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(p2g, 0, out, 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  auto run = [&](int from, int to) {
    for (int k = from; k < to; ++k) {
      const float v[4] = {float(k + 1), -1, -1, -1};
      SetLanes(out->m_process, src->R2L_GetOffset(0), v);
      out->ProcessBuffer(nullptr, 0, 1);
    }
  };
  run(0, 100);
  CFloatArray* a = p2g->R2L_GetFloatArray(p2g->NewChangeId(), 1);
  ASSERT_EQ(a->size(), 2048u);
  for (int i = 0; i < 2048; ++i) EXPECT_EQ((*a)[size_t(i)], i < 100 ? float(i + 1) : 0.0f) << i;
  run(100, 5000);
  a = p2g->R2L_GetFloatArray(p2g->NewChangeId(), 1);
  for (int i = 0; i < 2048; ++i) EXPECT_EQ((*a)[size_t(i)], float(i + 1)) << i;
  auto* sink = new coretest::ValueComp(M(), coretest::KeepSymbol(coretest::MakeSymbol(9996, {ConnType::FloatArray}, {})));
  module->AddChild(sink);
  Link(p2g, 1, sink, 0);
  p2g->L2R_TriggerId(p2g->NewChangeId(), 1);
  EXPECT_EQ(sink->triggers.size(), 1u);
}

TEST_F(StreamConv, FloatArrayToPolyLooksUpPerLane) {
  static CSymbol* arraySym = coretest::KeepSymbol(coretest::MakeSymbol(9995, {}, {ConnType::FloatArray}));
  auto* arr = new coretest::ValueComp(M(), arraySym);
  module->AddChild(arr);
  arr->fa = std::make_unique<CFloatArray>(CFloatArray{1, 2, 3});
  CInst* idx = FloatToPoly(*this);
  CInst* toInt = Make(185);
  CInst* fa2p = Make(184);
  ASSERT_NE(fa2p, nullptr);
  Link(arr, 0, fa2p, 0);
  Link(idx, 0, toInt, 0);
  Link(toInt, 0, fa2p, 1);
  TestOut* out = MakeOut(1, ConnType::Poly);
  Link(fa2p, 0, out, 0);
  fa2p->L2R_TriggerId(fa2p->NewChangeId(), 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  const float lanes[4] = {0, 1, 2, 3};
  SetLanes(out->m_process, idx->R2L_GetOffset(0), lanes);
  out->ProcessBuffer(nullptr, 0, 1);
  float r[4];
  out->Lanes(0, r);
  EXPECT_EQ(r[0], 1.0f);
  EXPECT_EQ(r[1], 2.0f);
  EXPECT_EQ(r[2], 3.0f);
  EXPECT_EQ(r[3], 0.0f);
  // A shorter array keeps the entries past its end; an index wraps at 2048.
  arr->fa = std::make_unique<CFloatArray>(CFloatArray{7});
  fa2p->L2R_TriggerId(fa2p->NewChangeId(), 0);
  const float wrap[4] = {0, 2049, 2, 4095};
  SetLanes(out->m_process, idx->R2L_GetOffset(0), wrap);
  out->ProcessBuffer(nullptr, 0, 1);
  out->Lanes(0, r);
  EXPECT_EQ(r[0], 7.0f);
  EXPECT_EQ(r[1], 2.0f);
  EXPECT_EQ(r[2], 3.0f);
  EXPECT_EQ(r[3], 0.0f);
}

// A converter's routine may run on the audio thread until the next stream build: its tables and
// buffers stay allocated past its destruction and go at that build (under the engine lock).
TEST_F(StreamConv, DeletedConvertersKeepTheirBlocksUntilTheNextBuild) {
  for (int type : {184, 177, 159}) {
    CInst* c = Make(type);
    ASSERT_NE(c, nullptr) << type;
    TestOut* out = MakeOut(1, type == 159 ? ConnType::Mono : ConnType::Poly);
    Link(c, 0, out, 0);
    out->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(out->m_result.ok) << type;
    const size_t held = qv::exec::DataBytesInUse();
    module->m_children.erase(std::find(module->m_children.begin(), module->m_children.end(), c));
    delete c;
    out->ProcessBuffer(nullptr, 0, 64);  // the routine built with the converter still runs
    EXPECT_EQ(qv::exec::DataBytesInUse(), held) << type;
    synth->BuildStreamCode(false);
    EXPECT_LT(qv::exec::DataBytesInUse(), held) << type;
  }
}

TEST(StreamConvCode, TextsHoldTheAddresses) {
  const std::string t = values::GraphToPolyCode(4660);
  EXPECT_EQ(t.substr(0, 11), "push ebx;\r\n");
  size_t n = 0;
  for (size_t p = t.find("mov eax,4660;"); p != std::string::npos; p = t.find("mov eax,4660;", p + 1)) ++n;
  EXPECT_EQ(n, 4u);
  // The wrap length is read through eax: the only base register "mov R,[R2]" encodes.
  EXPECT_NE(values::MonoToGraphCode(1, 2, 3).find("mov ebx,[eax];\r\nmov eax,3;\r\nmov eax,[eax];"), std::string::npos);
}

}  // namespace

namespace {

// A Float box linked straight into a stream input gives its value through its own data slot.
TEST_F(StreamConv, FloatBoxFeedsAStreamInput) {
  // The output goes first at teardown: the sound process it releases lists the box's output.
  TestOut* out = MakeOut(1, ConnType::Poly);
  CInst* box = Make(11);
  CInst* other = FloatToPoly(*this);
  CInst* add = Make(15);
  ASSERT_NE(box, nullptr);
  Link(box, 0, add, 0);
  Link(other, 0, add, 1);
  Link(add, 0, out, 0);
  static CSymbol* fsym = coretest::KeepSymbol(coretest::MakeSymbol(9994, {}, {ConnType::Float}));
  auto* v = new coretest::ValueComp(M(), fsym);
  module->AddChild(v);
  v->f = 2.5f;
  Link(v, 0, box, 0);
  box->L2R_TriggerId(box->NewChangeId(), 0);
  out->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(out->m_result.ok);
  const float one[4] = {1, 1, 1, 1};
  SetLanes(out->m_process, other->R2L_GetOffset(0), one);
  out->ProcessBuffer(nullptr, 0, 1);
  float r[4];
  out->Lanes(0, r);
  for (float x : r) EXPECT_EQ(x, 3.5f);
}

}  // namespace
