// The editing engine's list operations used by the undoable actions.
#include <algorithm>
#include <cmath>

#include "core/inst.h"
#include "core/synth.h"
#include "editor/modifier.h"
#include "modules/instcustom.h"

void CSchematicModifier::MoveComponents(const std::vector<InstRef>& list, float dx, float dy) {
  if (list.empty()) return;
  const float z = GetZoom();
  const int gx = int(std::trunc(dx / z)), gy = int(std::trunc(dy / z));
  for (const InstRef& r : list) r.MoveBy(gx, gy, z);
}

void CSchematicModifier::RemoveItems(const std::vector<InstRef>& list) {
  if (list.empty()) return;
  for (const InstRef& r : list) {
    CInst* c = r.Get();
    CInstCustom* p = c ? c->GetParent() : nullptr;
    if (!p) continue;
    m_selection.erase(std::remove_if(m_selection.begin(), m_selection.end(), [c](const InstRef& s) { return s.Get() == c; }),
                      m_selection.end());
    if (m_pSynth && m_pSynth->m_pCurrentModule == c) m_pSynth->m_pCurrentModule = p;
    p->Contents().RemoveComponent(c);
    p->LayoutConnectors();
  }
}

void CSchematicModifier::ReinsertItems(const std::vector<InstRef>& list) {
  if (list.empty()) return;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    CInst* c = it->Get();
    CInstCustom* p = c ? c->GetParent() : nullptr;
    if (!p) continue;
    p->Contents().InsertComponent(c);
    p->LayoutConnectors();
  }
}
