// The undoable action of a colour chosen in a colour component's dialog.
#pragma once
#include <cstdint>

#include "editor/action.h"


// A colour chosen in a colour component's dialog: the component takes the value (as the
// dialog gives it) through ApplyPropertyValue.
class ActColourDialog : public ModifierAction {
 public:
  ActColourDialog(CSchematicModifier* m, InstRef component, uint32_t oldValue, uint32_t newValue);
  void Do() override;
  void Undo() override;
  ModifierAction* CloneForCopy(CInstCustom* s, CInstCustom* c) override;
  const char* ClassName() const override { return "ActColourDialog"; }
  CInst* ValueTarget() const override { return component.Get(); }
  InstRef component;
  uint32_t oldValue = 0, newValue = 0;

 private:
  void Apply(uint32_t v);
};
