// Module queries used by the editor, the export and the engine: statistics, selection
// order, neighbours, panel walks, export tests.
#include <algorithm>

#include "catalogue/symbol.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/optionselector.h"
#include "core/recordedchange.h"
#include "modules/propbinding.h"
#include "core/synth.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/presets.h"

namespace {

// Left, top, width and height as GetRect gives them at zoom 1, so the comparisons below do not
// depend on the view's zoom.
struct Box {
  int l, t, w, h;
};
Box RectOf(CInst* c) {
  Box b{0, 0, 0, 0};
  c->GetRect(b.l, b.t, b.w, b.h, 1.0f);
  return b;
}

}  // namespace

// The child is made from the symbol's type id, and its panel editor is opened at once. The zoom is
// passed on as a whole number of thousandths, so 1.5 becomes 1500. Null when there is no symbol or
// no child could be made.
CInst* CInstCustom::CreateChildFromSymbol(int px, int py, CSymbol* symbol, float zoom, QvWord a, QvWord b) {
  if (!symbol) return nullptr;
  CInst* c = CreateChildAtPoint(px, py, symbol->GetTypeId(), zoom);
  if (c) c->OpenPanelEditor(QvWord(m_pSynth ? m_pSynth->m_pView : nullptr), QvWord(zoom * 1000), a, b);
  return c;
}

CInst* CInstCustom::FindHelpComponent() {
  for (CInst* c : m_pContents->m_children)
    if (c->GetTypeId() == 170) return c;
  return nullptr;
}

// Needs at least one input and one output, and each connector has to be of type 4, 6 or 39; a
// single other type rules the module out.
bool CInstCustom::CanBeExportedAsPlugin() {
  if (GetInputCount() < 1 || GetOutputCount() < 1) return false;
  auto ok = [](int t) { return t == 6 || t == 39 || t == 4; };
  for (CInstInput* i : m_inputs)
    if (!ok(i->GetType())) return false;
  for (CInstOutput* o : m_outputs)
    if (!ok(o->GetType())) return false;
  return true;
}

bool CInstCustom::IsInstrumentLayout() {
  // The counts are tested first, which makes the access to input 0 valid.
  if (GetInputCount() != 1 || GetOutputCount() != 2 || m_inputs[0]->GetType() != 4) return false;
  for (CInstOutput* o : m_outputs)
    if (o->GetType() != 6 && o->GetType() != 39) return false;
  return true;
}

bool CInstCustom::HasWirelessOutputs() {
  for (CInst* c : m_pContents->m_children)
    if (c->IsWirelessOut() && c->GetTypeId() == 419) return true;
  return false;
}

// Climbs from this module to the nearest one whose view children are really attached to its Module
// GUI; one that merely has the pointer is passed over.
CInst* CInstCustom::FindViewChildrenUp() {
  CInstCustom* m = this;
  CInst* root = m_pSynth ? m_pSynth->GetRootInst() : nullptr;
  // The step through a link below is not a parent step and could lead back to a module already
  // seen, so the number of rounds is bounded.
  for (int guard = 0; m && guard < 10000; ++guard) {
    if (auto* gui = dynamic_cast<CInstModStart*>(m->m_pModuleGui))
      if (m->m_viewChildren && FindAttachedViewChildren(gui)) return m->m_viewChildren;
    if (m->GetParent()) {
      m = m->GetParent();
    } else if (m != root && !m->m_inBorders.empty() && m->m_inBorders[0]) {
      // The built-in module of a property component continues with the module of the
      // component its first input border is bound to.
      CInstInput* c = m->Input(0);
      // An unlinked border, or a link without a start, ends the search with null.
      CInst* bound = c && c->GetLinkCount() && c->GetLink(0)->GetStart() ? c->GetLink(0)->GetStart()->GetOwner() : nullptr;
      m = bound ? bound->GetParent() : nullptr;
    } else {
      m = nullptr;
    }
  }
  return nullptr;
}

namespace {

// True when `target` is met following the links of the manager's output 0 to the
// components at their far ends, then those components' output 0, and so on, staying among
// the components of the manager's own module; each component is visited once.
bool ReachableFromManager(CInst* manager, CInst* target) {
  if (!manager || !target) return false;
  CInstCustom* home = manager->GetParent();
  std::vector<CInst*> seen{manager};
  std::vector<CInst*> todo{manager};
  while (!todo.empty()) {
    CInst* c = todo.back();
    todo.pop_back();
    CInstOutput* out = c->Output(0);
    if (!out) continue;
    for (CLink* l : out->Links()) {
      CInst* next = l && l->GetEnd() ? l->GetEnd()->GetOwner() : nullptr;
      if (!next || next->GetParent() != home) continue;
      // Compared before the target's own output is looked at, so a target without outputs is found
      // as well.
      if (next == target) return true;
      if (std::find(seen.begin(), seen.end(), next) != seen.end()) continue;
      seen.push_back(next);
      todo.push_back(next);
    }
  }
  return false;
}

}  // namespace

// The nearest module wins, provided its preset children can be reached from its manager; otherwise
// the climb goes on to the parent.
CInst* CInstCustom::FindPresetChildrenUp() {
  for (CInstCustom* m = this; m; m = m->GetParent())
    if (m->m_pPresetManager && m->m_presetChildren && ReachableFromManager(m->m_pPresetManager, m->m_presetChildren))
      return m->m_presetChildren;
  return nullptr;
}

// Does not enter a module that has a properties component, so the links inside such a module stay.
// CreatePropertyLinks and SendPropertyLinks go into each nested module.
void CInstCustom::ReleasePropertyLinks() {
  for (CInst* c : m_pContents->m_children) {
    if (c->IsPropertyBound()) c->ReleasePropertyLink();
    if (c->IsModule()) {
      auto* m = static_cast<CInstCustom*>(c);
      if (!m->FindPropertiesComponent()) m->ReleasePropertyLinks();
    }
  }
}

void CInstCustom::CreatePropertyLinks() {
  for (CInst* c : m_pContents->m_children) {
    if (c->IsPropertyBound()) c->CreatePropertyLink();
    if (c->IsModule()) static_cast<CInstCustom*>(c)->CreatePropertyLinks();
  }
}

void CInstCustom::SendPropertyLinks() {
  for (CInst* c : m_pContents->m_children) {
    if (c->IsPropertyBound()) c->SendProperty();
    if (c->IsModule()) static_cast<CInstCustom*>(c)->SendPropertyLinks();
  }
}

void CInstCustom::UpdatePresetManager() {
  // Under a partner host a module without a manager adopts the first one found below it and keeps
  // the pointer, so later calls do not search again.
  if (RunningModeFlags::partnerHost && !m_pPresetManager) m_pPresetManager = m_pContents->FindChildPresetManager();
  if (auto* manager = dynamic_cast<CInstPresetManager*>(m_pPresetManager)) manager->BuildParameterList();
  // Comes after the parameter list has been rebuilt, so the host is told when the new list is
  // already in place.
  if (RunningModeFlags::partnerHost && m_pSynth && m_pSynth->m_partnerHostCallback && m_pSynth->m_partnerHostContext)
    m_pSynth->m_partnerHostCallback(m_pSynth->m_partnerHostContext, 2, nullptr);
}

CInst* CInstCustom::GetPresetManager() {
  return m_pPresetManager ? m_pPresetManager : m_pContents->FindChildPresetManager();
}

// Calls GetPresetManager on each child module, which in turn comes back here for that module's
// contents. The search is depth first: a manager deep inside the first child module wins over one
// held directly by the second.
CInst* CModuleContents::FindChildPresetManager() {
  for (CInst* c : m_children) {
    if (!c->IsModule()) continue;
    if (CInst* pm = static_cast<CInstCustom*>(c)->GetPresetManager()) return pm;
  }
  return nullptr;
}

bool CModuleContents::EnableFirstMidiInSelect() {
  for (CInst* c : m_children) {
    if (c->GetTypeId() == 144) {
      // Toggling a selected option would switch it off, so selectors that already have option 0
      // are passed over. At most one selector changes per call, and a second call switches on the
      // next one.
      if (auto* sel = dynamic_cast<CInstOptionSelector*>(c); sel && !sel->IsSelected(0)) {
        sel->ToggleOption(0);
        return true;
      }
    }
    if (c->IsModule() && static_cast<CInstCustom*>(c)->Contents().EnableFirstMidiInSelect()) return true;
  }
  return false;
}

void CModuleContents::OpenPanelEditors(QvWord window, QvWord zoom, QvWord a, QvWord b) {
  for (CInst* c : m_children) c->OpenPanelEditor(window, zoom, a, b);
}

void CModuleContents::ClosePanelEditors() {
  for (CInst* c : m_children) c->ClosePanelEditor();
}

void CModuleContents::BroadcastReserved14() {
  for (CInst* c : m_children) c->ReservedA();
}

void CModuleContents::BroadcastReserved15() {
  for (CInst* c : m_children) c->ReservedB();
}

CInst* CModuleContents::FindReserved16(QvWord value) {
  for (CInst* c : m_children)
    if (c->ReservedC(value)) return c;
  return nullptr;
}

// The statistics are shared by the whole recursion, and `visits` grows by one for each contents
// entered. `nesting` rises inside property panels, not inside modules, and sends counts to the
// inner fields. A component whose panel holds two components gives components 1, innerComponents 2
// and visits 2.
void CModuleContents::CountItems(ModuleStatistics& s, bool modules, bool components, bool links, bool sync) {
  ++s.visits;
  if (s.visits > s.largestVisit) s.largestVisit = s.visits;
  for (CInst* c : m_children) {
    if (c->IsModule()) {
      auto* m = static_cast<CInstCustom*>(c);
      if (sync && m->ContainsSyncId()) ++s.syncModules;
      if (modules) ++(s.nesting > 0 ? s.innerModules : s.modules);
      m->Contents().CountItems(s, modules, components, links, sync);
    } else if (components) {
      ++(s.nesting > 0 ? s.innerComponents : s.components);
    }
    if (c->IsPropertyBound())
      if (CPropertyBinding* b = c->GetPropertyLink(); b && b->GetPanel()) {
        ++s.nesting;
        b->GetPanel()->Contents().CountItems(s, modules, components, links, sync);
        --s.nesting;
      }
  }
  if (links) (s.nesting > 0 ? s.innerLinks : s.links) += int32_t(m_links.size());
}

bool CModuleContents::CollectRightNeighbours(CInst* child, int distance, CInstList& out) {
  if (!child) return false;
  const Box g = RectOf(child);
  std::vector<std::pair<Box, CInst*>> found;
  for (CInst* c : m_children) {
    if (c == child) continue;
    const Box b = RectOf(c);
    // Touching edges count as sharing a row, because both comparisons include equality.
    if (!(b.t + b.h >= g.t && g.t + g.h >= b.t)) continue;
    // The neighbour must start at or after the child's right edge, with a gap below `distance`. If
    // that edge is 14 and the distance 1, a component at 14 is taken and one at 15 is not; a
    // distance of 0 finds nothing.
    if (b.l < g.l + g.w) continue;
    if (b.l - (g.l + g.w) >= distance) continue;
    found.push_back({b, c});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.l != b.first.l ? a.first.l < b.first.l : a.first.t < b.first.t;
  });
  // Appends without clearing, so the result is also true when the list already held something
  // before the call.
  for (auto& f : found) out.push_back(f.second);
  return !out.empty();
}

// The mirror image of CollectRightNeighbours: the gap runs from the neighbour's right edge to the
// child's left edge. The results are ordered by left edge from right to left, then from top to
// bottom.
bool CModuleContents::CollectLeftNeighbours(CInst* child, CInstList& out, int distance) {
  if (!child) return false;
  const Box g = RectOf(child);
  std::vector<std::pair<Box, CInst*>> found;
  for (CInst* c : m_children) {
    if (c == child) continue;
    const Box b = RectOf(c);
    if (!(b.t + b.h >= g.t && g.t + g.h >= b.t)) continue;
    if (b.l + b.w > g.l) continue;
    if (g.l - (b.l + b.w) >= distance) continue;
    found.push_back({b, c});
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.l != b.first.l ? a.first.l > b.first.l : a.first.t < b.first.t;
  });
  for (auto& f : found) out.push_back(f.second);
  return !out.empty();
}

// Works in two passes. The first sorts the children by left edge; the second builds the final list
// and moves an item ahead of a lower one in the same column. The order thus follows the columns
// from left to right and each column downwards.
void CInstCustom::CollectSelectionOrder(CInstList& out, bool editOnly) {
  out.clear();
  CInstList column;
  std::vector<int> lefts;
  for (CInst* c : m_pContents->m_children) {
    if (editOnly && !c->IsEditBase()) continue;
    const int l = RectOf(c).l;
    // Steps past equal left edges too, so children with the same edge keep their stored order.
    // `lefts` runs parallel to `column`, and both need the same insertion.
    size_t k = 0;
    while (k < column.size() && !(lefts[k] > l)) ++k;
    column.insert(column.begin() + long(k), c);
    lefts.insert(lefts.begin() + long(k), l);
  }
  for (CInst* item : column) {
    const Box bi = RectOf(item);
    size_t k = 0;
    for (; k < out.size(); ++k) {
      const Box be = RectOf(out[k]);
      const int overlap = std::min(bi.l + bi.w, be.l + be.w) - std::max(bi.l, be.l);
      // Two items share a column when they overlap by more than three quarters of their mean
      // width. For two items 10 wide at 0 and 2 the overlap is 8, above 7.5, so the higher one
      // goes first.
      if (float(overlap) > 0.75f * float(bi.w + be.w) / 2.0f && be.t > bi.t) break;
    }
    out.insert(out.begin() + long(k), item);
  }
}

// The order is worked out afresh from the current positions. Null asks for the first item, the
// last wraps round to the first, and a component not in the list, such as one dropped by
// `editOnly`, gives null.
CInst* CInstCustom::NextInSelectionOrder(CInst* c, bool editOnly) {
  CInstList order;
  CollectSelectionOrder(order, editOnly);
  if (order.empty()) return nullptr;
  if (!c) return order.front();
  auto it = std::find(order.begin(), order.end(), c);
  if (it == order.end()) return nullptr;
  ++it;
  return it == order.end() ? order.front() : *it;
}

CInst* CInstCustom::PreviousInSelectionOrder(CInst* c, bool editOnly) {
  CInstList order;
  CollectSelectionOrder(order, editOnly);
  if (order.empty()) return nullptr;
  // Null starts at the first item here as well, not at the last.
  if (!c) return order.front();
  auto it = std::find(order.begin(), order.end(), c);
  if (it == order.end()) return nullptr;
  return it == order.begin() ? order.back() : *(it - 1);
}

// ------------------------------------------------------------------------------------------
// Panel queries and switching

namespace {
// Null both for a null pointer and for a component of another class, so callers need one test.
CInstModStart* Panel(CInst* c) { return dynamic_cast<CInstModStart*>(c); }
}  // namespace

bool CInstCustom::HasPropertiesComponent() { return FindPropertiesComponent() != nullptr; }

bool CInstCustom::IsPanelItemVisible() {
  CInstModStart* p = Panel(FindPanelComponent());
  return p && p->m_enabled;
}

bool CInstCustom::TogglePanelItemVisible() {
  CInstModStart* p = Panel(FindPanelComponent());
  // False here means that there is no panel; below it means that the panel has just been switched
  // off.
  if (!p) return false;
  p->m_enabled = p->m_enabled ? 0 : 1;
  MarkRecordedChange();  // the file keeps the switch; no undoable edit tells the snapshot
  return p->m_enabled != 0;
}

float CInstCustom::GetFrontPanelX() { return Panel(m_pPanelComponent) ? Panel(m_pPanelComponent)->m_areaX : 0.0f; }
float CInstCustom::GetFrontPanelY() { return Panel(m_pPanelComponent) ? Panel(m_pPanelComponent)->m_areaY : 0.0f; }
float CInstCustom::GetFrontPanelWidth() { return Panel(m_pPanelComponent) ? Panel(m_pPanelComponent)->m_areaW : 0.0f; }
float CInstCustom::GetFrontPanelHeight() { return Panel(m_pPanelComponent) ? Panel(m_pPanelComponent)->m_areaH : 0.0f; }

void CInstCustom::SetFrontPanelArea(float x, float y, float w, float h) {
  if (CInstModStart* p = Panel(m_pPanelComponent)) p->SetArea(x, y, w, h, true);
}

// Index 0 to 3 picks one bit, so 2 tests the value 4. An index outside that range or a missing
// panel gives false.
bool CInstCustom::GetFrontPanelFlag(int i) {
  CInstModStart* p = Panel(m_pPanelComponent);
  return p && i >= 0 && i < 4 && (p->m_flags & (1 << i));
}

// Also true when the module has no panel.
bool CInstCustom::PanelFlagClear() {
  CInstModStart* p = Panel(m_pPanelComponent);
  return !p || p->IsInput3Off();
}

// The panel is brought up to date before the connectors are laid out, and a module without a panel
// still gets its connectors placed.
void CInstCustom::RefreshPanelAndLayout() {
  if (CInstModStart* p = Panel(m_pPanelComponent)) p->UpdateLayout();
  LayoutConnectors();
}

// Returns the first component feeding input 0 of the Module GUI that is a view in the parent;
// other sources linked there are passed over.
CInst* CInstCustom::FindParentViewSource() {
  CInstModStart* gui = Panel(m_pModuleGui);
  if (!gui || !gui->Input(0)) return nullptr;
  for (CLink* l : gui->Input(0)->Links()) {
    CInst* from = l->GetStart() ? l->GetStart()->GetOwner() : nullptr;
    if (from && from->IsViewInParent()) return from;
  }
  return nullptr;
}

CInst* CInstCustom::GetConnectedViewChildren() { return FindAttachedViewChildren(Panel(m_pModuleGui)); }

void CModuleContents::CollectViewSources(CInstList& out) {
  for (CInst* c : m_children) {
    CInstCustom* m = nullptr;
    if (c->IsModule()) m = static_cast<CInstCustom*>(c);
    else if (c->IsPropertyBound() && c->GetPropertyLink()) m = c->GetPropertyLink()->GetPanel();
    if (!m) continue;
    if (CInst* src = m->FindParentViewSource()) out.push_back(src);
    // Goes deeper only where the module has no attached view children of its own, which matches
    // FindViewChildrenUp: sources further in belong to the nearest module that has them.
    if (!m->GetConnectedViewChildren()) m->Contents().CollectViewSources(out);
  }
}

// Stops at modules holding their own preset manager, since the sources inside those are not part
// of this level's collection.
void CModuleContents::CollectPresetSources(CInstList& out) {
  for (CInst* c : m_children) {
    if (c->IsPresetInParent()) out.push_back(c);
    else if (c->IsModule() && !static_cast<CInstCustom*>(c)->m_pPresetManager)  // its own, not a descendant's
      static_cast<CInstCustom*>(c)->Contents().CollectPresetSources(out);
  }
}
