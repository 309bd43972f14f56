/*
 * Do and Undo share Apply, which passes the new or old colour to the component as decimal text and
 * does nothing on an empty reference.
 */
#include "editor/actions_extra.h"

#include <string>

#include "core/inst.h"
#include "editor/modifier.h"
#include "modules/instcustom.h"

namespace {
template <class T>
T* Placed(T* replica, const ModifierAction& from, CSchematicModifier* m, CInstCustom* s, CInstCustom* c) {
  replica->modifier = m;
  replica->module = ReplicaModule(from.module, s, c);
  return replica;
}
}  // namespace

// ---- ActColourDialog

ActColourDialog::ActColourDialog(CSchematicModifier* m, InstRef c, uint32_t o, uint32_t n)
    : ModifierAction(m), component(c), oldValue(o), newValue(n) {}

void ActColourDialog::Apply(uint32_t v) {
  if (component) component.Get()->ApplyPropertyValue({std::to_string(v)});
}
void ActColourDialog::Do() { Apply(newValue); }
void ActColourDialog::Undo() { Apply(oldValue); }

ModifierAction* ActColourDialog::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  // The clone starts without a modifier; Placed fills it in, while MapToCopy points the component
  // at its counterpart inside the copied module.
  return Placed(new ActColourDialog(nullptr, component.MapToCopy(s, c), oldValue, newValue), *this, modifier, s, c);
}
