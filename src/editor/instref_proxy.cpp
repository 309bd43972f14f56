// The editor's forwarding operations on components (InstRef): identity, connectors,
// geometry, texts, module switches and structure changes.
#include <algorithm>
#include <cmath>

#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "editor/instref.h"
#include "modules/borders.h"
#include "modules/guiobject.h"
#include "modules/instcustom.h"

namespace {
// Single bits of the module's flag value. The setters below OR one in or mask it out and leave the
// rest alone: flags 0x05 with the 0x04 bit switched off become 0x01.
constexpr uint8_t kModuleFlag1 = 0x01, kModuleSyncExcluded = 0x04;
}

bool InstRef::IsReference() const { return m_pInst && m_pInst->IsReference(); }
bool InstRef::IsModulePanelFlagClear() const { return AsModule() && AsModule()->PanelFlagClear(); }
bool InstRef::HasPropertiesComponent() const { return AsModule() && AsModule()->HasPropertiesComponent(); }
bool InstRef::HasPanelComponent() const { return AsModule() && AsModule()->m_pPanelComponent; }
bool InstRef::HasPanel() const { return m_pInst && m_pInst->HasPanel(); }
// The type id counts only on a component that is not a module. Id 402 is the receiving side, which
// is why IsWirelessOut tests the same ids without it.
bool InstRef::IsWireless() const {
  return m_pInst && !m_pInst->IsModule() && (m_pInst->GetTypeId() == 401 || m_pInst->GetTypeId() == 419 ||
                                            m_pInst->GetTypeId() == 402);
}
bool InstRef::IsWirelessOut() const {
  return m_pInst && !m_pInst->IsModule() && (m_pInst->GetTypeId() == 401 || m_pInst->GetTypeId() == 419);
}
bool InstRef::IsEditableModule() const { return AsModule() && AsModule()->IsEditable(); }
// A module answers for itself. A reference is resolved through the openedModule hook, which may
// not be installed; without the hook, or when it yields no module, the component cannot be
// entered.
bool InstRef::IsEnterable() const {
  if (IsModule()) return IsEditableModule();
  if (!IsReference() || !GetEngineHooks().openedModule) return false;
  CInstCustom* m = GetEngineHooks().openedModule(m_pInst);
  return m && m->IsEditable();
}
// A module is locked when it is not editable, or when one of its direct children sits at grid
// position (255, 255). Children of nested modules are not looked at.
bool InstRef::IsLockedModule() const {
  CInstCustom* m = AsModule();
  if (!m) return false;
  if (!m->IsEditable()) return true;
  for (CInst* c : m->Contents().m_children)
    if (c && c->GetGridX() == 255 && c->GetGridY() == 255) return true;
  return false;
}
bool InstRef::HasListedItems() const { return AsModule() && AsModule()->CountListedItems() > 0; }

int InstRef::GetInputCount() const { return m_pInst ? m_pInst->GetInputCount() : 0; }
int InstRef::GetOutputCount() const { return m_pInst ? m_pInst->GetOutputCount() : 0; }

// Connector numbers run through the inputs first and then the outputs. With 3 inputs and 2
// outputs, 0 to 2 are inputs and 4 is output index 1, hence the subtraction. The range tests must
// come first, because m_pInst is used after them without a null test of its own.
bool InstRef::IsTemplateConnector(int n) const {
  if (IsInputNumber(n)) return m_pInst->IsInputTemplate(n);
  if (IsOutputNumber(n)) return m_pInst->IsOutputTemplate(n - GetInputCount());
  return false;
}

bool InstRef::IsStreamConnector(int n) const {
  if (IsInputNumber(n)) return m_pInst->IsInputStream(n);
  if (IsOutputNumber(n)) return m_pInst->IsOutputStream(n - GetInputCount());
  return false;
}

bool InstRef::IsDeclaredTypeConnector(int n) const {
  if (!m_pInst) return false;
  switch (m_pInst->GetTypeId()) {
    case 138:  // module input border: its output
    case 402:  // wireless input: its output
      // The first output's number equals the input count, so this accepts just that one connector.
      return IsOutputNumber(n) && n == GetInputCount();
    case 139:  // module output border: its input
    case 401:  // wireless output: its input
    case 419:  // module wireless output: its input
      return n == 0 && IsInputNumber(n);
    default: return false;
  }
}

bool InstRef::InputHasLinks(int i) const {
  CInstInput* in = IsInputNumber(i) ? m_pInst->Input(i) : nullptr;
  return in && in->GetLinkCount() > 0;
}

bool InstRef::ConnectorHasLinks(int n) const {
  if (IsInputNumber(n)) return InputHasLinks(n);
  if (!IsOutputNumber(n)) return false;
  CInstOutput* o = m_pInst->Output(n - GetInputCount());
  return o && !o->Links().empty();
}

int InstRef::GetConnectorType(int n) const {
  if (IsInputNumber(n)) return m_pInst->Input(n) ? m_pInst->Input(n)->GetType() : 0;
  if (IsOutputNumber(n)) {
    CInstOutput* o = m_pInst->Output(n - GetInputCount());
    return o ? o->GetType() : 0;
  }
  return 0;
}
int InstRef::GetInputType(int n) const { return IsInputNumber(n) ? GetConnectorType(n) : 0; }
int InstRef::GetOutputType(int n) const { return IsOutputNumber(n) ? GetConnectorType(n) : 0; }

std::string InstRef::GetConnectorLabel(int n) const {
  // A module's connector is named by the caption of the border component standing for it.
  if (CInstCustom* m = AsModule()) {
    if (IsInputNumber(n)) {
      // The border lists are checked on their own, since the connector count comes from elsewhere.
      // A missing border gives an empty label and does not fall back to the connector's own label.
      const size_t k = size_t(n);
      return k < m->m_inBorders.size() && m->m_inBorders[k] ? m->m_inBorders[k]->GetCaption() : std::string();
    }
    if (IsOutputNumber(n)) {
      const size_t k = size_t(n - GetInputCount());
      return k < m->m_outBorders.size() && m->m_outBorders[k] ? m->m_outBorders[k]->GetCaption() : std::string();
    }
    return std::string();
  }
  if (IsInputNumber(n)) return m_pInst->Input(n) ? m_pInst->Input(n)->GetLabel() : std::string();
  if (IsOutputNumber(n)) {
    CInstOutput* o = m_pInst->Output(n - GetInputCount());
    return o ? o->GetLabel() : std::string();
  }
  return std::string();
}

// Inputs are tested first, so an input wins where both would be hit. An output's index is raised
// by the input count, so the result can be passed straight to the other methods that take a
// connector number.
int InstRef::ConnectorAt(int x, int y, float zoom) const {
  if (!m_pInst) return -1;
  if (CInstInput* in = m_pInst->GetInputAtPoint(x, y, zoom)) return in->GetIndex();
  if (CInstOutput* o = m_pInst->GetOutputAtPoint(x, y, zoom)) return GetInputCount() + o->GetIndex();
  return -1;
}

// A square two grid units wide, centred on the connector. At grid (5, 3) and zoom 8 it starts at
// (32, 16) and is 16 pixels each way. A number that names no connector returns the rectangle as
// constructed.
PixelRect InstRef::GetConnectorRect(int n, float zoom) const {
  PixelRect r;
  int gx = 0, gy = 0;
  if (IsInputNumber(n) && m_pInst->Input(n)) {
    gx = m_pInst->Input(n)->GetX();
    gy = m_pInst->Input(n)->GetY();
  } else if (IsOutputNumber(n) && m_pInst->Output(n - GetInputCount())) {
    gx = m_pInst->Output(n - GetInputCount())->GetX();
    gy = m_pInst->Output(n - GetInputCount())->GetY();
  } else {
    return r;
  }
  r.x = float(gx) * zoom - zoom;
  r.y = float(gy) * zoom - zoom;
  r.w = r.h = 2 * zoom;
  return r;
}

// Halving the square gives back the grid point times the zoom, (40, 24) for a connector at (5, 3)
// and zoom 8.
void InstRef::GetConnectorCentre(int n, float zoom, float* x, float* y) const {
  const PixelRect r = GetConnectorRect(n, zoom);
  *x = r.x + r.w / 2;
  *y = r.y + r.h / 2;
}

// For a module whose panel flag is clear, the selection frame is three squares narrower and one
// square lower than the component's rectangle: 24 and 8 pixels at zoom 8.
PixelRect InstRef::GetSelectRect(float zoom) const {
  PixelRect r = GetRectAtZoom(zoom);
  if (IsModulePanelFlagClear()) {
    r.w -= 3 * zoom;
    r.h -= zoom;
  }
  return r;
}

void InstRef::MoveBy(int dx, int dy, float zoom) const {
  if (m_pInst) m_pInst->MoveBy(dx, dy, zoom);
}

// The rectangle is read at zoom 1, so dx and dy are in grid squares, not pixels. Adding 0.5 before
// truncating rounds to whole squares: width 10 with dx 1.6 gives 12, with dx -0.4 it stays 10.
void InstRef::ResizeBy(float dx, float dy) const {
  if (!m_pInst) return;
  int l = 0, t = 0, w = 0, h = 0;
  m_pInst->GetRect(l, t, w, h, 1.0f);
  SetSize(std::trunc(float(w) + dx + 0.5f), std::trunc(float(h) + dy + 0.5f));
}

// Neither side can go below two squares, so a resize past the opposite edge stops there instead of
// giving a zero or negative size.
void InstRef::SetSize(float w, float h) const {
  if (m_pInst) m_pInst->SetPanelSize(std::max(2.0f, w), std::max(2.0f, h));
}

std::string InstRef::GetCaption() const { return m_pInst ? m_pInst->GetCaption() : std::string(); }

// The separator is the two characters backslash and n, not a line break. A stored label of "<0>"
// means that the separator is present with nothing after it, while an empty label means no
// separator, so the two cases stay apart when the text is edited again.
std::string InstRef::GetEditorCaption() const {
  if (!m_pInst) return std::string();
  if (m_pInst->GetTypeId() == 138)
    if (auto* in = dynamic_cast<CInstAllIn*>(m_pInst)) {
      if (in->m_label == "<0>") return in->GetCaption() + "\\n";
      if (!in->m_label.empty()) return in->GetCaption() + "\\n" + in->m_label;
    }
  return m_pInst->GetCaption();
}

// The inverse of GetEditorCaption. The text is cut at the first separator, and p + 2 skips both of
// its characters; further separators stay in the label. Text ending in the separator stores "<0>",
// and text without one clears the label. Other component types take the whole text as caption.
void InstRef::SetEditorCaption(const std::string& text) const {
  if (!m_pInst) return;
  auto* in = m_pInst->GetTypeId() == 138 ? dynamic_cast<CInstAllIn*>(m_pInst) : nullptr;
  if (!in) {
    m_pInst->SetCaption(text);
    return;
  }
  const size_t p = text.find("\\n");
  if (p == std::string::npos) {
    in->SetCaption(text);
    in->m_label.clear();
  } else {
    in->SetCaption(text.substr(0, p));
    const std::string label = text.substr(p + 2);
    in->m_label = label.empty() ? "<0>" : label;
  }
}

std::string InstRef::GetHelpText() const { return m_pInst ? m_pInst->GetHelpText() : std::string(); }

// A component that is not a module reports zoom 8, and setting a zoom on it does nothing.
float InstRef::GetModuleZoom() const { return AsModule() ? AsModule()->GetZoom() : 8.0f; }
void InstRef::SetModuleZoom(float z) const {
  if (CInstCustom* m = AsModule()) m->SetZoom(z);
}
void InstRef::GetModuleViewOffset(float* x, float* y) const {
  CInstCustom* m = AsModule();
  *x = m ? m->m_viewX : 0.0f;
  *y = m ? m->m_viewY : 0.0f;
}
void InstRef::SetModuleViewOffset(float x, float y) const {
  if (CInstCustom* m = AsModule()) {
    m->m_viewX = x;
    m->m_viewY = y;
  }
}
void InstRef::SetModuleFlag1(bool on) const {
  if (CInstCustom* m = AsModule()) m->SetFlags(on ? (m->GetFlags() | kModuleFlag1) : (m->GetFlags() & ~kModuleFlag1));
}
bool InstRef::GetModuleFlag1() const { return AsModule() && (AsModule()->GetFlags() & kModuleFlag1); }
void InstRef::SetSyncExcluded(bool on) const {
  if (CInstCustom* m = AsModule())
    m->SetFlags(on ? (m->GetFlags() | kModuleSyncExcluded) : (m->GetFlags() & ~kModuleSyncExcluded));
}
// The connectors belong to the enclosing module, so it is the parent that is laid out. A component
// without a parent is left alone.
void InstRef::LayoutParent() const {
  if (m_pInst && m_pInst->GetParent()) m_pInst->GetParent()->LayoutConnectors();
}
void InstRef::ModuleShift(float zoom, float* x, float* y) const {
  *x = IsModule() ? 2 * zoom : 0.0f;
  *y = 0.0f;
}

// Takes the component out of its module without deleting it. ReinsertIntoModule finds the module
// through GetParent again, so the pair depends on the parent pointer outlasting the removal. The
// panel is sized from the symbol size as it stands after the layout, two units wider.
void InstRef::DetachFromModule() const {
  CInstCustom* p = m_pInst ? m_pInst->GetParent() : nullptr;
  if (!p) return;
  p->Contents().RemoveComponent(m_pInst);
  p->LayoutConnectors();
  p->SetPanelSize(float(p->GetSymbolWidth() + 2), float(p->GetSymbolHeight()));
}

// Counterpart of DetachFromModule for a component that still names its parent; the module's panel
// size is not touched here.
void InstRef::ReinsertIntoModule() const {
  CInstCustom* p = m_pInst ? m_pInst->GetParent() : nullptr;
  if (!p) return;
  p->Contents().InsertComponent(m_pInst);
  p->LayoutConnectors();
}

// The synth is fetched before the delete, as the component cannot be asked afterwards. Its
// deleting flag is put back to the earlier value, not to 0, so a delete nested in another leaves
// the outer one's flag set. Only this reference is cleared; copies of it still hold the old
// pointer and must not be used.
void InstRef::DeleteComponent() {
  if (!m_pInst) return;
  CSynth* s = m_pInst->GetSynth();
  const uint8_t old = s ? s->m_deleting : 0;
  if (s) s->m_deleting = 1;
  delete m_pInst;
  if (s) s->m_deleting = old;
  m_pInst = nullptr;
}

// Runs ReInit with the synth marked as loading, then restores the previous mark so that a load
// already under way is not ended early.
void InstRef::ReInitLoading() const {
  if (!m_pInst) return;
  CSynth* s = m_pInst->GetSynth();
  const uint8_t old = s ? s->m_loading : 0;
  if (s) s->m_loading = 1;
  m_pInst->ReInit();
  if (s) s->m_loading = old;
}

// An empty reference comes back when the source or the target is missing, so callers test the
// result instead of the arguments.
InstRef InstRef::DuplicateOne(CInstCustom* target) const {
  if (!m_pInst || !target) return InstRef();
  return InstRef(m_pInst->Duplicate(target));
}

InstRef InstRef::DuplicateIntoParent() const { return DuplicateOne(m_pInst ? m_pInst->GetParent() : nullptr); }
