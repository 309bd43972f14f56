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
