// The actions' wireless follow-up (rebinding after each step, the re-triggers of link
// edits) and the records of the tagged action classes read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/instcustom.h"
#include "modules/wireless.h"
#include "platform/archive.h"
#include "../modules/wiring_stubs.h"

namespace {

using wiringtest::Sink;
using wiringtest::Source;

// Module A holds a wireless output "T" fed by a trigger source; module B inside A holds the
// wireless input "T" that feeds a counting sink. The window shows A.
struct WirelessEdits : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    w.Modifier().SetSynth(&s);
    a = Mod(s.m_pRootModule, "A");
    b = Mod(a, "B");
    out = Add(a, 401, "T");
    out->SetInputType(0, ConnType::Trigger);
    in = Add(b, 402, "T");
    in->SetOutputType(0, ConnType::Trigger);
    feed = new Source(a, ConnType::Trigger);
    a->Contents().AddComponent(feed);
    sink = new Sink(b, ConnType::Trigger);
    b->Contents().AddComponent(sink);
    ASSERT_TRUE(b->AddLink(in, sink, 0, 0));
    ASSERT_TRUE(a->AddLink(feed, out, 0, 0));
    InstRef(a).RebindWirelessOutputs();
    s.m_pCurrentModule = a;
    ASSERT_EQ(Bound(), 1u);
  }
  void TearDown() override { ReleaseUndoStack(&w); }
  CInst* Add(CInstCustom* m, int type, const std::string& caption, int x = 2, int y = 2) {
    CInst* c = m->CreateChildByType(&s, m, type, x, y);
    EXPECT_TRUE(c) << type;
    if (!c) return nullptr;
    c->SetCaption(caption);
    m->Contents().AddComponent(c);
    return c;
  }
  CInstCustom* Mod(CInstCustom* m, const std::string& caption) { return static_cast<CInstCustom*>(Add(m, 1, caption, 10, 4)); }
  size_t Bound() const { return static_cast<CInstWirelessOut*>(out)->BoundInputs().size(); }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* a = nullptr;
  CInstCustom* b = nullptr;
  CInst* out = nullptr;
  CInst* in = nullptr;
  Source* feed = nullptr;
  Sink* sink = nullptr;
};

// Renaming either end of a wireless pair lets the binding go; taking the rename back binds
// them again; running it again lets go again.
TEST_F(WirelessEdits, RenameRebindsUnderTheOldName) {
  for (CInst* renamed : {out, in}) {
    w.DoAction(new ActRenameComponent(&w.Modifier(), InstRef(renamed), "U"));
    EXPECT_EQ(Bound(), 0u) << renamed->GetTypeId();
    w.UndoLast();
    EXPECT_EQ(renamed->GetCaption(), "T");
    EXPECT_EQ(Bound(), 1u) << renamed->GetTypeId();
    w.RedoLast();
    EXPECT_EQ(Bound(), 0u) << renamed->GetTypeId();
    w.UndoLast();
    EXPECT_EQ(Bound(), 1u);
  }
}

// Deleting the wireless output and taking it back leaves it serving its input; deleting its
// feeding link and taking that back re-triggers it.
TEST_F(WirelessEdits, DeleteOfAWirelessOutputTakenBackKeepsItsBinding) {
  w.Modifier().ClearSelection();
  w.Modifier().Select(out);
  w.DoAction(new ActDeleteSelected(&w.Modifier()));
  EXPECT_EQ(std::count(a->Contents().m_children.begin(), a->Contents().m_children.end(), out), 0);
  w.UndoLast();
  EXPECT_EQ(Bound(), 1u);
  EXPECT_EQ(out->Input(0)->GetLinkCount(), 1);
  const int before = sink->triggers;
  w.DoAction(new ActDeleteLink(&w.Modifier(), InstRef(feed), feed->GetInputCount(), InstRef(out), 0));
  w.UndoLast();  // the output re-triggered through its link back
  EXPECT_GT(sink->triggers, before);
  w.RedoLast();
  w.UndoLast();
}

// Taking the top one of two links off a wireless output's input re-triggers the output
// through the link that stays, and so do taking that back and running it again.
TEST_F(WirelessEdits, LinkEditsRetriggerTheWirelessOutput) {
  ASSERT_TRUE(a->AddLink(feed, out, 0, 0));
  ASSERT_EQ(out->Input(0)->GetLinkCount(), 2);
  int before = sink->triggers;
  auto* del = new ActDeleteTopLink(&w.Modifier(), InstRef(out), 0);
  w.DoAction(del);
  EXPECT_EQ(out->Input(0)->GetLinkCount(), 1);
  EXPECT_GT(sink->triggers, before);
  EXPECT_EQ(del->endTypeAfter, ConnType::Trigger);
  EXPECT_EQ(del->startTypeAfter, ConnType::Trigger);
  w.UndoLast();
  EXPECT_EQ(out->Input(0)->GetLinkCount(), 2);
  EXPECT_GT(sink->triggers, before);
  before = sink->triggers;
  w.RedoLast();
  EXPECT_EQ(out->Input(0)->GetLinkCount(), 1);
  EXPECT_GT(sink->triggers, before);
  // Deleting the remaining link by its ends: nothing left to trigger through; back, it does.
  before = sink->triggers;
  const int outNo = feed->GetInputCount();
  w.DoAction(new ActDeleteLink(&w.Modifier(), InstRef(feed), outNo, InstRef(out), 0));
  EXPECT_EQ(out->Input(0)->GetLinkCount(), 0);
  EXPECT_EQ(sink->triggers, before);
  w.UndoLast();
  EXPECT_GT(sink->triggers, before);
}

// The tagged records written and read back give the same fields; the lists read back become
// the selection.
TEST_F(WirelessEdits, TaggedRecordsReadBack) {
  w.Modifier().ClearSelection();
  w.Modifier().Select(b);
  w.Modifier().Select(out);
  auto write = [](ModifierAction& act) {
    auto* f = new qv::CMemFile;
    qv::CArchive ar(f, qv::CArchive::store);
    act.Write(ar);
    ar.Flush();
    return f;
  };
  {
    ActOffsetSelected off(&w.Modifier(), 24.0f, -8.0f);
    std::unique_ptr<qv::CMemFile> f(write(off));
    f->SeekToBegin();
    w.Modifier().ClearSelection();
    ActOffsetSelected back(&w.Modifier(), 0, 0);
    qv::CArchive ar(f.get(), qv::CArchive::load);
    uint8_t tag = 9;
    ar >> tag;
    EXPECT_EQ(tag, 1);
    ASSERT_TRUE(back.Read(ar));
    EXPECT_EQ(back.dx, 24.0f);
    EXPECT_EQ(back.dy, -8.0f);
    EXPECT_EQ(back.module.Get(), a);
    ASSERT_EQ(back.components.size(), 2u);
    EXPECT_EQ(back.components[0].Get(), b);
    EXPECT_EQ(back.components[1].Get(), out);
    ASSERT_EQ(w.Modifier().Selection().size(), 2u);
    EXPECT_EQ(w.Modifier().Selection()[1].Get(), out);
  }
  {
    ActDeleteSelected del(&w.Modifier());
    std::unique_ptr<qv::CMemFile> f(write(del));
    f->SeekToBegin();
    w.Modifier().ClearSelection();
    ActDeleteSelected back(&w.Modifier());
    qv::CArchive ar(f.get(), qv::CArchive::load);
    uint8_t tag = 9;
    ar >> tag;
    EXPECT_EQ(tag, 4);
    ASSERT_TRUE(back.Read(ar));
    ASSERT_EQ(back.components.size(), 2u);
    EXPECT_EQ(back.components[0].Get(), b);
    EXPECT_EQ(w.Modifier().Selection().size(), 2u);
  }
  {
    // A drop record holds the component itself: reading it makes a new one in the module.
    CInst* dropped = Add(a, 402, "Q", 5, 6);
    ActDropItems drop(&w.Modifier(), 0, 0, {InstRef(dropped)});
    drop.done = true;  // in the schematic: not the action's to delete
    std::unique_ptr<qv::CMemFile> f(write(drop));
    f->SeekToBegin();
    const size_t n = a->Contents().m_children.size();
    auto* back = new ActDropItems(&w.Modifier(), 1, 1, {});
    qv::CArchive ar(f.get(), qv::CArchive::load);
    uint8_t tag = 9;
    ar >> tag;
    EXPECT_EQ(tag, 0);
    ASSERT_TRUE(back->Read(ar));
    EXPECT_EQ(back->x, 0);
    ASSERT_EQ(back->components.size(), 1u);
    CInst* made = back->components[0].Get();
    ASSERT_NE(made, dropped);
    EXPECT_EQ(made->GetTypeId(), 402);
    EXPECT_EQ(made->GetCaption(), "Q");
    EXPECT_EQ(made->GetGridX(), 5);
    EXPECT_EQ(a->Contents().m_children.size(), n + 1);
    w.DoAction(back);  // replayed: the stack owns it
    EXPECT_EQ(a->Contents().m_children.size(), n + 1);
  }
  {
    // A truncated record is refused with the archive's error, not read past its end.
    ActDeleteSelected del(&w.Modifier());
    std::unique_ptr<qv::CMemFile> f(write(del));
    const std::string bytes(reinterpret_cast<const char*>(f->data()), size_t(f->GetLength()));
    qv::CMemFile cut;
    cut.Write(bytes.data(), bytes.size() - 6);
    cut.SeekToBegin();
    qv::CArchive ar(&cut, qv::CArchive::load);
    uint8_t tag = 0;
    ar >> tag;
    ActDeleteSelected back(&w.Modifier());
    EXPECT_THROW(back.Read(ar), qv::CArchiveException);
  }
}

}  // namespace
