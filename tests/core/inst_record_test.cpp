// Component and link records, bend points, generic connector types, geometry and change ids.
#include <gtest/gtest.h>

#include "core/synth.h"
#include "inst_test_util.h"
#include "platform/archive.h"
#include "platform/msgbox.h"

using namespace coretest;

namespace {

// Returns the bytes while the archive is still open, so it relies on qv::CArchive writing straight
// through to the memory file. Buffered output would be missing here.
std::vector<uint8_t> Save(CInst* c) {
  qv::CMemFile f;
  qv::CArchive ar(&f, qv::CArchive::store);
  c->SaveBin(ar);
  return f.bytes();
}

// Recorded message boxes and the exported flag are global, so they outlive a test. SetUp resets
// both, and TearDown clears the flag again so that an early ASSERT exit cannot leak it into
// another suite.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibrary();
    InstallTestModuleHooks();
    qv::SetMessageBoxesHeadless(true);
    qv::ClearRecordedMessageBoxes();
    RunningModeFlags::exported = false;
  }
  void TearDown() override { RunningModeFlags::exported = false; }
};

TEST_F(RecordTest, ComponentRecordBytes) {
  TestModule m;
  auto* c = m.Add<ValueComp>(KeepSymbol(MakeSymbol(12, {}, {})), 3, 4);
  c->SetCaption("abc");
  // Type 12 as a little-endian 16-bit word, grid x 3, grid y 4, then the caption as a length byte
  // 3 and its characters.
  EXPECT_EQ(Save(c), (std::vector<uint8_t>{0x0C, 0x00, 0x03, 0x04, 0x03, 'a', 'b', 'c'}));

  auto* d = m.Add<ValueComp>(KeepSymbol(MakeSymbol(12, {}, {})));
  std::vector<uint8_t> bytes = Save(c);
  qv::CMemFile f(bytes.data(), bytes.size());
  qv::CArchive ar(&f, qv::CArchive::load);
  // LoadBin expects the type word to be consumed already, because a loader must know the type
  // before it can create the component. Without this read, x would be taken from the type bytes.
  int16_t type;
  ar >> type;
  d->LoadBin(ar, 115);
  EXPECT_EQ(d->GetGridX(), 3);
  EXPECT_EQ(d->GetGridY(), 4);
  EXPECT_EQ(d->GetCaption(), "abc");
  // A truncated record raises the archive's end-of-file error.
  qv::CMemFile g(bytes.data(), 5);
  // The five bytes cover type, x, y and the caption length 3 but none of the characters, so the
  // load runs out inside the caption.
  qv::CArchive ar2(&g, qv::CArchive::load);
  ar2 >> type;
  EXPECT_THROW(d->LoadBin(ar2, 115), qv::CArchiveException);
}

TEST_F(RecordTest, DuplicateCopiesTheRecordIntoTheTarget) {
  TestModule m;
  // The factory only constructs the component. It enters m_children through AddChild, which also
  // gives it list index 1, since the original occupies 0. Type 13 has no factory entry, so the
  // last duplicate below gets nothing.
  m.m_factory[12] = [](CInstCustom* p, int x, int y) -> CInst* {
    return new ValueComp(p, KeepSymbol(MakeSymbol(12, {}, {})), x, y);
  };
  auto* c = m.Add<ValueComp>(KeepSymbol(MakeSymbol(12, {}, {})), 7, 9);
  c->SetCaption("dup");
  EXPECT_EQ(c->Duplicate(nullptr), nullptr);
  CInst* d = c->Duplicate(AsHandle(&m));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetCaption(), "dup");
  EXPECT_EQ(d->GetGridX(), 7);
  EXPECT_EQ(d->GetListIndex(), 1);
  EXPECT_EQ(m.m_children.back(), d);
  // A refused type duplicates to nothing.
  auto* e = m.Add<ValueComp>(KeepSymbol(MakeSymbol(13, {}, {})));
  EXPECT_EQ(e->Duplicate(AsHandle(&m)), nullptr);
}

TEST_F(RecordTest, ComponentBasics) {
  TestModule m;
  auto* none = m.Add<ValueComp>(nullptr);
  EXPECT_EQ(none->GetInputCount() + none->GetOutputCount(), 0);
  // Type 1 gets no connectors even though its symbol declares one pin on either side.
  auto* t1 = m.Add<ValueComp>(KeepSymbol(MakeSymbol(1, {ConnType::Float}, {ConnType::Float})));
  EXPECT_EQ(t1->GetInputCount() + t1->GetOutputCount(), 0);
  auto* c = m.Add<ValueComp>(KeepSymbol(MakeSymbol(20, {ConnType::Float, ConnType::Int}, {ConnType::Float})), 250, 5);
  EXPECT_EQ(c->Input(1)->GetIndex(), 1);
  // Grid coordinates wrap at 256: 250 + 10 = 260, which becomes 4.
  c->MoveBy(10, 0, 8);
  EXPECT_EQ(c->GetGridX(), 4);
  c->MoveTo(10, 10, 8);
  int l, t, w, h;
  // Pixels are grid units times zoom: left is 10 * 8 = 80 and width is 4 * 8 = 32, the 4 being the
  // symbol width set by MakeSymbol. The right edge, 80 + 32 = 112, still counts as a hit and 113
  // does not.
  c->GetRect(l, t, w, h, 8);
  EXPECT_EQ(l, 80);
  EXPECT_EQ(w, 32);
  EXPECT_TRUE(c->HitTest(80, 80, 8));
  EXPECT_TRUE(c->HitTest(112, 80 + h, 8));
  EXPECT_FALSE(c->HitTest(113, 80, 8));
  // Input 0 sits at grid (10, 11): centre (80, 88); one zoom away is outside.
  EXPECT_EQ(c->GetInputAtPoint(81, 88, 8), c->Input(0));
  EXPECT_EQ(c->GetInputAtPoint(88, 88, 8), nullptr);
  // Out-of-range connector indices give null or false, so callers may probe without checking the
  // count first.
  EXPECT_EQ(c->Input(-1), nullptr);
  EXPECT_FALSE(c->IsInputStream(5));
}

TEST_F(RecordTest, ChangeIds) {
  TestModule m;
  auto* c = m.Add<ValueComp>(nullptr);
  // A module without a synth draws ids from this process-wide counter, which earlier tests may
  // have advanced. It hands out the value before incrementing, so the first id is 0.
  CInst::ProcessChangeIdCounter() = 0;
  EXPECT_EQ(c->NewChangeId(), 0);
  EXPECT_EQ(c->NewChangeId(), 1);
  EXPECT_EQ(c->NewChangeId(), 2);
  CSynth synth;
  TestModule m2(&synth);
  auto* d = m2.Add<ValueComp>(nullptr);
  // With a synth the counter is incremented first and then returned: 7 gives 8.
  synth.m_changeId = 7;
  EXPECT_EQ(d->NewChangeId(), 8);
  // In this mode RenewChangeId hands back the caller's id and draws nothing, so the next fresh id
  // further down is 9 and not 10. After the switch to 1000 the new id is also written back through
  // the reference.
  synth.SetTriggerLimitMode(1);
  int id = 42;
  EXPECT_EQ(d->RenewChangeId(id), 42);
  EXPECT_FALSE(d->UsesFreshChangeIds());
  synth.SetTriggerLimitMode(1000);
  EXPECT_EQ(d->RenewChangeId(id), 9);
  EXPECT_EQ(id, 9);
  // IsNewChangeId compares and stores in one call: the first call changes -1 to 5 and reports new,
  // the second finds 5 already there.
  int stored = -1;
  EXPECT_TRUE(CInst::IsNewChangeId(5, stored));
  EXPECT_FALSE(CInst::IsNewChangeId(5, stored));
}

// ---- Generic Stream / StreamBoolean types

struct GenericCase { int T; int in39, in44, out39, out44; };
// RecordTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class Generic : public RecordTest, public ::testing::WithParamInterface<GenericCase> {};

TEST_P(Generic, MappingTable) {
  TestModule m;
  auto* c = m.Add<ValueComp>(KeepSymbol(MakeSymbol(
      30, {ConnType::Stream, ConnType::StreamBoolean, ConnType::Float}, {ConnType::Stream, ConnType::StreamBoolean})));
  // The expected values follow pin order: in39 and out39 belong to the pins declared Stream, in44
  // and out44 to those declared StreamBoolean. The Float input must keep its type, and m_prevType
  // must still hold the declared type so that a later revert is possible.
  c->R2L_SetInOutType(1, GetParam().T, 0);
  EXPECT_EQ(c->Input(0)->GetType(), GetParam().in39);
  EXPECT_EQ(c->Input(1)->GetType(), GetParam().in44);
  EXPECT_EQ(c->Input(2)->GetType(), ConnType::Float);
  EXPECT_EQ(c->Output(0)->GetType(), GetParam().out39);
  EXPECT_EQ(c->Output(1)->GetType(), GetParam().out44);
  EXPECT_EQ(c->Input(0)->m_prevType, ConnType::Stream);
}

// Row T = 5 turns Stream pins into 5 and StreamBoolean pins into 25. Row T = 25 sets the Stream
// input to 25, leaves the StreamBoolean input at 44, and still gives outputs 5 and 25, so inputs
// and outputs follow different mappings.
INSTANTIATE_TEST_SUITE_P(Table, Generic,
                         ::testing::Values(GenericCase{5, 5, 25, 5, 25}, GenericCase{6, 6, 31, 6, 31},
                                           GenericCase{25, 25, 44, 5, 25}, GenericCase{31, 31, 44, 6, 31},
                                           GenericCase{39, 39, 44, 39, 44}, GenericCase{44, 44, 44, 39, 44},
                                           GenericCase{2, 2, 44, 2, 2}));

TEST_F(RecordTest, SetInOutTypeOncePerChangeIdAndUpstream) {
  TestModule m;
  CSymbol* s = KeepSymbol(MakeSymbol(30, {ConnType::Stream}, {ConnType::Stream}));
  auto* up = m.Add<ValueComp>(s);
  auto* down = m.Add<ValueComp>(s);
  m.Connect(up, 0, down, 0);
  // The type travels against the signal flow: from the input of down over the link to the output
  // of up, and on to that component's own generic input. The change id marks visited components,
  // so a further pass needs a new id.
  down->R2L_SetInOutType(3, ConnType::Poly, 0);
  EXPECT_EQ(up->Output(0)->GetType(), ConnType::Poly);  // passed along the input's link
  EXPECT_EQ(up->Input(0)->GetType(), ConnType::Poly);
  down->R2L_SetInOutType(3, ConnType::Mono, 0);  // same change id: nothing
  EXPECT_EQ(down->Input(0)->GetType(), ConnType::Poly);
}

TEST_F(RecordTest, AdoptOutputTypeRevertsWhenTheLastLinkGoes) {
  CSynth synth;
  TestModule m(&synth);
  CSymbol* s = KeepSymbol(MakeSymbol(30, {ConnType::Stream, ConnType::StreamBoolean}, {ConnType::Stream}));
  auto* c = m.Add<ValueComp>(s);
  auto* sink = m.Add<ValueComp>(KeepSymbol(MakeSymbol(31, {ConnType::Poly}, {})));
  c->R2L_SetInOutType(1, ConnType::Poly, 0);
  CLink* l = m.Connect(c, 0, sink, 0);
  c->AdoptOutputType(0);  // still linked: nothing
  EXPECT_EQ(c->Output(0)->GetType(), ConnType::Poly);
  // Clearing the start detaches the link from the output only, which leaves the output without
  // links. The revert then covers the generic inputs too, each returning to its own declared type.
  l->SetStart(nullptr);
  c->AdoptOutputType(0);
  EXPECT_EQ(c->Output(0)->GetType(), ConnType::Stream);
  EXPECT_EQ(c->Input(0)->GetType(), ConnType::Stream);
  EXPECT_EQ(c->Input(1)->GetType(), ConnType::StreamBoolean);
  // Already generic: nothing happens.
  int before = synth.m_changeId;
  // The unchanged counter shows that no change id was drawn.
  c->AdoptOutputType(0);
  EXPECT_EQ(synth.m_changeId, before);
}

// ---- Links

TEST_F(RecordTest, LinkRecordSizesAndRoundTrip) {
  TestModule m;
  CSymbol* s = KeepSymbol(MakeSymbol(40, {ConnType::Float, ConnType::Float}, {ConnType::Float, ConnType::Float}));
  auto* a = m.Add<ValueComp>(s);
  auto* b = m.Add<ValueComp>(s);
  // Both links join the same two connectors, so they get positions 0 and 1 in each connector's
  // link list. Those are the last two bytes of each record.
  CLink* bent = m.Connect(a, 1, b, 0);
  CLink* straight = m.Connect(a, 1, b, 0);
  for (int k = 0; k < 3; ++k) bent->EnsureBendPoints()->Append(10 + k, 20 + k);

  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    bent->SaveBin(ar);
    // One count byte, three x/y pairs, then eight fixed bytes: start component (word), output
    // index, end component (word), input index and two position bytes. That is 1 + 6 + 8 = 15; the
    // straight link adds 1 + 8 = 9.
    EXPECT_EQ(f.GetLength(), 15u);
    straight->SaveBin(ar);
    EXPECT_EQ(f.GetLength(), 24u);
  }
  EXPECT_EQ(f.bytes(), (std::vector<uint8_t>{3, 10, 20, 11, 21, 12, 22, 0, 0, 1, 1, 0, 0, 0, 0,
                                             0, 0, 0, 1, 1, 0, 0, 1, 1}));
  // Load both into a second module of equal components.
  TestModule m2;
  // Records name components by their index in the module, so the components must exist before the
  // links load and be added in the same order as in the first module.
  auto* a2 = m2.Add<ValueComp>(s);
  auto* b2 = m2.Add<ValueComp>(s);
  f.SeekToBegin();
  qv::CArchive in(&f, qv::CArchive::load);
  auto* l1 = new CLink(AsHandle(&m2));
  auto* l2 = new CLink(AsHandle(&m2));
  m2.m_links = {l1, l2};
  l1->LoadBin(in, 115);
  l2->LoadBin(in, 115);
  EXPECT_EQ(l1->GetStart(), a2->Output(1));
  EXPECT_EQ(l1->GetEnd(), b2->Input(0));
  ASSERT_NE(l1->GetBendPoints(), nullptr);
  EXPECT_EQ(l1->GetBendPoints()->GetCount(), 3);
  EXPECT_EQ(l1->GetBendPoints()->GetY(2), 22);
  EXPECT_EQ(l2->GetBendPoints(), nullptr);
  EXPECT_EQ(a2->Output(1)->GetLink(1), l2);
  EXPECT_EQ(b2->Input(0)->GetLink(1), l2);
}

TEST_F(RecordTest, OlderLinkLayoutsAndPositionSorting) {
  TestModule m;
  CSymbol* s = KeepSymbol(MakeSymbol(40, {ConnType::Float}, {ConnType::Float}));
  auto* a = m.Add<ValueComp>(s);
  auto* b = m.Add<ValueComp>(s);
  // Loads one record and checks that exactly all its bytes were consumed, since a wrong layout
  // choice for a version would otherwise shift the fields of the next record.
  auto load = [&](std::vector<uint8_t> bytes, int version) {
    qv::CMemFile f(bytes.data(), bytes.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    auto* l = new CLink(AsHandle(&m));
    m.m_links.push_back(l);
    l->LoadBin(ar, version);
    EXPECT_EQ(f.GetPosition(), bytes.size());
    return l;
  };
  // Version 62+: the stored positions sort both lists (position 1 loaded before position 0).
  CLink* p1 = load({0, 0, 0, 0, 1, 0, 0, 1, 1}, 115);
  CLink* p0 = load({0, 0, 0, 0, 1, 0, 0, 0, 0}, 62);
  EXPECT_EQ(a->Output(0)->GetLink(0), p0);
  EXPECT_EQ(b->Input(0)->GetLink(1), p1);
  // Version 61: no position bytes; the link is numbered after the existing ones.
  CLink* v61 = load({0, 0, 0, 0, 1, 0, 0}, 61);
  EXPECT_EQ(a->Output(0)->GetLink(2), v61);
  EXPECT_EQ(v61->m_outputPosition, 2);
  // Version 1 in a module created before version 3: one old word instead of bend points.
  m.m_storedVersion = 2;
  // The module's stored version decides this layout, not the version argument, which is 1 both
  // here and in the next load. The bytes 0xAA 0xBB are skipped; read as a count, they would demand
  // 170 points.
  CLink* v1 = load({0xAA, 0xBB, 0, 0, 0, 1, 0, 0}, 1);
  EXPECT_EQ(v1->GetEnd(), b->Input(0));
  m.m_storedVersion = 115;
  CLink* v1b = load({1, 5, 6, 0, 0, 0, 1, 0, 0}, 1);  // stored version >= 3: bend points
  EXPECT_EQ(v1b->GetBendPoints()->GetX(0), 5);
  // Exported: bend points read and dropped.
  RunningModeFlags::exported = true;
  // The two points must still be read although they are dropped, or the component indices after
  // them would be taken from point data.
  CLink* ex = load({2, 1, 2, 3, 4, 0, 0, 0, 1, 0, 0, 4, 4}, 115);
  EXPECT_EQ(ex->GetBendPoints(), nullptr);
  EXPECT_EQ(ex->GetStart(), a->Output(0));
}

TEST_F(RecordTest, UnresolvableLinksStayUnconnected) {
  TestModule m;
  m.GetCaption();
  m.SetCaption("Mod");
  CSymbol* s = KeepSymbol(MakeSymbol(40, {ConnType::Float}, {ConnType::Float}));
  auto* a = m.Add<ValueComp>(s);
  // Slot 0 holds a component and slot 1 is null, so index 2 is the first one out of range. The
  // cases below separate these situations: a missing slot gives the general message, an empty slot
  // gives one naming the array position.
  m.m_children.push_back(nullptr);  // a slot without a component
  struct Case { std::vector<uint8_t> bytes; const char* message; };
  std::vector<Case> cases = {
      {{0, 0, 0, 0, 2, 0, 0, 0, 0}, "Could not create link inside module Mod. Please report to the software support team."},
      {{0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, "Could not create link inside module Mod. Please report to the software support team."},
      {{0, 1, 0, 0, 0, 0, 0, 0, 0}, "CLink::LoadBin> pStart==NULL startArrayPosition=1"},
      {{0, 0, 0, 0, 1, 0, 0, 0, 0}, "CLink::LoadBin> pEnd==NULL startCaption= endArrayPosition=1"},
      {{0, 0, 0, 9, 0, 0, 0, 0, 0}, nullptr},  // output index out of range
      {{0, 0, 0, 0, 0, 0, 9, 0, 0}, nullptr},  // input index out of range
  };
  for (const Case& c : cases) {
    qv::ClearRecordedMessageBoxes();
    qv::CMemFile f(c.bytes.data(), c.bytes.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    // The link is a local and is not in m_links, because the module's destructor deletes what is
    // listed there. Each pass ends by destroying it, so afterwards neither connector may still
    // list a link.
    CLink l(AsHandle(&m));
    l.LoadBin(ar, 115);
    EXPECT_FALSE(l.GetStart() && l.GetEnd());
    auto boxes = qv::RecordedMessageBoxes();
    if (c.message) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  EXPECT_EQ(a->Output(0)->GetLinkCount(), 0);
  EXPECT_EQ(a->Input(0)->GetLinkCount(), 0);
  m.m_children.pop_back();
}

TEST_F(RecordTest, BendPointCountIsClampedTo255OnSave) {
  TestModule m;
  CSymbol* s = KeepSymbol(MakeSymbol(40, {ConnType::Float}, {ConnType::Float}));
  auto* a = m.Add<ValueComp>(s);
  auto* b = m.Add<ValueComp>(s);
  CLink* l = m.Connect(a, 0, b, 0);
  // The mask keeps x within a byte, the size in which a record stores it.
  for (int k = 0; k < 300; ++k) l->EnsureBendPoints()->Append(k & 0xFF, 1);
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    l->SaveBin(ar);
  }
  // The count is a single byte, so 300 points are cut to 255: 1 + 510 + 8 = 519 bytes. The end
  // component resolving after the reload shows that count and points written agree.
  EXPECT_EQ(f.GetLength(), 1u + 2 * 255 + 8);
  f.SeekToBegin();
  qv::CArchive ar(&f, qv::CArchive::load);
  auto* back = new CLink(AsHandle(&m));
  m.m_links.push_back(back);
  back->LoadBin(ar, 115);
  EXPECT_EQ(back->GetBendPoints()->GetCount(), 255);
  EXPECT_EQ(back->GetEnd(), b->Input(0));
}

TEST_F(RecordTest, BendPointOperations) {
  CBendPoints p;
  p.Append(250, 1);
  p.Append(3, 4);
  // Insert accepts only existing indices, so adding at the end takes Append.
  p.Insert(2, 9, 9);  // index equal to the count: nothing
  EXPECT_EQ(p.GetCount(), 2);
  p.Insert(1, 7, 8);
  EXPECT_EQ(p.GetX(1), 7);
  EXPECT_EQ(p.GetX(2), 3);
  // Offsets wrap like grid positions: 250 + 10 = 260 becomes 4.
  p.Offset(10, 0);
  EXPECT_EQ(p.GetX(0), 4);
  p.Remove(0);
  EXPECT_EQ(p.GetCount(), 2);
  EXPECT_EQ(p.GetX(5), 0);
  // Writing past the end is ignored, just as reading there gives 0. The loop then runs beyond the
  // limit, and appends past 16383 points are dropped without an error.
  p.Set(9, 1, 1);
  for (int k = 0; k < 17000; ++k) p.Append(1, 1);
  EXPECT_EQ(p.GetCount(), 16383);
}

}  // namespace

namespace {

TEST_F(RecordTest, LinkFailuresUnderTheEngineLockArePosted) {
  TestModule m;
  m.SetCaption("M");
  // Start and end both name component 5 in a module without components, so neither resolves and
  // the general message is due.
  std::vector<uint8_t> bytes = {0, 5, 0, 0, 5, 0, 0, 0, 0};
  {
    EngineLockGuard lock;
    qv::CMemFile f(bytes.data(), bytes.size());
    qv::CArchive ar(&f, qv::CArchive::load);
    CLink l(AsHandle(&m));
    l.LoadBin(ar, 115);  // returns at once: the box does not wait under the lock
    EXPECT_EQ(l.GetStart(), nullptr);
  }
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not create link inside module M. Please report to the software support team.");
}

}  // namespace
