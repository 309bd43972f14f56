// What an editor action costs at size, counted rather than timed: one relink pass and one
// numbering of the children per action whatever the number of links it changes, the level's
// child and link lists gone through about once per action rather than once per item, connector
// borders laid out once by Make Module, link orders of a level shared by synchronised copies
// recorded about once per group. And what the passes leave is what the action made.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/linklist.h"
#include "core/relinkbatch.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/linkrules.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/borders.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

namespace {

std::string Bytes(CInstCustom* m) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    m->SaveBin(ar);
    ar.Flush();
  }
  return std::string(reinterpret_cast<const char*>(f.data()), size_t(f.GetLength()));
}

struct EditScale : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    w.Modifier().SetSynth(&s);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
  }
  void TearDown() override { ReleaseUndoStack(&w); }
  // A module with one input border linked to one output border inside.
  CInstCustom* Through(CInstCustom* parent, int x, int y) {
    auto* m = new CInstCustom(&s, parent, GetModuleSymbol(), x, y);
    parent->Contents().AddComponent(m);
    CInst* in = m->CreateChildAtPoint(16, 16, 138, 8.0f);
    CInst* out = m->CreateChildAtPoint(160, 16, 139, 8.0f);
    m->LayoutConnectors();
    CreateLinkBetween(InstRef(in), in->GetInputCount(), InstRef(out), 0, false, -1, -1);
    return m;
  }
  // n modules in a chain, output 0 of each into input 0 of the next.
  std::vector<CInstCustom*> Chain(int n) {
    std::vector<CInstCustom*> items;
    for (int i = 0; i < n; ++i) items.push_back(Through(root, 4 + (i % 20) * 12, 4 + (i / 20) * 6));
    for (int i = 0; i + 1 < n; ++i)
      CreateLinkBetween(InstRef(items[size_t(i)]), items[size_t(i)]->GetInputCount(), InstRef(items[size_t(i + 1)]), 0, true,
                        -1, -1);
    return items;
  }
  void SelectAll(const std::vector<CInstCustom*>& items) {
    w.Modifier().ClearSelection();
    for (CInstCustom* m : items) w.Modifier().Select(InstRef(m), true);
  }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
};

// Delete, undo and redo of a chain of N linked modules: each is one relink pass and one
// numbering pass however long the chain, goes through the level's lists a few times (not
// once per item), and gives back the bytes it should.
TEST_F(EditScale, ChainDeleteUndoRedoIsOnePassEach) {
  for (int n : {8, 64, 600}) {
    SCOPED_TRACE(n);
    std::vector<CInstCustom*> items = Chain(n);
    const std::string loaded = Bytes(root);
    SelectAll(items);
    struct Step {
      const char* name;
      std::function<void()> run;
    };
    std::string deleted;
    const std::vector<Step> steps = {
        {"delete", [&] { w.DoAction(new ActDeleteSelected(&w.Modifier())); }},
        {"undo", [&] { w.UndoLast(); }},
        {"redo", [&] { w.RedoLast(); }},
        {"undo again", [&] { w.UndoLast(); }},
    };
    for (const Step& st : steps) {
      const uint64_t waves = RelinkBatch::Waves();
      const uint64_t numbering = CModuleContents::RenumberPasses();
      const uint64_t steps = CModuleContents::ListSteps();
      st.run();
      // Each pass: the root's numbering, and the relink pass of the action (the chain's
      // inner links do not change).
      EXPECT_LE(RelinkBatch::Waves() - waves, 2u) << st.name;
      EXPECT_LE(CModuleContents::RenumberPasses() - numbering, 2u) << st.name;
      EXPECT_LE(CModuleContents::ListSteps() - steps, uint64_t(8 * n)) << st.name;
      if (std::string(st.name) == "delete") deleted = Bytes(root);
      if (std::string(st.name) == "redo") {
        EXPECT_EQ(Bytes(root), deleted);
      }
    }
    EXPECT_EQ(Bytes(root), loaded);
    for (size_t i = 0; i < root->Contents().m_children.size(); ++i)
      EXPECT_EQ(root->Contents().m_children[i]->GetListIndex(), int(i));
    ReleaseUndoStack(&w);
    w.Modifier().ClearSelection();
    for (CInstCustom* m : items) root->Contents().RemoveComponent(m);
    for (CInstCustom* m : items) InstRef(m).DeleteComponent();
  }
}

// A component removed among others whose numbering an open pass still defers keeps the
// place it had, so that putting the removed ones back in reverse order restores the list.
TEST_F(EditScale, DeferredNumberingKeepsPlaces) {
  std::vector<CInstCustom*> items;
  for (int i = 0; i < 6; ++i) items.push_back(Through(root, 4 + 12 * i, 4));
  const std::vector<CInst*> before = root->Contents().m_children;
  const std::vector<CInst*> order = {items[4], items[1], items[5], items[0]};
  {
    RelinkBatch pass;
    for (CInst* c : order) root->Contents().RemoveComponent(c);
  }
  std::vector<int> places;
  for (CInst* c : order) places.push_back(c->GetListIndex());
  EXPECT_EQ(places, (std::vector<int>{4, 1, 3, 0}));
  {
    RelinkBatch pass;
    for (auto it = order.rbegin(); it != order.rend(); ++it) root->Contents().InsertComponent(*it);
  }
  EXPECT_EQ(root->Contents().m_children, before);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i]->GetListIndex(), int(i));
}

// Children taken out of a level together and put back together end as they do taken out
// and put back one at a time: the same places recorded, the same lists, the same bytes,
// whatever the order the items are given in.
TEST_F(EditScale, TogetherAsOneByOne) {
  const int n = 24;
  std::vector<CInstCustom*> items;
  for (int i = 0; i < n; ++i) items.push_back(Through(root, 4 + (i % 6) * 12, 4 + (i / 6) * 6));
  auto link = [&](int a, int b) {
    CreateLinkBetween(InstRef(items[size_t(a)]), items[size_t(a)]->GetInputCount(), InstRef(items[size_t(b)]), 0,
                      true, -1, -1);
  };
  for (int i = 0; i + 1 < n; ++i) link(i, i + 1);
  for (int i = 0; i + 5 < n; i += 3) link(i + 5, i);
  std::vector<std::vector<int>> orders = {{}, {}, {}, {9}};
  for (int i = 0; i < n; ++i) orders[0].push_back(i);
  for (int i = n; i-- > 0;) orders[1].push_back(i);
  for (int i = 0; i < n / 2; ++i) orders[2].push_back(7 * i % n);
  struct State {
    std::vector<int> places;
    std::vector<CInst*> children;
    std::vector<CLink*> links;
    std::string bytes;
    std::vector<CInst*> childrenBack;
    std::vector<CLink*> linksBack;
  };
  for (const std::vector<int>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::vector<CInst*> gone;
    for (int i : order) gone.push_back(items[size_t(i)]);
    const std::vector<CInst*> children = root->Contents().m_children;
    const std::vector<CLink*> links = root->Contents().m_links;
    const std::string loaded = Bytes(root);
    auto run = [&](bool together) {
      State st;
      root->Contents().m_links = links;
      size_t turns = 0;
      {
        RelinkBatch pass;
        if (together) {
          root->Contents().RemoveComponents(gone, [&](size_t k) {
            EXPECT_EQ(k, turns++);
            // Not detached yet: the links it still holds are all in use.
            for (CLink* l : gone[k]->Output(0)->Links())
              EXPECT_EQ(l->m_flags & (CLink::kInactiveFromOutput | CLink::kInactiveFromInput), 0);
          });
        } else {
          for (CInst* c : gone) root->Contents().RemoveComponent(c);
        }
      }
      if (together) {
        EXPECT_EQ(turns, gone.size());
      }
      for (CInst* c : gone) st.places.push_back(c->GetListIndex());
      st.children = root->Contents().m_children;
      st.links = root->Contents().m_links;
      st.bytes = Bytes(root);
      const std::vector<CInst*> back(gone.rbegin(), gone.rend());
      {
        RelinkBatch pass;
        if (together) {
          root->Contents().InsertComponents(back);
        } else {
          for (CInst* c : back) root->Contents().InsertComponent(c);
        }
      }
      st.childrenBack = root->Contents().m_children;
      st.linksBack = root->Contents().m_links;
      for (size_t i = 0; i < st.childrenBack.size(); ++i) EXPECT_EQ(st.childrenBack[i]->GetListIndex(), int(i));
      return st;
    };
    const State one = run(false);
    const State all = run(true);
    EXPECT_EQ(all.places, one.places);
    EXPECT_EQ(all.children, one.children);
    EXPECT_EQ(all.links, one.links);
    EXPECT_EQ(all.bytes, one.bytes);
    EXPECT_EQ(one.childrenBack, children);
    EXPECT_EQ(all.childrenBack, children);
    EXPECT_EQ(all.linksBack, one.linksBack);
    root->Contents().m_links = links;
    EXPECT_EQ(Bytes(root), loaded);
  }
}

// Make Module of a selection crossed by k links lays its borders out and brings their types
// up to date a few times over, not k times (more than 62 borders of a side stand among the
// earlier ones, the level having 256 rows), and so do its undo and redo; each outside link
// reaches the border that carries it on inside; undo and redo give the bytes back.
TEST_F(EditScale, MakeModuleLaysBordersOutOnce) {
  struct Case {
    int k;
    bool into;  // k links into the selected hub's input, else out of its output
  };
  for (const Case& cs : {Case{48, true}, Case{100, true}, Case{100, false}}) {
    const int k = cs.k;
    SCOPED_TRACE(std::to_string(k) + (cs.into ? " in" : " out"));
    CInstCustom* hub = Through(root, 100, 4);
    std::vector<CInstCustom*> others;  // in the order of their links on the hub's connector
    for (int i = 0; i < k; ++i) {
      others.push_back(Through(root, cs.into ? 4 : 200, 4 + 2 * (i % 100)));
      if (cs.into)
        CreateLinkBetween(InstRef(others.back()), others.back()->GetInputCount(), InstRef(hub), 0, true, -1, -1);
      else
        CreateLinkBetween(InstRef(hub), hub->GetInputCount(), InstRef(others.back()), 0, true, -1, -1);
    }
    const std::string loaded = Bytes(root);
    SelectAll({hub});
    const uint64_t visits = CInstCustom::ConnectorLayoutVisits();
    const uint64_t types = CInstCustom::ConnectorTypeVisits();
    const uint64_t waves = RelinkBatch::Waves();
    const uint64_t steps = CModuleContents::ListSteps();
    w.DoAction(new ActmakeModule(&w.Modifier()));
    ASSERT_EQ(root->Contents().m_children.size(), size_t(k + 1));
    EXPECT_LE(CModuleContents::ListSteps() - steps, uint64_t(8 * k));
    auto* made = dynamic_cast<CInstCustom*>(root->Contents().m_children.back());
    ASSERT_TRUE(made);
    ASSERT_EQ(cs.into ? made->GetInputCount() : made->GetOutputCount(), k);
    EXPECT_LE(CInstCustom::ConnectorLayoutVisits() - visits, uint64_t(8 * k));
    // About nine a link: the new border's pair, the hub copy's and the outside module's, each
    // a few times (every pair of the side for each border would be k times k).
    EXPECT_LE(CInstCustom::ConnectorTypeVisits() - types, uint64_t(16 * k));
    EXPECT_LE(RelinkBatch::Waves() - waves, 4u);
    // The hub's copy keeps the places of the links it had; the link at place p comes from (or
    // goes to) the border whose module connector is linked to others[p].
    auto* copy = dynamic_cast<CInstCustom*>(made->Contents().m_children.front());
    ASSERT_TRUE(copy);
    const std::vector<CLink*>& inside = cs.into ? copy->Input(0)->Links() : copy->Output(0)->Links();
    ASSERT_EQ(inside.size(), size_t(k));
    std::vector<int> seen(size_t(k), 0);
    for (int p = 0; p < k; ++p) {
      CInst* border = cs.into ? inside[size_t(p)]->GetStart()->GetOwner() : inside[size_t(p)]->GetEnd()->GetOwner();
      int at = -1;
      if (cs.into) {
        for (int i = 0; i < k; ++i)
          if (made->m_inBorders[size_t(i)] == border) at = i;
      } else {
        for (int j = 0; j < k; ++j)
          if (made->m_outBorders[size_t(j)] == border) at = j;
      }
      ASSERT_GE(at, 0) << p;
      ++seen[size_t(at)];
      CInstInput* in = cs.into ? made->Input(at) : nullptr;
      CInstOutput* out = cs.into ? nullptr : made->Output(at);
      ASSERT_EQ(cs.into ? in->GetLinkCount() : out->GetLinkCount(), 1) << p;
      CInst* far = cs.into ? in->GetLink(0)->GetStart()->GetOwner() : out->GetLink(0)->GetEnd()->GetOwner();
      EXPECT_EQ(far, others[size_t(p)]) << p;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), k);
    const std::string done = Bytes(root);
    // Undo and redo take the module's links out and put them back one by one: its pairs are
    // brought up to date about once a link each way too.
    const uint64_t before = CInstCustom::ConnectorTypeVisits();
    const uint64_t undoSteps = CModuleContents::ListSteps();
    w.UndoLast();
    EXPECT_EQ(Bytes(root), loaded);
    w.RedoLast();
    EXPECT_EQ(Bytes(root), done);
    EXPECT_LE(CInstCustom::ConnectorTypeVisits() - before, uint64_t(16 * k));
    EXPECT_LE(CModuleContents::ListSteps() - undoSteps, uint64_t(16 * k));
    w.UndoLast();
    ReleaseUndoStack(&w);
    w.Modifier().ClearSelection();
    others.push_back(hub);
    for (CInstCustom* m : others) root->Contents().RemoveComponent(m);
    for (CInstCustom* m : others) InstRef(m).DeleteComponent();
  }
}

// An insert into one of N synchronised copies: the level that holds the copies is recorded
// about twice for the whole group, not twice per replica; undo and redo put its link order
// back as it was.
TEST_F(EditScale, ReplicasRecordTheirSharedLevelOnce) {
  const int n = 40;
  std::vector<CInstCustom*> copies;
  for (int i = 0; i < n; ++i) {
    copies.push_back(Through(root, 4 + (i % 10) * 12, 4 + (i / 10) * 8));
    copies.back()->m_syncId = 9;
  }
  // Links in the level, interleaved, so that a level put back out of order shows.
  for (int i = 0; i + 1 < n; i += 2)
    CreateLinkBetween(InstRef(copies[size_t(i + 1)]), copies[size_t(i + 1)]->GetInputCount(), InstRef(copies[size_t(i)]),
                      0, true, -1, -1);
  s.m_pCurrentModule = copies[0];
  const std::string loaded = Bytes(root);
  const std::vector<CLink*> levelOrder = root->Contents().m_links;
  const uint64_t visits = LinkOrderCaptureVisits();
  w.m_lastPoint[0] = 96;
  w.m_lastPoint[1] = 64;
  ASSERT_TRUE(w.InsertComponent(139));  // a module output: each copy gains a connector
  ASSERT_EQ(LastReplicaCount(), n - 1);
  for (CInstCustom* c : copies) EXPECT_EQ(c->GetOutputCount(), 2);
  // Each copy's own level (four children after the insert) twice, the shared level of n
  // copies three times: before, after the action, and at the group's end.
  EXPECT_LE(LinkOrderCaptureVisits() - visits, uint64_t(2 * 4 * n + 3 * n));
  const std::string done = Bytes(root);
  w.UndoLast();
  EXPECT_EQ(Bytes(root), loaded);
  EXPECT_EQ(root->Contents().m_links, levelOrder);
  w.RedoLast();
  EXPECT_EQ(Bytes(root), done);
  w.UndoLast();
  EXPECT_EQ(Bytes(root), loaded);
  s.m_pCurrentModule = root;
}

}  // namespace

// One output linked to more modules than a position byte can number: taking one of them out
// and putting it back (delete, undo, redo), or making a module of the output's owner (its
// links then leave through borders), keeps the output's links in their order.
TEST_F(EditScale, LongLinkListsKeepTheirOrder) {
  const int k = 300;
  for (const char* action : {"delete one", "make module"}) {
    SCOPED_TRACE(action);
    CInstCustom* hub = Through(root, 100, 4);
    std::vector<CInstCustom*> sinks;
    for (int i = 0; i < k; ++i) {
      sinks.push_back(Through(root, 4 + (i % 20) * 12, 20 + (i / 20) * 6));
      CreateLinkBetween(InstRef(hub), hub->GetInputCount(), InstRef(sinks.back()), 0, false, -1, -1);
    }
    auto order = [&](CInstOutput* out) {
      std::vector<CInst*> ends;
      for (CLink* l : out->Links()) ends.push_back(l->GetEnd() ? l->GetEnd()->GetOwner() : nullptr);
      return ends;
    };
    const std::vector<CInst*> loaded(sinks.begin(), sinks.end());
    ASSERT_EQ(order(hub->Output(0)), loaded);
    if (std::string(action) == "delete one") {
      for (int victim : {280, 3}) {
        SCOPED_TRACE(victim);
        SelectAll({sinks[size_t(victim)]});
        w.DoAction(new ActDeleteSelected(&w.Modifier()));
        ASSERT_EQ(hub->Output(0)->GetLinkCount(), k - 1);
        w.UndoLast();
        EXPECT_EQ(order(hub->Output(0)), loaded);
        w.RedoLast();
        w.UndoLast();
        EXPECT_EQ(order(hub->Output(0)), loaded);
      }
    } else {
      const std::string before = Bytes(root);
      SelectAll({hub});
      w.DoAction(new ActmakeModule(&w.Modifier()));
      auto* made = dynamic_cast<CInstCustom*>(root->Contents().m_children.back());
      ASSERT_TRUE(made);
      ASSERT_EQ(made->GetOutputCount(), k);
      // Inside, the copy's output reaches the borders in the order they were made (the order
      // of the module's outputs).
      CInst* copy = nullptr;
      for (CInst* c : made->Contents().m_children)
        if (c->GetOutputCount() > 0 && c->Output(0)->GetLinkCount() == k) copy = c;
      ASSERT_TRUE(copy);
      int last = -1, outOfOrder = 0;
      for (CLink* l : copy->Output(0)->Links()) {
        const int at = l->GetEnd()->GetOwner()->GetListIndex();
        if (at <= last) ++outOfOrder;
        last = at;
      }
      EXPECT_EQ(outOfOrder, 0);
      w.UndoLast();
      EXPECT_EQ(Bytes(root), before);
      EXPECT_EQ(order(hub->Output(0)), loaded);
    }
    ReleaseUndoStack(&w);
    w.Modifier().ClearSelection();
    root->Contents().DestroyAll();
  }
}

// N links on one pair of connectors: tearing the level down renumbers the far end's list
// once, not once per link, whichever end goes first.
TEST_F(EditScale, TeardownOfOnePairIsLinear) {
  const int n = 2000;
  for (bool outputFirst : {true, false}) {
    SCOPED_TRACE(outputFirst);
    CInstCustom* a = Through(root, 4, 4);
    CInstCustom* b = Through(root, 100, 4);
    CInstCustom* from = outputFirst ? a : b;
    CInstCustom* to = outputFirst ? b : a;
    for (int i = 0; i < n; ++i) CreateLinkBetween(InstRef(from), from->GetInputCount(), InstRef(to), 0, false, -1, -1);
    ASSERT_EQ(to->Input(0)->GetLinkCount(), n);
    const uint64_t renumbers = LinkListRenumbers();
    root->Contents().DestroyAll();
    EXPECT_LE(LinkListRenumbers() - renumbers, 16u);
    EXPECT_TRUE(root->Contents().m_links.empty());
  }
}
