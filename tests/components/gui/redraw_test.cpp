// Redraw requests, Redraw Limiter, Ticker 40 and the window components.
#include "components/gui/redraw.h"
#include "gui_fixture.h"
#include "modules/guiobject.h"
#include "platform/cursor.h"
#include "platform/mainloop.h"

using namespace guitest;

namespace {
// A view that records the owner notifications.
class NoticeView : public IEngineView {
 public:
  bool IsVisible() const override { return true; }
  void RedrawItem(CInst*) override {}
  void RedrawItemRect(int, int, int, int) override {}
  void UpdateNow() override {}
  void RedrawNavigator(bool) override {}
  // Codes are kept in arrival order, so a test can compare the whole sequence and not just the
  // set.
  void NotifyOwner(int code) override { codes.push_back(code); }
  std::vector<int> codes;
};

// Records the redraw requests that reach it through input 0 of a chain.
class RedrawSink : public Sink {
 public:
  using Sink::Sink;
  void R2L_Redraw(QvWord, int) override { events.push_back("redraw"); }
  void R2L_RedrawArea(QvWord, float* a, int) override {
    events.push_back("area");
    // Reads four floats from the pointer without a check, so a request must carry a full area.
    last.assign(a, a + 4);
  }
  std::vector<float> last;
};

class RedrawSource : public CInst {
 public:
  // The View output is what lets a component be linked behind this one; redraw requests then
  // travel right to left, against the link, and end in the two overrides below.
  explicit RedrawSource(CInstCustom* parent) : CInst(nullptr, parent, nullptr, 0, 0) {
    auto* o = new CInstOutput(this, 4, 1);
    o->SetPin(GetOutputPinTemplate(ConnType::View));
    m_outputs.push_back(o);
  }
  void R2L_Redraw(QvWord, int) override { ++redraws; }
  void R2L_RedrawArea(QvWord, float* a, int) override { areas.push_back(std::vector<float>(a, a + 4)); }
  int redraws = 0;
  std::vector<std::vector<float>> areas;
};
}  // namespace

class Redraws : public GuiTest {
 protected:
  // Timers run on virtual time, so a tick comes only when a test calls Advance and the counts
  // before and after it are exact.
  qv::ScopedVirtualTimers timers;
};

TEST_F(Redraws, LimiterSendsOneNowAndOneAtTheTick) {
  CInst* lim = Make(478);
  Sink* s = MakeSink(1);
  Link(lim, 0, s, 0);
  // The first trigger goes out at once; the other four merge into a single pending one, which the
  // tick at 10 sends. That gives 1 event, then 2.
  for (int i = 0; i < 5; ++i) lim->L2R_TriggerId(lim->NewChangeId(), 0);
  EXPECT_EQ(s->events.size(), 1u);
  timers->Advance(10);
  EXPECT_EQ(s->events.size(), 2u);
  // Nothing is pending any more, so later ticks add no event.
  timers->Advance(30);
  EXPECT_EQ(s->events.size(), 2u);
  // During a MIDI delivery the trigger waits for the tick.
  {
    // The inner block ends the delivery before time advances. Inside it even the first trigger of
    // an idle limiter is held back.
    CSynth::MidiDeliveryScope midi;
    lim->L2R_TriggerId(lim->NewChangeId(), 0);
  }
  EXPECT_EQ(s->events.size(), 2u);
  timers->Advance(10);
  EXPECT_EQ(s->events.size(), 3u);
}

TEST_F(Redraws, RedrawDuringMidiRepaintsOnceAtTheTick) {
  auto* src = new RedrawSource(root.get());
  root->Contents().AddComponent(src);
  CInst* redraw = Make(132);
  Link(src, 0, redraw, 0);
  redraw->L2R_TriggerId(redraw->NewChangeId(), 1);
  EXPECT_EQ(src->redraws, 1);
  {
    CSynth::MidiDeliveryScope midi;
    // Four triggers leave one pending repaint, so the count goes from 1 to 2 at the tick and not
    // to 5.
    for (int i = 0; i < 4; ++i) redraw->L2R_TriggerId(redraw->NewChangeId(), 1);
  }
  EXPECT_EQ(src->redraws, 1);
  timers->Advance(10);
  EXPECT_EQ(src->redraws, 2);
  // Redraw Area sends a copy of its area and keeps it for a request without one.
  CInst* area = Make(131);
  Link(src, 0, area, 0);
  Source* a = MakeSource({ConnType::Area});
  a->m_areas[0] = {1, 2, 3, 4};
  Link(a, 0, area, 1);
  area->L2R_TriggerId(area->NewChangeId(), 2);
  ASSERT_EQ(src->areas.size(), 1u);
  EXPECT_EQ(src->areas[0], (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(Redraws, ExeZoomCodesAndModes) {
  NoticeView view;
  engine.m_pView = &view;
  CInst* zoom = Make(557);
  Source* opt = MakeSource({ConnType::Int});
  Link(opt, 0, zoom, 0);
  CInst* quit = Make(558);
  CInst* full = Make(485);
  // The flag is static and outlives this test, so its value is saved here and put back before the
  // final comparison.
  const bool saved = RunningModeFlags::exportedProgram;
  RunningModeFlags::exportedProgram = false;
  opt->m_ints[0] = 3;
  zoom->L2R_TriggerId(zoom->NewChangeId(), 1);
  quit->L2R_TriggerId(quit->NewChangeId(), 0);
  EXPECT_TRUE(view.codes.empty());
  RunningModeFlags::exportedProgram = true;
  // These four triggers plus quit and full make six, yet five codes are expected: one of them must
  // pass without a notice.
  for (int o : {3, 12, -1, 7}) {
    opt->m_ints[0] = o;
    zoom->L2R_TriggerId(zoom->NewChangeId(), 1);
  }
  zoom->L2R_TriggerId(zoom->NewChangeId(), 0);  // input 0 does nothing
  quit->L2R_TriggerId(quit->NewChangeId(), 0);
  full->L2R_TriggerId(full->NewChangeId(), 0);
  RunningModeFlags::exportedProgram = saved;
  EXPECT_EQ(view.codes, (std::vector<int>{9, 14, 13, 999, 5}));
  // The view is a local object, so the engine must drop its pointer before the view goes out of
  // scope.
  engine.m_pView = nullptr;
}

TEST_F(Redraws, ShowCursorLowersTheCounterOnce) {
  CInst* sc = Make(329);
  Source* b = MakeSource({ConnType::Boolean, ConnType::Boolean});
  Link(b, 0, sc, 0);
  Link(b, 1, sc, 1);
  // The display count may start at any value, so the checks are relative to it.
  const int before = qv::CursorDisplayCount();
  b->m_bools[0] = false;
  sc->L2R_TriggerId(sc->NewChangeId(), 0);
  // Hiding twice must lower the count once; otherwise the single show below would not bring it
  // back to the start.
  sc->L2R_TriggerId(sc->NewChangeId(), 0);
  EXPECT_EQ(qv::CursorDisplayCount(), before - 1);
  b->m_bools[0] = true;
  sc->L2R_TriggerId(sc->NewChangeId(), 0);
  EXPECT_EQ(qv::CursorDisplayCount(), before);
}

TEST_F(Redraws, Ticker40TicksInCreationOrderAndDriverFollowsTheList) {
  CInst* t1 = Make(459);
  CInst* t2 = Make(459);
  ASSERT_NE(CInstTicker40::Driver(), nullptr);
  Sink* s = MakeSink(2);
  Link(t1, 0, s, 0);
  Link(t2, 0, s, 1);
  // An advance of 25 yields exactly one tick per ticker, with the one created first ahead.
  timers->Advance(25);
  EXPECT_EQ(s->events, (std::vector<std::string>{"t0", "t1"}));
  // The driver exists while at least one ticker runs: it is gone after both stop and returns with
  // the next Start.
  t1->Stop();
  t2->Stop();
  EXPECT_EQ(CInstTicker40::Driver(), nullptr);
  t1->Start();
  EXPECT_NE(CInstTicker40::Driver(), nullptr);
  // Leaves no ticker running when the test ends.
  t1->Stop();
}
