// CInst: construction, geometry, change ids, generic connector types, registration,
// detach/reattach, persistence and duplication. Drawing is in inst_draw.cpp.
#include "core/inst.h"

#include "platform/appsettings.h"
#include "platform/mainloop.h"

#include <cmath>
#include <stdexcept>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/midievent.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/msgbox.h"
#include "platform/settings.h"

// ------------------------------------------------------------------------------------------
// Small values and process-wide settings

void CFloatBuffer::Allocate(int n) {
  // Freeing first leaves the buffer empty (null, 0) if the new allocation throws, so the
  // destructor can't delete the old array a second time. The count is stored last and describes
  // the array just made: Allocate(0) gives one zeroed float and a count of 1.
  Free();
  if (n < 1) n = 1;
  m_pData = new float[n]();
  m_count = n;
}

void CFloatBuffer::Free() {
  delete[] m_pData;
  m_pData = nullptr;
  m_count = 0;
}

// Built on first use from the application's settings (the one reader of the store).
CoreAppSettings& CoreSettings() {
  // The lambda runs once, on the first call, and copies the three values, so later changes to the
  // application's settings don't show up here. appClosing keeps its default of false until someone
  // sets it through the returned reference.
  static CoreAppSettings s = [] {
    CoreAppSettings c;
    const qv::AppSettings& a = qv::GetAppSettings();
    c.displayExactFloats = a.displayExactFloats;
    c.linkCurvature = a.linkCurvature;
    c.defaultZoom = a.defaultZoom;
    return c;
  }();
  return s;
}

// With a total below 1 and no engine the total stays 0, and Step then never moves the position.
CProgressCounter::CProgressCounter(CSynth* engine, int total) : m_total(total), m_pSynth(engine) {
  if (m_total < 1) {
    m_total = 0;
    if (engine) {
      InstCountRecord r;
      engine->CountInsts(&r, true, true, false, false, false, 0);
      // Modules and components, of the user's schematic and inside built-in modules.
      m_total = r.counts[1] + r.counts[2] + r.counts[7] + r.counts[8];
    }
  }
  // Takes the engine's slot from whichever counter held it before. That counter isn't remembered,
  // so Detach leaves the slot null rather than handing it back.
  if (engine) engine->m_pProgress = this;
}

CProgressCounter::~CProgressCounter() { Detach(); }

// Clears the slot only while it still points here, so a counter that registered later keeps its
// place. m_pSynth is read again in the destructor, which means the engine has to outlive the
// counter.
void CProgressCounter::Detach() {
  if (m_pSynth && m_pSynth->m_pProgress == this) m_pSynth->m_pProgress = nullptr;
}

// The window is borrowed and must stay alive while attached; null disconnects it. The range is
// taken from m_total as it stands now, so a total changed later needs another call.
void CProgressCounter::AttachWindow(CProgressWindow* window) {
  m_pProgressBar = window;
  if (!window) return;
  window->SetRange32(0, m_total);
  window->SetPos(0);
}

void CProgressCounter::Show(int position) {
  if (m_pProgressBar) m_pProgressBar->SetPos(position);
  if (m_pfnUpdate) m_pfnUpdate(this, position);
}

void CProgressCounter::Step(bool pump) {
  if (m_position < m_total) ++m_position;
  // The line above can't pass the total by itself. This clamp matters when the public fields were
  // changed from outside, for instance when m_total was lowered below the position.
  if (m_position > m_total) m_position = m_total;
  if (!pump) return;  // the next pumped step or Finish shows the position
  // The pump lets the window repaint and timers run; input waits until the load is done, so
  // that nothing edits a half-loaded schematic.
  if (RunningModeFlags::partnerHost == 0) {
    if (m_pfnPump)
      m_pfnPump();
    else
      qv::ProcessPaintAndTimerEvents();
  }
  // With a total of 100 and an interval of 30, pumped steps show 30 and 60, then each position
  // from 71 on, where fewer than 30 remain. Unpumped steps move the position too, so a multiple
  // reached by one of them isn't shown. Testing m_step > 0 first keeps an interval of 0 away from
  // the modulo.
  if (m_step > 0 && m_position % m_step != 0 && m_total - m_position >= m_step) return;
  Show(m_position);
}

void CProgressCounter::Finish() {
  m_position = m_total;
  Show(m_position);
}

// Constant-initialised (only null pointers), so valid before any installer runs; a plain
// global keeps the engine look-up of every trigger and pull free of a guard check.
static CModuleHooks g_moduleHooks;
// Replaces the whole set: a hook left null in the argument is cleared even if an earlier call had
// installed it.
void SetModuleHooks(const CModuleHooks& hooks) { g_moduleHooks = hooks; }
const CModuleHooks& ModuleHooks() { return g_moduleHooks; }

namespace ModuleOps {
CInst* AsInst(CInstCustom* m) {
  return (m && ModuleHooks().AsInst) ? ModuleHooks().AsInst(m) : nullptr;
}
CInstCustom* AsModule(CInst* c) {
  if (!c) return nullptr;
  // When this hook is installed its answer is final, null included. The engine's hook is asked
  // only when this one is missing.
  if (ModuleHooks().AsModule) return ModuleHooks().AsModule(c);
  if (GetEngineHooks().instAsModule) return GetEngineHooks().instAsModule(c);
  return nullptr;
}
CSynth* GetSynth(CInstCustom* m) {
  if (!m) return nullptr;
  if (ModuleHooks().GetSynth) return ModuleHooks().GetSynth(m);
  // Without the GetSynth hook the module is asked as a component. CInst::GetSynth comes back here
  // with that module's own parent, so unless a class overrides it the search climbs the parents
  // and ends with null at the one that has none.
  CInst* i = AsInst(m);
  return i ? i->GetSynth() : nullptr;
}
void UpdateInfiniteLoopFlag(CInstCustom* m, bool frozen) {
  if (m && ModuleHooks().UpdateInfiniteLoopFlag) ModuleHooks().UpdateInfiniteLoopFlag(m, frozen);
}
void AddLink(CInstCustom* m, CLink* link) {
  if (m && ModuleHooks().AddLink) ModuleHooks().AddLink(m, link);
}
void RemoveLink(CInstCustom* m, CLink* link) {
  if (m && ModuleHooks().RemoveLink) ModuleHooks().RemoveLink(m, link);
}
int GetComponentCount(CInstCustom* m) {
  // A count of 0 for a null module or a missing hook lets callers loop over the contents without a
  // test of their own.
  return (m && ModuleHooks().GetComponentCount) ? ModuleHooks().GetComponentCount(m) : 0;
}
CInst* GetComponentAt(CInstCustom* m, int index) {
  return (m && ModuleHooks().GetComponentAt) ? ModuleHooks().GetComponentAt(m, index) : nullptr;
}
void AddComponent(CInstCustom* m, CInst* component) {
  if (m && ModuleHooks().AddComponent) ModuleHooks().AddComponent(m, component);
}
std::string GetCaption(CInstCustom* m) {
  CInst* i = AsInst(m);
  return i ? i->GetCaption() : std::string();
}
int GetStoredFileVersion(CInstCustom* m) {
  return (m && ModuleHooks().GetStoredFileVersion) ? ModuleHooks().GetStoredFileVersion(m) : GetFileVersion();
}
uint8_t GetFlags(CInstCustom* m) {
  return (m && ModuleHooks().GetFlags) ? ModuleHooks().GetFlags(m) : 0;
}
}  // namespace ModuleOps

// ------------------------------------------------------------------------------------------
// Construction and destruction

CInst::CInst(CSynth* /*context*/, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : m_pParent(parent), m_pSymbol(symbol), m_x(static_cast<uint8_t>(x)), m_y(static_cast<uint8_t>(y)) {
  // Without a symbol, or with one of type id 1, both connector lists stay empty here, so later
  // code can't assume that the lists match the symbol's counts.
  if (!symbol || symbol->GetTypeId() == 1) return;
  symbol->CreateOutputs<CInst, CInstOutput>(this, m_outputs, 0, 0);
  // Indices are given once the list is complete, so each connector's index equals its position in
  // the vector, which is what Input() and Output() look up.
  for (size_t i = 0; i < m_outputs.size(); ++i) m_outputs[i]->SetIndex(static_cast<int>(i));
  symbol->CreateInputs<CInst, CInstInput>(this, m_inputs, 0, 0);
  for (size_t i = 0; i < m_inputs.size(); ++i) m_inputs[i]->SetIndex(static_cast<int>(i));
}

CInst::~CInst() {
  // The connector destructors remove their links from the far ends and the module first.
  for (size_t i = 0; i < m_inputs.size(); ++i) {
    // The slot is emptied before the delete, so code reached from the connector's destructor finds
    // null through Input() instead of a half-destroyed object. The vector keeps its size until the
    // loop ends, which leaves the positions of the remaining connectors valid. Derived parts of
    // the component are already gone by now, so virtual calls made on it end in the CInst
    // versions.
    CInstInput* in = m_inputs[i];
    m_inputs[i] = nullptr;
    delete in;
  }
  m_inputs.clear();
  for (size_t i = 0; i < m_outputs.size(); ++i) {
    CInstOutput* out = m_outputs[i];
    m_outputs[i] = nullptr;
    delete out;
  }
  m_outputs.clear();
}

int CInst::GetTypeId() const { return m_pSymbol ? m_pSymbol->GetTypeId() : 0; }

// ------------------------------------------------------------------------------------------
// Position and geometry

void CInst::MoveBy(int dx, int dy, float /*zoom*/) {
  // Grid positions are single bytes and nothing is clamped: the sum wraps modulo 256, so moving
  // from 2 by -3 gives 255. Callers have to keep the result within 0 to 255.
  m_x = static_cast<uint8_t>(m_x + dx);
  m_y = static_cast<uint8_t>(m_y + dy);
}

void CInst::MoveTo(int x, int y, float /*zoom*/) {
  m_x = static_cast<uint8_t>(x);
  m_y = static_cast<uint8_t>(y);
}

void CInst::MoveByAndRelayout(int dx, int dy, float zoom) {
  uint8_t x = static_cast<uint8_t>(m_x + dx);
  uint8_t y = static_cast<uint8_t>(m_y + dy);
  m_x = x;
  m_y = y;
  // The base MoveTo only stores the same values again. The call is virtual, so a class that does
  // more in MoveTo gets to do it here with the final, already wrapped position.
  MoveTo(x, y, zoom);
}

void CInst::GetRect(int& left, int& top, int& width, int& height, float zoom) {
  if (!m_pSymbol) return;
  double z = zoom;
  // Position and area offset are added before the truncation, but each of the four results is cut
  // on its own. At zoom 1.5, a component at x 3 with area x 0 and width 3 gets left 4 and width 4,
  // so its right edge is 8 although 6 squares scale to 9.
  left = static_cast<int>(std::trunc(m_x * z + z * m_pSymbol->GetAreaX()));
  top = static_cast<int>(std::trunc(m_y * z + z * m_pSymbol->GetAreaY()));
  width = static_cast<int>(std::trunc(z * m_pSymbol->GetAreaWidth()));
  height = static_cast<int>(std::trunc(z * m_pSymbol->GetAreaHeight()));
}

bool CInst::HitTest(int x, int y, float zoom) {
  // The negative sizes mark "no rectangle": GetRect leaves them untouched when there is no symbol,
  // and the test below then answers a miss.
  int l = 0, t = 0, w = -1, h = -1;
  GetRect(l, t, w, h, zoom);
  if (w < 0 || h < 0) return false;
  // Both edges count as inside, so a rectangle with left 16 and width 40 is hit from 16 to 56, and
  // one of width 0 still has one column that can be hit.
  return l <= x && x <= l + w && t <= y && y <= t + h;
}

namespace {

// The first connector whose centre lies within one grid square (at zoom) of (x, y), in
// pixels; none when no connector is that close.
template <typename Connector>
Connector* ConnectorAtPoint(const std::vector<Connector*>& connectors, int x, int y, float zoom) {
  for (Connector* c : connectors) {
    if (!c) continue;
    float cx = zoom * c->GetX(), cy = zoom * c->GetY();
    // The bounds are exclusive: at zoom 8 a connector at grid x 3 has its centre at 24 and answers
    // for pixels 17 to 31. Where the areas of two connectors overlap, the one earlier in the list
    // wins.
    if (cx - zoom < x && x < cx + zoom && cy - zoom < y && y < cy + zoom) return c;
  }
  return nullptr;
}

}  // namespace

CInstOutput* CInst::GetOutputAtPoint(int x, int y, float zoom) { return ConnectorAtPoint(m_outputs, x, y, zoom); }

CInstInput* CInst::GetInputAtPoint(int x, int y, float zoom) { return ConnectorAtPoint(m_inputs, x, y, zoom); }

// ------------------------------------------------------------------------------------------
// Connector access and type tests

CInstInput* CInst::GetInputAt(int in) { return Input(in); }
CInstInput* CInst::GetInputToLink(int in) { return Input(in); }
CInstOutput* CInst::GetOutputToLink(int out) { return Output(out); }

void CInst::SetInputType(int in, int type) {
  if (CInstInput* i = Input(in)) i->SetGenericType(type);
}

void CInst::SetOutputType(int out, int type) {
  if (CInstOutput* o = Output(out)) o->SetGenericType(type);
}

// These tests look at the connector's present type, not the one its symbol declares. An input
// declared Stream that has since been given Poly is no longer a stream input here, while
// HasConnectorType asks the symbol.
bool CInst::IsInputTemplate(int in) { CInstInput* i = Input(in); return i && i->GetType() == ConnType::Template; }
bool CInst::IsOutputTemplate(int out) { CInstOutput* o = Output(out); return o && o->GetType() == ConnType::Template; }
bool CInst::IsInputStream(int in) { CInstInput* i = Input(in); return i && i->GetType() == ConnType::Stream; }
bool CInst::IsOutputStream(int out) { CInstOutput* o = Output(out); return o && o->GetType() == ConnType::Stream; }
bool CInst::IsInputStreamBoolean(int in) {
  CInstInput* i = Input(in);
  return i && i->GetType() == ConnType::StreamBoolean;
}
bool CInst::IsOutputStreamBoolean(int out) {
  CInstOutput* o = Output(out);
  return o && o->GetType() == ConnType::StreamBoolean;
}

bool CInst::HasConnectorType(int tableIndex) {
  return m_pSymbol && m_pSymbol->HasConnectorOfType(tableIndex);
}

bool CInst::HasTag(const std::string& tag) { return m_pSymbol && m_pSymbol->HasTag(tag); }

// ------------------------------------------------------------------------------------------
// Generic connector types

int MapGenericInputType(int declared, int T) {
  // A Stream input takes T as it is, boolean kinds included. A StreamBoolean input translates only
  // Poly and Mono and stays StreamBoolean for any other T.
  if (declared == ConnType::Stream) return T;
  if (declared == ConnType::StreamBoolean) {
    if (T == ConnType::Poly) return ConnType::PolyBoolean;
    if (T == ConnType::Mono) return ConnType::MonoBoolean;
    return ConnType::StreamBoolean;
  }
  return declared;
}

int MapGenericOutputType(int declared, int T) {
  // An output keeps its declared kind, plain or boolean, and takes only poly, mono or generic from
  // T. PolyBoolean makes a Stream output Poly, and Poly makes a StreamBoolean output PolyBoolean.
  // A T outside these six types is passed through unchanged.
  if (declared == ConnType::Stream) {
    switch (T) {
      case ConnType::Poly: case ConnType::PolyBoolean: return ConnType::Poly;
      case ConnType::Mono: case ConnType::MonoBoolean: return ConnType::Mono;
      case ConnType::Stream: case ConnType::StreamBoolean: return ConnType::Stream;
      default: return T;
    }
  }
  if (declared == ConnType::StreamBoolean) {
    switch (T) {
      case ConnType::Poly: case ConnType::PolyBoolean: return ConnType::PolyBoolean;
      case ConnType::Mono: case ConnType::MonoBoolean: return ConnType::MonoBoolean;
      case ConnType::Stream: case ConnType::StreamBoolean: return ConnType::StreamBoolean;
      default: return T;
    }
  }
  return declared;
}

void CInst::R2L_SetInOutType(int changeId, int type, int /*out*/) {
  // The id is stored before any input is followed, so a walk that returns here through a loop or a
  // second path stops at once.
  if (changeId == m_lastChangeId) return;
  m_lastChangeId = changeId;
  if (!m_pSymbol) return;
  // The smaller count keeps the index valid in both the symbol's list and the component's own,
  // which can differ.
  int nIn = std::min(m_pSymbol->GetInputCount(), GetInputCount());
  for (int i = 0; i < nIn; ++i) {
    int declared = m_pSymbol->GetInput(i)->GetType();
    if (declared != ConnType::Stream && declared != ConnType::StreamBoolean) continue;
    CInstInput* in = m_inputs[i];
    if (!in) continue;
    int t = MapGenericInputType(declared, type);
    in->SetGenericType(t);
    // Each input passes on its own mapped type rather than the one received: when Poly arrives, a
    // Stream input sends Poly on and a StreamBoolean input sends PolyBoolean. The outputs below
    // are only given their new type; the request doesn't continue through them.
    in->SetInOutType(changeId, t);
  }
  int nOut = std::min(m_pSymbol->GetOutputCount(), GetOutputCount());
  for (int i = 0; i < nOut; ++i) {
    int declared = m_pSymbol->GetOutput(i)->GetType();
    if (declared != ConnType::Stream && declared != ConnType::StreamBoolean) continue;
    if (CInstOutput* o = m_outputs[i]) o->SetGenericType(MapGenericOutputType(declared, type));
  }
}

void CInst::AdoptOutputType(int out) {
  if (!m_pSymbol || out < 0 || out >= m_pSymbol->GetOutputCount()) return;
  CInstOutput* o = Output(out);
  // Only an output without links can start the return to generic, but once started it covers all
  // generic connectors of the component, including outputs that are still linked.
  if (!o || o->GetLinkCount() > 0) return;
  int D = m_pSymbol->GetOutput(out)->GetType();
  bool revert = (D == ConnType::Stream && o->GetType() != ConnType::Stream) ||
                (D == ConnType::StreamBoolean && o->GetType() != ConnType::StreamBoolean);
  if (!revert) return;
  int id = NewChangeId();
  o->SetGenericType(D);
  int nIn = std::min(m_pSymbol->GetInputCount(), GetInputCount());
  for (int i = 0; i < nIn; ++i) {
    int declared = m_pSymbol->GetInput(i)->GetType();
    CInstInput* in = m_inputs[i];
    if (!in || (declared != ConnType::Stream && declared != ConnType::StreamBoolean)) continue;
    // An input that already has its declared type is skipped, so no request goes out through it.
    if (in->GetType() == declared) continue;
    in->SetGenericType(declared);
    in->SetInOutType(id, declared);
  }
  int nOut = std::min(m_pSymbol->GetOutputCount(), GetOutputCount());
  for (int i = 0; i < nOut; ++i) {
    int declared = m_pSymbol->GetOutput(i)->GetType();
    CInstOutput* oi = m_outputs[i];
    if (!oi || (declared != ConnType::Stream && declared != ConnType::StreamBoolean)) continue;
    if (oi->GetType() != declared) oi->SetGenericType(declared);
  }
  // Re-linking waits until the inputs and outputs have their declared types back, so whatever it
  // reads from this component is the finished state and not a mix of old and new types.
  for (CInstOutput* oi : m_outputs) {
    if (oi && (oi->GetType() == ConnType::Stream || oi->GetType() == ConnType::StreamBoolean)) oi->ReLink2(id);
  }
}

// ------------------------------------------------------------------------------------------
// Change ids and engine access

std::atomic<uint64_t> g_wiringEpoch{1};

// The epoch is shared by all components, so one wiring change anywhere makes each of them refresh
// at its next question. It starts at 1 while m_wiringSeen starts at 0, which forces a refresh on
// first use. Only inputs 0 and 1 are kept, so SoleInputLink must not be asked for another index.
void CInst::RefreshSoleLinks() {
  CInstOutput* o = Output(0);
  m_soleOut0 = (o && o->m_links.size() == 1 && !o->m_pBridge) ? o->m_links[0] : nullptr;
  for (int i = 0; i < 2; ++i) {
    CInstInput* in = Input(i);
    m_soleIn[i] = (in && in->m_links.size() == 1) ? in->m_links[0] : nullptr;
  }
  m_wiringSeen = WiringEpoch();
}

// The parent's engine through the module hook directly (asked on many pulls).
CSynth* CInst::GetSynth() {
  CInstCustom* m = m_pParent;
  if (!m) return nullptr;
  if (CSynth* (*get)(CInstCustom*) = g_moduleHooks.GetSynth) return get(m);
  return ModuleOps::GetSynth(m);
}

int& CInst::ProcessChangeIdCounter() {
  static int counter = 0;
  return counter;
}

int CInst::NewChangeId() {
  // The engine's counter is raised before it is read and the process-wide one after. The first id
  // without an engine is therefore 0, which still counts as new because m_lastChangeId starts at
  // -1.
  if (CSynth* s = GetSynth()) return ++s->m_changeId;
  return ProcessChangeIdCounter()++;
}

bool CInst::IsNewChangeId(int id, int& storedId) {
  // Only equality counts, not order, so an id lower than the stored one is new as well.
  if (id == storedId) return false;
  storedId = id;
  return true;
}

int CInst::GetTriggerLimitMode() {
  if (CSynth* s = GetSynth()) return s->GetTriggerLimitMode();
  return GetEngineSettings().triggerLimit;
}

bool CInst::UsesFreshChangeIds() { return GetTriggerLimitMode() != 1; }

int CInst::RenewChangeId(int& changeId) {
  CSynth* s = GetSynth();
  // In mode 1, or without an engine, the caller's id stays as it is, and components that have
  // already stored it will go on ignoring it. Otherwise the caller's own variable is overwritten,
  // so its later sends use the new id too.
  if (!s || s->GetTriggerLimitMode() == 1) return changeId;
  changeId = NewChangeId();
  return changeId;
}

bool CInst::IsInsideMultiSend() {
  CSynth* s = GetSynth();
  // Without an engine the answer is true, whereas IsSynthDestroying answers false in the same
  // case.
  return !s || s->m_multiSendDepth > 0;
}

bool CInst::IsSynthDestroying() {
  CSynth* s = GetSynth();
  return s && s->m_destroying != 0;
}

void CInst::LockSynth() {
  // The engine is looked up anew for the lock and for the unlock, so the component must keep the
  // same parent in between, or the unlock reaches another engine or none.
  if (CSynth* s = GetSynth()) s->LockComponents();
}

void CInst::UnlockSynth() {
  if (CSynth* s = GetSynth()) s->UnlockComponents();
}

void CInst::ReInit() {
  // The engine is held in a local so that the count goes down on the same engine where it went up,
  // even if Init changes the parent. Being a count, it can be nested.
  CSynth* s = GetSynth();
  if (s) ++s->m_redrawSuspendCount;
  Init();
  if (s) --s->m_redrawSuspendCount;
}

void CInst::L2R_ReLink(int changeId, int /*in*/) {
  if (changeId == m_lastChangeId) return;
  m_lastChangeId = changeId;
  for (size_t i = 0; i < m_outputs.size(); ++i)
    if (CInstOutput* o = m_outputs[i]) o->ReLink2(changeId);
}

void CInst::L2R_RelinkInLinksChanged(int changeId, int /*in*/) {
  // m_lastChangeId is shared with L2R_ReLink and R2L_SetInOutType, so a walk of one kind blocks
  // another with the same id. Each walk needs its own id to get through.
  if (changeId == m_lastChangeId) return;
  m_lastChangeId = changeId;
  for (size_t i = 0; i < m_outputs.size(); ++i)
    if (CInstOutput* o = m_outputs[i]) o->RelinkInLinksChanged(changeId);
}

void CInst::SendTrigger0() {
  if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
}

void CInst::SendMidiLongMessage(const uint8_t* bytes, uint32_t length) {
  CInstOutput* o = Output(0);
  if (!o) return;
  MidiEvent ev(0, 0, 0, 0, bytes, length, -1);
  o->SendMidi(NewChangeId(), ev);
}

// ------------------------------------------------------------------------------------------
// Registration in lists

void CInst::AddToModuleList() {
  if (!GetSynth() || !m_pParent || !KeepsModuleLists()) return;
  if (ModuleHooks().AddToActiveList) ModuleHooks().AddToActiveList(m_pParent, this);
}

void CInst::RemoveFromModuleList() {
  // Needs the parent and its engine to be still in place: called after the parent was cleared, it
  // returns without removing anything, and the module's list keeps the pointer.
  if (!GetSynth() || !m_pParent || !KeepsModuleLists()) return;
  if (ModuleHooks().RemoveFromActiveList) ModuleHooks().RemoveFromActiveList(m_pParent, this);
}

void CInst::AddToSynthList() {
  CSynth* s = GetSynth();
  if (s && s->m_collecting) s->AddPostLoadInst(this);
}

// ------------------------------------------------------------------------------------------
// Taking a component out of the graph

void CInst::Detach() {
  // The flag is tested only here; Reattach goes through the connectors whether or not it is set.
  if (CoreSettings().appClosing) return;
  for (size_t i = 0; i < m_inputs.size(); ++i)
    if (CInstInput* in = m_inputs[i]) in->DetachLinks();
  for (size_t i = 0; i < m_outputs.size(); ++i)
    if (CInstOutput* o = m_outputs[i]) o->DetachLinks();
}

void CInst::Reattach() {
  for (size_t i = 0; i < m_inputs.size(); ++i)
    if (CInstInput* in = m_inputs[i]) in->ReattachLinks();
  for (size_t i = 0; i < m_outputs.size(); ++i)
    if (CInstOutput* o = m_outputs[i]) o->ReattachLinks();
}

// ------------------------------------------------------------------------------------------
// Persistence

// True when the engine's progress counter says stop; otherwise steps it.
static bool ProgressStopsOrSteps(CSynth* s) {
  if (!s || !s->m_pProgress) return false;
  // A stopped counter makes SaveBin write nothing and LoadBin read nothing, so the archive doesn't
  // advance for this component. Without an engine or a counter the work simply goes on.
  if (s->m_pProgress->m_stopped) return true;
  s->m_pProgress->Step(false);
  return false;
}

void CInst::SaveBin(qv::CArchive& ar) {
  if (ProgressStopsOrSteps(GetSynth())) return;
  // The type id leads the record, but LoadBin doesn't read it: whoever loads must take these two
  // bytes first, to know which class to create. A component without a symbol writes no id, and its
  // record starts at the position.
  if (m_pSymbol) ar << static_cast<int16_t>(m_pSymbol->GetTypeId());
  ar << m_x << m_y;
  ar.WriteString(m_caption);
  SaveProperties(ar);
}

void CInst::LoadBin(qv::CArchive& ar, int fileVersion) {
  if (ProgressStopsOrSteps(GetSynth())) return;
  // The order has to mirror SaveBin after the type id: x, y, caption, then the properties, whose
  // layout may depend on the file version.
  ar >> m_x >> m_y;
  m_caption = ar.ReadString();
  LoadProperties(ar, fileVersion);
}

CInst* CInst::Duplicate(CInstCustom* target) {
  qv::CMemFile file(100000);
  {
    // The storing archive lives only in this block, so it is destroyed before the file is rewound
    // and read.
    qv::CArchive ar(&file, qv::CArchive::store);
    SaveBin(ar);
  }
  file.SeekToBegin();
  if (!target || !m_pSymbol) return nullptr;
  CSynth* synth = ModuleOps::GetSynth(target);
  CInst* copy = nullptr;
  if (ModuleHooks().CreateChildByType)
    copy = ModuleHooks().CreateChildByType(synth, target, m_pSymbol->GetTypeId(), m_x, m_y);
  if (!copy) return nullptr;  // the factory refused the type
  // Taken before the component is added, so the count is the position it will get: in a module
  // with 5 components the copy gets index 5.
  copy->SetListIndex(ModuleOps::GetComponentCount(target));
  ModuleOps::AddComponent(target, copy);
  qv::CArchive ar(&file, qv::CArchive::load);
  int16_t typeId = 0;
  // Moves past the type id that SaveBin wrote, so LoadBin starts at the position bytes.
  ar >> typeId;
  // The record was written a moment ago in the current format, hence the current file version. It
  // carries the original's x and y, so the copy lies on the same grid square until the caller
  // moves it.
  copy->LoadBin(ar, GetFileVersion());
  // Set after loading, so the original's caption wins over whatever LoadBin left.
  copy->SetCaption(m_caption);
  return copy;
}

CStringArray* CInst::GetData() {
  qv::MessageBox("Error: GetData");
  return new CStringArray();
}

// ------------------------------------------------------------------------------------------
// Classification

bool CInst::IsHighLevel() {
  if (m_pSymbol) {
    // The tests run from strongest to weakest: "high", "low", the category tags, then the
    // connector types. A component tagged both "high" and "Maths" is high level, while one with
    // "Maths" alone is not. Without a symbol none of the base tests applies and the answer is
    // true.
    if (HasTag("high")) return true;
    if (HasTag("low")) return false;
    static const char* const kCategories[] = {"Element", "Maths", "Compare", "Convert", "Flow", "GUI",
                                              "Code", "Array", "Bitmap", "System", "Wave", "Other"};
    for (const char* c : kCategories)
      if (HasTag(c)) return false;
  }
  static const int kLowLevelIndices[] = {8,  9,  11, 13, 14, 15, 18, 19, 17, 20, 23, 24, 25, 28,
                                         29, 30, 31, 33, 34, 36, 37, 39, 38, 27, 35, 32, 22};
  // One matching connector type is enough to make the component low level, so the order of the
  // indices has no effect on the result.
  for (int idx : kLowLevelIndices)
    if (HasConnectorType(idx)) return false;
  return true;
}

// ------------------------------------------------------------------------------------------
// Input-0 stream-step forwarders

namespace {
CInstInput* Input0OrThrow(CInst* c) {
  // Covers both an empty input list and an empty slot at position 0, so the forwarders below can
  // use the result without a test. Their return value of 0 carries no information; a failure shows
  // only as the exception.
  if (c->GetInputCount() < 1 || !c->Input(0)) throw std::invalid_argument("the component has no input 0");
  return c->Input(0);
}
}  // namespace

int CInst::AllocateInput0Offsets(int passId, int* pNextOffset) {
  Input0OrThrow(this)->AllocateOffsets(passId, pNextOffset);
  return 0;
}
int CInst::CompileInput0(QvWord context, int passId, int stage, uint8_t* code, int* pPos) {
  Input0OrThrow(this)->Compile(context, passId, stage, code, pPos);
  return 0;
}
int CInst::GetInput0Offset() { return Input0OrThrow(this)->GetOffset(); }
int CInst::InitInput0Data(int passId, CSoundProcess* process, int lane) {
  Input0OrThrow(this)->InitData2(passId, process, lane);
  return 0;
}

int CInst::L2R_GetTemplateType(int, int in) {
  CInstInput* i = in >= 0 && in < GetInputCount() ? Input(in) : nullptr;
  const int t = i ? i->GetType() : 0;
  // Template is reported as 0, the same answer as for a missing input, so a caller can't tell the
  // two apart and gets no type to adopt in either case.
  return t == ConnType::Template ? 0 : t;
}
