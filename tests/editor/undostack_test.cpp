// The undo stack's groups, marker and ownership, and the action faults the runner guards:
// an empty link Do taken back, a link move on an empty input, a move taken back after a
// zoom change.
#include "editor/undostack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/linkrules.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

namespace {

struct Probe : ModifierAction {
  Probe(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  ~Probe() override { m_log->push_back("~" + m_name); }
  void Do() override { m_log->push_back("do " + m_name); }
  void Undo() override { m_log->push_back("undo " + m_name); }
  void Redo() override { m_log->push_back("redo " + m_name); }
  std::vector<std::string>* m_log;
  std::string m_name;
};

TEST(UndoStack, MarkerGroupsAndOwnership) {
  std::vector<std::string> log;
  UndoStack st;
  EXPECT_FALSE(st.IsModified());
  st.Push(new Probe(&log, "a"));
  EXPECT_TRUE(st.IsModified());
  st.Push(new Probe(&log, "b"));
  st.Push(new Probe(&log, "b1"), true);  // a replica joins b's group
  st.Push(new Probe(&log, "b2"), true);
  EXPECT_EQ(st.UndoGroups(), 2);
  log.clear();
  auto taken = st.Undo();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"undo b2", "undo b1", "undo b"}));
  EXPECT_TRUE(st.IsModified());
  st.Undo();
  EXPECT_FALSE(st.IsModified());  // back at the load
  EXPECT_EQ(st.RedoGroups(), 2);
  log.clear();
  st.Redo();  // a
  st.Redo();  // b in push order
  EXPECT_EQ(log, (std::vector<std::string>{"redo a", "redo b", "redo b1", "redo b2"}));
  EXPECT_TRUE(st.IsModified());
  st.Undo();
  log.clear();
  st.Push(new Probe(&log, "c"));  // clears the redo list: b's group deleted once each
  EXPECT_EQ(log, (std::vector<std::string>{"do c", "~b2", "~b1", "~b"}));
  log.clear();
  st.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"~a", "~c"}));
  EXPECT_EQ(st.Marker(), nullptr);
  EXPECT_FALSE(st.IsModified());
  {
    UndoStack other;
    other.Push(new Probe(&log, "kept"));
    ModifierAction* a = other.UndoList()[0];
    log.clear();
    // Destroying a stack without clearing deletes no action.
    other.~UndoStack();
    EXPECT_TRUE(log.empty());
    new (&other) UndoStack();
    delete a;
  }
}

TEST(UndoStack, MarkerDeletedWithRedoMakesNextPushTheMarker) {
  std::vector<std::string> log;
  UndoStack st;
  st.Push(new Probe(&log, "a"));
  st.Undo();
  EXPECT_FALSE(st.IsModified());
  st.Push(new Probe(&log, "b"));  // a (the marker) deleted with the redo list
  EXPECT_EQ(st.Marker(), st.UndoList()[0]);
  EXPECT_TRUE(st.IsModified());
  st.Clear();
}

// Past its memory bound the stack deletes its oldest groups whole (replicas with their
// action), keeps the newest, and counts as modified even when all that is left is taken back.
TEST(UndoStack, MemoryBoundDropsTheOldestGroups) {
  std::vector<std::string> log;
  UndoStack st;
  const size_t each = Probe(&log, "size").MemoryUse();
  log.clear();
  st.SetMemoryBound(10 * each);
  for (int i = 0; i < 30; ++i) {
    st.Push(new Probe(&log, "p" + std::to_string(i)));
    st.Push(new Probe(&log, "r" + std::to_string(i)), true);
    EXPECT_LE(st.MemoryUse(), 10 * each) << i;
  }
  EXPECT_GT(st.DroppedGroups(), 0u);
  EXPECT_EQ(size_t(st.UndoGroups()) + st.DroppedGroups(), 30u);
  EXPECT_EQ(st.UndoList().size(), size_t(2 * st.UndoGroups()));
  // Oldest first, each group whole: the first deletions are p0 and its replica.
  ASSERT_GE(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e[0] == '~'; }), 2);
  auto first = std::find_if(log.begin(), log.end(), [](const std::string& e) { return e[0] == '~'; });
  EXPECT_EQ(*first, "~p0");
  EXPECT_EQ(*(first + 1), "~r0");
  while (st.UndoGroups() > 0) st.Undo();
  EXPECT_TRUE(st.IsModified());  // the loaded state is out of reach
  st.Clear();
  EXPECT_EQ(st.MemoryUse(), 0u);
  EXPECT_FALSE(st.IsModified());
}

// A root holding module A (one output through its Out border) and module B (one input
// through its In border).
struct EditActions : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    w.Modifier().SetSynth(&s);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
    a = Module(2, 2);
    b = Module(20, 2);
    auto* out = a->CreateChildAtPoint(80, 16, 139, 8.0f);
    auto* in = b->CreateChildAtPoint(16, 16, 138, 8.0f);
    ASSERT_TRUE(out && in);
    a->LayoutConnectors();
    b->LayoutConnectors();
    ASSERT_EQ(a->GetOutputCount(), 1);
    ASSERT_EQ(b->GetInputCount(), 1);
  }
  void TearDown() override { ReleaseUndoStack(&w); }
  CInstCustom* Module(int x, int y) {
    auto* m = new CInstCustom(&s, root, GetModuleSymbol(), x, y);
    root->Contents().AddComponent(m);
    return m;
  }
  int OutNumber() const { return a->GetInputCount(); }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
  CInstCustom* a = nullptr;
  CInstCustom* b = nullptr;
};

TEST_F(EditActions, CreateLinkUndoTakesOnlyItsOwnLink) {
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), OutNumber(), InstRef(b), 0, false));
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  CLink* older = b->Input(0)->GetLink(0);
  // An output number out of range makes nothing: its undo must not take the older link.
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), OutNumber() + 5, InstRef(b), 0, false));
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
  w.UndoLast();
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  EXPECT_EQ(b->Input(0)->GetLink(0), older);
  w.UndoLast();
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
  EXPECT_TRUE(root->Contents().m_links.empty());
  w.RedoLast();  // the same link object comes back
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  EXPECT_EQ(b->Input(0)->GetLink(0), older);
  EXPECT_TRUE(w.Undo().IsModified());
}

TEST_F(EditActions, MoveAndDropOnAnEmptyInputDoNothingBack) {
  // Nothing linked: Do acts on nothing, so Undo and Redo must not either.
  auto* move = new ActMoveLink(&w.Modifier(), InstRef(b), 0, InstRef(b), 0);
  w.DoAction(move);
  EXPECT_FALSE(move->acted);
  w.UndoLast();
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), OutNumber(), InstRef(b), 0, false));
  w.DoAction(new ActDeleteTopLink(&w.Modifier(), InstRef(b), 0));
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
  w.DoAction(new ActDeleteTopLink(&w.Modifier(), InstRef(b), 0));  // empty input
  w.UndoLast();
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
  w.UndoLast();
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
}

TEST_F(EditActions, OffsetKeepsItsConstructionZoom) {
  // 15, -15 and 7 pixels at zoom 8 are +1, -1 and 0 squares.
  struct Case {
    float dx;
    int squares;
  } cases[] = {{15, 1}, {-15, -1}, {7, 0}};
  for (const Case& c : cases) {
    w.Modifier().ClearSelection();
    w.Modifier().Select(b);
    const int x0 = b->GetGridX();
    w.DoAction(new ActOffsetSelected(&w.Modifier(), c.dx, 0));
    EXPECT_EQ(b->GetGridX() - x0, c.squares) << c.dx;
    root->SetZoom(3.0f);  // the undo still moves by the squares of construction
    w.UndoLast();
    EXPECT_EQ(b->GetGridX(), x0) << c.dx;
    w.RedoLast();
    EXPECT_EQ(b->GetGridX() - x0, c.squares) << c.dx;
    w.UndoLast();
    root->SetZoom(8.0f);
  }
}

TEST_F(EditActions, DeleteAndUndoKeepsPlacesAndLinks) {
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), OutNumber(), InstRef(b), 0, false));
  CInstCustom* c = Module(30, 2);
  const auto order = root->Contents().m_children;
  w.Modifier().Select(c);
  w.Modifier().Select(a);
  w.DoAction(new ActDeleteSelected(&w.Modifier()));
  EXPECT_EQ(root->Contents().m_children.size(), 1u);
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
  w.UndoLast();
  EXPECT_EQ(root->Contents().m_children, order);
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
  w.RedoLast();
  EXPECT_EQ(root->Contents().m_children.size(), 1u);
  // Destroying the stack deletes the components a done delete holds (no leak, no crash).
}

}  // namespace

namespace {

TEST_F(EditActions, NameEditorEndAndSyncAreUndoable) {
  b->SetCaption("B");
  w.OnLabelEditEnd(InstRef(b), "B");  // unchanged: no action
  EXPECT_EQ(w.Undo().UndoGroups(), 0);
  w.OnLabelEditEnd(InstRef(b), "Beta");
  EXPECT_EQ(b->GetCaption(), "Beta");
  w.UndoLast();
  EXPECT_EQ(b->GetCaption(), "B");
  EXPECT_FALSE(w.Undo().IsModified());
  // The sync action is pushed alone and keeps the hover.
  a->m_syncId = 4;
  b->m_syncId = 4;
  w.m_hoverItem = InstRef(a);
  w.DoAction(new ActChangeSync(&w.Modifier(), {InstRef(b)}, 0, true));
  EXPECT_EQ(b->m_syncId, 0);
  EXPECT_EQ(LastReplicaCount(), 0);
  EXPECT_EQ(w.m_hoverItem.Get(), a);
  w.UndoLast();
  EXPECT_EQ(b->m_syncId, 4);
  // Without the keep flag (and for any other action) the hover goes.
  w.DoAction(new ActChangeSync(&w.Modifier(), {InstRef(b)}, 0, false));
  EXPECT_TRUE(w.m_hoverItem.IsEmpty());
  w.m_hoverItem = InstRef(a);
  w.OnLabelEditEnd(InstRef(b), "Gamma");
  EXPECT_TRUE(w.m_hoverItem.IsEmpty());
}

// Only actions that take links out record the link order: an edit-box change holds no copy
// of the level's links, a delete holds the level's order and its parent's.
TEST_F(EditActions, LinkOrderIsRecordedOnlyWhereLinksMove) {
  ASSERT_TRUE(CreateLinkBetween(InstRef(a), OutNumber(), InstRef(b), 0, false, -1, -1));
  w.DoAction(MakeActChangeEdit(&w.Modifier(), InstRef(a), "1", "2"));
  ModifierAction* edit = w.Undo().UndoList().back();
  EXPECT_TRUE(edit->linkOrderBefore.Empty());
  EXPECT_TRUE(edit->linkOrderAfter.Empty());
  s.m_pCurrentModule = b;
  w.Modifier().Select(b->Contents().m_children[0]);
  w.DoAction(new ActDeleteSelected(&w.Modifier()));
  ModifierAction* del = w.Undo().UndoList().back();
  ASSERT_EQ(del->linkOrderBefore.lists.size(), 2u);  // the module acted in and its parent
  EXPECT_EQ(del->linkOrderBefore.lists[1].first, root);
  EXPECT_EQ(del->linkOrderBefore.lists[1].second.size(), 1u);
  s.m_pCurrentModule = root;
}

// The bytes of the root module as a schematic stores them.
std::string Bytes(CInstCustom* m) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    m->SaveBin(ar);
    ar.Flush();
  }
  return std::string(reinterpret_cast<const char*>(f.data()), size_t(f.GetLength()));
}

// A component inserted into a module with a synchronised copy: the drop reaches the copy, one
// undo takes both back to the stored bytes, and redo gives the bytes of the drop again.
TEST_F(EditActions, DropInASynchronisedModuleUndoesWithItsReplica) {
  a->m_syncId = b->m_syncId = 6;
  b->CreateChildAtPoint(80, 16, 139, 8.0f);  // both copies: one In and one Out border
  a->CreateChildAtPoint(16, 16, 138, 8.0f);
  std::swap(a->Contents().m_children[0], a->Contents().m_children[1]);
  a->LayoutConnectors();
  b->LayoutConnectors();
  s.m_pCurrentModule = a;
  const std::string loaded = Bytes(root);
  for (int16_t type : {int16_t(1), int16_t(402)}) {
    const size_t na = a->Contents().m_children.size(), nb = b->Contents().m_children.size();
    w.m_lastPoint[0] = 96;
    w.m_lastPoint[1] = 64;
    ASSERT_TRUE(w.InsertComponent(type)) << type;
    EXPECT_EQ(LastReplicaCount(), 1) << type;
    ASSERT_EQ(a->Contents().m_children.size(), na + 1);
    ASSERT_EQ(b->Contents().m_children.size(), nb + 1);
    const std::string done = Bytes(root);
    auto taken = w.UndoLast();
    EXPECT_EQ(taken.size(), 2u) << type;
    EXPECT_EQ(a->Contents().m_children.size(), na);
    EXPECT_EQ(b->Contents().m_children.size(), nb) << "the replica's drop stays after undo";
    EXPECT_EQ(Bytes(root), loaded) << type;
    EXPECT_FALSE(w.Undo().IsModified());
    w.RedoLast();
    EXPECT_EQ(Bytes(root), done) << type;
    w.UndoLast();
    EXPECT_EQ(Bytes(root), loaded) << type;
  }
}

}  // namespace
