// Drags from press to release: link drops, moves with their offsets and automatic links,
// resizing, bend points and panel-edit ends, each recorded as one undoable action.
#include "editwnd_fixture.h"
#include "editor/linkhandle.h"
#include "platform/msgbox.h"


namespace {

using Drags = EditWindow;

TEST_F(Drags, LinkDropsCreateMoveAndDelete) {
  CInst* a = Add(11, 2, 2);   // Float
  CInst* b = Add(11, 20, 2);
  CInst* c = Add(11, 20, 12);
  ASSERT_TRUE(a && b && c);
  const int out = a->GetInputCount();  // output 0 as a connector number
  int ax, ay, bx, by, cx, cy;
  // Output to input: one link.
  Centre(a, out, &ax, &ay);
  Centre(b, 0, &bx, &by);
  w.OnLButtonDown(0, ax, ay);
  ASSERT_TRUE(w.m_linkDrag);
  w.OnMouseMove(0, bx, by);
  EXPECT_TRUE(w.m_linkTargetValid);
  w.OnLButtonUp(0, bx, by);
  EXPECT_FALSE(w.m_linkDrag);
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  EXPECT_EQ(UndoClasses(), std::vector<std::string>{"ActCreateNewLink"});
  // Output onto an output: refused, nothing recorded.
  Centre(c, c->GetInputCount(), &cx, &cy);
  w.OnLButtonDown(0, ax, ay);
  w.OnMouseMove(0, cx, cy);
  EXPECT_FALSE(w.m_linkTargetValid);
  w.OnLButtonUp(0, cx, cy);
  EXPECT_EQ(w.Undo().UndoGroups(), 1);
  // A second link on b's input from c, then picked up from b and dropped back on it: the
  // last link becomes the first.
  Centre(c, c->GetInputCount(), &cx, &cy);
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(c), c->GetInputCount(), InstRef(b), 0, false));
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 2);
  CLink* fromC = b->Input(0)->GetLink(1);
  w.OnLButtonDown(0, bx, by);
  ASSERT_TRUE(w.m_linkDrag);
  EXPECT_EQ(w.m_linkFrom.Get(), c);  // the picked-up link's start is the fixed end
  w.OnMouseMove(0, bx + 1, by);
  w.OnLButtonUp(0, bx, by);
  EXPECT_EQ(b->Input(0)->GetLink(0), fromC);
  EXPECT_EQ(UndoClasses().back(), "ActMoveLinkPos");
  w.UndoLast();
  EXPECT_EQ(b->Input(0)->GetLink(1), fromC);
  // Picked up and dropped on empty space: the input's last link is deleted.
  w.OnLButtonDown(0, bx, by);
  w.OnMouseMove(0, 600, 500);
  w.OnLButtonUp(0, 600, 500);
  EXPECT_EQ(UndoClasses().back(), "ActDeleteTopLink");
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  EXPECT_NE(b->Input(0)->GetLink(0), fromC);
  // Picked up and dropped on another input: the link moves there.
  CInst* d = Add(11, 20, 20);
  int dx, dy;
  Centre(d, 0, &dx, &dy);
  w.OnLButtonDown(0, bx, by);
  w.OnMouseMove(0, dx, dy);
  w.OnLButtonUp(0, dx, dy);
  EXPECT_EQ(UndoClasses().back(), "ActMoveLink");
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
  EXPECT_EQ(d->Input(0)->GetLinkCount(), 1);
}

// Moves end where the pointer was released: 15, -15 and 7 pixels at zoom 8 are +1, -1, 0
// squares; a move back to its start records nothing.
TEST_F(Drags, MoveOffsetsInWholeSquares) {
  struct Case {
    int dx, dy, gx, gy;
  } cases[] = {{15, 0, 1, 0}, {-15, 0, -1, 0}, {7, 0, 0, 0}, {0, 15, 0, 1}, {16, -9, 2, -1}};
  qv::GetAppSettings().autoLink = false;
  for (const Case& k : cases) {
    CInst* a = Add(11, 40, 40);
    w.Modifier().ClearSelection();
    w.Modifier().Select(a);
    const int x0 = a->GetGridX(), y0 = a->GetGridY();
    const int px = 40 * 8 + 2, py = 40 * 8 + 12;  // on the body, away from connectors
    w.BeginMove(px, py);
    w.MoveStep(0, px, py, px + k.dx / 2, py + k.dy / 2);
    w.MoveStep(0, px + k.dx / 2, py + k.dy / 2, px + k.dx, py + k.dy);
    EXPECT_EQ(a->GetGridX() - x0, k.gx) << k.dx;  // live
    const size_t before = w.Undo().UndoList().size();
    w.EndMove(k.dx, k.dy);
    EXPECT_EQ(a->GetGridX() - x0, k.gx) << k.dx;
    EXPECT_EQ(a->GetGridY() - y0, k.gy) << k.dy;
    EXPECT_EQ(w.Undo().UndoList().size() - before, (k.dx || k.dy) ? 1u : 0u);
    if (k.dx || k.dy) {
      w.UndoLast();
      EXPECT_EQ(a->GetGridX(), x0);
      EXPECT_EQ(a->GetGridY(), y0);
    }
  }
  qv::ReloadAppSettings();
}

// A release away from the last step's point: the live move is taken back as it was made,
// so the offset lands once and its undo gives the start back.
TEST_F(Drags, ReleaseAwayFromTheLastStepUndoesToTheStart) {
  qv::GetAppSettings().autoLink = false;
  CInst* a = Add(11, 40, 40);
  w.Modifier().Select(a);
  const int px = 40 * 8 + 2, py = 40 * 8 + 12;
  w.BeginMove(px, py);
  w.MoveStep(0, px, py, px + 16, py);
  EXPECT_EQ(a->GetGridX(), 42);
  w.EndMove(24, 0);
  EXPECT_EQ(a->GetGridX(), 43);
  w.UndoLast();
  EXPECT_EQ(a->GetGridX(), 40);
  qv::ReloadAppSettings();
}

// A live step moves the selection as a whole: the bend points of a link between two moved
// items follow at once, and inside a module two Module Inputs swapped by the drag swap the
// module's connectors before the release.
TEST_F(Drags, LiveStepMovesBendPointsAndConnectorLayout) {
  qv::GetAppSettings().autoLink = false;
  CInst* a = Add(11, 40, 40);
  CInst* b = Add(11, 60, 40);
  CLink* l = InstRef(a).CreateLink(a->GetInputCount(), InstRef(b), 0, true);
  ASSERT_TRUE(l);
  l->EnsureBendPoints()->Append(50, 45);
  w.Modifier().Select(a);
  w.Modifier().Select(b);
  const int px = 40 * 8 + 2, py = 40 * 8 + 12;
  w.BeginMove(px, py);
  w.MoveStep(0, px, py, px + 16, py + 8);
  EXPECT_EQ(l->GetBendPoints()->GetX(0), 52);
  EXPECT_EQ(l->GetBendPoints()->GetY(0), 46);
  w.EndMove(16, 8);
  EXPECT_EQ(l->GetBendPoints()->GetX(0), 52);
  w.UndoLast();
  EXPECT_EQ(l->GetBendPoints()->GetX(0), 50);
  EXPECT_EQ(l->GetBendPoints()->GetY(0), 45);

  auto* m = static_cast<CInstCustom*>(Add(1, 10, 10));
  CInst* in0 = Add(138, 2, 2, m);
  CInst* in1 = Add(138, 2, 10, m);
  ASSERT_EQ(m->GetInputCount(), 2);
  s.m_pCurrentModule = m;
  w.Modifier().ClearSelection();
  w.Modifier().Select(in0);
  const PixelRect r = InstRef(in0).GetRectAtZoom(8);
  const int qx = int(r.x + r.w / 2), qy = int(r.y + r.h / 2);
  w.BeginMove(qx, qy);
  w.MoveStep(0, qx, qy, qx, qy + 12 * 8);
  EXPECT_EQ(m->FindInputOfBorder(in0), 1);  // live, before the release
  EXPECT_EQ(m->FindInputOfBorder(in1), 0);
  w.EndMove(0, 12 * 8);
  EXPECT_EQ(m->FindInputOfBorder(in0), 1);
  w.UndoLast();
  EXPECT_EQ(m->FindInputOfBorder(in0), 0);
  qv::ReloadAppSettings();
}

TEST_F(Drags, MoveThroughTheMouseStaysInTheLevel) {
  qv::GetAppSettings().autoLink = false;
  CInst* a = Add(11, 4, 2);
  w.Modifier().Select(a);
  // The item's rectangle (its connectors' stubs included) is held inside the level.
  const int left = int(InstRef(a).GetRectAtZoom(8).x);
  const int px = 4 * 8 + 2, py = 2 * 8 + 12;
  w.OnLButtonDown(0, px, py);
  ASSERT_TRUE(w.m_moving);
  w.OnMouseMove(0, px - 100, py);  // past the left edge
  EXPECT_EQ(a->GetGridX(), 4 - left / 8);
  EXPECT_EQ(InstRef(a).GetRectAtZoom(8).x, float(left % 8));
  w.OnLButtonUp(0, px - 100, py);
  EXPECT_FALSE(w.m_moving);
  EXPECT_EQ(a->GetGridX(), 4 - left / 8);
  EXPECT_EQ(UndoClasses(), std::vector<std::string>{"ActOffsetSelected"});
  w.UndoLast();
  EXPECT_EQ(a->GetGridX(), 4);
  qv::ReloadAppSettings();
}

// Automatic links: a neighbour 3 squares away on the same row is proposed, one 9 away
// (proximity 8) is not; held still, the proposal becomes a link after "Complete Delay" plus
// one 100 ms and five 50 ms ticks; the move's offset is recorded first, then the link.
TEST_F(Drags, AutoLinksProposedHeldAndRecordedAfterTheMove) {
  auto& st = qv::GetAppSettings();
  st.autoLink = true;
  st.autoComplete = true;
  st.completeDelay = 350;
  st.autoLinkProximity = 8;
  CInst* a = Add(11, 10, 10);
  int l = 0, t = 0, wd = 0, h = 0;
  a->GetRect(l, t, wd, h, 1.0f);
  for (int gap : {4, 10}) {  // after the move: 3 and 9 squares apart
    CInst* b = Add(11, 10 + wd + gap + 1, 10);
    w.Modifier().ClearSelection();
    w.Modifier().Select(b);
    const int px = (10 + wd + gap + 1) * 8 + 3, py = 10 * 8 + 12;
    w.BeginMove(px, py);
    w.MoveStep(0, px, py, px - 8, py);  // one square nearer: gap - 1
    if (gap == 10) {
      EXPECT_TRUE(w.m_autoLinkCandidates.empty());
      w.EndMove(-8, 0);
      continue;
    }
    ASSERT_EQ(w.m_autoLinkCandidates.size(), 1u);
    EXPECT_EQ(w.m_autoLinkCandidates[0].out.Get(), a);
    EXPECT_EQ(w.m_autoLinkCandidates[0].in.Get(), b);
    timers->Advance(350 + 100 + 4 * 50);
    EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
    timers->Advance(50);
    ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);  // made live
    EXPECT_EQ(w.m_liveActions.size(), 1u);
    w.EndMove(-8, 0);
    EXPECT_TRUE(w.m_liveActions.empty());
    const auto classes = UndoClasses();
    ASSERT_GE(classes.size(), 2u);
    EXPECT_EQ(classes[classes.size() - 2], "ActOffsetSelected");
    EXPECT_EQ(classes.back(), "ActCreateNewLink");
    EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
    w.UndoLast();
    EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
    w.RedoLast();
    EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
    // Took the link back: now undo the move too and drop this neighbour out of the way.
    w.UndoLast();
    w.UndoLast();
    w.Modifier().ClearSelection();
    w.Modifier().Select(b);
    w.DoAction(new ActDeleteSelected(&w.Modifier()));
  }
  qv::ReloadAppSettings();
}

TEST_F(Drags, RightPressDuringAMoveLinksAtOnceAndAStillMoveKeepsTheLinks) {
  auto& st = qv::GetAppSettings();
  st.autoLink = true;
  st.autoComplete = false;
  CInst* a = Add(11, 10, 10);
  int l = 0, t = 0, wd = 0, h = 0;
  a->GetRect(l, t, wd, h, 1.0f);
  CInst* b = Add(11, 10 + wd + 3, 10);
  w.Modifier().Select(b);
  const int px = (10 + wd + 3) * 8 + 3, py = 10 * 8 + 12;
  w.OnLButtonDown(0, px, py);
  ASSERT_TRUE(w.m_moving);
  w.OnMouseMove(0, px + 3, py);  // less than a square: nothing moves, candidates found
  ASSERT_EQ(w.m_autoLinkCandidates.size(), 1u);
  EXPECT_EQ(w.LinkTimerId(), 0u);  // no auto complete
  w.OnRButtonDown(qv::MK_LBUTTON, px + 3, py);
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
  w.OnLButtonUp(0, px, py);  // back at the start: no offset, the link still recorded
  EXPECT_EQ(UndoClasses(), std::vector<std::string>{"ActCreateNewLink"});
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
  qv::ReloadAppSettings();
}

TEST_F(Drags, LinkSelectedMakesThreeLinksAfterTwoHundredMilliseconds) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 20, 2);
  CInst* c = Add(11, 38, 2);
  CInst* d = Add(11, 56, 2);
  for (CInst* x : {a, b, c, d}) w.Modifier().Select(x);
  for (CInst* x : {a, b, c, d}) {
    int l = 0, t = 0, wd = 0, h = 0;
    x->GetRect(l, t, wd, h, 1.0f);
    ASSERT_LT(l + wd, int(x->GetGridX()) + 18) << "a row of separate columns";
  }
  const size_t before = w.Undo().UndoList().size();
  ASSERT_TRUE(w.RunActionButtonCode(4));
  ASSERT_EQ(w.m_autoLinkProposals.size(), 3u);
  timers->Advance(150);
  EXPECT_EQ(w.Undo().UndoList().size(), before);
  timers->Advance(50);
  ASSERT_EQ(w.Undo().UndoList().size(), before + 3);
  EXPECT_EQ(w.Undo().UndoGroups(), 3);  // each through its own DoAction
  std::vector<int> marks;
  for (size_t i = before; i < before + 3; ++i) marks.push_back(static_cast<ActCreateNewLink*>(w.Undo().UndoList()[i])->batchMark);
  EXPECT_EQ(marks, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
  EXPECT_EQ(c->Input(0)->GetLinkCount(), 1);
  EXPECT_EQ(d->Input(0)->GetLinkCount(), 1);
  EXPECT_TRUE(w.m_autoLinkLive);
}

TEST_F(Drags, HoveredLinkHighlightPulses) {
  w.m_hoverLink = true;
  w.SetLinkTimer(6, 100);
  std::vector<int> seen;
  for (int i = 0; i < 8; ++i) {
    timers->Advance(100);
    seen.push_back(w.m_hoverIntensity);
  }
  EXPECT_EQ(seen, (std::vector<int>{80, 90, 100, 90, 80, 70, 80, 90}));
  w.m_hoverLink = false;  // off the link: the timer stops
  timers->Advance(100);
  EXPECT_EQ(w.LinkTimerId(), 0u);
  timers->Advance(300);
  EXPECT_EQ(w.m_hoverIntensity, 90);
}

TEST_F(Drags, ResizeDoesNotWidenWhileInsideTheRightEdge) {
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 10, 10);
  root->Contents().AddComponent(m);
  m->SetPanelSize(10, 6);
  w.Modifier().Select(m);
  int l = 0, t = 0, wd = 0, h = 0;
  m->GetRect(l, t, wd, h, 1.0f);
  w.StartResizeDrag();
  ASSERT_TRUE(w.m_resizing);
  const int right = (l + wd) * 8, bottom = (t + h) * 8;
  w.ResizeStep(right - 20, bottom - 4, right - 4, bottom - 4);  // rightwards, still inside
  int l2, t2, w2, h2;
  m->GetRect(l2, t2, w2, h2, 1.0f);
  EXPECT_EQ(w2, wd);
  w.ResizeStep(right - 4, bottom - 4, right + 16, bottom + 12);  // out: two squares wider
  m->GetRect(l2, t2, w2, h2, 1.0f);
  EXPECT_EQ(w2, wd + 2);
  w.EndResize();
  EXPECT_EQ(UndoClasses(), std::vector<std::string>{"ActResizeSelected"});
  w.UndoLast();
  m->GetRect(l2, t2, w2, h2, 1.0f);
  EXPECT_EQ(w2, wd);
  w.RedoLast();
  m->GetRect(l2, t2, w2, h2, 1.0f);
  EXPECT_EQ(w2, wd + 2);
}

TEST_F(Drags, BendPointDragEndsAsOneAction) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 30, 12);
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), a->GetInputCount(), InstRef(b), 0, false));
  CLink* l = b->Input(0)->GetLink(0);
  w.m_hoveredLink = l;
  w.m_bendPoints.clear();  // the link had no bend points before the drag
  w.m_linkPointDrag = true;
  w.m_bendIndex = 0;
  ActChangeLinkPoints(&w.Modifier(), l, {}, {{15 * 8, 7 * 8}}).Do();  // the live steps
  w.EndBendPointDrag();
  EXPECT_FALSE(w.m_linkPointDrag);
  EXPECT_EQ(w.m_bendIndex, -1);
  EXPECT_EQ(UndoClasses().back(), "ActChangeLinkPoints");
  w.UndoLast();
  EXPECT_TRUE(!l->GetBendPoints() || l->GetBendPoints()->GetCount() == 0);
  w.RedoLast();
  ASSERT_EQ(l->GetBendPoints()->GetCount(), 1);
  EXPECT_EQ(l->GetBendPoints()->GetX(0), 15);
  // Taken back to no bend at all, the link holds no bend list (as one never bent: a Shift
  // hover shows no straightening line).
  w.UndoLast();
  EXPECT_EQ(l->GetBendPoints(), nullptr);
  EXPECT_FALSE(LinkHandle(l).HasBendPoints());
}

// Presses on a hovered link: a plain press drags a new bend point (one action at the
// release), Shift straightens the link, Ctrl deletes it.
TEST_F(Drags, LinkPressesBendStraightenAndDelete) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 30, 20);
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), a->GetInputCount(), InstRef(b), 0, false));
  CLink* l = b->Input(0)->GetLink(0);
  auto onLink = [&](int* px, int* py) {
    for (int x = 18 * 8; x > 8 * 8; --x)
      for (int y = 0; y < 20 * 8; ++y) {
        CLink* hit = nullptr;
        if (w.HitLink(x, y, &hit) && hit == l) {
          *px = x;
          *py = y;
          return true;
        }
      }
    return false;
  };
  int x = 0, y = 0;
  ASSERT_TRUE(onLink(&x, &y));
  w.OnMouseMove(0, x, y);
  ASSERT_TRUE(w.m_hoverLink);
  w.OnLButtonDown(0, x, y);
  ASSERT_TRUE(w.m_linkPointDrag);
  ASSERT_TRUE(l->GetBendPoints());
  ASSERT_EQ(l->GetBendPoints()->GetCount(), 1);
  w.OnMouseMove(qv::MK_LBUTTON, 20 * 8 + 3, 4 * 8 - 2);  // snapped to square (20, 4)
  w.OnLButtonUp(0, 20 * 8 + 3, 4 * 8 - 2);
  EXPECT_FALSE(w.m_linkPointDrag);
  ASSERT_EQ(l->GetBendPoints()->GetCount(), 1);
  EXPECT_EQ(l->GetBendPoints()->GetX(0), 20);
  EXPECT_EQ(l->GetBendPoints()->GetY(0), 4);
  EXPECT_EQ(UndoClasses(), (std::vector<std::string>{"ActCreateNewLink", "ActChangeLinkPoints"}));
  w.UndoLast();
  EXPECT_EQ(l->GetBendPoints(), nullptr);
  w.RedoLast();
  ASSERT_EQ(l->GetBendPoints()->GetCount(), 1);
  // Shift on the link: straightened.
  w.OnMouseMove(0, 20 * 8, 4 * 8);
  ASSERT_TRUE(w.m_hoverLink);
  w.OnLButtonDown(qv::MK_SHIFT, 20 * 8, 4 * 8);
  w.OnLButtonUp(qv::MK_SHIFT, 20 * 8, 4 * 8);
  EXPECT_EQ(l->GetBendPoints(), nullptr);
  EXPECT_EQ(UndoClasses().back(), "ActChangeLinkPoints");
  // Ctrl on the link: deleted.
  ASSERT_TRUE(onLink(&x, &y));
  w.OnMouseMove(0, x, y);
  ASSERT_TRUE(w.m_hoverLink);
  w.OnLButtonDown(qv::MK_CONTROL, x, y);
  w.OnLButtonUp(qv::MK_CONTROL, x, y);
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 0);
  EXPECT_EQ(UndoClasses().back(), "ActDeleteLink");
  w.UndoLast();
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
}

}  // namespace

namespace {

// A link whose Do made nothing (its start connector is an input, not an output) takes nothing
// back: the input's older link stays through the undo and the redo.
TEST_F(Drags, LinkWhoseDoMadeNothingTakesNothingBack) {
  CInst* a = Add(11, 2, 2);
  CInst* b = Add(11, 30, 12);
  w.DoAction(new ActCreateNewLink(&w.Modifier(), InstRef(a), a->GetInputCount(), InstRef(b), 0, false));
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  CLink* older = b->Input(0)->GetLink(0);
  auto* none = new ActCreateNewLink(&w.Modifier(), InstRef(a), 0, InstRef(b), 0, false);
  w.DoAction(none);
  EXPECT_FALSE(none->Made());
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  w.UndoLast();
  ASSERT_EQ(b->Input(0)->GetLinkCount(), 1);
  EXPECT_EQ(b->Input(0)->GetLink(0), older);
  w.RedoLast();
  EXPECT_EQ(b->Input(0)->GetLinkCount(), 1);
}

// Ctrl held at the release of a move: the selection stays where it was and copies of it stand
// at the offset, selected, in one undoable action (undo takes the copies away, redo brings
// them back).
TEST_F(Drags, CtrlReleaseCopiesTheSelectionAsOneAction) {
  qv::GetAppSettings().autoLink = false;
  CInst* a = Add(11, 10, 10);
  CInst* b = Add(11, 10, 16);
  w.Modifier().ClearSelection();
  w.Modifier().Select(a);
  w.Modifier().Select(b);
  const int px = 10 * 8 + 2, py = 10 * 8 + 12;
  w.BeginMove(px, py);
  w.MoveStep(0, px, py, px + 40, py + 8);
  const size_t before = w.Undo().UndoList().size();
  w.OnLButtonUp(qv::MK_CONTROL, px + 40, py + 8);
  EXPECT_EQ(w.Undo().UndoList().size(), before + 1);
  EXPECT_EQ(UndoClasses().back(), "ActDropItems");
  ASSERT_EQ(root->Contents().m_children.size(), 4u);
  EXPECT_EQ(a->GetGridX(), 10);
  EXPECT_EQ(a->GetGridY(), 10);
  EXPECT_EQ(b->GetGridY(), 16);
  const auto& sel = w.Modifier().Selection();
  ASSERT_EQ(sel.size(), 2u);
  for (size_t i = 0; i < sel.size(); ++i) {
    CInst* c = sel[i].Get();
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(c->GetTypeId(), 11);
    EXPECT_EQ(c->GetGridX(), 15);
    EXPECT_EQ(c->GetGridY(), i == 0 ? 11 : 17);
  }
  w.UndoLast();
  EXPECT_EQ(root->Contents().m_children.size(), 2u);
  w.RedoLast();
  EXPECT_EQ(root->Contents().m_children.size(), 4u);
  // Without Ctrl the same drag moves.
  w.Modifier().ClearSelection();
  w.Modifier().Select(a);
  w.BeginMove(px, py);
  w.MoveStep(0, px, py, px + 40, py);
  w.OnLButtonUp(0, px + 40, py);
  EXPECT_EQ(root->Contents().m_children.size(), 4u);
  EXPECT_EQ(a->GetGridX(), 15);
  qv::ReloadAppSettings();
}

// A Ctrl-drag copy of what a level holds only once (a module's help component, its View
// Children) makes no copy: the original stays selected and where it was, nothing is recorded,
// and a second one is still refused after an undo. Beside them a Float is copied as before.
TEST_F(Drags, CtrlCopyOfAOnceOnlyComponentIsNotMade) {
  qv::GetAppSettings().autoLink = false;
  CInstCustom* m = new CInstCustom(&s, root, GetModuleSymbol(), 40, 40);
  root->Contents().AddComponent(m);
  m->SetZoom(8);
  m->m_viewX = m->m_viewY = 0;
  struct Case {
    int type;
    CInstCustom* level;
  } cases[] = {{170, m}, {187, m}};
  for (const Case& k : cases) {
    s.m_pCurrentModule = k.level;
    CInst* once = Add(k.type, 10, 10, k.level);
    ASSERT_NE(once, nullptr) << k.type;
    EXPECT_FALSE(w.Modifier().IsTypeAllowed(int16_t(k.type))) << k.type;
    const size_t n = k.level->Contents().m_children.size();
    const size_t undo = w.Undo().UndoList().size();
    w.Modifier().ClearSelection();
    w.Modifier().Select(once);
    const int px = 10 * 8 + 4, py = 10 * 8 + 4;
    w.BeginMove(px, py);
    w.MoveStep(0, px, py, px + 40, py + 24);
    w.OnLButtonUp(qv::MK_CONTROL, px + 40, py + 24);
    EXPECT_EQ(k.level->Contents().m_children.size(), n) << k.type << ": no copy";
    EXPECT_EQ(w.Undo().UndoList().size(), undo) << k.type << ": nothing recorded";
    ASSERT_EQ(w.Modifier().Selection().size(), 1u) << k.type;
    EXPECT_EQ(w.Modifier().Selection()[0].Get(), once) << k.type;
    EXPECT_EQ(once->GetGridX(), 10);
    EXPECT_EQ(once->GetGridY(), 10);
    // Copied with a Float, the Float alone is copied.
    CInst* f = Add(11, 10, 20, k.level);
    ASSERT_NE(f, nullptr);
    w.Modifier().Select(f);
    w.BeginMove(px, py);
    w.MoveStep(0, px, py, px + 40, py + 24);
    w.OnLButtonUp(qv::MK_CONTROL, px + 40, py + 24);
    ASSERT_EQ(k.level->Contents().m_children.size(), n + 2) << k.type;
    int types[2] = {0, 0}, i = 0;
    for (const InstRef& r : w.Modifier().Selection()) types[i++ % 2] = r.Get() ? r.Get()->GetTypeId() : -1;
    EXPECT_EQ(w.Modifier().Selection().size(), 1u) << k.type;
    EXPECT_EQ(types[0], 11) << k.type;
    w.UndoLast();
    EXPECT_EQ(k.level->Contents().m_children.size(), n + 1) << k.type;
    EXPECT_FALSE(w.Modifier().IsTypeAllowed(int16_t(k.type))) << k.type << ": a second one is still refused";
  }
  s.m_pCurrentModule = root;
  qv::ReloadAppSettings();
}

// A Ctrl-drag copy that would pass the level's 65535 components is refused with the record's
// message before any copy is made: the level is not gone through once per copy (no copy made
// and taken out again), nothing is recorded, the originals stay where they were, selected.
TEST_F(Drags, CtrlCopyPastTheComponentLimitIsRefusedBeforeAnyCopyIsMade) {
  qv::GetAppSettings().autoLink = false;
  qv::SetMessageBoxesHeadless(true);
  qv::ClearRecordedMessageBoxes();
  root->SetCaption("Root");
  const int n = 33000;  // the copies would make 66000
  std::vector<InstRef> items;
  for (int i = 0; i < n; ++i) {
    CInst* c = root->CreateChildByType(&s, root, 11, 2 + (i % 100) * 2, 2 + (i / 100) % 120 * 2);
    ASSERT_NE(c, nullptr);
    root->Contents().AddComponent(c);
    items.push_back(InstRef(c));
  }
  w.Modifier().Selection() = items;
  CInst* first = items.front().Get();
  const int px = first->GetGridX() * 8 + 4, py = first->GetGridY() * 8 + 4;
  w.BeginMove(px, py);
  w.MoveStep(0, px, py, px + 40, py + 8);
  const size_t undo = w.Undo().UndoList().size();
  const uint64_t passes = CModuleContents::RenumberPasses(), steps = CModuleContents::ListSteps();
  w.OnLButtonUp(qv::MK_CONTROL, px + 40, py + 8);
  const std::string message = "Module \"Root\" cannot hold more than 65535 components.";
  EXPECT_EQ(LastActionRefusal(), message);
  ASSERT_EQ(qv::RecordedMessageBoxes().size(), 1u);
  EXPECT_EQ(qv::RecordedMessageBoxes()[0].text, message);
  EXPECT_EQ(CModuleContents::RenumberPasses() - passes, 0u) << "no copy was numbered in and out";
  EXPECT_LT(CModuleContents::ListSteps() - steps, uint64_t(n)) << "the level was not gone through per copy";
  EXPECT_EQ(root->Contents().m_children.size(), size_t(n));
  EXPECT_EQ(w.Undo().UndoList().size(), undo);
  EXPECT_EQ(root->GetCaption(), "Root");
  ASSERT_EQ(w.Modifier().Selection().size(), size_t(n));
  EXPECT_EQ(w.Modifier().Selection().front().Get(), first);
  EXPECT_EQ(first->GetGridX(), 2);
  EXPECT_EQ(first->GetGridY(), 2);
  EXPECT_FALSE(w.m_moving);
  qv::ClearRecordedMessageBoxes();
  qv::ReloadAppSettings();
}

}  // namespace
