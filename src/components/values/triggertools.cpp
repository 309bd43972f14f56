// Trigger tools: boolean edges to triggers, Float to Trigger, Trigger Div, Trigger Blocker,
// Counter Advanced, Int Loop and the Crash test component's choice list.
#include <cstdint>
#include <string>

#include "core/factory.h"
#include "components/values/pinops.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "platform/archive.h"

using values::PullBool;
using values::PullFloat;
using values::PullInt;
using values::HasLinks;
using values::SendOn;


// Bool to True Trigger (edge true) and Bool to False Trigger (edge false).
template <bool kEdge>
class CInstBoolToTriggerT : public CInst {
 public:
  using CInst::CInst;
  // The new value is stored on every trigger, fired or not, so m_state is the value pulled last.
  // It is stored before the send, so a trigger that comes back during the send compares with the
  // new value.
  void L2R_TriggerId(int id, int) override {
    const bool b = PullBool(this, 0, id);
    // Only a change into kEdge fires. With kEdge true, the values false, true, true, false, true
    // send at the second and the fifth.
    const bool fire = m_state != kEdge && b == kEdge;
    m_state = b;
    if (fire) SendOn(this, 0, id);
  }
  void SaveProperties(qv::CArchive& ar) override { ar << uint8_t(m_state ? 1 : 0); }
  void LoadProperties(qv::CArchive& ar, int v) override {
    // Records up to version 39 have no state byte, so nothing may be read from them here.
    if (v > 39) {
      uint8_t b = 0;
      ar >> b;
      m_state = b != 0;
    }
  }
  // Starts as false, so the False edge needs to see a True before its first send.
  bool m_state = false;
};

class CInstBoolToTriggerUp : public CInstBoolToTriggerT<true> {
 public:
  using CInstBoolToTriggerT::CInstBoolToTriggerT;
  std::string GetTypeName() override { return "Bool to True Trigger"; }
  std::string GetHelpText() override { return "Sends a trigger when a boolean value changes from False to True"; }
};

class CInstBoolToTriggerDown : public CInstBoolToTriggerT<false> {
 public:
  using CInstBoolToTriggerT::CInstBoolToTriggerT;
  std::string GetTypeName() override { return "Bool to False Trigger"; }
  std::string GetHelpText() override { return "Sends a trigger when a boolean value changes from True to False"; }
};

// Sends one trigger for each trigger received, with the same id and without looking at the value;
// there is no once-per-id filter.
class CInstFloatToTrigger : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int) override { SendOn(this, 0, id); }
  std::string GetTypeName() override { return "Float to Trigger"; }
};

// Keeps no copy of the float: a reader gets the current input value at the moment it pulls.
class CInstFloatTrigStop : public CInst {
 public:
  using CInst::CInst;
  float R2L_GetFloat(int id, int) override { return PullFloat(this, 0, id); }
  std::string GetTypeName() override { return "Trigger Blocker"; }
  std::string GetHelpText() override {
    return "Prevents a change to a float value from propagating through a schematic";
  }
};

// Passes on one trigger out of every m_divisor that reach input 0. Input 1 supplies the divisor,
// and reading it also restarts the count.
class CInstTriggerDiv : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (in == 1) {
      ReadDivisor();
    } else if (in == 0) {
      // With a divisor of 3 the count goes 1, 2, 3 and the third trigger is sent. A divisor of 1,
      // 0 or below lets each trigger through. The count is cleared before the send, so triggers
      // that arrive during it belong to the next group.
      if (++m_count >= m_divisor) {
        m_count = 0;
        SendOn(this, 0, id);
      }
    }
  }
  void Init() override { ReadDivisor(); }
  void AdoptInputType(int in) override {
    if (in == 1) L2R_TriggerId(NewChangeId(), 1);
  }
  // Input 0 is left out because a trigger there is an event to be counted.
  bool WantsLinkChangeTrigger(int in) override { return in > 0; }
  std::string GetTypeName() override { return "Trigger Div"; }
  std::string GetHelpText() override { return "Divide the number of trigger events generated"; }

 private:
  void ReadDivisor() {
    m_divisor = PullInt(this, 1, NewChangeId());
    // A partly counted group is dropped, even when the divisor read is the same as before.
    m_count = 0;
  }
  int32_t m_divisor = 1;
  int32_t m_count = 0;
};

// Counts between m_min and m_max on triggers at input 0; input 1 goes back to m_start, and inputs
// 2 to 5 supply max, min, type and start. Output 0 reports a changed value, output 1 arrival at
// max and output 2 arrival at min. The limit outputs fire from inside the step, before output 0,
// with m_value already updated.
class CInstCounterUpDown : public CInst {
 public:
  using CInst::CInst;

  void L2R_TriggerId(int incoming, int in) override {
    int id = incoming;
    RenewChangeId(id);
    const int32_t old = m_value;
    bool send = false;
    switch (in) {
      case 0:
        Step(old);
        // Needed even for a type outside 0 to 2, where Step does nothing, and for a value that one
        // step did not bring up to min.
        if (m_value > m_max) m_value = m_max;
        if (m_value < m_min) m_value = m_min;
        send = true;
        break;
      case 1:
        m_value = m_start;
        // A reset that changes nothing is silent. When min and max are equal, only the min output
        // fires.
        if (old != m_start) {
          if (m_start == m_min) SendOn(this, 2, NewChangeId());
          else if (m_start == m_max) SendOn(this, 1, NewChangeId());
        }
        if (m_type == 2) m_up = true;
        send = true;
        break;
      case 2:
        // An unlinked max becomes one below the largest int32, and an unlinked start follows min.
        // The bounds must be current before Limit is applied to value and start.
        m_max = HasLinks(this, 2) ? PullInt(this, 2, NewChangeId()) : 2147483646;
        m_start = HasLinks(this, 5) ? PullInt(this, 5, NewChangeId()) : m_min;
        m_value = Limit(m_value);
        m_start = Limit(m_start);
        send = true;
        break;
      case 3:
        m_min = PullInt(this, 3, NewChangeId());
        // Read after m_min, which is the fallback for an unlinked start.
        m_start = HasLinks(this, 5) ? PullInt(this, 5, NewChangeId()) : m_min;
        m_value = Limit(m_value);
        m_start = Limit(m_start);
        send = true;
        break;
      case 4: m_type = PullInt(this, 4, NewChangeId()); break;
      // Changes only where the next reset goes; the current value stays and nothing is sent.
      case 5: m_start = Limit(HasLinks(this, 5) ? PullInt(this, 5, NewChangeId()) : m_min); break;
      default: break;
    }
    // A step at a limit leaves the value alone and therefore sends nothing here.
    if (send && m_value != old) SendOn(this, 0, id);
  }
  int32_t R2L_GetInt(int, int) override { return m_value; }
  void Init() override {
    // Does work only after an older record was loaded, since such a record lacks the four
    // settings. Min and max are pulled before start because Limit uses both.
    if (!m_needsInit) return;
    m_needsInit = false;
    m_max = PullInt(this, 2, NewChangeId());
    m_min = PullInt(this, 3, NewChangeId());
    m_type = PullInt(this, 4, NewChangeId());
    m_start = Limit(PullInt(this, 5, NewChangeId()));
  }
  void AdoptInputType(int in) override {
    // Inputs 0 and 1 are excluded, as running them would step or reset the counter.
    if (in >= 2 && in <= 5) L2R_TriggerId(NewChangeId(), in);
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  void SaveProperties(qv::CArchive& ar) override {
    // The order and widths must match LoadProperties, which reads the same six fields back.
    ar << m_value << uint8_t(m_up ? 1 : 0) << m_max << m_min << m_type << m_start;
  }
  void LoadProperties(qv::CArchive& ar, int v) override {
    uint8_t up = 1;
    ar >> m_value >> up;
    m_up = up != 0;
    if (v > 101) {
      ar >> m_max >> m_min >> m_type >> m_start;
    } else {
      m_needsInit = true;
      AddToSynthList();
    }
  }
  std::string GetTypeName() override { return "Counter Advanced"; }
  std::string GetHelpText() override {
    return "Advanced counter that allows you to set the range, start point and direction of counting";
  }

  bool m_needsInit = false;
  int32_t m_value = 0, m_min = 0, m_max = 0, m_type = 0;
  bool m_up = true;
  int32_t m_start = 0;

 private:
  // Raised to min, then lowered to max.
  int32_t Limit(int32_t v) const {
    if (v < m_min) v = m_min;
    if (v > m_max) v = m_max;
    return v;
  }
  void StepUp(int32_t old) {
    // With max 5, a value of 4 becomes 5 and fires output 1, while a value of 5 stays and fires
    // nothing. Adding only below max also rules out overflow.
    m_value = old < m_max ? int32_t(uint32_t(old) + 1u) : old;
    if (m_value > m_max) m_value = m_max;
    if (m_value == m_max && old != m_max) SendOn(this, 1, NewChangeId());
  }
  void StepDown(int32_t old) {
    m_value = old > m_min ? int32_t(uint32_t(old) - 1u) : old;
    if (m_value < m_min) m_value = m_min;
    if (m_value == m_min && old != m_min) SendOn(this, 2, NewChangeId());
  }
  void Step(int32_t old) {
    switch (m_type) {
      case 0: StepUp(old); break;
      case 1: StepDown(old); break;
      // Type 2 turns round at each limit: in the range 0 to 2, starting upwards from 0, the values
      // are 1, 2, 1, 0, 1.
      case 2:
        if (m_up) {
          StepUp(old);
          if (m_value == m_max) m_up = false;
        } else {
          StepDown(old);
          if (m_value == m_min) m_up = true;
        }
        break;
      default: break;
    }
  }
};

// Runs the whole loop inside the Start trigger on input 2: for each integer, outputs 0 and 1 fire
// in that order, and output 2 fires once at the end. Readers pull the current integer during those
// sends.
class CInstIntLoop : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (in != 2 || m_running) return;  // a Start from inside the running loop starts nothing
    m_running = true;
    m_noLimit = PullBool(this, 3, id);
    // The sum first + n is formed in 64 bits, so the end of the range cannot overflow. A count of
    // 3 from 5 gives 5, 6, 7; a count of 0 or below skips the loop, yet output 2 still fires.
    const int64_t n = PullInt(this, 0, NewChangeId());
    const int64_t first = PullInt(this, 1, NewChangeId());
    int64_t k = 0;
    for (int64_t v = first; v < first + n; ++v, ++k) {
      m_value = int32_t(v);
      SendOn(this, 0, NewChangeId());
      SendOn(this, 1, NewChangeId());
      // Without the flag from input 3 the loop ends after 1000 iterations, as k starts at 0.
      if (k == 999 && !m_noLimit) break;
    }
    SendOn(this, 2, NewChangeId());
    // Cleared after the final send, so a Start triggered by output 2 is ignored too.
    m_running = false;
  }
  int32_t R2L_GetInt(int, int) override { return m_value; }
  std::string GetTypeName() override { return "Int Loop"; }
  std::string GetHelpText() override {
    return "Loops over N integers in integer steps, starting with First, sending a trigger on each iteration";
  }

 private:
  int32_t m_value = 0;
  bool m_running = false;
  bool m_noLimit = false;
};

// Only looks up a name for the chosen number and passes a trigger on; no fault is raised.
class CInstCrash : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    m_type = PullInt(this, 0, id);
    static const char* const kNames[] = {"Illegal Write", "Illegal Read", "Illegal read in C run time",
                                         "Illegal code read - jump to address zero", "Divide by zero",
                                         "Access violation"};
    // Choices count from 1, so 3 picks the third name. Other numbers keep the previous name, and
    // the trigger is still sent.
    if (m_type >= 1 && m_type <= 6) m_name = kNames[m_type - 1];
    SendOn(this, 0, NewChangeId());
  }
  std::string R2L_GetString(int, int, void*) override { return m_name; }
  std::string GetTypeName() override { return "Crash"; }

 private:
  int32_t m_type = 0;
  std::string m_name;
};

QV_REGISTER_COMPONENT(CInstBoolToTriggerUp, 197);
QV_REGISTER_COMPONENT(CInstBoolToTriggerDown, 198);
QV_REGISTER_COMPONENT(CInstFloatToTrigger, 37);
QV_REGISTER_COMPONENT(CInstTriggerDiv, 231);
QV_REGISTER_COMPONENT(CInstFloatTrigStop, 67);
QV_REGISTER_COMPONENT(CInstCounterUpDown, 257);
QV_REGISTER_COMPONENT(CInstIntLoop, 272);
QV_REGISTER_COMPONENT(CInstCrash, 204);

