// Stored arrays (Float, Int, String Array), element getters, appends and the Array Builder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "components/values/arrayrecord.h"
#include "components/values/valuecommon.h"
#include "core/drawhelpers.h"
#include "core/factory.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"

using namespace values;

namespace {
// Keeps, indexes, joins and builds arrays of floats, 32-bit integers and strings. A trigger
// arriving in L2R_TriggerId changes or recomputes a member, then sends on the outputs; receivers
// read back through the R2L getters, so the member must be final before the send. Array getters
// hand out pointers to members, which stay owned by the component and change with its next edit or
// recompute. Shared templates hold the logic, and small subclasses add the typed getter and the
// names. The builder differs in that it pulls its inputs afresh on each read and changes its own
// list of inputs as links come and go.
template <class T> T PullValue(CInst* c, int in, int id);
template <> float PullValue<float>(CInst* c, int in, int id) { return PullFloat(c, in, id); }
template <> int32_t PullValue<int32_t>(CInst* c, int in, int id) { return PullInt(c, in, id); }
template <> std::string PullValue<std::string>(CInst* c, int in, int id) { return PullString(c, in, id); }

// Only the three specialisations below have a body, so using a template here with another element
// type fails to build until a matching one is added.
template <class T> std::vector<T>* PullArray(CInst* c, int in, int id);
template <> CFloatArray* PullArray<float>(CInst* c, int in, int id) { return PullFloatArray(c, in, id); }
template <> CIntArray* PullArray<int32_t>(CInst* c, int in, int id) { return PullIntArray(c, in, id); }
template <> CStringArray* PullArray<std::string>(CInst* c, int in, int id) { return PullStringArray(c, in, id); }

}  // namespace

// ------------------------------------------------------------------------------------------
// Stored arrays: value 0, Index 1, Set 2, Clear 3, Assign 4, Insert 5, Delete 6; outputs the
// array 0, changed 1, size 2.
template <class T>
class CInstStoredArray : public CInst {
 public:
  CInstStoredArray(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y, int sinceVersion)
      : CInst(e, p, s, x, y), m_sinceVersion(sinceVersion) {}
  int32_t R2L_GetInt(int, int out) override { return out == 2 ? static_cast<int32_t>(m_array.size()) : 0; }
  // The subclass passes the first version whose record holds the array: 77 for Float, 89 for Int,
  // 70 for String. Older records have no such bytes, and reading a count there would consume data
  // that belongs to whatever follows.
  void LoadProperties(qv::CArchive& ar, int version) override {
    if (version < m_sinceVersion) return;
    ReadArrayRecord(ar, m_array, GetTypeName());
  }
  void SaveProperties(qv::CArchive& ar) override { WriteArrayRecord(ar, m_array); }
  void L2R_TriggerId(int id, int in) override {
    // Taken before the edit so that Set and Insert can tell whether the size output has anything
    // to report.
    const size_t before = m_array.size();
    switch (in) {
      case 2:
      case 5: {
        // Value and index are pulled under one change id. The value is kept as a local copy, so
        // the resize or insert below cannot disturb it.
        const int fid = NewChangeId();
        const T v = PullValue<T>(this, 0, fid);
        const int32_t index = PullInt(this, 1, fid);
        if (!IndexInRange(index)) return;  // negative, or beyond the cap: nothing happens
        const size_t i = static_cast<size_t>(index);
        // Set and Insert act alike past the end: the array grows until the index exists and the
        // gap is filled with zeros or empty strings. With size 2 and index 4 the size becomes 5,
        // elements 2 and 3 are blank and element 4 holds the value.
        if (i >= m_array.size()) {
          m_array.resize(i + 1);
          m_array[i] = v;
        } else if (in == 2) {
          m_array[i] = v;
        } else {
          // Elements from i onwards move up by one, so inserting 9 at index 1 of {5, 7} gives {5,
          // 9, 7}.
          m_array.insert(m_array.begin() + static_cast<std::ptrdiff_t>(i), v);
        }
        // The size output is sent only when the size differs. A Set inside the array leaves it
        // silent, while an Insert or a Set past the end sends it.
        Fire(id, true, true, m_array.size() != before);
        break;
      }
      case 3:
        // Clear sends the array and size outputs, even when the array was already empty, and
        // leaves output 1 silent.
        m_array.clear();
        Fire(id, true, false, true);
        break;
      case 4: {
        // A null source empties the array. If the pull returns this component's own array, as a
        // loop of links can cause, the contents stay as they are. The outputs are sent in all
        // three cases.
        std::vector<T>* src = PullArray<T>(this, 4, NewChangeId());
        if (src && src != &m_array) m_array = *src;
        else if (!src) m_array.clear();
        Fire(id, true, true, true);
        break;
      }
      case 6: {
        const int32_t index = PullInt(this, 1, NewChangeId());
        // Unlike Set and Insert, Delete needs an existing element: with size 3 only the indexes 0
        // to 2 do anything. The sign is tested first because a negative index cast to size_t would
        // become a huge number.
        if (index < 0 || static_cast<size_t>(index) >= m_array.size()) return;
        m_array.erase(m_array.begin() + index);
        Fire(id, true, true, true);
        break;
      }
      default: break;
    }
  }
  std::vector<T> m_array;

 private:
  // Renews the change id once and uses it for all the outputs sent, in the order 0, 1, 2. Call it
  // after m_array has its final contents, since receivers may read the array or its size during
  // SendOn.
  void Fire(int id, bool o0, bool o1, bool o2) {
    RenewChangeId(id);
    if (o0) SendOn(this, 0, id);
    if (o1) SendOn(this, 1, id);
    if (o2) SendOn(this, 2, id);
  }
  int m_sinceVersion;
};

class CInstFloatArray2 : public CInstStoredArray<float> {
 public:
  CInstFloatArray2(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstStoredArray(e, p, s, x, y, 77) {}
  // Returns the live array and not a copy, so later edits show through the pointer, and a resize
  // can invalidate element addresses taken from it.
  CFloatArray* R2L_GetFloatArray(int, int) override { return &m_array; }
  std::string R2L_GetString(int, int, void*) override {
    std::string s;
    // The longest finite float needs a sign, 39 digits, a point, 6 decimals and the line end, 49
    // characters in all, so 64 bytes are enough with the terminator. The value 1.5 becomes
    // "1.500000" and a line end.
    char buf[64];
    for (float v : m_array) {
      std::snprintf(buf, sizeof buf, "%f\r\n", static_cast<double>(v));
      s += buf;
    }
    return s;
  }
  std::string GetTypeName() override { return "Float Array"; }
  std::string GetHelpText() override { return "Stores an array of floats"; }
};

class CInstIntArray : public CInstStoredArray<int32_t> {
 public:
  CInstIntArray(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstStoredArray(e, p, s, x, y, 89) {}
  CIntArray* R2L_GetIntArray(int, int) override { return &m_array; }
  std::string R2L_GetString(int, int, void*) override {
    std::string s;
    for (int32_t v : m_array) s += std::to_string(v) + "\r\n";
    return s;
  }
  // Answers true for Assign alone. The String Array does the same, while the Float Array keeps the
  // base class's answer.
  bool WantsLinkChangeTrigger(int in) override { return in == 4; }
  std::string GetTypeName() override { return "Int Array"; }
  std::string GetHelpText() override { return "Stores an array of integers"; }
};

class CInstStringArray : public CInstStoredArray<std::string> {
 public:
  CInstStringArray(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstStoredArray(e, p, s, x, y, 70) {}
  CStringArray* R2L_GetStringArray(int, int) override { return &m_array; }
  std::string R2L_GetString(int, int, void*) override {
    std::string s;
    // Strings are joined with no separator, unlike the numeric arrays, which end each element with
    // a line break: {"ab", "c"} reads as "abc".
    for (const std::string& v : m_array) s += v;
    return s;
  }
  bool WantsLinkChangeTrigger(int in) override { return in == 4; }
  std::string GetTypeName() override { return "String Array"; }
  std::string GetHelpText() override { return "Stores an array of strings"; }
};

// ------------------------------------------------------------------------------------------
// Get At: array 0, Index 1, Get 2; outputs the value 0 and done 1.
template <class T>
class CInstGetAt : public CInst {
 public:
  using CInst::CInst;
  // Completes the load of an old record by looking the value up from the inputs. The flag is
  // cleared first, so a further Init does not replace the stored value.
  void Init() override {
    if (m_recomputeAfterLoad) {
      m_recomputeAfterLoad = 0;
      Lookup(NewChangeId());
    }
  }
  void LoadProperties(qv::CArchive& ar, int version) override {
    // From version 94 the record holds the last value fetched. Earlier ones hold none, so no bytes
    // are read and the flag leaves the work to Init.
    if (version >= 94) {
      ar >> m_value;
    } else {
      m_recomputeAfterLoad = 1;
      AddToSynthList();
    }
  }
  void SaveProperties(qv::CArchive& ar) override { ar << m_value; }
  void L2R_TriggerId(int id, int in) override {
    // The value is latched: changes at the array or Index input have no effect until Get fires.
    // The lookup comes before both sends, so a receiver of value or done already reads the new
    // result.
    if (in != 2) return;
    Lookup(NewChangeId());
    RenewChangeId(id);
    SendOn(this, 0, id);
    SendOn(this, 1, id);
  }
  T m_value = 0;
  int32_t m_recomputeAfterLoad = 0;

 private:
  // Stores the element, or 0 when there is no array or the index is outside it: from {5, 7} index
  // 1 gives 7, while 2 and -1 give 0. The T(0) fallback makes this template fit numeric elements
  // only.
  void Lookup(int id) {
    std::vector<T>* a = PullArray<T>(this, 0, id);
    const int32_t index = PullInt(this, 1, id);
    m_value = (a && index >= 0 && static_cast<size_t>(index) < a->size()) ? (*a)[static_cast<size_t>(index)] : T(0);
  }
};

class CInstFloatGetAt : public CInstGetAt<float> {
 public:
  using CInstGetAt::CInstGetAt;
  float R2L_GetFloat(int, int) override { return m_value; }
  std::string GetTypeName() override { return "Float Array Get At"; }
  std::string GetHelpText() override { return "Extracts a float from an array of floats"; }
};

class CInstIntGetAt : public CInstGetAt<int32_t> {
 public:
  using CInstGetAt::CInstGetAt;
  int32_t R2L_GetInt(int, int) override { return m_value; }
  std::string GetTypeName() override { return "Int Array Get At"; }
  std::string GetHelpText() override { return "Extracts an integer from an array of integers"; }
};

// ------------------------------------------------------------------------------------------
// Appends: A (input 0) followed by B (input 1), cached per change id.
template <class T, bool kRenew>
class CInstArrayAppend : public CInst {
 public:
  using CInst::CInst;
  // Recomputes on a trigger from either input, then sends. Nothing happens when IsNewChangeId
  // rejects the id. With kRenew set, the renewed id is stored as handled, so a Pull that comes
  // back with that same id gets the cached result without computing again.
  void L2R_TriggerId(int id, int) override {
    if (!IsNewChangeId(id, m_handledId)) return;
    if (kRenew) {
      RenewChangeId(id);
      m_handledId = id;
    }
    Compute(id);
    SendOn(this, 0, id);
  }
  // Answers the typed getters, mostly from the cache. The very first pull computes, because no
  // trigger may have come yet. A later pull computes only if its id differs from both the last
  // pulled and the last handled one and a multi-send is under way; otherwise the result of the
  // last computation stands.
  std::vector<T>* Pull(int id) {
    if (m_handledId == -2) {
      m_handledId = m_lastPullId = id;
      Compute(id);
    } else if (id != m_lastPullId) {
      m_lastPullId = id;
      if (id != m_handledId && IsInsideMultiSend()) Compute(id);
    }
    return &m_result;
  }
  // The value -2 marks that nothing has been handled yet, which is what makes the first Pull
  // compute.
  int32_t m_handledId = -2, m_lastPullId = -1;
  std::vector<T> m_result;

 private:
  // Builds the joined array in a local vector and swaps it in at the end, so an input that returns
  // m_result itself is still read intact. A null input counts as empty: {1, 2} with no B gives {1,
  // 2}. The engine lock is taken only when there is a synth, and the same flag decides the unlock.
  void Compute(int id) {
    const bool lock = GetSynth() != nullptr;
    if (lock) LockEngine();
    std::vector<T>* a = PullArray<T>(this, 0, id);
    std::vector<T>* b = PullArray<T>(this, 1, id);
    std::vector<T> r = a ? *a : std::vector<T>();
    if (b) r.insert(r.end(), b->begin(), b->end());
    m_result.swap(r);
    if (lock) UnlockEngine();
  }
};

class CInstFloatArrayAppend : public CInstArrayAppend<float, false> {
 public:
  using CInstArrayAppend::CInstArrayAppend;
  CFloatArray* R2L_GetFloatArray(int id, int) override { return Pull(id); }
  std::string GetTypeName() override { return "Append Float Array"; }
  std::string GetHelpText() override { return "Appends an array of floats to another array of floats"; }
};
class CInstIntArrayAppend : public CInstArrayAppend<int32_t, true> {
 public:
  using CInstArrayAppend::CInstArrayAppend;
  CIntArray* R2L_GetIntArray(int id, int) override { return Pull(id); }
  std::string GetTypeName() override { return "Append Int Array"; }
  std::string GetHelpText() override { return "Appends an array of ints to another array of ints"; }
};
class CInstStringArrayAppend : public CInstArrayAppend<std::string, true> {
 public:
  using CInstArrayAppend::CInstArrayAppend;
  CStringArray* R2L_GetStringArray(int id, int) override { return Pull(id); }
  std::string GetTypeName() override { return "Append String Array"; }
  std::string GetHelpText() override { return "Appends an array of strings to another array of strings"; }
};

// ------------------------------------------------------------------------------------------
// Array Builder: one value input per element and a Template input at the bottom that grows
// the list when linked. Inputs taken off stay in a pool and come back first.
class CInstQuickArray : public CInst {
 public:
  // One class serves three type ids. 1007 builds strings, 1008 integers, and any other id, here
  // 1009, floats. The types set here are the ones a new component starts with; a loaded record
  // replaces them.
  CInstQuickArray(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {
    switch (GetTypeId()) {
      case 1007: m_elementType = ConnType::String, m_arrayType = ConnType::StringArray; break;
      case 1008: m_elementType = ConnType::Int, m_arrayType = ConnType::IntArray; break;
      default: m_elementType = ConnType::Float, m_arrayType = ConnType::FloatArray; break;
    }
    if (CInstInput* in = Input(0)) in->SetGenericType(m_elementType);
    if (CInstOutput* out = Output(0)) out->SetGenericType(m_arrayType);
  }
  // Pooled inputs have been taken out of m_inputs, so this component is their only owner and must
  // delete them itself.
  ~CInstQuickArray() override {
    for (CInstInput* in : m_pool) delete in;
  }
  void L2R_TriggerId(int id, int) override {
    if (IsNewChangeId(id, m_handledId)) SendOn(this, 0, id);
  }
  CStringArray* R2L_GetStringArray(int id, int) override {
    m_strings.clear();
    // The last input is the Template and carries no element, so the loop stops one short: 4 inputs
    // give 3 values. The array is rebuilt on each read with the caller's id, and the two getters
    // below work the same way.
    for (int i = 0; i + 1 < GetInputCount(); ++i) m_strings.push_back(PullString(this, i, id));
    return &m_strings;
  }
  CFloatArray* R2L_GetFloatArray(int id, int) override {
    m_floats.clear();
    for (int i = 0; i + 1 < GetInputCount(); ++i) m_floats.push_back(PullFloat(this, i, id));
    return &m_floats;
  }
  CIntArray* R2L_GetIntArray(int id, int) override {
    m_ints.clear();
    for (int i = 0; i + 1 < GetInputCount(); ++i) m_ints.push_back(PullInt(this, i, id));
    return &m_ints;
  }
  // Linking to the Template, or beyond it, first grows the list so that the requested input
  // becomes a normal element. With 3 inputs and index 2, one new input is added below, and input 2
  // is returned with the element type.
  CInstInput* GetInputToLink(int in) override {
    const int i = static_cast<int16_t>(in);
    while (i >= GetInputCount() - 1 && GetInputCount() < kMaxInputs) Grow(true);
    return Input(i);
  }
  // Grow may add a Template below a bottom input that is now linked, and Shrink then strips
  // surplus unlinked ones. The trigger goes last, so receivers read the settled list.
  void AdoptInputType(int) override {
    Grow(false);
    Shrink();
    SendTrigger0();
  }
  std::string GetTypeName() override { return "Array Builder"; }
  std::string GetHelpText() override {
    const char* what = m_elementType == ConnType::String  ? "a String Array"
                       : m_elementType == ConnType::Float ? "a Float Array"
                       : m_elementType == ConnType::Int   ? "an Int Array"
                                                          : "an array";
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "Creates %s from the values connected at the inputs. To add another value, simply link to the "
                  "bottom connector. You can add as many values as you like.",
                  what);
    return buf;
  }
  void SaveProperties(qv::CArchive& ar) override {
    // Stores the inputs beyond the first two, so 3 elements plus the Template are saved as 2. The
    // order of the three fields must match LoadProperties.
    ar << static_cast<int32_t>(GetInputCount() - 2) << m_arrayType << m_elementType;
  }
  void LoadProperties(qv::CArchive& ar, int) override {
    int32_t extra = 0, arrayType = 0, elementType = 0;
    ar >> extra >> arrayType >> elementType;
    const bool pairOk = (elementType == ConnType::String && arrayType == ConnType::StringArray) ||
                        (elementType == ConnType::Int && arrayType == ConnType::IntArray) ||
                        (elementType == ConnType::Float && arrayType == ConnType::FloatArray);
    // Checked before any member changes, so a rejected record leaves types and inputs untouched.
    // The largest extra count, 254, gives exactly kMaxInputs inputs.
    if (extra < 0 || extra > kMaxInputs - 2 || !pairOk)
      throw qv::CArchiveException(qv::CArchiveException::badSchema, "damaged Array Builder record");
    m_arrayType = arrayType;
    m_elementType = elementType;
    // The old Template becomes an element, the extra inputs follow, and the new last one becomes
    // the Template. Starting from two inputs, an extra count of 2 ends with elements 0 to 2 and
    // the Template at 3.
    if (CInstInput* last = Input(GetInputCount() - 1)) last->SetGenericType(m_elementType);
    for (int32_t i = 0; i < extra; ++i) AppendNewInput(m_elementType);
    if (CInstInput* last = Input(GetInputCount() - 1)) last->SetGenericType(ConnType::Template);
    if (CInstOutput* out = Output(0)) out->SetGenericType(m_arrayType);
  }
  void DrawOverlay(qv::Graphics* g, float px, float py, float z) override {
    if (!g) return;
    // Each input takes two grid units, with three more for the margins. With 4 inputs the body is
    // 11 units high, which agrees with GetRect.
    const float h = (2.0f * GetInputCount() + 3.0f) * z;
    qv::SolidBrush shadow(qv::Color(0x80808080u)), body(qv::Color(0xFF606060u));
    FillRoundRect(g, &shadow, px + 0.4f * z, py + 0.4f * z, 6.0f * z, h, z);
    FillRoundRect(g, &body, px, py, 6.0f * z, h, z);
    // The symbol takes grid positions, so the pixel position is divided by the zoom again; a zoom
    // of 0 has to be excluded first.
    if (m_pSymbol && z != 0.0f)
      m_pSymbol->Draw(*g, z, static_cast<int>(std::lround(px / z)), static_cast<int>(std::lround(py / z)), m_caption);
    if (z != 0.0f) DrawPins(g, z, px / z, py / z);
  }
  void Draw(qv::Graphics* g, float z, CInst*, const float*) override {
    if (!g) return;
    DrawOverlay(g, m_x * z, m_y * z, z);
    DrawLabelTag(g, 0x80FFFFFFu, m_caption, m_x * z, (m_y - 1.5f) * z, 1.1f * z, 6.0f * z);
  }
  void GetRect(int& left, int& top, int& width, int& height, float z) override {
    const int m = std::max({GetInputCount() + 1, GetOutputCount() + 1, 3});
    left = static_cast<int>((m_x - 1) * z);
    top = static_cast<int>(m_y * z);
    // One unit wider than the 6-unit body on either side, which is why left starts at m_x - 1.
    width = static_cast<int>(8 * z);
    height = static_cast<int>((2 * m + 1) * z);
  }

  // The Template input included; the record's extra count is at most 254.
  static constexpr int kMaxInputs = 256;
  int32_t m_handledId = -1;
  int32_t m_arrayType = 0, m_elementType = 0;
  CStringArray m_strings;
  CFloatArray m_floats;
  CIntArray m_ints;
  std::vector<CInstInput*> m_pool;

 private:
  bool LastLinked() {
    CInstInput* last = Input(GetInputCount() - 1);
    return last && last->GetLinkCount() > 0;
  }
  // Position and index both come from the count before the push: with 2 inputs present the new one
  // gets index 2 and offset 7. Pushing first would shift both.
  void AppendNewInput(int type) {
    auto* in = new CInstInput(this, 0, 2 * GetInputCount() + 3);
    in->SetGenericType(type);
    in->SetIndex(GetInputCount());
    m_inputs.push_back(in);
  }
  // Moves the pool's front entry to the end of the inputs as the new Template input.
  void TakeFromPool() {
    CInstInput* in = m_pool.front();
    m_pool.erase(m_pool.begin());
    if (CInstInput* last = Input(GetInputCount() - 1)) last->SetGenericType(m_elementType);
    in->SetGenericType(ConnType::Template);
    in->SetIndex(GetInputCount());
    m_inputs.push_back(in);
  }
  // With an empty pool a new Template is appended if forced or if the bottom input is linked.
  // Otherwise the pool is searched from the back, and everything up to the last linked entry
  // returns; when forced, that is the whole pool. One more entry may follow to serve as Template
  // under a linked bottom input.
  void Grow(bool force) {
    if (m_pool.empty()) {
      if (!force && !LastLinked()) return;
      if (CInstInput* last = Input(GetInputCount() - 1)) last->SetGenericType(m_elementType);
      AppendNewInput(ConnType::Template);
      return;
    }
    for (int i = static_cast<int>(m_pool.size()) - 1; i >= 0; --i) {
      if (!force && m_pool[static_cast<size_t>(i)]->GetLinkCount() == 0) continue;
      for (int k = 0; k <= i; ++k) TakeFromPool();
      break;
    }
    if (!((!force && !LastLinked()) || m_pool.empty())) TakeFromPool();
  }
  // Removes the bottom input while it and the one above are both unlinked, but keeps at least two.
  // Each goes to the front of the pool, so the pool stays in top-to-bottom order and TakeFromPool
  // restores the old sequence. If only input 0 of 4 is linked, 3 and then 2 are removed, and input
  // 1 becomes the Template.
  void Shrink() {
    while (GetInputCount() > 2 && Input(GetInputCount() - 1)->GetLinkCount() == 0 &&
           Input(GetInputCount() - 2)->GetLinkCount() == 0) {
      CInstInput* in = m_inputs.back();
      m_inputs.pop_back();
      in->SetGenericType(m_elementType);
      m_pool.insert(m_pool.begin(), in);
    }
    if (CInstInput* last = Input(GetInputCount() - 1)) last->SetGenericType(ConnType::Template);
  }
};

QV_REGISTER_COMPONENT(CInstFloatArray2, 350);
QV_REGISTER_COMPONENT(CInstIntArray, 336);
QV_REGISTER_COMPONENT(CInstStringArray, 338);
QV_REGISTER_COMPONENT(CInstFloatGetAt, 348);
QV_REGISTER_COMPONENT(CInstIntGetAt, 337);
QV_REGISTER_COMPONENT(CInstFloatArrayAppend, 1010);
QV_REGISTER_COMPONENT(CInstIntArrayAppend, 1012);
QV_REGISTER_COMPONENT(CInstStringArrayAppend, 1011);
QV_REGISTER_COMPONENT(CInstQuickArray, 1007, 1008, 1009);
