// The Matrix (541): the connection text, the summing code in a built section, the growing
// connectors and the record.
#include <cstring>

#include "components/streams/modmatrix.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "stream_fixture.h"

using namespace streamtest;

namespace {

class Matrix : public StreamFixture {
 protected:
  void SetUp() override {
    StreamFixture::SetUp();
    mat = dynamic_cast<CInstModMatrix*>(Make(541));
    ASSERT_NE(mat, nullptr);
    text = Val(ConnType::String);
    Link(text, 0, mat, 0);
    // Adopting comes after linking, since the connector takes its type from the link; the same
    // order holds in LinkIn and Build.
    mat->AdoptInputType(0);
  }
  CInst* Stream() {
    CInst* p = Make(19);
    Link(Val(ConnType::Float), 0, p, 0);
    return p;
  }
  // Input 0 carries the text, so data inputs start at a = 1. The connector must already exist as
  // the spare; adopting its type then makes the next spare appear, which is why inputs have to be
  // linked in rising order.
  CLink* LinkIn(CInst* from, int a) {
    EXPECT_NE(mat->GetInputToLink(a), nullptr);
    CLink* l = Link(from, 0, mat, a);
    mat->AdoptInputType(a);
    return l;
  }
  // Changing the string alone does not reach the matrix: the trigger on input 0, under a new
  // change id, makes it read the text again.
  void SetText(const std::string& t) {
    text->s = t;
    mat->L2R_TriggerId(synth->m_changeId += 3, 0);
  }
  // Three data inputs, outputs 0 and 1 to the stand-in output.
  void Build(int outputs = 2) {
    for (int k = 0; k < 3; ++k) {
      src[k] = Stream();
      // Connector k + 1 is data input k in the text, so src[k] can be indexed with the text's own
      // numbers.
      LinkIn(src[k], k + 1);
    }
    o = MakeOut(outputs, ConnType::Poly);
    for (int j = 0; j < outputs; ++j) {
      ASSERT_NE(mat->GetOutputToLink(j), nullptr);
      Link(mat, j, o, j);
      mat->AdoptOutputType(j);
    }
  }
  // Builds the section, plants known source values and runs one sample, so Out can be read
  // straight afterwards. A test calls it again after a new text to hear the new routes.
  void Compile() {
    o->CompileSection(synth->m_changeId += 10);
    ASSERT_TRUE(o->m_result.ok);
    // Powers of ten make each sum show its sources: 11 is sources 0 and 1, 200 is source 2 twice.
    // The factor lane + 1 also shows mixed-up lanes.
    const float v[3] = {1.0f, 10.0f, 100.0f};
    for (int k = 0; k < 3; ++k) {
      // The values go in after CompileSection because the block and the offsets belong to that
      // build, and before RunSample, which sums them.
      auto* s = reinterpret_cast<float*>(o->m_process->Data() + src[k]->R2L_GetOffset(0));
      for (int l = 0; l < 4; ++l) s[l] = v[k] * float(l + 1);
    }
    o->m_code.RunSample(o->m_process->Data(), 0);
  }
  float Out(int j, int lane = 0) {
    float v[4];
    o->Lanes(j, v);
    return v[lane];
  }
  CInstModMatrix* mat = nullptr;
  coretest::ValueComp* text = nullptr;
  CInst* src[3] = {};
  TestOut* o = nullptr;
};

TEST_F(Matrix, RoutesAndSumsAsTheTextSays) {
  Build();
  // Five inputs are the text, three data inputs and a spare; three outputs are the two linked ones
  // and a spare.
  ASSERT_EQ(mat->GetInputCount(), 5);
  ASSERT_EQ(mat->GetOutputCount(), 3);
  // The text is a list of input,output pairs: 1 to 1, 2 to 0, 0 to 1. Each output keeps its
  // sources in text order, hence {1, 0} for output 1.
  SetText("1,1,2,0,0,1");
  ASSERT_EQ(mat->m_outSources.size(), 2u);
  EXPECT_EQ(mat->m_outSources[0], std::vector<int32_t>({2}));
  EXPECT_EQ(mat->m_outSources[1], std::vector<int32_t>({1, 0}));
  Compile();
  // In lane 3 output 0 gives 100 * 4 = 400 and output 1 gives 40 + 4 = 44. Such whole numbers are
  // exact in float, so plain equality holds.
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(Out(0, lane), 100.0f * float(lane + 1));
    EXPECT_EQ(Out(1, lane), 11.0f * float(lane + 1));
  }
  // An output with no source gives 0 in every lane.
  SetText("0,1");
  Compile();
  for (int lane = 0; lane < 4; ++lane) {
    EXPECT_EQ(Out(0, lane), 0.0f);
    EXPECT_EQ(Out(1, lane), 1.0f * float(lane + 1));
  }
}

TEST_F(Matrix, ConnectionTextCases) {
  Build();
  struct Case {
    const char* text;
    std::vector<int32_t> out0, out1;
  } cases[] = {
      {"1,1,2,0,0,1", {2}, {1, 0}},
      {"", {}, {}},
      {"0,0,1", {0}, {}},              // odd item ignored
      {"3,0,0,2,-1,1,1,-1", {}, {}},   // spare input, spare output, negatives
      {"2,1,2,1", {}, {2, 2}},         // a duplicate is summed twice
      {"x,0, 1 ,\r\n1", {0}, {1}},     // non-numbers are 0; blanks and line breaks
  };
  for (const Case& c : cases) {
    SetText(c.text);
    ASSERT_EQ(mat->m_outSources.size(), 2u) << c.text;
    EXPECT_EQ(mat->m_outSources[0], c.out0) << c.text;
    EXPECT_EQ(mat->m_outSources[1], c.out1) << c.text;
    // The text is parsed by the time the trigger returns, without waiting for a compile.
    EXPECT_FALSE(mat->m_parsePending);
  }
  SetText("2,1,2,1");
  Compile();
  EXPECT_EQ(Out(1), 200.0f);
}

TEST_F(Matrix, SpareConnectorsGrowAndShrink) {
  EXPECT_EQ(mat->GetTypeName(), "Matrix");
  // Unlinked, the matrix has the text input and one spare on each side.
  ASSERT_EQ(mat->GetInputCount(), 2);
  ASSERT_EQ(mat->GetOutputCount(), 1);
  CInst* a = Stream();
  CInst* b = Stream();
  CLink* la = LinkIn(a, 1);
  EXPECT_EQ(mat->GetInputCount(), 3);
  CLink* lb = LinkIn(b, 2);
  EXPECT_EQ(mat->GetInputCount(), 4);
  EXPECT_EQ(mat->GetOutputCount(), 1);
  EXPECT_EQ(mat->Input(3)->GetType(), ConnType::Template);
  EXPECT_EQ(mat->Input(2)->GetType(), ConnType::Stream);
  // Removing the last data inputs' links shrinks back to one spare.
  for (auto [l, a2] : {std::pair{lb, 2}, std::pair{la, 1}}) {
    // The link is taken off both of its ends before the type is adopted again, so the connector is
    // seen as free. The higher input goes first, leaving the free ones at the end where they can
    // be dropped.
    l->GetEnd()->RemoveLink(l);
    l->GetStart()->RemoveLink(l);
    mat->AdoptInputType(a2);
  }
  EXPECT_EQ(mat->GetInputCount(), 2);
  // The pool shrinks with the count: the text input and the spare are all that remain in it.
  EXPECT_EQ(mat->m_inPool.size(), 2u);
}

std::vector<uint8_t> Save(CInst* c) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  c->SaveProperties(ar);
  return f.bytes();
}

TEST_F(Matrix, RecordRestoresConnectorsAndText) {
  Build();
  SetText("1,1,2,0,0,1");
  const std::vector<uint8_t> rec = Save(mat);
  int32_t head[3];
  ASSERT_GE(rec.size(), 12u);
  std::memcpy(head, rec.data(), 12);
  // The stored counts cover the data connectors only; the text input and the spares are added
  // again on load, giving 5 and 3 below.
  EXPECT_EQ(head[1], 3);
  EXPECT_EQ(head[2], 2);
  auto* again = dynamic_cast<CInstModMatrix*>(Make(541));
  qv::CMemFile f(rec.data(), rec.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  again->LoadProperties(ar, 50);
  EXPECT_EQ(again->GetInputCount(), 5);
  EXPECT_EQ(again->GetOutputCount(), 3);
  EXPECT_EQ(again->m_text, "1,1,2,0,0,1");
  EXPECT_EQ(again->m_outSources[1], std::vector<int32_t>({1, 0}));
  EXPECT_EQ(again->Input(4)->GetType(), ConnType::Template);
  EXPECT_EQ(again->Output(2)->GetType(), ConnType::Template);
  // Saving the loaded copy must give the same bytes, which also covers fields not checked one by
  // one.
  EXPECT_EQ(Save(again), rec);
  // Counts below 0 or beyond what a link can address fail the load clearly.
  // Counts near the top of int32 must not wrap past the check into a growing loop.
  for (auto [ins, outs] : {std::pair{-1, 0}, std::pair{0, -5}, std::pair{10001, 0}, std::pair{0, 300},
                           std::pair{INT32_MAX, 0}, std::pair{0, INT32_MAX}, std::pair{INT32_MAX - 1, INT32_MAX}}) {
    // Each case starts from the good record and overwrites only the two counts, at bytes 4 and 8,
    // so nothing else can cause the failure.
    std::vector<uint8_t> bad(rec);
    std::memcpy(bad.data() + 4, &ins, 4);
    std::memcpy(bad.data() + 8, &outs, 4);
    qv::CMemFile g(bad.data(), bad.size());
    qv::CArchive in(&g, qv::CArchive::load);
    CInst* x = Make(541);
    // A load that returns normally is a failure, and the error text has to name the component.
    try {
      x->LoadProperties(in, 50);
      ADD_FAILURE() << ins << " " << outs;
    } catch (const SchematicLoadError& e) {
      EXPECT_NE(std::string(e.what()).find("Matrix"), std::string::npos);
    }
  }
}

}  // namespace

#include "platform/draw/graphics.h"
#include "platform/draw/image.h"

namespace {

TEST_F(Matrix, DrawsItsBodyAndRoutes) {
  Build();
  qv::Bitmap bmp(120, 160, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  int counts[2] = {0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    SetText(pass == 0 ? "" : "0,0,1,1,2,0");
    // Clearing between passes keeps pixels of the first drawing out of the second count.
    g.Clear(qv::Color(0xFF000000u));
    mat->DrawOverlay(&g, 10, 10, 10.0f);
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 120; ++x) {
        qv::Color px;
        bmp.GetPixel(x, y, &px);
        // The grey and the black background are left out, so the counts hold what is drawn in
        // other colours.
        if (px.GetValue() != 0xFF606060u && px.GetValue() != 0xFF000000u) ++counts[pass];
      }
  }
  // The route lines add pixels of their own colour.
  EXPECT_GT(counts[1], counts[0] + 50);
  int left, top, w, h;
  mat->GetRect(left, top, w, h, 10.0f);
  EXPECT_EQ(w, 80);
  // At zoom 10 the box is 80 by 130 pixels; drawn from (10, 10) it ends at (90, 140), inside the
  // 120 by 160 bitmap.
  EXPECT_EQ(h, (2 * 6 + 1) * 10);
}

}  // namespace

namespace {

// Counts the stream re-links that reach it.
class RelinkSink : public CInst {
 public:
  RelinkSink(CInstCustom* parent, CSymbol* sym) : CInst(nullptr, parent, sym, 0, 0) {}
  // Counts only and passes nothing on.
  void L2R_StreamReLink(int, int) override { ++relinks; }
  int relinks = 0;
};

TEST_F(Matrix, ANewTextRelinksTheSectionsDownstream) {
  Build();
  auto* sink = new RelinkSink(M(), coretest::KeepSymbol(coretest::MakeSymbol(9900, {ConnType::Poly}, {})));
  module->AddChild(sink);
  ASSERT_NE(mat->GetOutputToLink(1), nullptr);
  Link(mat, 1, sink, 0);
  SetText("0,0");
  Compile();  // the stream data is allocated now
  // Linking and compiling may already have caused re-links, so only the growth from here is
  // compared.
  const int before = sink->relinks;
  SetText("0,1");
  EXPECT_EQ(sink->relinks, before + 1);
  // The trigger carries a fresh change id, so it is the unchanged text that stops a second
  // re-link.
  SetText("0,1");  // the same text: nothing
  EXPECT_EQ(sink->relinks, before + 1);
}

}  // namespace
