// Undoable actions of the window's commands and dialogs: a panel item resized, a wireless
// panel moved in its output's order, a colour chosen in a colour dialog.
#pragma once
#include <cstdint>

#include "editor/action.h"

class CInst;

// One panel item resized to (w, h) grid squares; Undo gives back the size it had.
// A size below one square on either side changes nothing.
class ActResizeGuiObject : public ModifierAction {
 public:
  ActResizeGuiObject(CSchematicModifier* m, CInst* item, float newW, float newH);
  void Do() override;
  void Undo() override;
  bool IsFrontPanelAction() override { return true; }
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActResizeGuiObject"; }
  // The item's panel size in grid squares (false when it has none).
  static bool GetItemSize(CInst* item, float* w, float* h);
  float newW = 0, newH = 0, oldW = 0, oldH = 0;
  CInst* item = nullptr;

 private:
  void Apply(float w, float h);
};

// A wireless panel (a wireless input bound to a wireless output) moved to another place in
// the output's list of bound inputs, which is the panel's drawing order.
class ActReorderGuiItem : public ModifierAction {
 public:
  ActReorderGuiItem(CSchematicModifier* m, CInst* wirelessIn, CInst* wirelessOut, int16_t newIndex);
  void Do() override;
  void Undo() override;
  bool IsFrontPanelAction() override { return true; }
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActReorderGuiItem"; }
  // The input's place in the output's list; -1 when either is missing or not bound.
  static int OrderIndex(CInst* wirelessIn, CInst* wirelessOut);
  static int LastIndex(CInst* wirelessOut);
  int16_t newIndex = 0, oldIndex = 0;
  CInst* wirelessIn = nullptr;
  CInst* wirelessOut = nullptr;

 private:
  void MoveTo(int index);
};

// A colour chosen in a colour component's dialog: the component takes the value (as the
// dialog gives it) through ApplyPropertyValue.
class ActColourDialog : public ModifierAction {
 public:
  ActColourDialog(CSchematicModifier* m, InstRef component, uint32_t oldValue, uint32_t newValue);
  void Do() override;
  void Undo() override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActColourDialog"; }
  InstRef component;
  uint32_t oldValue = 0, newValue = 0;

 private:
  void Apply(uint32_t v);
};
