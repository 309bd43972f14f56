// A scope in which inputs re-link without their trigger.
#pragma once

// Open while an edit only restores or regroups what was there (undo, redo, Make Module): no
// end sees a changed value, so CInstInput::ReLink adopts types and re-links streams but
// leaves out the trigger that makes a newly linked end read again, and nothing acts (saves,
// quits, opens a box, sends). Scopes nest; they count on the thread that edits.
class QuietRelinks {
 public:
  QuietRelinks();
  ~QuietRelinks();
  QuietRelinks(const QuietRelinks&) = delete;
  QuietRelinks& operator=(const QuietRelinks&) = delete;
  static bool Active();
};

class CInst;

// An observer of trigger deliveries to inputs (a component's L2R_TriggerId reached through a
// link, an input's TriggerId or a link change), for the tools that count what one cause made
// act; null (the default) costs one test per delivery.
using TriggerDeliveryObserver = void (*)(CInst* owner, int input);
void SetTriggerDeliveryObserver(TriggerDeliveryObserver observer);
extern TriggerDeliveryObserver g_triggerDeliveryObserver;
inline void NoteTriggerDelivery(CInst* owner, int input) {
  if (g_triggerDeliveryObserver) [[unlikely]]
    g_triggerDeliveryObserver(owner, input);
}
