// Flat plans of the trigger and float roads: the role registry, the making of plans and
// their runs. Each run does what the nested calls of the connectors' roads would do, in
// their order; the comments name the step of the ordinary road each part stands for.
#include "core/hopplan.h"
#include "core/hopplan_ops.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/quietrelinks.h"
#include "core/synth.h"

namespace {

// Roles by exact dynamic type.
template <class Fn>
struct RoleTable {
  bool Add(const std::type_info& type, Fn fn) {
    entries.push_back({&type, fn});
    WiringChanged();  // links take the roles again
    return true;
  }
  Fn Of(CInst* c) const {
    if (!c) return nullptr;
    const std::type_info& t = typeid(*c);
    for (const auto& e : entries)
      if (*e.first == t) return e.second;
    return nullptr;
  }
  std::vector<std::pair<const std::type_info*, Fn>> entries;
};
RoleTable<Float2Combine>& Float2Roles() {
  static RoleTable<Float2Combine> t;
  return t;
}
RoleTable<FloatBoxFieldsFn>& BoxRoles() {
  static RoleTable<FloatBoxFieldsFn> t;
  return t;
}

}  // namespace

float Float2Sum(float a, float b) { return a + b; }

bool RegisterFloat2Role(const std::type_info& type, Float2Combine combine) { return Float2Roles().Add(type, combine); }
bool RegisterFloatBoxRole(const std::type_info& type, FloatBoxFieldsFn fields) { return BoxRoles().Add(type, fields); }
Float2Combine Float2RoleOf(CInst* c) { return Float2Roles().Of(c); }
FloatBoxFieldsFn FloatBoxRoleOf(CInst* c) { return BoxRoles().Of(c); }

// ------------------------------------------------------------------------------------------
// Plans

// What both plans share: the epoch they were made at, and a count of the runs in progress
// (a plan that is replaced or whose link goes while it runs is freed by its last run).
struct PlanBase {
  uint64_t epoch = 0;
  int running = 0;
  bool orphaned = false;
};

// hops[k].link delivers the wave to hops[k].comp (a Float2 component); hops[k + 1].link is
// hops[k].comp's sole output-0 link. The last component's send takes the ordinary road.
struct TriggerPlan : PlanBase {
  struct Hop {
    CLink* link;
    CInst* comp;
  };
  std::vector<Hop> hops;
};

// levels[j].pull is pulled for levels[j].comp's float (a Float2 component's output);
// levels[j + 1].pull is levels[j].comp's sole input-0 link. The last component's input 0
// takes the ordinary road: through bottom (its sole input-0 link) or, without one, the input.
struct PullPlan : PlanBase {
  struct Level {
    CLink* pull;
    CInst* comp;
    Float2Combine combine;
    CLink* in1;  // comp's sole input-1 link when the plan was made (null: none or several)
    // in1's start as a float box (box null: the link's own pull)
    CInst* box;
    FloatBoxFields boxFields;
  };
  std::vector<Level> levels;
  // What the descent and the common ascent read of each level, packed (two levels a cache
  // line): hot[j] is levels[j]'s pull, in1 and box fields (value null: no box).
  struct alignas(32) Hot {
    CLink* pull;
    CLink* in1;
    float* value;
    int32_t* lastPullId;
  };
  std::vector<Hot> hot;
  CLink* bottom = nullptr;
  CInst* firstBox = nullptr;  // the first level's box that has one
  bool allSums = true;        // every level's combination is Float2Sum
};

namespace {

// The most hops or levels one plan holds. A plan is kept per entry link and holds the chain
// after it, so a long chain entered at many links (a box on every input 1) would hold its
// length squared; past this length the last component takes the ordinary road, which
// enters the next link's own plan.
constexpr size_t kMaxPlanLength = 256;

template <class Plan>
void Retire(Plan* p) {
  if (!p) return;
  if (p->running > 0) p->orphaned = true;
  else delete p;
}

// The link's plan, made again when the epoch has moved since it was made.
template <class Plan, class Make>
Plan* CurrentPlan(Plan*& slot, uint64_t epoch, Make make) {
  if (!slot || slot->epoch != epoch) {
    Retire(slot);
    slot = make();
  }
  return slot;
}

template <class Plan>
struct RunHold {
  explicit RunHold(Plan* p) : plan(p) { ++plan->running; }
  ~RunHold() {
    if (--plan->running == 0 && plan->orphaned) delete plan;
  }
  Plan* plan;
};

// The chain after a trigger link whose end is a Float2 component.
TriggerPlan* MakeTriggerPlan(CLink* entry) {
  auto* plan = new TriggerPlan();
  plan->epoch = WiringEpoch();
  std::unordered_set<CInst*> seen;
  CLink* l = entry;
  for (;;) {
    if (l->m_wiringSeen != WiringEpoch()) l->RefreshEnds();
    CInst* c = l->m_endOwner;
    if (!l->m_pEnd || !l->m_endIsFloat2 || !seen.insert(c).second) break;
    plan->hops.push_back({l, c});
    CLink* next = c->SoleOutput0Link();
    if (!next || plan->hops.size() >= kMaxPlanLength) break;
    l = next;
  }
  return plan;
}

// The chain below a float link whose start is a Float2 component.
PullPlan* MakePullPlan(CLink* entry) {
  auto* plan = new PullPlan();
  plan->epoch = WiringEpoch();
  std::unordered_set<CInst*> seen;
  CInstCustom* boxParent = nullptr;
  CLink* p = entry;
  for (;;) {
    CInst* c = p->m_startOwner;
    seen.insert(c);
    PullPlan::Level level{p, c, Float2RoleOf(c), c->SoleInputLink(1), nullptr, {}};
    if (CLink* q = level.in1) {
      if (q->m_wiringSeen != WiringEpoch()) q->RefreshEnds();
      if (q->m_pStart && q->m_startIsFloat) {
        FloatBoxFieldsFn f = FloatBoxRoleOf(q->m_startOwner);
        if (f && !boxParent) boxParent = q->m_startOwner->m_pParent;
        if (f && q->m_startOwner->m_pParent == boxParent) {  // one engine for the plan's boxes
          level.box = q->m_startOwner;
          level.boxFields = f(level.box);
          if (!plan->firstBox) plan->firstBox = level.box;
        }
      }
    }
    plan->levels.push_back(level);
    plan->hot.push_back({level.pull, level.in1, level.box ? level.boxFields.value : nullptr,
                         level.box ? level.boxFields.lastPullId : nullptr});
    if (level.combine != &Float2Sum) plan->allSums = false;
    CLink* next = c->SoleInputLink(0);
    if (!next) break;
    if (next->m_wiringSeen != WiringEpoch()) next->RefreshEnds();
    if (!next->m_startIsFloat2 || seen.count(next->m_startOwner) || plan->levels.size() >= kMaxPlanLength) {
      plan->bottom = next;
      break;
    }
    p = next;
  }
  return plan;
}

// The hot loops of the runs are leaf functions, so that whatever they keep from hop to hop
// stays in registers: inlined among the runs' calls, the compiler kept bounds and even the
// running sum on the stack, read (and for the sum written) again every hop, and a sum kept
// there made the whole walk half as slow again.

// The common hops of a trigger descent from hop k on: the link's guard neither trips nor
// changes a flag and the component has not had the id. Each one's counter is raised and its
// id taken; answers the first hop that is not common (n when none), untouched.
[[gnu::noinline]] size_t RaiseCommonHops(const TriggerPlan::Hop* hops, size_t k, size_t n, int changeId,
                                         int32_t limit) {
  for (; k < n; ++k) {
    CLink* l = hops[k].link;
    CInst* c = hops[k].comp;
    const int16_t depth = static_cast<int16_t>(l->m_pushDepth + 1);
    if (depth >= limit || (l->m_flags & CLink::kFrozenOnPush) || c->m_lastChangeId == changeId) [[unlikely]]
      break;
    l->m_pushDepth = depth;
    c->m_lastChangeId = changeId;
  }
  return k;
}

// The first k hops' link counters lowered again, the last first.
[[gnu::noinline]] void LowerHops(const TriggerPlan::Hop* hops, size_t k) {
  while (k > 0) --hops[--k].link->m_pushDepth;
}

// The common levels of a pull descent from level j on: the link's guard neither trips nor
// changes a flag. Each one's counter is raised; answers the first level that is not common
// (n when none), untouched.
[[gnu::noinline]] size_t RaiseCommonPulls(const PullPlan::Hot* hot, size_t j, size_t n, int32_t limit) {
  for (; j < n; ++j) {
    CLink* p = hot[j].pull;
    const int16_t depth = static_cast<int16_t>(p->m_pullDepth + 1);
    if (depth >= limit || (p->m_flags & CLink::kFrozenOnPull)) [[unlikely]]
      break;
    p->m_pullDepth = depth;
  }
  return j;
}

// The rest of a trigger hop on the ordinary road (CLink::PassTrigger after the guard).
void DeliverTrigger(CLink* l, int changeId) {
  if (l->m_wiringSeen != WiringEpoch()) l->RefreshEnds();
  if (CInst* owner = l->m_endOwner) {
    NoteTriggerDelivery(owner, l->m_endIndex);
    owner->L2R_TriggerId(changeId, l->m_endIndex);
  }
}

// The rest of a float hop on the ordinary road (CLink::GetFloat's pull after the guard).
float PullStart(CLink* l, int changeId) {
  if (l->m_wiringSeen != WiringEpoch()) l->RefreshEnds();
  return l->m_startIsFloat ? l->m_startOwner->R2L_GetFloat(changeId, l->m_startIndex)
                           : l->m_pStart->GetFloat(changeId);
}

}  // namespace

void ReleasePlans(CLink* link) {
  Retire(link->m_triggerPlan);
  Retire(link->m_pullPlan);
  link->m_triggerPlan = nullptr;
  link->m_pullPlan = nullptr;
}

void RunTriggerPlan(CLink* entry, int changeId) {
  const uint64_t epoch = WiringEpoch();
  TriggerPlan* plan = CurrentPlan(entry->m_triggerPlan, epoch, [entry] { return MakeTriggerPlan(entry); });
  RunHold<TriggerPlan> hold(plan);
  const TriggerPlan::Hop* hops = plan->hops.data();
  const size_t n = plan->hops.size();
  if (n == 0) [[unlikely]] {  // not reached: the entry's end is a Float2 component
    DeliverTrigger(entry, changeId);
    return;
  }
  const LinkGuardSettings g = LinkGuard();
  // Down the chain: each hop is the link's guard, then the component's pass-on rule (CInstPassOn
  // through SendOutput0 into the next hop). k counts the hops whose link counter is raised.
  size_t k = 0;
  bool whole = true;
  for (;; ++k) {
    k = RaiseCommonHops(hops, k, n, changeId, g.limit);
    if (k == n) break;
    CLink* l = hops[k].link;
    const int16_t depth = ++l->m_pushDepth;
    const bool frozen = depth >= g.limit;
    if (frozen || (l->m_flags & CLink::kFrozenOnPush)) [[unlikely]] {
      l->SetFrozen(frozen, false);
      if (frozen && depth >= g.limit + g.allowance) {
        ++k;
        whole = false;
        break;
      }
      if (WiringEpoch() != epoch) {
        DeliverTrigger(l, changeId);
        ++k;
        whole = false;
        break;
      }
    }
    CInst* c = hops[k].comp;
    if (c->m_lastChangeId == changeId) {
      ++k;
      whole = false;
      break;
    }
    c->m_lastChangeId = changeId;
  }
  // The last component's send on the ordinary road (its link to a component of another kind,
  // several links, a bridge or none).
  if (whole) SendOutput0(hops[n - 1].comp, changeId);
  // Back up the chain: each link's counter, then the sending component's wiring check
  // (SendOutput0's finish when the wiring moved during the send). The epoch only grows, and
  // only the finishes can move it here: unmoved now, it stays so.
  if (WiringEpoch() == epoch) [[likely]] {
    LowerHops(hops, k);
    return;
  }
  while (k > 0) {
    --k;
    --hops[k].link->m_pushDepth;
    if (k > 0) FinishOutput0Send(hops[k - 1].comp, changeId);
  }
}

namespace {

// The ascent of a pull plan: one level as the ordinary road does it (PullInputFloats01 after
// input 0's pull answered v_in0), with what the run keeps between levels. The epoch only
// grows and only calls on the ordinary road can move it, or the guard settings or the
// engine's multi-send count: each is taken again after such a call.
struct Ascent {
  Ascent(PullPlan* p, int id, uint64_t e) : plan(p), changeId(id), epoch(e) { Called(); }
  void Called() {
    moved = WiringEpoch() != epoch;
    boxLimit = LinkGuard().limit - 1;
    quietKnown = false;
  }
  // No multi-send in the engine of the box's module (IsInsideMultiSend false); the boxes of
  // one plan share the module of the first (a component keeps its module while it has links).
  bool Quiet(CInst* box) {
    if (!quietKnown) {
      CSynth* s = box->GetSynth();
      quiet = s && s->m_multiSendDepth <= 0;
      quietKnown = true;
    }
    return quiet;
  }
  // Input 0 of the deepest component: its sole link's pull or, without one, the input's sum.
  float BottomInput0(CInst* c) {
    if (CLink* b = plan->bottom) {
      float a = 0.0f;
      a += b->GetFloat(changeId);
      Called();
      if (moved) a = FinishInputFloat(c, 0, changeId, a);
      Called();
      return a;
    }
    const float a = InputFloatOf(c, 0, changeId);
    Called();
    return a;
  }
  // One level after its input 0's link answered v (or, for the deepest, its input 0's sum).
  [[gnu::noinline]] float Level(const PullPlan::Level& lv, float v) {
    CInst* c = lv.comp;
    float a = 0.0f;
    if (&lv == &plan->levels.back() && !descentStopped) {
      a = v;  // BottomInput0's sum
    } else {
      a += v;
      if (moved) {
        a = FinishInputFloat(c, 0, changeId, a);
        Called();
      }
    }
    float b = 0.0f;
    CLink* q = lv.in1;
    if (!q || moved) {
      b = PullInputFloat(c, 1, changeId);
      Called();
    } else if (lv.box && q->m_pullDepth < boxLimit && !(q->m_flags & CLink::kFrozenOnPull) &&
               (changeId == *lv.boxFields.lastPullId || Quiet(lv.box) || changeId == *lv.boxFields.lastSentId)) {
      *lv.boxFields.lastPullId = changeId;
      b += *lv.boxFields.value;
    } else {
      b += q->GetFloat(changeId);
      Called();
      if (moved) {
        b = FinishInputFloat(c, 1, changeId, b);
        Called();
      }
    }
    const float r = lv.combine(a, b);
    --lv.pull->m_pullDepth;
    return r;
  }

  PullPlan* plan;
  int changeId;
  uint64_t epoch;
  bool moved = false;
  bool quietKnown = false;
  bool quiet = false;
  bool descentStopped = false;
  int32_t boxLimit = 0;
};

// The common levels of a pull plan's ascent, from level i - 1 up, while they hold (see
// RunPullPlan); answers the float and the first level that does not hold (i of the answer).
// kSums: every combination is Float2Sum, added here: (0 + v) + b is v + b, since b, a sum
// from 0.0, is never -0.0, so the running sum takes one addition per level.
struct AscentState {
  float v;
  size_t i;
};
template <bool kSums>
[[gnu::noinline]] AscentState FastAscent(const PullPlan::Level* levels, const PullPlan::Hot* hot, size_t i,
                                         float v, int changeId, int32_t boxLimit) {
  while (i > 0) {
    const PullPlan::Hot& h = hot[i - 1];
    CLink* q = h.in1;
    if (!h.value || q->m_pullDepth >= boxLimit || (q->m_flags & CLink::kFrozenOnPull)) [[unlikely]]
      break;
    --i;
    *h.lastPullId = changeId;
    float b = 0.0f;
    b += *h.value;
    if (kSums) {
      v += b;
    } else {
      float a = 0.0f;
      a += v;
      v = levels[i].combine(a, b);
    }
    --h.pull->m_pullDepth;
  }
  return {v, i};
}

}  // namespace

float RunPullPlan(CLink* entry, int changeId) {
  const uint64_t epoch = WiringEpoch();
  PullPlan* plan = CurrentPlan(entry->m_pullPlan, epoch, [entry] { return MakePullPlan(entry); });
  RunHold<PullPlan> hold(plan);
  const PullPlan::Level* levels = plan->levels.data();
  const size_t n = plan->levels.size();
  LinkGuardSettings g = LinkGuard();
  // Down the chain: each level's link guard (GuardedLinkPull) before its component's pull of
  // input 0. j counts the levels whose link counter is raised; v is the float the deepest
  // of them answers when the descent stops early.
  size_t j = 0;
  float v = 0.0f;
  bool bottom = true;
  for (;; ++j) {
    j = RaiseCommonPulls(plan->hot.data(), j, n, g.limit);
    if (j == n) break;
    CLink* p = levels[j].pull;
    ++p->m_pullDepth;
    const bool frozen = p->m_pullDepth >= g.limit;
    if (frozen || (p->m_flags & CLink::kFrozenOnPull)) [[unlikely]] {
      p->SetFrozen(frozen, true);
      if (frozen && p->m_pullDepth >= g.limit + g.allowance) {
        v = 0.0f;
        --p->m_pullDepth;
        bottom = false;
        break;
      }
      if (WiringEpoch() != epoch) {
        v = PullStart(p, changeId);
        --p->m_pullDepth;
        bottom = false;
        break;
      }
    }
  }
  // Up the chain: each component's input 0 (its sum goes on over links that came meanwhile),
  // input 1, the combination, and the link counter of its own pull. The deepest component
  // reached pulls its input 0 on the ordinary road when the descent reached the bottom.
  Ascent up{plan, changeId, epoch};
  up.descentStopped = !bottom;
  size_t i = j;
  if (bottom) {
    --i;
    v = up.Level(levels[i], up.BottomInput0(levels[i].comp));
  }
  // The common level: the wiring unmoved, no multi-send in the boxes' engine (read once while
  // no ordinary call came), input 1 a float box whose link guard would neither trip nor
  // change a flag; the box then only reads its fields. Any other level takes Ascent::Level,
  // the whole of the ordinary road's steps, after which the run's readings are taken again.
  CInst* const firstBox = plan->firstBox;
  while (i > 0) {
    if (!up.moved && firstBox && up.Quiet(firstBox)) {
      const AscentState s = plan->allSums ? FastAscent<true>(levels, plan->hot.data(), i, v, changeId, up.boxLimit)
                                          : FastAscent<false>(levels, plan->hot.data(), i, v, changeId, up.boxLimit);
      v = s.v;
      i = s.i;
      if (i == 0) break;
    }
    --i;
    v = up.Level(levels[i], v);
  }
  return v;
}
