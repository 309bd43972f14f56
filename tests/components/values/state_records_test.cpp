// The State Machine's states and the engine's state records are two different classes: both
// headers go into one translation unit, and each class keeps its own layout and behaviour.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/values/statemachine.h"
#include "core/htmldialog.h"

TEST(StateRecords, BothKindsLiveInOneProgram) {
  CSMachState record(7);  // the engine's record: an id and owned transitions
  record.AddTransition(1, 2);
  ASSERT_EQ(record.m_transitions.size(), 1u);
  EXPECT_EQ(record.m_id, 7);
  EXPECT_EQ(record.m_transitions[0]->m_input, 1);

  std::vector<std::unique_ptr<values::CSMachState>> states;
  int first = -1;
  ASSERT_TRUE(values::ReadStateMap("s 3; 4->5; s 5; 1->3;", states, first));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(states[0]->m_state, 3);
  ASSERT_EQ(states[0]->m_transitions.size(), 1u);
  EXPECT_EQ(states[0]->m_transitions[0].m_control, 4);
  EXPECT_EQ(states[0]->m_transitions[0].m_target, 5);
  EXPECT_EQ(states[1]->m_transitions[0].m_target, 3);
}
