// The editing engine's selection and its moves between module levels: selecting, toggling,
// band selection, Tab order among edit components, showing, entering and leaving modules and
// the view bookmarks of F1 to F24.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/inst.h"
#include "core/synth.h"
#include "editor/modifier.h"
#include "editor/schematicwnd.h"
#include "modules/instcustom.h"
#include "modules/modsettings.h"

using namespace qv;

namespace {

int Rounded(float v) { return int(std::trunc(v + 0.5f)); }

// True when `c` is `module` or lies somewhere inside it.
bool IsInside(CInst* c, CInst* module) {
  for (CInst* p = c; p; p = p->GetParent())
    if (p == module) return true;
  return false;
}

}  // namespace

void CSchematicModifier::Select(const InstRef& r, bool add) {
  if (!r) return;
  if (add) {
    if (!IsSelected(r)) m_selection.push_back(r);
    return;
  }
  auto it = std::find_if(m_selection.begin(), m_selection.end(), [&](const InstRef& s) { return s.Get() == r.Get(); });
  if (it != m_selection.end()) m_selection.erase(it);
}

void CSchematicModifier::ToggleSelect(const InstRef& r) { Select(r, !IsSelected(r)); }

void CSchematicModifier::ClearSelection(bool closePanels) {
  m_suppressSelection = true;
  if (closePanels && ModuleSettings().autoCloseProperties) {
    for (const InstRef& r : m_selection) {
      CInstCustom* m = r.AsModule();
      if (m && m->PanelIsProperties() && !r.GetModuleFlag1()) r.TogglePropertiesPanel();
    }
  }
  m_suppressSelection = false;
  m_selection.clear();
  if (m_pOwner) m_pOwner->EndPanelEditing();
}

void CSchematicModifier::SelectItems(const std::vector<InstRef>& list, bool keep) {
  if (!keep) ClearSelection(true);
  SelectList(list, true);
}

void CSchematicModifier::SelectList(const std::vector<InstRef>& list, bool toggle) {
  if (list.empty()) return;
  // Entries taken out are marked, then dropped at the end: the order is that of erasing and
  // appending one at a time.
  std::vector<InstRef> sel = std::move(m_selection);
  std::vector<char> gone(sel.size(), 0);
  std::unordered_map<CInst*, size_t> at;
  at.reserve(sel.size() + list.size());
  for (size_t i = 0; i < sel.size(); ++i) at.emplace(sel[i].Get(), i);  // the first entry of a component
  for (const InstRef& r : list) {
    if (!r) continue;
    const auto it = at.find(r.Get());
    if (it == at.end()) {
      at.emplace(r.Get(), sel.size());
      sel.push_back(r);
      gone.push_back(0);
    } else if (toggle) {
      gone[it->second] = 1;
      at.erase(it);
    }
  }
  m_selection.clear();
  m_selection.reserve(sel.size());
  for (size_t i = 0; i < sel.size(); ++i)
    if (!gone[i]) m_selection.push_back(std::move(sel[i]));
}

void CSchematicModifier::SelectAt(int x, int y, bool toggle) {
  InstRef hit;
  if (!HitTestComponent(x, y, hit)) return;
  if (toggle) {
    ToggleSelect(hit);
  } else {
    ClearSelection(true);
    Select(hit, true);
  }
}

std::vector<InstRef> CSchematicModifier::CollectInRect(const RectF& r, bool enclosed) const {
  std::vector<InstRef> out;
  CInstCustom* m = ShownModule();
  if (!m) return out;
  const float z = GetZoom();
  const float rx0 = std::min(r.X, r.X + r.Width), rx1 = std::max(r.X, r.X + r.Width);
  const float ry0 = std::min(r.Y, r.Y + r.Height), ry1 = std::max(r.Y, r.Y + r.Height);
  for (CInst* c : m->Contents().m_children) {
    if (!c) continue;
    const PixelRect q = InstRef(c).GetRectAtZoom(z);
    const bool in = enclosed ? (q.x >= rx0 && q.y >= ry0 && q.x + q.w <= rx1 && q.y + q.h <= ry1)
                             : (q.x < rx1 && rx0 < q.x + q.w && q.y < ry1 && ry0 < q.y + q.h);
    if (in) out.push_back(InstRef(c));
  }
  return out;
}

void CSchematicModifier::SelectEnclosed(float x1, float y1, float x2, float y2, bool keep) {
  SelectItems(CollectInRect(RectF(x1, y1, x2 - x1, y2 - y1), true), keep);
}

void CSchematicModifier::SelectTouching(float x1, float y1, float x2, float y2, bool keep) {
  SelectItems(CollectInRect(RectF(x1, y1, x2 - x1, y2 - y1), false), keep);
}

void CSchematicModifier::SelectNextEdit(CInst* current) { StepEdit(current, true); }

void CSchematicModifier::SelectPreviousEdit(CInst* current) { StepEdit(current, false); }

// Tab and Shift+Tab among the edit components: from `current` (or, without one, the first
// selected edit component, which is itself the target) to the next or previous in the
// selection order. Only the forward step stops at a target that is `current` again.
void CSchematicModifier::StepEdit(CInst* current, bool forward) {
  CInstCustom* m = ShownModule();
  if (!m_pSynth || !m) return;
  CInst* start = current;
  if (!start)
    for (const InstRef& r : m_selection)
      if (r.Get() && r.Get()->IsEditBase()) {
        start = r.Get();
        break;
      }
  CInst* target = nullptr;
  if (!current && start) target = start;
  else target = forward ? m->NextInSelectionOrder(start, true) : m->PreviousInSelectionOrder(start, true);
  if (!target) return;
  if (forward && current && target == current) {
    if (m_pOwner) m_pOwner->UpdateNow();
    return;
  }
  if (!IsSelected(target)) {
    ClearSelection(true);
    Select(InstRef(target), true);
  }
  if (!current && m_pOwner) m_pOwner->UpdateNow();
  target->UpdateEdit();
}

void CSchematicModifier::ShowModule(const InstRef& module) {
  CInstCustom* m = module.AsModule();
  if (!m || !m_pSynth || m == m_pSynth->m_pCurrentModule) return;
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  m_pSynth->SetCurrentModule(m, m_pOwner, GetZoom(), Rounded(ox), Rounded(oy));
  m_selection.clear();
  if (m_pOwner) m_pOwner->UpdateNow();
}

bool CSchematicModifier::GoUp() {
  CInstCustom* shown = ShownModule();
  // The module entered through a Reference: back to the level that holds the Reference, which
  // is selected; the engine forgets the Reference.
  CInst* ref = m_pSynth ? m_pSynth->m_pCurrentReference : nullptr;
  if (ref && shown && shown == m_pSynth->m_pReferenceModule && ref->GetParent() && ref->GetParent() != shown) {
    float ox = 0, oy = 0;
    GetViewOffset(&ox, &oy);
    m_pSynth->SetCurrentModule(ref->GetParent(), m_pOwner, GetZoom(), Rounded(ox), Rounded(oy));
    m_pSynth->m_pCurrentReference = nullptr;
    m_pSynth->m_pReferenceModule = nullptr;
    m_pSynth->m_holderOffset = -1;
    ClearSelection(false);
    Select(InstRef(ref), true);
    return true;
  }
  CInstCustom* parent = shown ? shown->GetParent() : nullptr;
  if (!parent) return false;
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  m_pSynth->SetCurrentModule(parent, m_pOwner, GetZoom(), Rounded(ox), Rounded(oy));
  ClearSelection(false);
  Select(InstRef(shown), true);
  return true;
}

bool CSchematicModifier::EnterItem(const InstRef& item) {
  if (!m_pSynth || !item) return false;
  float ox = 0, oy = 0;
  GetViewOffset(&ox, &oy);
  const float z = GetZoom();
  CInstCustom* before = ShownModule();
  // A Reference's module numbers its edit components first (each box's index and each inner
  // module's base), in the order in which the Reference collected its copies.
  if (item.IsReference() && GetEngineHooks().openedModule)
    if (CInstCustom* m = GetEngineHooks().openedModule(item.Get())) m->GetEditCount();
  if (!item.EnterAsCurrent(m_pOwner, z, Rounded(ox), Rounded(oy))) return false;
  if (!item.IsModule() && ShownModule() == before) return false;  // a reference that entered nothing
  ClearSelection(false);
  GetViewOffset(&ox, &oy);
  SetViewOffset(ox, oy);
  return true;
}

void CSchematicModifier::SetBookmark(int key, const InstRef& module) {
  auto it = m_bookmarks.find(key);
  if (it != m_bookmarks.end()) {
    const bool same = it->second == module;
    m_bookmarks.erase(it);
    if (same) return;
  }
  for (auto b = m_bookmarks.begin(); b != m_bookmarks.end(); ++b)
    if (b->second == module) {
      m_bookmarks.erase(b);
      break;
    }
  m_bookmarks[key] = module;
}

void CSchematicModifier::StoreBookmark(int key) { SetBookmark(key, GetCurrentModule()); }

void CSchematicModifier::RecallBookmark(int key) {
  auto it = m_bookmarks.find(key);
  if (it == m_bookmarks.end()) return;
  InstRef target = it->second;
  if (target == GetCurrentModule() && m_returnModule) target = m_returnModule;
  m_returnModule = GetCurrentModule();
  ShowModule(target);
}

void CSchematicModifier::RemoveBookmarksOf(const InstRef& module) {
  if (!module) return;
  for (auto it = m_bookmarks.begin(); it != m_bookmarks.end();) {
    if (IsInside(it->second.Get(), module.Get())) it = m_bookmarks.erase(it);
    else ++it;
  }
}
