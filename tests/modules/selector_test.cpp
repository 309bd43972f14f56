// The Selector: growing and trimmed inputs with the pool, the index clamp, pulls and
// pushes through the selected input, types, the record, and the stream copy code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/processhooks.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "modules/selector.h"
#include "platform/archive.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"
#include "pixelcheck.h"
#include "wiring_stubs.h"

namespace {

using Source = wiringtest::Source;
using Sink = wiringtest::Sink;

// Tests the Selector, which passes on one of several inputs according to an index on input 0. The
// fixture builds a root module with one Selector and an Int source as its index, and the helpers
// link and unlink sources while telling the Selector to adopt the change. That call is what makes
// it take a type, grow a spare input or trim unused ones, so a bare link is not enough. Values,
// triggers and stream code are then checked through the selected input, along with the saved
// record and the drawing.
class Selector : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
    root.reset(NewRootModule(nullptr));
    sel = static_cast<CInstNSelIn*>(root->CreateChildByType(nullptr, root.get(), 137, 10, 2));
    root->Contents().AddComponent(sel);
    index = Make(ConnType::Int);
    root->AddLink(index, sel, 0, 0);
    sel->AdoptInputType(0);
  }
  // The root takes the source into its contents, and the returned pointer is for setting values
  // and making links.
  Source* Make(int type) {
    auto* s = new Source(root.get(), type);
    root->Contents().AddComponent(s);
    return s;
  }
  // Links a source to input a the way the editor does (through GetInputToLink).
  CLink* LinkTo(Source* s, int a) {
    // Comes before the link is made, because the input may not exist yet; the Selector answers
    // null once it can grow no further.
    CInstInput* in = sel->GetInputToLink(a);
    EXPECT_NE(in, nullptr);
    CLink* l = root->AddLink(s, sel, 0, a);
    sel->AdoptInputType(a);
    return l;
  }
  // Detaches the input's end first, then removes the link from the remaining places, and lets the
  // Selector adopt the input last so that it sees the link gone.
  void Unlink(CLink* l, int a) {
    l->GetEnd()->RemoveLink(l);
    l->RemoveEverywhere();
    sel->AdoptInputType(a);
  }
  // Owns the components through its contents; the pointers below are valid as long as they stay
  // there.
  std::unique_ptr<CInstCustom> root;
  CInstNSelIn* sel = nullptr;
  Source* index = nullptr;
};

TEST_F(Selector, GrowsTrimsAndGivesPooledInputsBack) {
  EXPECT_EQ(sel->GetTypeName(), "Selector");
  // The index and one spare input. Each linked input adds one more, so there is still a free one
  // to link to.
  ASSERT_EQ(sel->GetInputCount(), 2);
  Source* a = Make(ConnType::Float);
  Source* b = Make(ConnType::Float);
  Source* c = Make(ConnType::Float);
  CLink* la = LinkTo(a, 1);
  EXPECT_EQ(sel->GetInputCount(), 3);
  EXPECT_EQ(sel->Input(1)->GetType(), ConnType::Float);
  EXPECT_EQ(sel->Input(2)->GetType(), ConnType::Template);
  EXPECT_EQ(sel->Output(0)->GetType(), ConnType::Float);
  CLink* lb = LinkTo(b, 2);
  CLink* lc = LinkTo(c, 3);
  EXPECT_EQ(sel->GetInputCount(), 5);
  // Kept to check later that the same objects return, not merely inputs of the same type. A link
  // restored by undo refers to the object.
  CInstInput* in2 = sel->Input(2);
  CInstInput* in3 = sel->Input(3);
  // Removing the links of the last two selectable inputs trims them into the pool.
  Unlink(lc, 3);
  Unlink(lb, 2);
  // Five inputs shrink to three, and the two that leave the list wait in the pool.
  EXPECT_EQ(sel->GetInputCount(), 3);
  EXPECT_EQ(sel->Pool().size(), 2u);
  // Undo puts a link back on a pooled input: it and the ones before it come back in place.
  lc = new CLink(root.get());
  // The link's end is an input that is not in the list at this moment, so the Selector must bring
  // it back at its old place when it adopts index 3.
  lc->SetEnd(in3);
  lc->SetStart(c->Output(0));
  root->Contents().AddLink(lc);
  sel->AdoptInputType(3);
  EXPECT_EQ(sel->Input(2), in2);
  EXPECT_EQ(sel->Input(3), in3);
  EXPECT_EQ(sel->GetInputCount(), 5);
  EXPECT_EQ(sel->Input(4)->GetType(), ConnType::Template);
  (void)la;
}

TEST_F(Selector, IndexClampsAndPullsTheSelectedInput) {
  Source* a = Make(ConnType::Float);
  Source* b = Make(ConnType::Float);
  Source* c = Make(ConnType::Float);
  a->f = 1.0f, b->f = 2.0f, c->f = 3.0f;
  LinkTo(a, 1);
  LinkTo(b, 2);
  LinkTo(c, 3);
  // Index 0 means input 1. Anything below goes to the first input and anything above to the last
  // linked one, never to the spare: 7 reads c. The two extreme integers check that adding 1 to the
  // index cannot wrap round.
  struct Case {
    int index;
    float want;
  } cases[] = {{0, 1.0f}, {1, 2.0f}, {-5, 1.0f}, {7, 3.0f}, {2, 3.0f}, {INT32_MIN, 1.0f}, {INT32_MAX, 3.0f}};
  for (const Case& cs : cases) {
    index->i = cs.index;
    EXPECT_FLOAT_EQ(sel->R2L_GetFloat(sel->NewChangeId(), 0), cs.want) << cs.index;
  }
}

TEST_F(Selector, TriggersPassOnlyFromTheSelectedInput) {
  auto* sink = new Sink(root.get(), ConnType::Float);
  root->Contents().AddComponent(sink);
  Source* a = Make(ConnType::Float);
  Source* b = Make(ConnType::Float);
  LinkTo(a, 1);
  LinkTo(b, 2);
  root->AddLink(sel, sink, 0, 0);
  sel->AdoptOutputType(0);
  // Selects input 2, so a trigger on input 1 must be dropped and one on input 2 passed on once.
  index->i = 1;
  sel->L2R_TriggerId(sel->NewChangeId(), 1);
  EXPECT_EQ(sink->triggers, 0);
  sel->L2R_TriggerId(sel->NewChangeId(), 2);
  EXPECT_EQ(sink->triggers, 1);
}

TEST_F(Selector, ReturnsToTemplateWhenEveryLinkGoes) {
  Source* a = Make(ConnType::Float);
  CLink* l = LinkTo(a, 1);
  EXPECT_EQ(sel->Output(0)->GetType(), ConnType::Float);
  Unlink(l, 1);
  // Back to the index and one spare, with the type open again so that the next link can choose
  // another.
  EXPECT_EQ(sel->GetInputCount(), 2);
  EXPECT_EQ(sel->Output(0)->GetType(), ConnType::Template);
  EXPECT_EQ(sel->m_selectorType, ConnType::Template);
}

TEST_F(Selector, RecordRoundTripAndDamagedCounts) {
  // Module Float inputs (type 3) as real, saved producers.
  root->Contents().RemoveComponent(index);
  // Both are taken out of the contents before they are deleted, so the root is not left holding
  // dead pointers.
  root->Contents().RemoveComponent(sel);
  delete index;
  delete sel;
  // Walks a copy, because removing a link changes the list being read.
  for (CLink* l : std::vector<CLink*>(root->Contents().m_links)) root->Contents().RemoveLink(l);
  sel = static_cast<CInstNSelIn*>(root->CreateChildByType(nullptr, root.get(), 137, 10, 2));
  root->Contents().AddComponent(sel);
  for (int a = 1; a <= 2; ++a) {
    CInst* border = root->CreateChildByType(nullptr, root.get(), 3, 1, 2 * a);
    root->Contents().AddComponent(border);
    sel->GetInputToLink(a);
    root->AddLink(border, sel, 0, a);
    sel->AdoptInputType(a);
  }
  root->LayoutConnectors();
  qv::CMemFile out;
  ExportedAppHeader h;
  SaveSchematicStream(out, nullptr, root.get(), h, false);
  std::vector<uint8_t> bytes = out.bytes();
  qv::CMemFile in(bytes.data(), bytes.size());
  SchematicDocument doc = LoadSchematicStream(in, nullptr);
  CInstNSelIn* copy = nullptr;
  for (CInst* c : doc.ownedRoot->Contents().m_children)
    if (c->GetTypeId() == 137) copy = static_cast<CInstNSelIn*>(c);
  ASSERT_NE(copy, nullptr);
  // The index, two linked inputs and the spare, just as before saving.
  EXPECT_EQ(copy->GetInputCount(), 4);
  EXPECT_EQ(copy->Input(2)->GetType(), ConnType::Float);
  EXPECT_EQ(copy->Input(3)->GetType(), ConnType::Template);
  EXPECT_EQ(copy->Output(0)->GetType(), ConnType::Float);
  qv::CMemFile again;
  SaveSchematicStream(again, nullptr, doc.ownedRoot.get(), h, false);
  // Saving the loaded document must give the same bytes, which also covers fields that the checks
  // above do not look at.
  EXPECT_EQ(again.bytes(), bytes);
  // The count leaves out the index and the spare. So 255 would mean 257 inputs, more than the
  // Selector can grow to, and it has to fail just like the plainly absurd values.
  for (int32_t n : {-1, 255, 100000, INT32_MAX}) {
    std::vector<uint8_t> rec(8);
    std::memcpy(rec.data(), &n, 4);
    int32_t t = 2;
    std::memcpy(rec.data() + 4, &t, 4);
    qv::CMemFile f(rec.data(), rec.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    std::unique_ptr<CInst> fresh(root->CreateChildByType(nullptr, root.get(), 137, 0, 0));
    EXPECT_THROW(fresh->LoadProperties(ar, 115), SchematicLoadError) << n;
  }
}

TEST_F(Selector, GrowthStopsAtTheLastConnectorIndex) {
  // The bound of 300 lies beyond the limit, so the loop is meant to end on a null answer.
  for (int a = 1; a < 300; ++a)
    if (!sel->GetInputToLink(a)) break;
  EXPECT_EQ(sel->GetInputCount(), kMaxGrowingConnectors);
  EXPECT_EQ(sel->GetInputToLink(256), nullptr);
}

TEST_F(Selector, MonoSelectorCopiesTheSelectedStream) {
  if (!qv::exec::Available()) GTEST_SKIP() << "no executable arena";
  Source* a = Make(ConnType::Mono);
  Source* b = Make(ConnType::Mono);
  a->offset = 0x10;
  b->offset = 0x20;
  LinkTo(a, 1);
  LinkTo(b, 2);
  ASSERT_EQ(sel->m_selectorType, ConnType::Mono);
  // Selects b, whose slot starts at byte 0x20.
  index->i = 1;
  int ctr = 0x30;
  int id = sel->NewChangeId();
  sel->R2L_AllocateOffsets(id, &ctr, 0);
  // With a single link on the selected input no slot is needed for a sum, so the output gets the
  // first free one.
  EXPECT_EQ(sel->R2L_GetOffset(0), 0x30);
  auto* code = static_cast<uint8_t*>(qv::exec::AllocCode(4096));
  ASSERT_NE(code, nullptr);
  const uint8_t prologue[] = {0x55, 0x89, 0xFD};
  std::memcpy(code, prologue, 3);
  int pos = 3;
  sel->R2L_Compile(0, id, 1, code, &pos, 0);
  // Checks the length before the bytes are compared. The expected sequence carries b's offset 0x20
  // and the output's offset 0x30.
  ASSERT_EQ(pos, 3 + 14);
  const uint8_t want[] = {0x0F, 0x28, 0x85, 0x20, 0, 0, 0, 0x0F, 0x29, 0x85, 0x30, 0, 0, 0};
  EXPECT_EQ(std::memcmp(code + 3, want, sizeof want), 0);
  const uint8_t epilogue[] = {0x5D, 0xC3};
  std::memcpy(code + pos, epilogue, 2);
  ASSERT_TRUE(qv::exec::ProtectExecutable(code));
  auto* data = static_cast<float*>(qv::exec::AllocData(256));
  // Float 8 is byte 0x20, where b lies, and float 12 below is byte 0x30, the output.
  for (int l = 0; l < 4; ++l) data[8 + l] = 5.0f + l;
  qv::exec::Call(code, data, 0);
  for (int l = 0; l < 4; ++l) EXPECT_FLOAT_EQ(data[12 + l], 5.0f + l);
  qv::exec::FreeData(data);
  qv::exec::FreeCode(code);
}

// The second data pass hands the process's release flag on set only to the selected input
// (and only when it was set), then restores it.
class InitRecorder : public wiringtest::Source {
 public:
  InitRecorder(CInstCustom* parent) : Source(parent, ConnType::Mono) {}
  // Notes the flag as it stands during the call, since the Selector puts it back before returning.
  void R2L_InitData2(int, CSoundProcess* p, int, int) override { seen.push_back(*ProcessHooks().releaseFlag(p)); }
  std::vector<int> seen;
};

TEST_F(Selector, SecondInitPassLetsOnlyTheSelectedInputRegisterReleases) {
  // The hook table is shared by the process; it is copied here and put back before the results are
  // checked.
  const CProcessHooks saved = ProcessHooks();
  // A stand-in process: the hook's flag is the byte the pointer names.
  ProcessHooks().releaseFlag = [](CSoundProcess* p) { return reinterpret_cast<unsigned char*>(p); };
  unsigned char flag = 1;
  auto* process = reinterpret_cast<CSoundProcess*>(&flag);
  std::vector<InitRecorder*> rec;
  for (int a = 1; a <= 3; ++a) {
    rec.push_back(new InitRecorder(root.get()));
    root->Contents().AddComponent(rec.back());
    sel->GetInputToLink(a);
    root->AddLink(rec.back(), sel, 0, a);
    sel->AdoptInputType(a);
  }
  ASSERT_EQ(sel->m_selectorType, ConnType::Mono);
  index->i = 1;
  // All three inputs are initialised, but with index 1 the middle one alone sees the flag set. In
  // the second run the flag starts at 0, and the Selector must not raise it for anyone.
  sel->R2L_InitData2(sel->NewChangeId(), process, 0, 0);
  EXPECT_EQ(flag, 1);
  flag = 0;
  sel->R2L_InitData2(sel->NewChangeId(), process, 0, 0);
  EXPECT_EQ(flag, 0);
  ProcessHooks() = saved;
  EXPECT_EQ(rec[0]->seen, (std::vector<int>{0, 0}));
  EXPECT_EQ(rec[1]->seen, (std::vector<int>{1, 0}));
  EXPECT_EQ(rec[2]->seen, (std::vector<int>{0, 0}));
}

// Losing the output's links is no Template type along them: the type stays.
TEST_F(Selector, OutputLosingItsLinksKeepsTheType) {
  std::vector<uint8_t> rec(8);
  // A count of 1 gives three inputs: the index, the counted one and the spare.
  const int32_t n = 1, type = ConnType::Mono;
  std::memcpy(rec.data(), &n, 4);
  std::memcpy(rec.data() + 4, &type, 4);
  qv::CMemFile f(rec.data(), rec.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  sel->LoadProperties(ar, 115);
  ASSERT_EQ(sel->GetInputCount(), 3);
  // Poly differs from the type in the record, so falling back to the loaded Mono would be noticed.
  sel->R2L_SetInOutType(sel->NewChangeId(), ConnType::Poly, 0);
  ASSERT_EQ(sel->m_selectorType, ConnType::Poly);
  auto* sink = new Sink(root.get(), ConnType::Poly);
  root->Contents().AddComponent(sink);
  CLink* l = root->AddLink(sel, sink, 0, 0);
  sel->AdoptOutputType(0);
  EXPECT_EQ(sel->m_selectorType, ConnType::Poly);
  l->GetEnd()->RemoveLink(l);
  l->RemoveEverywhere();
  sel->AdoptOutputType(0);
  EXPECT_EQ(sel->m_selectorType, ConnType::Poly);
  EXPECT_EQ(sel->Output(0)->GetType(), ConnType::Poly);
}

TEST_F(Selector, DrawsTheSelectionLine) {
  Source* a = Make(ConnType::Mono);
  LinkTo(a, 1);
  LinkTo(Make(ConnType::Mono), 2);
  index->i = 1;
  qv::Bitmap bmp(120, 120, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  // Black differs from the grey body, so the checks can tell body, line and background apart.
  g.Clear(qv::Color(0xFF000000u));
  sel->DrawOverlay(&g, 10, 10, 10.0f);
  // The line in the stream colour (output 0's pin colour), from input 2's height at the left
  // edge, (10, 80), to output 0's, (70, 40), over the body; the body below it stays plain.
  int ca = 0, cr = 0, cg = 0, cb = 0;
  ASSERT_TRUE(sel->Output(0)->GetPinColour(ca, cr, cg, cb));
  // Packs alpha, red, green and blue from the top byte down, the order in which the pixels are
  // compared.
  const uint32_t stream = uint32_t(ca) << 24 | uint32_t(cr) << 16 | uint32_t(cg) << 8 | uint32_t(cb);
  // Points on the line, which rises 2 for every 3 across: at x = 25 it is 15 along from the left
  // edge and so 10 up from 80, giving 70.
  for (auto [x, y] : {std::pair{25, 70}, {40, 60}, {55, 50}})
    EXPECT_TRUE(wiringtest::PaintedOver(bmp, x, y, stream, 0xFF606060u));
  EXPECT_TRUE(wiringtest::PaintedOver(bmp, 40, 80, 0xFF606060u, 0xFF000000u));
  // Counts pixels of the exact body colour to make sure that an area is filled, not just the
  // single point tested above.
  int bodyPixels = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) {
      qv::Color px;
      bmp.GetPixel(x, y, &px);
      if (px.GetValue() == 0xFF606060u) ++bodyPixels;
    }
  EXPECT_GT(bodyPixels, 1000);
  int left, top, w, h;
  sel->GetRect(left, top, w, h, 10.0f);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, (2 * 5 + 1) * 10);  // index, two inputs, the spare: five rows
}

}  // namespace

namespace {

// Ends a stream link and counts the two calls by which a source reports changes: new offsets and a
// relink.
class StreamSink : public CInst {
 public:
  explicit StreamSink(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* in = new CInstInput(this, 0, 1);
    in->SetPin(GetInputPinTemplate(ConnType::Mono));
    m_inputs.push_back(in);
  }
  void L2R_StreamUpdateOffsets(QvWord, int) override { ++updates; }
  void L2R_StreamReLink(int, int) override { ++relinks; }
  int updates = 0, relinks = 0;
};

TEST(SelectorStreams, IndexChangeRebuildsTheStreamCode) {
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  auto* sel = static_cast<CInstNSelIn*>(root->CreateChildByType(&engine, root.get(), 137, 10, 2));
  root->Contents().AddComponent(sel);
  auto* index = new Source(root.get(), ConnType::Int);
  root->Contents().AddComponent(index);
  root->AddLink(index, sel, 0, 0);
  for (int i = 1; i <= 2; ++i) {
    auto* s = new Source(root.get(), ConnType::Mono);
    root->Contents().AddComponent(s);
    sel->GetInputToLink(i);
    root->AddLink(s, sel, 0, i);
    sel->AdoptInputType(i);
  }
  auto* sink = new StreamSink(root.get());
  root->Contents().AddComponent(sink);
  root->AddLink(sel, sink, 0, 0);
  ASSERT_TRUE(sel->IsStreamSelector());
  // The engine is marked as done loading before the index changes, so the change is handled as one
  // in a running schematic.
  engine.m_loading = 0;
  int ctr = 0;
  sel->R2L_AllocateOffsets(sel->NewChangeId(), &ctr, 0);
  index->i = 0;
  // Lets the Selector read index 0 first, so that the later 1 counts as a change.
  sel->GetIndex(sel->NewChangeId());
  // Building the links may already have reached the sink, so counting starts here.
  sink->updates = sink->relinks = 0;
  index->i = 1;
  // Arrives at input 0, the index, so it asks for a new selection rather than passing a value on.
  // The sink must get exactly one update of its offsets and one relink.
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(sink->updates, 1);
  EXPECT_EQ(sink->relinks, 1);
  // The same index again rebuilds nothing.
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  // A trigger alone is no reason to rebuild: the index has to differ from the one last used.
  EXPECT_EQ(sink->relinks, 1);
}

}  // namespace
