// Buses: channel inputs following the name text, element pulls, triggers, types and the
// Bus Extract's stream copy; the record; the text splitter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/bus.h"
#include "modules/instcustom.h"
#include "core/textsplit.h"
#include "modules/wireless.h"
#include "platform/archive.h"
#include "platform/draw/graphics.h"
#include "platform/draw/image.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"
#include "wiring_stubs.h"

namespace {

using Source = wiringtest::Source;
using Sink = wiringtest::Sink;

// Each test starts with a Bus Create and a Bus Extract joined by a bus link, each with its own
// source for the name text. Input 0 of both takes the names. The bus enters the Extract at input
// 1, while the channels of the Create begin at input 1.
class Buses : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(nullptr));
    // The casts rely on the type numbers: 134 makes a CInstBusGroup and 200 a CInstBusEnd.
    create = static_cast<CInstBusGroup*>(root->CreateChildByType(nullptr, root.get(), 134, 10, 2));
    root->Contents().AddComponent(create);
    extract = static_cast<CInstBusEnd*>(root->CreateChildByType(nullptr, root.get(), 200, 30, 2));
    root->Contents().AddComponent(extract);
    createNames = Make(ConnType::String);
    extractNames = Make(ConnType::String);
    // The last two arguments are the output of the first component and the input of the second,
    // both counted from 0.
    root->AddLink(createNames, create, 0, 0);
    root->AddLink(extractNames, extract, 0, 0);
    root->AddLink(create, extract, 0, 1);
  }
  // Builds a stub of the given connector type and adds it to the root, so that it can be linked
  // straight away. Source is the default; tests that count triggers ask for Sink.
  template <class T = Source>
  T* Make(int type) {
    auto* s = new T(root.get(), type);
    root->Contents().AddComponent(s);
    return s;
  }
  // Changing the texts alone does nothing to the connectors. The trigger on input 0 makes each
  // component read its names again, each time with a new change id.
  void Names(const std::string& c, const std::string& e) {
    createNames->s = c;
    extractNames->s = e;
    create->L2R_TriggerId(create->NewChangeId(), 0);
    extract->L2R_TriggerId(extract->NewChangeId(), 0);
  }
  // The channel counts from 1, since input 0 is the name text. The link is made first, then the
  // channel takes over the type of what is linked to it.
  CLink* Feed(Source* s, int channel) {
    CLink* l = root->AddLink(s, create, 0, channel);
    create->AdoptInputType(channel);
    return l;
  }
  std::unique_ptr<CInstCustom> root;
  CInstBusGroup* create = nullptr;
  CInstBusEnd* extract = nullptr;
  Source* createNames = nullptr;
  Source* extractNames = nullptr;
};

TEST(TextSplit, CommasLinesAndTrimming) {
  // A line break separates as a comma does, and a comma followed by a line break counts as one
  // separator, not two. Empty pieces are kept, even after a last comma, so "a,,b," gives four. An
  // empty text gives none, and so does one of blanks only when it is trimmed first.
  struct Case {
    const char* text;
    bool trimFirst;
    CStringArray want;
  } cases[] = {
      {" a , b ,c ", false, {"a", "b", "c"}},
      {"x\r\ny", false, {"x", "y"}},
      {"x,\r\ny", false, {"x", "y"}},
      {"a,,b,", false, {"a", "", "b", ""}},
      {"", false, {}},
      {"   ", true, {}},
  };
  for (const Case& c : cases) {
    CStringArray out;
    SplitStringToArray(c.text, out, ",", c.trimFirst, true);
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST_F(Buses, ChannelsFollowTheNames) {
  Names(" gain , pan ,mix", "");
  // Three names and the name input itself make four.
  ASSERT_EQ(create->GetInputCount(), 4);
  EXPECT_EQ(create->Input(1)->GetLabel(), "gain");
  EXPECT_EQ(create->Input(3)->GetLabel(), "mix");
  Names("x\r\ny", "");
  EXPECT_EQ(create->GetInputCount(), 3);
  // Going from three names to two does not throw the third channel away: it waits among the
  // spares.
  EXPECT_EQ(create->Spares().size(), 1u);
  // Only the third channel linked; reducing to one name keeps all three.
  Names("a,b,c", "");
  Feed(Make(ConnType::Float), 3);
  Names("a", "");
  // The link on channel 3 holds that input in place. Channel 2 has no link but stays too, since
  // dropping it would move channel 3 to another index. Both lose their names and show the
  // not-applicable label.
  ASSERT_EQ(create->GetInputCount(), 4);
  EXPECT_EQ(create->Input(2)->GetLabel(), kNotApplicable);
  EXPECT_EQ(create->Input(3)->GetLabel(), kNotApplicable);
  // The pointer is kept to show that the returning name "c" is given to the same input object, so
  // its link stays valid.
  CInstInput* third = create->Input(3);
  Names("a,b,c", "");
  EXPECT_EQ(create->GetInputCount(), 4);
  EXPECT_EQ(create->Input(3), third);
  EXPECT_EQ(create->Input(3)->GetLabel(), "c");
  Names("", "");
  // An empty text is no exception: the linked channel stays and only loses its label.
  EXPECT_EQ(create->Input(3)->GetLabel(), kNotApplicable);
}

TEST_F(Buses, ExtractPullsElementsInItsOwnOrder) {
  // Elements are matched by name, not by position. Output 0 of the Extract is "b" and reads
  // channel 2, output 1 is "a" and reads channel 1, and output 2 has no counterpart.
  Names("a,b,a", "b,a,zz");
  Source* a = Make(ConnType::Float);
  Source* b = Make(ConnType::Float);
  Source* a2 = Make(ConnType::Float);
  // The second "a" gets a value of its own, so a pull that picked the wrong duplicate would show
  // 9.0 instead of 1.5.
  a->f = 1.5f, b->f = 2.5f, a2->f = 9.0f;
  Feed(a, 1);
  Feed(b, 2);
  Feed(a2, 3);
  ASSERT_EQ(extract->GetOutputCount(), 3);
  EXPECT_EQ(extract->Output(2)->GetLabel(), "zz");
  int id = extract->NewChangeId();
  EXPECT_FLOAT_EQ(extract->R2L_GetFloat(id, 0), 2.5f);
  EXPECT_FLOAT_EQ(extract->R2L_GetFloat(id, 1), 1.5f);  // the first element of that name
  // A name that the bus does not carry reads as 0, and so does an output index past the last name.
  EXPECT_FLOAT_EQ(extract->R2L_GetFloat(id, 2), 0.0f);
  EXPECT_FLOAT_EQ(extract->R2L_GetFloat(id, 7), 0.0f);
  // A type set for a duplicated name reaches both channels.
  create->R2L_BusSetInOutType("a", create->NewChangeId(), ConnType::Mono, 0);
  EXPECT_EQ(create->Input(1)->GetType(), ConnType::Mono);
  EXPECT_EQ(create->Input(3)->GetType(), ConnType::Mono);
  EXPECT_EQ(create->Input(2)->GetType(), ConnType::Float);
}

TEST_F(Buses, BusTriggersFireEachOutputOncePerChangeId) {
  // Outputs 0 and 2 of the Extract share the name "t", so one trigger into channel 1 must reach
  // both sinks.
  Names("t,u", "t,u,t");
  auto* s0 = Make<Sink>(ConnType::Trigger);
  auto* s2 = Make<Sink>(ConnType::Trigger);
  root->AddLink(extract, s0, 0, 0);
  root->AddLink(extract, s2, 2, 0);
  Source* src = Make(ConnType::Trigger);
  Feed(src, 1);
  // The id is kept in a variable so that the same one can be sent a second time below.
  int id = create->NewChangeId();
  create->L2R_TriggerId(id, 1);
  EXPECT_EQ(s0->triggers, 1);
  EXPECT_EQ(s2->triggers, 1);
  extract->L2R_BusTriggerId("t", id, 1);  // already fired with this id
  EXPECT_EQ(s0->triggers, 1);
  // A new id counts as a new event and fires the output again, which brings the count to 2.
  create->L2R_TriggerId(create->NewChangeId(), 1);
  EXPECT_EQ(s0->triggers, 2);
}

TEST_F(Buses, ExtractStreamCopyReadsTheElementsOffset) {
  if (!qv::exec::Available()) GTEST_SKIP() << "no executable arena";
  Names("a,b,c", "a,b,c");
  Source* b = Make(ConnType::Mono);
  b->offset = 0x40;
  // Only the middle channel is fed, so the copy compiled below must find its source through the
  // name "b".
  Feed(b, 2);
  int ctr = 0x100;
  int id = extract->NewChangeId();
  extract->R2L_AllocateOffsets(id, &ctr, 1);
  EXPECT_EQ(extract->R2L_GetOffset(0), 0x100);
  // Each output takes 16 bytes from the counter: output 0 starts at 0x100, output 1 at 0x110 and
  // output 2 at 0x120.
  EXPECT_EQ(extract->R2L_GetOffset(2), 0x120);
  auto* code = static_cast<uint8_t*>(qv::exec::AllocCode(4096));
  int pos = 0;
  // The last argument is the output to compile, here "b". The copy goes from the source's offset
  // 0x40 to the output's own 0x110, and pos moves on by the number of bytes written.
  extract->R2L_Compile(0, id, 1, code, &pos, 1);
  ASSERT_EQ(pos, 14);
  const uint8_t want[] = {0x0F, 0x28, 0x85, 0x40, 0, 0, 0, 0x0F, 0x29, 0x85, 0x10, 0x01, 0, 0};
  EXPECT_EQ(std::memcmp(code, want, 14), 0);
  // Back to 0, so that the next check shows that an output past the names writes nothing at all.
  pos = 0;
  extract->R2L_Compile(0, id, 1, code, &pos, 5);  // beyond the names: nothing
  EXPECT_EQ(pos, 0);
  qv::exec::FreeCode(code);
}

TEST_F(Buses, WidthTitleAndRecordRoundTrip) {
  // A size of 10.5 gives a width of 8.5, two less, but 7 gives 6 rather than 5, so a small size
  // does not shrink the panel as far.
  create->SetPanelSize(7, 0);
  EXPECT_FLOAT_EQ(create->m_width, 6.0f);
  create->SetPanelSize(10.5f, 0);
  EXPECT_FLOAT_EQ(create->m_width, 8.5f);
  // The output moves with the right edge, and its offset is a whole number: 8 for a width of 8.5.
  EXPECT_EQ(create->Output(0)->m_xOffset, 8);
  Names("a,b", "b");
  qv::CMemFile rec;
  {
    // The archive ends with this block, before the bytes are taken from the file. Both records go
    // through it one after the other and must be loaded in the same order.
    qv::CArchive ar(&rec, qv::CArchive::store);
    create->SaveProperties(ar);
    extract->SaveProperties(ar);
  }
  std::vector<uint8_t> bytes = rec.bytes();
  ASSERT_EQ(bytes.size(), 10u);
  // These two bytes match the numbers of names, two for the Bus Create and one for the Bus
  // Extract.
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[5], 1);
  qv::CMemFile in(bytes.data(), bytes.size());
  qv::CArchive ar(&in, qv::CArchive::load);
  // These two are never added to the root, so the test owns them and frees them itself.
  std::unique_ptr<CInstBusGroup> c2(static_cast<CInstBusGroup*>(root->CreateChildByType(nullptr, root.get(), 134, 0, 0)));
  std::unique_ptr<CInstBusEnd> e2(static_cast<CInstBusEnd*>(root->CreateChildByType(nullptr, root.get(), 200, 0, 0)));
  c2->LoadProperties(ar, 115);
  e2->LoadProperties(ar, 115);
  // The connectors come back from the record alone, as neither component has a name source linked
  // to it: two channels plus the name input, and one output.
  EXPECT_EQ(c2->GetInputCount(), 3);
  EXPECT_FLOAT_EQ(c2->m_width, 8.5f);
  EXPECT_EQ(e2->GetOutputCount(), 1);
  // Drawing with long labels does not fail and shows the title strip.
  createNames->s = "a very long channel name that cannot fit,b";
  create->L2R_TriggerId(create->NewChangeId(), 0);
  qv::Bitmap bmp(200, 120, qv::PixelFormat32bppARGB);
  qv::Graphics g(&bmp);
  create->DrawOverlay(&g, 10, 10, 10.0f);
  qv::Color px;
  bmp.GetPixel(50, 15, &px);
  // Only the alpha part is compared. The pixel must be fully opaque, whatever its colour.
  EXPECT_EQ(px.GetValue() & 0xFF000000u, 0xFF000000u);
}

}  // namespace

namespace {

TEST_F(Buses, ElementsCrossWirelessLinksAndModuleBorders) {
  Names("g,h", "h");
  Source* g = Make(ConnType::Float);
  Source* h = Make(ConnType::Float);
  g->f = 1.25f;
  h->f = 2.5f;
  Feed(g, 1);
  Feed(h, 2);
  // Bus Create -> wireless output "B" (Bus) in root; a module below holds the wireless
  // input, a module output border carries the bus out to a second Bus Extract.
  auto* out = static_cast<CInst*>(root->CreateChildByType(nullptr, root.get(), 401, 2, 30));
  root->Contents().AddComponent(out);
  out->SetCaption("B");
  // Both wireless ends are set to Bus before they are linked, so that they can take a bus
  // connection.
  out->SetInputType(0, ConnType::Bus);
  root->AddLink(create, out, 0, 0);
  auto* m = static_cast<CInstCustom*>(root->CreateChildByType(nullptr, root.get(), 1, 20, 30));
  root->Contents().AddComponent(m);
  CInst* in = m->CreateChildByType(nullptr, m, 402, 2, 2);
  m->Contents().AddComponent(in);
  // The same caption as the output in the root is what pairs the two ends across the module
  // border.
  in->SetCaption("B");
  in->SetOutputType(0, ConnType::Bus);
  CInst* border = m->CreateChildByType(nullptr, m, 136, 12, 2);
  m->Contents().AddComponent(border);
  m->AddLink(in, border, 0, 0);
  m->LayoutConnectors();
  // The wireless output got its caption before the matching input existed, so it has to look for
  // its partners again now that the input is in place.
  static_cast<CInstWirelessOut*>(out)->Rebind();
  auto* far = static_cast<CInstBusEnd*>(root->CreateChildByType(nullptr, root.get(), 200, 40, 30));
  root->Contents().AddComponent(far);
  auto* farNames = Make(ConnType::String);
  // This order differs from the fixture's own Extract, which names only "h". Here "g" is output 0
  // and "h" is output 1.
  farNames->s = "g,h";
  root->AddLink(farNames, far, 0, 0);
  // Output 0 of the module is the one its border component provides, so the border must be added
  // and laid out before this link can be made.
  ASSERT_NE(root->AddLink(m, far, 0, 1), nullptr);
  // The names are read only on this trigger. Without it the far Extract would have no outputs to
  // pull from.
  far->L2R_TriggerId(far->NewChangeId(), 0);
  int id = far->NewChangeId();
  EXPECT_FLOAT_EQ(far->R2L_GetFloat(id, 0), 1.25f);
  EXPECT_FLOAT_EQ(far->R2L_GetFloat(id, 1), 2.5f);
}

}  // namespace

// Loaded from a file, both ends of a bus initialise after the load (their names are pulled
// once the links are in place): the channels carry their labels and a trigger into the Bus
// Create reaches the Bus Extract's output at once, without any name change first.
TEST(BusLoad, BothEndsInitialiseAfterTheLoadAndTriggersCross) {
  // This test does not use the fixture, so it makes the same preparations itself.
  qv::SetMessageBoxesHeadless(true);
  InitSymbolLibrary();
  std::vector<uint8_t> bytes;
  {
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    auto* c = static_cast<CInstBusGroup*>(root->CreateChildByType(nullptr, root.get(), 134, 10, 2));
    root->Contents().AddComponent(c);
    auto* e = static_cast<CInstBusEnd*>(root->CreateChildByType(nullptr, root.get(), 200, 30, 2));
    root->Contents().AddComponent(e);
    ASSERT_TRUE(root->AddLink(c, e, 0, 1));
    // Two channels and two outputs in the records (the name sources are test stubs that
    // are not saved: they go before the save).
    auto* cn = new Source(root.get(), ConnType::String);
    auto* en = new Source(root.get(), ConnType::String);
    root->Contents().AddComponent(cn);
    root->Contents().AddComponent(en);
    root->AddLink(cn, c, 0, 0);
    root->AddLink(en, e, 0, 0);
    cn->s = en->s = "a,b";
    c->L2R_TriggerId(c->NewChangeId(), 0);
    e->L2R_TriggerId(e->NewChangeId(), 0);
    ASSERT_EQ(c->GetInputCount(), 3);
    ASSERT_EQ(e->GetOutputCount(), 2);
    for (CInst* x : std::initializer_list<CInst*>{cn, en}) {
      // Each stub leaves the root before it is deleted, so that the save does not come across a
      // freed component.
      root->Contents().RemoveComponent(x);
      delete x;
    }
    qv::CMemFile out;
    SaveSchematicStream(out, nullptr, root.get(), ExportedAppHeader(), false);
    bytes.resize(size_t(out.GetLength()));
    // Saving leaves the position at the end of the data, so it goes back to the start before the
    // bytes are copied out. The copy outlives the first root, which is destroyed with this block.
    out.SeekToBegin();
    out.Read(bytes.data(), bytes.size());
  }
  CSynth engine;
  Source* createNames = nullptr;
  Source* extractNames = nullptr;
  Source* trig = nullptr;
  Sink* sink = nullptr;
  // The name texts and the trigger ends are linked in before the post-load Init, as a
  // schematic's own components would be.
  qv::CMemFile f(bytes.data(), bytes.size());
  // The callback runs after the saved components exist but before they are initialised. Names
  // linked in later would be missed by the very pull this test is about.
  LoadSchematicStream(f, &engine, 115, [&](CSynth* s) {
    CInstCustom* root = s->m_pRootModule;
    // The children come back in the order they were saved. With the stubs gone, the Bus Create is
    // first and the Bus Extract second.
    auto* c = static_cast<CInstBusGroup*>(root->Contents().m_children[0]);
    auto* e = static_cast<CInstBusEnd*>(root->Contents().m_children[1]);
    createNames = new Source(root, ConnType::String);
    extractNames = new Source(root, ConnType::String);
    trig = new Source(root, ConnType::Trigger);
    sink = new Sink(root, ConnType::Trigger);
    for (CInst* x : std::initializer_list<CInst*>{createNames, extractNames, trig, sink}) root->Contents().AddComponent(x);
    // These names differ from the saved "a,b", so the labels checked below can only come from the
    // text pulled after the load. The Extract lists them in reverse, which puts "t" on output 1.
    createNames->s = "t,u";
    extractNames->s = "u,t";
    root->AddLink(createNames, c, 0, 0);
    root->AddLink(extractNames, e, 0, 0);
    root->AddLink(trig, c, 0, 1);  // the channel input exists once the names are parsed
    root->AddLink(e, sink, 1, 0);
  });
  CInstCustom* root = engine.m_pRootModule;
  auto* c = static_cast<CInstBusGroup*>(root->Contents().m_children[0]);
  auto* e = static_cast<CInstBusEnd*>(root->Contents().m_children[1]);
  ASSERT_GE(c->GetInputCount(), 3);
  EXPECT_EQ(c->Input(1)->GetLabel(), "t");
  EXPECT_EQ(c->Input(2)->GetLabel(), "u");
  ASSERT_EQ(e->GetOutputCount(), 2);
  EXPECT_EQ(e->Output(1)->GetLabel(), "t");
  // Input 1 is "t", which the Extract has on output 1, where the sink is linked. No names were
  // triggered by hand since the load, so a count of 1 shows that both ends were ready.
  c->L2R_TriggerId(c->NewChangeId(), 1);
  EXPECT_EQ(sink->triggers, 1);
}
