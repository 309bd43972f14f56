// Both roads of the user-level assembler over one text (the hand-written reader of the hot
// forms, and the grammar alone) must give the same size pass and the same code object.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "asm_roads.h"

namespace fastcheck {

inline void ExpectSameRoads(const std::string& text) {
  for (bool comments : {true, false}) {
    std::string diff = asmroads::CompareRoads(text, comments);
    ASSERT_EQ(diff, "") << "text: [" << text << "] comments=" << comments;
  }
}

}  // namespace fastcheck
