/*
 * Turns the text at input 0 into a list of options, keeps one selected and gives out its index and
 * text. RebuildOptions does the main work, and m_changed tells L2R_TriggerId whether there is
 * anything to send on. With the property enabled, a CPropertyBinding links the selector to a panel
 * module: Select and SendProperty push towards it, and OnPropertyTrigger brings the panel's choice
 * back. Binding and panel are raw pointers that the destructor frees.
 */
#include "components/gui/indexselector.h"

#include <algorithm>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "core/textsplit.h"
#include "modules/instcustom.h"
#include "modules/primmodule.h"
#include "modules/propbinding.h"
#include "platform/archive.h"

QV_REGISTER_COMPONENT(CInstIndexSelector, 408);

CInstIndexSelector::CInstIndexSelector(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y)
    : CInstOptionSelector(s, p, sym, x, y) {
  m_selectionColour = 0xFF80C080u;
  m_selectedFill = 0xFF004000u;
  m_showSelectionLine = 0;
  m_textIndent = 0.5f;
  RebuildOptions();
  AddToSynthList();
}

CInstIndexSelector::~CInstIndexSelector() {
  if (m_pBinding) {
    // The panel is fetched and unbound before it is deleted, so the binding is not left pointing
    // at a deleted module.
    CInstCustom* panel = m_pBinding->GetPanel();
    m_pBinding->SetTarget(nullptr);
    delete panel;
    delete m_pBinding;
  }
}

void CInstIndexSelector::RebuildOptions() {
  std::string text = Input(0) ? Input(0)->GetString(NewChangeId()) : std::string();
  // The raw text is compared, before line breaks are normalised, so an unchanged text keeps the
  // option array and its order.
  m_changed = text != m_listText;
  const int before = m_selection;
  if (m_changed) {
    // Line breaks of either form separate items, as commas do.
    std::string norm;
    for (size_t i = 0; i < text.size(); ++i) {
      // A lone line feed gets a carriage return in front, and one that already has it is left
      // alone, so both forms reach the splitter as the same pair.
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) norm += '\r';
      norm += text[i];
    }
    std::vector<std::string> items;
    SplitStringToArray(norm, items, ",", false, true);
    if (Input(1) && Input(1)->GetBoolean(NewChangeId())) std::stable_sort(items.begin(), items.end());
    m_options = items;
    m_selectedFlags.assign(m_options.size(), 0);
    m_listText = text;
  }
  // An empty list has selection -1; otherwise the index is brought into range, so 5 in a list of 3
  // options goes to 0.
  if (m_options.empty()) {
    m_selection = -1;
  } else if (m_selection >= GetOptionCount()) {
    SetSelected(0);
  } else if (m_selection < 0) {
    m_selection = 0;
  }
  if (Input(2) && Input(2)->GetLinkCount()) {
    const std::string name = Input(2)->GetString(NewChangeId());
    // An option already carrying the name stays selected even if an earlier one has the same text.
    // Otherwise the first match wins, and an unknown name leaves the selection as it is.
    if (!name.empty() && GetOptionText(m_selection) != name) {
      for (int i = 0; i < GetOptionCount(); ++i)
        if (m_options[i] == name) {
          m_selection = i;
          break;
        }
    }
  }
  // A selection that moved under an unchanged text counts too, as when input 2 asks for another
  // name.
  m_changed = m_changed || m_selection != before;
}

void CInstIndexSelector::SendToTarget(int changeId) {
  if (m_propertyEnabled && m_pBinding) {
    // R2L_GetString answers 3 with the joined list and R2L_GetInt answers 0 with the index, so the
    // list is announced before the index into it.
    m_pBinding->SendTrigger(changeId, 3);
    m_pBinding->SendTrigger(changeId, 0);
  }
}

void CInstIndexSelector::L2R_TriggerId(int changeId, int in) {
  RebuildOptions();
  if (!m_changed) return;
  m_changed = false;
  if (CSynth* s = GetSynth()) {
    if ((in == 1 || in == 2) && GetParent() && GetParent() == s->m_pCurrentModule) s->InvalidateView(this);
    if (IsNewChangeId(changeId, m_lastChangeId)) {
      if (CInstOutput* o = Output(0)) o->Send(changeId);
      if (CInstOutput* o = Output(1)) o->Send(changeId);
    }
  }
  SendToTarget(changeId);
}

int CInstIndexSelector::Select(int n, int flag) {
  const int r = CInstOptionSelector::Select(n, flag);
  const int id = NewChangeId();
  if (flag) {
    if (CInstOutput* o = Output(0)) o->Send(id);
    if (CInstOutput* o = Output(1)) o->Send(id);
  }
  // The bound panel is told of the index even when flag is 0 and the outputs stay quiet. The list
  // has not changed, so trigger 3 is not needed.
  if (m_propertyEnabled && m_pBinding) m_pBinding->SendTrigger(id, 0);
  return r;
}

int CInstIndexSelector::GetRowCount() {
  return std::max(CInstOptionSelector::GetRowCount(), 2 * GetInputCount() + 3);
}

void CInstIndexSelector::Init() { RebuildOptions(); }

int32_t CInstIndexSelector::R2L_GetInt(int, int out) {
  // No selection reads as 0, so -1 is not given out.
  return out == 0 && m_selection >= 0 ? m_selection : 0;
}

std::string CInstIndexSelector::R2L_GetString(int, int out, void*) {
  if (out == 1) return m_selection >= 0 && m_selection < GetOptionCount() ? m_options[m_selection] : std::string();
  if (out == 3 && m_propertyEnabled) {
    std::string all;
    for (size_t i = 0; i < m_options.size(); ++i) all += (i ? "," : "") + m_options[i];
    return all;
  }
  return {};
}

void CInstIndexSelector::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  CInstOptionSelector::DrawOverlay(g, x, y, zoom);
  if (m_propertyEnabled) {
    int l = 0, t = 0, w = 0, h = 0;
    GetRect(l, t, w, h, zoom);
    CInstProperty::DrawBadge(g, float(l + w) - 6.0f * zoom, float(t + h) - 6.5f * zoom, zoom);
  }
}

void CInstIndexSelector::CreateBinding() {
  if (!m_pBinding) m_pBinding = new CPropertyBinding(this, nullptr, 0);
}

void CInstIndexSelector::CreatePropertyLink() {
  if (m_pBinding && !m_pBinding->GetPanel())
    if (CInstCustom* panel = CreateModuleFromResource(188, GetSynth())) m_pBinding->SetTarget(panel);
}

void CInstIndexSelector::ReleasePropertyLink() {
  // With m_keepModule set the panel stays bound. Otherwise it is unbound and deleted, while the
  // binding remains for a later CreatePropertyLink.
  if (!m_pBinding || m_pBinding->m_keepModule) return;
  CInstCustom* panel = m_pBinding->GetPanel();
  m_pBinding->SetTarget(nullptr);
  delete panel;
}

void CInstIndexSelector::OnPropertyTrigger(int changeId, int) {
  if (!m_pBinding) return;
  // Select would send the index straight back to the panel it came from, so the selection is set
  // and the outputs are triggered directly.
  SetSelected(m_pBinding->PanelInt(changeId));
  if (CInstOutput* o = Output(0)) o->Send(changeId);
  if (CInstOutput* o = Output(1)) o->Send(changeId);
  CSynth* s = GetSynth();
  if (s && GetParent() && GetParent() == s->m_pCurrentModule) InvalidateOptions();
}

void CInstIndexSelector::SendProperty() {
  if (m_propertyEnabled && GetSynth() && m_pBinding) {
    m_pBinding->SendTrigger(NewChangeId(), 3);
    m_pBinding->SendTrigger(NewChangeId(), 0);
  }
}

void CInstIndexSelector::ApplyPropertyValue(const std::vector<std::string>& args) {
  if (args.empty() || !m_propertyEnabled || !m_pBinding) return;
  m_pBinding->SendTrigger(NewChangeId(), 3);
  m_pBinding->SendTrigger(NewChangeId(), 0);
}

void CInstIndexSelector::RefreshProperty() {
  // Each call toggles the property. Switching off leaves the binding and panel in place, and
  // switching on again reuses them.
  if (m_propertyEnabled) {
    RemoveFromModuleList();
  } else {
    CreateBinding();
    if (!m_pBinding->GetPanel()) CreatePropertyLink();
    AddToModuleList();
  }
  // Flipped before the triggers below, because R2L_GetString gives the joined list only while the
  // property is enabled.
  m_propertyEnabled = !m_propertyEnabled;
  if (m_propertyEnabled && m_pBinding) {
    m_pBinding->SendTrigger(NewChangeId(), 3);
    m_pBinding->SendTrigger(NewChangeId(), 0);
  }
  RebindPropertiesView();
}

// The module's property panels are bound again, so that they show or drop this selector's
// drop list.
void CInstIndexSelector::RebindPropertiesView() {
  if (m_pBinding && m_pBinding->GetPanel() && GetParent() && PropertyHooks().RebindPropertiesView)
    PropertyHooks().RebindPropertiesView(GetParent());
}

// Taken out of its module or put back (a delete and its undo, a module stopped or started):
// the property panels follow, as for the other property components.
void CInstIndexSelector::Stop() {
  if (GetSynth()) RebindPropertiesView();
}

void CInstIndexSelector::Start() {
  if (GetSynth()) RebindPropertiesView();
}

void CInstIndexSelector::Detach() {
  CInstOptionSelector::Detach();
  Stop();
  if (m_pBinding && m_pBinding->GetPanel()) RemoveFromModuleList();
}

void CInstIndexSelector::Reattach() {
  CInstOptionSelector::Reattach();
  Start();
  if (m_pBinding && m_pBinding->GetPanel()) AddToModuleList();
}

void CInstIndexSelector::SaveProperties(qv::CArchive& ar) {
  CInstOptionSelector::SaveProperties(ar);
  // LoadProperties reads these two bytes and the optional binding in the same order, so both
  // methods must change together.
  ar << uint8_t(m_propertyEnabled ? 1 : 0) << uint8_t(m_pBinding ? 1 : 0);
  if (m_pBinding) m_pBinding->Save(ar);
}

void CInstIndexSelector::LoadProperties(qv::CArchive& ar, int v) {
  CInstOptionSelector::LoadProperties(ar, v);
  uint8_t enabled = 0, has = 0;
  ar >> enabled >> has;
  m_propertyEnabled = enabled != 0;
  // A disabled property can still have a saved binding, which must be read to keep the archive
  // position right.
  if (has) {
    CreateBinding();
    m_pBinding->Load(ar, v);
    AddToModuleList();
  }
}
