// Array switches, array sample-and-hold and the float history.
#include <algorithm>
#include <string>
#include <vector>

#include "components/values/arrayrecord.h"
#include "components/values/valuecommon.h"
#include "core/factory.h"
#include "platform/archive.h"

using namespace values;

namespace {
// Selects, samples and records arrays, each component holding its own copy of the data. The
// switches copy the array of the input that fired, the holds copy input 0 when input 1 fires, and
// the history shifts single floats into a list of fixed size. Triggers update the held array
// before sending, and the typed getters return pointers to it, so receivers see the new contents.
// What is saved differs: a switch stores only its selected input and fetches the array again in
// Init, while the holds and the history store their elements.
template <class T> std::vector<T>* PullArrayOf(CInst* c, int in, int id);
template <> CFloatArray* PullArrayOf<float>(CInst* c, int in, int id) { return PullFloatArray(c, in, id); }
template <> CIntArray* PullArrayOf<int32_t>(CInst* c, int in, int id) { return PullIntArray(c, in, id); }
template <> CStringArray* PullArrayOf<std::string>(CInst* c, int in, int id) { return PullStringArray(c, in, id); }
}  // namespace

// ------------------------------------------------------------------------------------------
// Passes on the array of whichever input changed last.
template <class T>
class CInstArraySwitch : public CInst {
 public:
  CInstArraySwitch(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) { AddToSynthList(); }
  void L2R_TriggerId(int id, int in) override {
    const bool fresh = IsNewChangeId(id, m_handledId);
    // An id already handled is still accepted from the other input, so when one change reaches
    // both, the later arrival is selected. While m_depth is raised, triggers that loop back from
    // the send below are dropped.
    if ((!fresh && in == m_selected) || m_depth != 0) return;
    m_selected = in;
    if (in == 0 || in == 1) {
      // A null array leaves the held copy as it was, though the selection has moved and the output
      // is still sent.
      if (std::vector<T>* a = PullArrayOf<T>(this, in, id)) {
        if (a != &m_held) m_held = *a;
      }
    }
    RenewChangeId(id);
    if (UsesFreshChangeIds()) {
      // The counter must be back at 0 after the send, or this switch would ignore all further
      // triggers.
      ++m_depth;
      SendOn(this, 0, id);
      --m_depth;
    } else {
      SendOn(this, 0, id);
    }
  }
  // The first pull, if no id has been recorded yet, fetches the selected input. After that the
  // held copy is returned as it is, and only triggers or Init refresh it.
  std::vector<T>* Pull(int id) {
    if (m_handledId == -1) {
      m_handledId = id;
      if (std::vector<T>* a = PullArrayOf<T>(this, m_selected, id)) m_held = *a;
    }
    return &m_held;
  }
  void Init() override {
    // Uses the selection restored by LoadProperties, so the held array matches the saved input
    // without waiting for a trigger.
    if (std::vector<T>* a = PullArrayOf<T>(this, m_selected, NewChangeId())) m_held = *a;
  }
  void LoadProperties(qv::CArchive& ar, int version) override {
    // Records before version 40 have no selection byte, so nothing is read and input 0 stays
    // selected.
    if (version < 40) return;
    uint8_t sel = 0;
    ar >> sel;
    m_selected = sel;
  }
  void SaveProperties(qv::CArchive& ar) override { ar << static_cast<uint8_t>(m_selected); }
  std::string GetHelpText() override { return "Outputs data from the input which most recently changed"; }

  int m_selected = 0;
  int32_t m_handledId = -1;
  std::vector<T> m_held;
  int m_depth = 0;
};

class CInstLSwitchStringArray : public CInstArraySwitch<std::string> {
 public:
  using CInstArraySwitch::CInstArraySwitch;
  CStringArray* R2L_GetStringArray(int id, int) override { return Pull(id); }
  std::string GetTypeName() override { return "String Array Switch"; }
};
class CInstLSwitchIntArray : public CInstArraySwitch<int32_t> {
 public:
  using CInstArraySwitch::CInstArraySwitch;
  CIntArray* R2L_GetIntArray(int id, int) override { return Pull(id); }
  std::string GetTypeName() override { return "Int Array Switch"; }
};
class CInstLSwitchGraph : public CInstArraySwitch<float> {
 public:
  using CInstArraySwitch::CInstArraySwitch;
  CFloatArray* R2L_GetFloatArray(int id, int) override { return Pull(id); }
  std::string GetTypeName() override { return "Float Array Switch"; }
};

// ------------------------------------------------------------------------------------------
// Copies input 0's array when input 1 fires.
template <class T, bool kLock>
class CInstArrayHold : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    // The Float version holds the lock over the pull, the copy and the send. An early return added
    // in between would have to unlock as well.
    if (kLock) LockSynth();
    if (in == 1) {
      std::vector<T>* a = PullArrayOf<T>(this, 0, id);
      // A null source empties the held array, where the switches above would keep the old one.
      // Input 0 alone never updates it.
      if (a != &m_held) m_held = a ? *a : std::vector<T>();
      RenewChangeId(id);
      SendOn(this, 0, id);
    }
    if (kLock) UnlockSynth();
  }
  void LoadProperties(qv::CArchive& ar, int) override { ReadArrayRecord(ar, m_held, GetTypeName()); }
  void SaveProperties(qv::CArchive& ar) override { WriteArrayRecord(ar, m_held); }
  std::string GetHelpText() override {
    return "When a trigger is received, this component takes a sample from the first input and holds it until the "
           "next trigger is received";
  }
  std::vector<T> m_held;
};

class CInstTSwitchStringArray : public CInstArrayHold<std::string, false> {
 public:
  using CInstArrayHold::CInstArrayHold;
  CStringArray* R2L_GetStringArray(int, int) override { return &m_held; }
  std::string GetTypeName() override { return "String Array Sample and Hold"; }
};
class CInstTSwitchIntArray : public CInstArrayHold<int32_t, false> {
 public:
  using CInstArrayHold::CInstArrayHold;
  CIntArray* R2L_GetIntArray(int, int) override { return &m_held; }
  std::string GetTypeName() override { return "Int Array Sample and Hold"; }
};
class CInstTSwitchFloatArray : public CInstArrayHold<float, true> {
 public:
  using CInstArrayHold::CInstArrayHold;
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_held; }
  std::string GetTypeName() override { return "Float Array Sample and Hold"; }
};

// ------------------------------------------------------------------------------------------
// Float History: Size 0, Value 1, Add 2, Rev 3; newest value first.
class CInstFloatArrayHistory : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (in == 0) {
      const int32_t n = PullInt(this, 0, id);
      if (n > kMaxArrayElements) return;  // out of range: nothing happens
      const size_t count = m_history.size();
      // A negative size counts as 0. If the size is already right, the method returns without
      // sending.
      const size_t want = n < 0 ? 0 : static_cast<size_t>(n);
      if (want == count) return;
      // The newest value is at the front, so shrinking drops the oldest and growing adds zeros at
      // the old end: {3, 2, 1} becomes {3, 2} at size 2 and {3, 2, 1, 0, 0} at size 5.
      m_history.resize(want, 0.0f);
      Reverse();
      if (want < count) RenewChangeId(id);
      SendOn(this, 0, id);
    } else if (in == 2) {
      const float v = PullFloat(this, 1, id);
      // Adding to the front and dropping the back keeps the size: {3, 2, 1} with 4 added becomes
      // {4, 3, 2}. With size 0 nothing is stored, but the output is still sent.
      if (!m_history.empty()) {
        m_history.insert(m_history.begin(), v);
        m_history.pop_back();
      }
      Reverse();
      RenewChangeId(id);
      SendOn(this, 0, id);
    }
  }
  // Rev is read at each pull and picks one of two ready-made arrays. A trigger on Rev itself sends
  // nothing.
  CFloatArray* R2L_GetFloatArray(int id, int) override { return PullBool(this, 3, id) ? &m_reversed : &m_history; }
  // The oldest-first view is built from the loaded values too, so "Rev" answers them at once.
  void LoadProperties(qv::CArchive& ar, int) override {
    ReadArrayRecord(ar, m_history, GetTypeName());
    Reverse();
  }
  void SaveProperties(qv::CArchive& ar) override { WriteArrayRecord(ar, m_history); }
  std::string GetTypeName() override { return "Float History"; }
  std::string GetHelpText() override {
    return "Records a historical set of float values of a fixed size. When the maximum size is reached a newly "
           "added value will cause the oldest value in the history to be displaced";
  }
  CFloatArray m_history, m_reversed;

 private:
  // Must run after each change to m_history and before the send, or a reader with Rev set would
  // get the previous contents.
  void Reverse() { m_reversed.assign(m_history.rbegin(), m_history.rend()); }
};

QV_REGISTER_COMPONENT(CInstLSwitchStringArray, 1017);
QV_REGISTER_COMPONENT(CInstLSwitchIntArray, 1016);
QV_REGISTER_COMPONENT(CInstLSwitchGraph, 450);
QV_REGISTER_COMPONENT(CInstTSwitchStringArray, 498);
QV_REGISTER_COMPONENT(CInstTSwitchIntArray, 497);
QV_REGISTER_COMPONENT(CInstTSwitchFloatArray, 496);
QV_REGISTER_COMPONENT(CInstFloatArrayHistory, 449);
