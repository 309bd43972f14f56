// Property bindings, the panel borders and the edit-box base.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/propbinding.h"
#include "core/synth.h"
#include "core/inst_test_util.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

using namespace coretest;

namespace {

// Tests how a property binding is read, saved and answered through panel borders, and how the
// edit-box base keeps its width, text and record. Records are built in memory files, loaded under
// a given version number and compared by size, position and field. TestProperty stands in as the
// owner that borders pull from and trigger, and TestEdit makes the edit base creatable. Tests that
// check sending wire an edit to a sink and count its triggers. The fixture loads the symbol
// library and the test module hooks before each test, because symbols and modules are built from
// them.
class PropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
  }
};

// Plays the owner of a binding. Its text carries the extra argument as a number, so a border with
// index 5 that passes its index on reads "own5" and the test can tell which value was handed
// through.
class TestProperty : public CInstProperty {
 public:
  TestProperty(CInstCustom* parent, CSymbol* s) : CInstProperty(nullptr, parent, s, 0, 0) {}
  std::string R2L_GetString(int, int, void* extra) override {
    return "own" + std::to_string(reinterpret_cast<intptr_t>(extra));
  }
  // Differs from what a border on a String output must return: there the float comes from the
  // text, so 2.5 would reveal that the wrong getter was used.
  float R2L_GetFloat(int, int) override { return 2.5f; }
  // Keeps the pairs in order of arrival; the value is the number given to the binding's
  // constructor, such as 7 in the border test.
  void OnPropertyTrigger(int changeId, int value) override { relayed.push_back({changeId, value}); }
  std::vector<std::pair<int, int>> relayed;
};

class TestEdit : public CInstEditBase {
 public:
  TestEdit(CInstCustom* parent, CSymbol* s) : CInstEditBase(nullptr, parent, s, 0, 0) {}
};

// Writes all 32-bit values before the 16-bit ones, which fits a binding record because its flags
// come last. Other orders need their own archive calls.
std::vector<uint8_t> Bytes(const std::vector<int32_t>& words32, const std::vector<int16_t>& words16 = {}) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  for (int32_t w : words32) ar << w;
  for (int16_t w : words16) ar << w;
  return f.bytes();
}

// One row of the version table: the record to load under a version and owner type, and the sizes
// expected afterwards. The geometry and flags members are entry counts, not contents.
struct BindingCase {
  int version;
  int ownerType;
  std::vector<uint8_t> bytes;
  size_t geometry;
  int words;  // values read per entry
  size_t flags;
};

class BindingVersions : public PropTest, public ::testing::WithParamInterface<BindingCase> {};

// The owner type matters as well as the version: before counts were stored, the table gives type
// 20 two entries and type 17 one. Comparing the file position with the record size catches a
// reader that takes too few bytes as well as one that takes too many.
TEST_P(BindingVersions, ReadsTheLayoutOfItsVersion) {
  const BindingCase& c = GetParam();
  TestModule m;
  auto* owner = m.Add<TestProperty>(KeepSymbol(MakeSymbol(c.ownerType, {}, {ConnType::String})));
  CPropertyBinding b(owner, nullptr, 0);
  qv::CMemFile f(c.bytes.data(), c.bytes.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  b.Load(ar, c.version);
  EXPECT_EQ(f.GetPosition(), c.bytes.size());
  // Fatal check, because the lines below index the first entry.
  ASSERT_EQ(b.m_geometry.size(), c.geometry);
  ASSERT_EQ(b.m_flags.size(), c.flags);
  if (c.geometry) {
    // Entries are filled 1, 2, 3 and so on, so the first value is 1 and the last equals the number
    // of words. A shifted or shortened read would break one of the two.
    EXPECT_EQ(b.m_geometry[0][0], 1);
    EXPECT_EQ(b.m_geometry[0][c.words - 1], c.words);
    // A four-word entry still has a fifth element in memory, and the values that the old layout
    // lacks must be zero.
    if (c.words == 4) { EXPECT_EQ(b.m_geometry[0][4], 0); }
  }
}

// Repeats the run 1 to words n times: Entries(2, 4) gives 1, 2, 3, 4, 1, 2, 3, 4, which is 32
// bytes once stored.
std::vector<int32_t> Entries(int n, int words) {
  std::vector<int32_t> v;
  for (int i = 0; i < n; ++i)
    for (int k = 1; k <= words; ++k) v.push_back(k);
  return v;
}

// Takes the first list by value so it can be extended and returned, which lets calls nest. The
// version 61 row becomes 3, then 18 values, then 1: 20 words, and its single flag brings the
// record to 82 bytes.
std::vector<int32_t> Cat(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The rows follow the layout as it grew: nothing at 53, four words per entry from 54, six from 56,
// 16-bit flags from 58, and stored counts for both lists from 61. The last row is the smallest
// counted record, two zero counts in eight bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingVersions,
    ::testing::Values(BindingCase{53, 20, {}, 0, 0, 0},
                      BindingCase{54, 20, Bytes(Entries(2, 4)), 2, 4, 0},
                      BindingCase{54, 17, Bytes(Entries(1, 4)), 1, 4, 0},
                      BindingCase{56, 20, Bytes(Entries(2, 6)), 2, 6, 0},
                      BindingCase{58, 20, Bytes(Entries(2, 6), {7, 8}), 2, 6, 2},
                      BindingCase{60, 17, Bytes(Entries(1, 6), {7}), 1, 6, 1},
                      BindingCase{61, 20, Bytes(Cat(Cat({3}, Entries(3, 6)), {1}), {9}), 3, 6, 1},
                      BindingCase{115, 17, Bytes({0, 0}), 0, 0, 0}),
    [](const ::testing::TestParamInfo<BindingCase>& info) {
      // Test names must be unique and may hold just letters, digits and underscores here; the
      // index keeps them apart if a version and type pair is repeated.
      return "v" + std::to_string(info.param.version) + "_type" + std::to_string(info.param.ownerType) + "_" +
             std::to_string(info.index);
    });

// Saves two entries and three flags, reads them into a second binding, then feeds that one a
// damaged count. The negative flag checks that the sign survives 16-bit storage.
TEST_F(PropTest, BindingRoundTripsAndRejectsBadCounts) {
  TestModule m;
  auto* owner = m.Add<TestProperty>(KeepSymbol(MakeSymbol(20, {}, {ConnType::String})));
  CPropertyBinding b(owner, nullptr, 0);
  b.m_geometry = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  b.m_flags = {-1, 3, 5};
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    b.Save(ar);
  }
  // Entry count 4 bytes, two entries of six 32-bit values 48, flag count 4, three 16-bit flags 6:
  // 62 in total.
  EXPECT_EQ(f.GetLength(), 4u + 48 + 4 + 6);
  f.SeekToBegin();
  CPropertyBinding c(owner, nullptr, 0);
  qv::CArchive in(&f, qv::CArchive::load);
  c.Load(in, 115);
  EXPECT_EQ(c.m_geometry, b.m_geometry);
  EXPECT_EQ(c.m_flags, b.m_flags);

  // A huge entry count with no data behind it has to end in an archive exception.
  std::vector<uint8_t> bad = Bytes({0x7FFFFFFF});
  qv::CMemFile g(bad.data(), bad.size());
  qv::CArchive ar2(&g, qv::CArchive::load);
  EXPECT_THROW(c.Load(ar2, 115), qv::CArchiveException);
}

TEST_F(PropTest, PropertyRecordAndToggle) {
  CSynth synth;
  TestModule m(&synth);
  auto* p = m.Add<TestProperty>(KeepSymbol(MakeSymbol(20, {}, {ConnType::String})));
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    p->SaveProperties(ar);
  }
  // One byte for shown and one for the presence of a binding; with both zero, nothing follows.
  EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{0, 0}));
  p->CreateBinding();
  p->m_pBinding->m_flags = {4};
  // Set directly instead of through RefreshProperty, so p does not enter the module's active list.
  // That is why the list checked after loading holds q alone.
  p->m_shown = 1;
  qv::CMemFile g;
  {
    qv::CArchive ar(&g, qv::CArchive::store);
    p->SaveProperties(ar);
  }
  // Shown, binding present, a zero geometry count in four bytes, a flag count of 1 in four bytes,
  // then the flag 4 in two.
  EXPECT_EQ(g.bytes(), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0}));
  auto* q = m.Add<TestProperty>(KeepSymbol(MakeSymbol(20, {}, {ConnType::String})));
  g.SeekToBegin();
  qv::CArchive in(&g, qv::CArchive::load);
  q->LoadProperties(in, 115);
  EXPECT_TRUE(q->IsPropertyBound());
  ASSERT_NE(q->GetPropertyLink(), nullptr);
  EXPECT_EQ(q->GetPropertyLink()->m_flags, std::vector<int16_t>{4});
  // Loading a shown property must also list it as active in its module, otherwise the flag and the
  // list would disagree.
  EXPECT_EQ(m.m_active, CInstList{q});
  // Toggling twice returns to not shown and out of the active list.
  auto* r = m.Add<TestProperty>(KeepSymbol(MakeSymbol(20, {}, {ConnType::String})));
  r->RefreshProperty();
  EXPECT_TRUE(r->IsPropertyBound());
  EXPECT_EQ(m.m_active.back(), r);
  r->RefreshProperty();
  EXPECT_FALSE(r->IsPropertyBound());
  EXPECT_EQ(std::count(m.m_active.begin(), m.m_active.end(), r), 0);
}

// Panel width and text width differ by 4: 14.5 leaves 10.5, the last position the hit test
// accepts. A panel of 3 would leave less than nothing, so the text width is held at 1. Outputs sit
// 2 past the text, giving 3 and 12.
TEST_F(PropTest, EditBaseRecordVersionsAndPanelSize) {
  TestModule m;
  CSymbol* s = KeepSymbol(MakeSymbol(40, {}, {ConnType::String, ConnType::String}));
  s->AddEditArea(0, 0, 10, 2);
  auto* e = m.Add<TestEdit>(s);
  e->SetPanelSize(3, 4);
  EXPECT_FLOAT_EQ(e->m_textWidth, 1.0f);
  EXPECT_EQ(e->Output(0)->m_xOffset, 3);
  EXPECT_EQ(e->Output(1)->m_xOffset, 3);
  e->SetPanelSize(14.5f, 4);
  EXPECT_EQ(e->Output(1)->m_xOffset, 12);
  EXPECT_TRUE(e->PanelHitTest(10.5f, 1));
  EXPECT_FALSE(e->PanelHitTest(10.6f, 1));

  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    e->SaveProperties(ar);
  }
  // Four bytes of width, then the shown and binding bytes.
  EXPECT_EQ(f.GetLength(), 6u);
  // Loads a record into a fresh edit under the given version and checks that it is consumed to the
  // last byte, so each layout is tested without values left over from another.
  auto load = [&](std::vector<uint8_t> bytes, int v) {
    auto* x = m.Add<TestEdit>(s);
    qv::CMemFile g(bytes.data(), bytes.size());
    qv::CArchive ar(&g, qv::CArchive::load);
    x->LoadProperties(ar, v);
    EXPECT_EQ(g.GetPosition(), bytes.size());
    return x;
  };
  std::vector<uint8_t> w6 = {0, 0, 0xC0, 0x40};  // 6.0f
  // A version 3 record contributes no bytes, and the width stays at 10.
  TestEdit* v3 = load({}, 3);
  EXPECT_FLOAT_EQ(v3->m_textWidth, 10.0f);
  std::vector<uint8_t> b52 = w6;
  TestEdit* v52 = load(b52, 52);
  EXPECT_FLOAT_EQ(v52->m_textWidth, 6.0f);
  std::vector<uint8_t> b53 = w6;
  // Version 53 adds the shown byte after the width, but no binding byte yet.
  b53.push_back(1);
  TestEdit* v53 = load(b53, 53);
  EXPECT_TRUE(v53->IsPropertyBound());
  EXPECT_NE(v53->GetPropertyLink(), nullptr);  // shown before bindings were stored: an empty one
  std::vector<uint8_t> b115 = w6;
  // Not shown, binding present, and two zero counts: a binding can exist while its property is
  // hidden.
  b115.insert(b115.end(), {0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  TestEdit* v115 = load(b115, 115);
  EXPECT_FALSE(v115->IsPropertyBound());
  EXPECT_NE(v115->GetPropertyLink(), nullptr);
}

// A record's width is held finite and within the level; the connectors stop at its edge.
TEST_F(PropTest, EditBaseRecordWidthsAreHeldWithinTheLevel) {
  TestModule m;
  CSymbol* s = KeepSymbol(MakeSymbol(40, {}, {ConnType::String}));
  s->AddEditArea(0, 0, 10, 2);
  const float inf = std::numeric_limits<float>::infinity();
  // The offset is the width plus 2, capped at 255: 252 gives 254, while 255 would give 257 and is
  // cut. Large finite widths are held at 255, but infinity and NaN fall to 1, as negative widths
  // do.
  const struct {
    float saved, width;
    int offset;
  } cases[] = {{6.0f, 6.0f, 8},     {252.0f, 252.0f, 254}, {300.0f, 255.0f, 255}, {2.5e30f, 255.0f, 255},
               {-2.5e30f, 1.0f, 3}, {inf, 1.0f, 3},        {std::nanf(""), 1.0f, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      // The casts select one-byte writes; plain zeros would be stored as four-byte integers and
      // lengthen the record.
      ar << c.saved << uint8_t(0) << uint8_t(0);
    }
    auto* e = m.Add<TestEdit>(s);
    qv::CArchive ar(&f, qv::CArchive::load);
    f.SeekToBegin();
    e->LoadProperties(ar, 115);
    EXPECT_EQ(e->m_textWidth, c.width);
    EXPECT_EQ(e->Output(0)->m_xOffset, c.offset);
    int l, t, w, h;
    e->GetRect(l, t, w, h, 8.0f);
    EXPECT_EQ(w, static_cast<int>(8.0f * (c.width + 4)));
  }
}

TEST_F(PropTest, EditBaseSendsValues) {
  CSynth synth;
  TestModule m(&synth);
  CSymbol* s = KeepSymbol(MakeSymbol(40, {}, {ConnType::String}));
  auto* e = m.Add<TestEdit>(s);
  auto* sink = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::String}, {})));
  m.Connect(e, 0, sink, 0);
  // Applying a value both stores the text and sends it, so the sink sees one trigger carrying the
  // id that the edit remembers as last sent.
  e->ApplyPropertyValue({"hello"});
  EXPECT_EQ(e->m_text, "hello");
  ASSERT_EQ(sink->triggers.size(), 1u);
  EXPECT_EQ(sink->triggers[0].first, e->m_lastSentId);
  // While this is non-zero SendValue is silent, and the trigger count must stay at 1.
  e->m_suppressSend = 1;
  e->SendValue();
  EXPECT_EQ(sink->triggers.size(), 1u);
  e->m_suppressSend = 0;
  // GetData hands over a new array that the caller has to delete.
  std::unique_ptr<CStringArray> data(e->GetData());
  EXPECT_EQ(*data, CStringArray{"hello"});
  auto* twin = m.Add<TestEdit>(s);
  twin->CopyFrom(e);
  EXPECT_EQ(twin->m_text, "hello");
  int l, t, r, b;
  s->AddEditArea(1, 1, 10, 2);
  e->m_textWidth = 10;
  // At scale 8 the area's corner 1, 1 becomes 8 plus one pixel, so 9. The right edge is 8 + 80 - 1
  // - 8 = 79 and the bottom 8 + 16 - 1 = 23. The check is fatal because the rectangle is unset if
  // the call fails.
  ASSERT_TRUE(e->GetEditWindowRect(8, 0, 0, l, t, r, b));
  EXPECT_EQ(l, 9);
  EXPECT_EQ(t, 9);
  EXPECT_EQ(r, 8 + 80 - 1 - 8);
  EXPECT_EQ(b, 8 + 16 - 1);
}

TEST_F(PropTest, PanelBordersAnswerThroughTheBinding) {
  TestModule m;
  auto* owner = m.Add<TestProperty>(KeepSymbol(MakeSymbol(20, {}, {ConnType::String})));
  CPropertyBinding b(owner, nullptr, 7);
  CSymbol* s = KeepSymbol(MakeSymbol(2, {}, {ConnType::String}));
  owner->SetCaption("Cap");
  CInstAllInProp in0(nullptr, nullptr, s, 0, 0, &b), in1(nullptr, nullptr, s, 0, 0, &b),
      in2(nullptr, nullptr, s, 0, 0, &b), in5(nullptr, nullptr, s, 0, 0, &b);
  // No panel was given to the binding, so the indices are set by hand. Index 1 answers with the
  // caption and 2 with empty text here, while 0 and 5 reach the owner's getter with the index as
  // the extra argument.
  in0.m_inIndex = 0;
  in1.m_inIndex = 1;
  in2.m_inIndex = 2;
  in5.m_inIndex = 5;
  EXPECT_EQ(in1.R2L_GetString(1, 0), "Cap");
  EXPECT_EQ(in2.R2L_GetString(1, 0), "");
  EXPECT_EQ(in0.R2L_GetString(1, 0), "own0");  // the owner's output 0 converted to text
  EXPECT_EQ(in5.R2L_GetString(1, 0), "own5");
  EXPECT_FLOAT_EQ(in2.R2L_GetFloat(1, 0), 0.0f);  // String output: text "own0" is no number
  EXPECT_TRUE(in5.IsPropertyForwarder());
  CInstAllOutProp out(nullptr, nullptr, KeepSymbol(MakeSymbol(4, {ConnType::String}, {})), 0, 0, &b);
  out.L2R_TriggerId(33, 0);
  EXPECT_EQ(owner->relayed, (std::vector<std::pair<int, int>>{{33, 7}}));
}

}  // namespace

namespace {

// Builds a real panel first, because the binding's constructor swaps the borders that already
// exist. The new borders must take over the links and the order of the old ones, or the child
// would read the wrong property value.
TEST(PropPanelTest, BindingReplacesThePanelBordersAndKeepsItsLinks) {
  // Links the module library's own hooks in (they serve the real panel module).
  static CInstCustom* (*volatile keepHooks)(CSynth*) = &NewRootModule;
  (void)keepHooks;
  EnsureLibrary();
  TestProperty* owner = nullptr;
  TestModule holder;
  InstallTestModuleHooks();
  owner = holder.Add<TestProperty>(KeepSymbol(MakeSymbol(20, {}, {ConnType::String})));
  owner->SetCaption("Owner");
  // A panel module with two module inputs and one output, each border linked to a child.
  auto* panel = new CInstCustom(nullptr, nullptr, GetModuleSymbol(), 0, 0);
  CSymbol* inSym = KeepSymbol(MakeSymbol(2, {}, {ConnType::String}));
  CSymbol* outSym = KeepSymbol(MakeSymbol(4, {ConnType::String}, {}));
  CInstAllIn* in1 = panel->CreateModuleInput(ConnType::String, inSym, 1, 1);
  panel->m_pContents->AddComponent(in1);
  CInstAllIn* in2 = panel->CreateModuleInput(ConnType::String, inSym, 1, 4);
  panel->m_pContents->AddComponent(in2);
  CInstAllOut* out = panel->CreateModuleOutput(ConnType::String, outSym, 20, 1);
  panel->m_pContents->AddComponent(out);
  auto* child = new ValueComp(panel, KeepSymbol(MakeSymbol(30, {ConnType::String, ConnType::String}, {ConnType::String})));
  panel->m_pContents->AddComponent(child);
  panel->AddLink(in1, child, 0, 0);
  panel->AddLink(in2, child, 0, 1);
  panel->AddLink(child, out, 0, 0);
  // Taken before the swap, since the panel's outer connectors must come through it unchanged in
  // number.
  const int inputs = panel->GetInputCount(), outputs = panel->GetOutputCount();

  // From here on the old border pointers are not used; the new borders are looked up in the
  // panel's lists.
  auto* b = new CPropertyBinding(owner, panel, 3);
  ASSERT_EQ(panel->m_inBorders.size(), 2u);
  auto* p1 = dynamic_cast<CInstAllInProp*>(panel->m_inBorders[0]);
  auto* p2 = dynamic_cast<CInstAllInProp*>(panel->m_inBorders[1]);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(p1->m_inIndex, 0);
  EXPECT_EQ(p2->m_inIndex, 1);
  ASSERT_NE(dynamic_cast<CInstAllOutProp*>(panel->m_outBorders[0]), nullptr);
  EXPECT_EQ(panel->GetInputCount(), inputs);
  EXPECT_EQ(panel->GetOutputCount(), outputs);
  // Two inputs, one output and the child: the old borders have left the contents rather than
  // staying beside the new ones.
  EXPECT_EQ(panel->m_pContents->m_children.size(), 4u);
  EXPECT_EQ(child->Input(0)->GetLink(0)->GetStart()->GetOwner(), p1);
  EXPECT_EQ(child->Input(1)->GetLink(0)->GetStart()->GetOwner(), p2);
  // The child pulls through the new borders: index 1 is the owner's caption.
  EXPECT_EQ(child->Input(1)->GetString(1), "Owner");
  // A trigger reaching the panel output goes to the owner.
  child->Output(0)->Send(44);
  EXPECT_EQ(owner->relayed, (std::vector<std::pair<int, int>>{{44, 3}}));
  delete b;  // deletes the panel module
}

}  // namespace

namespace {

TEST_F(PropTest, EditEndTakesTheTextSendsAndNotifiesOnce) {
  CSynth synth;
  TestModule m(&synth);
  CSymbol* s = KeepSymbol(MakeSymbol(40, {}, {ConnType::String}));
  auto* e = m.Add<TestEdit>(s);
  auto* sink = m.Add<ValueComp>(KeepSymbol(MakeSymbol(500, {ConnType::String}, {})));
  m.Connect(e, 0, sink, 0);
  // Static so that the hook, a lambda without captures, can reach it; it is cleared in case the
  // test runs more than once in a process.
  static std::vector<std::string> notes;
  notes.clear();
  const CPropertyHooks saved = PropertyHooks();
  CPropertyHooks h;
  h.NotifyEditChange = [](CInstEditBase* ed, const std::string& o, const std::string& n, int, int) {
    notes.push_back(o + ">" + n);
    ed->ApplyPropertyValue({n});  // an undoable edit applying the text sends nothing meanwhile
  };
  SetPropertyHooks(h);
  e->m_text = "a";
  // The hook applies the text again during this call, and applying normally sends. One trigger in
  // total shows that sending is held back until the notification is done.
  e->OnEditEnd("b");
  EXPECT_EQ(e->m_text, "b");
  EXPECT_EQ(notes, std::vector<std::string>{"a>b"});
  EXPECT_EQ(sink->triggers.size(), 1u);
  e->OnEditEnd("b");  // unchanged: sent again, no notification
  EXPECT_EQ(notes.size(), 1u);
  EXPECT_EQ(sink->triggers.size(), 2u);
  // The hooks are shared by the whole process, so the saved set goes back for later tests.
  ReplacePropertyHooks(saved);
}

}  // namespace
