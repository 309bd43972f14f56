// Flat plans of the trigger and float roads through chains of simple components.
//
// A trigger wave that enters a chain of stateless two-input float components (each one's
// output 0 the sole link into the next one's input) and the float pull that comes back
// through such a chain are run as loops over a list of hops made once per wiring epoch,
// instead of one nested call per component. A plan does, hop for hop, what the connectors'
// roads do (the loop guard's counters and frozen flags, the pass-on rule's change ids, the
// wiring checks after every call that may change the wiring); anything outside its model (a
// component of another kind, several links, a stream bridge, a guard that trips, a changed
// wiring) is left to the ordinary road at that point.
//
// Component families declare which of their classes fit the model (by exact dynamic type):
//   RegisterFloat2Role: the trigger is CInstPassOn's rule (passed on through output 0 once
//       per change id, whatever the input) and a float pull of output 0 answers
//       combine(input 0's float sum, input 1's float sum), input 0 pulled first, with input
//       1's sole link taken before input 0's pull (PullInputFloats01).
//   RegisterFloatBoxRole: a float pull answers *value after this rule: an id equal to
//       *lastPullId, or to *lastSentId, or outside a multi-send (the engine's count is 0)
//       stores the id in *lastPullId and answers *value; any other pull takes the
//       component's own R2L_GetFloat.
#pragma once
#include <cstdint>
#include <typeinfo>

class CInst;

using Float2Combine = float (*)(float a, float b);
struct FloatBoxFields {
  float* value;
  int32_t* lastPullId;
  const int32_t* lastSentId;
};
using FloatBoxFieldsFn = FloatBoxFields (*)(CInst* box);

// Registration (static initialisers of the component libraries); answers true.
bool RegisterFloat2Role(const std::type_info& type, Float2Combine combine);
bool RegisterFloatBoxRole(const std::type_info& type, FloatBoxFieldsFn fields);

// The roles of a component (null when its exact type has none).
Float2Combine Float2RoleOf(CInst* c);
FloatBoxFieldsFn FloatBoxRoleOf(CInst* c);

class CLink;
struct TriggerPlan;
struct PullPlan;
// Run from CLink::PassTrigger when the link's end is a Float2 component, and from
// CLink::GetFloat when its start is one (the plan is made or made again as needed).
void RunTriggerPlan(CLink* entry, int changeId);
float RunPullPlan(CLink* entry, int changeId);
// Called by ~CLink: a plan that is running is freed when its run ends.
void ReleasePlans(CLink* link);
