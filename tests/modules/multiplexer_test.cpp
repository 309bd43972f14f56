// The Multiplexer: growing outputs, the selection clamp, pulls and triggers at the selected
// output only, types, the stream copy and zero fill (run in the arena), buses through it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "modules/bus.h"
#include "modules/instcustom.h"
#include "modules/multiplexer.h"
#include "platform/archive.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"
#include "pixelcheck.h"
#include "wiring_stubs.h"

namespace {

using Source = wiringtest::Source;
using Sink = wiringtest::TemplateSink;

// The tests set up a small patch of modules around a multiplexer and check it from both
// directions: pulls and bus reads come in at an output, triggers come in at an input. The fixture
// always links an Int source to input 0, and that source's value picks the output; each test then
// adds its own sinks and, where needed, a data source at input 1. Index changes are made by
// writing index->i directly, and the calls that follow pass a new change id. The same selection
// also decides which code is emitted and where the overlay line is drawn.
class Multiplexer : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(nullptr));
    // The cast is unchecked and relies on type number 149 creating a multiplexer; the first test
    // confirms the type name.
    mux = static_cast<CInstMultiplexer*>(root->CreateChildByType(nullptr, root.get(), 149, 10, 2));
    root->Contents().AddComponent(mux);
    index = Make<Source>(ConnType::Int);
    root->AddLink(index, mux, 0, 0);
    // A link is added first and the pin's type adopted second; the tests look at types and output
    // counts only after both steps.
    mux->AdoptInputType(0);
  }
  // The new module goes into the root's contents and the raw pointer is kept only to set values
  // and count triggers. Nothing in the tests deletes it.
  template <class T>
  T* Make(int type) {
    auto* s = new T(root.get(), type);
    root->Contents().AddComponent(s);
    return s;
  }
  // Links output k to the sink's input 0 and lets the output take its type. Only one free output
  // exists at a time, so callers must connect 0, then 1, then 2.
  CLink* Out(Sink* s, int k) {
    EXPECT_NE(mux->GetOutputToLink(k), nullptr);
    CLink* l = root->AddLink(mux, s, k, 0);
    mux->AdoptOutputType(k);
    return l;
  }
  std::unique_ptr<CInstCustom> root;
  CInstMultiplexer* mux = nullptr;
  Source* index = nullptr;
};

TEST_F(Multiplexer, GrowsFromTheFreeOutputAndClampsTheSelection) {
  EXPECT_EQ(mux->GetTypeName(), "Multiplexer");
  ASSERT_EQ(mux->GetOutputCount(), 1);
  auto* a = Make<Sink>(ConnType::Float);
  auto* b = Make<Sink>(ConnType::Float);
  Out(a, 0);
  EXPECT_EQ(mux->GetOutputCount(), 2);
  EXPECT_EQ(mux->Output(0)->GetType(), ConnType::Float);
  EXPECT_EQ(mux->Output(1)->GetType(), ConnType::Template);
  Out(b, 1);
  ASSERT_EQ(mux->GetOutputCount(), 3);
  // Two outputs are linked and the third is the free one, so the highest valid selection is 1, not
  // 2: 5 becomes 1 and -3 becomes 0. The two extreme values check that the clamp does not
  // overflow.
  for (auto [v, want] : std::vector<std::pair<int, int>>{{5, 1}, {-3, 0}, {1, 1}, {INT32_MIN, 0}, {INT32_MAX, 1}}) {
    index->i = v;
    EXPECT_EQ(mux->GetSelection(mux->NewChangeId()), want) << v;
  }
}

TEST_F(Multiplexer, OnlyTheSelectedOutputCarries) {
  auto* a = Make<Sink>(ConnType::Float);
  auto* b = Make<Sink>(ConnType::Float);
  Out(a, 0);
  Out(b, 1);
  auto* data = Make<Source>(ConnType::Float);
  data->f = 4.5f;
  root->AddLink(data, mux, 0, 1);
  mux->AdoptInputType(1);
  index->i = 0;
  EXPECT_FLOAT_EQ(mux->R2L_GetFloat(mux->NewChangeId(), 0), 4.5f);
  index->i = 1;
  // The last pull saw selection 0. A trigger at the index input now finds 1, so exactly one
  // trigger goes out, to the newly selected output.
  mux->L2R_TriggerId(mux->NewChangeId(), 0);
  EXPECT_EQ(a->triggers, 0);
  EXPECT_EQ(b->triggers, 1);
  // A pull at an output that is not selected yields zero, not the data value.
  EXPECT_FLOAT_EQ(mux->R2L_GetFloat(mux->NewChangeId(), 0), 0.0f);
  EXPECT_FLOAT_EQ(mux->R2L_GetFloat(mux->NewChangeId(), 1), 4.5f);
  // An unchanged selection at input 0 sends nothing.
  mux->L2R_TriggerId(mux->NewChangeId(), 0);
  EXPECT_EQ(b->triggers, 1);
  // Input 1 carries data, so its trigger is passed on even though the selection has not changed.
  mux->L2R_TriggerId(mux->NewChangeId(), 1);
  EXPECT_EQ(b->triggers, 2);
}

TEST_F(Multiplexer, RemovingEveryLinkReturnsToTemplate) {
  auto* a = Make<Sink>(ConnType::Float);
  CLink* l = Out(a, 0);
  l->GetEnd()->RemoveLink(l);
  l->RemoveEverywhere();
  mux->AdoptOutputType(0);
  // With its only link gone and the type adopted again, the multiplexer is back from two outputs
  // to one, and neither it nor the output keeps Float.
  EXPECT_EQ(mux->GetOutputCount(), 1);
  EXPECT_EQ(mux->m_type, ConnType::Template);
  EXPECT_EQ(mux->Output(0)->GetType(), ConnType::Template);
}

TEST_F(Multiplexer, StreamCopyAndZeroFillRun) {
  if (!qv::exec::Available()) GTEST_SKIP() << "no executable arena";
  for (int k = 0; k < 3; ++k) Out(Make<Sink>(ConnType::Mono), k);
  auto* data = Make<Source>(ConnType::Mono);
  data->offset = 0x10;
  root->AddLink(data, mux, 0, 1);
  mux->AdoptInputType(1);
  ASSERT_EQ(mux->m_type, ConnType::Mono);
  ASSERT_EQ(mux->GetOutputCount(), 4);
  index->i = 1;
  int ctr = 0x40;
  int id = mux->NewChangeId();
  // Allocation starts at the counter's value and takes 16 bytes, four floats, for each output:
  // output 0 gets 0x40, output 1 gets 0x50 and output 2 gets 0x60.
  mux->R2L_AllocateOffsets(id, &ctr, 0);
  EXPECT_EQ(mux->R2L_GetOffset(0), 0x40);
  EXPECT_EQ(mux->R2L_GetOffset(2), 0x60);
  auto* code = static_cast<uint8_t*>(qv::exec::AllocCode(4096));
  const uint8_t prologue[] = {0x55, 0x89, 0xFD};
  std::memcpy(code, prologue, 3);
  int pos = 3;
  mux->R2L_Compile(0, id, 1, code, &pos, 0);  // not selected: nothing
  EXPECT_EQ(pos, 3);
  mux->R2L_Compile(0, id, 1, code, &pos, 1);
  // The copy to output 1 takes 14 bytes and clearing outputs 0 and 2 takes 21, so pos moves from 3
  // to 38. The free fourth output adds no code.
  ASSERT_EQ(pos, 3 + 14 + 7 + 14);
  const uint8_t want[] = {0x0F, 0x28, 0x85, 0x10, 0, 0, 0,    0x0F, 0x29, 0x85, 0x50, 0, 0, 0,
                          0x0F, 0x28, 0x85, 0x00, 0x10, 0, 0, 0x0F, 0x29, 0x85, 0x40, 0, 0, 0,
                          0x0F, 0x29, 0x85, 0x60, 0, 0, 0};
  EXPECT_EQ(std::memcmp(code + 3, want, sizeof want), 0);
  const uint8_t epilogue[] = {0x5D, 0xC3};
  std::memcpy(code + pos, epilogue, 2);
  ASSERT_TRUE(qv::exec::ProtectExecutable(code));
  auto* block = static_cast<float*>(qv::exec::AllocData(8192));
  for (int l = 0; l < 4; ++l) {
    // The block is indexed in floats, so a byte offset is divided by four: 0x10 is index 4, 0x40
    // is 16, 0x50 is 20 and 0x60 is 24.
    block[4 + l] = 7.0f + l;   // input at 0x10
    block[16 + l] = 99.0f;     // output 0 at 0x40: to be zeroed
    block[24 + l] = 99.0f;     // output 2 at 0x60: to be zeroed
  }
  qv::exec::Call(code, block, 0);
  for (int l = 0; l < 4; ++l) {
    EXPECT_FLOAT_EQ(block[20 + l], 7.0f + l);
    EXPECT_FLOAT_EQ(block[16 + l], 0.0f);
    EXPECT_FLOAT_EQ(block[24 + l], 0.0f);
  }
  qv::exec::FreeData(block);
  qv::exec::FreeCode(code);
}

TEST_F(Multiplexer, BusElementsOnlyAtTheSelectedOutput) {
  auto* create = static_cast<CInstBusGroup*>(root->CreateChildByType(nullptr, root.get(), 134, 0, 0));
  root->Contents().AddComponent(create);
  auto* names = Make<Source>(ConnType::String);
  names->s = "g";
  root->AddLink(names, create, 0, 0);
  // Init runs once the names source is linked; the element g is connected to input 1 only after
  // that.
  create->Init();
  auto* g = Make<Source>(ConnType::Float);
  g->f = 3.0f;
  root->AddLink(g, create, 0, 1);
  create->AdoptInputType(1);
  root->AddLink(create, mux, 0, 1);
  mux->AdoptInputType(1);
  EXPECT_EQ(mux->m_type, ConnType::Bus);
  Out(Make<Sink>(ConnType::Bus), 0);
  Out(Make<Sink>(ConnType::Bus), 1);
  index->i = 1;
  EXPECT_FLOAT_EQ(mux->R2L_BusGetFloat("g", mux->NewChangeId(), 1), 3.0f);
  EXPECT_FLOAT_EQ(mux->R2L_BusGetFloat("g", mux->NewChangeId(), 0), 0.0f);
  CStringArray names2;
  // Names are not tied to the selection: output 0 still reports g while the index is 1.
  mux->R2L_BusGetNames(mux->NewChangeId(), &names2, 0);
  EXPECT_EQ(names2, CStringArray{"g"});
}

TEST_F(Multiplexer, RecordAndDamagedCounts) {
  Out(Make<Sink>(ConnType::Float), 0);
  qv::CMemFile f;
  {
    // The storing archive lives in its own block, so it is finished before the file's bytes are
    // read.
    qv::CArchive ar(&f, qv::CArchive::store);
    mux->SaveProperties(ar);
  }
  std::vector<uint8_t> b = f.bytes();
  qv::CMemFile in(b.data(), b.size());
  qv::CArchive ar(&in, qv::CArchive::load);
  std::unique_ptr<CInstMultiplexer> m2(static_cast<CInstMultiplexer*>(root->CreateChildByType(nullptr, root.get(), 149, 0, 0)));
  m2->LoadProperties(ar, 115);
  // m2 has no links, so two outputs and the Float type can only have come from the record.
  EXPECT_EQ(m2->GetOutputCount(), 2);
  EXPECT_EQ(m2->Output(0)->GetType(), ConnType::Float);
  EXPECT_EQ(m2->Output(1)->GetType(), ConnType::Template);
  for (int32_t n : {-1, 256, INT32_MAX}) {
    // Eight bytes, with the count in the first four and zeros after it. Each of these counts must
    // be refused with an exception.
    std::vector<uint8_t> rec(8, 0);
    std::memcpy(rec.data(), &n, 4);
    qv::CMemFile g(rec.data(), rec.size());
    qv::CArchive a2(&g, qv::CArchive::load);
    std::unique_ptr<CInst> fresh(root->CreateChildByType(nullptr, root.get(), 149, 0, 0));
    EXPECT_THROW(fresh->LoadProperties(a2, 115), SchematicLoadError) << n;
  }
}

TEST_F(Multiplexer, DrawsTheSelectionLine) {
  root->AddLink(Make<Source>(ConnType::Mono), mux, 0, 1);
  mux->AdoptInputType(1);
  Out(Make<Sink>(ConnType::Mono), 0);
  Out(Make<Sink>(ConnType::Mono), 1);
  int ca = 0, cr = 0, cg = 0, cb = 0;
  ASSERT_TRUE(mux->Output(0)->GetPinColour(ca, cr, cg, cb));
  const uint32_t stream = uint32_t(ca) << 24 | uint32_t(cr) << 16 | uint32_t(cg) << 8 | uint32_t(cb);
  // From the input at (10, 60) to the selected output's height at the right edge: output 0 at
  // (70, 40), output 1 at (70, 60); the body elsewhere stays plain.
  for (int s : {0, 1}) {
    index->i = s;
    // DrawOverlay takes no change id, so the selection is brought up to date before drawing.
    mux->GetSelection(mux->NewChangeId());
    qv::Bitmap bmp(120, 120, qv::PixelFormat32bppARGB);
    qv::Graphics gr(&bmp);
    gr.Clear(qv::Color(0xFF000000u));
    mux->DrawOverlay(&gr, 10, 10, 10.0f);
    const int y1 = 40 + 20 * s;
    // Samples the line at three points. For output 0, y1 is 40 and x = 25, 40, 55 give y = 55, 50,
    // 45; for output 1 the line is level at 60.
    for (int x : {25, 40, 55}) EXPECT_TRUE(wiringtest::PaintedOver(bmp, x, 60 + (y1 - 60) * (x - 10) / 60, stream, 0xFF606060u)) << s;
    // This point lies below both lines, so it must show the plain body colour.
    EXPECT_TRUE(wiringtest::PaintedOver(bmp, 40, 75, 0xFF606060u, 0xFF000000u)) << s;
  }
}

}  // namespace
