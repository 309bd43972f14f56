// Property bindings, property components and the edit-box base.
#include "modules/propbinding.h"

#include "core/editnotify.h"

#include <algorithm>
#include <cmath>

#include "catalogue/symbol.h"
#include "core/drawbase.h"
#include "core/drawhelpers.h"
#include "core/editnotify.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/mousemsg.h"
#include "modules/primmodule.h"
#include "core/synth.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"

// Joins a properties panel, which is an unlinked module, to the component it belongs to, and gives
// edit boxes their text, in-place window and drawing. A binding swaps the panel's borders for
// forwarding ones, so pulls inside the panel reach the owner and triggers leaving it reach
// OnPropertyTrigger. Property components create the binding and the panel when first shown and
// keep the panel's geometry across release and reload. Edit boxes take a finished edit in
// OnEditEnd, send it on, then report it for undo; repaints asked for during MIDI delivery are
// queued until CommitEdit. Window and geometry services come from one process-wide hook table,
// whose entries are tested for null before use.
static CPropertyHooks& PropertyHooksStorage() {
  static CPropertyHooks h;
  return h;
}
void SetPropertyHooks(const CPropertyHooks& hooks) {
  CPropertyHooks& t = PropertyHooksStorage();
  // A null entry is skipped, so this merge cannot clear a hook that is already installed;
  // ReplacePropertyHooks can.
  auto take = [](auto& to, auto from) {
    if (from) to = from;
  };
  take(t.CollectPanelGeometry, hooks.CollectPanelGeometry);
  take(t.ApplyPanelGeometry, hooks.ApplyPanelGeometry);
  take(t.RebindPropertiesView, hooks.RebindPropertiesView);
  take(t.CreateInPlaceEdit, hooks.CreateInPlaceEdit);
  take(t.DestroyInPlaceEdit, hooks.DestroyInPlaceEdit);
  take(t.SetInPlaceEditText, hooks.SetInPlaceEditText);
  take(t.NotifyEditChange, hooks.NotifyEditChange);
  take(t.GetValueHolder, hooks.GetValueHolder);
  take(t.PanelsReadOnly, hooks.PanelsReadOnly);
  // The nine pointers are counted by size: a tenth hook stops the build here until it gets its own
  // take line and the count is raised.
  static_assert(sizeof(CPropertyHooks) == 9 * sizeof(void*), "every entry of the table is merged above");
}
void ReplacePropertyHooks(const CPropertyHooks& hooks) { PropertyHooksStorage() = hooks; }
const CPropertyHooks& PropertyHooks() { return PropertyHooksStorage(); }

// ------------------------------------------------------------------------------------------
// CPropertyBinding

CPropertyBinding::CPropertyBinding(CInst* owner, CInstCustom* panel, int triggerValue)
    : m_pOwner(owner), m_triggerValue(triggerValue) {
  // A new binding has no saved geometry, so a panel passed here has its own geometry recorded as
  // the starting point.
  if (panel) SetTarget(panel);
}

CPropertyBinding::~CPropertyBinding() {
  // The binding deletes the panel it still holds. Code that deletes the panel itself must first
  // call SetTarget(nullptr), or the module is deleted twice.
  delete m_pPanel;
  m_pPanel = nullptr;
}

void CPropertyBinding::SetTarget(CInstCustom* panel) {
  if (!panel) {
    // Saving comes before the pointer is cleared, because SaveGeometry does nothing without a
    // panel. The saved lists then wait for the next panel bound here.
    if (m_pPanel) SaveGeometry();
    m_pPanel = nullptr;
    return;
  }
  // A panel bound earlier is neither saved nor deleted at this point, so callers check that
  // GetPanel is null before binding a new one.
  m_pPanel = panel;
  AdaptBorders();
  // Either list being filled means geometry came from a file or from an earlier panel, and it wins
  // over the new module's own. Otherwise the module's layout is recorded as it stands.
  if (!m_geometry.empty() || !m_flags.empty()) RestoreGeometry();
  else SaveGeometry();
}

// Replaces each border with a forwarding one at the same grid position that takes over its index,
// type flags, caption and links, so the panel's inner wiring stays as it was. The replacements
// hold this binding's pointer and rely on it for their answers.
void CPropertyBinding::AdaptBorders() {
  CInstCustom* m = m_pPanel;
  std::vector<CInstAllIn*> ins;
  std::vector<CInstAllOut*> outs;
  // Swapping empties the module's arrays while the old borders stay reachable here; the
  // replacements are then pushed in the same order, with null slots dropped.
  ins.swap(m->m_inBorders);
  outs.swap(m->m_outBorders);
  for (CInstAllIn* old : ins) {
    if (!old) continue;
    auto* b = new CInstAllInProp(m->GetSynth(), m, old->GetSymbol(), old->GetGridX(), old->GetGridY(), this);
    m->m_inBorders.push_back(b);
    m->m_pContents->AddComponent(b);
    if (old->Output(0) && b->Output(0)) b->Output(0)->SetGenericType(old->Output(0)->GetType());
    b->m_inIndex = old->m_inIndex;
    b->m_typeFlags = old->m_typeFlags;
    b->m_label = old->m_label;
    b->SetCaption(old->GetCaption());
    if (old->Output(0) && b->Output(0)) {
      // The loop runs over a copy of the list, so moving a link to the new output cannot disturb
      // the iteration. The type was taken over above, so links arrive at an output that already
      // has it.
      std::vector<CLink*> links = old->Output(0)->Links();
      for (CLink* l : links) l->SetStart(b->Output(0));
    }
    // The new border serves the module input now: the old one must not take the module's
    // connector with it when it leaves.
    old->m_inIndex = -1;
    m->m_pContents->RemoveComponent(old);
    delete old;
  }
  for (CInstAllOut* old : outs) {
    if (!old) continue;
    auto* b = new CInstAllOutProp(m->GetSynth(), m, old->GetSymbol(), old->GetGridX(), old->GetGridY(), this);
    m->m_outBorders.push_back(b);
    m->m_pContents->AddComponent(b);
    if (old->Input(0) && b->Input(0)) b->Input(0)->SetGenericType(old->Input(0)->GetType());
    b->m_outIndex = old->m_outIndex;
    b->m_typeFlags = old->m_typeFlags;
    b->SetCaption(old->GetCaption());
    if (old->Input(0) && b->Input(0)) {
      std::vector<CLink*> links = old->Input(0)->Links();
      for (CLink* l : links) l->SetEnd(b->Input(0));
    }
    // As with the inputs, the index is cleared before removal so that the old border does not take
    // along the module connector its replacement now serves.
    old->m_outIndex = -1;
    m->m_pContents->RemoveComponent(old);
    delete old;
  }
  m->LayoutConnectors();
}

void CPropertyBinding::SaveGeometry() {
  if (!m_pPanel || !PropertyHooks().CollectPanelGeometry) return;
  // The lists are cleared only once a panel and the hook are known to exist. Without them the
  // geometry loaded from a file survives and is written back by Save.
  m_geometry.clear();
  m_flags.clear();
  PropertyHooks().CollectPanelGeometry(m_pPanel, &m_geometry, &m_flags);
}

void CPropertyBinding::RestoreGeometry() {
  if (!m_pPanel || !PropertyHooks().ApplyPanelGeometry) return;
  PropertyHooks().ApplyPanelGeometry(m_pPanel, m_geometry, m_flags);
}

// This and the three getters below look up the output on every pull, so a change of m_outputIndex
// takes effect at the next one.
float CPropertyBinding::GetFloat(int changeId) {
  CInstOutput* o = m_pOwner ? m_pOwner->Output(m_outputIndex) : nullptr;
  return o ? o->GetFloat(changeId) : 0.0f;
}

int32_t CPropertyBinding::GetInt(int changeId) {
  CInstOutput* o = m_pOwner ? m_pOwner->Output(m_outputIndex) : nullptr;
  return o ? o->GetInt(changeId) : 0;
}

bool CPropertyBinding::GetBoolean(int changeId) {
  CInstOutput* o = m_pOwner ? m_pOwner->Output(m_outputIndex) : nullptr;
  return o ? o->GetBoolean(changeId) : false;
}

uint32_t* CPropertyBinding::GetColour(int changeId) {
  CInstOutput* o = m_pOwner ? m_pOwner->Output(m_outputIndex) : nullptr;
  return o ? o->R2L_GetColor(changeId) : nullptr;
}

// A non-zero selector bypasses the CInstOutput object and asks the owner directly: selector 3
// becomes R2L_GetString(changeId, 3, extra) with 3 also stored in the pointer value.
std::string CPropertyBinding::GetString(int changeId, int selector) {
  if (!m_pOwner) return {};
  if (selector == 0) {
    CInstOutput* o = m_pOwner->Output(m_outputIndex);
    return o ? o->GetString(changeId) : std::string();
  }
  // The selector is the owner's output index for this text (the Index Selector answers its
  // option list on output 3); it also travels as the extra argument.
  return m_pOwner->R2L_GetString(changeId, selector, reinterpret_cast<void*>(static_cast<intptr_t>(selector)));
}

std::string CPropertyBinding::GetCaption() { return m_pOwner ? m_pOwner->GetCaption() : std::string(); }

// The result is 0 with or without a panel, so it does not tell whether the trigger was delivered.
int CPropertyBinding::SendTrigger(int changeId, int value) {
  if (!m_pPanel) return 0;
  m_pPanel->L2R_TriggerId(changeId, value);
  return 0;
}

// The owner receives the value fixed when the binding was made, not the index of the panel output
// that fired.
void CPropertyBinding::RelayTrigger(int changeId) {
  if (m_pOwner) m_pOwner->OnPropertyTrigger(changeId, m_triggerValue);
}

float CPropertyBinding::PanelFloat(int changeId) { return m_pPanel ? m_pPanel->R2L_GetFloat(changeId, 0) : 0.0f; }
int32_t CPropertyBinding::PanelInt(int changeId) { return m_pPanel ? m_pPanel->R2L_GetInt(changeId, 0) : 0; }
bool CPropertyBinding::PanelBoolean(int changeId) { return m_pPanel ? m_pPanel->R2L_GetBoolean(changeId, 0) : false; }
uint32_t* CPropertyBinding::PanelColour(int changeId) { return m_pPanel ? m_pPanel->R2L_GetColor(changeId, 0) : nullptr; }
std::string CPropertyBinding::PanelString(int changeId) {
  return m_pPanel ? m_pPanel->R2L_GetString(changeId, 0, nullptr) : std::string();
}

// Writes the layout Load expects from version 61 on: a 32-bit count, six 32-bit words per geometry
// entry, a second count, then 16-bit flags. Two entries and three flags take 4 + 48 + 4 + 6 = 62
// bytes.
void CPropertyBinding::Save(qv::CArchive& ar) {
  ar << static_cast<int32_t>(m_geometry.size());
  for (const Geometry& g : m_geometry)
    for (int32_t w : g) ar << w;
  ar << static_cast<int32_t>(m_flags.size());
  for (int16_t f : m_flags) ar << f;
}

namespace {
// A count read from a file must fit in the bytes that remain.
int32_t CheckedCount(qv::CArchive& ar, int32_t count, size_t entryBytes) {
  // The product is formed in 64 bits so that a huge count cannot wrap round to a small size. A
  // count of 1000 with 24-byte entries needs 24000 remaining bytes, or the load stops before
  // anything is appended.
  if (count < 0 || static_cast<uint64_t>(count) * entryBytes > ar.Remaining())
    throw qv::CArchiveException(qv::CArchiveException::badIndex, "property binding: bad entry count");
  return count;
}
}  // namespace

// Up to version 53 there is no record, and the lists end up empty. Version 54 has four words per
// entry, later ones six; flags start at 58 and stored counts at 61. Before that the count is
// implied: one for an owner of type id 17, otherwise two. Version 56 with another owner thus reads
// 2 * 6 * 4 = 48 bytes and no flags.
void CPropertyBinding::Load(qv::CArchive& ar, int v) {
  m_geometry.clear();
  m_flags.clear();
  if (v <= 53) return;
  const int implied = (m_pOwner && m_pOwner->GetTypeId() == 17) ? 1 : 2;
  int32_t n = implied;
  const int words = v < 55 ? 4 : 6;
  if (v >= 61) {
    ar >> n;
    n = CheckedCount(ar, n, static_cast<size_t>(words) * 4);
  }
  for (int32_t i = 0; i < n; ++i) {
    // Zeroing the entry gives the last two words a defined value when a version 54 record supplies
    // only four.
    Geometry g{};
    for (int k = 0; k < words; ++k) ar >> g[k];
    m_geometry.push_back(g);
  }
  if (v <= 57) return;
  int32_t f = implied;
  if (v >= 61) {
    ar >> f;
    f = CheckedCount(ar, f, 2);
  }
  for (int32_t i = 0; i < f; ++i) {
    int16_t w;
    ar >> w;
    m_flags.push_back(w);
  }
}

// ------------------------------------------------------------------------------------------
// Panel borders

float CInstAllInProp::R2L_GetFloat(int changeId, int) { return m_pBinding ? m_pBinding->GetFloat(changeId) : 0.0f; }
// The number, boolean and colour pulls ignore m_inIndex: whichever input border is asked, the
// owner's output at m_outputIndex answers. Only the text pull below tells the borders apart.
int32_t CInstAllInProp::R2L_GetInt(int changeId, int) { return m_pBinding ? m_pBinding->GetInt(changeId) : 0; }
bool CInstAllInProp::R2L_GetBoolean(int changeId, int) { return m_pBinding ? m_pBinding->GetBoolean(changeId) : false; }
uint32_t* CInstAllInProp::R2L_GetColor(int changeId, int) {
  return m_pBinding ? m_pBinding->GetColour(changeId) : nullptr;
}
std::string CInstAllInProp::R2L_GetString(int changeId, int, void*) {
  if (!m_pBinding) return {};
  // Index 1 gives the owner's caption and index 2 an empty text. Other indices serve as the
  // selector, so 0 reads the owner's bound output and 3 its text for output 3.
  if (m_inIndex == 1) return m_pBinding->GetCaption();
  if (m_inIndex == 2) return {};
  return m_pBinding->GetString(changeId, m_inIndex);
}

void CInstAllOutProp::L2R_TriggerId(int changeId, int) {
  if (m_pBinding) m_pBinding->RelayTrigger(changeId);
}

// ------------------------------------------------------------------------------------------
// CInstProperty

CInstProperty::~CInstProperty() {
  // This also deletes a panel that is still bound, through the binding's destructor.
  delete m_pBinding;
  m_pBinding = nullptr;
}

// The binding starts without a panel so that LoadProperties can fill its geometry first;
// CreatePropertyLink supplies the module later and SetTarget then applies what was loaded.
void CInstProperty::CreateBinding() { m_pBinding = new CPropertyBinding(this, nullptr, 0); }

void CInstProperty::SendProperty() {
  if (m_pBinding && m_pBinding->GetPanel()) m_pBinding->SendTrigger(NewChangeId(), 0);
}

void CInstProperty::ApplyPropertyValue(const std::vector<std::string>& args) {
  // The base stores none of the arguments. It just triggers the shown panel, whose input borders
  // answer from the owner's current values.
  if (!args.empty() && m_shown && m_pBinding) m_pBinding->SendTrigger(NewChangeId(), 0);
}

void CInstProperty::ReleasePropertyLink() {
  if (!m_pBinding || m_pBinding->m_keepModule) return;
  CInstCustom* panel = m_pBinding->GetPanel();
  // Unbinding first saves the geometry while the module still exists, and clears the binding's
  // pointer so that its destructor does not delete the panel again.
  m_pBinding->SetTarget(nullptr);
  delete panel;
}

void CInstProperty::RebindPropertiesView() {
  if (!m_pBinding || !m_pBinding->GetPanel() || !m_pParent) return;
  if (PropertyHooks().RebindPropertiesView)
    PropertyHooks().RebindPropertiesView(m_pParent);
  else
    m_pParent->RebindPropertiesWireless();
}

// Switches between shown and hidden. Hiding keeps the binding and the panel, so showing again
// reuses both and sends a trigger with a fresh change id.
void CInstProperty::RefreshProperty() {
  if (m_shown) {
    RemoveFromModuleList();
  } else {
    if (!m_pBinding) CreateBinding();
    if (!m_pBinding->GetPanel()) CreatePropertyLink();
    m_pBinding->SendTrigger(NewChangeId(), 0);
    AddToModuleList();
  }
  // The flag changes before the rebinding, so whatever asks IsPropertyBound during it sees the new
  // state.
  m_shown = m_shown ? 0 : 1;
  RebindPropertiesView();
}

void CInstProperty::Start() {
  if (GetSynth()) RebindPropertiesView();
}

void CInstProperty::Stop() {
  if (GetSynth()) RebindPropertiesView();
}

void CInstProperty::Detach() {
  CInst::Detach();
  // Stop is virtual: for an edit box this call runs CInstEditBase::Stop, which takes the box off
  // the repaint queue.
  Stop();
  if (m_pBinding && m_pBinding->GetPanel()) RemoveFromModuleList();
}

void CInstProperty::Reattach() {
  CInst::Reattach();
  Start();
  if (m_pBinding && m_pBinding->GetPanel()) AddToModuleList();
}

void CInstProperty::SaveProperties(qv::CArchive& ar) {
  ar << static_cast<uint8_t>(m_shown ? 1 : 0);
  ar << static_cast<uint8_t>(m_pBinding ? 1 : 0);
  if (m_pBinding) m_pBinding->Save(ar);
}

void CInstProperty::LoadProperties(qv::CArchive& ar, int fileVersion) {
  uint8_t shown = 0, has = 0;
  ar >> shown >> has;
  m_shown = shown ? 1 : 0;
  // Only the stored geometry is read here; no panel module is built. The order of the two bytes
  // and the record must match SaveProperties.
  if (has) {
    if (!m_pBinding) CreateBinding();
    m_pBinding->Load(ar, fileVersion);
  }
  if (m_shown) AddToModuleList();
}

void CInstProperty::DrawBadge(qv::Graphics* g, float ox, float oy, float z) {
  if (!g) return;
  // Sizes are in grid units times the zoom: at zoom 8 the ellipse starts 17.6 pixels right of and
  // 30 below the origin and measures 22.4 by 20.
  const float x = ox + 2.2f * z, y = oy + 3.75f * z, w = 2.8f * z, h = 2.5f * z;
  qv::SolidBrush shadow{qv::Color(0x80808080u)};
  g->FillEllipse(&shadow, x + 0.4f * z, y + 0.4f * z, w, h);
  qv::SolidBrush body{qv::Color(0xFF606060u)};
  g->FillEllipse(&body, x, y, w, h);
  g->FillRectangle(&body, x, y + h / 4, w, h / 4);
  qv::Pen pen(qv::Color(0xFFE6E6E6u), 0.18f * z);
  const float bx = x + 0.45f * w, by = y + 0.55f * h, bw = 0.15f * w, bh = 0.3f * h;
  qv::GraphicsPath p;
  // The path draws a letter P: up the stem, along the top, round the bowl by a half turn clockwise
  // from its top, then back to the stem at mid height.
  p.AddLine(bx, by + bh, bx, by);
  p.AddLine(bx, by, bx + bw / 2, by);
  p.AddArc(bx, by, bw, bh / 2, -90, 180);
  p.AddLine(bx + bw / 2, by + bh / 2, bx, by + bh / 2);
  g->DrawPath(&pen, &p);
}

void CInstProperty::Draw(qv::Graphics* g, float zoom, CInst* carrier, const float* clip) {
  CInst::Draw(g, zoom, carrier, clip);
  if (m_shown) DrawBadge(g, m_x * zoom, m_y * zoom, zoom);
}

void CInstProperty::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  CInst::DrawOverlay(g, x, y, zoom);
  if (m_shown) DrawBadge(g, x, y, zoom);
}

// ------------------------------------------------------------------------------------------
// CInstEditBase

CInstEditBase::~CInstEditBase() {
  if (m_pEditWindow && PropertyHooks().DestroyInPlaceEdit) PropertyHooks().DestroyInPlaceEdit(m_pEditWindow);
  m_pEditWindow = nullptr;
  // A queued box must leave the engine's client list before it goes, or the list would keep a
  // pointer to a destroyed object.
  if (m_queued) {
    if (CSynth* s = GetSynth()) s->m_pClientLists->RemoveEditClient(this);
  }
}

void CInstEditBase::SendValue() {
  if (m_suppressSend) return;
  int id = NewChangeId();
  // The id is stored before sending, so code that runs inside Send already finds it. A suppressed
  // send leaves the previous id in place.
  m_lastSentId = id;
  if (CInstOutput* o = Output(0)) o->Send(id);
}

void CInstEditBase::ApplyPropertyValue(const std::vector<std::string>& args) {
  if (args.empty()) return;
  // The text is taken even while m_suppressSend is set; in that case SendValue returns early and
  // nothing goes out.
  m_text = args[0];
  SendValue();
  RequestRepaint();  // the box shows the value it was given (an undo, a property panel)
}

void CInstEditBase::CopyFrom(CInst* twin) {
  auto* other = dynamic_cast<CInstEditBase*>(twin);
  if (!other) return;
  m_text = other->m_text;
  SendValue();
}

// Returns a newly allocated array that the box does not keep, so ownership passes to the caller.
CStringArray* CInstEditBase::GetData() { return new CStringArray{m_text}; }

// The width includes a 4-unit margin and the height is ignored. A width of 14 gives a text width
// of 10 and outputs at offset 12; a width of 300 gives 255, with the offset held at 255 because it
// must fit in 8 bits.
void CInstEditBase::SetPanelSize(float width, float) {
  // Finite and within the level whatever a record holds; the connectors stop at its edge.
  m_textWidth = std::isfinite(width) ? std::clamp(width - 4.0f, 1.0f, 255.0f) : 1.0f;
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    if (!m_outputs[i]) continue;
    m_outputs[i]->SetIndex(static_cast<int>(i));
    m_outputs[i]->m_xOffset = static_cast<uint8_t>(std::min(m_textWidth + 2.0f, 255.0f));
  }
}

void CInstEditBase::GetRect(int& left, int& top, int& width, int& height, float zoom) {
  double ax = m_pSymbol ? m_pSymbol->GetAreaX() : 0.0, ay = m_pSymbol ? m_pSymbol->GetAreaY() : 0.0;
  double ah = m_pSymbol ? m_pSymbol->GetAreaHeight() : 0.0;
  left = static_cast<int>(zoom * (m_x + ax));
  top = static_cast<int>(zoom * (m_y + ay));
  // Adds back the margin that SetPanelSize took off: a text width of 10 at zoom 8 is 112 pixels.
  width = static_cast<int>(zoom * (m_textWidth + 4));
  height = static_cast<int>(zoom * ah);
}

bool CInstEditBase::PanelHitTest(float x, float y) {
  const CNamedArea* a = m_pSymbol ? m_pSymbol->FindNamedArea("editArea") : nullptr;
  if (!a) return false;
  // The point is relative to the component, in grid units, and the edges count as inside. The
  // width is the box's own m_textWidth, not that of the named area.
  return a->m_x <= x && x <= a->m_x + m_textWidth && a->m_y <= y && y <= a->m_y + a->m_height;
}

void CInstEditBase::OnPanelEvent(CMouseMsg* ev) {
  if (ev && ev->m_kind == CMouseMsg::LeftDown) UpdateEdit();
}

bool CInstEditBase::GetEditWindowRect(float z, float vx, float vy, int& l, int& t, int& r, int& b) {
  const CNamedArea* a = m_pSymbol ? m_pSymbol->FindNamedArea("editArea") : nullptr;
  if (!a) return false;
  float X = (m_x + a->m_x) * z - vx, Y = (m_y + a->m_y) * z - vy, W = m_textWidth * z, H = a->m_height * z;
  l = static_cast<int>(X + 0.5f) + 1;
  t = static_cast<int>(Y + 0.5f) + 1;
  // Edges are rounded and moved one pixel inward to leave the frame visible; except for type id 88
  // the right edge gives up one more grid unit. At zoom 8 with the area starting at 80 pixels and
  // a text width of 10, left is 81 and right is 160 - 1 - 8 = 151.
  r = static_cast<int>(X + W + 0.5f) - 1 - (GetTypeId() == 88 ? 0 : static_cast<int>(z));
  b = static_cast<int>(Y + H + 0.5f) - 1;
  return true;
}

void CInstEditBase::UpdateEdit() {
  // One window per box: the pointer blocks a second one until OnEditEnd clears it. If creation
  // returns null, the next press tries again.
  if (m_pEditWindow || !PropertyHooks().CreateInPlaceEdit) return;
  CInstCustom* m = m_pParent;
  float z = m ? m->GetZoom() : 8.0f, vx = m ? m->m_viewX : 0.0f, vy = m ? m->m_viewY : 0.0f;
  int l, t, r, b;
  if (!GetEditWindowRect(z, vx, vy, l, t, r, b)) return;
  m_pEditWindow = PropertyHooks().CreateInPlaceEdit(this, l, t, r, b);
}

// Null has two meanings, which `entered` separates: no Reference applies to this box, or one does
// but holds no value for it. Callers that show text need the difference.
CRefVarBase* CInstEditBase::ReferenceHolder(bool* entered) {
  if (entered) *entered = false;
  CSynth* s = GetSynth();
  if (!(m_panelItem || m_variableFlag) || !s || !s->m_pCurrentReference || !s->m_pReferenceModule ||
      s->m_holderOffset < 0 || !PropertyHooks().GetValueHolder)
    return nullptr;
  CInstCustom* m = m_pParent;
  while (m && m != s->m_pReferenceModule) m = m->GetParent();
  // The walk up the parents ran out without meeting the Reference's module, so the box lies
  // outside it and uses its own text.
  if (!m) return nullptr;
  if (entered) *entered = true;
  return PropertyHooks().GetValueHolder(s, m_secondFlag);
}

std::string CInstEditBase::ShownText() {
  bool entered = false;
  CRefVarBase* h = ReferenceHolder(&entered);
  if (!entered) return m_text;
  std::string t = "null";
  if (h) h->GetValue(t);
  return t;
}

void CInstEditBase::OnEditEnd(const std::string& windowText, bool accepted, bool clickedOutside, bool backward) {
  std::string old = m_text;
  CSynth* s = GetSynth();
  CRefVarBase* holder = ReferenceHolder();
  std::string oldValue;
  if (holder) {
    holder->GetValue(old);
    holder->SetValue(windowText);
  } else {
    // The old value must be read before m_text is overwritten, since ValueText is derived from it.
    oldValue = ValueText();
    m_text = windowText;
  }
  // Cleared before sending, so that a value coming back during the send is not written into the
  // window that is closing.
  m_pEditWindow = nullptr;
  SendValue();
  // The box shows the text of the value it read (a number formatted, "True" or "False"). The
  // edit recorded holds the value read, whole (a float's display text may round it), so that
  // the Do, undo, redo and a reload hold the value typed and sent on.
  const std::string newText = holder ? windowText : ValueText();
  if (s && s->m_pView && !GetEngineSettings().noNavigatorAfterEdit) s->m_pView->RedrawNavigator(true);
  // A changed text becomes an undoable edit of the schematic window; what that sets again
  // sends nothing while it is recorded. A Reference's copy is no part of the schematic: the
  // window is told (for Tab and the press) without a change to record. A typed text that
  // reads as the value the box held is told too (Tab moves on), with no change to record.
  if (windowText != old) {
    // For a Reference both texts become the typed one, so the notification carries no difference.
    // Otherwise a box changed from "A" to "B" reports "A" and "B".
    old = holder ? windowText : oldValue;
    m_suppressSend = 1;
    CEditChangeNotify n;
    n.window = s ? s->m_pView : nullptr;
    n.component = this;
    n.oldText = old;
    n.newText = newText;
    // The direction travels with the edit's end: the Shift key may be up by the time the
    // window handles it.
    n.nextEdit = accepted ? (backward ? 3 : 2) : 0;
    n.replayPress = clickedOutside ? 1 : 0;
    // The hook is the fallback, called when there is no view or the view did not take the
    // notification.
    if (!(s && s->m_pView && s->m_pView->NotifyEditChange(n)) && PropertyHooks().NotifyEditChange)
      PropertyHooks().NotifyEditChange(this, old, newText, accepted ? 1 : 0, clickedOutside ? 1 : 0);
    m_suppressSend = 0;
  } else {
    // No change to record: the box itself is drawn again where the closed window stood.
    RequestRepaint();
  }
}

void CInstEditBase::RequestRepaint() {
  CSynth* s = GetSynth();
  if (!s) return;
  if (CSynth::IsMidiDelivery()) {
    // The flag keeps the box from entering the list twice, however many values arrive before the
    // next refresh.
    if (!m_queued) {
      s->m_pClientLists->AddEditClient(this);
      m_queued = 1;
    }
    return;
  }
  s->InvalidateView(this);
}

void CInstEditBase::RefreshEditWindow() {
  if (!m_pEditWindow) return;
  if (CSynth::IsMidiDelivery()) {
    RequestRepaint();  // CommitEdit puts the text in
    return;
  }
  if (PropertyHooks().SetInPlaceEditText) PropertyHooks().SetInPlaceEditText(m_pEditWindow, ShownText());
}

void CInstEditBase::CommitEdit() {
  if (m_pEditWindow && PropertyHooks().SetInPlaceEditText)
    PropertyHooks().SetInPlaceEditText(m_pEditWindow, ShownText());
  CSynth* s = GetSynth();
  if (s) {
    // A box whose module is not the current one is not redrawn, but it still leaves the queue.
    if (s->m_pCurrentModule == m_pParent) s->InvalidateView(this);
    s->m_pClientLists->RemoveEditClient(this);
  }
  // Cleared together with the removal from the list; left set, it would stop RequestRepaint from
  // queuing the box again.
  m_queued = 0;
}

void CInstEditBase::Stop() {
  if (m_queued) {
    if (CSynth* s = GetSynth()) s->m_pClientLists->RemoveEditClient(this);
    m_queued = 0;
  }
}

void CInstEditBase::Detach() {
  CInstProperty::Detach();
  // The base Detach has already reached Stop through its virtual call, so this one does nothing
  // unless the box was queued again in between.
  Stop();
}

void CInstEditBase::CreatePropertyLink() {
  // The binding must exist already, which RefreshProperty sees to before calling this.
  if (!m_pBinding || m_pBinding->GetPanel()) return;
  m_pBinding->SetTarget(CreateModuleFromResource(kModuleEditControl, GetSynth()));
}

void CInstEditBase::SaveProperties(qv::CArchive& ar) {
  // The width precedes the base record, and LoadProperties reads it first.
  ar << m_textWidth;
  CInstProperty::SaveProperties(ar);
}

// Reads the base's fields itself instead of calling it, because they appeared at different
// versions: the width after 3, the shown flag after 52 and the binding after 53.
void CInstEditBase::LoadProperties(qv::CArchive& ar, int v) {
  if (v > 3) {
    float width;
    ar >> width;
    // Adding 4 cancels the margin SetPanelSize subtracts, so a stored 10 stays 10, while the value
    // is still clamped and the outputs are moved to the new edge.
    SetPanelSize(width + 4, 4);
  }
  if (v > 52) {
    uint8_t shown;
    ar >> shown;
    m_shown = shown ? 1 : 0;
  }
  if (v > 53) {
    uint8_t has;
    ar >> has;
    if (has) {
      if (!m_pBinding) CreateBinding();
      m_pBinding->Load(ar, v);
    }
  } else if (m_shown && !m_pBinding) {
    // A version 53 record can say shown without holding a binding. The new one has no geometry, so
    // the first panel bound to it keeps its own layout.
    CreateBinding();
  }
  if (m_shown) AddToModuleList();
}

void CInstEditBase::DrawFace(qv::Graphics* g, float ox, float oy, float z) {
  if (!g) return;
  const CNamedArea* a = m_pSymbol ? m_pSymbol->FindNamedArea("editArea") : nullptr;
  if (a) {
    float x = ox + a->m_x * z, y = oy + a->m_y * z, w = m_textWidth * z, h = a->m_height * z;
    qv::SolidBrush shadow{qv::Color(0x80808080u)};
    g->FillRectangle(&shadow, x + 0.2f * z, y + 0.2f * z, w, h);
    // A box with m_panelItem set keeps its white field even when the engine shows its panels
    // read-only.
    bool readOnly = PropertyHooks().PanelsReadOnly && GetSynth() && PropertyHooks().PanelsReadOnly(GetSynth()) &&
                    !m_panelItem;
    qv::SolidBrush field{qv::Color(readOnly ? 0xFF808080u : 0xFFFFFFFFu)};
    g->FillRectangle(&field, x, y, w, h);
    qv::Pen frame(qv::Color(0xFF006000u), 0.1f * z);
    g->DrawRectangle(&frame, x, y, w, h);
    if (m_shown) DrawBadge(g, ox, oy, z);
    const std::string shown = ShownText();
    if (!shown.empty() && h > 0) {
      g->SetTextRenderingHint(qv::TextRenderingHintAntiAlias);
      qv::Font font("Arial", h * 0.7f, qv::FontStyleRegular, qv::UnitPixel);
      qv::StringFormat fmt;
      fmt.SetAlignment(qv::StringAlignmentNear);
      fmt.SetLineAlignment(qv::StringAlignmentCenter);
      qv::SolidBrush ink{qv::Color(0xFF000000u)};
      g->DrawString(shown, &font, qv::RectF(x, y, w, h), &fmt, &ink);
    }
  } else if (m_shown) {
    DrawBadge(g, ox, oy, z);
  }
  // Pins take grid coordinates, so the pixel origin is divided by the zoom: 80 at zoom 8 is 10.
  // DrawOverlay turns away a zoom of zero before this division.
  DrawPins(g, z, ox / z, oy / z);
}

void CInstEditBase::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  if (zoom == 0.0f) return;
  DrawFace(g, x, y, zoom);
}

// The face with what a box adds to it (the number boxes' drag zone), at the grid position.
void CInstEditBase::Draw(qv::Graphics* g, float zoom, CInst*, const float*) {
  DrawOverlay(g, m_x * zoom, m_y * zoom, zoom);
  DrawLabelTag(g, 0x80FFFFFFu, m_caption, zoom * m_x, zoom * (m_y - 1.5f), 1.1f * zoom,
               zoom * (m_textWidth + 4));
}
