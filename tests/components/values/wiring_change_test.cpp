// Trigger waves and float pulls through a chain of Float Add components while the wiring
// changes between waves and during them (links added and removed, a second link on an input
// or an output, a link added by a receiver during the send or by a producer during the pull,
// connector index and type changes, a stream bridge, a component deleted, a feedback loop).
// Every wave's result is checked against the sum worked out here, or, for the loop, against
// the same graph made of components that take the connectors' own roads.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/hopplan.h"
#include "values_fixture.h"

using namespace valuestest;

namespace {

constexpr int kFloatAdd = 59;

// Pulls input 0 on every trigger; records the id, the input index and the value.
class PullSink : public CInst {
 public:
  PullSink(CInstCustom* parent, CSymbol* symbol) : CInst(nullptr, parent, symbol, 0, 0) {}
  void L2R_TriggerId(int changeId, int in) override {
    ids.push_back(changeId);
    ins.push_back(in);
    last = Input(0)->GetFloat(changeId);
    if (onTrigger) onTrigger();
  }
  std::vector<int> ids, ins;
  float last = 0;
  std::function<void()> onTrigger;
};

// A value source whose pull may run a step first (once).
class StepSource : public ValueComp {
 public:
  using ValueComp::ValueComp;
  float R2L_GetFloat(int id, int out) override {
    if (onPull) {
      auto f = std::move(onPull);
      onPull = nullptr;
      f();
    }
    return ValueComp::R2L_GetFloat(id, out);
  }
  std::function<void()> onPull;
};

// Float Add over the connectors' own roads (input and output objects, their link lists).
class ConnectorAdd : public CInst {
 public:
  ConnectorAdd(CInstCustom* parent, CSymbol* symbol) : CInst(nullptr, parent, symbol, 0, 0) {}
  void L2R_TriggerId(int id, int) override {
    if (id == m_lastChangeId) return;
    m_lastChangeId = id;
    Output(0)->Send(id);
  }
  float R2L_GetFloat(int id, int) override { return Input(0)->GetFloat(id) + Input(1)->GetFloat(id); }
};

class WiringChange : public Bench {
 public:  // the table's changes use them
  using Bench::Link;
  using Bench::Unlink;
  // n Float Adds in a chain (output 0 into input 0 of the next), source k (value k + 1) into
  // input 1 of Add k, the head source into input 0 of Add 0, a pulling sink after the last.
  void Build(int n) {
    head = NewSource(0.0f);
    for (int k = 0; k < n; ++k) {
      adds.push_back(Make(kFloatAdd));
      ones.push_back(NewSource(float(k + 1)));
      inLinks.push_back(Link(ones.back(), 0, adds.back(), 1));
      chainLinks.push_back(k == 0 ? Link(head, 0, adds[0], 0) : Link(adds[size_t(k) - 1], 0, adds.back(), 0));
    }
    sink = NewSink();
    Link(adds.back(), 0, sink, 0);
  }
  StepSource* NewSource(float f) {
    auto* s = new StepSource(Handle(), coretest::KeepSymbol(coretest::MakeSymbol(9000, {}, {ConnType::Float})));
    mod->AddChild(s);
    s->f = f;
    return s;
  }
  PullSink* NewSink() {
    auto* s = new PullSink(Handle(), coretest::KeepSymbol(coretest::MakeSymbol(9002, {ConnType::Float}, {})));
    mod->AddChild(s);
    return s;
  }
  // One wave from the head source with value v: its id, and the sink's value.
  float Wave(float v) {
    head->f = v;
    lastId = head->NewChangeId();
    head->Output(0)->Send(lastId);
    return sink->last;
  }
  // v plus the sources of Adds from..n-1.
  float Sum(float v, size_t from = 0) {
    for (size_t k = from; k < adds.size(); ++k) v += ones[k]->f;
    return v;
  }
  void Delete(CInst* c) {
    auto& ch = mod->m_children;
    ch.erase(std::remove(ch.begin(), ch.end(), c), ch.end());
    delete c;
  }

  StepSource* head = nullptr;
  std::vector<CInst*> adds;
  std::vector<StepSource*> ones;
  std::vector<CLink*> inLinks, chainLinks;
  PullSink* sink = nullptr;
  int lastId = 0;
};

// A change made after a first wave, and what the next two waves give (the second one shows
// that the changed wiring stays in force).
struct ChangeCase {
  const char* name;
  std::function<float(WiringChange&)> change;  // makes the change; answers the expected sum for head 5
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class WiringChangeTable : public WiringChange, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(WiringChangeTable, WavesAfterTheChangeGiveItsSum) {
  Build(6);
  EXPECT_EQ(Wave(3.0f), Sum(3.0f));
  const float expected = GetParam().change(*this);
  EXPECT_EQ(Wave(5.0f), expected) << GetParam().name;
  EXPECT_EQ(sink->ids.back(), lastId);
  EXPECT_EQ(Wave(5.0f), expected) << GetParam().name << " (again)";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WiringChangeTable,
    ::testing::Values(
        ChangeCase{"second link into input 0",
                   [](WiringChange& t) {
                     t.Link(t.NewSource(100.0f), 0, t.adds[2], 0);
                     return t.Sum(5.0f) + 100.0f;
                   }},
        ChangeCase{"second link into input 1",
                   [](WiringChange& t) {
                     t.Link(t.NewSource(0.25f), 0, t.adds[4], 1);
                     return t.Sum(5.0f) + 0.25f;
                   }},
        ChangeCase{"source link removed",
                   [](WiringChange& t) {
                     t.Unlink(t.inLinks[3]);
                     return t.Sum(5.0f) - t.ones[3]->f;
                   }},
        ChangeCase{"chain relinked past two components",
                   [](WiringChange& t) {
                     t.Unlink(t.chainLinks[2]);
                     t.Link(t.head, 0, t.adds[2], 0);  // the head now feeds Add 0 and Add 2
                     return t.Sum(5.0f, 2);
                   }},
        ChangeCase{"source output turned Int",
                   [](WiringChange& t) {
                     t.ones[1]->i = 40;
                     t.ones[1]->Output(0)->SetGenericType(ConnType::Int);
                     return t.Sum(5.0f) - t.ones[1]->f + 40.0f;
                   }},
        ChangeCase{"component in the middle deleted",
                   [](WiringChange& t) {
                     // Add 3 goes: Add 4's input 0 has no link; the wave ends at Add 2.
                     t.Delete(t.adds[3]);
                     t.Link(t.adds[2], 0, t.adds[4], 0);
                     t.adds[3] = nullptr;
                     return 5.0f + 1 + 2 + 3 + 5 + 6;
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) {
      std::string s = i.param.name;
      for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

TEST_F(WiringChange, AMovedInputIndexReachesTheReceiver) {
  Build(2);
  Wave(1.0f);
  EXPECT_EQ(sink->ins.back(), 0);
  sink->Input(0)->SetIndex(3);
  EXPECT_EQ(Wave(1.0f), Sum(1.0f));
  EXPECT_EQ(sink->ins.back(), 3);
}

TEST_F(WiringChange, ASecondOutputLinkGetsTheSameWaveInLinkOrder) {
  Build(4);
  PullSink* second = NewSink();
  Link(adds[3], 0, second, 0);
  std::vector<int> order;
  sink->onTrigger = [&] { order.push_back(1); };
  second->onTrigger = [&] { order.push_back(2); };
  Wave(2.0f);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(second->ids, (std::vector<int>{lastId}));
  EXPECT_EQ(second->last, Sum(2.0f));
}

TEST_F(WiringChange, ALinkAddedByTheReceiverDuringTheSendGetsThatSend) {
  Build(3);
  PullSink* late = NewSink();
  // The first receiver links Add 2's output (which had one link) to another sink.
  sink->onTrigger = [&] {
    sink->onTrigger = nullptr;
    Link(adds[2], 0, late, 0);
  };
  Wave(4.0f);
  EXPECT_EQ(late->ids, (std::vector<int>{lastId}));
  EXPECT_EQ(late->last, Sum(4.0f));
  Wave(6.0f);
  EXPECT_EQ(late->ids.size(), 2u);
  EXPECT_EQ(late->last, Sum(6.0f));
}

TEST_F(WiringChange, ALinkAddedByTheProducerDuringThePullIsSummedInThatPull) {
  Build(3);
  StepSource* extra = NewSource(1000.0f);
  // Source 1, pulled through Add 1's input 1 (its only link), first links another source
  // into that input: the input's sum goes on over the new link.
  ones[1]->onPull = [&] { Link(extra, 0, adds[1], 1); };
  EXPECT_EQ(Wave(1.0f), Sum(1.0f) + 1000.0f);
  EXPECT_EQ(Wave(1.0f), Sum(1.0f) + 1000.0f);
}

TEST_F(WiringChange, ABridgeMadeOnAnOutputTakesTheSentValue) {
  Build(3);
  Wave(1.0f);
  StreamBridge* b = adds[1]->Output(0)->EnsureStreamBridge();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Wave(7.0f), Sum(7.0f));
  EXPECT_EQ(b->value, 7.0f + 1 + 2);  // Add 1's value in that wave
  EXPECT_EQ(sink->ids.back(), lastId);
}

// A feedback loop (the last Add's output also into Add 0's input 1) pulled until the loop
// guard stops it: the Float Adds give what components over the connectors' roads give.
TEST_F(WiringChange, AFeedbackLoopGivesWhatTheConnectorRoadsGive) {
  auto run = [&](bool connectorRoads) {
    adds.clear();
    ones.clear();
    inLinks.clear();
    chainLinks.clear();
    mod = std::make_unique<TestModule>(synth.get());
    head = NewSource(0.0f);
    CSymbol* addSym = coretest::KeepSymbol(
        coretest::MakeSymbol(9003, {ConnType::Float, ConnType::Float}, {ConnType::Float}));
    for (int k = 0; k < 3; ++k) {
      CInst* a = connectorRoads ? mod->Add<ConnectorAdd>(addSym) : Make(kFloatAdd);
      adds.push_back(a);
      if (k > 0) {
        ones.push_back(NewSource(float(k)));
        Link(ones.back(), 0, a, 1);
      }
      Link(k == 0 ? static_cast<CInst*>(head) : adds[size_t(k) - 1], 0, a, 0);
    }
    CLink* loop = Link(adds[2], 0, adds[0], 1);
    sink = NewSink();
    Link(adds[2], 0, sink, 0);
    std::vector<float> results;
    for (float v : {1.0f, 2.0f}) results.push_back(Wave(v));
    results.push_back(float(loop->m_pullDepth));
    results.push_back(float(loop->m_flags & CLink::kFrozen));
    return results;
  };
  const std::vector<float> mine = run(false);
  const std::vector<float> roads = run(true);
  EXPECT_EQ(mine, roads);
  EXPECT_NE(mine[0], 0.0f);
}

// ---- Chains run as flat plans against the same chains over the connectors' roads.
//
// A chain of n Float Adds (a Float box into every input 1, its value set through the box's own
// input), a head source and a pulling sink; a case changes the graph and hooks the sink's
// trigger or the head's pull, then runs three waves. The same graph built of ConnectorAdds
// must leave the same trace: the sinks' ids, input indices and values, every link's guard
// counters and frozen flags, every Add's last change id and every box's value.
class PlanRoads : public WiringChange {
 public:
  CInst* NewAdd(bool roads) {
    static CSymbol* addSym = coretest::KeepSymbol(
        coretest::MakeSymbol(9003, {ConnType::Float, ConnType::Float}, {ConnType::Float}));
    return roads ? mod->Add<ConnectorAdd>(addSym) : Make(kFloatAdd);
  }
  void BuildBoxes(int n, bool roads, int foreign) {
    synth = std::make_unique<CSynth>();
    mod = std::make_unique<TestModule>(synth.get());
    adds.clear();
    boxes.clear();
    inLinks.clear();
    chainLinks.clear();
    head = NewSource(0.0f);
    for (int k = 0; k < n; ++k) {
      adds.push_back(NewAdd(roads || k == foreign));
      CInst* box = Make(11);
      StepSource* feed = NewSource(float(k + 1) * 0.5f);
      Link(feed, 0, box, 0);
      feed->Output(0)->Send(feed->NewChangeId());
      boxes.push_back(box);
      inLinks.push_back(Link(box, 0, adds.back(), 1));
      chainLinks.push_back(k == 0 ? Link(head, 0, adds[0], 0) : Link(adds[size_t(k) - 1], 0, adds.back(), 0));
    }
    sink = NewSink();
    Link(adds.back(), 0, sink, 0);
  }
  std::vector<float> Trace(const std::vector<PullSink*>& sinks) {
    std::vector<float> t;
    for (PullSink* s : sinks) {
      t.push_back(float(s->ids.size()));
      for (size_t i = 0; i < s->ids.size(); ++i) t.insert(t.end(), {float(s->ids[i]), float(s->ins[i])});
      t.push_back(s->last);
    }
    for (CLink* l : mod->m_links) t.insert(t.end(), {float(l->m_pushDepth), float(l->m_pullDepth), float(l->m_flags)});
    for (CInst* a : adds) t.push_back(a ? float(a->m_lastChangeId) : -2.0f);
    for (CInst* b : boxes) t.push_back(b->R2L_GetFloat(-7, 0));
    return t;
  }
  std::vector<CInst*> boxes;
  std::vector<PullSink*> extraSinks;
  int nesting = 0;
  std::function<void()> hook;
};

struct PlanCase {
  const char* name;
  int n;
  int foreign;  // index of an Add that takes the connectors' roads in both graphs (-1: none)
  std::function<void(PlanRoads&)> setup;
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanTable : public PlanRoads, public ::testing::WithParamInterface<PlanCase> {
 public:
  std::vector<float> Run(bool roads) {
    extraSinks.clear();
    nesting = 0;
    BuildBoxes(GetParam().n, roads, GetParam().foreign);
    GetParam().setup(*this);
    for (float v : {1.0f, 2.5f, -4.0f}) Wave(v);
    std::vector<PullSink*> sinks{sink};
    sinks.insert(sinks.end(), extraSinks.begin(), extraSinks.end());
    return Trace(sinks);
  }
};

TEST_P(PlanTable, GivesWhatTheConnectorRoadsGive) {
  const std::vector<float> planned = Run(false);
  const std::vector<float> roads = Run(true);
  EXPECT_EQ(planned, roads) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PlanTable,
    ::testing::Values(
        PlanCase{"plain chain", 40, -1, [](PlanRoads&) {}},
        PlanCase{"chain longer than one plan, entered at every box", 700, -1,
                 [](PlanRoads& t) {
                   for (CInst* b : t.boxes) b->Output(0)->Send(t.head->NewChangeId());
                 }},
        PlanCase{"component of another kind in the chain", 12, 5, [](PlanRoads&) {}},
        PlanCase{"output in the middle feeding two links", 10, -1,
                 [](PlanRoads& t) {
                   // Add 3 also feeds box 6's input: a multi-send, box 6 takes that value.
                   t.Link(t.adds[3], 0, t.boxes[6], 0);
                 }},
        PlanCase{"chain end feeding two links", 8, -1,
                 [](PlanRoads& t) {
                   t.extraSinks.push_back(t.NewSink());
                   t.Link(t.adds[7], 0, t.extraSinks[0], 0);
                 }},
        PlanCase{"receiver rewires during the send", 10, -1,
                 [](PlanRoads& t) {
                   t.extraSinks.push_back(t.NewSink());
                   t.sink->onTrigger = [&t] {
                     t.sink->onTrigger = nullptr;
                     t.Link(t.adds[2], 0, t.extraSinks[0], 0);
                     t.Unlink(t.inLinks[6]);
                     t.Link(t.boxes[6], 0, t.adds[1], 0);
                   };
                 }},
        PlanCase{"producer rewires during the pull", 10, -1,
                 [](PlanRoads& t) {
                   t.head->onPull = [&t] {
                     t.Link(t.NewSource(100.0f), 0, t.adds[3], 0);
                     t.Link(t.NewSource(1000.0f), 0, t.adds[5], 1);
                   };
                 }},
        PlanCase{"box values changed between waves without a trigger", 12, -1,
                 [](PlanRoads& t) {
                   // The plan reads the boxes' fields live: what a box holds now is summed.
                   t.sink->onTrigger = [&t] {
                     ++t.nesting;
                     for (size_t k : {size_t(2), size_t(7), size_t(11)})
                       *FloatBoxRoleOf(t.boxes[k])(t.boxes[k]).value = float(t.nesting * 10 + int(k));
                   };
                 }},
        PlanCase{"box link deleted during the pull", 12, -1,
                 [](PlanRoads& t) {
                   // The head's pull drops box 4's link (and, on the next wave, box 9's).
                   t.hook = [&t] {
                     const size_t k = t.nesting++ == 0 ? 4 : 9;
                     if (t.nesting <= 2) t.Unlink(t.inLinks[k]);
                     t.head->onPull = t.hook;
                   };
                   t.head->onPull = t.hook;
                 }},
        PlanCase{"trigger guard trips inside the chain", 30, -1,
                 [](PlanRoads& t) {
                   // Every delivery to the sink sends a fresh wave from the head again.
                   t.sink->onTrigger = [&t] {
                     if (++t.nesting > 60) return;
                     t.head->Output(0)->Send(t.head->NewChangeId());
                   };
                 }},
        PlanCase{"pull guard trips inside the chain", 30, -1,
                 [](PlanRoads& t) {
                   // The head's pull pulls the sink's input again, until the guard stops it.
                   t.hook = [&t] {
                     if (++t.nesting > 60) return;
                     t.head->onPull = t.hook;
                     (void)t.sink->Input(0)->GetFloat(t.lastId);
                   };
                   t.head->onPull = t.hook;
                 }}),
    [](const ::testing::TestParamInfo<PlanCase>& i) {
      std::string s = i.param.name;
      for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return s;
    });

}  // namespace
