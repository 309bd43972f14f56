// The State Machine's states and its map reader (also used by tests and the fuzz target).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace values {

// The State Machine's own states (apart from the engine's state records of the same names).
struct CSMachTransition {
  int32_t m_control = 0;
  int32_t m_target = 0;
};

class CSMachState {
 public:
  void AddTransition(int32_t control, int32_t target);
  int32_t m_state = 0;
  std::vector<CSMachTransition> m_transitions;
};

// Reads a map text into states (in definition order); firstIndex is the first state's
// position (-1 without states). True when the elements reach the end of the text.
bool ReadStateMap(const std::string& text, std::vector<std::unique_ptr<CSMachState>>& states, int& firstIndex);

}  // namespace values
