// Switches, selectors and sample-and-hold: Select (a boolean picks one of two inputs),
// Switch (the output follows the input that changed last), Sample and Hold (a trigger
// samples and holds) in Int, Float and String forms, and Trigger Switch (a boolean gates
// triggers).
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
using values::PullString;
using values::SendOn;


// Triggers arrive through L2R_TriggerId, which decides whether to pass them on with SendOn, and
// values are fetched backwards through the R2L getters when something asks for them. A change id
// travels with both, so a component can tell a repeat of one change from a new one and can reuse a
// value already fetched for it. State that a getter reads is set before SendOn, because the
// receivers may pull while the send is still running. The switches and sample-and-hold forms save
// their choice or held value, and the version checks on loading leave the defaults for older
// records.
static const char kSelectHelp[] =
    "Selects data from one of the first two inputs based on the value of the boolean input.\nUse this to flick "
    "between two values based on whether a particular condition is true or false";
static const char kSwitchHelp[] = "Outputs data from the input which most recently changed";
static const char kHoldHelp[] =
    "When a trigger is received, this component takes a sample from the first input and holds it until the next "
    "trigger is received";

// ---- Select

// The trigger and record shared by the three Select forms; `resetPull` points to the form's
// last pull id (none for the String form).
class CInstBSelBase : public CInst {
 public:
  using CInst::CInst;
  // The boolean is pulled under the incoming id whichever input fired. A change on a data input
  // goes on only if that input is the chosen one, and a trigger on the boolean goes on only if the
  // value differs from m_state, so setting true again sends nothing.
  void L2R_TriggerId(int id, int in) override {
    const bool sel = PullBool(this, 2, id);
    switch (in) {
      case 0:
        if (!sel) SendOn(this, 0, id);
        break;
      case 1:
        if (sel) SendOn(this, 0, id);
        break;
      case 2:
        if (sel != m_state) {
          // Drops a value cached under this same id before the flip. Example: a pull with id 7
          // cached input 0, then the boolean turns true under id 7; without the reset to -1 the
          // next pull with id 7 would still return input 0's value.
          if (m_lastPull && id == *m_lastPull) *m_lastPull = -1;
          m_state = sel;
          SendOn(this, 0, id);
        }
        break;
      default: break;
    }
  }
  void SaveProperties(qv::CArchive& ar) override { ar << uint8_t(m_state ? 1 : 0); }
  // Records up to version 74 hold no state byte, so nothing is read for them and m_state stays
  // false.
  void LoadProperties(qv::CArchive& ar, int v) override {
    if (v > 74) {
      uint8_t b = 0;
      ar >> b;
      m_state = b != 0;
    }
  }
  std::string GetHelpText() override { return kSelectHelp; }

  bool m_state = false;

 protected:
  // Stays null in a form without a cache, so it must be tested before use.
  int32_t* m_lastPull = nullptr;
};

class CInstBSelInt : public CInstBSelBase {
 public:
  CInstBSelInt(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstBSelBase(s, p, sym, x, y) {
    m_lastPull = &m_pullId;
  }
  // Chooses by m_state, the boolean as last accepted by the trigger handler or loaded, and does
  // not pull the boolean itself. The id is stored before the pull, so a wire leading back here
  // under the same id gets the cached value instead of recursing.
  int32_t R2L_GetInt(int id, int) override {
    if (id == m_pullId) return m_cache;
    m_pullId = id;
    m_cache = PullInt(this, m_state ? 1 : 0, id);
    return m_cache;
  }
  std::string GetTypeName() override { return "Int Select"; }

 private:
  int32_t m_pullId = -1;
  int32_t m_cache = 0;
};

class CInstBSelFloat : public CInstBSelBase {
 public:
  CInstBSelFloat(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstBSelBase(s, p, sym, x, y) {
    m_lastPull = &m_pullId;
  }
  // Unlike the Int form, this pulls the boolean live, under the same id as the chosen value, so it
  // does not depend on m_state.
  float R2L_GetFloat(int id, int) override {
    if (!IsNewChangeId(id, m_pullId)) return m_cache;
    m_cache = PullFloat(this, PullBool(this, 2, id) ? 1 : 0, id);
    return m_cache;
  }
  std::string GetTypeName() override { return "Float Select"; }

 private:
  float m_cache = 0;
  int32_t m_pullId = -1;
};

class CInstBSelString : public CInstBSelBase {
 public:
  using CInstBSelBase::CInstBSelBase;
  std::string R2L_GetString(int id, int, void*) override { return PullString(this, PullBool(this, 2, id) ? 1 : 0, id); }
  // Passes on the chosen input's pointer as it is, or null when that input does not exist.
  uint32_t* R2L_GetColor(int id, int) override {
    CInstInput* in = Input(PullBool(this, 2, id) ? 1 : 0);
    return in ? in->GetColour(id) : nullptr;
  }
  std::string GetTypeName() override { return "String Select"; }
};

// ---- Switch (last changed)

class CInstLSwitchBase : public CInst {
 public:
  using CInst::CInst;
  void SaveProperties(qv::CArchive& ar) override { ar << m_selected; }
  void LoadProperties(qv::CArchive& ar, int v) override {
    if (v >= 40) ar >> m_selected;
  }
  std::string GetHelpText() override { return kSwitchHelp; }

  uint8_t m_selected = 0;

 protected:
  // Maps a loaded byte to a valid input: 1 gives input 1 and everything else, such as 5, gives
  // input 0.
  int SelectedInput() const { return m_selected == 1 ? 1 : 0; }
  // Steps shared by the Float and String forms and the Int form with fresh ids.
  // Answers the id to send, or nothing when the trigger stops here.
  bool Accept(int& id, int in) {
    // A repeated id is still accepted if it comes in on the other input. Example: id 9 on input 0,
    // then id 9 on input 1, leaves input 1 selected; a further id 9 on input 1 is dropped.
    const bool isNew = IsNewChangeId(id, m_lastChange);
    if ((!isNew && m_selected == in) || m_busy > 0) return false;
    m_selected = uint8_t(in);
    return true;
  }
  void SendRenewed(int id) {
    RenewChangeId(id);
    // With fresh ids, a trigger looping back from the output no longer carries the id that came
    // in, so the id check cannot stop it. m_busy is above zero during the send, and Accept refuses
    // whatever arrives meanwhile.
    if (UsesFreshChangeIds()) {
      ++m_busy;
      SendOn(this, 0, id);
      --m_busy;
    } else {
      SendOn(this, 0, id);
    }
  }
  // -1 means that no trigger or first pull has been recorded yet; the Int and Float getters test
  // for it.
  int32_t m_lastChange = -1;
  int32_t m_busy = 0;
};

class CInstLSwitchInt : public CInstLSwitchBase {
 public:
  CInstLSwitchInt(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstLSwitchBase(s, p, sym, x, y) {
    AddToSynthList();
  }
  void L2R_TriggerId(int id, int in) override {
    if (UsesFreshChangeIds()) {
      if (!Accept(id, in)) return;
      m_cache = PullInt(this, in == 1 ? 1 : 0, id);
      SendRenewed(id);
      return;
    }
    // This path sends under an id of its own, so a trigger bearing m_lastSent is this component's
    // output coming back round a loop.
    if (id == m_lastSent) return;
    if (id == m_lastChange && m_selected == in) return;
    m_lastChange = id;
    m_selected = uint8_t(in);
    m_cache = PullInt(this, SelectedInput(), id);
    // Stored before the send, since a loop can return while SendOn is still running. The value
    // above was pulled under the incoming id; only the outgoing trigger gets the new one.
    m_lastSent = NewChangeId();
    SendOn(this, 0, m_lastSent);
  }
  // Only the first pull before any trigger reads the input; later ones return the cache, which
  // then changes only through a trigger or Init. Recording the id first also stops a loop from
  // pulling again.
  int32_t R2L_GetInt(int id, int) override {
    if (m_lastChange == -1) {
      m_lastChange = id;
      m_cache = PullInt(this, SelectedInput(), id);
    }
    return m_cache;
  }
  // Fills the cache from the selected input but leaves m_lastChange alone, so if that is still -1
  // the first pull fetches once more.
  void Init() override { m_cache = PullInt(this, SelectedInput(), NewChangeId()); }
  std::string GetTypeName() override { return "Int Switch"; }

 private:
  int32_t m_lastSent = -1;
  int32_t m_cache = 0;
};

class CInstLSwitchFloat : public CInstLSwitchBase {
 public:
  CInstLSwitchFloat(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstLSwitchBase(s, p, sym, x, y) {
    AddToSynthList();
  }
  void L2R_TriggerId(int id, int in) override {
    if (!Accept(id, in)) return;
    m_cache = PullFloat(this, in == 1 ? 1 : 0, id);
    SendRenewed(id);
  }
  float R2L_GetFloat(int id, int) override {
    if (m_lastChange == -1) {
      m_lastChange = id;
      m_cache = PullFloat(this, SelectedInput(), id);
    }
    return m_cache;
  }
  void Init() override { m_cache = PullFloat(this, SelectedInput(), NewChangeId()); }
  std::string GetTypeName() override { return "Float Switch"; }

 private:
  float m_cache = 0;
};

// Keeps no cache: a trigger only moves the selection, and each read pulls the selected input under
// the reader's id.
class CInstLSwitchString : public CInstLSwitchBase {
 public:
  using CInstLSwitchBase::CInstLSwitchBase;
  void L2R_TriggerId(int id, int in) override {
    if (!Accept(id, in)) return;
    SendRenewed(id);
  }
  std::string R2L_GetString(int id, int, void*) override { return PullString(this, SelectedInput(), id); }
  std::string GetTypeName() override { return "String Switch"; }
};

// ---- Sample and Hold

class CInstTSwitchInt : public CInst {
 public:
  using CInst::CInst;
  // Input 0 is read only when input 1 fires, so changes on it alone have no effect. The sample is
  // taken under the incoming id, before that id is renewed.
  void L2R_TriggerId(int id, int in) override {
    if (in != 1 || !IsNewChangeId(id, m_last)) return;
    m_value = PullInt(this, 0, id);
    RenewChangeId(id);
    // Remembers the id actually sent, so the same trigger coming back to input 1 is not taken for
    // a new one.
    m_last = id;
    SendOn(this, 0, id);
  }
  int32_t R2L_GetInt(int, int) override { return m_value; }
  void SaveProperties(qv::CArchive& ar) override { ar << m_value; }
  void LoadProperties(qv::CArchive& ar, int v) override {
    if (v >= 40) ar >> m_value;
  }
  std::string GetTypeName() override { return "Int Sample and Hold"; }
  std::string GetHelpText() override { return kHoldHelp; }
  int32_t m_value = 0;

 private:
  int32_t m_last = -1;
};

class CInstTSwitchFloat : public CInst {
 public:
  using CInst::CInst;
  // Has no repeat check, unlike the Int form: each trigger on input 1 samples again, even with an
  // id seen before.
  void L2R_TriggerId(int id, int in) override {
    if (in != 1) return;
    m_value = PullFloat(this, 0, id);
    RenewChangeId(id);
    SendOn(this, 0, id);
  }
  float R2L_GetFloat(int, int) override { return m_value; }
  void SaveProperties(qv::CArchive& ar) override { ar << m_value; }
  void LoadProperties(qv::CArchive& ar, int v) override {
    if (v >= 40) ar >> m_value;
  }
  std::string GetTypeName() override { return "Float Sample and Hold"; }
  std::string GetHelpText() override { return kHoldHelp; }
  float m_value = 0;
};

class CInstTSwitchString : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (in != 1) return;
    m_value = PullString(this, 0, id);
    RenewChangeId(id);
    SendOn(this, 0, id);
  }
  std::string R2L_GetString(int, int, void*) override { return m_value; }
  void SaveProperties(qv::CArchive& ar) override { ar.WriteString(m_value); }
  // The held text comes back without a new trigger; below version 40 it stays empty.
  void LoadProperties(qv::CArchive& ar, int v) override {
    if (v >= 40) m_value = ar.ReadString();
  }
  std::string GetTypeName() override { return "String Sample and Hold"; }
  std::string GetHelpText() override { return kHoldHelp; }
  std::string m_value;
};

// ---- Trigger Switch

class CInstBSwitchTrig : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (in != 0 || !IsNewChangeId(id, m_last)) return;
    // The boolean is pulled under a new id so that a source caching by id, as Int Select does,
    // works out its value afresh. The trigger itself leaves with its original id.
    if (PullBool(this, 1, NewChangeId())) SendOn(this, 0, id);
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  std::string GetTypeName() override { return "Trigger Switch"; }
  std::string GetHelpText() override { return "Allows triggers to pass through only when the boolean input is True"; }

 private:
  int32_t m_last = -1;
};

// Only the concrete forms are registered; the two shared bases are not components in their own
// right.
QV_REGISTER_COMPONENT(CInstBSelInt, 293);
QV_REGISTER_COMPONENT(CInstBSelFloat, 101);
QV_REGISTER_COMPONENT(CInstBSelString, 94);
QV_REGISTER_COMPONENT(CInstLSwitchInt, 93);
QV_REGISTER_COMPONENT(CInstLSwitchFloat, 97);
QV_REGISTER_COMPONENT(CInstLSwitchString, 125);
QV_REGISTER_COMPONENT(CInstTSwitchInt, 90);
QV_REGISTER_COMPONENT(CInstTSwitchFloat, 100);
QV_REGISTER_COMPONENT(CInstTSwitchString, 104);
QV_REGISTER_COMPONENT(CInstBSwitchTrig, 259);

