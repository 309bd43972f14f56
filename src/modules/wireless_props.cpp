// The property panels' use of wireless links: a panel module shows through the wireless
// inputs labelled "Properties" (View) inside it; its geometry is the area of every panel
// component reached through them and the order index of each such input.
#include <cstring>
#include <memory>

#include "catalogue/conntype.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"
#include "modules/propbinding.h"
#include "modules/wireless.h"

namespace {

constexpr const char* kPropertiesLabel = "Properties";

// Floats travel through the int32_t geometry records as raw bits, so Real gives back exactly what
// Word took: 1.0f is stored as 1065353216, not as 1.
int32_t Word(float f) {
  int32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}
float Real(int32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

// A temporary "Properties" View output (no engine, no parent) bound inside the panel.
std::unique_ptr<CInstWirelessOut> ProbePanel(CInstCustom* panel) {
  // Caption and type have to be set before the search, since matching goes by them. The probe has
  // no parent to start from, so the panel is passed explicitly.
  auto probe = std::make_unique<CInstWirelessOut>(nullptr, nullptr, SymbolOfType(kWirelessOutType), 0, 0);
  probe->SetCaption(kPropertiesLabel);
  probe->SetInputType(0, ConnType::View);
  wireless::MatchAndBind(panel, probe.get());
  return probe;
}

// The order of this list matters: Collect and Apply pair components with geometry records purely
// by position. Components that are not CInstGuiObject are dropped in both directions alike.
std::vector<CInstGuiObject*> PanelComponents(CInstWirelessOut* probe) {
  CInstList found;
  probe->L2R_GetGuiInsts(probe->NewChangeId(), &found, 0);
  std::vector<CInstGuiObject*> v;
  for (CInst* c : found)
    if (auto* g = dynamic_cast<CInstGuiObject*>(c)) v.push_back(g);
  return v;
}

// Either vector may be null to skip that half. A null panel leaves both untouched, without
// clearing them. In a record, slots 0 to 3 hold the area as float bits and 4 and 5 the symbol size
// as plain integers.
void Collect(CInstCustom* panel, std::vector<std::array<int32_t, 6>>* geometry, std::vector<int16_t>* flags) {
  if (!panel) return;
  auto probe = ProbePanel(panel);
  if (geometry) {
    geometry->clear();
    for (CInstGuiObject* g : PanelComponents(probe.get()))
      geometry->push_back({Word(g->m_areaX), Word(g->m_areaY), Word(g->m_areaW), Word(g->m_areaH), g->m_symbolWidth,
                           g->m_symbolHeight});
  }
  if (flags) {
    flags->clear();
    for (CInstWirelessIn* in : probe->BoundInputs()) flags->push_back(in->m_order);
  }
}

void Apply(CInstCustom* panel, const std::vector<std::array<int32_t, 6>>& geometry, const std::vector<int16_t>& flags) {
  if (!panel) return;
  auto probe = ProbePanel(panel);
  std::vector<CInstGuiObject*> comps = PanelComponents(probe.get());
  // The shorter side ends the loop: with three components and two records, the third component
  // keeps its geometry.
  for (size_t i = 0; i < comps.size() && i < geometry.size(); ++i) {
    CInstGuiObject* g = comps[i];
    const auto& e = geometry[i];
    g->m_symbolWidth = e[4];
    g->m_symbolHeight = e[5];
    if (auto* ms = dynamic_cast<CInstModStart*>(g)) {
      ms->SetArea(Real(e[0]), Real(e[1]), Real(e[2]), Real(e[3]), false);
    } else {
      g->m_areaX = Real(e[0]);
      g->m_areaY = Real(e[1]);
      g->m_areaW = Real(e[2]);
      g->m_areaH = Real(e[3]);
    }
  }
  const auto& bound = probe->BoundInputs();
  for (size_t i = 0; i < bound.size() && i < flags.size(); ++i) bound[i]->m_order = flags[i];
  // Layout comes last, once sizes and order indices are in place.
  panel->LayoutConnectors();
}

void RebindView(CInstCustom* module) {
  if (!module) return;
  std::vector<CInstWirelessOut*> found;
  // With a null output the search goes by the type and label given here instead.
  wireless::FindWirelessOutputs(module, nullptr, found, ConnType::View, kPropertiesLabel);
  for (CInstWirelessOut* w : found) {
    w->UnbindAll();
    w->Rebind();
  }
}

// Initialising this constant installs the hooks during static initialisation, so no explicit call
// is needed; the value itself only gives the lambda a reason to run.
const bool kInstalled = [] {
  CPropertyHooks h;
  h.CollectPanelGeometry = &Collect;
  h.ApplyPanelGeometry = &Apply;
  h.RebindPropertiesView = &RebindView;
  SetPropertyHooks(h);
  return true;
}();

}  // namespace
