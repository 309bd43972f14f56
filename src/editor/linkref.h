// A link named by its ends: output-side component and connector number (inputs counted
// first), input-side component and input index. Two are equal when all four are.
#pragma once
#include "editor/instref.h"

struct CLinkRef {
  InstRef start, end;
  int outputConnector = -1, inputIndex = -1;
  bool operator==(const CLinkRef& o) const {
    return start == o.start && end == o.end && outputConnector == o.outputConnector && inputIndex == o.inputIndex;
  }
  bool operator!=(const CLinkRef& o) const { return !(*this == o); }
};
