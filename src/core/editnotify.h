// The record by which edit components tell the schematic window that a text changed, so
// that the change becomes an undoable edit. The sender owns it for the call.
#pragma once
#include <cstdint>
#include <string>

class CInst;

struct CEditChangeNotify {
  // 100: one-line edit components (values, Boolean); 101: the code and multi-line editors.
  enum : uint32_t { kOneLine = 100, kMultiLine = 101 };
  void* window = nullptr;  // the sending window
  uint32_t id = kOneLine;
  uint32_t code = 1;
  CInst* component = nullptr;
  std::string oldText;
  std::string newText;
  uint8_t nextEdit = 0;     // ended by Tab: the window moves to the next (Shift held: previous)
                            // edit; 2 and 3: to the next and the previous, as the end key said
  uint8_t replayPress = 0;  // ended by a press elsewhere: the window replays that press
};
