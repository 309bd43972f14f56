// The editing engine's selection, level navigation, bookmarks, hit tests, bounds, moves,
// link proposals and action buttons, and the window's view geometry and drag tracking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "catalogue/catalogue.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/synth.h"
#include "editor/actions.h"
#include "editor/linkhandle.h"
#include "editor/linkrules.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "editor/undostack.h"
#include "modules/borders.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"
#include "platform/appsettings.h"
#include "platform/draw/draw.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"

// A module standing for an edit component: counts the openings of its edit control.
class TabEditModule : public CInstCustom {
 public:
  using CInstCustom::CInstCustom;
  bool IsEditBase() override { return true; }
  void UpdateEdit() override { ++opened; }
  int opened = 0;
};

namespace {

struct Level : ::testing::Test {
  void SetUp() override {
    InitSymbolLibrary();
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    w.Modifier().SetSynth(&s);
    w.SetClientSize(800, 600);
    root = s.m_pRootModule;
    s.m_pCurrentModule = root;
    root->SetZoom(8.0f);
  }
  void TearDown() override {
    ReleaseUndoStack(&w);
    RunningModeFlags::exported = false;
  }
  // A module at (x, y) of `parent` with `ins` inputs and `outs` outputs through borders.
  CInstCustom* Box(int x, int y, int ins = 0, int outs = 0, CInstCustom* parent = nullptr) {
    if (!parent) parent = root;
    auto* m = new CInstCustom(&s, parent, GetModuleSymbol(), x, y);
    parent->Contents().AddComponent(m);
    for (int i = 0; i < ins; ++i) m->CreateChildAtPoint(16, 16 + 32 * i, 138, 8.0f);
    for (int i = 0; i < outs; ++i) m->CreateChildAtPoint(160, 16 + 32 * i, 139, 8.0f);
    m->LayoutConnectors();
    return m;
  }
  CSchematicModifier& M() { return w.Modifier(); }
  // The window's whole picture on white.
  void render(qv::Bitmap& bmp) {
    qv::Graphics g(&bmp);
    g.Clear(qv::Color(0xFFFFFFFF));
    w.Render(&g, nullptr);
  }
  static int gray(qv::Bitmap& bmp, int x, int y) {
    qv::Color c;
    bmp.GetPixel(x, y, &c);
    return int(c.GetG());
  }
  PixelRect R(CInst* c) { return InstRef(c).GetRectAtZoom(M().GetZoom()); }
  std::vector<CInst*> Sel() {
    std::vector<CInst*> v;
    for (const InstRef& r : M().Selection()) v.push_back(r.Get());
    return v;
  }
  CSynth s;
  CSchematicWnd w;
  CInstCustom* root = nullptr;
};

// ---- Selection

TEST_F(Level, SelectionKeepsOneEntryAndToggles) {
  CInstCustom* a = Box(2, 2);
  CInstCustom* b = Box(20, 2);
  M().Select(InstRef(a, 0), true);
  M().Select(InstRef(a, 1), true);  // differs only in the mark
  EXPECT_EQ(M().Selection().size(), 1u);
  M().SelectItems({InstRef(a), InstRef(b)}, true);  // a was selected: it leaves
  EXPECT_EQ(Sel(), std::vector<CInst*>({b}));
  M().SelectItems({InstRef(a)}, false);
  EXPECT_EQ(Sel(), std::vector<CInst*>({a}));
  M().ToggleSelect(InstRef(a));
  EXPECT_TRUE(M().Selection().empty());
}

// A list taken at once (a band, a band step) leaves the selection in the order that taking
// its items one at a time would: toggled items leave, items selected again go to the end.
TEST_F(Level, AListTakenAtOnceKeepsTheOrderOfOneAtATime) {
  std::vector<CInstCustom*> boxes;
  for (int i = 0; i < 8; ++i) boxes.push_back(Box(2 + 12 * i, 2));
  unsigned seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 200; ++round) {
    std::vector<InstRef> start, list;
    for (size_t i = next() % 6; i > 0; --i) {
      CInst* c = boxes[next() % boxes.size()];
      if (std::none_of(start.begin(), start.end(), [c](const InstRef& r) { return r.Get() == c; }))
        start.push_back(InstRef(c, int(next() % 2)));
    }
    for (size_t i = next() % 10; i > 0; --i) list.push_back(InstRef(boxes[next() % boxes.size()], int(next() % 2)));
    for (bool toggle : {false, true}) {
      M().Selection() = start;
      for (const InstRef& r : list) toggle ? M().ToggleSelect(r) : M().Select(r, true);
      const std::vector<InstRef> one = M().Selection();
      M().Selection() = start;
      M().SelectList(list, toggle);
      ASSERT_EQ(M().Selection().size(), one.size()) << "round " << round << " toggle " << toggle;
      for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(M().Selection()[i].Get(), one[i].Get()) << "round " << round << " entry " << i;
        EXPECT_EQ(M().Selection()[i].Mark(), one[i].Mark()) << "round " << round << " entry " << i;
      }
    }
  }
}

TEST_F(Level, BandAlongAnEdgeEnclosesButDoesNotTouch) {
  CInstCustom* a = Box(4, 4);
  const PixelRect r = R(a);
  M().SelectEnclosed(r.x, r.y, r.x + r.w, r.y + r.h, false);
  EXPECT_EQ(Sel(), std::vector<CInst*>({a}));
  // A band whose right edge only touches the component's left edge.
  M().SelectTouching(r.x - 40, r.y, r.x, r.y + r.h, false);
  EXPECT_TRUE(M().Selection().empty());
  M().SelectTouching(r.x - 40, r.y, r.x + 1, r.y + r.h, false);
  EXPECT_EQ(Sel(), std::vector<CInst*>({a}));
}

TEST_F(Level, GoingUpSelectsTheModuleLeft) {
  CInstCustom* a = Box(4, 4);
  EXPECT_FALSE(M().GoUp());  // the root has no parent
  ASSERT_TRUE(M().EnterItem(InstRef(a)));
  EXPECT_EQ(s.m_pCurrentModule, a);
  EXPECT_TRUE(M().Selection().empty());
  ASSERT_TRUE(M().GoUp());
  EXPECT_EQ(s.m_pCurrentModule, root);
  EXPECT_EQ(Sel(), std::vector<CInst*>({a}));
  EXPECT_FALSE(M().EnterItem(InstRef()));
}

TEST_F(Level, Bookmarks) {
  const int F3 = 114, F4 = 115, F5 = 116;
  CInstCustom* a = Box(2, 2);
  CInstCustom* b = Box(20, 2);
  M().SetBookmark(F3, InstRef(a));
  M().SetBookmark(F3, InstRef(a));  // the same key on the same module removes it
  EXPECT_TRUE(M().Bookmarks().empty());
  M().SetBookmark(F3, InstRef(a));
  M().SetBookmark(F3, InstRef(b));  // moves F3 to b
  ASSERT_EQ(M().Bookmarks().size(), 1u);
  EXPECT_EQ(M().Bookmarks().at(F3).Get(), b);
  M().SetBookmark(F4, InstRef(b));  // b keeps one key: F3 moves to F4
  ASSERT_EQ(M().Bookmarks().size(), 1u);
  EXPECT_EQ(M().Bookmarks().count(F4), 1u);

  // Recall: to b; again while b is shown: back to the root; again: to b.
  M().RecallBookmark(F4);
  EXPECT_EQ(s.m_pCurrentModule, b);
  M().RecallBookmark(F4);
  EXPECT_EQ(s.m_pCurrentModule, root);
  M().RecallBookmark(F4);
  EXPECT_EQ(s.m_pCurrentModule, b);
  M().RecallBookmark(F5);  // no entry
  EXPECT_EQ(s.m_pCurrentModule, b);
}

TEST_F(Level, DetachingAModuleDropsItsBookmarksAndThoseInside) {
  CInstCustom* a = Box(2, 2);
  CInstCustom* inner = Box(2, 2, 0, 0, a);
  CInstCustom* b = Box(20, 2);
  M().SetBookmark(116, InstRef(a));
  M().SetBookmark(117, InstRef(inner));
  M().SetBookmark(118, InstRef(b));
  M().DetachItems({InstRef(a)});
  ASSERT_EQ(M().Bookmarks().size(), 1u);
  EXPECT_EQ(M().Bookmarks().at(118).Get(), b);
  M().ReinsertItems({InstRef(a)});
  EXPECT_EQ(root->Contents().m_children.front(), a);
}

// The module a bookmark jump came from goes with a deleted module holding it: a later
// recall on the bookmarked level stays there instead of showing the deleted module.
TEST_F(Level, DetachingAModuleForgetsAReturnInsideIt) {
  const int F3 = 114;
  CInstCustom* a = Box(2, 2);
  CInstCustom* b = Box(20, 2);
  CInstCustom* inner = Box(2, 2, 0, 0, b);
  M().SetBookmark(F3, InstRef(a));
  M().ShowModule(InstRef(inner));
  M().RecallBookmark(F3);  // from inside b to a
  ASSERT_EQ(s.m_pCurrentModule, a);
  ASSERT_EQ(M().ReturnModule().Get(), inner);
  M().GoUp();
  M().DetachItems({InstRef(b)});
  EXPECT_TRUE(M().ReturnModule().IsEmpty());
  M().EnterItem(InstRef(a));
  M().RecallBookmark(F3);  // a is shown and nothing to go back to: a stays
  EXPECT_EQ(s.m_pCurrentModule, a);
  M().ReinsertItems({InstRef(b)});
}

TEST_F(Level, ReinsertionRestoresTheOrder) {
  CInstCustom* a = Box(2, 2);
  CInstCustom* b = Box(12, 2);
  CInstCustom* c = Box(22, 2);
  CInstCustom* d = Box(32, 2);
  M().DetachItems({InstRef(b), InstRef(d)});
  ASSERT_EQ(root->Contents().m_children.size(), 2u);
  M().ReinsertItems({InstRef(b), InstRef(d)});
  EXPECT_EQ(root->Contents().m_children, (std::vector<CInst*>{a, b, c, d}));
}

// ---- Hit testing

TEST_F(Level, HitTestOrderEdgesAndRunMode) {
  CInstCustom* a = Box(4, 4);
  CInstCustom* b = Box(5, 5);  // overlaps a, later in the list
  const PixelRect ra = R(a), rb = R(b);
  InstRef hit;
  ASSERT_TRUE(M().HitTestComponent(int(rb.x) + 2, int(rb.y) + 2, hit));
  EXPECT_EQ(hit.Get(), b);
  M().Select(InstRef(a), true);
  ASSERT_TRUE(M().HitTestComponent(int(rb.x) + 2, int(rb.y) + 2, hit));
  EXPECT_EQ(hit.Get(), a);  // the selected one wins
  M().ClearSelection();
  // The right and bottom edges lie outside.
  EXPECT_FALSE(M().HitTestComponent(int(rb.x + rb.w), int(rb.y) + 2, hit));
  EXPECT_FALSE(M().HitTestComponent(int(ra.x) + 1, int(rb.y + rb.h), hit));
  EXPECT_TRUE(M().HitTestComponent(int(rb.x + rb.w) - 1, int(rb.y + rb.h) - 1, hit));

  // Run mode: a plain component's body misses, its caption hits.
  CInstCustom* host = Box(30, 4, 1, 0);
  ASSERT_TRUE(M().EnterItem(InstRef(host)));
  CInst* border = host->Contents().m_children.front();
  RunningModeFlags::exported = true;
  const PixelRect rc = R(border);
  EXPECT_FALSE(M().HitTestComponent(int(rc.x) + 2, int(rc.y) + 2, hit));
  border->SetCaption("Level");
  const PixelRect cap = InstRef(border).GetCaptionRect(M().GetZoom());
  ASSERT_FALSE(cap.Empty());
  EXPECT_TRUE(M().HitTestComponent(int(cap.x + cap.w / 2), int(cap.y + cap.h / 2), hit));
  EXPECT_EQ(hit.Get(), border);
}

TEST_F(Level, LinkBetweenPoints) {
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(30, 2, 1, 0);
  const float z = M().GetZoom();
  float ox = 0, oy = 0, ix = 0, iy = 0;
  InstRef(a).GetConnectorCentre(a->GetInputCount(), z, &ox, &oy);
  InstRef(b).GetConnectorCentre(0, z, &ix, &iy);
  EXPECT_TRUE(M().CanLinkPoints(int(ox), int(oy), int(ix), int(iy), false));
  // The second point on b, away from its connectors.
  const PixelRect rb = R(b);
  EXPECT_FALSE(M().CanLinkPoints(int(ox), int(oy), int(rb.x + rb.w / 2), int(rb.y + rb.h - 2), false));
  ASSERT_TRUE(CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1));
  EXPECT_FALSE(M().CanLinkPoints(int(ox), int(oy), int(ix), int(iy), false));
  EXPECT_TRUE(M().CanLinkPoints(int(ox), int(oy), int(ix), int(iy), true));
}

TEST_F(Level, SelectionBoundsHoldTagsBarAndMargin) {
  CInstCustom* b = Box(10, 10, 1, 1);
  const float z = M().GetZoom();
  M().Select(InstRef(b), true);
  const qv::RectF bounds = M().GetSelectionBounds(false);
  const PixelRect r = R(b);
  const qv::RectF in = M().GetInputLabelsBounds(InstRef(b)), out = M().GetOutputLabelsBounds(InstRef(b));
  EXPECT_LT(in.X, r.x);             // the input's tag lies left of the component
  EXPECT_GT(out.GetRight(), r.x + r.w);  // the output's tag right of it
  EXPECT_FLOAT_EQ(bounds.X, std::min(r.x, in.X) - z / 4);
  EXPECT_FLOAT_EQ(bounds.Y, std::min(r.y, std::min(in.Y, out.Y)) - z / 4);
  // The bar hangs below the component: two grid squares and three pixels, plus the margin.
  EXPECT_FLOAT_EQ(bounds.GetBottom(), r.y + r.h + 2 * z + 3 + 0.75f * z - z / 4);
  EXPECT_TRUE(M().GetItemsBounds({}, true, true, false).IsEmptyArea());
}

TEST_F(Level, ModuleTagsNameTheirBorderComponents) {
  CInstCustom* b = Box(10, 10, 2, 1);
  b->m_inBorders[0]->SetCaption("Gain");
  b->m_outBorders[0]->SetCaption("Signal Out");
  const InstRef r(b);
  EXPECT_EQ(r.GetConnectorLabel(0), "Gain");
  EXPECT_EQ(r.GetConnectorLabel(1), "");
  EXPECT_EQ(r.GetConnectorLabel(2), "Signal Out");
  EXPECT_EQ(r.GetConnectorLabel(3), "");
  // A named tag is wider than an unnamed one by the width of its text.
  EXPECT_GT(M().GetConnectorLabelRect(r, 0).Width, M().GetConnectorLabelRect(r, 1).Width + M().GetZoom());
  EXPECT_GT(M().GetConnectorLabelRect(r, 2).Width, 2 * M().GetZoom());
}

// ---- Make module

// The grid position of the border component standing for module connector k.
static void BorderAt(CInstCustom* m, bool input, int k, int* x, int* y) {
  CInst* b = input ? static_cast<CInst*>(m->m_inBorders[size_t(k)]) : static_cast<CInst*>(m->m_outBorders[size_t(k)]);
  *x = int(b->GetGridX());
  *y = int(b->GetGridY());
}

TEST_F(Level, MakeModuleBordersAndLinkOrders) {
  // x inside a chain: two sources (a, c) into its input, its output to d.
  CInstCustom* a = Box(2, 10, 0, 1);
  CInstCustom* c = Box(2, 30, 0, 1);
  CInstCustom* x = Box(50, 10, 1, 1);
  CInstCustom* d = Box(90, 10, 1, 0);
  CInstCustom* other = Box(90, 40, 1, 0);
  const InstRef ra(a), rc(c), rx(x), rd(d);
  CLink* ax = CreateLinkBetween(ra, 0, rx, 0, false, -1, -1);
  CLink* cx = CreateLinkBetween(rc, 0, rx, 0, false, -1, -1);
  CLink* xo = CreateLinkBetween(InstRef(a), 0, InstRef(other), 0, false, -1, -1);  // a's second link
  CLink* xd = CreateLinkBetween(rx, 1, rd, 0, false, -1, -1);
  ASSERT_TRUE(ax && cx && xo && xd);
  const PixelRect b = R(x);
  const float z = M().GetZoom();
  InstRef made = M().MakeModule({rx});
  ASSERT_TRUE(made.IsModule());
  CInstCustom* m = made.AsModule();
  EXPECT_EQ(m->GetParent(), root);
  // Placed about the set's centre: 4 squares left and 1.5 squares up of it.
  auto square = [z](int px) { return int(std::floor(float(px) / z + 0.5f)); };
  EXPECT_EQ(int(m->GetGridX()), square(int(b.x + b.w / 2 - 4 * z)));
  EXPECT_EQ(int(m->GetGridY()), square(int(b.y + b.h / 2 - 1.5f * z)));
  // Two entering links: two module inputs (also from the same source module); one output.
  ASSERT_EQ(m->GetInputCount(), 2);
  ASSERT_EQ(m->GetOutputCount(), 1);
  int bx = 0, by = 0;
  BorderAt(m, true, 0, &bx, &by);
  EXPECT_EQ(bx, int(b.x / z) - 32);  // 32 squares left of the set
  EXPECT_EQ(by, 4);
  BorderAt(m, true, 1, &bx, &by);
  EXPECT_EQ(by, 8);
  BorderAt(m, false, 0, &bx, &by);
  EXPECT_EQ(bx, int((b.x + b.w) / z) + 16);  // 16 squares right of it
  EXPECT_EQ(by, 4);
  // Outside: the new links are appended at the outside connectors.
  ASSERT_EQ(a->Output(0)->Links().size(), 3u);
  EXPECT_EQ(a->Output(0)->Links()[0], ax);
  EXPECT_EQ(a->Output(0)->Links()[2]->GetEnd()->GetOwner(), m);
  EXPECT_EQ(a->Output(0)->Links()[2]->GetEnd()->GetIndex(), 0);
  EXPECT_EQ(c->Output(0)->Links().back()->GetEnd()->GetIndex(), 1);
  ASSERT_EQ(d->Input(0)->Links().size(), 2u);
  EXPECT_EQ(d->Input(0)->Links()[0], xd);
  EXPECT_EQ(d->Input(0)->Links()[1]->GetStart()->GetOwner(), m);
  // Inside: the copy's input keeps the places of the links it replaces (a's first, c's second).
  CInst* copy = nullptr;
  for (CInst* k : m->Contents().m_children)
    if (k->IsModule()) copy = k;
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Input(0)->Links().size(), 2u);
  EXPECT_EQ(copy->Input(0)->Links()[0]->GetStart()->GetOwner(), m->m_inBorders[0]);
  EXPECT_EQ(copy->Input(0)->Links()[1]->GetStart()->GetOwner(), m->m_inBorders[1]);
  ASSERT_EQ(copy->Output(0)->Links().size(), 1u);
  EXPECT_EQ(copy->Output(0)->Links()[0]->GetEnd()->GetOwner(), m->m_outBorders[0]);
  // The symbol fits its connectors: 2 * max(inputs, outputs) + 2 squares.
  EXPECT_EQ(InstRef(m).GetRectAtZoom(1.0f).h, 6.0f);
  // The copied component stays until the action takes it out.
  EXPECT_EQ(x->GetParent(), root);
}

TEST_F(Level, MakeModulePlacesBordersWithinTheLevel) {
  struct Case {
    int x;             // grid column of the selected component
    bool inClamped;    // module inputs at column 1
    bool outClamped;   // module outputs at column 100
  } cases[] = {{10, true, false}, {40, false, false}, {90, false, true}};
  for (const Case& k : cases) {
    CSynth local;
    CSchematicWnd lw;
    CSchematicModifier& mod = lw.Modifier();
    mod.SetSynth(&local);
    local.m_pCurrentModule = local.m_pRootModule;
    local.m_pRootModule->SetZoom(8.0f);
    auto box = [&](int x, int y, int ins, int outs) {
      auto* m = new CInstCustom(&local, local.m_pRootModule, GetModuleSymbol(), x, y);
      local.m_pRootModule->Contents().AddComponent(m);
      for (int i = 0; i < ins; ++i) m->CreateChildAtPoint(16, 16 + 32 * i, 138, 8.0f);
      for (int i = 0; i < outs; ++i) m->CreateChildAtPoint(160, 16 + 32 * i, 139, 8.0f);
      m->LayoutConnectors();
      return m;
    };
    CInstCustom* src = box(2, 2, 0, 1);
    CInstCustom* sel = box(k.x, 20, 1, 1);
    CInstCustom* dst = box(2, 60, 1, 0);
    ASSERT_TRUE(CreateLinkBetween(InstRef(src), 0, InstRef(sel), 0, false, -1, -1));
    ASSERT_TRUE(CreateLinkBetween(InstRef(sel), 1, InstRef(dst), 0, false, -1, -1));
    InstRef made = mod.MakeModule({InstRef(sel)});
    ASSERT_TRUE(made.IsModule()) << k.x;
    CInstCustom* m = made.AsModule();
    int bx = 0, by = 0;
    const PixelRect r = InstRef(sel).GetRectAtZoom(1.0f);
    BorderAt(m, true, 0, &bx, &by);
    EXPECT_EQ(bx, k.inClamped ? 1 : int(r.x) - 32) << k.x;
    BorderAt(m, false, 0, &bx, &by);
    EXPECT_EQ(bx, k.outClamped ? 100 : int(r.x + r.w) + 16) << k.x;
    EXPECT_LE(bx, 100);
  }
  // Components without links: a module without connectors, 3 squares high.
  CInstCustom* lone = Box(20, 20);
  InstRef made = M().MakeModule({InstRef(lone)});
  ASSERT_TRUE(made.IsModule());
  EXPECT_EQ(made.GetInputCount() + made.GetOutputCount(), 0);
  EXPECT_EQ(made.GetRectAtZoom(1.0f).h, 3.0f);
  EXPECT_FALSE(M().MakeModule({}));
}

// The action takes the copied components out; its undo puts them back at their indices and
// takes the module away, its redo swaps them again.
TEST_F(Level, MakeModuleActionUndoRestoresTheLevel) {
  CInstCustom* a = Box(2, 10, 0, 1);
  CInstCustom* x = Box(30, 10, 1, 1);
  CInstCustom* y = Box(30, 30, 1, 1);
  CInstCustom* d = Box(60, 10, 1, 0);
  ASSERT_TRUE(CreateLinkBetween(InstRef(a), 0, InstRef(x), 0, false, -1, -1));
  ASSERT_TRUE(CreateLinkBetween(InstRef(x), 1, InstRef(y), 0, false, -1, -1));
  ASSERT_TRUE(CreateLinkBetween(InstRef(y), 1, InstRef(d), 0, false, -1, -1));
  const std::vector<CInst*> before = root->Contents().m_children;
  M().Select(InstRef(x), true);
  M().Select(InstRef(y), true);
  w.DoAction(new ActmakeModule(&M()));
  const auto& after = root->Contents().m_children;
  ASSERT_EQ(after.size(), before.size() - 1);  // two out, one module in
  EXPECT_EQ(std::count(after.begin(), after.end(), x), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), y), 0);
  CInst* made = after.back();
  ASSERT_TRUE(made->IsModule());
  EXPECT_EQ(made->GetInputCount(), 1);
  EXPECT_EQ(made->GetOutputCount(), 1);
  EXPECT_TRUE(M().Selection().empty());
  w.UndoLast();
  EXPECT_EQ(root->Contents().m_children, before);
  w.RedoLast();
  EXPECT_EQ(root->Contents().m_children.size(), before.size() - 1);
  EXPECT_EQ(root->Contents().m_children.back(), made);
}

// ---- Moving and proposals

TEST_F(Level, MovesBySquaresWithInnerBends) {
  struct Case {
    float dx;
    int squares;
  } cases[] = {{15, 1}, {-15, -1}, {7, 0}, {16, 2}};
  for (const Case& c : cases) {
    CSynth local;
    CSchematicWnd lw;
    lw.Modifier().SetSynth(&local);
    local.m_pCurrentModule = local.m_pRootModule;
    auto* m = new CInstCustom(&local, local.m_pRootModule, GetModuleSymbol(), 20, 20);
    local.m_pRootModule->Contents().AddComponent(m);
    lw.Modifier().MoveItems({InstRef(m)}, c.dx, 0);
    EXPECT_EQ(int(m->GetGridX()) - 20, c.squares) << c.dx;
  }
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(30, 2, 1, 1);
  CInstCustom* far = Box(60, 2, 1, 0);
  CLink* inner = CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1);
  CLink* outer = CreateLinkBetween(InstRef(b), b->GetInputCount(), InstRef(far), 0, false, -1, -1);
  ASSERT_TRUE(inner && outer);
  inner->EnsureBendPoints()->Append(255, 10);
  outer->EnsureBendPoints()->Append(40, 10);
  M().MoveItems({InstRef(a), InstRef(b)}, 8, 16);
  EXPECT_EQ(inner->GetBendPoints()->GetX(0), 0);  // modulo 256
  EXPECT_EQ(inner->GetBendPoints()->GetY(0), 12);
  EXPECT_EQ(outer->GetBendPoints()->GetX(0), 40);
  EXPECT_EQ(outer->GetBendPoints()->GetY(0), 10);

  // The undoable move takes the bend points back with the components.
  M().ClearSelection();
  M().Select(InstRef(a), true);
  M().Select(InstRef(b), true);
  w.DoAction(new ActOffsetSelected(&M(), 24, 0));
  EXPECT_EQ(inner->GetBendPoints()->GetX(0), 3);
  w.UndoLast();
  EXPECT_EQ(inner->GetBendPoints()->GetX(0), 0);
  EXPECT_EQ(a->GetGridX(), 3);
}

TEST_F(Level, AutoLinkNearAndFar) {
  for (int gap : {3, 9}) {
    CSynth local;
    CSchematicWnd lw;
    lw.Modifier().SetSynth(&local);
    local.m_pCurrentModule = local.m_pRootModule;
    CInstCustom* r = local.m_pRootModule;
    auto box = [&](int x, int ins, int outs) {
      auto* m = new CInstCustom(&local, r, GetModuleSymbol(), x, 4);
      r->Contents().AddComponent(m);
      for (int i = 0; i < ins; ++i) m->CreateChildAtPoint(16, 16, 138, 8.0f);
      for (int i = 0; i < outs; ++i) m->CreateChildAtPoint(160, 16, 139, 8.0f);
      m->LayoutConnectors();
      return m;
    };
    CInstCustom* a = box(2, 0, 1);
    const PixelRect ra = InstRef(a).GetRectAtZoom(1.0f);
    CInstCustom* b = box(int(ra.x + ra.w) + gap, 1, 0);
    // The gap counts between the rectangles.
    b->MoveBy(int(ra.x + ra.w) + gap - int(InstRef(b).GetRectAtZoom(1.0f).x), 0, 8.0f);
    ASSERT_EQ(InstRef(b).GetRectAtZoom(1.0f).x - (ra.x + ra.w), float(gap));
    const auto found = lw.Modifier().GetAutoLinkCandidates({InstRef(b)});
    if (gap == 3) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].out.Get(), a);
      EXPECT_EQ(found[0].in.Get(), b);
      EXPECT_EQ(found[0].inIndex, 0);
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

TEST_F(Level, LinkSelectedThreeInARow) {
  CInstCustom* a = Box(2, 4, 1, 1);
  CInstCustom* b = Box(20, 4, 1, 1);
  CInstCustom* c = Box(40, 4, 1, 1);
  M().Select(InstRef(c), true);
  M().Select(InstRef(a), true);
  M().Select(InstRef(b), true);
  const auto found = M().GetLinkSelectedCandidates();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].out.Get(), a);
  EXPECT_EQ(found[0].in.Get(), b);
  EXPECT_EQ(found[1].out.Get(), b);
  EXPECT_EQ(found[1].in.Get(), c);
}

TEST_F(Level, DuplicateAndMove) {
  CInstCustom* a = Box(2, 4);
  M().Select(InstRef(a), true);
  M().DuplicateSelectionAndMove(16, 8);
  ASSERT_EQ(root->Contents().m_children.size(), 2u);
  ASSERT_EQ(M().Selection().size(), 1u);
  CInst* copy = M().Selection()[0].Get();
  EXPECT_NE(copy, a);
  EXPECT_EQ(copy->GetGridX(), 4);
  EXPECT_EQ(copy->GetGridY(), 5);
}

// A module holding what the engine has once (its voice manager) is not copied while that one
// holds the engine's slot: the copy would take the slot, and its undo would empty it while the
// original stands. A module without one is copied beside it.
TEST_F(Level, DuplicateLeavesOutAModuleHoldingAnEngineOnceComponent) {
  CInstCustom* a = Box(2, 4);
  CInstCustom* inner = Box(2, 2, 0, 0, a);
  CInst* voices = inner->CreateChildAtPoint(16, 16, 486, 8.0f);
  ASSERT_NE(voices, nullptr);
  s.m_pVoiceObject = voices;
  CInstCustom* b = Box(20, 4);
  M().Select(InstRef(a), true);
  M().Select(InstRef(b), true);
  M().DuplicateSelectionAndMove(16, 8);
  EXPECT_EQ(root->Contents().m_children.size(), 3u);
  ASSERT_EQ(M().Selection().size(), 1u);
  EXPECT_NE(M().Selection()[0].Get(), b);
  EXPECT_EQ(M().Selection()[0].Get()->GetGridX(), 22);
  EXPECT_EQ(s.m_pVoiceObject, static_cast<void*>(voices));
  // With the slot free the module is copied.
  s.m_pVoiceObject = nullptr;
  M().ClearSelection();
  M().Select(InstRef(a), true);
  M().DuplicateSelectionAndMove(16, 8);
  EXPECT_EQ(root->Contents().m_children.size(), 4u);
}

// ---- Action buttons

TEST_F(Level, ActionButtons) {
  CInstCustom* host = Box(2, 2, 2, 0);
  ASSERT_TRUE(M().EnterItem(InstRef(host)));
  CInst* p = host->Contents().m_children[0];
  CInst* q = host->Contents().m_children[1];
  EXPECT_TRUE(M().GetActionButtons().empty());
  M().Select(InstRef(p), true);
  EXPECT_EQ(M().GetActionButtons(), (std::vector<int>{0, 1, 3}));
  M().Select(InstRef(q), true);
  EXPECT_EQ(M().GetActionButtons(), (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(M().GetActionButtonCode(-1), -1);
  EXPECT_EQ(M().GetActionButtonCode(3), -1);
  EXPECT_EQ(M().GetActionButtonCode(2), 4);
  EXPECT_EQ(CSchematicModifier::GetActionButtonLabel(16), "");
  EXPECT_EQ(CSchematicModifier::GetActionButtonLabel(4), "Link Selected");
  // The shared edge of buttons 0 and 1 belongs to button 1.
  const qv::RectF b0 = M().GetSelectionButtonRect(0), b1 = M().GetSelectionButtonRect(1);
  EXPECT_FLOAT_EQ(b0.GetRight(), b1.X);
  EXPECT_EQ(M().ActionButtonAt(b1.X, b1.Y + 1), 1);
  EXPECT_EQ(M().ActionButtonAt(b0.X, b0.Y), 0);
  EXPECT_EQ(M().ActionButtonAt(b0.X, b0.Y - 1), -1);
  // A single selected editable module: Delete, Set Name, Move Into Module, Make Module,
  // Add to Toolbox first.
  M().GoUp();
  const std::vector<int> one = M().GetActionButtons();
  ASSERT_GE(one.size(), 5u);
  EXPECT_EQ(std::vector<int>(one.begin(), one.begin() + 5), (std::vector<int>{0, 1, 2, 3, 5}));
}

// ---- Window geometry

TEST_F(Level, SnapAndClamp) {
  int x = 23, y = 21;
  w.SnapToGrid(&x, &y);
  EXPECT_EQ(x, 24);
  EXPECT_EQ(y, 24);
  // Beyond the level's far corner: the client edge is nearer at zoom 8 (255 x 8 > 800).
  x = 5000;
  y = 5000;
  w.SnapToGrid(&x, &y);
  EXPECT_EQ(x, 800);
  EXPECT_EQ(y, 600);
  M().SetZoom(2);  // the level ends at 510 pixels
  x = 700;
  y = 700;
  w.SnapToGrid(&x, &y);
  EXPECT_EQ(x, 510);
  EXPECT_EQ(y, 510);
  x = -30;
  w.SnapToGrid(&x, &y);
  EXPECT_EQ(x, 0);

  M().SetZoom(8);
  CInstCustom* a = Box(2, 2);
  M().Select(InstRef(a), true);
  const PixelRect r = R(a);
  w.m_dragOffset[0] = 4;
  w.m_dragOffset[1] = 4;
  int px = -100, py = int(r.y) + 4;
  EXPECT_TRUE(w.ClampMove(&px, &py));
  EXPECT_EQ(px, 4);  // the selection's left edge stops at 0
  px = 5000;
  EXPECT_TRUE(w.ClampMove(&px, &py));
  EXPECT_EQ(px, int(255 * 8 - r.w) + 4);
  px = 100;
  EXPECT_FALSE(w.ClampMove(&px, &py));
}

TEST_F(Level, ZoomAboutTheCentre) {
  M().SetViewOffset(100, 60);
  // Level point under the centre (400, 300) at zoom 8: (500, 360), i.e. squares 62.5, 45.
  M().SetZoom(16);
  w.ZoomAboutCentre(8, 16);
  float ox = 0, oy = 0;
  M().GetViewOffset(&ox, &oy);
  EXPECT_FLOAT_EQ((400 + ox) / 16, 62.5f);
  EXPECT_FLOAT_EQ((300 + oy) / 16, 45.0f);
  // Zoomed out until the level is narrower than the window: the origin's x is 0.
  M().SetZoom(3);
  w.ZoomAboutCentre(16, 3);
  M().GetViewOffset(&ox, &oy);
  EXPECT_EQ(ox, 0.0f);
}

TEST_F(Level, PanSnapshotOnlyAtZoomTwentyOrBelow) {
  for (float z : {20.0f, 21.0f}) {
    M().SetZoom(z);
    w.BeginPan(false);
    EXPECT_TRUE(w.m_panning);
    EXPECT_EQ(w.HasPanSnapshot(), z <= 20) << z;
    w.EndPan();
    EXPECT_FALSE(w.m_panning);
    EXPECT_FALSE(w.HasPanSnapshot());
  }
}

TEST_F(Level, RubberBandTouchingWhenEncloseIsOff) {
  CInstCustom* a = Box(4, 4);
  CInstCustom* b = Box(30, 4);
  const PixelRect ra = R(a);
  qv::AppSettings& st = qv::GetAppSettings();
  const bool old = st.dragSelectEnclose;
  for (bool enclose : {false, true}) {
    st.dragSelectEnclose = enclose;
    M().ClearSelection();
    w.BeginRubberBand(int(ra.x) - 10, int(ra.y) - 10);
    w.RubberBandStep(int(ra.x) + 5, int(ra.y) + 5, int(ra.x), int(ra.y));
    EXPECT_EQ(M().Selection().size(), enclose ? 0u : 1u);
    w.EndRubberBand(0);
    EXPECT_FALSE(w.m_rubberBand);
    EXPECT_EQ(Sel(), enclose ? std::vector<CInst*>{} : std::vector<CInst*>{a});
  }
  st.dragSelectEnclose = old;
  (void)b;
}

TEST_F(Level, RubberBandThroughTheMouse) {
  CInstCustom* a = Box(4, 4);
  CInstCustom* b = Box(30, 4);
  const PixelRect ra = R(a);
  M().Select(InstRef(b), true);
  // A press on empty space, a move round a, the release: a alone is selected.
  w.OnLButtonDown(0, int(ra.x) - 4, int(ra.y) - 4);
  EXPECT_TRUE(w.m_rubberBand);
  EXPECT_TRUE(M().Selection().empty());
  w.OnMouseMove(qv::MK_LBUTTON, int(ra.x + ra.w) + 4, int(ra.y + ra.h) + 4);
  EXPECT_EQ(Sel(), std::vector<CInst*>({a}));
  w.OnLButtonUp(0, int(ra.x + ra.w) + 4, int(ra.y + ra.h) + 4);
  EXPECT_FALSE(w.m_rubberBand);
  EXPECT_EQ(Sel(), std::vector<CInst*>({a}));
  // A locked shown module starts no band.
  root->SetFlags(root->GetFlags() | 0x08);
  w.OnLButtonDown(0, int(ra.x) - 4, int(ra.y) - 4);
  EXPECT_FALSE(w.m_rubberBand);
  w.OnLButtonUp(0, int(ra.x) - 4, int(ra.y) - 4);
  root->SetFlags(root->GetFlags() & ~0x08);
}

// The window's picture during a band drag: a dashed translucent black frame on the band's
// edge, nothing added inside it; the frame goes when the band ends.
TEST_F(Level, RubberBandIsDrawnDashedOnItsEdge) {
  qv::Bitmap base(800, 600, qv::PixelFormat32bppPARGB);
  render(base);
  w.BeginRubberBand(100, 100);
  qv::Bitmap before(800, 600, qv::PixelFormat32bppPARGB);
  render(before);
  w.RubberBandStep(300, 200, 100, 100);
  EXPECT_EQ(w.m_rubberRect.X, 100);
  EXPECT_EQ(w.m_rubberRect.Width, 200);
  qv::Bitmap during(800, 600, qv::PixelFormat32bppPARGB);
  render(during);
  // Along the top edge: dashes darken the row, gaps leave it as it was.
  int dark = 0, light = 0;
  for (int x = 102; x < 298; ++x) {
    const int g = gray(during, x, 100);
    if (g < gray(before, x, 100) - 40) ++dark;
    else if (g == gray(before, x, 100)) ++light;
  }
  EXPECT_GT(dark, 60);
  EXPECT_GT(light, 20);
  // A dash of translucent black over white, not solid black.
  int darkest = 255;
  for (int x = 102; x < 298; ++x) darkest = std::min(darkest, gray(during, x, 100));
  EXPECT_GT(darkest, 100);
  EXPECT_LT(darkest, 200);
  // The other edges carry the frame too; the inside and the outside stay as they were.
  auto edgeDarkened = [&](int x0, int y0, int dx, int dy) {
    for (int i = 2; i < 90; ++i)
      if (gray(during, x0 + dx * i, y0 + dy * i) < gray(before, x0 + dx * i, y0 + dy * i) - 40) return true;
    return false;
  };
  EXPECT_TRUE(edgeDarkened(100, 100, 0, 1));
  EXPECT_TRUE(edgeDarkened(300, 100, 0, 1));
  EXPECT_TRUE(edgeDarkened(100, 200, 1, 0));
  for (const auto& p : {std::pair{200, 150}, std::pair{110, 110}, std::pair{290, 190}, std::pair{200, 90}})
    EXPECT_EQ(gray(during, p.first, p.second), gray(before, p.first, p.second)) << p.first << "," << p.second;
  w.EndRubberBand(0);
  qv::Bitmap after(800, 600, qv::PixelFormat32bppPARGB);
  render(after);
  for (int x = 102; x < 298; ++x) EXPECT_EQ(gray(after, x, 100), gray(base, x, 100)) << x;
}

// A link dragged from an output: a dashed translucent line from the output to the mouse.
TEST_F(Level, LinkDragFromAnOutputDrawsADashedLine) {
  CInstCustom* a = Box(4, 4, 0, 1);
  const float z = M().GetZoom();
  float cx = 0, cy = 0;
  InstRef(a).GetConnectorCentre(a->GetInputCount(), z, &cx, &cy);
  const int x0 = int(std::lround(cx)), y0 = int(std::lround(cy)), x1 = x0 + 300;
  qv::Bitmap idle(800, 600, qv::PixelFormat32bppPARGB);
  render(idle);  // fills the level buffer that the drag copies from
  w.OnLButtonDown(qv::MK_LBUTTON, x0, y0);
  ASSERT_TRUE(w.m_linkDrag);
  w.OnMouseMove(qv::MK_LBUTTON, x1, y0);
  ASSERT_TRUE(w.m_linkDrag);
  EXPECT_EQ(w.m_lastPoint[0], x1);
  qv::Bitmap during(800, 600, qv::PixelFormat32bppPARGB);
  render(during);
  // The same picture with the mouse back on the output: the line has no length.
  qv::Bitmap before(800, 600, qv::PixelFormat32bppPARGB);
  w.m_lastPoint[0] = x0;
  render(before);
  w.m_lastPoint[0] = x1;
  int dark = 0, light = 0, darkest = 255;
  for (int x = x0 + 40; x < x1 - 2; ++x) {
    const int g = gray(during, x, y0), b = gray(before, x, y0);
    darkest = std::min(darkest, g);
    if (g < b - 40) ++dark;
    else if (g == b) ++light;
  }
  EXPECT_GT(dark, 80);
  EXPECT_GT(light, 20);
  EXPECT_GT(darkest, 100);  // translucent, not solid black
  // Away from the line nothing changes.
  for (int x = x0 + 40; x < x1 - 2; x += 7) EXPECT_EQ(gray(during, x, y0 + 8), gray(before, x, y0 + 8)) << x;
  w.OnLButtonUp(0, x1, y0);
  EXPECT_FALSE(w.m_linkDrag);
}

// A drag from a linked input carries that input's last link, its input end at the mouse.
TEST_F(Level, LinkDragFromAnInputCarriesItsLastLink) {
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(40, 2, 1, 0);
  CLink* l = CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1);
  ASSERT_TRUE(l);
  const float z = M().GetZoom();
  float ox = 0, oy = 0, ix = 0, iy = 0;
  InstRef(a).GetConnectorCentre(a->GetInputCount(), z, &ox, &oy);
  InstRef(b).GetConnectorCentre(0, z, &ix, &iy);
  // A bend point well away from the straight way from the output to where the mouse goes.
  const float bx = std::round((ox + 200) / z) * z, by = std::round((oy + 40) / z) * z;
  LinkHandle(l).SetBendPoints({qv::PointF(bx, by)}, z);
  qv::Bitmap idle(800, 600, qv::PixelFormat32bppPARGB);
  render(idle);
  w.OnLButtonDown(qv::MK_LBUTTON, int(std::lround(ix)), int(std::lround(iy)));
  ASSERT_TRUE(w.m_linkDrag);
  const int mx = int(std::lround(ox)) + 120, my = int(std::lround(oy)) + 240;
  w.OnMouseMove(qv::MK_LBUTTON, mx, my);
  qv::Bitmap during(800, 600, qv::PixelFormat32bppPARGB);
  render(during);
  // The carried link still runs through its bend point: the picture changed around it, and
  // not along the straight way from the output to the mouse.
  auto changedNear = [&](float cx, float cy) {
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        qv::Color c0, c1;
        idle.GetPixel(int(cx) + dx, int(cy) + dy, &c0);
        during.GetPixel(int(cx) + dx, int(cy) + dy, &c1);
        if (c0.GetValue() != c1.GetValue()) ++n;
      }
    return n;
  };
  EXPECT_GT(changedNear(bx, by), 0);
  int straight = 0;
  for (float t = 0.3f; t < 0.8f; t += 0.05f) straight += changedNear(ox + t * (mx - ox), oy + t * (my - oy));
  EXPECT_EQ(straight, 0);
  w.OnLButtonUp(0, mx, my);
  EXPECT_FALSE(w.m_linkDrag);
}

// Automatic-link candidates flash: dashed translucent black on even counts, a solid line in
// the link's colour on odd ones, from the output to the input.
TEST_F(Level, AutoLinkCandidatesFlash) {
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(50, 2, 1, 0);
  const float z = M().GetZoom();
  float ox = 0, oy = 0, ix = 0, iy = 0;
  InstRef(a).GetConnectorCentre(a->GetInputCount(), z, &ox, &oy);
  InstRef(b).GetConnectorCentre(0, z, &ix, &iy);
  ASSERT_NEAR(oy, iy, 0.5f);
  ASSERT_GT(ix - ox, 120.0f);
  qv::Bitmap idle(800, 600, qv::PixelFormat32bppPARGB);
  render(idle);
  CSchematicModifier::LinkCandidate c;
  c.out = InstRef(a);
  c.outConnector = a->GetInputCount();
  c.in = InstRef(b);
  c.inIndex = 0;
  w.m_autoLinkCandidates = {c};
  const int y = int(std::lround(oy));
  for (int ticks : {0, 1}) {
    w.m_autoLinkTicks = ticks;
    qv::Bitmap shown(800, 600, qv::PixelFormat32bppPARGB);
    render(shown);
    int changed = 0, total = 0;
    for (int x = int(ox) + 40; x < int(ix) - 40; ++x, ++total) {
      qv::Color c0, c1;
      idle.GetPixel(x, y, &c0);
      shown.GetPixel(x, y, &c1);
      if (c0.GetValue() != c1.GetValue()) ++changed;
    }
    ASSERT_GT(total, 20);
    if (ticks == 0) {
      EXPECT_GT(changed, total / 2);
      EXPECT_LT(changed, total);  // gaps between dashes
    } else {
      EXPECT_EQ(changed, total);  // solid
    }
  }
  w.m_autoLinkCandidates.clear();
}

// The hovered link is drawn again at its pulse level, its bend points as squares.
TEST_F(Level, HoveredLinkPulsesAndShowsItsBendPoints) {
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(50, 2, 1, 0);
  CLink* l = CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1);
  ASSERT_TRUE(l);
  const float z = M().GetZoom();
  float ox = 0, oy = 0;
  InstRef(a).GetConnectorCentre(a->GetInputCount(), z, &ox, &oy);
  const float bx = std::round((ox + 160) / z) * z, by = std::round((oy + 200) / z) * z;
  LinkHandle(l).SetBendPoints({qv::PointF(bx, by)}, z);
  qv::Bitmap idle(800, 600, qv::PixelFormat32bppPARGB), low(800, 600, qv::PixelFormat32bppPARGB),
      high(800, 600, qv::PixelFormat32bppPARGB);
  render(idle);
  w.m_hoveredLink = l;
  w.m_hoverLink = true;
  w.m_hoverIntensity = 70;
  render(low);
  w.m_hoverIntensity = 100;
  render(high);
  // A square on the bend point, opaque black or white.
  qv::Color c;
  high.GetPixel(int(bx), int(by), &c);
  EXPECT_TRUE(c.GetValue() == 0xFF000000u || c.GetValue() == 0xFFFFFFFFu) << std::hex << c.GetValue();
  idle.GetPixel(int(bx), int(by), &c);
  qv::Color h;
  high.GetPixel(int(bx), int(by), &h);
  EXPECT_NE(c.GetValue(), h.GetValue());
  // The pulse level changes the link's look along its way.
  int differ = 0;
  for (int y = 0; y < 600; y += 1)
    for (int x = 0; x < 800; x += 1) {
      qv::Color c0, c1;
      low.GetPixel(x, y, &c0);
      high.GetPixel(x, y, &c1);
      if (c0.GetValue() != c1.GetValue()) ++differ;
    }
  EXPECT_GT(differ, 50);
  w.m_hoverLink = false;
  w.m_hoveredLink = nullptr;
}

TEST_F(Level, ChangeEditWithNoAnswerShowsItsMessage) {
  Box(2, 2);
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  M().OnChangeEdit(1030);
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "CSchematicModifier::OnChangeEdit> could not find wintctrl with id=1030");
  qv::ClearRecordedMessageBoxes();
}

TEST_F(Level, ClonesForEverySynchronisedCopyButTheActingOne) {
  CInstCustom* a = Box(2, 2, 1, 1);
  CInstCustom* b = Box(20, 2, 1, 1);
  CInstCustom* holder = Box(40, 2);
  CInstCustom* c = Box(2, 2, 1, 1, holder);
  CInstCustom* other = Box(60, 2, 1, 1);
  a->m_syncId = b->m_syncId = c->m_syncId = 4;
  other->m_syncId = 5;
  M().Select(InstRef(a->Contents().m_children[0]), true);
  s.m_pCurrentModule = a;
  auto* act = new ActOffsetSelected(&M(), 8, 0);
  const auto clones = M().CloneForCopies(act, a);
  ASSERT_EQ(clones.size(), 2u);  // b, then c inside the holder
  EXPECT_EQ(clones[0]->module.Get(), b);
  EXPECT_EQ(clones[1]->module.Get(), c);
  EXPECT_FALSE(act->copyMark);
  for (auto* k : clones) EXPECT_TRUE(k->copyMark);  // clones are marked as a copy's
  for (auto* k : clones) delete k;
  delete act;
}

TEST_F(Level, AutoLinkProposalsAndTheirEnd) {
  CInstCustom* a = Box(2, 4, 0, 1);
  const PixelRect ra = InstRef(a).GetRectAtZoom(1.0f);
  CInstCustom* b = Box(2, 4, 1, 0);
  b->MoveBy(int(ra.x + ra.w) + 3 - int(InstRef(b).GetRectAtZoom(1.0f).x), 0, 8.0f);
  w.m_moveSet = {InstRef(b)};
  w.ProposeAutoLinks();
  ASSERT_EQ(w.m_autoLinkCandidates.size(), 1u);
  EXPECT_NE(w.m_linkTimer, 0u);  // "Auto Complete" is on by default
  w.EndAutoLink();
  EXPECT_TRUE(w.m_autoLinkCandidates.empty());
  EXPECT_EQ(w.m_linkTimer, 0u);
  qv::AppSettings& st = qv::GetAppSettings();
  st.autoLink = false;
  w.ProposeAutoLinks();
  EXPECT_TRUE(w.m_autoLinkCandidates.empty());
  st.autoLink = true;
  w.m_moveSet.clear();
}

TEST_F(Level, BendStartsOnANewOrAnExistingPoint) {
  CInstCustom* a = Box(2, 2, 0, 1);
  CInstCustom* b = Box(40, 2, 1, 0);
  CLink* l = CreateLinkBetween(InstRef(a), a->GetInputCount(), InstRef(b), 0, false, -1, -1);
  ASSERT_TRUE(l);
  w.m_hoveredLink = l;
  // Pressed on the link (it runs straight along its connectors' row), 3 pixels off it.
  const int row = int(std::lround(LinkHandle(l).GetStartPoint(8.0f).Y));
  w.BeginBend(202, row + 3);
  ASSERT_TRUE(l->GetBendPoints());
  ASSERT_EQ(l->GetBendPoints()->GetCount(), 1);
  EXPECT_EQ(w.m_bendIndex, 0);
  EXPECT_EQ(l->GetBendPoints()->GetX(0), 25);  // snapped to the grid
  EXPECT_EQ(l->GetBendPoints()->GetY(0), row / 8);
  // Within half a square of the point: that point is taken, nothing is added.
  w.BeginBend(198, row + 2);
  EXPECT_EQ(l->GetBendPoints()->GetCount(), 1);
  EXPECT_EQ(w.m_bendIndex, 0);
}

TEST_F(Level, ConnectorHighlightFollowsTheMouse) {
  CInstCustom* a = Box(4, 4, 0, 1);
  const float z = M().GetZoom();
  float cx = 0, cy = 0;
  InstRef(a).GetConnectorCentre(a->GetInputCount(), z, &cx, &cy);
  w.UpdateConnectorHighlight(0, int(cx), int(cy));
  ASSERT_TRUE(w.m_connHighlightShown);
  const PixelRect c = InstRef(a).GetConnectorRect(a->GetInputCount(), z);
  EXPECT_EQ(w.m_connHighlight.X, int(c.x - z));
  EXPECT_EQ(w.m_connHighlight.Width, int(c.w + 2 * z));
  w.UpdateConnectorHighlight(0, 700, 500);
  EXPECT_FALSE(w.m_connHighlightShown);
  RunningModeFlags::exported = true;  // not in run mode
  w.UpdateConnectorHighlight(0, int(cx), int(cy));
  EXPECT_FALSE(w.m_connHighlightShown);
}

TEST_F(Level, TabAmongEditComponents) {
  auto edit = [&](int x, CInstCustom* parent) {
    auto* e = new TabEditModule(&s, parent, GetModuleSymbol(), x, 4);
    parent->Contents().AddComponent(e);
    return e;
  };
  TabEditModule* e1 = edit(2, root);
  Box(12, 4);  // not an edit component
  TabEditModule* e2 = edit(24, root);
  M().Select(InstRef(e2), true);
  // Tab with a selected edit component opens that one rather than moving on.
  M().SelectNextEdit(nullptr);
  EXPECT_EQ(e2->opened, 1);
  EXPECT_EQ(Sel(), std::vector<CInst*>({e2}));
  // From e2 the next one wraps round to e1.
  M().SelectNextEdit(e2);
  EXPECT_EQ(e1->opened, 1);
  EXPECT_EQ(Sel(), std::vector<CInst*>({e1}));
  M().SelectPreviousEdit(e1);
  EXPECT_EQ(e2->opened, 2);

  // The only edit component of a level: Tab repaints only, Shift+Tab opens it again.
  CInstCustom* host = Box(40, 4);
  TabEditModule* only = edit(2, host);
  ASSERT_TRUE(M().EnterItem(InstRef(host)));
  M().SelectNextEdit(only);
  EXPECT_EQ(only->opened, 0);
  M().SelectPreviousEdit(only);
  EXPECT_EQ(only->opened, 1);
  EXPECT_EQ(Sel(), std::vector<CInst*>({only}));
}

TEST_F(Level, ClearingTheSelectionClosesPropertiesPanels) {
  CInstCustom* m = Box(4, 4);
  ASSERT_TRUE(m->CreateChildAtPoint(16, 16, 16, 8.0f));
  ASSERT_TRUE(m->CreateChildAtPoint(16, 80, 400, 8.0f));
  ASSERT_TRUE(m->HasPropertiesComponent());
  ModuleAppSettings& ms = ModuleSettings();
  const bool old = ms.autoCloseProperties;
  struct Case {
    bool setting, pinned, close, propertiesAfter;
  } cases[] = {{true, false, true, false}, {true, false, false, true}, {false, false, true, true},
               {true, true, true, true}};
  for (const Case& c : cases) {
    ms.autoCloseProperties = c.setting;
    if (!m->PanelIsProperties()) m->ShowPropertiesPanel();
    ASSERT_TRUE(m->PanelIsProperties());
    InstRef(m).SetModuleFlag1(c.pinned);
    M().Select(InstRef(m), true);
    M().ClearSelection(c.close);
    EXPECT_TRUE(M().Selection().empty());
    EXPECT_EQ(m->PanelIsProperties(), c.propertiesAfter) << c.setting << c.pinned << c.close;
  }
  InstRef(m).SetModuleFlag1(false);
  ms.autoCloseProperties = old;
}

TEST_F(Level, MoveDragMarksAndClears) {
  CInstCustom* a = Box(4, 4);
  M().Select(InstRef(a), true);
  w.m_moveSet = M().Selection();
  const PixelRect r = R(a);
  w.BeginMove(int(r.x) + 9, int(r.y) + 9);
  EXPECT_TRUE(w.m_moving);
  EXPECT_EQ(w.m_dragOffset[0], 8);  // the snapped press point less the top-left
  EXPECT_TRUE(a->GetFlags() & 0x04);
  w.ClearMoveDrag();
  EXPECT_FALSE(w.m_moving);
  EXPECT_FALSE(a->GetFlags() & 0x04);
  EXPECT_TRUE(w.m_moveSet.empty());
}

}  // namespace
