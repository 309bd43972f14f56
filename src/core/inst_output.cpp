// CInstOutput: conversions for pulling inputs, pushes along the links, and the stream bridge.
#include "core/inst_output.h"
#include "core/recordedchange.h"
#include "core/relinkbatch.h"
#include "core/sectionbuild.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/inst_input.h"
#include "core/link.h"
#include "core/linklist.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "platform/text.h"

// The hooks live in a function-local static, built on the first call, so code that runs during
// static initialisation can install or read them whatever order the source files are initialised
// in.
static CStreamHooks& StreamHooksStorage() {
  static CStreamHooks h;
  return h;
}
// Replaces the whole set at once. A hook left empty in the argument becomes empty here too, which
// is why the callers below test each hook before they call it.
void SetStreamHooks(const CStreamHooks& hooks) { StreamHooksStorage() = hooks; }

namespace {
// Null until SetCodeDumpHook is called; GetString then gives empty text for a Code output. Atomic,
// so the pointer can be set on one thread and read on another.
std::atomic<CodeDumpFn> g_codeDump{nullptr};
}  // namespace

void SetCodeDumpHook(CodeDumpFn fn) { g_codeDump.store(fn); }
CodeDumpFn CodeDumpHook() { return g_codeDump.load(); }
const CStreamHooks& StreamHooks() { return StreamHooksStorage(); }

// Fills 16 bytes at p with four copies of the value, one for each 32-bit lane. The address must be
// 4-byte aligned for atomic_ref. Each lane is stored whole, but the four are separate stores, so a
// concurrent reader can see the new value in some lanes and the old one in others.
void StoreFourLanes(void* p, float value) {
  uint32_t bits;
  // Copying the bytes gives the float's bit pattern without reading it through a pointer of
  // another type, which the language does not allow.
  std::memcpy(&bits, &value, 4);
  auto* lanes = static_cast<uint32_t*>(p);
  for (int i = 0; i < 4; ++i) std::atomic_ref<uint32_t>(lanes[i]).store(bits, std::memory_order_relaxed);
}

namespace {

// These are the types whose value is copied into a 16-byte slot of the section data. For other
// types the offset and data calls go on to the owner.
bool IsBridgedType(int t) { return t == ConnType::Float || t == ConnType::Int || t == ConnType::Boolean; }

// Float to integer: 0.00001 toward the sign, then truncation; outside the 32-bit range the
// machine's "integer indefinite" value.
int32_t FloatToInt(float f) {
  // The nudge absorbs rounding noise just below a whole number: 2.999995 becomes 3.000005 and
  // gives 3, and -2.999995 gives -3, while 2.5 still gives 2. NaN takes the first branch so that
  // the next line catches it.
  double d = (f >= 0.0f || std::isnan(f)) ? double(f) + 0.00001 : double(f) - 0.00001;
  // The test must come before the cast, because converting a double that does not fit is undefined
  // behaviour. The lower bound is one below INT32_MIN since the cast truncates: -2147483648.00001
  // still fits and gives -2147483648.
  if (std::isnan(d) || d >= 2147483648.0 || d <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// Plain "%g" keeps six significant digits and the exact setting keeps eight: 1234.5678f shows as
// 1234.57 or as 1234.5677.
std::string FormatFloat(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, CoreSettings().displayExactFloats ? "%.8g" : "%g", double(f));
  return buf;
}

}  // namespace

CInstOutput::CInstOutput(CInst* owner, int xOffset, int yOffset)
    : m_pOwner(owner), m_xOffset(static_cast<uint8_t>(xOffset)), m_yOffset(static_cast<uint8_t>(yOffset)) {}

// Teardown order matters. The relink batch drops its pointer to this output first, then the links
// go, and the bridge goes last because the sound processes must be told before its list of them is
// deleted.
CInstOutput::~CInstOutput() {
  RelinkBatch::Forget(this);
  std::vector<CLink*> links;
  // The list is emptied before the links are removed, so a RemoveLink call that comes back to this
  // output finds nothing to erase and cannot alter the vector being worked through.
  links.swap(m_links);
  WiringChanged();
  CLink::RemoveAllOf(links, true);
  if (m_pBridge) {
    // The processes that still list this output must not reach it after it is gone (they
    // are released on the audio thread under the engine lock).
    EngineLockGuard lock;
    // The registered list holds each process this output was added to and has not been told to
    // forget, not just the current one, so earlier processes are told as well.
    if (StreamHooks().RemoveOutputFromProcess)
      for (CSoundProcess* p : m_pBridge->registered) StreamHooks().RemoveOutputFromProcess(p, this);
  }
  delete m_pBridge;
}

// ------------------------------------------------------------------------------------------
// Positions and owner

int CInstOutput::GetX() { return m_pOwner ? m_pOwner->GetX() + m_xOffset : 1; }
int CInstOutput::GetY() { return m_pOwner ? m_pOwner->GetY() + m_yOffset : 1; }
int CInstOutput::GetOwnerX() { return m_pOwner ? m_pOwner->GetX() : 0; }
int CInstOutput::GetOwnerY() { return m_pOwner ? m_pOwner->GetY() : 0; }
// Unlike GetX and GetY, this pair has no fallback for an output without an owner; the caller must
// know that there is one.
int CInstOutput::GetXUnchecked() { return m_pOwner->GetX() + m_xOffset; }
int CInstOutput::GetYUnchecked() { return m_pOwner->GetY() + m_yOffset; }
bool CInstOutput::IsOwner(CInst* component) { return component == m_pOwner; }
int CInstOutput::GetOwnerListIndex() { return m_pOwner ? m_pOwner->GetListIndex() : -1; }
CInst* CInstOutput::GetOwner() { return m_pOwner; }

bool CInstOutput::GetWndArea(int changeId, float& x, float& y, float& w, float& h) {
  return m_pOwner ? m_pOwner->R2L_GetWndArea(changeId, x, y, w, h, m_index) : false;
}

// Links are asked in list order and the first answer other than -1 wins; -1 means that none of
// them had a cursor to offer.
int CInstOutput::GetMouseCursor(int changeId, float x, float y) {
  for (size_t i = 0; i < m_links.size(); ++i) {
    int c = m_links[i]->L2R_GetMouseCursor(changeId, x, y);
    if (c != -1) return c;
  }
  return -1;
}

float* CInstOutput::GetViewArea(QvWord arg) { return m_pOwner ? m_pOwner->R2L_GetViewArea(arg, m_index) : nullptr; }

void CInstOutput::ViewAreaChanged(QvWord arg) {
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->L2R_ViewAreaChanged(arg);
}

// Collects in both directions: the owner's side first, then the receivers through GetCompileInsts,
// which by itself only goes downstream. Types that are not section types add nothing.
void CInstOutput::CollectCompileInsts(int changeId, CInstList* list) {
  if (!m_pOwner || !IsSectionConnType(GetType())) return;
  m_pOwner->R2L_GetCompileInsts(changeId, list, m_index);
  GetCompileInsts(changeId, list);
}

// ------------------------------------------------------------------------------------------
// Structure

int CInstOutput::GetType() const { return m_pPin ? m_pPin->GetType() : 0; }

// The type before the switch is saved first, because SetPin replaces the pin it is read from. A
// second call therefore saves the type set by the first. If there is no template for the type the
// pin stays as it was, yet the argument is still returned.
int CInstOutput::SetGenericType(int type) {
  m_declaredType = static_cast<int16_t>(m_pPin ? m_pPin->GetType() : 0);
  if (const CSymbOutput* t = GetOutputPinTemplate(type)) SetPin(t);
  return type;
}

// The owner adopts the new type before anything is pushed, so receivers that pull back during the
// relink meet the updated owner. If the batch takes the output, no wave is sent from here.
void CInstOutput::TypeChanged() {
  if (!m_pOwner) return;
  m_pOwner->AdoptOutputType(m_index);
  if (RelinkBatch::Defer(this)) return;
  RelinkBatch::CountWave();
  // Each of the two waves gets its own change id, so a receiver that ignores an id it has already
  // seen still takes part in the second.
  ReLink2(m_pOwner->NewChangeId());
  RelinkInLinksChanged(m_pOwner->NewChangeId());
}

// A label set on this output wins over the one from the owner's symbol. The index is checked
// because the owner can have more outputs than its symbol describes.
std::string CInstOutput::GetLabel() {
  if (!m_label.empty()) return m_label;
  if (m_pOwner && m_pOwner->GetSymbol()) {
    const CSymbol* s = m_pOwner->GetSymbol();
    if (m_index < s->GetOutputCount()) return s->GetOutput(m_index)->m_label;
  }
  return {};
}

// When this returns false the four references are left untouched, so the caller must not read them
// without checking the result.
bool CInstOutput::GetPinColour(int& a, int& r, int& g, int& b) {
  if (!m_pPin || !m_pPin->GetConnSymbol()) return false;
  const SymbColour& c = m_pPin->GetConnSymbol()->GetLinkColour();
  a = c.a; r = c.r; g = c.g; b = c.b;
  return true;
}

// ------------------------------------------------------------------------------------------
// Link list

void CInstOutput::RenumberLinks() { RenumberLinkList(m_links, &CLink::m_outputPosition); }

// Each link stores its own place in this list in m_outputPosition. The list helpers get that field
// as a member pointer, so the same helpers can work on another position field.
int CInstOutput::AddLink(CLink* link, bool renumber, bool sort) {
  return AddToLinkList(m_links, link, renumber, sort, &CLink::m_outputPosition);
}

void CInstOutput::SortLinks() { SortLinkList(m_links, &CLink::m_outputPosition); }
void CInstOutput::AppendLoadedLink(CLink* link) { ::AppendLoadedLink(m_links, link); }
void CInstOutput::OrderLoadedLinks() { OrderLoadedLinkList(m_links, &CLink::m_outputPosition); }

// Only takes the link out of the list; the link object is not deleted. A link that is not in the
// list is tolerated, and the positions are renumbered either way.
void CInstOutput::RemoveLink(CLink* link) {
  WiringChanged();
  auto it = std::find(m_links.begin(), m_links.end(), link);
  if (it != m_links.end()) m_links.erase(it);
  RenumberLinks();
}

void CInstOutput::ReinsertLink(CLink* link) {
  WiringChanged();
  // The stored position says where the link belongs: with A and C in the list, B with position 1
  // goes in before C. A position past the end appends. It has to be read before RenumberLinks
  // rewrites the positions. The link must not already sit at another place in the list, as only
  // this one place is compared.
  size_t pos = link->m_outputPosition;
  if (pos >= m_links.size()) m_links.push_back(link);
  else if (m_links[pos] != link) m_links.insert(m_links.begin() + static_cast<long>(pos), link);
  RenumberLinks();
}

void CInstOutput::DetachLinks() {
  // The walk uses a copy because RemoveLink or ReinsertLink may change m_links while the links are
  // being switched off; the same holds for ReattachLinks.
  std::vector<CLink*> links = m_links;
  for (CLink* l : links) l->DeactivateFromOutputSide();
}

void CInstOutput::ReattachLinks() {
  std::vector<CLink*> links = m_links;
  for (CLink* l : links) l->ReactivateFromOutputSide();
}

// ------------------------------------------------------------------------------------------
// Conversions

bool CInstOutput::KeywordTest(int changeId) {
  // There is no owner test here: the conversions that call this have made it already.
  std::string s = m_pOwner->R2L_GetString(changeId, m_index, nullptr);
  s = qv::ToUpper(s);  // ASCII only: the keywords match under any locale
  // The whole text has to match, so " on" with a leading space fails. The "True" that GetString
  // gives for a Boolean reads back as true.
  return s == "TRUE" || s == "YES" || s == "T" || s == "Y" || s == "ON";
}

// Pulls the value in the output's own type and converts it here. Arrays and graphs convert to
// their element count, and a null array or graph counts as 0.
float CInstOutput::GetFloat(int changeId) {
  if (!m_pOwner) return 0.0f;
  switch (GetType()) {
    case ConnType::Float: return m_pOwner->R2L_GetFloat(changeId, m_index);
    case ConnType::Int: return static_cast<float>(m_pOwner->R2L_GetInt(changeId, m_index));
    case ConnType::Boolean: return m_pOwner->R2L_GetBoolean(changeId, m_index) ? 1.0f : 0.0f;
    case ConnType::String:
      // Keywords are tried first because atof would turn "yes" into 0. The text is then pulled a
      // second time for the number, where "12abc" gives 12 and text without a leading number gives
      // 0.
      if (KeywordTest(changeId)) return 1.0f;
      return static_cast<float>(std::atof(m_pOwner->R2L_GetString(changeId, m_index, nullptr).c_str()));
    case ConnType::Trigger: return 0.0f;
    case ConnType::FloatArray: {
      CFloatArray* a = m_pOwner->R2L_GetFloatArray(changeId, m_index);
      return a ? static_cast<float>(static_cast<uint32_t>(a->size())) : 0.0f;
    }
    case ConnType::IntArray: {
      CIntArray* a = m_pOwner->R2L_GetIntArray(changeId, m_index);
      return a ? static_cast<float>(static_cast<uint32_t>(a->size())) : 0.0f;
    }
    case ConnType::StringArray: {
      CStringArray* a = m_pOwner->R2L_GetStringArray(changeId, m_index);
      return a ? static_cast<float>(static_cast<uint32_t>(a->size())) : 0.0f;
    }
    case ConnType::Graph: {
      CFloatBuffer* g = m_pOwner->R2L_GetGraph(changeId, m_index);
      return g ? static_cast<float>(static_cast<uint32_t>(g->m_count)) : 0.0f;
    }
    // Takes the types not listed above, as well as type 0 of an output without a pin; the owner is
    // asked for a float directly.
    default: return m_pOwner->R2L_GetFloat(changeId, m_index);
  }
}

// Follows the same scheme as GetFloat, but a Float goes through FloatToInt and text through atoi,
// so the text "3.9" gives 3.
int32_t CInstOutput::GetInt(int changeId) {
  if (!m_pOwner) return 0;
  switch (GetType()) {
    case ConnType::Float: return FloatToInt(m_pOwner->R2L_GetFloat(changeId, m_index));
    case ConnType::Int: return m_pOwner->R2L_GetInt(changeId, m_index);
    case ConnType::Boolean: return m_pOwner->R2L_GetBoolean(changeId, m_index) ? 1 : 0;
    case ConnType::String:
      if (KeywordTest(changeId)) return 1;
      return std::atoi(m_pOwner->R2L_GetString(changeId, m_index, nullptr).c_str());
    case ConnType::Trigger: return 0;
    case ConnType::FloatArray: {
      CFloatArray* a = m_pOwner->R2L_GetFloatArray(changeId, m_index);
      return a ? static_cast<int32_t>(a->size()) : 0;
    }
    case ConnType::IntArray: {
      CIntArray* a = m_pOwner->R2L_GetIntArray(changeId, m_index);
      return a ? static_cast<int32_t>(a->size()) : 0;
    }
    case ConnType::StringArray: {
      CStringArray* a = m_pOwner->R2L_GetStringArray(changeId, m_index);
      return a ? static_cast<int32_t>(a->size()) : 0;
    }
    case ConnType::Graph: {
      CFloatBuffer* g = m_pOwner->R2L_GetGraph(changeId, m_index);
      return g ? g->m_count : 0;
    }
    default: return m_pOwner->R2L_GetInt(changeId, m_index);
  }
}

bool CInstOutput::GetBoolean(int changeId) {
  if (!m_pOwner) return false;
  switch (GetType()) {
    case ConnType::Float: {
      float f = m_pOwner->R2L_GetFloat(changeId, m_index);
      return !(f == 0.0f);  // NaN counts as true
    }
    case ConnType::Int: return m_pOwner->R2L_GetInt(changeId, m_index) != 0;
    // Only the keywords make text true: "5" is false here although GetInt gives 5 for it.
    case ConnType::String: return KeywordTest(changeId);
    case ConnType::Trigger: return false;
    // Arrays and graphs also end up here. Their element count is not used as it is in GetFloat;
    // the owner's own boolean answer is returned.
    default: return m_pOwner->R2L_GetBoolean(changeId, m_index);
  }
}

// Arrays and graphs become one line per element, each ended by CR LF, the last one too: the
// integers 1 and 2 give "1\r\n2\r\n". A null or empty array gives empty text. The extra argument
// is handed on only for String and for the types without a case of their own.
std::string CInstOutput::GetString(int changeId, void* extra) {
  if (!m_pOwner) return {};
  char buf[64];
  switch (GetType()) {
    case ConnType::Float: return FormatFloat(m_pOwner->R2L_GetFloat(changeId, m_index));
    case ConnType::Int:
      std::snprintf(buf, sizeof buf, "%d", m_pOwner->R2L_GetInt(changeId, m_index));
      return buf;
    case ConnType::Boolean: return m_pOwner->R2L_GetBoolean(changeId, m_index) ? "True" : "False";
    case ConnType::String: return m_pOwner->R2L_GetString(changeId, m_index, extra);
    case ConnType::Trigger: return {};
    case ConnType::FloatArray: {
      std::string s;
      // Elements have six fixed decimals whatever the exact float setting says, so 0.5 becomes
      // 0.500000. The largest float needs 39 digits before the point, about 50 characters with
      // sign, decimals, line end and terminator, which fits the buffer.
      if (CFloatArray* a = m_pOwner->R2L_GetFloatArray(changeId, m_index))
        for (float v : *a) { std::snprintf(buf, sizeof buf, "%f\r\n", double(v)); s += buf; }
      return s;
    }
    case ConnType::IntArray: {
      std::string s;
      if (CIntArray* a = m_pOwner->R2L_GetIntArray(changeId, m_index))
        for (int32_t v : *a) { std::snprintf(buf, sizeof buf, "%d\r\n", v); s += buf; }
      return s;
    }
    case ConnType::StringArray: {
      std::string s;
      // Strings are appended directly instead of through the 64-byte buffer, as they can be of any
      // length.
      if (CStringArray* a = m_pOwner->R2L_GetStringArray(changeId, m_index))
        for (const std::string& v : *a) { s += v; s += "\r\n"; }
      return s;
    }
    case ConnType::Graph: {
      std::string s;
      // The data pointer is tested along with the count, so a graph that has a count but no data
      // gives empty text.
      if (CFloatBuffer* g = m_pOwner->R2L_GetGraph(changeId, m_index))
        for (int i = 0; i < g->m_count && g->m_pData; ++i) {
          std::snprintf(buf, sizeof buf, "%f\r\n", double(g->m_pData[i]));
          s += buf;
        }
      return s;
    }
    case ConnType::Code: {
      CCode* code = m_pOwner->GetCode(changeId, m_index);
      if (!code || !CodeDumpHook()) return {};
      return CodeDumpHook()(code);
    }
    default: return m_pOwner->R2L_GetString(changeId, m_index, extra);
  }
}

// The text of this output alone, converted from its type as a text pull does (Debug String
// shows it); the argument carries the pull's change id.
std::string CInstOutput::GetFirstText(QvWord arg) { return GetString(static_cast<int>(arg)); }

// ------------------------------------------------------------------------------------------
// Forwarded pulls

#define QV_FWD(call) \
  if (!m_pOwner) return {}; \
  return m_pOwner->call
// Both macros add m_index at the call, which tells the owner which of its outputs is being pulled.
// Without an owner QV_FWD returns a value-initialised result (null, 0, false or empty text) and
// QV_FWD_V does nothing. QV_FWD expands to two statements, so it has to be a function's whole body
// and not the branch of an if.
#define QV_FWD_V(call) \
  if (m_pOwner) m_pOwner->call

void CInstOutput::R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos) {
  QV_FWD_V(R2L_Compile(context, changeId, stage, code, pPos, m_index));
}
float* CInstOutput::R2L_GetArea(int changeId) { QV_FWD(R2L_GetArea(changeId, m_index)); }
uint32_t* CInstOutput::R2L_GetColor(int changeId) { QV_FWD(R2L_GetColor(changeId, m_index)); }
qv::Pen* CInstOutput::R2L_GetPen(int changeId, float zoom) { QV_FWD(R2L_GetPen(changeId, zoom, m_index)); }
CPointArray* CInstOutput::R2L_GetPointArray(int changeId) { QV_FWD(R2L_GetPointArray(changeId, m_index)); }
qv::Font* CInstOutput::R2L_GetFont(int changeId, float scale) { QV_FWD(R2L_GetFont(changeId, scale, m_index)); }
CZTBitmap* CInstOutput::R2L_GetZTBitmap(int changeId) { QV_FWD(R2L_GetZTBitmap(changeId, m_index)); }
qv::StringFormat* CInstOutput::R2L_GetStringFormat(int changeId) { QV_FWD(R2L_GetStringFormat(changeId, m_index)); }
CFloatBuffer* CInstOutput::R2L_GetGraph(int changeId) { QV_FWD(R2L_GetGraph(changeId, m_index)); }
CCode* CInstOutput::GetCode(int changeId) { QV_FWD(GetCode(changeId, m_index)); }
CVstParameterInfo* CInstOutput::R2L_GetVstParameterText(QvWord a, QvWord b) {
  QV_FWD(R2L_GetVstParameterText(a, b, m_index));
}
CInstCustom* CInstOutput::R2L_GetInstCustom(int changeId) { QV_FWD(R2L_GetInstCustom(changeId, m_index)); }
void CInstOutput::R2L_Redraw(QvWord arg) { QV_FWD_V(R2L_Redraw(arg, m_index)); }
void CInstOutput::R2L_RedrawArea(QvWord arg, float* area) { QV_FWD_V(R2L_RedrawArea(arg, area, m_index)); }
void CInstOutput::R2L_StreamPrepass(int changeId, QvWord arg) { QV_FWD_V(R2L_StreamPrepass(changeId, arg, m_index)); }
QvWord CInstOutput::R2L_PresetChange(float value, void* presetArray) {
  QV_FWD(R2L_PresetChange(value, presetArray, m_index));
}
void CInstOutput::R2L_AttachView(int changeId, CLink* link) { QV_FWD_V(R2L_AttachView(changeId, link, m_index)); }
void CInstOutput::R2L_DetachView(int changeId) { QV_FWD_V(R2L_DetachView(changeId, m_index)); }
CBitmapArray* CInstOutput::R2L_GetBitmapArray(int changeId) { QV_FWD(R2L_GetBitmapArray(changeId, m_index)); }
qv::Bitmap* CInstOutput::R2L_GetBitmap(int changeId) { QV_FWD(R2L_GetBitmap(changeId, m_index)); }
CMatValue* CInstOutput::R2L_GetMat(int changeId) { QV_FWD(R2L_GetMat(changeId, m_index)); }
CStringArray* CInstOutput::R2L_GetStringArray(int changeId) { QV_FWD(R2L_GetStringArray(changeId, m_index)); }
CIntArray* CInstOutput::R2L_GetIntArray(int changeId) { QV_FWD(R2L_GetIntArray(changeId, m_index)); }
MemBuffer* CInstOutput::R2L_GetMem(int changeId) { QV_FWD(R2L_GetMem(changeId, m_index)); }
CMemArray* CInstOutput::R2L_GetMemArray(int changeId) { QV_FWD(R2L_GetMemArray(changeId, m_index)); }
CFloatArray* CInstOutput::R2L_GetFloatArray(int changeId) { QV_FWD(R2L_GetFloatArray(changeId, m_index)); }
int CInstOutput::R2L_GetCodeSize(int stage, QvWord arg) { QV_FWD(R2L_GetCodeSize(stage, arg, m_index)); }
CDataBaseValue* CInstOutput::R2L_GetDataBase(int changeId) { QV_FWD(R2L_GetDataBase(changeId, m_index)); }
CColourMatrix* CInstOutput::R2L_GetColourMatrix(int changeId) { QV_FWD(R2L_GetColourMatrix(changeId, m_index)); }
void CInstOutput::R2L_BusGetNames(int changeId, CStringArray* names) {
  QV_FWD_V(R2L_BusGetNames(changeId, names, m_index));
}
void CInstOutput::R2L_BusAllocateOffsets(const std::string& name, int changeId, int* pNextOffset) {
  QV_FWD_V(R2L_BusAllocateOffsets(name, changeId, pNextOffset, m_index));
}
void CInstOutput::R2L_BusCompile(const std::string& name, QvWord context, int changeId, int stage, uint8_t* code,
                                 int* pPos) {
  QV_FWD_V(R2L_BusCompile(name, context, changeId, stage, code, pPos, m_index));
}
void CInstOutput::R2L_BusInitData(const std::string& name, int changeId, CSoundProcess* process, int lane) {
  QV_FWD_V(R2L_BusInitData(name, changeId, process, lane, m_index));
}
void CInstOutput::R2L_InitSound(const std::string& name, int changeId, void* record) {
  QV_FWD_V(R2L_InitSound(name, changeId, record, m_index));
}
int CInstOutput::R2L_BusGetOffset(const std::string& name) { QV_FWD(R2L_BusGetOffset(name, m_index)); }
float CInstOutput::R2L_BusGetFloat(const std::string& name, int changeId) {
  QV_FWD(R2L_BusGetFloat(name, changeId, m_index));
}
int32_t CInstOutput::R2L_BusGetInt(const std::string& name, int changeId) { QV_FWD(R2L_BusGetInt(name, changeId, m_index)); }
std::string CInstOutput::R2L_BusGetString(const std::string& name, int changeId) {
  QV_FWD(R2L_BusGetString(name, changeId, m_index));
}
float* CInstOutput::R2L_BusGetArea(const std::string& name, int changeId) { QV_FWD(R2L_BusGetArea(name, changeId, m_index)); }
void* CInstOutput::R2L_BusGetArea2(const std::string& name, int changeId) { QV_FWD(R2L_BusGetArea2(name, changeId, m_index)); }
void* CInstOutput::R2L_BusGetArea3(const std::string& name, int changeId) { QV_FWD(R2L_BusGetArea3(name, changeId, m_index)); }
void* CInstOutput::R2L_BusGetArea4(const std::string& name, int changeId) { QV_FWD(R2L_BusGetArea4(name, changeId, m_index)); }
qv::Pen* CInstOutput::R2L_BusGetPen(const std::string& name, int changeId, float zoom) {
  QV_FWD(R2L_BusGetPen(name, changeId, zoom, m_index));
}
CFloatArray* CInstOutput::R2L_BusGetFloatArray(const std::string& name, int changeId) {
  QV_FWD(R2L_BusGetFloatArray(name, changeId, m_index));
}
CIntArray* CInstOutput::R2L_BusGetIntArray(const std::string& name, int changeId) {
  QV_FWD(R2L_BusGetIntArray(name, changeId, m_index));
}
CStringArray* CInstOutput::R2L_BusGetStringArray(const std::string& name, int changeId) {
  QV_FWD(R2L_BusGetStringArray(name, changeId, m_index));
}
void CInstOutput::R2L_BusSetInOutType(const std::string& name, int changeId, int type) {
  QV_FWD_V(R2L_BusSetInOutType(name, changeId, type, m_index));
}
bool CInstOutput::R2L_GetVstCanDo(QvWord a, const std::string& query) { QV_FWD(R2L_GetVstCanDo(a, query, m_index)); }
#undef QV_FWD
#undef QV_FWD_V

void CInstOutput::R2L_SetInOutType(int changeId, int type) {
  // Only a linked output passes the type on to its owner; with no links the request is dropped.
  if (m_pOwner && !m_links.empty()) m_pOwner->R2L_SetInOutType(changeId, type, m_index);
}

// Goes both ways like CollectCompileInsts, but for one named bus: the owner first, then the far
// end of each link.
void CInstOutput::R2L_BusGetCompileInsts(const std::string& name, int changeId, CInstList* list) {
  if (!m_pOwner || GetType() != ConnType::Bus) return;
  m_pOwner->R2L_BusGetCompileInsts(name, changeId, list, m_index);
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->L2R_BusGetCompileInsts(name, changeId, list);
}

// ------------------------------------------------------------------------------------------
// Stream bridge

void VoiceInitRecord::Reset() {
  voiceSource = nullptr;
  for (int32_t& o : offsets) o = -1;
  floatVars.clear();
  doubleVars.clear();
  bridgedOutputs.clear();
  envelopes1.clear();
  envelopes2.clear();
  frameComponents.clear();
  laneValues.clear();
  firstPass = 1;
  secondListEnabled = 1;
  // InitData skips a record whose changeId equals its pass id, so -1 leaves a reset record open to
  // any non-negative pass id.
  changeId = -1;
}

// The two lists are filled independently, but the result speaks only for envelopes1: true the
// first time an envelope is seen. An envelope registered while the second list was off and again
// after it was turned on is added to envelopes2 by the second call, which still returns false.
bool VoiceInitRecord::RegisterEnvelope(CInst* envelope) {
  auto has = [&](const std::vector<CInst*>& v) { return std::find(v.begin(), v.end(), envelope) != v.end(); };
  if (secondListEnabled && !has(envelopes2)) envelopes2.push_back(envelope);
  if (has(envelopes1)) return false;
  envelopes1.push_back(envelope);
  return true;
}

// The bridge is made on first need and then kept until the destructor deletes it.
StreamBridge* CInstOutput::EnsureStreamBridge() {
  if (!m_pBridge) {
    m_pBridge = new StreamBridge();
    WiringChanged();  // output 0's sole link no longer makes a plain send
    // The pull comes after m_pBridge is set, so if it leads back into this method the existing
    // bridge is found and no second one is made.
    m_pBridge->value = GetFloat(m_pOwner ? m_pOwner->NewChangeId() : 0);
  }
  return m_pBridge;
}

void CInstOutput::AllocateOffsets(int passId, int* pNextOffset) {
  if (!IsBridgedType(GetType())) {
    if (m_pOwner) m_pOwner->R2L_AllocateOffsets(passId, pNextOffset, m_index);
    return;
  }
  // A value that feeds both a voice and the mono section has a slot in each section's data:
  // the poly sections are allocated first (relinking), the mono section after them, both with
  // the same pass id.
  StreamBridge* b = EnsureStreamBridge();
  CSynth* s = m_pOwner ? m_pOwner->GetSynth() : nullptr;
  bool relinking = s && (StreamHooks().IsRelinking ? StreamHooks().IsRelinking(s) : s->m_relinking != 0);
  if (relinking) {
    // The pass id gives the output one slot per pass however many receivers ask. With the counter
    // at 32 the first call takes offset 32 and moves the counter to 48; a second call with the
    // same id changes nothing. The step of 16 is the four 4-byte lanes that StoreFourLanes writes.
    if (b->polyAllocPassId == passId) return;
    b->polyAllocPassId = passId;
    b->polyOffset = *pNextOffset;
  } else {
    if (b->allocPassId == passId) return;
    b->allocPassId = passId;
    b->dataOffset = *pNextOffset;
  }
  *pNextOffset += 16;
}

void CInstOutput::InitData(int passId, void* sectionRecord) {
  if (!IsBridgedType(GetType())) {
    if (m_pOwner) m_pOwner->R2L_InitData(passId, sectionRecord, m_index);
    return;
  }
  StreamBridge* b = EnsureStreamBridge();
  auto* rec = static_cast<VoiceInitRecord*>(sectionRecord);
  // The initPassId field is shared with InitData2. After this call has taken a pass id, InitData2
  // with the same id returns at once, so the two steps need different ids for both to act.
  if (b->initPassId == passId || (rec && rec->changeId == passId)) return;
  b->initPassId = passId;
  if (rec) {
    rec->bridgedOutputs.push_back(this);
    // SendToBridge later writes the voice slot through this consumer. Without a record the pass
    // still counts as done, but the consumer stays as it was.
    b->consumer = rec->voiceSource;
  }
}

void CInstOutput::InitData2(int passId, CSoundProcess* process, int lane) {
  if (!IsBridgedType(GetType())) {
    if (m_pOwner) m_pOwner->R2L_InitData2(passId, process, lane, m_index);
    return;
  }
  StreamBridge* b = m_pBridge;
  // No bridge is created here: an output whose bridge was not made by an earlier step has no slot
  // to fill.
  if (!b || b->initPassId == passId) return;
  b->initPassId = passId;
  b->value = GetFloat(passId);
  // Registration happens only when the process changes, but the value below is written on each new
  // pass. The find keeps a process from being listed twice when the output returns to it.
  if (process != b->process) {
    b->process = process;
    if (process && StreamHooks().AddOutputToProcess) {
      StreamHooks().AddOutputToProcess(process, this);
      if (std::find(b->registered.begin(), b->registered.end(), process) == b->registered.end())
        b->registered.push_back(process);
    }
  }
  if (process && StreamHooks().GetProcessData) {
    if (uint8_t* block = StreamHooks().GetProcessData(process)) StoreFourLanes(block + b->dataOffset, b->value);
  }
}

int CInstOutput::GetOffset() {
  // For other types the owner knows the offset. A bridged output asked before its allocation gets
  // its bridge made here, with the offset the bridge starts with.
  if (!IsBridgedType(GetType())) return m_pOwner ? m_pOwner->R2L_GetOffset(m_index) : 0;
  StreamBridge* b = EnsureStreamBridge();
  // The poly sections read the slot in the voices' data: while their offsets are allocated
  // (components note their inputs' offsets then) and while their code is built.
  CSynth* s = m_pOwner ? m_pOwner->GetSynth() : nullptr;
  bool relinking = s && (StreamHooks().IsRelinking ? StreamHooks().IsRelinking(s) : s->m_relinking != 0);
  // The voice slot is used only once one has been allocated, which a pass id of 0 or more shows.
  // Otherwise even a poly section gets the offset of the mono slot.
  if ((relinking || BuildingPolySection()) && b->polyAllocPassId >= 0) return b->polyOffset;
  return b->dataOffset;
}

// Writes the value the bridge already holds and does not pull a new one. The caller picks the
// slot, and the block has to belong to the matching section data.
void CInstOutput::WriteBridgeValue(uint8_t* block, bool poly) {
  if (!m_pBridge || !block) return;
  StoreFourLanes(block + (poly ? m_pBridge->polyOffset : m_pBridge->dataOffset), m_pBridge->value);
}

void CInstOutput::ForgetSoundProcess(CSoundProcess* process) {
  if (!m_pBridge) return;
  // Both references must go: process is what Send writes through, and the registered list is what
  // the destructor walks.
  if (m_pBridge->process == process) m_pBridge->process = nullptr;
  auto& r = m_pBridge->registered;
  r.erase(std::remove(r.begin(), r.end(), process), r.end());
}

// ------------------------------------------------------------------------------------------
// Pushes

// Step 4 of a send: the bridged value written for the running stream code.
void SendToBridge(CInstOutput* out, CSynth* synth, int changeId) {
  // Send passes null when it has at most one link, which leaves the engine look-up to be done
  // here, only for outputs with a bridge.
  if (!synth && out->m_pOwner) synth = out->m_pOwner->GetSynth();
  if (!synth || !IsBridgedType(out->GetType())) return;
  // Not tested for null: Send calls this only when the output has a bridge.
  StreamBridge* b = out->m_pBridge;
  // Pulled before the lock below is taken, so the components upstream do not do their work under
  // it.
  b->value = out->GetFloat(changeId);
  // The audio thread deletes sound processes whose voices have ended (under the engine
  // lock, telling their outputs to forget them): the write holds the same lock.
  EngineLockGuard lock;
  if (b->process && StreamHooks().GetProcessData) {
    if (uint8_t* block = StreamHooks().GetProcessData(b->process)) StoreFourLanes(block + b->dataOffset, b->value);
  }
  // The voice slot is written in addition to the mono slot above, since one value can feed both
  // sections. It needs an offset of at least 1 and a consumer noted by InitData.
  if (b->polyOffset >= 1 && b->consumer) {
    bool isSource = StreamHooks().IsVoiceSource ? StreamHooks().IsVoiceSource(synth, b->consumer)
                                                : synth->IsVoiceSource(b->consumer);
    int type = b->consumer->GetTypeId();
    if (isSource && (type == 13 || type == 366) && StreamHooks().SetFloatAtOffset)
      StreamHooks().SetFloatAtOffset(b->consumer, b->polyOffset, b->value);
  }
}

void CInstOutput::Send(int changeId) {
  MarkRecordedChange();  // a value or trigger sent: what the owner or its receivers keep may change
  // One link (or none): no multi-send count and no engine look-up, only the bridge needs one.
  // The loop still visits links that a receiver adds during the send.
  if (m_links.size() <= 1) {
    for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->PassTrigger(changeId);
    if (m_pBridge) SendToBridge(this, nullptr, changeId);
    return;
  }
  CSynth* synth = m_pOwner ? m_pOwner->GetSynth() : nullptr;
  // A depth and not a flag, because a receiver may start another multi-link send of its own before
  // this one has finished.
  if (synth) ++synth->m_multiSendDepth;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->PassTrigger(changeId);
  // The test keeps the depth from going below zero should it have been reset during the loop.
  if (synth && synth->m_multiSendDepth > 0) --synth->m_multiSendDepth;
  // The bridge is looked at after the loop, so one that a receiver caused to be made during the
  // send is served too.
  if (m_pBridge) SendToBridge(this, synth, changeId);
}

// Walks by index and reads the size again on each round, because a receiver may add links and so
// move the vector's storage; iterators would not survive that.
#define QV_ALL_LINKS(call) \
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->call

void CInstOutput::BusTriggerId(const std::string& name, int changeId) {
  // Marked as in Send, since a bus trigger can also change what the receivers keep. The plain
  // forwards that follow do not mark anything.
  MarkRecordedChange();
  QV_ALL_LINKS(L2R_BusTriggerId(name, changeId));
}
void CInstOutput::BusReLink(const std::string& name, int changeId) { QV_ALL_LINKS(L2R_BusReLink(name, changeId)); }
void CInstOutput::BusOffsetChange(QvWord arg, const std::string& name) { QV_ALL_LINKS(L2R_BusOffsetChange(arg, name)); }
void CInstOutput::SendMidi(int changeId, const MidiEvent& ev) { QV_ALL_LINKS(L2R_Midi(changeId, ev)); }
void CInstOutput::MidiAllNotesOff(QvWord arg) { QV_ALL_LINKS(L2R_MidiAllNotesOff(arg)); }
void CInstOutput::OldStreamPassA(QvWord a, QvWord b) { QV_ALL_LINKS(L2R_OldStreamPassA(a, b)); }
void CInstOutput::OldStreamPassB(QvWord a, QvWord b, QvWord c) { QV_ALL_LINKS(L2R_OldStreamPassB(a, b, c)); }
void CInstOutput::SetNProgs(int count) { QV_ALL_LINKS(L2R_SetNProgs(count)); }
void CInstOutput::SetCurrentProg(int prog, int force) { QV_ALL_LINKS(L2R_SetCurrentProg(prog, force)); }
void CInstOutput::SetNProgs2(QvWord visitor) { QV_ALL_LINKS(L2R_SetNProgs2(visitor)); }
void CInstOutput::SaveCurrentProg() { QV_ALL_LINKS(L2R_SaveCurrentProg()); }
void CInstOutput::SetLock(int lock) { QV_ALL_LINKS(L2R_SetLock(lock)); }
void CInstOutput::SetVstParameter(int a, int b, float value) { QV_ALL_LINKS(L2R_SetVstParameter(a, b, value)); }
void CInstOutput::GetGuiInsts(int changeId, CInstList* list) { QV_ALL_LINKS(L2R_GetGuiInsts(changeId, list)); }
void CInstOutput::GetPresetInsts(CInstList* list) { QV_ALL_LINKS(L2R_GetPresetInsts(list)); }
void CInstOutput::GetWirelessOuts(int changeId, CInstList* list) { QV_ALL_LINKS(L2R_GetWirelessOuts(changeId, list)); }
void CInstOutput::SetRecordSet(int changeId, CRecordSetValue* recordSet) {
  QV_ALL_LINKS(SetRecordSet(changeId, recordSet));
}
void CInstOutput::Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, CInst* drawState,
                       const float* clip) {
  for (size_t i = 0; i < m_links.size(); ++i) {
    // The observer hears of the receiving component before the link is drawn. A link without an
    // end, or whose end has no owner, is drawn without notice.
    if (s_drawObserver) {
      CInstInput* end = m_links[i]->GetEnd();
      if (end && end->GetOwner()) s_drawObserver(end->GetOwner(), changeId);
    }
    m_links[i]->L2R_Draw(changeId, g, ox, oy, zoom, drawState, clip);
  }
}
// Easily confused with ReLink2: this one sends the stream relink along the links, while ReLink2
// sends the general one that TypeChanged uses.
void CInstOutput::ReLink(int changeId) { QV_ALL_LINKS(L2R_StreamReLink(changeId)); }
void CInstOutput::StreamUpdateOffsets(QvWord arg) { QV_ALL_LINKS(L2R_StreamUpdateOffsets(arg)); }
void CInstOutput::ReLink2(int changeId) { QV_ALL_LINKS(L2R_ReLink(changeId)); }
void CInstOutput::VoiceNew(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_ALL_LINKS(L2R_VoiceNew(a, b, c, d, e, f));
}
void CInstOutput::VoiceAttack(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) {
  QV_ALL_LINKS(L2R_VoiceAttack(a, b, c, d, e));
}
void CInstOutput::VoiceUpdate(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) {
  QV_ALL_LINKS(L2R_VoiceUpdate(a, b, c, d, e));
}
void CInstOutput::VoiceRelease(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) {
  QV_ALL_LINKS(L2R_VoiceRelease(a, b, c, d, e));
}
void CInstOutput::VoiceHookA(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f, QvWord g) {
  QV_ALL_LINKS(VoiceHookA(a, b, c, d, e, f, g));
}
void CInstOutput::VoiceHookB(QvWord a, QvWord b) { QV_ALL_LINKS(VoiceHookB(a, b)); }
void CInstOutput::VoiceHookC(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_ALL_LINKS(VoiceHookC(a, b, c, d, e, f));
}
void CInstOutput::VoiceHookD(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_ALL_LINKS(VoiceHookD(a, b, c, d, e, f));
}
#undef QV_ALL_LINKS

bool CInstOutput::MouseEvent(QvWord flag, int changeId, float x, float y) {
  // Asks the links in list order and stops at the first hit, so later links do not see the event.
  for (size_t i = 0; i < m_links.size(); ++i)
    if (m_links[i]->L2R_HitTest(flag, changeId, x, y)) return true;
  return false;
}

void CInstOutput::MouseEvent2(int changeId, CMouseMsg* msg) {
  // Runs from the last link to the first, the reverse of MouseEvent. The index is signed because
  // an unsigned one could never drop below 0 to end the loop.
  for (int i = static_cast<int>(m_links.size()) - 1; i >= 0; --i) {
    // If a receiver cuts five links down to two while index 4 is handled, indexes 3 and 2 are
    // skipped and the walk goes on at 1.
    if (i >= static_cast<int>(m_links.size())) continue;  // a receiver removed links
    m_links[i]->PassMouse(changeId, msg);
    // A receiver ends the walk by setting m_stop. With a null message there is nothing to set, so
    // each link still present is visited.
    if (msg && msg->m_stop) break;
  }
}

int CInstOutput::GetTemplateType(int changeId) {
  for (size_t i = 0; i < m_links.size(); ++i) {
    int t = m_links[i]->L2R_GetTemplateType(changeId);
    // Both 0 and Template mean that a receiver has not settled on a type, so the search goes on to
    // the next link. The result is 0 if none has.
    if (t != 0 && t != ConnType::Template) return t;
  }
  return 0;
}

// Only the first link is asked, so the link order decides which receiver supplies the rule.
CParseRule* CInstOutput::GetRule(QvWord arg) { return m_links.empty() ? nullptr : m_links[0]->L2R_GetRule(arg); }

bool CInstOutput::AmIRunning(QvWord arg) {
  // There is no early return: each link is asked even after one has answered yes.
  bool any = false;
  for (size_t i = 0; i < m_links.size(); ++i)
    if (m_links[i]->L2R_AmIRunning(arg)) any = true;
  return any;
}

// The downstream half of CollectCompileInsts; the owner is not asked here.
void CInstOutput::GetCompileInsts(int changeId, CInstList* list) {
  if (!IsSectionConnType(GetType())) return;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->L2R_GetCompileInsts(changeId, list);
}

void CInstOutput::RelinkInLinksChanged(int changeId) {
  // Only the section types listed here pass this wave on; for an output of another type the second
  // wave of TypeChanged ends at once.
  int t = GetType();
  if (t != ConnType::Poly && t != ConnType::Mono && t != ConnType::PolyInt && t != ConnType::Mono4 &&
      t != ConnType::Stream)
    return;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->L2R_RelinkInLinksChanged(changeId);
}

// The downstream half of R2L_BusGetCompileInsts: it follows the links but does not ask the owner.
void CInstOutput::BusGetCompileInsts(const std::string& name, int changeId, CInstList* list) {
  if (GetType() != ConnType::Bus) return;
  for (size_t i = 0; i < m_links.size(); ++i) m_links[i]->L2R_BusGetCompileInsts(name, changeId, list);
}
