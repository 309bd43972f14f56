// Wireless links: the binding search across module levels, merging pulls through several
// bound outputs, pushes, the saved bindings (round trip, failures), the summing stream code,
// the path form, and automatic panels that now load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "app/schematicdoc.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/autopanel.h"
#include "modules/codeemit.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/instpath.h"
#include "modules/propbinding.h"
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

// Test producer: one output of a chosen type answering fixed values, counting triggers.
// Test consumer: one input of a chosen type, counting triggers.
class Wireless : public ::testing::Test {
 protected:
  // Headless mode makes message boxes land in a list the tests can read. Clearing that list for
  // each test matters because some tests expect an exact number of boxes and would otherwise count
  // those of an earlier test.
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    InitSymbolLibrary();
  }
  // The order of calls decides each component's child index, which the path tests rely on. EXPECT
  // is used because ASSERT works only in functions returning void, hence the separate null return.
  static CInst* Add(CInstCustom* m, int type, const std::string& caption = "", int x = 2, int y = 2) {
    CInst* c = m->CreateChildByType(m->m_pSynth, m, type, x, y);
    EXPECT_NE(c, nullptr) << "type " << type;
    if (!c) return nullptr;
    c->SetCaption(caption);
    m->Contents().AddComponent(c);
    return c;
  }
  // The cast holds because type 1 creates a container module; any other number here would make it
  // invalid.
  static CInstCustom* Mod(CInstCustom* m, const std::string& caption) {
    return static_cast<CInstCustom*>(Add(m, 1, caption, 10, 4));
  }
  // Labels are captions, and the connector type sits on the link's input. Nothing is bound here: a
  // test must call a rebind once the inputs exist. Id 401 is the plain output, 419 the module
  // variant.
  static CInstWirelessOut* Out(CInstCustom* m, const std::string& label, int type = ConnType::Float, int id = 401) {
    auto* w = static_cast<CInstWirelessOut*>(Add(m, id, label));
    w->SetInputType(0, type);
    return w;
  }
  // The mirror of Out: inside its module this component acts as a source, so the type is set on
  // its output connector.
  static CInstWirelessIn* In(CInstCustom* m, const std::string& label, int type = ConnType::Float) {
    auto* w = static_cast<CInstWirelessIn*>(Add(m, 402, label));
    w->SetOutputType(0, type);
    return w;
  }
  // The source joins the same module as w and feeds its input 0, so a pull runs from the bound
  // wireless input through w to this source. The pointer is returned so that a test can set the
  // values afterwards.
  static Source* Feed(CInstWirelessOut* w, int type) {
    auto* s = new Source(w->GetParent(), type);
    w->GetParent()->Contents().AddComponent(s);
    EXPECT_TRUE(w->GetParent()->AddLink(s, w, 0, 0));
    return s;
  }
  // A binding is recorded twice, in the output's list and in the input's list. A mismatch fails
  // the test even where the caller expects false, so half-removed bindings are caught too.
  static bool Bound(CInstWirelessOut* o, CInstWirelessIn* i) {
    const auto& v = o->BoundInputs();
    bool a = std::find(v.begin(), v.end(), i) != v.end();
    const auto& u = i->BoundOutputs();
    bool b = std::find(u.begin(), u.end(), o) != u.end();
    EXPECT_EQ(a, b) << "binding kept on one side only";
    return a && b;
  }
  // The header is the same for each call, so two saves of equal trees can be compared byte by
  // byte.
  static std::vector<uint8_t> Save(CInstCustom* root) {
    qv::CMemFile out;
    ExportedAppHeader h;
    h.appName = "t";
    SaveSchematicStream(out, nullptr, root, h, false);
    return out.bytes();
  }
};

// The tree is A > B > C, with the output in A. Inputs one and two levels down are in reach, and
// each rejected input differs from inB in just one respect: level, letter case or type.
TEST_F(Wireless, BindingMatrixAcrossModuleLevels) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstWirelessOut* gain = Out(a, "Gain");
  CInstWirelessIn* inA = In(a, "Gain");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessIn* inB = In(b, "Gain");
  CInstWirelessIn* lower = In(b, "gain");
  CInstWirelessIn* asInt = In(b, "Gain", ConnType::Int);
  CInstCustom* c = Mod(b, "C");
  CInstWirelessIn* inC = In(c, "Gain");
  gain->Rebind();
  EXPECT_FALSE(Bound(gain, inA));  // never on its own level
  EXPECT_TRUE(Bound(gain, inB));
  EXPECT_TRUE(Bound(gain, inC));
  EXPECT_FALSE(Bound(gain, lower));  // case-sensitive
  EXPECT_FALSE(Bound(gain, asInt));  // data type differs

  // B gains its own Float "Gain" output: C is served by it, B's inputs still from A.
  CInstWirelessOut* gainB = Out(b, "Gain");
  // The whole tree searches again so that gain can give up inC, which it took in its first Rebind.
  // The nearer output of the same label and type wins for levels below it, but B's own inputs sit
  // on gainB's level and so stay with gain.
  wireless::RebindWirelessOutputs(root.get());
  EXPECT_TRUE(Bound(gain, inB));
  EXPECT_FALSE(Bound(gain, inC));
  EXPECT_TRUE(Bound(gainB, inC));

  // Empty labels match only empty labels.
  CInstWirelessOut* blank = Out(a, "");
  CInstWirelessIn* blankIn = In(b, "");
  blank->Rebind();
  EXPECT_TRUE(Bound(blank, blankIn));
  EXPECT_FALSE(Bound(blank, inB));
}

// S and T are siblings in A. The output inside S reaches T, but neither A's own level nor S
// itself. An ordinary output placed in A would reach S as well, which is the difference tested
// here.
TEST_F(Wireless, ModuleWirelessOutputServesTheModulesSiblings) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstCustom* s = Mod(a, "S");
  CInstWirelessOut* mw = Out(s, "X", ConnType::Float, 419);
  EXPECT_TRUE(mw->IsModuleWirelessOut());
  EXPECT_EQ(mw->GetTypeName(), "Module Wireless Output");
  CInstWirelessIn* inA = In(a, "X");
  CInstWirelessIn* inS = In(s, "X");
  CInstCustom* t = Mod(a, "T");
  CInstWirelessIn* inT = In(t, "X");
  mw->Rebind();
  EXPECT_FALSE(Bound(mw, inA));
  EXPECT_FALSE(Bound(mw, inS));
  EXPECT_TRUE(Bound(mw, inT));
  EXPECT_TRUE(s->HasWirelessOutputs());
}

TEST_F(Wireless, PullsMergeSeveralBoundOutputs) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstCustom* b = Mod(a, "B");
  // The second argument of set is 0 for the source behind the first output and 1 for the one
  // behind the second; check then pulls once and compares the merged value.
  struct Case {
    int type;
    std::function<void(Source*, int)> set;
    std::function<void(CInstWirelessIn*)> check;
  };
  // Numbers add up (1.5 + 2 = 3.5) and strings are joined in binding order, "ab" then "cd".
  std::vector<Case> cases = {
      {ConnType::Float, [](Source* s, int k) { s->f = k ? 2.0f : 1.5f; },
       [](CInstWirelessIn* in) { EXPECT_FLOAT_EQ(in->R2L_GetFloat(in->NewChangeId(), 0), 3.5f); }},
      {ConnType::Int, [](Source* s, int k) { s->i = k ? 3 : 2; },
       [](CInstWirelessIn* in) { EXPECT_EQ(in->R2L_GetInt(in->NewChangeId(), 0), 5); }},
      {ConnType::String, [](Source* s, int k) { s->s = k ? "cd" : "ab"; },
       [](CInstWirelessIn* in) { EXPECT_EQ(in->R2L_GetString(in->NewChangeId(), 0), "abcd"); }},
      {ConnType::FloatArray, [](Source* s, int k) { s->fa = k ? CFloatArray{10, 20} : CFloatArray{1, 2, 3}; },
       [](CInstWirelessIn* in) {
         CFloatArray* r = in->R2L_GetFloatArray(in->NewChangeId(), 0);
         ASSERT_NE(r, nullptr);
         // Arrays add element by element up to the longer length: 1 + 10, 2 + 20, and 3 alone
         // because the second array has ended.
         EXPECT_EQ(*r, (CFloatArray{11, 22, 3}));
       }},
      {ConnType::StringArray, [](Source* s, int k) { s->sa = k ? CStringArray{"b", "c"} : CStringArray{"a"}; },
       [](CInstWirelessIn* in) {
         CStringArray* r = in->R2L_GetStringArray(in->NewChangeId(), 0);
         ASSERT_NE(r, nullptr);
         // Same rule with joining in place of adding: "a" + "b" gives "ab", and "c" stands alone
         // at index 1.
         EXPECT_EQ(*r, (CStringArray{"ab", "c"}));
       }},
  };
  int n = 0;
  for (const Case& cs : cases) {
    // Outputs of earlier cases stay in A, so each case gets a label of its own and expects exactly
    // two bindings.
    std::string label = "L" + std::to_string(n++);
    CInstWirelessOut* o1 = Out(a, label, cs.type);
    CInstWirelessOut* o2 = Out(a, label, cs.type);
    CInstWirelessIn* in = In(b, label, cs.type);
    // No bound output: the neutral answer.
    EXPECT_FLOAT_EQ(in->R2L_GetFloat(in->NewChangeId(), 0), 0.0f);
    // For arrays the neutral answer is a null pointer rather than an empty array, so callers have
    // to test for it.
    EXPECT_EQ(in->R2L_GetFloatArray(in->NewChangeId(), 0), nullptr);
    cs.set(Feed(o1, cs.type), 0);
    cs.set(Feed(o2, cs.type), 1);
    o1->Rebind();
    o2->Rebind();
    ASSERT_EQ(in->BoundOutputs().size(), 2u) << label;
    cs.check(in);
  }
  // One bound output: its own array, not a merged copy.
  CInstWirelessOut* one = Out(a, "one", ConnType::FloatArray);
  Source* src = Feed(one, ConnType::FloatArray);
  src->fa = {4, 5};
  CInstWirelessIn* in1 = In(b, "one", ConnType::FloatArray);
  one->Rebind();
  EXPECT_EQ(in1->R2L_GetFloatArray(in1->NewChangeId(), 0), &src->fa);
  // Boolean: stops at the first true.
  CInstWirelessOut* b1 = Out(a, "bool", ConnType::Boolean);
  CInstWirelessOut* b2 = Out(a, "bool", ConnType::Boolean);
  Source* s1 = Feed(b1, ConnType::Boolean);
  Source* s2 = Feed(b2, ConnType::Boolean);
  // s2 stays false. The result would be true even if both were asked, so only the pull counter can
  // show that the second output was left alone.
  s1->b = true;
  CInstWirelessIn* bin = In(b, "bool", ConnType::Boolean);
  b1->Rebind();
  b2->Rebind();
  EXPECT_TRUE(bin->R2L_GetBoolean(bin->NewChangeId(), 0));
  EXPECT_EQ(s2->boolPulls, 0);
}

// The trigger goes from the output to both bound inputs and on through their ordinary links to the
// sinks. Expecting exactly 1 also catches an input that is visited twice.
TEST_F(Wireless, TriggersReachEveryBoundInputsLinks) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessOut* o = Out(a, "T", ConnType::Trigger);
  CInstWirelessIn* i1 = In(b, "T", ConnType::Trigger);
  CInstWirelessIn* i2 = In(b, "T", ConnType::Trigger);
  // The sinks sit in B beside the wireless inputs, because AddLink is called on the module holding
  // both ends.
  auto* k1 = new Sink(b, ConnType::Trigger);
  auto* k2 = new Sink(b, ConnType::Trigger);
  b->Contents().AddComponent(k1);
  b->Contents().AddComponent(k2);
  ASSERT_TRUE(b->AddLink(i1, k1, 0, 0));
  ASSERT_TRUE(b->AddLink(i2, k2, 0, 0));
  o->Rebind();
  o->L2R_TriggerId(o->NewChangeId(), 0);
  EXPECT_EQ(k1->triggers, 1);
  EXPECT_EQ(k2->triggers, 1);
}

TEST_F(Wireless, ViewBindingsSortRenumberAndMove) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessOut* o = Out(a, "V", ConnType::View);
  CInstWirelessIn* x = In(b, "V", ConnType::View);
  CInstWirelessIn* y = In(b, "V", ConnType::View);
  CInstWirelessIn* z = In(b, "V", ConnType::View);
  // These values contradict the order of creation, so the expected list y (0), z (1), x (2) can
  // only come from sorting by m_order.
  x->m_order = 2;
  y->m_order = 0;
  z->m_order = 1;
  o->Rebind();
  ASSERT_EQ(o->BoundInputs(), (std::vector<CInstWirelessIn*>{y, z, x}));
  EXPECT_EQ(x->m_order, 2);
  // With the list y, z, x, the input passed as argument is the first in one call and the last in
  // the other.
  EXPECT_TRUE(x->IsFirstBinding(y));
  EXPECT_TRUE(o->IsLastBinding(x));
  // Moving x to the front pushes the others back by one. z goes from index 1 to 2, and its m_order
  // has to follow, since that field mirrors the position in the list.
  o->MoveBinding(x, 0);
  EXPECT_EQ(o->BoundInputs(), (std::vector<CInstWirelessIn*>{x, y, z}));
  EXPECT_EQ(z->m_order, 2);
  for (int bad : {-1, 3, 0})  // outside, outside, equal to its own position
    o->MoveBinding(x, bad);
  EXPECT_EQ(o->BoundInputs(), (std::vector<CInstWirelessIn*>{x, y, z}));
  // No expectation follows; the call passes if a null input is accepted without a crash.
  o->MoveBinding(nullptr, 1);
}

TEST_F(Wireless, RenamingAnOutputRebindsTheOldAndNewLabels) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstWirelessOut* oa = Out(a, "a");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessOut* w = Out(b, "a");
  CInstCustom* c = Mod(b, "C");
  CInstWirelessIn* ia = In(c, "a");
  CInstWirelessIn* ib = In(c, "b");
  // Starting point: w in B hides oa from C, so ia belongs to w although both outputs carry the
  // label "a".
  wireless::RebindWirelessOutputs(root.get());
  EXPECT_TRUE(Bound(w, ia));
  // w renamed from a to b: the a-outputs above rebind (oa now serves C's "a"), then w.
  w->SetCaption("b");
  // The old label is passed in because the caption no longer holds it. Without it, oa would not be
  // searched again and ia would be left without the output that is no longer hidden from it.
  wireless::RebindWireless(b, w, ConnType::Float, "a");
  EXPECT_TRUE(Bound(oa, ia));
  EXPECT_TRUE(Bound(w, ib));
  EXPECT_FALSE(Bound(w, ia));
  // A new input rebinds through the outputs found above it.
  CInstWirelessIn* late = In(c, "b");
  wireless::RebindWireless(c, late, -1, "");
  EXPECT_TRUE(Bound(w, late));
}

TEST_F(Wireless, StopAndStartRestoreBindingOrder) {
  // Declared before root so that it is destroyed after it: the components are created with this
  // engine, and its m_wirelessOuts list names the outputs.
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  CInstCustom* a = Mod(root.get(), "A");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessOut* o = Out(a, "V", ConnType::View);
  CInstWirelessIn* x = In(b, "V", ConnType::View);
  CInstWirelessIn* y = In(b, "V", ConnType::View);
  o->Rebind();
  ASSERT_EQ(o->BoundInputs(), (std::vector<CInstWirelessIn*>{x, y}));
  x->Detach();
  EXPECT_EQ(o->BoundInputs(), (std::vector<CInstWirelessIn*>{y}));
  // x must return to index 0, ahead of y which stayed bound. Appending it at the end would change
  // the order of views after each stop and start.
  x->Reattach();
  EXPECT_EQ(o->BoundInputs(), (std::vector<CInstWirelessIn*>{x, y}));
  // The output leaves the engine's list while stopped.
  EXPECT_EQ(std::count(engine.m_wirelessOuts.begin(), engine.m_wirelessOuts.end(), o), 1);
  o->Detach();
  EXPECT_EQ(std::count(engine.m_wirelessOuts.begin(), engine.m_wirelessOuts.end(), o), 0);
  // Detaching the output also clears the inputs' side, so x keeps no pointer to an output that is
  // stopped.
  EXPECT_TRUE(x->BoundOutputs().empty());
  o->Reattach();
  // The count is checked after the engine has relinked its outputs, with o back in the list.
  engine.RelinkAllWireless();
  EXPECT_EQ(o->BoundInputs().size(), 2u);
  // Deleting an input takes it out of the output's list.
  b->Contents().RemoveComponent(y);
  delete y;
  EXPECT_EQ(o->BoundInputs(), (std::vector<CInstWirelessIn*>{x}));
}

TEST_F(Wireless, BindingsSurviveSaveAndLoadByteIdentically) {
  CSynth engine;
  // Kept outside the block so that the original tree is gone before loading; the reloaded bindings
  // can only come from these bytes.
  std::vector<uint8_t> first;
  {
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    CInstCustom* a = Mod(root.get(), "A");
    CInstWirelessOut* o = Out(a, "", ConnType::View);
    CInstCustom* b = Mod(a, "B");
    In(b, "", ConnType::View);  // x
    In(b, "", ConnType::View);  // y
    CInstCustom* c = Mod(b, "C");
    CInstWirelessIn* z = In(c, "", ConnType::View);
    ASSERT_TRUE(c->EnableAutoGui());
    o->Rebind();
    ASSERT_EQ(o->BoundInputs().size(), 4u);  // x, y, C's panel input (shadows C), z
    // Turns x, y, panel, z into z, x, y, panel. A fresh search gives the first order, so a loader
    // that ignored the saved bindings would fail the check of index 0 below.
    o->MoveBinding(z, 0);
    first = Save(root.get());
  }
  qv::CMemFile f(first.data(), first.size());
  LoadSchematicStream(f, &engine);
  CInstCustom* root = engine.m_pRootModule;
  ASSERT_NE(root, nullptr);
  // An unresolved saved path would have recorded a box, so an empty list means the paths were
  // accepted.
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
  std::vector<CInstWirelessOut*> outs;
  for (CInst* w : engine.m_wirelessOuts) outs.push_back(static_cast<CInstWirelessOut*>(w));
  CInstWirelessOut* o = nullptr;
  // The labels are empty here, so the output is recognised by the caption of its module instead.
  for (CInstWirelessOut* w : outs)
    if (w->GetParent() && w->GetParent()->GetCaption() == "A") o = w;
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->BoundInputs().size(), 4u);
  EXPECT_EQ(o->BoundInputs()[0]->GetParent()->GetCaption(), "C");
  for (CInstWirelessIn* in : o->BoundInputs()) EXPECT_TRUE(Bound(o, in));
  EXPECT_EQ(Save(root), first);
  // The same file read without an engine keeps the saved paths and writes them back.
  qv::CMemFile g(first.data(), first.size());
  // With a null engine the returned document owns the root; with an engine the tree is found
  // through m_pRootModule.
  SchematicDocument doc = LoadSchematicStream(g, nullptr);
  EXPECT_EQ(Save(doc.ownedRoot.get()), first);
}

TEST_F(Wireless, FailedSavedPathsShowOneMessageThenSearch) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  // An empty root caption appears as [noname] in the path of the message checked below.
  root->SetCaption("");
  CInstCustom* a = Mod(root.get(), "A");
  CInstWirelessOut* o = Out(a, "G");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessIn* in = In(b, "G");
  // First path names module B itself (index 1 in A), then two more: one message only.
  o->m_savedPaths = std::make_unique<std::vector<std::vector<int32_t>>>(
      std::vector<std::vector<int32_t>>{{1}, {99}, {0, 1}});
  o->ResolveBindings();
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error: loading wireless - found non wireless in - Type=1, Path:[noname]\\A\\B");
  EXPECT_TRUE(Bound(o, in));  // the search decided
  // Saved paths are used once and dropped even when they fail, so a later resolve relies on the
  // search.
  EXPECT_FALSE(o->HasSavedPaths());
  qv::ClearRecordedMessageBoxes();
  // These paths lead to no component at all, in contrast to {1} above, which found one of the
  // wrong kind. The message therefore names the output's own location, A and then G.
  o->m_savedPaths = std::make_unique<std::vector<std::vector<int32_t>>>(
      std::vector<std::vector<int32_t>>{{-4}, {7, 7}});
  o->ResolveBindings();
  boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error: loading wireless - could not find wireless input for \\A\\G");
  qv::ClearRecordedMessageBoxes();
  // Without a caption the message leaves out the "for" part altogether.
  o->SetCaption("");
  o->m_savedPaths = std::make_unique<std::vector<std::vector<int32_t>>>(std::vector<std::vector<int32_t>>{{50}});
  o->ResolveBindings();
  boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Error: loading wireless - could not find wireless input");
}

TEST_F(Wireless, DamagedRecordsAreLoadErrors) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstWirelessOut* o = Out(a, "G");
  CInstCustom* b = Mod(a, "B");
  In(b, "G");
  o->Rebind();
  std::vector<uint8_t> bytes = Save(root.get());
  // Every cut of the file is refused cleanly (never a crash).
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    qv::CMemFile f(part.data(), part.size());
    EXPECT_ANY_THROW(LoadSchematicStream(f, nullptr)) << "cut at " << cut;
  }
  // Records read directly: bad connector type, negative and huge counts.
  auto load = [](CInst* c, std::vector<uint8_t> rec) {
    qv::CMemFile f(rec.data(), rec.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    c->LoadProperties(ar, 115);
  };
  // Appends four bytes, lowest first: 99 becomes 63 00 00 00 and -1 becomes FF FF FF FF.
  auto le = [](std::vector<uint8_t>& v, int32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
  };
  // The record is a four-byte type, one more byte and a four-byte count of paths. With a count of
  // 0 the rest is well formed, so the type is what has to be refused.
  std::vector<uint8_t> badType;
  le(badType, 99);
  badType.push_back(1);
  le(badType, 0);
  EXPECT_THROW(load(o, badType), SchematicLoadError);
  // The record ends right after the count, so even one million is more than the data can hold. A
  // count has to be refused before memory is set aside for it.
  for (int32_t count : {-1, 1000000, INT32_MAX}) {
    std::vector<uint8_t> r;
    le(r, 2);
    r.push_back(1);
    le(r, count);
    EXPECT_THROW(load(o, r), SchematicLoadError) << count;
  }
  std::vector<uint8_t> hugePath;
  le(hugePath, 2);
  hugePath.push_back(1);
  le(hugePath, 2);
  // Unlike a negative count, a negative path length is no error. It lets the reader go on to the
  // second path, whose length of 2^30 indices would need 4 GiB of data.
  le(hugePath, -7);  // skipped
  le(hugePath, 1 << 30);
  EXPECT_THROW(load(o, hugePath), SchematicLoadError);
  std::vector<uint8_t> inBad = {60, 0, 0, 0};
  EXPECT_THROW(load(In(b, "x"), inBad), SchematicLoadError);
}

TEST_F(Wireless, PathFormWithAutoPanelIndices) {
  CSynth engine;
  std::unique_ptr<CInstCustom> root(NewRootModule(&engine));
  CInstCustom* a = Mod(root.get(), "A");
  Add(a, 402, "p");
  CInstCustom* b = Mod(a, "B");
  CInst* leaf = Add(b, 402, "leaf");
  std::vector<int32_t> path;
  ASSERT_TRUE(instpath::GetPath(leaf, root.get(), path));
  // Innermost first: leaf is child 0 of B, B is child 1 of A because "p" comes before it, and A is
  // child 0 of the root.
  EXPECT_EQ(path, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(instpath::ResolvePath(root.get(), path), leaf);
  // path still holds three indices from the call above, so GetPath has to clear it; an empty path
  // stands for the starting module itself.
  ASSERT_TRUE(instpath::GetPath(root.get(), root.get(), path));
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(instpath::ResolvePath(root.get(), path), root.get());
  // Auto-panel parts: n .. n+4 while enabled.
  ASSERT_TRUE(b->EnableAutoGui());
  ASSERT_TRUE(b->EnableAutoProperties());
  // B has one ordinary child, so n is 1 and the five parts take indices 1 to 5. The parts are not
  // among B's children but resolve as though they followed them.
  for (int k = 0; k < 5; ++k) {
    CInst* part = instpath::AutoPanelComponent(b, k);
    ASSERT_NE(part, nullptr) << k;
    ASSERT_TRUE(instpath::GetPath(part, root.get(), path));
    EXPECT_EQ(path, (std::vector<int32_t>{1 + k, 1, 0}));
    EXPECT_EQ(instpath::ResolvePath(root.get(), path), part);
  }
  // Switches the panel off again. Index 1 then names nothing, although the properties panel has
  // not been toggled: its parts do not move up to fill the gap.
  b->ToggleAutoGui();
  EXPECT_EQ(instpath::ResolvePath(root.get(), std::vector<int32_t>{1, 1, 0}), nullptr);
  // The root has one child, so -1, 6 and INT32_MAX miss at once. {0, 0, 0} goes to A and then "p",
  // which has no children to go into, and INT32_MIN fails only after B is reached. Large values
  // must not overflow when compared with the child count.
  for (std::vector<int32_t> bad : std::vector<std::vector<int32_t>>{{-1}, {6}, {0, 0, 0}, {INT32_MIN, 1, 0}, {INT32_MAX}})
    EXPECT_EQ(instpath::ResolvePath(root.get(), bad), nullptr);
  // Modules left out of exports count out while the export-save switch is on.
  b->SetFlags(b->GetFlags() | kModuleExcludedFromExport);
  CInst* after = Add(a, 402, "after");
  // With B skipped, "after" moves from index 2 to 1, matching the positions in a file written
  // without B. A component inside B has no place in that file and so gets no path.
  engine.m_exportSave = 1;
  EXPECT_FALSE(instpath::GetPath(leaf, root.get(), path));
  ASSERT_TRUE(instpath::GetPath(after, root.get(), path));
  EXPECT_EQ(path, (std::vector<int32_t>{1, 0}));
  engine.m_exportSave = 0;
}

TEST_F(Wireless, AutomaticPanelsLoadAndKeepTheirOrderIndex) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* m = Mod(root.get(), "m");
  ASSERT_TRUE(m->EnableAutoGui());
  ASSERT_TRUE(m->EnableAutoProperties());
  // Set by hand to a value that differs from a default of 0, so the check after loading shows that
  // the index was really stored.
  static_cast<CInstWirelessIn*>(m->m_pAutoGui->m_pWirelessIn)->m_order = 7;
  std::vector<uint8_t> bytes = Save(root.get());
  qv::CMemFile f(bytes.data(), bytes.size());
  SchematicDocument doc = LoadSchematicStream(f, nullptr);
  ASSERT_NE(doc.ownedRoot, nullptr);
  auto* m2 = static_cast<CInstCustom*>(doc.ownedRoot->Contents().m_children.at(0));
  ASSERT_TRUE(m2->HasAutoGui());
  ASSERT_TRUE(m2->HasAutoProperties());
  EXPECT_EQ(static_cast<CInstWirelessIn*>(m2->m_pAutoGui->m_pWirelessIn)->m_order, 7);
  // The panel keeps its own copy of the order index, which has to agree with the one on the
  // wireless input.
  EXPECT_EQ(m2->m_pAutoGui->m_wirelessSetting, 7);
  EXPECT_EQ(m2->m_pAutoProps->m_pWirelessOut->GetCaption(), "Properties");
  EXPECT_EQ(Save(doc.ownedRoot.get()), bytes);
}

TEST_F(Wireless, TwoBoundMonoStreamsEmitTheSumAndRunIt) {
  if (!qv::exec::Available()) GTEST_SKIP() << "no executable arena";
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessOut* o1 = Out(a, "S", ConnType::Mono);
  CInstWirelessOut* o2 = Out(a, "S", ConnType::Mono);
  Source* s1 = Feed(o1, ConnType::Mono);
  Source* s2 = Feed(o2, ConnType::Mono);
  // Offsets are byte positions in the data block. A mono stream takes four floats, 16 bytes, and
  // movaps needs addresses that are multiples of 16.
  s1->offset = 0x10;
  s2->offset = 0x20;
  CInstWirelessIn* in = In(b, "S", ConnType::Mono);
  o1->Rebind();
  o2->Rebind();
  ASSERT_EQ(in->BoundOutputs().size(), 2u);
  // The next free offset. Two streams cannot be passed on as one, so the input claims a slot of
  // its own at 0x30 and moves the counter on by 16 to 0x40.
  int ctr = 0x30;
  int id = in->NewChangeId();
  in->R2L_AllocateOffsets(id, &ctr, 0);
  EXPECT_EQ(ctr, 0x40);
  EXPECT_EQ(in->R2L_GetOffset(0), 0x30);
  auto* code = static_cast<uint8_t*>(qv::exec::AllocCode(4096));
  ASSERT_NE(code, nullptr);
  // The emitted code addresses data through rbp, while the block's address arrives in edi as the
  // first argument. rbp belongs to the caller, so it is saved first. The 32-bit move clears the
  // upper half, so the data has to lie below 4 GiB.
  const uint8_t prologue[] = {0x55, 0x89, 0xFD};  // push rbp; mov ebp, edi
  std::memcpy(code, prologue, sizeof prologue);
  int pos = sizeof prologue;
  in->R2L_Compile(0, id, 0, code, &pos, 0);
  EXPECT_EQ(pos, 3) << "stage 0 emits nothing of its own";
  in->R2L_Compile(0, id, 1, code, &pos, 0);
  // Three instructions of seven bytes each: two opcode bytes, one addressing byte and a four-byte
  // displacement.
  ASSERT_EQ(pos, 3 + 21);
  // Loads the first stream into xmm0, adds the second and stores the sum in the input's own slot.
  // 0x85 selects xmm0 with rbp plus a 32-bit displacement, stored low byte first.
  const uint8_t want[] = {0x0F, 0x28, 0x85, 0x10, 0, 0, 0, 0x0F, 0x58, 0x85, 0x20, 0, 0, 0,
                          0x0F, 0x29, 0x85, 0x30, 0, 0, 0};
  EXPECT_EQ(std::memcmp(code + 3, want, sizeof want), 0);
  // The same stage again with the same change id adds nothing.
  in->R2L_Compile(0, id, 1, code, &pos, 0);
  EXPECT_EQ(pos, 3 + 21);
  // objdump decodes the three instructions.
  {
    // The disassembler gives a second opinion on the expected bytes, which were written by hand.
    // The test needs objdump on the path.
    std::string bin = std::string(QV_TEST_TMP) + "/wireless_sum.bin";
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(want), sizeof want);
    std::string cmd = "objdump -D -b binary -m i386:x86-64 " + bin;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) text += buf;
    pclose(p);
    EXPECT_NE(text.find("movaps 0x10(%rbp),%xmm0"), std::string::npos) << text;
    EXPECT_NE(text.find("addps  0x20(%rbp),%xmm0"), std::string::npos) << text;
    EXPECT_NE(text.find("movaps %xmm0,0x30(%rbp)"), std::string::npos) << text;
  }
  const uint8_t epilogue[] = {0x5D, 0xC3};  // pop rbp; ret
  // Goes in at pos, right after the sum, without moving pos. It has to be written before the block
  // is made executable and called, or execution would run past the end.
  std::memcpy(code + pos, epilogue, sizeof epilogue);
  ASSERT_TRUE(qv::exec::ProtectExecutable(code));
  auto* data = static_cast<float*>(qv::exec::AllocData(256));
  ASSERT_NE(data, nullptr);
  for (int l = 0; l < 4; ++l) {
    // Float indices are byte offsets divided by four: 4 is 0x10, 8 is 0x20 and the result at 12 is
    // 0x30. Lane 2, for example, gives 3 + 20 = 23.
    data[4 + l] = 1.0f + l;     // 0x10
    data[8 + l] = 10.0f * l;    // 0x20
  }
  qv::exec::Call(code, data, 0);
  for (int l = 0; l < 4; ++l) EXPECT_FLOAT_EQ(data[12 + l], 1.0f + l + 10.0f * l) << "lane " << l;
  qv::exec::FreeData(data);
  qv::exec::FreeCode(code);
  // Outside an arena code block the append is refused.
  uint8_t plain[16];
  int p2 = 0;
  EXPECT_FALSE(codeemit::EmitEbp(plain, &p2, codeemit::kLoad, 0));
  EXPECT_EQ(p2, 0);
}

TEST_F(Wireless, DeclaringTypesSetsFlags) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  auto* o = static_cast<CInstWirelessOut*>(Add(a, 401, "s"));
  EXPECT_TRUE(o->IsInputTemplate(0));
  o->SetInputType(0, ConnType::Stream);
  // Bit 1 marks a declared type, 2 a stream and 4 a boolean stream, so Stream gives 3 and
  // StreamBoolean 5. Each call replaces the earlier bits instead of adding to them, and going back
  // to Template clears them.
  EXPECT_EQ(o->m_flags, 3);
  EXPECT_TRUE(o->IsInputStream(0));
  o->SetInputType(0, ConnType::StreamBoolean);
  EXPECT_EQ(o->m_flags, 5);
  o->SetInputType(0, ConnType::Mono);
  EXPECT_EQ(o->m_flags, 1);
  EXPECT_FALSE(o->IsInputStream(0));
  o->SetInputType(0, ConnType::Template);
  EXPECT_EQ(o->m_flags, 0);
  EXPECT_EQ(o->GetHelpText().substr(0, 36), "Wireless link output connector. This");
}

TEST_F(Wireless, AntennasDrawGreenWhenBound) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstCustom* b = Mod(a, "B");
  CInstWirelessOut* o = Out(a, "d");
  CInstWirelessIn* in = In(b, "d");
  // Draws the overlay on opaque black and counts exact colour matches, so blended edge pixels
  // count for neither colour.
  auto greenIn = [](CInst* c, float px, float py) {
    qv::Bitmap bmp(200, 100, qv::PixelFormat32bppARGB);
    qv::Graphics g(&bmp);
    g.Clear(qv::Color(0xFF000000u));
    c->DrawOverlay(&g, px, py, 10.0f);
    int green = 0, grey = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        qv::Color px;
        bmp.GetPixel(x, y, &px);
        uint32_t v = px.GetValue();
        if (v == 0xFF96FF96u) ++green;
        if (v == 0xFF8C8C8Cu) ++grey;
      }
    return std::make_pair(green, grey);
  };
  auto before = greenIn(o, 0, 0);
  EXPECT_EQ(before.first, 0);
  // Grey pixels show that the antenna was drawn inside the bitmap, so the zero for green is not
  // just an empty picture.
  EXPECT_GT(before.second, 0);
  o->Rebind();
  auto after = greenIn(o, 0, 0);
  EXPECT_GT(after.first, 0);
  EXPECT_GT(greenIn(in, 0, 0).first, 0);
}

}  // namespace

namespace {

TEST_F(Wireless, PropertyPanelGeometryThroughPropertiesInputs) {
  std::unique_ptr<CInstCustom> panel(NewRootModule(nullptr));
  CInstWirelessIn* in = In(panel.get(), "Properties", ConnType::View);
  // The order index travels in the flags array, hence the single flag of 3 expected below.
  in->m_order = 3;
  auto* gui = dynamic_cast<CInstModStart*>(Add(panel.get(), 16, "", 8, 2));
  ASSERT_NE(gui, nullptr);
  ASSERT_TRUE(panel->AddLink(in, gui, 0, 0));
  gui->SetArea(2.0f, 3.0f, 10.0f, 6.0f, false);
  // The hooks are pointers that are called directly afterwards, so a missing one has to end the
  // test here.
  ASSERT_NE(PropertyHooks().CollectPanelGeometry, nullptr);
  std::vector<std::array<int32_t, 6>> geometry;
  std::vector<int16_t> flags;
  PropertyHooks().CollectPanelGeometry(panel.get(), &geometry, &flags);
  ASSERT_EQ(geometry.size(), 1u);
  ASSERT_EQ(flags, (std::vector<int16_t>{3}));
  float w;
  // The geometry holds floats as raw 32-bit patterns in integer slots, with the width at index 2.
  // Copying the bytes recovers the float; converting the integer would give a different number.
  std::memcpy(&w, &geometry[0][2], 4);
  EXPECT_FLOAT_EQ(w, gui->m_areaW);
  // Read back from the component instead of repeating 2 and 6, so the test does not depend on
  // SetArea keeping its arguments unchanged.
  const float savedX = gui->m_areaX, savedH = gui->m_areaH;
  // Area and order are both changed first, so that matching values afterwards can only come from
  // ApplyPanelGeometry.
  gui->SetArea(0.0f, 0.0f, 4.0f, 2.0f, false);
  in->m_order = 0;
  PropertyHooks().ApplyPanelGeometry(panel.get(), geometry, flags);
  EXPECT_FLOAT_EQ(gui->m_areaX, savedX);
  EXPECT_FLOAT_EQ(gui->m_areaH, savedH);
  EXPECT_EQ(in->m_order, 3);
  // The probe left no binding behind.
  EXPECT_TRUE(in->BoundOutputs().empty());
}

TEST_F(Wireless, PropertiesViewRebindsTheOutputsAbove) {
  std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
  CInstCustom* a = Mod(root.get(), "A");
  CInstWirelessOut* props = Out(a, "Properties", ConnType::View);
  CInstCustom* b = Mod(a, "B");
  CInstWirelessIn* in = In(b, "Properties", ConnType::View);
  ASSERT_NE(PropertyHooks().RebindPropertiesView, nullptr);
  // The hook gets the module holding the input, not the output. No Rebind is called in this test,
  // so the binding has to come from the hook finding props one level up.
  PropertyHooks().RebindPropertiesView(b);
  EXPECT_TRUE(Bound(props, in));
}

}  // namespace
