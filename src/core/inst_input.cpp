// CInstInput: link order, pulls that combine several links by type, pushes forwarded to the
// owner with the input index, and re-linking after link changes.
#include "core/inst_input.h"

#include <algorithm>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/inst_output.h"
#include "core/link.h"
#include "core/linklist.h"
#include "core/mousemsg.h"
#include "core/quietrelinks.h"
#include "core/recordedchange.h"
#include "core/relinkbatch.h"
#include "platform/draw/facerecord.h"

// The record owns the merged arrays. Each is created by MergeArrays on first need, so the ones
// never used are still null here and deleting them does nothing.
InputMergeRecord::~InputMergeRecord() {
  delete floatResult;
  delete intResult;
  delete stringResult;
}

namespace {
bool IsStreamOrTemplate(int t) { return IsStreamConnType(t) || t == ConnType::Template; }
}  // namespace

CInstInput::CInstInput(CInst* owner, int xOffset, int yOffset)
    : m_pOwner(owner), m_xOffset(static_cast<int16_t>(xOffset)), m_yOffset(static_cast<int16_t>(yOffset)) {}

// The order matters: pending batch work must drop this input before it goes away, and the links
// are removed while the object is still whole. The merge records go last.
CInstInput::~CInstInput() {
  RelinkBatch::Forget(this);
  // Each link takes itself off its start output and the module's list, and deletes itself.
  std::vector<CLink*> links;
  // Empties the member before any link is removed, so a link that calls back into RemoveLink finds
  // nothing to erase and cannot disturb the list being walked.
  links.swap(m_links);
  WiringChanged();
  CLink::RemoveAllOf(links, false);
  delete m_pBusMerge;
  delete m_pMerge;
}

// ------------------------------------------------------------------------------------------
// Positions and owner

int CInstInput::GetX() { return m_pOwner ? m_pOwner->GetX() + m_xOffset : m_xOffset; }
int CInstInput::GetY() { return m_pOwner ? m_pOwner->GetY() + m_yOffset : m_yOffset; }
int CInstInput::GetOwnerX() { return m_pOwner ? m_pOwner->GetX() : 0; }
int CInstInput::GetOwnerY() { return m_pOwner ? m_pOwner->GetY() : 0; }
// The caller must know that an owner is set; unlike GetX and GetY, these two dereference it
// without a test.
int CInstInput::GetXUnchecked() { return m_pOwner->GetX() + m_xOffset; }
int CInstInput::GetYUnchecked() { return m_pOwner->GetY() + m_yOffset; }
bool CInstInput::IsOwner(CInst* component) { return component == m_pOwner; }
int CInstInput::GetOwnerListIndex() { return m_pOwner ? m_pOwner->GetListIndex() : -1; }
CInst* CInstInput::GetOwner() { return m_pOwner; }

// The four references carry values in as well as out. Each link starts from the caller's original
// values, because a link that fails may have altered them, and when no link succeeds the caller
// gets its own values back.
bool CInstInput::GetWndArea(int changeId, float& x, float& y, float& w, float& h) {
  const float x0 = x, y0 = y, w0 = w, h0 = h;
  for (size_t i = 0; i < m_links.size(); ++i) {
    x = x0; y = y0; w = w0; h = h0;
    if (m_links[i]->R2L_GetWndArea(changeId, x, y, w, h)) return true;
  }
  x = x0; y = y0; w = w0; h = h0;
  return false;
}

// Returns -1 when there is no owner to ask, so 0 and above stay free for an owner's answer.
int CInstInput::GetMouseCursor(int changeId, float x, float y) {
  return m_pOwner ? m_pOwner->L2R_GetMouseCursor(changeId, m_index, x, y) : -1;
}

float* CInstInput::GetViewArea(QvWord arg) {
  if (m_links.empty()) return nullptr;
  return m_links[0]->R2L_GetViewArea(arg);
}

void CInstInput::ViewAreaChanged(QvWord arg) {
  if (m_pOwner) m_pOwner->L2R_ViewAreaChanged(arg, m_index);
}

// Walks back along the links, and only for section types; an input without a pin adds nothing to
// the list.
void CInstInput::PassCompileInsts(int changeId, CInstList* list) {
  if (!m_pPin || !IsSectionConnType(GetType())) return;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_GetCompileInsts(changeId, list);
}

// Collects in both directions: first the owner to the right, then whatever hangs on the links to
// the left through PassCompileInsts.
void CInstInput::GetCompileInsts(int changeId, CInstList* list) {
  if (!m_pOwner || !m_pPin || !IsSectionConnType(GetType())) return;
  m_pOwner->L2R_GetCompileInsts(changeId, list, m_index);
  PassCompileInsts(changeId, list);
}

// ------------------------------------------------------------------------------------------
// Structure

int CInstInput::GetType() const { return m_pPin ? m_pPin->GetType() : 0; }

int CInstInput::GetLinkedType() {
  if (m_links.empty()) return 0;
  return m_links[0]->GetStartType();
}

// A pin with a concrete type answers for itself. Type 0 or Template means the type is decided
// elsewhere, so the owner is asked, and without an owner the result is 0.
int CInstInput::GetEffectiveType(QvWord arg) {
  int t = m_pPin ? m_pPin->GetType() : 0;
  if (t != 0 && t != ConnType::Template) return t;
  return m_pOwner ? m_pOwner->L2R_GetTemplateType(static_cast<int>(arg), m_index) : 0;
}

// The old type is saved before SetPin replaces the pin. If no template exists for the requested
// type, the pin stays as it was, yet the requested type is still returned, so the return value
// does not tell whether the pin changed.
int CInstInput::SetGenericType(int type) {
  m_prevType = static_cast<int16_t>(m_pPin ? m_pPin->GetType() : 0);
  if (const CSymbInput* t = GetInputPinTemplate(type)) SetPin(t);
  return type;
}

// A label set on this input wins over the one from the owner's symbol. The index is checked
// against the symbol's input count because an owner may have more inputs than its symbol
// describes; such an input yields an empty string.
std::string CInstInput::GetLabel() {
  if (!m_label.empty()) return m_label;
  if (m_pOwner && m_pOwner->GetSymbol()) {
    const CSymbol* s = m_pOwner->GetSymbol();
    if (m_index < s->GetInputCount()) return s->GetInput(m_index)->m_label;
  }
  return {};
}

// What comes back is the link colour of the pin's connector symbol, in the order a, r, g, b. On
// false the four arguments are left untouched.
bool CInstInput::GetPinArea(int& a, int& b, int& c, int& d) {
  if (!m_pPin || !m_pPin->GetConnSymbol()) return false;
  const SymbColour& col = m_pPin->GetConnSymbol()->GetLinkColour();
  a = col.a; b = col.r; c = col.g; d = col.b;
  return true;
}

// Created on first use, so an input that never merges several arrays carries no record. This input
// owns it and deletes it in the destructor.
InputMergeRecord* CInstInput::GetMergeRecord() {
  if (!m_pMerge) m_pMerge = new InputMergeRecord();
  return m_pMerge;
}

BusMergeRecord* CInstInput::GetBusMergeRecord() {
  if (!m_pBusMerge) m_pBusMerge = new BusMergeRecord();
  return m_pBusMerge;
}

// ------------------------------------------------------------------------------------------
// Link list

void CInstInput::RenumberLinks() { RenumberLinkList(m_links, &CLink::m_inputPosition); }

// The position of a link in m_links is also kept in the link's m_inputPosition. The shared list
// helpers are told through the member pointer which position field to work on.
int CInstInput::AddLink(CLink* link, bool renumber, bool sort) {
  return AddToLinkList(m_links, link, renumber, sort, &CLink::m_inputPosition);
}

void CInstInput::SortLinks() { SortLinkList(m_links, &CLink::m_inputPosition); }
void CInstInput::AppendLoadedLink(CLink* link) { ::AppendLoadedLink(m_links, link); }
void CInstInput::OrderLoadedLinks() { OrderLoadedLinkList(m_links, &CLink::m_inputPosition); }

// Reads the wanted slot from the link itself, so it must run before anything renumbers that link.
// With links A, B and position 1 the result is A, link, B; position 5 is past the end and appends.
// A link already in its slot is not inserted twice, but only that slot is compared.
void CInstInput::InsertLinkAtPosition(CLink* link) {
  WiringChanged();
  size_t pos = link->m_inputPosition;
  if (pos >= m_links.size()) {
    m_links.push_back(link);
  } else if (m_links[pos] != link) {
    m_links.insert(m_links.begin() + static_cast<long>(pos), link);
  }
  RenumberLinks();
}

// Only takes the link off this list; the link object is not deleted. A link that is not in the
// list leaves the order as it is.
void CInstInput::RemoveLink(CLink* link) {
  WiringChanged();
  auto it = std::find(m_links.begin(), m_links.end(), link);
  if (it != m_links.end()) m_links.erase(it);
  RenumberLinks();
}

// For either argument -1 stands for the last place. The target counts in the list after removal:
// with A, B, C, moving 0 to 1 gives B, A, C, and moving 0 to 2 or 3 gives B, C, A. An out-of-range
// index or an empty list returns false before anything is touched.
bool CInstInput::MoveLink(int from, int to) {
  int n = static_cast<int>(m_links.size());
  if (n == 0 || from < -1 || to < -1 || from > n || to > n || from == n) return false;
  if (from == -1) from = n - 1;
  if (from == to) return true;
  CLink* l = m_links[from];
  WiringChanged();
  m_links.erase(m_links.begin() + from);
  if (to == -1 || to >= static_cast<int>(m_links.size())) m_links.push_back(l);
  else m_links.insert(m_links.begin() + to, l);
  RenumberLinks();
  return true;
}

// The result is that of the last link, or 0 without links. ReattachLinks is the counterpart and
// finds the same links, since they stay in m_links.
int CInstInput::DetachLinks() {
  int result = 0;
  // Deactivating leaves the link in this list; iterate over a copy in case a relink reacts.
  std::vector<CLink*> links = m_links;
  for (CLink* l : links) result = l->DeactivateFromInputSide();
  return result;
}

void CInstInput::ReattachLinks() {
  std::vector<CLink*> links = m_links;
  for (CLink* l : links) l->ReactivateFromInputSide();
}

namespace {
// A counter rather than a flag, so that scopes can nest: when the inner of two ends, the count
// drops from 2 to 1 and relinks stay quiet. Being per thread, a scope has to end on the thread
// that opened it.
thread_local int t_quietRelinks = 0;
}  // namespace

TriggerDeliveryObserver g_triggerDeliveryObserver = nullptr;
// Holds one observer at a time; a new one replaces the former and null removes it.
void SetTriggerDeliveryObserver(TriggerDeliveryObserver observer) { g_triggerDeliveryObserver = observer; }

QuietRelinks::QuietRelinks() { ++t_quietRelinks; }
QuietRelinks::~QuietRelinks() { --t_quietRelinks; }
bool QuietRelinks::Active() { return t_quietRelinks > 0; }

// Does nothing until the input has an owner and the owner a synth. The trigger and the type
// adoption happen at once even inside a batch; only the two relink calls at the end can be
// deferred. The return value is 0 on every path.
int CInstInput::ReLink(bool triggerOwner) {
  if (!m_pOwner) return 0;
  CSynth* synth = m_pOwner->GetSynth();
  if (!synth) return 0;
  if (!m_pPin || !IsStreamOrTemplate(GetType())) {
    // Stream and template inputs never get here. The batch is asked last, so FirstTrigger is only
    // consulted for an input that would really be triggered.
    if (triggerOwner && !QuietRelinks::Active() && m_pOwner->WantsLinkChangeTrigger(m_index) && !m_links.empty() &&
        RelinkBatch::FirstTrigger(this)) {
      NoteTriggerDelivery(m_pOwner, m_index);
      m_pOwner->L2R_TriggerId(m_pOwner->NewChangeId(), m_index);
    }
  }
  // Comes before the deferral test and the relink calls, so the owner has dealt with the input's
  // type by the time it relinks.
  m_pOwner->AdoptInputType(m_index);
  if (RelinkBatch::Defer(this)) return 0;
  RelinkBatch::CountWave();
  // Each of the two calls gets a change id of its own, and the plain relink precedes the notice
  // that the incoming links changed.
  m_pOwner->L2R_ReLink(m_pOwner->NewChangeId(), m_index);
  m_pOwner->L2R_RelinkInLinksChanged(m_pOwner->NewChangeId(), m_index);
  return 0;
}

// ------------------------------------------------------------------------------------------
// Pulls

float CInstInput::GetFloat(int changeId) { return InputFloat(this, changeId); }

// Sums over all links in unsigned arithmetic, because signed overflow is undefined in C++.
// 2147483647 plus 1 comes out as -2147483648; no links give 0.
int32_t CInstInput::GetInt(int changeId) {
  uint32_t sum = 0;  // wraps like the 32-bit machine addition
  for (size_t i = 0; i < m_links.size(); ++i) sum += static_cast<uint32_t>(m_links[i]->GetInt(changeId));
  return static_cast<int32_t>(sum);
}

// A logical OR that stops at the first true link, so later links are not pulled at all in that
// case.
bool CInstInput::GetBoolean(int changeId) {
  for (size_t i = 0; i < m_links.size(); ++i)
    if (m_links[i]->GetBoolean(changeId)) return true;
  return false;
}

// Joins the texts in link order without a separator, so "ab" and "cd" give "abcd" and reordering
// the links changes the result.
std::string CInstInput::GetString(int changeId) {
  if (m_links.size() == 1) return m_links[0]->GetString(changeId);
  std::string s;
  for (size_t i = 0; i < m_links.size(); ++i) s += m_links[i]->GetString(changeId);
  return s;
}

std::string CInstInput::GetStringFirst(int changeId) {
  if (m_links.empty()) return {};
  return m_links[0]->GetStartFirstText(static_cast<QvWord>(changeId));
}

template <class T, class F>
T* CInstInput::MergeArrays(T*& result, bool lock, F pull) {
  // The result refers to a slot in the merge record, and the array is reused by each later merge.
  // The returned pointer therefore belongs to this input: callers must not delete it, and its
  // contents last only until the next merge into the same slot.
  if (!result) result = new T();
  // The synth lock spans all pulls as well as the summing, so the loop must not be left early
  // without reaching the unlock below.
  if (lock && m_pOwner) m_pOwner->LockSynth();
  result->clear();
  for (size_t i = 0; i < m_links.size(); ++i) {
    T* a = pull(m_links[i]);
    if (!a) continue;
    // Grows to the longest array seen so far, and the sum relies on the added elements starting at
    // zero or empty. Merging 1, 2 with 10, 20, 30 gives 11, 22, 30; for strings the += joins the
    // texts in link order.
    if (result->size() < a->size()) result->resize(a->size());
    for (size_t j = 0; j < a->size(); ++j) (*result)[j] += (*a)[j];
  }
  if (lock && m_pOwner) m_pOwner->UnlockSynth();
  return result;
}

// No links give null and a single link passes on its own array without a copy. Only with two or
// more does the merge run, and then the result is never null, though it may be empty. Of the array
// pulls, this is the one that merges under the synth lock.
CFloatArray* CInstInput::GetFloatArray(int changeId) {
  if (m_links.empty()) return nullptr;
  if (m_links.size() == 1) return m_links[0]->GetFloatArray(changeId);
  return MergeArrays(GetMergeRecord()->floatResult, true, [&](CLink* l) { return l->GetFloatArray(changeId); });
}

CIntArray* CInstInput::GetIntArray(int changeId) {
  if (m_links.empty()) return nullptr;
  if (m_links.size() == 1) return m_links[0]->GetIntArray(changeId);
  return MergeArrays(GetMergeRecord()->intResult, false, [&](CLink* l) { return l->GetIntArray(changeId); });
}

CStringArray* CInstInput::GetStringArray(int changeId) {
  if (m_links.empty()) return nullptr;
  if (m_links.size() == 1) return m_links[0]->GetStringArray(changeId);
  return MergeArrays(GetMergeRecord()->stringResult, false, [&](CLink* l) { return l->GetStringArray(changeId); });
}

// Shares the floatResult slot with GetFloatArray, so with several links a pull by name overwrites
// the result of an earlier plain pull, and the other way round.
CFloatArray* CInstInput::BusGetFloatArray(const std::string& name, int changeId) {
  if (m_links.empty()) return nullptr;
  if (m_links.size() == 1) return m_links[0]->R2L_BusGetFloatArray(name, changeId);
  return MergeArrays(GetMergeRecord()->floatResult, false,
                     [&](CLink* l) { return l->R2L_BusGetFloatArray(name, changeId); });
}

CIntArray* CInstInput::BusGetIntArray(const std::string& name, int changeId) {
  if (m_links.empty()) return nullptr;
  if (m_links.size() == 1) return m_links[0]->R2L_BusGetIntArray(name, changeId);
  return MergeArrays(GetMergeRecord()->intResult, false,
                     [&](CLink* l) { return l->R2L_BusGetIntArray(name, changeId); });
}

CStringArray* CInstInput::BusGetStringArray(const std::string& name, int changeId) {
  if (m_links.empty()) return nullptr;
  if (m_links.size() == 1) return m_links[0]->R2L_BusGetStringArray(name, changeId);
  return MergeArrays(GetMergeRecord()->stringResult, false,
                     [&](CLink* l) { return l->R2L_BusGetStringArray(name, changeId); });
}

// First link only.
#define QV_FIRST_LINK(expr) \
  if (m_links.empty()) return {}; \
  CLink* l = m_links[0]; \
  return expr

// These kinds of value have no way of being combined here, so the link at position 0 decides and
// MoveLink can change the answer. Without links the macro returns a value-initialised result: null
// for the pointers, false for GetVstCanDo.
float* CInstInput::GetArea(int changeId) { QV_FIRST_LINK(l->R2L_GetArea(changeId)); }
uint32_t* CInstInput::GetColour(int changeId) { QV_FIRST_LINK(l->R2L_GetColor(changeId)); }
qv::Pen* CInstInput::GetPen(int changeId, float zoom) { QV_FIRST_LINK(l->R2L_GetPen(changeId, zoom)); }
qv::Font* CInstInput::GetFont(int changeId, float scale) { QV_FIRST_LINK(l->R2L_GetFont(changeId, scale)); }
CPointArray* CInstInput::GetPointArray(int changeId) { QV_FIRST_LINK(l->R2L_GetPointArray(changeId)); }
qv::StringFormat* CInstInput::GetStringFormat(int changeId) { QV_FIRST_LINK(l->R2L_GetStringFormat(changeId)); }
CFloatBuffer* CInstInput::GetGraph(int changeId) { QV_FIRST_LINK(l->R2L_GetGraph(changeId)); }
CZTBitmap* CInstInput::GetBitmap(int changeId) { QV_FIRST_LINK(l->R2L_GetZTBitmap(changeId)); }
qv::Bitmap* CInstInput::GetBitmap2(int changeId) { QV_FIRST_LINK(l->R2L_GetBitmap(changeId)); }
CBitmapArray* CInstInput::GetBitmapArray(int changeId) { QV_FIRST_LINK(l->R2L_GetBitmapArray(changeId)); }
CMatValue* CInstInput::GetFrame(int changeId) { QV_FIRST_LINK(l->R2L_GetMat(changeId)); }
MemBuffer* CInstInput::GetMem(int changeId) { QV_FIRST_LINK(l->R2L_GetMem(changeId)); }
CMemArray* CInstInput::GetMemArray(int changeId) { QV_FIRST_LINK(l->R2L_GetMemArray(changeId)); }
CInstCustom* CInstInput::GetInstCustom(int changeId) { QV_FIRST_LINK(l->R2L_GetInstCustom(changeId)); }
CCode* CInstInput::GetCode(int changeId) { QV_FIRST_LINK(l->GetCode(changeId)); }
CDataBaseValue* CInstInput::GetDataBase(int changeId) { QV_FIRST_LINK(l->R2L_GetDataBase(changeId)); }
CColourMatrix* CInstInput::GetColourMatrix(int changeId) { QV_FIRST_LINK(l->R2L_GetColourMatrix(changeId)); }
CVstParameterInfo* CInstInput::GetVstParameterText(QvWord a, QvWord b) { QV_FIRST_LINK(l->R2L_GetVstParameterText(a, b)); }
bool CInstInput::GetVstCanDo(const std::string& query, QvWord a) { QV_FIRST_LINK(l->R2L_GetVstCanDo(a, query)); }
float* CInstInput::BusGetArea(const std::string& name, int changeId) { QV_FIRST_LINK(l->R2L_BusGetArea(name, changeId)); }
void* CInstInput::BusGetArea2(const std::string& name, int changeId) { QV_FIRST_LINK(l->R2L_BusGetArea2(name, changeId)); }
void* CInstInput::BusGetArea3(const std::string& name, int changeId) { QV_FIRST_LINK(l->R2L_BusGetArea3(name, changeId)); }
void* CInstInput::BusGetArea4(const std::string& name, int changeId) { QV_FIRST_LINK(l->R2L_BusGetArea4(name, changeId)); }
qv::Pen* CInstInput::BusGetPen(const std::string& name, int changeId, float zoom) {
  QV_FIRST_LINK(l->R2L_BusGetPen(name, changeId, zoom));
}
#undef QV_FIRST_LINK

// Adds up in link order starting from 0, which is also the answer without links.
float CInstInput::BusGetFloat(const std::string& name, int changeId) {
  float sum = 0.0f;
  for (size_t i = 0; i < m_links.size(); ++i) sum += m_links[i]->R2L_BusGetFloat(name, changeId);
  return sum;
}

int32_t CInstInput::BusGetInt(const std::string& name, int changeId) {
  // Accumulated in a 32-bit float, then truncated toward zero.
  float sum = 0.0f;
  // Unlike GetInt, this sum does not wrap, and it is exact only as far as a float is: 16777216
  // plus 1 stays 16777216.
  for (size_t i = 0; i < m_links.size(); ++i) sum += static_cast<float>(m_links[i]->R2L_BusGetInt(name, changeId));
  return static_cast<int32_t>(sum);
}

std::string CInstInput::BusGetString(const std::string& name, int changeId) {
  std::string s;
  for (size_t i = 0; i < m_links.size(); ++i) s += m_links[i]->R2L_BusGetString(name, changeId);
  return s;
}

// ------------------------------------------------------------------------------------------
// Requests along every link

void CInstInput::Redraw(QvWord arg) {
  // This loop and the ones below go by index and read the size again on each pass, because a call
  // along a link may change m_links; an iterator would be invalid after that.
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_Redraw(arg);
}
void CInstInput::RedrawArea(QvWord arg, float* area) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_RedrawArea(arg, area);
}
// Every link is told, but only the answer of the last one is returned; without links that is 0.
QvWord CInstInput::PresetChange(float value, void* presetArray) {
  QvWord r = 0;
  for (size_t i = 0; i < m_links.size(); ++i) r = m_links[i]->R2L_PresetChange(value, presetArray);
  return r;
}
void CInstInput::StreamPrepass(int changeId, QvWord arg) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_StreamPrepass(changeId, arg);
}
void CInstInput::AttachView(int changeId) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->AttachView(changeId);
}
void CInstInput::DetachView(int changeId) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->DetachView(changeId);
}
void CInstInput::SetInOutType(int changeId, int type) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_SetInOutType(changeId, type);
}
void CInstInput::BusGetNames(int changeId, CStringArray* names) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_BusGetNames(changeId, names);
}
void CInstInput::BusSetInOutType(const std::string& name, int changeId, int type) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_BusSetInOutType(name, changeId, type);
}
void CInstInput::BusGetCompileInsts(const std::string& name, int changeId, CInstList* list) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->R2L_BusGetCompileInsts(name, changeId, list);
}
// Unlike PresetChange, this adds up the answers of all links.
int CInstInput::GetCodeSize(int stage, QvWord arg) {
  int sum = 0;
  for (size_t i = 0; i < m_links.size(); ++i) sum += m_links[i]->R2L_GetCodeSize(stage, arg);
  return sum;
}

// ------------------------------------------------------------------------------------------
// Pushes handed to the owner

#define QV_OWNER(call) \
  if (!m_pOwner) return {}; \
  return m_pOwner->call
// Drops the push when there is no owner, while QV_OWNER returns a zero value instead. The calls
// pass m_index along so that the owner can tell which of its inputs was reached.
#define QV_OWNER_V(call) \
  if (m_pOwner) m_pOwner->call

// Pushes that may change what the owner keeps in the file mark a recorded change first.
void CInstInput::TriggerId(int changeId) {
  MarkRecordedChange();
  // Noted before the trigger runs, so a delivery is recorded ahead of any others it sets off
  // further along.
  if (m_pOwner) NoteTriggerDelivery(m_pOwner, m_index);
  QV_OWNER_V(L2R_TriggerId(changeId, m_index));
}
void CInstInput::Midi(int changeId, const MidiEvent& ev) {
  MarkRecordedChange();
  QV_OWNER_V(L2R_Midi(changeId, ev, m_index));
}
void CInstInput::GetGuiInsts(int changeId, CInstList* list) { QV_OWNER_V(L2R_GetGuiInsts(changeId, list, m_index)); }
void CInstInput::Mouse(int changeId, CMouseMsg* msg) {
  // A press, release or drag on a panel item; a plain move changes nothing kept.
  if (msg && msg->m_kind != CMouseMsg::Move) MarkRecordedChange();
  // A null message marks no change but is still handed to the owner.
  QV_OWNER_V(L2R_Mouse(changeId, msg, m_index));
}
void CInstInput::GetWirelessOuts(int changeId, CInstList* list) {
  QV_OWNER_V(L2R_GetWirelessOuts(changeId, list, m_index));
}
void CInstInput::OldStreamPassA(QvWord a, QvWord b) { QV_OWNER_V(L2R_OldStreamPassA(a, b, m_index)); }
void CInstInput::OldStreamPassB(QvWord a, QvWord b, QvWord c) { QV_OWNER_V(L2R_OldStreamPassB(a, b, c, m_index)); }
void CInstInput::SetRecordSet(int changeId, CRecordSetValue* recordSet) {
  QV_OWNER_V(SetRecordSet(changeId, recordSet, m_index));
}
void CInstInput::VoiceHookA(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f, QvWord g) {
  QV_OWNER_V(VoiceHookA(a, b, c, d, e, f, g, m_index));
}
void CInstInput::VoiceHookB(QvWord a, QvWord b) { QV_OWNER_V(VoiceHookB(a, b, m_index)); }
void CInstInput::VoiceHookC(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_OWNER_V(VoiceHookC(a, b, c, d, e, f, m_index));
}
void CInstInput::VoiceHookD(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_OWNER_V(VoiceHookD(a, b, c, d, e, f, m_index));
}
void CInstInput::MidiAllNotesOff(QvWord arg) { QV_OWNER_V(L2R_MidiAllNotesOff(arg, m_index)); }
void CInstInput::GetPresetInsts(CInstList* list) { QV_OWNER_V(L2R_GetPresetInsts(list, m_index)); }
void CInstInput::SetNProgs(int count) {
  MarkRecordedChange();
  QV_OWNER_V(L2R_SetNProgs(count, m_index));
}
void CInstInput::SetNProgs2(QvWord visitor) {
  MarkRecordedChange();
  QV_OWNER_V(L2R_SetNProgs2(visitor, m_index));
}
void CInstInput::SetLock(int lock) { QV_OWNER_V(L2R_SetLock(lock, m_index)); }
// Without an owner this returns null; in the same way GetTemplateType below gives 0, and
// AmIRunning and HitTest give false.
CParseRule* CInstInput::GetRule(QvWord arg) { QV_OWNER(L2R_GetRule(arg, m_index)); }
void CInstInput::StreamReLink(int changeId) { QV_OWNER_V(L2R_StreamReLink(changeId, m_index)); }
void CInstInput::StreamUpdateOffsets(QvWord arg) { QV_OWNER_V(L2R_StreamUpdateOffsets(arg, m_index)); }
void CInstInput::L2R_ReLink(int changeId) { QV_OWNER_V(L2R_ReLink(changeId, m_index)); }
void CInstInput::RelinkInLinksChanged(int changeId) { QV_OWNER_V(L2R_RelinkInLinksChanged(changeId, m_index)); }
// Asks the owner regardless of the pin, whereas GetEffectiveType does so only when the pin has no
// concrete type.
int CInstInput::GetTemplateType(int changeId) { QV_OWNER(L2R_GetTemplateType(changeId, m_index)); }
bool CInstInput::AmIRunning(QvWord arg) { QV_OWNER(L2R_AmIRunning(arg, m_index)); }
void CInstInput::SaveCurrentProg() {
  MarkRecordedChange();
  QV_OWNER_V(L2R_SaveCurrentProg(m_index));
}
// The owner takes the input index between prog and force, not at the end as in most of these
// calls; all three are plain numbers, so a swap would compile unnoticed.
void CInstInput::SetCurrentProg(int prog, int force) {
  MarkRecordedChange();
  QV_OWNER_V(L2R_SetCurrentProg(prog, m_index, force));
}
bool CInstInput::HitTest(QvWord flag, int changeId, float x, float y) {
  QV_OWNER(L2R_HitTest(flag, changeId, x, y, m_index));
}
void CInstInput::SetVstParameter(int a, int b, float value) {
  MarkRecordedChange();
  QV_OWNER_V(L2R_SetVstParameter(a, b, value, m_index));
}
void CInstInput::Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, CInst* drawState,
                      const float* clip) {
  // The texts a panel item draws are its own (QV_FACE_LOG), a part of the face it is drawn in.
  qv::FaceOwnerScope face(m_pOwner);
  // Has to run while the named scope object above is alive; a temporary without a name would end
  // before the owner draws.
  QV_OWNER_V(L2R_Draw(changeId, g, ox, oy, zoom, m_index, drawState, clip));
}
void CInstInput::VoiceNew(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_OWNER_V(L2R_VoiceNew(a, b, c, d, e, f, m_index));
}
void CInstInput::VoiceAttack(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) {
  QV_OWNER_V(L2R_VoiceAttack(a, b, c, d, e, m_index));
}
void CInstInput::VoiceUpdate(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) {
  QV_OWNER_V(L2R_VoiceUpdate(a, b, c, d, e, m_index));
}
void CInstInput::VoiceRelease(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) {
  QV_OWNER_V(L2R_VoiceRelease(a, b, c, d, e, m_index));
}
// Marks a change like TriggerId, but makes no delivery note.
void CInstInput::BusTriggerId(const std::string& name, int changeId) {
  MarkRecordedChange();
  QV_OWNER_V(L2R_BusTriggerId(name, changeId, m_index));
}
void CInstInput::BusReLink(const std::string& name, int changeId) { QV_OWNER_V(L2R_BusReLink(name, changeId, m_index)); }
// Goes on to the owner, in the opposite direction to BusGetCompileInsts, which asks the links. The
// separate name keeps the two apart, as their parameters are the same.
void CInstInput::BusGetCompileInstsPush(const std::string& name, int changeId, CInstList* list) {
  QV_OWNER_V(L2R_BusGetCompileInsts(name, changeId, list, m_index));
}
void CInstInput::BusOffsetChange(QvWord arg, const std::string& name) {
  QV_OWNER_V(L2R_BusOffsetChange(arg, name, m_index));
}
#undef QV_OWNER
#undef QV_OWNER_V
