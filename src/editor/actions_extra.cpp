#include "editor/actions_extra.h"

#include <string>

#include "core/inst.h"
#include "editor/modifier.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/wireless.h"

namespace {
template <class T>
T* Placed(T* replica, const ModifierAction& from, CSchematicModifier* m, CInstCustom* s, CInstCustom* c) {
  replica->modifier = m;
  replica->module = from.module.MapToCopy(s, c);
  return replica;
}
CInst* MapPtr(CInst* p, CInstCustom* s, CInstCustom* c) { return p ? InstRef(p).MapToCopy(s, c).Get() : nullptr; }
}  // namespace

// ---- ActResizeGuiObject

ActResizeGuiObject::ActResizeGuiObject(CSchematicModifier* m, CInst* i, float w, float h)
    : ModifierAction(m), newW(w), newH(h), item(i) {
  if (!GetItemSize(item, &oldW, &oldH)) oldW = oldH = 0;
}

bool ActResizeGuiObject::GetItemSize(CInst* item, float* w, float* h) {
  auto* g = dynamic_cast<CInstGuiObject*>(item);
  if (!g) return false;
  *w = g->m_areaW;
  *h = g->m_areaH;
  return true;
}

void ActResizeGuiObject::Apply(float w, float h) {
  auto* g = dynamic_cast<CInstGuiObject*>(item);
  if (!modifier || !g || w < 1.0f || h < 1.0f) return;
  g->m_areaW = w;
  g->m_areaH = h;
  if (CInstCustom* p = g->GetParent()) p->LayoutConnectors();
}
void ActResizeGuiObject::Do() { Apply(newW, newH); }
void ActResizeGuiObject::Undo() { Apply(oldW, oldH); }

ModifierAction* ActResizeGuiObject::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActResizeGuiObject(nullptr, MapPtr(item, s, c), newW, newH);
  r->oldW = oldW;
  r->oldH = oldH;
  return Placed(r, *this, modifier, s, c);
}

// ---- ActReorderGuiItem

int ActReorderGuiItem::OrderIndex(CInst* in, CInst* out) {
  auto* o = dynamic_cast<CInstWirelessOut*>(out);
  if (!o || !in) return -1;
  const auto& b = o->BoundInputs();
  for (size_t i = 0; i < b.size(); ++i)
    if (static_cast<CInst*>(b[i]) == in) return int(uint16_t(i));
  return -1;
}

int ActReorderGuiItem::LastIndex(CInst* out) {
  auto* o = dynamic_cast<CInstWirelessOut*>(out);
  return o ? int(o->BoundInputs().size()) - 1 : 0;
}

ActReorderGuiItem::ActReorderGuiItem(CSchematicModifier* m, CInst* in, CInst* out, int16_t index)
    : ModifierAction(m), newIndex(index), wirelessIn(in), wirelessOut(out) {
  oldIndex = int16_t(OrderIndex(in, out));
}

void ActReorderGuiItem::MoveTo(int index) {
  auto* o = dynamic_cast<CInstWirelessOut*>(wirelessOut);
  auto* i = dynamic_cast<CInstWirelessIn*>(wirelessIn);
  if (!modifier || !o || !i || OrderIndex(i, o) < 0) return;
  o->RenumberBindings();  // the input knows its place in the list
  o->MoveBinding(i, index);
}
void ActReorderGuiItem::Do() { MoveTo(newIndex); }
void ActReorderGuiItem::Undo() { MoveTo(oldIndex); }

ModifierAction* ActReorderGuiItem::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  auto* r = new ActReorderGuiItem(nullptr, MapPtr(wirelessIn, s, c), MapPtr(wirelessOut, s, c), newIndex);
  r->oldIndex = oldIndex;
  return Placed(r, *this, modifier, s, c);
}

// ---- ActColourDialog

ActColourDialog::ActColourDialog(CSchematicModifier* m, InstRef c, uint32_t o, uint32_t n)
    : ModifierAction(m), component(c), oldValue(o), newValue(n) {}

void ActColourDialog::Apply(uint32_t v) {
  if (component) component.Get()->ApplyPropertyValue({std::to_string(v)});
}
void ActColourDialog::Do() { Apply(newValue); }
void ActColourDialog::Undo() { Apply(oldValue); }

ModifierAction* ActColourDialog::CloneForCopy(CInstCustom* s, CInstCustom* c) {
  return Placed(new ActColourDialog(nullptr, component.MapToCopy(s, c), oldValue, newValue), *this, modifier, s, c);
}
