// Float containers: Float Array (a sized array with one current index), Float Stack (last in,
// first out, also offered as an array) and Float Array Section (a slice of a float array).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/factory.h"
#include "components/values/pinops.h"
#include "components/values/valuecommon.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "modules/instcustom.h"
#include "platform/archive.h"

using values::PullFloat;
using values::PullInt;
using values::SendOn;



// Holds float data in three forms and hands it on when pulled. The array and the stack own their
// data, change it on triggers and write it to the archive, while the section copies a slice from
// the array on its input and recomputes it on triggers. A change is stored first and then
// announced through the outputs, so a reader pulling in answer to the trigger sees the new state.
class CInstFloatArray : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    if (!IsNewChangeId(id, m_last)) return;
    switch (in) {
      case 0: {
        int32_t n = PullInt(this, 0, NewChangeId());
        if (n < 0) n = 0;  // a negative size counts as 0
        // A size over the limit is ignored as a whole, not cut down, and an unchanged size needs
        // no work.
        if (n > values::kMaxArrayElements || size_t(n) == m_data.size()) return;
        // Growing adds zeros at the end and shrinking drops the tail. The index stays as it was
        // and may now lie outside, which is why the other inputs test it again.
        m_data.resize(size_t(n), 0.0f);
        break;
      }
      case 1: {
        int32_t i = PullInt(this, 1, NewChangeId());
        m_index = i < 0 ? 0 : i;
        // An index past the end is remembered but sends nothing, and the output keeps the last
        // value.
        if (size_t(m_index) < m_data.size()) {
          m_value = m_data[size_t(m_index)];
          SendOn(this, 0, id);
        }
        break;
      }
      case 2:
        // Writing needs a valid index; on an empty array the input is not even pulled.
        if (size_t(m_index) < m_data.size()) {
          m_value = PullFloat(this, 2, NewChangeId());
          m_data[size_t(m_index)] = m_value;
          SendOn(this, 0, id);
        }
        break;
      default: break;
    }
  }
  float R2L_GetFloat(int, int) override { return m_value; }
  bool WantsLinkChangeTrigger(int) override { return false; }
  void SaveProperties(qv::CArchive& ar) override {
    ar << int32_t(m_data.size());
    for (float f : m_data) ar << f;
  }
  void LoadProperties(qv::CArchive& ar, int) override {
    // The count comes before the elements, as SaveProperties writes it, with 4 bytes to an
    // element.
    const int32_t n = values::ReadCheckedCount(ar, 4, GetTypeName());
    m_data.assign(size_t(n), 0.0f);
    for (float& f : m_data) ar >> f;
  }
  std::string GetTypeName() override { return "Float Array"; }
  std::string GetHelpText() override {
    return "Container that stores floating point data. After the number of floats in the container is set, "
           "individual elements can be set or retrieved by supplying the relevant index";
  }

  std::vector<float> m_data;

 private:
  float m_value = 0;
  int32_t m_index = 0;
  int32_t m_last = -1;
};

// The back of the deque is the top of the stack. Changes go through the triggers on inputs 1 to 3,
// push, pop and clear, while input 0 just supplies the value to push.
class CInstFloatStack : public CInst {
 public:
  using CInst::CInst;
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 1: {
        const float x = PullFloat(this, 0, NewChangeId());
        m_stack.push_back(x);
        m_arrayStale = true;
        break;
      }
      case 2:
        // Popping an empty stack leaves it empty, but the outputs are still triggered.
        if (!m_stack.empty()) m_stack.pop_back();
        m_arrayStale = true;
        break;
      case 3:
        m_stack.clear();
        m_arrayStale = true;
        break;
      default: return;
    }
    RenewChangeId(id);
    SendOn(this, 0, id);
    SendOn(this, 1, id);
    SendOn(this, 2, id);
  }
  float R2L_GetFloat(int, int out) override { return out == 0 && !m_stack.empty() ? m_stack.back() : 0.0f; }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? int32_t(m_stack.size()) : 0; }
  // The array form (top first) is made from the stack when pulled: pushes and pops stay cheap
  // however deep the stack is (inserting at the front on every push grows quadratically).
  CFloatArray* R2L_GetFloatArray(int, int) override {
    if (m_arrayStale) {
      // Copied in reverse, so pushing 1, 2, 3 gives the array 3, 2, 1.
      m_array.assign(m_stack.rbegin(), m_stack.rend());
      m_arrayStale = false;
    }
    return &m_array;
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  void SaveProperties(qv::CArchive& ar) override {
    ar << int32_t(m_stack.size());
    for (float f : m_stack) ar << f;  // bottom to top
  }
  void LoadProperties(qv::CArchive& ar, int) override {
    const int32_t n = values::ReadCheckedCount(ar, 4, GetTypeName());
    for (int32_t k = 0; k < n; ++k) {
      float f = 0;
      ar >> f;
      m_stack.push_back(f);
    }
    // The values were pushed without going through a trigger, so the array form must be marked
    // stale here.
    m_arrayStale = true;
  }
  std::string GetTypeName() override { return "Float Stack"; }
  std::string GetHelpText() override {
    return "Stores float values in a stack. Values are pushed in and popped out on a last in, first out basis";
  }

 private:
  std::deque<float> m_stack;
  CFloatArray m_array;
  bool m_arrayStale = false;
};

class CInstFloatArraySection : public CInst {
 public:
  CInstFloatArraySection(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
    AddToSynthList();
  }
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 0: Compute(id); break;
      case 1: {
        const int32_t n = PullInt(this, 1, id);
        if (n == m_n) return;
        // At least one element is asked for, so 0 and negative counts become 1.
        m_n = n < 1 ? 1 : n;
        Compute(id);
        break;
      }
      case 2: {
        const int32_t f = PullInt(this, 2, id);
        // A negative start is refused and the old one stays, which keeps the conversion to size_t
        // in Compute from wrapping.
        if (f == m_first || f < 0) return;
        m_first = f;
        Compute(id);
        break;
      }
      default: break;
    }
  }
  void Init() override {
    const int id = NewChangeId();
    const int32_t n = PullInt(this, 1, id);
    m_n = n < 1 ? 1 : n;
    const int32_t f = PullInt(this, 2, id);
    if (f >= 0) {
      m_first = f;
      Compute(id);
    }
  }
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_section; }
  std::string GetTypeName() override { return "Float Array Section"; }
  std::string GetHelpText() override { return "Extracts a particular section of a float array"; }

 private:
  void Compute(int id) {
    // Cleared first, so without an array, or with a start past its end, the section is left empty
    // and holds no old data.
    m_section.clear();
    CInstInput* in = Input(0);
    CFloatArray* a = in ? in->GetFloatArray(id) : nullptr;
    if (!a || size_t(m_first) >= a->size()) return;
    // Added in 64 bits, since start plus count could overflow 32. With 10 elements, start 8 and
    // count 5, the end is cut from 13 to 10 and elements 8 and 9 are copied.
    const size_t end = std::min(a->size(), size_t(int64_t(m_first) + int64_t(m_n)));
    m_section.assign(a->begin() + m_first, a->begin() + long(end));
    RenewChangeId(id);
    SendOn(this, 0, id);
  }
  int32_t m_n = 1;
  int32_t m_first = 0;
  CFloatArray m_section;
};

QV_REGISTER_COMPONENT(CInstFloatArray, 87);
QV_REGISTER_COMPONENT(CInstFloatStack, 238);
QV_REGISTER_COMPONENT(CInstFloatArraySection, 168);

