// Module queries: numbering, zoom, placement, sync copies, loop flag, statistics,
// selection order and neighbours.
#include <gtest/gtest.h>

#include <memory>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/link.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/msgbox.h"

namespace {

// GoogleTest builds a new fixture for each test, so modules, ids and flags set in one test don't
// reach the next one.
class ModuleQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    InitSymbolLibrary();
    root.reset(NewRootModule(&engine));
    own = engine.m_pRootModule;
  }
  // Needed when a test has made root the engine's root: root is declared after engine and so
  // destroyed first, and the engine would be left pointing at a dead module.
  void TearDown() override { engine.m_pRootModule = own; }
  // Creating a child only gives it a parent; the separate AddComponent call puts it in the
  // contents, where it gets its list index.
  CInst* Add(CInstCustom* m, int type, int x, int y) {
    CInst* c = m->CreateChildByType(m->m_pSynth, m, type, x, y);
    m->Contents().AddComponent(c);
    return c;
  }
  CSynth engine;
  CInstCustom* own = nullptr;  // the engine's own root, given back at the end
  std::unique_ptr<CInstCustom> root;
};

}  // namespace

TEST_F(ModuleQueries, ZoomPlacementAndNumbering) {
  // A zoom below 1 is raised to 1, so 0.5 reads back as 1.0.
  root->SetZoom(0.5f);
  EXPECT_EQ(root->GetZoom(), 1.0f);
  root->SetZoom(1.0f);
  EXPECT_EQ(root->GetZoom(), 1.0f);
  // No AddComponent call follows: CreateChildAtPoint puts the child in the contents itself, which
  // is why c holds list index 0 below.
  CInst* c = root->CreateChildAtPoint(12, 3, 3, 8.0f);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetGridX(), 2);
  EXPECT_EQ(c->GetGridY(), 0);
  EXPECT_EQ(root->CreateChildAtPoint(-1, 3, 3, 8.0f), nullptr);
  CInst* a = Add(root.get(), 3, 1, 4);
  CInst* b = Add(root.get(), 3, 1, 8);
  // The list is c, a, b. Taking a out moves b from 2 to 1; a stays alive, and InsertComponent
  // returns it to its old index 1 instead of the end, pushing b back to 2.
  root->Contents().RemoveComponent(a);
  EXPECT_EQ(c->GetListIndex(), 0);
  EXPECT_EQ(b->GetListIndex(), 1);
  root->Contents().InsertComponent(a);
  EXPECT_EQ(a->GetListIndex(), 1);
  EXPECT_EQ(b->GetListIndex(), 2);
  // Three module inputs: indices 0, 1, 2 and y offsets 2, 4, 6.
  std::unique_ptr<CInstCustom> m(NewRootModule(nullptr));
  for (int i = 0; i < 3; ++i) Add(m.get(), 3, 1, 2 * i);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m->Input(i)->GetIndex(), i);
    EXPECT_EQ(m->Input(i)->m_yOffset, 2 * i + 2);
  }
}

TEST_F(ModuleQueries, SyncCopiesAndLoopFlag) {
  engine.m_pRootModule = root.get();
  auto* m1 = static_cast<CInstCustom*>(Add(root.get(), 1, 2, 2));
  auto* m2 = static_cast<CInstCustom*>(Add(root.get(), 1, 12, 2));
  auto* inner = static_cast<CInstCustom*>(Add(m2, 1, 2, 2));
  EXPECT_EQ(m1->CountSyncCopies(), 0);
  m1->m_syncId = 5;
  inner->m_syncId = 5;
  // The count includes m1 itself and reaches into nested modules: m1 plus inner, which sits inside
  // m2, makes 2.
  EXPECT_EQ(m1->CountSyncCopies(), 2);
  EXPECT_TRUE(m1->ContainsSyncId());
  // The flag takes m1 out of the count though it keeps id 5, so only inner is left.
  m1->SetFlags(m1->GetFlags() | kModuleNotCountedAsCopy);
  EXPECT_EQ(m1->CountSyncCopies(), 1);
  root->ClearSyncIds();
  EXPECT_EQ(inner->m_syncId, 0);
  // A frozen link inside a sub-module marks it and every ancestor; thawing clears upwards.
  CInst* x = Add(inner, 3, 1, 1);
  CInst* y = Add(inner, 5, 9, 1);
  CLink* l = inner->AddLink(x, y, 0, 0);
  l->m_flags |= CLink::kFrozenOnPush;
  // Change the link's own flag before this call, which then carries the new state from inner
  // through m2 to root.
  CInstCustom::UpdateInfiniteLoopFlag(inner, true);
  EXPECT_TRUE(inner->GetFlags() & kModuleInfiniteLoop);
  EXPECT_TRUE(m2->GetFlags() & kModuleInfiniteLoop);
  EXPECT_TRUE(root->GetFlags() & kModuleInfiniteLoop);
  l->m_flags &= uint8_t(~CLink::kFrozenOnPush);
  CInstCustom::UpdateInfiniteLoopFlag(inner, false);
  EXPECT_FALSE(inner->GetFlags() & kModuleInfiniteLoop);
  EXPECT_FALSE(root->GetFlags() & kModuleInfiniteLoop);
}

TEST_F(ModuleQueries, StatisticsSelectionOrderAndNeighbours) {
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 30, 2));
  CInst* a = Add(root.get(), 3, 2, 2);
  CInst* b = Add(root.get(), 3, 2, 10);
  CInst* c = Add(root.get(), 5, 20, 2);
  Add(m, 3, 1, 1);
  root->AddLink(a, c, 0, 0);
  ModuleStatistics s;
  root->Contents().CountItems(s, true, true, true, true);
  EXPECT_EQ(s.modules, 1);
  EXPECT_EQ(s.components, 4);
  EXPECT_EQ(s.links, 1);
  EXPECT_EQ(s.visits, 2);
  EXPECT_EQ(s.largestVisit, 2);
  // Columns by left edge; within a column top to bottom.
  CInstList order;
  // m was added first, yet a leads: the order comes from grid positions, not from the list. Column
  // 2 gives a (y 2), then b (y 10).
  root->CollectSelectionOrder(order, false);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], a);
  EXPECT_EQ(order[1], b);
  // Stepping wraps round at both ends.
  EXPECT_EQ(root->NextInSelectionOrder(order.back(), false), order.front());
  EXPECT_EQ(root->PreviousInSelectionOrder(order.front(), false), order.back());
  CInstList right;
  EXPECT_TRUE(root->Contents().CollectRightNeighbours(a, 20, right));
  ASSERT_FALSE(right.empty());
  EXPECT_EQ(right[0], c);
  CInstList left;
  // The list and the number swap places compared with CollectRightNeighbours.
  EXPECT_TRUE(root->Contents().CollectLeftNeighbours(c, left, 20));
  EXPECT_EQ(left[0], a);
  EXPECT_FALSE(root->Contents().CollectLeftNeighbours(nullptr, left, 20));
}

namespace {
// Records the module-change notices and panel-editor calls it receives.
class NoticeRecorder : public CInst {
 public:
  // The log is a local of the test and dies before the fixture's root, so no notice may reach a
  // recorder after the test body ends.
  NoticeRecorder(CInstCustom* parent, std::vector<std::string>* log, int tag)
      : CInst(nullptr, parent, nullptr, 0, 0), m_log(log), m_tag(tag) {}
  // Logged when the parent module stops being the current one; ReservedB is its counterpart on
  // becoming current.
  void ReservedA() override { m_log->push_back("14:" + std::to_string(m_tag)); }
  void ReservedB() override { m_log->push_back("15:" + std::to_string(m_tag)); }
  // Claims only its own tag, which lets FindReserved16 pick one child by number.
  bool ReservedC(QvWord v) override { return v == m_tag; }
  void OpenPanelEditor(QvWord w, QvWord zoom, QvWord x, QvWord y) override {
    m_log->push_back("open:" + std::to_string(m_tag) + ":" + std::to_string(w) + "," + std::to_string(zoom) + "," +
                     std::to_string(x) + "," + std::to_string(y));
  }
  void ClosePanelEditor() override { m_log->push_back("close:" + std::to_string(m_tag)); }
  std::vector<std::string>* m_log;
  int m_tag;
};
}  // namespace

TEST_F(ModuleQueries, ShownModuleChangeNotifiesTheContents) {
  std::vector<std::string> log;
  auto* m = static_cast<CInstCustom*>(Add(root.get(), 1, 10, 4));
  for (int tag : {1, 2}) m->Contents().AddComponent(new NoticeRecorder(m, &log, tag));
  int window = 0;
  // The zoom reaches the children in thousandths, 2.5 as 2500, and the window pointer as an
  // integer.
  engine.SetCurrentModule(m, &window, 2.5f, 30, 40);
  const std::string w = std::to_string(QvWord(&window));
  // Each step runs over all children before the next begins: both editors open, then both notices
  // follow. Leaving reverses this, with notices first and closing after.
  EXPECT_EQ(log, (std::vector<std::string>{"open:1:" + w + ",2500,30,40", "open:2:" + w + ",2500,30,40", "15:1", "15:2"}));
  log.clear();
  engine.SetCurrentModule(root.get(), nullptr, 1.0f, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"14:1", "14:2", "close:1", "close:2"}));
  EXPECT_EQ(m->Contents().FindReserved16(2), m->Contents().m_children[1]);
  EXPECT_EQ(m->Contents().FindReserved16(7), nullptr);
  // root is current here and is destroyed before the engine, so the pointer must not outlive the
  // test.
  engine.m_pCurrentModule = nullptr;
}

TEST_F(ModuleQueries, CoreSeesModulesThroughItsOwnHook) {
  // Without the engine's fallback the core's module hook alone answers.
  auto saved = GetEngineHooks().instAsModule;
  // The hooks are shared beyond this fixture, so the saved one must go back. The checks use
  // EXPECT, which carries on after a failure and still reaches the restoring line.
  GetEngineHooks().instAsModule = nullptr;
  CInst* c = Add(root.get(), 3, 1, 1);
  EXPECT_EQ(ModuleOps::AsModule(root.get()), root.get());
  EXPECT_EQ(ModuleOps::AsModule(c), nullptr);
  GetEngineHooks().instAsModule = saved;
}
