// Stacks and queues of texts, ints and floats ("Push", "Pop", "Clear"; outputs "Top", "N",
// "All"). The contents are saved with the schematic.
#include <deque>
#include <string>
#include <vector>

#include "core/factory.h"
#include "components/values/valuecommon.h"
#include "platform/archive.h"

using namespace values;

namespace {
// Picks the pull at compile time that fits the element type, so CInstSequence can push without
// knowing what it holds. The general template has no body: a sequence of a further type links only
// once it has its own specialisation here. Each one reads input 0.
template <class T> T PullElement(CInst* c, int id);
template <> std::string PullElement<std::string>(CInst* c, int id) { return PullString(c, 0, id); }
template <> int32_t PullElement<int32_t>(CInst* c, int id) { return PullInt(c, 0, id); }
template <> float PullElement<float>(CInst* c, int id) { return PullFloat(c, 0, id); }
// The smallest size of one saved element, which LoadProperties hands to ReadCheckedCount with the
// archive: 4 for an int or a float, 1 for a text, whose length varies.
template <class T> int MinBytes() { return std::is_same_v<T, std::string> ? 1 : 4; }
}  // namespace

// Shared body of the stacks and queues. Both push at the back of m_items, and kStack only chooses
// the end that Top and the pop use. After pushes of 1, 2, 3 a stack shows and pops 3, a queue 1.
template <class T, bool kStack>
class CInstSequence : public CInst {
 public:
  using CInst::CInst;
  // Reads what SaveProperties writes: a 32-bit count, then the elements from oldest to newest. The
  // two must change together. Going through Add also marks the array form for a rebuild.
  void LoadProperties(qv::CArchive& ar, int) override {
    const int32_t n = ReadCheckedCount(ar, MinBytes<T>(), GetTypeName());
    for (int32_t i = 0; i < n; ++i) {
      T v{};
      ar >> v;
      Add(v);
    }
  }
  void SaveProperties(qv::CArchive& ar) override {
    ar << static_cast<int32_t>(m_items.size());
    for (const T& v : m_items) ar << v;
  }
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 1: Add(PullElement<T>(this, NewChangeId())); break;
      case 2:
        // A pop with nothing stored leaves the contents alone but still sends all three triggers
        // below.
        if (!m_items.empty()) {
          if (kStack) m_items.pop_back();
          else m_items.pop_front();
        }
        m_arrayStale = true;
        break;
      case 3:
        m_items.clear();
        m_arrayStale = true;
        break;
      // A trigger on input 0 ends here and sends nothing: the value there is read only when input
      // 1 asks for a push.
      default: return;
    }
    RenewChangeId(id);
    // The sends follow the change to m_items, so whoever pulls during one of them gets the new
    // contents.
    SendOn(this, 0, id);
    SendOn(this, 1, id);
    SendOn(this, 2, id);
  }
  bool WantsLinkChangeTrigger(int) override { return false; }

  // Points into m_items, so the result holds only until that element is popped or the items are
  // cleared. It is null when empty, which is why the getters below test it before reading.
  const T* Top() const {
    if (m_items.empty()) return nullptr;
    return kStack ? &m_items.back() : &m_items.front();
  }

  // The array form (a stack's top first, a queue's front first), made from the items when
  // pulled: pushes and pops stay cheap however many items there are.
  std::vector<T>* ItemsArray() {
    // The order follows Top: after pushes of 1, 2, 3 a stack gives {3, 2, 1} and a queue {1, 2,
    // 3}. The vector belongs to the component and is overwritten by the first pull after a change.
    if (m_arrayStale) {
      if (kStack) m_itemsArray.assign(m_items.rbegin(), m_items.rend());
      else m_itemsArray.assign(m_items.begin(), m_items.end());
      m_arrayStale = false;
    }
    return &m_itemsArray;
  }

  // Oldest element at the front, newest at the back, for both kinds. Code that changes it directly
  // must also set m_arrayStale, or ItemsArray goes on returning the former contents.
  std::deque<T> m_items;

 private:
  void Add(const T& v) {
    m_items.push_back(v);
    m_arrayStale = true;
  }
  std::vector<T> m_itemsArray;
  // Can start false because the empty deque and the empty array already agree.
  bool m_arrayStale = false;
};

#define QV_SEQUENCE_NAMES(Name, Help)                 \
  std::string GetTypeName() override { return Name; } \
  std::string GetHelpText() override { return Help; }

class CInstStringStack : public CInstSequence<std::string, true> {
 public:
  using CInstSequence::CInstSequence;
  std::string R2L_GetString(int, int out, void*) override { return out == 0 && Top() ? *Top() : std::string(); }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? static_cast<int32_t>(m_items.size()) : 0; }
  CStringArray* R2L_GetStringArray(int, int) override { return ItemsArray(); }
  QV_SEQUENCE_NAMES("String Stack",
                    "Stores strings in a stack. Values are pushed in and popped out on a last in, first out basis")
};

class CInstStringQueue : public CInstSequence<std::string, false> {
 public:
  using CInstSequence::CInstSequence;
  std::string R2L_GetString(int, int out, void*) override { return out == 0 && Top() ? *Top() : std::string(); }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? static_cast<int32_t>(m_items.size()) : 0; }
  CStringArray* R2L_GetStringArray(int, int) override { return ItemsArray(); }
  QV_SEQUENCE_NAMES("String Queue",
                    "Stores strings in a queue. Values are pushed in and popped out on a first in, first out basis")
};

class CInstIntStack : public CInstSequence<int32_t, true> {
 public:
  using CInstSequence::CInstSequence;
  // Both number outputs of an int sequence arrive here, so the output index separates the count
  // (1) from the top value (0). An empty stack gives 0 for either.
  int32_t R2L_GetInt(int, int out) override {
    if (out == 1) return static_cast<int32_t>(m_items.size());
    return out == 0 && Top() ? *Top() : 0;
  }
  CIntArray* R2L_GetIntArray(int, int) override { return ItemsArray(); }
  QV_SEQUENCE_NAMES("int Stack",
                    "Stores int values in a stack. Values are pushed in and popped out on a last in, first out basis")
};

class CInstIntQueue : public CInstSequence<int32_t, false> {
 public:
  using CInstSequence::CInstSequence;
  int32_t R2L_GetInt(int, int out) override {
    if (out == 1) return static_cast<int32_t>(m_items.size());
    return out == 0 && Top() ? *Top() : 0;
  }
  CIntArray* R2L_GetIntArray(int, int) override { return ItemsArray(); }
  QV_SEQUENCE_NAMES("Int Queue",
                    "Stores int values in a queue. Values are pushed in and popped out on a first in, first out basis")
};

class CInstFloatQueue : public CInstSequence<float, false> {
 public:
  using CInstSequence::CInstSequence;
  float R2L_GetFloat(int, int out) override { return out == 0 && Top() ? *Top() : 0.0f; }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? static_cast<int32_t>(m_items.size()) : 0; }
  CFloatArray* R2L_GetFloatArray(int, int) override { return ItemsArray(); }
  QV_SEQUENCE_NAMES("Float Queue",
                    "Stores float values in a queue. Values are pushed in and popped out on a first in, first out basis")
};
#undef QV_SEQUENCE_NAMES

QV_REGISTER_COMPONENT(CInstStringStack, 590);
QV_REGISTER_COMPONENT(CInstStringQueue, 589);
QV_REGISTER_COMPONENT(CInstIntStack, 588);
QV_REGISTER_COMPONENT(CInstIntQueue, 587);
QV_REGISTER_COMPONENT(CInstFloatQueue, 559);
