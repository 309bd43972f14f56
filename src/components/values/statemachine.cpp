// State Machine (numbered states with transitions keyed by a control value, read from a map
// text with a small grammar) and Int Transition (fires when an integer goes from one given
// value to another).
#include <boost/spirit/include/classic.hpp>

#include <memory>
#include <string>
#include <vector>

#include "components/values/pinops.h"
#include "components/values/statemachine.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

namespace sc = boost::spirit::classic;

using values::PullInt;
using values::PullString;
using values::SendOn;

namespace values {

// The map language: "s N;" starts a state, "C->T;" adds a transition to the state being
// defined (ignored before any state). Reading stops at the first point where no element
// is recognised; white space after the last element is not consumed.
bool ReadStateMap(const std::string& text, std::vector<std::unique_ptr<CSMachState>>& states, int& firstIndex) {
  // Both results are reset first, so a text without a single state leaves no states and an index
  // of -1.
  states.clear();
  firstIndex = -1;
  // Stays usable while the vector grows, because the states are separate heap objects and only the
  // pointers to them move.
  CSMachState* defining = nullptr;
  // The parser writes these as soon as each number matches, before the element is complete. A
  // cut-off "s 5" therefore changes number but adds no state.
  int32_t number = 0, control = 0, target = 0;
  // Each element acts once it is recognised whole.
  auto onState = [&](const char*, const char*) {
    // A number used twice makes two states; nothing is merged here.
    states.push_back(std::make_unique<CSMachState>());
    states.back()->m_state = number;
    defining = states.back().get();
    if (firstIndex < 0) firstIndex = int(states.size()) - 1;
  };
  auto onTransition = [&](const char*, const char*) {
    if (defining) defining->AddTransition(control, target);
  };
  const sc::int_parser<int32_t> int32_p = sc::int_parser<int32_t>();
  // "s 0; 1->2; s 2; 1->0;" gives two states: 0, which goes to 2 on control 1, and 2, which goes
  // back to 0 on control 1.
  const auto element =
      (sc::ch_p('s') >> int32_p[sc::assign_a(number)] >> sc::ch_p(';'))[onState] |
      (int32_p[sc::assign_a(control)] >> sc::str_p("->") >> int32_p[sc::assign_a(target)] >> sc::ch_p(';'))[onTransition];
  const char* first = text.c_str();
  const char* last = first + text.size();
  // The repetition accepts zero elements, so an empty text counts as fully read. States found
  // before the stopping point are kept: "s 1; x" yields state 1 and false.
  sc::parse_info<const char*> info = sc::parse(first, last, *element, sc::space_p);
  return info.full;
}

// Keeps the order of definition and does not look for an equal control, so Step takes the earliest
// of several.
void CSMachState::AddTransition(int32_t control, int32_t target) { m_transitions.push_back({control, target}); }

}  // namespace values

class CInstStateMachine : public CInst {
 public:
  CInstStateMachine(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
    // A two-state map to begin with: control 1 leads from 0 to 2 and from 2 back to 0. Init
    // replaces it with the map text.
    m_states.push_back(std::make_unique<values::CSMachState>());
    m_states[0]->m_state = 0;
    m_states[0]->AddTransition(1, 2);
    m_states.push_back(std::make_unique<values::CSMachState>());
    m_states[1]->m_state = 2;
    m_states[1]->AddTransition(1, 0);
    m_current = m_states[0].get();
    m_first = m_current;
    AddToSynthList();
  }
  void L2R_TriggerId(int id, int in) override {
    switch (in) {
      case 0: Step(id); break;
      case 1: ReadMap(); break;
      case 2:
        // Without states m_number keeps its last value, and the trigger is still sent.
        m_current = m_first;
        if (m_first) m_number = m_first->m_state;
        SendOn(this, 0, id);
        break;
      default: break;
    }
  }
  void Init() override { ReadMap(); }
  int32_t R2L_GetInt(int, int) override { return m_number; }
  bool R2L_GetBoolean(int, int) override { return m_correct; }
  std::string GetTypeName() override { return "State Machine"; }
  std::string GetHelpText() override { return "Behaves as a state machine defined by a string"; }

 private:
  void ReadMap() {
    std::vector<std::unique_ptr<values::CSMachState>> states;
    int firstIndex = -1;
    // m_current and m_first point into m_states without owning anything, so they are cleared
    // together with it.
    m_states.clear();
    m_current = m_first = nullptr;
    // A text read only in part sets m_correct to false, but the states it did yield are still
    // used.
    m_correct = values::ReadStateMap(PullString(this, 1, NewChangeId()), states, firstIndex);
    m_first = firstIndex >= 0 ? states[size_t(firstIndex)].get() : nullptr;
    m_current = m_first;
    SendOn(this, 1, NewChangeId());
    // The move hands over ownership while the state objects stay where they are, which is why
    // m_first and m_current could be set from the local vector.
    m_states = std::move(states);
  }
  // Takes at most one transition per trigger, the first whose control matches. Without a match
  // nothing is sent and the number stays.
  void Step(int id) {
    const int32_t control = PullInt(this, 0, id);
    if (!m_current) return;
    for (const values::CSMachTransition& t : m_current->m_transitions) {
      if (t.m_control != control) continue;
      // The output number is the target itself, even when no state has that number. With "s 0;
      // 1->5;" control 1 outputs 5 while m_current stays at state 0, so the next step again uses
      // state 0's transitions.
      m_number = t.m_target;
      for (auto& s : m_states)
        if (s->m_state == t.m_target) m_current = s.get();  // the one defined last
      SendOn(this, 0, id);
      return;
    }
  }
  std::vector<std::unique_ptr<values::CSMachState>> m_states;
  values::CSMachState* m_current = nullptr;
  values::CSMachState* m_first = nullptr;
  int32_t m_number = 0;
  bool m_correct = false;
};

class CInstIntTransition : public CInst {
 public:
  CInstIntTransition(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInst(s, p, sym, x, y) {
    AddToSynthList();
  }
  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    const int32_t from = PullInt(this, 1, NewChangeId());
    const int32_t to = PullInt(this, 2, NewChangeId());
    const int32_t v = PullInt(this, 0, NewChangeId());
    // With 1 and 3 as the pair, the values 1, 3 on successive triggers fire at the second one,
    // while 1, 2, 3 never fire. With an equal pair it fires whenever that value is seen twice
    // running.
    if (from == m_previous && to == v) SendOn(this, 0, id);
    m_previous = v;
  }
  // Takes the starting value without sending, so the first trigger is compared with the value at
  // Init and not with the initial -1.
  void Init() override { m_previous = PullInt(this, 0, NewChangeId()); }
  std::string GetTypeName() override { return "Int Transition"; }
  std::string GetHelpText() override { return "Sends a trigger for a specified transition."; }

 private:
  int32_t m_previous = -1;
};

QV_REGISTER_COMPONENT(CInstStateMachine, 268);
QV_REGISTER_COMPONENT(CInstIntTransition, 266);
