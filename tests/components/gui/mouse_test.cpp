// Mouse components and drags behind a Mouse Area.
#include "components/gui/mouse.h"
#include "gui_fixture.h"
#include "platform/archive.h"
#include "platform/cursor.h"

using namespace guitest;

// Sends mouse messages to the components, mostly through a Mouse Area, and checks the order of the
// recorded triggers, the handled mark on the message and the values pulled afterwards. A drag is a
// fixed sequence: a left press starts it, captured moves carry it on and a captured release ends
// it. The engine's capture holder and drag list are the state shared between these steps, so a
// test that starts a drag also ends it. Messages normally carry a fresh change id; a repeated id
// is used only to show that it is ignored.
class Mouse : public GuiTest {
 protected:
  // A Mouse Area over (0, 0, 100, 100) with `c` on its Mouse output.
  CInst* AreaFor(CInst* c) {
    CInst* ma = Make(65);
    Source* src = MakeSource({ConnType::Area});
    src->m_areas[0] = {0, 0, 100, 100};
    // Input 1 of the area takes the rectangle and input 0 the messages; output 0 passes them on to
    // the component.
    Link(src, 0, ma, 1);
    Link(ma, 0, c, 0);
    return ma;
  }
  // The message travels by pointer, so the mark set by a component behind the area can be read
  // here after the call.
  bool Send(CInst* ma, int kind, float x, float y) {
    CMouseMsg m(kind, x, y, 8);
    ma->L2R_Mouse(ma->NewChangeId(), &m, 0);
    return m.IsHandled();
  }
};

TEST_F(Mouse, LeftDownSendsXYThenClickWithThreeIds) {
  CInst* ld = Make(89);
  CInst* ma = AreaFor(ld);
  Sink* s = MakeSink(3);
  for (int i = 0; i < 3; ++i) Link(ld, i, s, i);
  EXPECT_TRUE(Send(ma, CMouseMsg::LeftDown, 2.5f, 4));
  EXPECT_EQ(s->events, (std::vector<std::string>{"t0", "t1", "t2"}));
  ASSERT_EQ(s->ids.size(), 3u);
  // X, Y and the click go out under separate ids, so a receiver that ignores a repeated id still
  // takes all three.
  EXPECT_NE(s->ids[0], s->ids[1]);
  EXPECT_NE(s->ids[1], s->ids[2]);
  EXPECT_FLOAT_EQ(ld->R2L_GetFloat(0, 0), 2.5f);
  EXPECT_FLOAT_EQ(ld->R2L_GetFloat(0, 1), 4);
  // Other kinds are neither answered nor marked.
  s->events.clear();
  EXPECT_FALSE(Send(ma, CMouseMsg::LeftUp, 1, 1));
  EXPECT_TRUE(s->events.empty());
}

// Each type gets all nine kinds directly, with no area between, and may mark exactly one of them
// as handled.
TEST_F(Mouse, ButtonFamilyAnswersItsOwnKind) {
  struct Case {
    int type, kind;
  } cases[] = {{89, 0}, {213, 1}, {209, 5}, {333, 6}, {334, 7}, {335, 8}};
  for (const Case& k : cases) {
    CInst* b = Make(k.type);
    for (int kind = 0; kind <= 8; ++kind) {
      CMouseMsg m(kind, 1, 1, 8);
      b->L2R_Mouse(b->NewChangeId(), &m, 0);
      EXPECT_EQ(m.IsHandled(), kind == k.kind) << k.type << " kind " << kind;
    }
  }
}

TEST_F(Mouse, MoveTruncatesAndLeavesUnhandled) {
  CInst* mv = Make(222);
  CMouseMsg m(CMouseMsg::Move, 2.9f, -2.9f, 8);
  mv->L2R_Mouse(mv->NewChangeId(), &m, 0);
  EXPECT_FALSE(m.IsHandled());
  EXPECT_EQ(mv->R2L_GetInt(0, 0), 2);
  // Cut toward zero: -2.9 gives -2, where rounding down would give -3.
  EXPECT_EQ(mv->R2L_GetInt(0, 1), -2);
}

TEST_F(Mouse, OverEdgesAndOneTriggerPerChange) {
  CInst* over = Make(499);
  Source* src = MakeSource({ConnType::Area});
  src->m_areas[0] = {1, 1, 2, 2};
  Link(src, 0, over, 1);
  Sink* s = MakeSink(1);
  Link(over, 0, s, 0);
  // The area is x, y, width and height, with the far edges left out: 1 plus 2 ends at 3, so (2, 2)
  // is over it while (3, 2) and (2, 3) are not.
  struct Case {
    float x, y;
    bool over;
  } cases[] = {{1, 1, true}, {2, 2, true}, {3, 2, false}, {2, 3, false}, {2.5f, 1.5f, true}};
  for (const Case& k : cases) {
    CMouseMsg m(CMouseMsg::Move, k.x, k.y, 8);
    over->L2R_Mouse(over->NewChangeId(), &m, 0);
    EXPECT_EQ(over->R2L_GetBoolean(0, 0), k.over) << k.x << "," << k.y;
  }
  // false->true, true->true, true->false, false->false, false->true: three changes.
  EXPECT_EQ(s->events.size(), 3u);
}

TEST_F(Mouse, CaptureTurnsCapturedKindsIntoPlainOnesSoMoveSeesOneMessage) {
  CInst* cap = Make(426);
  CInst* ma = AreaFor(cap);
  CInst* mv = Make(222);
  Link(cap, 0, mv, 0);
  Sink* s = MakeSink(2);
  Link(mv, 0, s, 0);
  Source* trig = MakeSource({ConnType::Trigger, ConnType::Trigger});
  Link(trig, 0, cap, 1);
  Link(trig, 1, cap, 2);
  // A trigger on input 1 takes the capture and one on input 2 gives it up.
  trig->Trigger(0);
  EXPECT_EQ(engine.m_pCaptureHolder, cap);
  Send(ma, CMouseMsg::MoveCaptured, 5, 6);
  EXPECT_EQ(s->events.size(), 1u);  // one X trigger: no kind-3 copy
  // The same id twice is ignored.
  const int id = cap->NewChangeId();
  cap->L2R_TriggerId(id, 2);
  EXPECT_EQ(engine.m_pCaptureHolder, nullptr);
  // Input 1 would take the capture again, but this id was already used on input 2, so the check
  // for repeats spans both inputs.
  cap->L2R_TriggerId(id, 1);
  EXPECT_EQ(engine.m_pCaptureHolder, nullptr);
}

TEST_F(Mouse, XDragAccumulateMapsTravelInTriggerOrder) {
  auto* acu = static_cast<CInstMouseDragAcu*>(Make(110));
  CInst* ma = AreaFor(acu);
  Source* lim = MakeSource({ConnType::Float, ConnType::Float, ConnType::Float});
  // Minimum, maximum and change per unit of travel, in the order of inputs 1 to 3.
  lim->m_floats = {0, 1, 0.1f};
  for (int i = 0; i < 3; ++i) Link(lim, i, acu, i + 1);
  Sink* s = MakeSink(5);
  for (int i = 0; i < 5; ++i) Link(acu, i, s, i);
  acu->m_value = 0.5f;
  EXPECT_TRUE(Send(ma, CMouseMsg::LeftDown, 10, 1));
  EXPECT_TRUE(acu->m_dragging);
  EXPECT_EQ(engine.m_dragList, std::vector<CInst*>{acu});
  s->events.clear();
  EXPECT_TRUE(Send(ma, CMouseMsg::MoveCaptured, 12, 1));
  // The travel is 12 - 10 = 2, so 0.5 + 2 * 0.1 = 0.7.
  EXPECT_NEAR(acu->m_value, 0.7f, 1e-6);
  EXPECT_EQ(s->events, (std::vector<std::string>{"t1", "t0", "t2"}));
  Send(ma, CMouseMsg::MoveCaptured, 20, 1);
  // Travel of 10 from the press would give 1.5, which is held at the maximum.
  EXPECT_FLOAT_EQ(acu->m_value, 1.0f);
  s->events.clear();
  EXPECT_TRUE(Send(ma, CMouseMsg::LeftUpCaptured, 20, 1));
  EXPECT_FALSE(acu->m_dragging);
  // The release repeats the three triggers of a move in the same order, with output 1 before
  // output 0, and then adds outputs 3 and 4.
  EXPECT_EQ(s->events, (std::vector<std::string>{"t1", "t0", "t2", "t3", "t4"}));
  EXPECT_TRUE(engine.m_dragList.empty());
  EXPECT_EQ(engine.m_pCaptureHolder, nullptr);
  // min above max: every value is min.
  lim->m_floats = {0.8f, 0.2f, 0.1f};
  Send(ma, CMouseMsg::LeftDown, 10, 1);
  Send(ma, CMouseMsg::MoveCaptured, 0, 1);
  EXPECT_FLOAT_EQ(acu->m_value, 0.8f);
  Send(ma, CMouseMsg::LeftUpCaptured, 0, 1);
  // The value round-trips through the record.
  qv::CMemFile f;
  {
    qv::CArchive out(&f, qv::CArchive::store);
    acu->SaveProperties(out);
  }
  // One float and nothing else: the limits come from the inputs and the state of the drag is not
  // stored.
  EXPECT_EQ(f.GetLength(), 4u);
  f.SeekToBegin();
  auto* twin = static_cast<CInstMouseDragAcu*>(Make(110));
  qv::CArchive in(&f, qv::CArchive::load);
  twin->LoadProperties(in, 115);
  EXPECT_FLOAT_EQ(twin->m_value, 0.8f);
}

TEST_F(Mouse, XYDragSendsValueChangedFirstAndSecondPressIsIgnored) {
  auto* xy = static_cast<CInstMouseDragAcuXY*>(Make(111));
  CInst* ma = AreaFor(xy);
  Source* lim = MakeSource(std::vector<int>(7, ConnType::Float));
  lim->m_floats = {0, 10, 1, 0, 0, 10, 1};
  for (int i = 0; i < 7; ++i) Link(lim, i, xy, i + 1);
  Sink* s = MakeSink(6);
  for (int i = 0; i < 6; ++i) Link(xy, i, s, i);
  Send(ma, CMouseMsg::LeftDown, 1, 1);
  CMouseMsg again(CMouseMsg::LeftDown, 5, 5, 8);
  xy->L2R_Mouse(xy->NewChangeId(), &again, 0);
  EXPECT_FALSE(again.IsHandled());  // ignored while dragging
  s->events.clear();
  Send(ma, CMouseMsg::MoveCaptured, 3, 4);
  EXPECT_EQ(s->events, (std::vector<std::string>{"t2", "t0", "t1", "t3"}));
  // Travel counts from the first press at (1, 1) with a step of 1: 3 - 1 = 2 and 4 - 1 = 3. Had
  // the press at (5, 5) restarted the drag, the travel would be -2 and -1.
  EXPECT_FLOAT_EQ(xy->m_valueX, 2);
  EXPECT_FLOAT_EQ(xy->m_valueY, 3);
  Send(ma, CMouseMsg::LeftUpCaptured, 3, 4);
  EXPECT_FALSE(xy->m_dragging);
}

TEST_F(Mouse, SetTriggerClampsAndIgnoresAHandledId) {
  auto* acu = static_cast<CInstMouseDragAcu*>(Make(110));
  Source* lim = MakeSource({ConnType::Float, ConnType::Float, ConnType::Float, ConnType::Float});
  lim->m_floats = {0, 1, 0.1f, 5};
  for (int i = 0; i < 4; ++i) Link(lim, i, acu, i + 1);
  const int id = acu->NewChangeId();
  acu->L2R_TriggerId(id, 4);
  // Input 4 gives the value to set; its 5 is held at the maximum of 1.
  EXPECT_FLOAT_EQ(acu->m_value, 1);
  lim->m_floats[3] = 0.25f;
  // The id was already handled, so the new 0.25 is not taken until a trigger comes with a fresh
  // one.
  acu->L2R_TriggerId(id, 4);
  EXPECT_FLOAT_EQ(acu->m_value, 1);
  acu->L2R_TriggerId(acu->NewChangeId(), 4);
  EXPECT_FLOAT_EQ(acu->m_value, 0.25f);
}

TEST_F(Mouse, DragCursorModesHideAndShow) {
  auto* drag = static_cast<CInstMouseDrag*>(Make(55));
  CInst* ma = AreaFor(drag);
  Source* curs = MakeSource({ConnType::Int});
  curs->m_ints[0] = 2;
  Link(curs, 0, drag, 1);
  // The tests compare with the count found here and not with a fixed number, because the display
  // count is shared by the whole program. Each hide takes one off and needs its own show, or the
  // pointer stays hidden after the drag.
  const int before = qv::CursorDisplayCount();
  Send(ma, CMouseMsg::LeftDown, 1, 1);
  EXPECT_EQ(qv::CursorDisplayCount(), before - 1);
  // Output 2 tells whether a drag is going on.
  EXPECT_TRUE(drag->R2L_GetBoolean(0, 2));
  Send(ma, CMouseMsg::LeftUpCaptured, 1, 1);
  EXPECT_EQ(qv::CursorDisplayCount(), before);
  EXPECT_FALSE(drag->R2L_GetBoolean(0, 2));
}
