// The switching Selector (444) in a built section: the index re-points a trampoline without
// a rebuild, only the selected input's main-stage code runs, and the record and the
// diagnostic text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "compiler/gnu_as.h"
#include "components/streams/selectorsmooth.h"
#include "components/streams/soundprocess.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "platform/exec/exec.h"
#include "platform/archive.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

class SmoothSelector : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    sel = dynamic_cast<CInstNSelInSmooth*>(Make(444));
    ASSERT_NE(sel, nullptr);
    index = Val(ConnType::Int);
    Link(index, 0, sel, 0);
    sel->AdoptInputType(0);
  }
  // A poly stream whose slot the test writes.
  CInst* Stream() {
    CInst* p = Make(19);
    Link(Val(ConnType::Float), 0, p, 0);
    return p;
  }
  void LinkIn(CInst* from, int a) {
    ASSERT_NE(sel->GetInputToLink(a), nullptr);
    Link(from, 0, sel, a);
    sel->AdoptInputType(a);
  }
  void Compile() {
    o = MakeOut(1, ConnType::Poly);
    Link(sel, 0, o, 0);
    sel->AdoptOutputType(0);
    o->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(o->m_result.ok);
  }
  void Set(CInst* c, float v) {
    auto* s = reinterpret_cast<float*>(o->m_process->Data() + c->R2L_GetOffset(0));
    for (int l = 0; l < 4; ++l) s[l] = v;
  }
  float Step(int lane = 0) {
    o->m_code.RunSample(o->m_process->Data(), counter++);
    float v[4];
    o->Lanes(0, v);
    return v[lane];
  }
  void SetIndex(int i) {
    index->i = i;
    sel->L2R_TriggerId(synth->m_changeId += 3, 0);
  }
  CInstNSelInSmooth* sel = nullptr;
  coretest::ValueComp* index = nullptr;
  TestOut* o = nullptr;
  uint32_t counter = 0;
};

TEST_F(SmoothSelector, IndexSwitchesWithoutARebuild) {
  CInst* a = Stream();
  CInst* b = Stream();
  CInst* c = Stream();
  CInst* add = Make(15);  // input 3 = b + c, code that runs only while selected
  Link(b, 0, add, 0);
  Link(c, 0, add, 1);
  LinkIn(a, 1);
  LinkIn(b, 2);
  LinkIn(add, 3);
  ASSERT_EQ(sel->GetInputCount(), 5);
  EXPECT_EQ(sel->Output(0)->GetType(), ConnType::Poly);
  Compile();
  ASSERT_TRUE(sel->SwitchedMode());
  const int builds = sel->m_pieceBuilds;
  const int32_t bytes = o->m_result.sampleBytes;
  ASSERT_EQ(sel->Switched(1).pieces.size(), 3u);
  EXPECT_EQ(sel->Switched(1).pieces[0], 1);  // offset 0 is the ret of "no piece"
  Set(a, 1.0f);
  Set(b, 2.0f);
  Set(c, 3.0f);
  struct Case {
    int index;
    float want;
  } cases[] = {{0, 1.0f}, {2, 5.0f}, {1, 2.0f}, {-4, 1.0f}, {9, 5.0f}, {2, 5.0f}};
  for (const Case& k : cases) {
    SetIndex(k.index);
    for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(Step(lane), k.want) << k.index << " lane " << lane;
  }
  // The add is not run while another input is selected: its slot keeps its last sum.
  SetIndex(0);
  Set(c, 10.0f);
  Step();
  float sum = 0;
  std::memcpy(&sum, o->m_process->Data() + add->R2L_GetOffset(0), 4);
  EXPECT_EQ(sum, 5.0f);
  SetIndex(2);
  EXPECT_EQ(Step(), 12.0f);
  // No rebuild happened: same piece build count and section size.
  EXPECT_EQ(sel->m_pieceBuilds, builds);
  EXPECT_EQ(o->m_result.sampleBytes, bytes);
}

// A routine built before goes on with its own pieces while a new section holding the selector
// is built (an output's section stands by and plays meanwhile): its trampoline still leads to
// the pieces made for its data, though the new build moved every offset.
TEST_F(SmoothSelector, ARoutineBuiltBeforeKeepsItsPiecesWhileANewOneIsBuilt) {
  CInst* a = Stream();
  CInst* b = Stream();
  LinkIn(a, 1);
  LinkIn(b, 2);
  Compile();
  TestOut* first = o;
  SetIndex(1);
  Set(a, 1.0f);
  Set(b, 2.0f);
  ASSERT_EQ(Step(), 2.0f);
  const uint8_t* oldTrampoline = sel->Switched(1).trampoline;
  // What the old routine reads stays until this scope ends, as in a stream build.
  qv::exec::HeldFrees held;
  TestOut* second = MakeOut(2, ConnType::Poly);
  Link(Stream(), 0, second, 0);  // data before the selector's: its streams move
  Link(sel, 0, second, 1);
  const int32_t bOffset = b->R2L_GetOffset(0);
  second->CompileSection(synth->m_changeId += 10);
  ASSERT_TRUE(second->m_result.ok);
  ASSERT_NE(b->R2L_GetOffset(0), bOffset);
  EXPECT_NE(sel->Switched(1).trampoline, oldTrampoline);
  // New values in the old block, where the old routine reads them.
  auto* oldSlot = reinterpret_cast<float*>(first->m_process->Data() + bOffset);
  for (float want : {3.0f, 4.0f}) {
    for (int l = 0; l < 4; ++l) oldSlot[l] = want;
    first->m_code.RunSample(first->m_process->Data(), counter++);
    float v[4];
    first->Lanes(0, v);
    EXPECT_EQ(v[0], want);
  }
  // The new routine reads its own block.
  auto* slot = reinterpret_cast<float*>(second->m_process->Data() + b->R2L_GetOffset(0));
  for (int l = 0; l < 4; ++l) slot[l] = 7.0f;
  second->m_code.RunSample(second->m_process->Data(), 0);
  float v[4];
  second->Lanes(1, v);
  EXPECT_EQ(v[0], 7.0f);
}

TEST_F(SmoothSelector, OnlyIndexAndSpareLeaveTheOutputAlone) {
  // A Poly selector with no data input, as a record with no inputs restores it.
  const int32_t rec[2] = {0, ConnType::Poly};
  qv::CMemFile f(rec, sizeof rec);
  qv::CArchive ar(&f, qv::CArchive::load);
  sel->LoadProperties(ar, 50);
  ASSERT_EQ(sel->GetInputCount(), 2);
  ASSERT_TRUE(sel->SwitchedMode());
  Compile();
  EXPECT_EQ(sel->Switched(1).size, 1);
  auto* slot = reinterpret_cast<float*>(o->m_process->Data() + sel->R2L_GetOffset(0));
  slot[0] = 7.5f;
  EXPECT_EQ(Step(), 7.5f);
}

TEST_F(SmoothSelector, UpstreamOutsideTheMainStageIsLeftOut) {
  CInst* a = Stream();
  CInst* d = Make(30);  // Delay by One Sample: all its code is in stages 1 and 3
  Link(a, 0, d, 0);
  LinkIn(d, 1);
  Compile();
  Set(a, 4.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(), 0.0f) << i;
  CInst* b = Stream();
  LinkIn(b, 2);
  Compile();
  const std::string diag = sel->R2L_GetString(synth->m_changeId += 3, 1);
  EXPECT_EQ(diag.rfind("s2=00\r\ns3=00\r\no1=1,", 0), 0u) << diag;
  EXPECT_NE(diag.find("o2=\r\no3=\r\n----- stage 1 -----\r\n-- size="), std::string::npos) << diag;
  EXPECT_NE(diag.find("----- stage 2 -----\r\n-- size=-1\r\n----- stage 3 -----\r\n-- size=-1\r\n"),
            std::string::npos);
  EXPECT_EQ(sel->R2L_GetString(synth->m_changeId += 3, 2), "");
}

TEST_F(SmoothSelector, RecordRestoresItsInputs) {
  for (int i = 1; i <= 5; ++i) LinkIn(Stream(), i);
  ASSERT_EQ(sel->GetInputCount(), 7);
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  sel->SaveProperties(ar);
  const std::vector<uint8_t> rec = f.bytes();
  ASSERT_EQ(rec.size(), 8u);
  int32_t n = 0, type = 0;
  std::memcpy(&n, rec.data(), 4);
  std::memcpy(&type, rec.data() + 4, 4);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(type, ConnType::Poly);
  auto* again = dynamic_cast<CInstNSelInSmooth*>(Make(444));
  qv::CMemFile g(rec.data(), rec.size());
  qv::CArchive in(&g, qv::CArchive::load);
  again->LoadProperties(in, 50);
  ASSERT_EQ(again->GetInputCount(), 7);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(again->Input(i)->GetType(), ConnType::Poly) << i;
  EXPECT_EQ(again->Input(6)->GetType(), ConnType::Template);
  EXPECT_EQ(again->Output(0)->GetType(), ConnType::Poly);
  // Counts outside 0-10000 (connector indices are one byte: at most 254 here) fail clearly.
  for (int32_t bad : {-1, 100000}) {
    std::vector<uint8_t> r(8);
    std::memcpy(r.data(), &bad, 4);
    std::memcpy(r.data() + 4, &type, 4);
    qv::CMemFile h(r.data(), r.size());
    qv::CArchive bin(&h, qv::CArchive::load);
    auto* x = Make(444);
    EXPECT_ANY_THROW(x->LoadProperties(bin, 50)) << bad;
  }
}

TEST_F(SmoothSelector, ValuePullsFollowTheIndex) {
  auto* a = Val(ConnType::Float);
  auto* b = Val(ConnType::Float);
  a->f = 1.5f, b->f = -2.0f;
  LinkIn(a, 1);
  LinkIn(b, 2);
  EXPECT_EQ(sel->Output(0)->GetType(), ConnType::Float);
  index->i = 1;
  EXPECT_EQ(sel->R2L_GetFloat(synth->m_changeId += 3, 0), -2.0f);
  index->i = -1;
  EXPECT_EQ(sel->R2L_GetFloat(synth->m_changeId += 3, 0), 1.5f);
  EXPECT_EQ(sel->GetTypeName(), "Selector");
}

}  // namespace

namespace {

// Bytes GNU as makes of an x86-64 text.
const auto Gas = GnuAsBytes;

TEST_F(SmoothSelector, RawBytesMeanWhatGnuAsMakes) {
  LinkIn(Stream(), 1);
  Compile();
  const auto& s = sel->Switched(1);
  char text[160];
  std::snprintf(text, sizeof text, "mov eax, dword ptr ds:[%u]\ncall rax\nret", qv::exec::Addr32(s.slot));
  const std::vector<uint8_t> tramp = Gas(text);
  ASSERT_EQ(tramp.size(), 10u);
  EXPECT_EQ(std::memcmp(tramp.data(), s.trampoline, 10), 0);
  // The piece: the input's slot into xmm0, xmm0 into the output slot, ret.
  std::snprintf(text, sizeof text, "movaps xmm0, [rbp+%d]\nmovaps [rbp+%d], xmm0\nret",
                sel->Input(1)->GetLink(0)->R2L_GetOffset(), sel->R2L_GetOffset(0));
  const std::vector<uint8_t> piece = Gas(text);
  ASSERT_EQ(piece.size(), 15u);
  EXPECT_EQ(std::memcmp(piece.data(), s.block + s.pieces[0], 15), 0);
  std::snprintf(text, sizeof text, "mov eax, %u\ncall rax", qv::exec::Addr32(s.trampoline));
  EXPECT_EQ(Gas(text).size(), 7u);
}

}  // namespace

#include "platform/draw/graphics.h"
#include "platform/draw/image.h"

namespace {

// Body pixels and pixels of neither body nor background (line, pins, title).
std::pair<int, int> DrawnPixels(CInst* c) {
  qv::Bitmap bmp(120, 160, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  g.Clear(qv::Color(0xFF000000u));
  c->DrawOverlay(&g, 10, 10, 10.0f);
  int body = 0, other = 0;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 120; ++x) {
      qv::Color px;
      bmp.GetPixel(x, y, &px);
      if (px.GetValue() == 0xFF606060u) ++body;
      else if (px.GetValue() != 0xFF000000u) ++other;
    }
  return {body, other};
}

TEST_F(SmoothSelector, DrawsItsBodyAndTheSelectionLine) {
  LinkIn(Stream(), 1);
  LinkIn(Stream(), 2);
  auto [body, other] = DrawnPixels(sel);
  EXPECT_GT(body, 1000);
  EXPECT_GT(other, 50);
  int left, top, w, h;
  sel->GetRect(left, top, w, h, 10.0f);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, (2 * 5 + 1) * 10);
}

}  // namespace

namespace {

TEST_F(SmoothSelector, EnvelopesBehindUnselectedInputsJoinOnlyTheFirstList) {
  CInst* e1 = Make(217);
  CInst* e2 = Make(217);
  ASSERT_NE(e1, nullptr);
  LinkIn(e1, 1);
  LinkIn(e2, 2);
  ASSERT_TRUE(sel->SwitchedMode()) << sel->m_selectorType;
  index->i = 1;
  VoiceInitRecord rec;
  rec.Reset();
  sel->R2L_InitData(synth->m_changeId += 3, &rec, 0);
  EXPECT_EQ(rec.envelopes1.size(), 2u);
  ASSERT_EQ(rec.envelopes2.size(), 1u);
  EXPECT_EQ(rec.envelopes2[0], e2);
  EXPECT_EQ(rec.secondListEnabled, 1);
  // The sound process's release flag is off for unselected inputs and restored afterwards.
  CSoundProcess p(synth.get(), 8192);
  sel->R2L_InitData2(synth->m_changeId += 3, &p, 0, 0);
  EXPECT_EQ(p.m_acceptsRelease, 1);
}

}  // namespace
