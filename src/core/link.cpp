// CLink: ends, removal, detach/reattach, the loop guard, mouse capture and pass-throughs.
#include "core/link.h"

#include <unordered_map>

#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/linklist.h"
#include "core/mousemsg.h"
#include "platform/msgbox.h"

// Carries calls across one link: pulls and R2L calls go to the start output, pushes and L2R calls
// to the end input, and a missing end yields a neutral answer. Wiring state is held in several
// places, namely the connectors' lists, the module's list, the inactive flags and the copies taken
// by RefreshEnds, and the attach, detach and removal methods keep these in step. Detaching keeps
// both end pointers, so that reattaching can put the link back at its old places. Scalar and array
// pulls share one depth counter and one frozen bit, and a change of a frozen bit is reported to
// the module. Removal deletes the link, so it has to be the last call made on it.
LinkGuardSettings g_linkGuardSettings;

// Both values are read at the start of each hop, so a change applies from the next hop on. With 20
// and 1, a push at depth 20 freezes the link but still passes (20 < 21), and depth 21 is stopped.
// With 1000 and 10, depths 1000 to 1009 still pass while frozen.
void SetLinkGuardMode(int triggerLimitMode) {
  if (triggerLimitMode == 1) {
    LinkGuard().limit = 1000;
    LinkGuard().allowance = 10;
  } else {
    LinkGuard().limit = 20;
    LinkGuard().allowance = 1;
  }
}

// A null parent is reported but the link is built all the same. It starts without ends and on no
// list; SetStart and SetEnd attach it.
CLink::CLink(CInstCustom* parent) : m_pParent(parent) {
  if (!parent) qv::MessageBox("CLink::CLink>pParentInstCustom==NULL");
}

// The connectors' lists and the module's list are not touched here. Whoever deletes a link must
// have taken it off them first, as the removal methods and the connector that is going away do
// between them.
CLink::~CLink() {
  WiringChanged();  // no copy may keep the address
  ReleasePlans(this);
  delete m_pBendPoints;
  m_pBendPoints = nullptr;
}

// The link owns the list and its destructor deletes it, so callers must neither delete the pointer
// nor keep it longer than the link.
CBendPoints* CLink::EnsureBendPoints() {
  if (!m_pBendPoints) m_pBendPoints = new CBendPoints();
  return m_pBendPoints;
}

// The argument may be a mask of several flags: clearing 0x03 in 0x07 leaves 0x04, so both inactive
// flags go in one call and a frozen bit stays.
void CLink::SetFlagBit(uint8_t bit, bool on) {
  if (on) m_flags = static_cast<uint8_t>(m_flags | bit);
  else m_flags = static_cast<uint8_t>(m_flags & ~bit);
}

// ------------------------------------------------------------------------------------------
// Ends

void CLink::SetEnd(CInstInput* input) {
  // The old input drops the link while m_pEnd still names it; after the assignment there would be
  // no way to reach that list.
  if (m_pEnd) m_pEnd->RemoveLink(this);
  m_pEnd = input;
  // The epoch moves after the pointer is written, so that the next hop finds m_wiringSeen out of
  // date and copies the new end's component and index.
  WiringChanged();
  // The place answered by AddLink is remembered for putting the link back later. With a null input
  // nothing is added and the old number simply stays.
  if (input) m_inputPosition = static_cast<uint32_t>(input->AddLink(this, true, false));
}

void CLink::SetStart(CInstOutput* output) {
  // The same steps as SetEnd, for the output side: leave the old list, change the pointer, move
  // the epoch, join the new list.
  if (m_pStart) m_pStart->RemoveLink(this);
  m_pStart = output;
  WiringChanged();
  if (output) m_outputPosition = static_cast<uint32_t>(output->AddLink(this, true, false));
}

// ------------------------------------------------------------------------------------------
// Copies of the hops

void CLink::RefreshEnds() {
  // A missing connector gives a null component and index 0, so hops test the component pointer and
  // not the index.
  m_endOwner = m_pEnd ? m_pEnd->m_pOwner : nullptr;
  m_endIndex = m_pEnd ? m_pEnd->m_index : 0;
  m_startOwner = m_pStart ? m_pStart->m_pOwner : nullptr;
  m_startIndex = m_pStart ? m_pStart->m_index : 0;
  const CSymbOutput* pin = m_pStart ? m_pStart->m_pPin : nullptr;
  // All three conditions are needed because GetFloat calls m_startOwner directly when this is set,
  // without looking at the connector or its type again. A Float output without a component
  // therefore takes the general conversion.
  m_startIsFloat = m_startOwner && pin && pin->GetType() == ConnType::Float;
  m_endIsFloat2 = m_endOwner && Float2RoleOf(m_endOwner);
  m_startIsFloat2 = m_startIsFloat && Float2RoleOf(m_startOwner);
  // Marks the copies as current. Until the epoch moves again, hops use them without reading the
  // connectors.
  m_wiringSeen = WiringEpoch();
}

void FinishOutput0Send(CInst* c, int changeId) {
  CInstOutput* out = c->Output(0);
  if (!out) return;
  // Starts at 1 because SendOutput0 has already triggered the first link. The size is read again
  // on each turn: if a receiver grew the list to three links, 1 and 2 are visited here, and links
  // added during this loop are visited too.
  for (size_t i = 1; i < out->m_links.size(); ++i) out->m_links[i]->PassTrigger(changeId);
  if (out->m_pBridge) SendToBridge(out, nullptr, changeId);
}

// The path of PullInputFloat for an input with no link or with several. A component that lacks the
// input reads as 0.
float InputFloatOf(CInst* c, int in, int changeId) {
  CInstInput* i = c->Input(in);
  return i ? InputFloat(i, changeId) : 0.0f;
}

// The sum passed in already holds the first link's value, so the loop starts at 1: with 0.5 passed
// in and one added link answering 0.25, the result is 0.75. If the input has gone meanwhile, the
// sum so far stands.
float FinishInputFloat(CInst* c, int in, int changeId, float sum) {
  CInstInput* i = c->Input(in);
  if (!i) return sum;
  for (size_t k = 1; k < i->m_links.size(); ++k) sum += i->m_links[k]->GetFloat(changeId);
  return sum;
}

// ------------------------------------------------------------------------------------------
// Removal

void CLink::RemoveEverywhere(bool farEndDone) {
  // Used when the input side is going away, so the end's list is left to the caller. A link marked
  // kInactiveFromInput was already taken off the start's list by DeactivateFromInputSide and is
  // not removed a second time.
  if (!farEndDone && m_pStart && !(m_flags & kInactiveFromInput)) m_pStart->RemoveLink(this);
  if (m_pParent) ModuleOps::RemoveLink(m_pParent, this);
  else qv::MessageBox("CLink::RemoveEverywhere>m_pParentInstCustom==NULL");
  // The link must have been made with new, and neither this method nor its caller may touch it
  // after this line.
  delete this;
}

// The mirror of RemoveEverywhere for an output that is going away: the end's list drops the link
// unless DeactivateFromOutputSide has already done so.
void CLink::RemoveEverywhereFromOutput(bool farEndDone) {
  if (!farEndDone && m_pEnd && !(m_flags & kInactiveFromOutput)) m_pEnd->RemoveLink(this);
  if (m_pParent) ModuleOps::RemoveLink(m_pParent, this);
  delete this;
}

// Far ends holding one of the links drop it one at a time as before; a far end holding
// several drops them together, so that N links into one connector go in about N steps.
void CLink::RemoveAllOf(std::vector<CLink*>& links, bool fromOutput) {
  // One mark per link, set once its far end's list has dropped it. For links A, B and C with far
  // ends X, X and Y the marks become 1, 1, 0: A and B leave X in one pass, and C leaves Y by the
  // ordinary RemoveLink.
  std::vector<char> done(links.size(), 0);
  if (links.size() > 1) {
    std::unordered_map<void*, std::vector<size_t>> byEnd;
    for (size_t i = 0; i < links.size(); ++i) {
      CLink* l = links[i];
      if (!l) continue;
      void* far = fromOutput ? static_cast<void*>(l->m_pEnd) : static_cast<void*>(l->m_pStart);
      const uint8_t off = fromOutput ? kInactiveFromOutput : kInactiveFromInput;
      // A detached link is no longer on its far end's list, so it is not grouped; the removal
      // below tests the same flag and skips that list as well.
      if (far && !(l->m_flags & off)) byEnd[far].push_back(i);
    }
    for (auto& [far, at] : byEnd) {
      if (at.size() < 2) continue;
      std::vector<CLink*> going;
      going.reserve(at.size());
      for (size_t i : at) {
        going.push_back(links[i]);
        done[i] = 1;
      }
      // The member pointer names the position field that belongs to the far end's list: the input
      // position when an output is going, the output position otherwise.
      if (fromOutput) DropFromLinkList(static_cast<CInstInput*>(far)->m_links, going, &CLink::m_inputPosition);
      else DropFromLinkList(static_cast<CInstOutput*>(far)->m_links, going, &CLink::m_outputPosition);
    }
  }
  // Deleting waits until the grouping is finished, because the grouping reads each link's ends and
  // flags. Afterwards the vector still holds the old addresses, which the caller must not follow.
  for (size_t i = 0; i < links.size(); ++i) {
    if (!links[i]) continue;
    if (fromOutput) links[i]->RemoveEverywhereFromOutput(done[i] != 0);
    else links[i]->RemoveEverywhere(done[i] != 0);
  }
}

// ------------------------------------------------------------------------------------------
// Detach and reattach

int CLink::NotifyEnds(bool triggerEnd) {
  // The start takes its type again before the end re-links. Without an end the answer is 0.
  if (m_pStart) m_pStart->TypeChanged();
  return m_pEnd ? m_pEnd->ReLink(triggerEnd) : 0;
}

// Leaving from the input side means the end's component is the one going: it re-links
// without a trigger, while the start still hears that its link went.
// A frozen link that leaves with its component takes its part of the module's infinite-loop
// mark with it (the mark is derived again once the link is out of the module's list), and
// brings it back when undo puts the component back.
int CLink::LeftOneSide(uint8_t inactiveFlag) {
  ModuleOps::RemoveLink(m_pParent, this);
  SetFlagBit(inactiveFlag, true);
  // Leaving from the output side passes true: the end's component stays in place, and its input
  // re-links with the trigger because a source has gone.
  const int r = NotifyEnds(inactiveFlag != kInactiveFromInput);
  if (IsFrozen() && m_pParent) ModuleOps::UpdateInfiniteLoopFlag(m_pParent, false);
  return r;
}

void CLink::RejoinedOneSide(bool triggerEnd) {
  // Only a link marked inactive has left the module's list; the test keeps one that never left
  // from being added twice. It must come before the flags are cleared on the next line.
  if (m_pParent && (m_flags & (kInactiveFromOutput | kInactiveFromInput))) ModuleOps::AddLink(m_pParent, this);
  SetFlagBit(kInactiveFromOutput | kInactiveFromInput, false);
  NotifyEnds(triggerEnd);
  if (IsFrozen() && m_pParent) ModuleOps::UpdateInfiniteLoopFlag(m_pParent, true);
}

// The link stays on its own input's list and keeps m_pStart, which is what ReactivateFromInputSide
// needs to find its way back.
int CLink::DeactivateFromInputSide() {
  if (m_pStart) m_pStart->RemoveLink(this);
  return LeftOneSide(kInactiveFromInput);
}

// The mirror for a departing output: the link stays on that output's list and keeps m_pEnd. The
// input's relink answer is dropped here.
void CLink::DeactivateFromOutputSide() {
  if (m_pEnd) m_pEnd->RemoveLink(this);
  LeftOneSide(kInactiveFromOutput);
}

// The component being put back is the end's own, so its input re-links without the trigger.
void CLink::ReactivateFromInputSide() {
  if (m_pStart) m_pStart->ReinsertLink(this);
  RejoinedOneSide(false);
}

// A link rejoins only when a component is put back as it was (undo, redo): the far end sees
// the value it saw before, so it re-links without the trigger as well, and does not act.
void CLink::ReactivateFromOutputSide() {
  if (m_pEnd) m_pEnd->InsertLinkAtPosition(this);
  RejoinedOneSide(false);
}

// Takes the link off both connectors and out of the module, but keeps the end pointers for
// Activate. Without notify it stops there: neither end re-links and the module's infinite-loop
// mark is left as it was.
void CLink::Deactivate(bool notify) {
  if (m_pStart) m_pStart->RemoveLink(this);
  if (m_pEnd) m_pEnd->RemoveLink(this);
  ModuleOps::RemoveLink(m_pParent, this);
  SetFlagBit(kInactiveFromOutput | kInactiveFromInput, true);
  if (!notify) return;
  NotifyEnds();
  // The links' own hops clear a frozen flag when they next run at a normal depth. With this link
  // out of the way, a fresh trigger from the end and a pull from the start give the rest of the
  // former loop that chance before the module's mark is derived again.
  if (IsFrozen() && m_pParent) {
    CInst* parent = ModuleOps::AsInst(m_pParent);
    // A parent that yields no component cannot supply a change id, so one is taken from the
    // process-wide counter, which moves on by one.
    int id = parent ? parent->NewChangeId() : CInst::ProcessChangeIdCounter()++;
    if (m_pEnd) m_pEnd->TriggerId(id);
    // Pulled for its effect on the links behind the start; the text itself is not used.
    if (m_pStart) (void)m_pStart->GetString(id);
    ModuleOps::UpdateInfiniteLoopFlag(m_pParent, false);
  }
}

// Undoes Deactivate. Unlike RejoinedOneSide it adds the link to the module's list without testing
// the flags, so it is meant for a link that is out of that list. The end re-links with the trigger
// and acts on the regained value.
void CLink::Activate() {
  if (m_pStart) m_pStart->ReinsertLink(this);
  if (m_pEnd) m_pEnd->InsertLinkAtPosition(this);
  ModuleOps::AddLink(m_pParent, this);
  SetFlagBit(kInactiveFromOutput | kInactiveFromInput, false);
  NotifyEnds();
  if (IsFrozen() && m_pParent) ModuleOps::UpdateInfiniteLoopFlag(m_pParent, true);
}

// ------------------------------------------------------------------------------------------
// The loop guard

bool CLink::SetFrozen(bool frozen, bool onPull) {
  // Push and pull have separate bits (0x04 and 0x10, together kFrozen), so a pull that clears its
  // own bit leaves a link frozen on push still frozen. The module hears about it only when a bit
  // really changed, which keeps repeated calls cheap.
  uint8_t before = m_flags;
  SetFlagBit(onPull ? kFrozenOnPull : kFrozenOnPush, frozen);
  if (m_flags != before && m_pParent) ModuleOps::UpdateInfiniteLoopFlag(m_pParent, frozen);
  return frozen;
}

namespace {
// Array pulls decide about freezing when the outermost pull returns, not on the way down as
// GuardedLinkPull does. Each level raises the count, and only levels that stayed below the limit
// lower it again, so anything left over at the outermost level means the limit was reached or the
// stack ran short. A refused pull answers null.
template <class T, class F>
T* GuardedArrayPull(CLink* link, F pull) {
  if (!link->m_pStart) return nullptr;
  const LinkGuardSettings g = LinkGuard();
  int d = link->m_pullDepth;
  link->m_pullDepth = static_cast<int16_t>(d + 1);
  T* result = nullptr;
  // Where the thread's stack would not hold more, nothing further is asked and the count is
  // left raised, so that the outermost pull freezes the link.
  if (d < g.limit + g.allowance && !qv::StackRoomLow()) {
    result = pull(link->m_pStart);
    // With limit 20 and allowance 1, a link feeding itself pulls at d = 0 to 20 and is refused at
    // d = 21 with the count at 22. Level 20 does not lower it, levels 19 to 0 take off 20, and the
    // remaining 2 freezes the link.
    if (d < g.limit) --link->m_pullDepth;
  }
  if (d == 0) {
    // Runs after every outermost pull, so a link whose loop has been cut thaws on its next array
    // pull. The count then goes back to 0, as the leftover would otherwise be taken for nesting by
    // the next pull.
    link->SetFrozen(link->m_pullDepth > 0, true);
    link->m_pullDepth = 0;
  }
  return result;
}
}  // namespace

// Type conversion is left to the start output and runs inside the guard. Without a start, or once
// the guard refuses, the scalar pulls answer 0, false or an empty string.
int32_t CLink::GetInt(int changeId) {
  return GuardedLinkPull<int32_t>(this, [&](CInstOutput* o) { return o->GetInt(changeId); });
}
bool CLink::GetBoolean(int changeId) {
  return GuardedLinkPull<bool>(this, [&](CInstOutput* o) { return o->GetBoolean(changeId); });
}
std::string CLink::GetString(int changeId) {
  return GuardedLinkPull<std::string>(this, [&](CInstOutput* o) { return o->GetString(changeId); });
}
// The array pulls hand on the pointer the start answers, without copying the array. Callers must
// expect null, both for a missing start and for a refused pull.
CStringArray* CLink::GetStringArray(int changeId) {
  return GuardedArrayPull<CStringArray>(this, [&](CInstOutput* o) { return o->R2L_GetStringArray(changeId); });
}
CIntArray* CLink::GetIntArray(int changeId) {
  return GuardedArrayPull<CIntArray>(this, [&](CInstOutput* o) { return o->R2L_GetIntArray(changeId); });
}
CFloatArray* CLink::GetFloatArray(int changeId) {
  return GuardedArrayPull<CFloatArray>(this, [&](CInstOutput* o) { return o->R2L_GetFloatArray(changeId); });
}

// ------------------------------------------------------------------------------------------
// Mouse and capture

void CLink::PassMouse(int changeId, CMouseMsg* msg) {
  if (msg) {
    // Captured moves and releases follow only the links marked by AttachView, so other branches of
    // the same output do not see them. Other kinds, and a null message, go on to the end.
    if ((msg->m_kind == CMouseMsg::LeftUpCaptured || msg->m_kind == CMouseMsg::MoveCaptured) &&
        !(m_flags & kCapturePath))
      return;
    // A new press ends the old capture on this link. The flag is cleared before the press is
    // delivered, so a receiver that answers the press with AttachView sets it again for the moves
    // that follow.
    if ((m_flags & kCapturePath) && msg->m_kind == CMouseMsg::LeftDown) SetFlagBit(kCapturePath, false);
  }
  if (m_pEnd) m_pEnd->Mouse(changeId, msg);
}

// The request runs from the end towards the start and marks this link on the way, so that captured
// messages coming back the other way are let through by PassMouse.
void CLink::AttachView(int changeId) {
  SetFlagBit(kCapturePath, true);
  if (m_pStart) m_pStart->R2L_AttachView(changeId, this);
}

// The mark is cleared first, then the request goes on to the start; from here on captured messages
// stop at this link.
void CLink::DetachView(int changeId) {
  SetFlagBit(kCapturePath, false);
  if (m_pStart) m_pStart->R2L_DetachView(changeId);
}

// Without an end the answer is -1, not the 0 that most pass-throughs below give.
int CLink::L2R_GetMouseCursor(int changeId, float x, float y) {
  return m_pEnd ? m_pEnd->GetMouseCursor(changeId, x, y) : -1;
}

// ------------------------------------------------------------------------------------------
// Stream collection and save-time test

void CLink::L2R_GetCompileInsts(int changeId, CInstList* list) {
  if (!m_pEnd || changeId == m_compilePassId) return;
  // The id is noted before going on, so a feedback loop that comes back to this link within the
  // same pass stops here. Both directions share the field, so a link walked one way is not walked
  // the other way under the same id.
  m_compilePassId = changeId;
  m_pEnd->GetCompileInsts(changeId, list);
}

void CLink::R2L_GetCompileInsts(int changeId, CInstList* list) {
  if (!m_pStart || changeId == m_compilePassId) return;
  m_compilePassId = changeId;
  m_pStart->CollectCompileInsts(changeId, list);
}

bool CLink::TouchesUnsavedModule() {
  // Looks at the end's component, then the start's. Missing owners and components that are not
  // modules are skipped, and the first module with bit 0x02 in its flags settles the answer.
  for (CInst* c : {m_pEnd ? m_pEnd->GetOwner() : nullptr, m_pStart ? m_pStart->GetOwner() : nullptr}) {
    if (!c || !c->IsModule()) continue;
    if (ModuleOps::GetFlags(ModuleOps::AsModule(c)) & 0x02) return true;
  }
  return false;
}

// ------------------------------------------------------------------------------------------
// Virtual pass-throughs

bool CLink::R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h) {
  // Without a start the answer is false and x, y, w and h keep the caller's values.
  return m_pStart ? m_pStart->GetWndArea(changeId, x, y, w, h) : false;
}
float* CLink::R2L_GetViewArea(QvWord arg) { return m_pStart ? m_pStart->GetViewArea(arg) : nullptr; }
void CLink::L2R_ViewAreaChanged(QvWord arg) {
  if (m_pEnd) m_pEnd->ViewAreaChanged(arg);
}
// The bus pulls go straight to the start: they neither raise the pull depth nor look at the frozen
// flags, unlike GetFloatArray and its kin.
CFloatArray* CLink::R2L_BusGetFloatArray(const std::string& name, int changeId) {
  return m_pStart ? m_pStart->R2L_BusGetFloatArray(name, changeId) : nullptr;
}
CIntArray* CLink::R2L_BusGetIntArray(const std::string& name, int changeId) {
  return m_pStart ? m_pStart->R2L_BusGetIntArray(name, changeId) : nullptr;
}
CStringArray* CLink::R2L_BusGetStringArray(const std::string& name, int changeId) {
  return m_pStart ? m_pStart->R2L_BusGetStringArray(name, changeId) : nullptr;
}
// Makes no pass id test of its own, unlike R2L_GetCompileInsts.
void CLink::R2L_BusGetCompileInsts(const std::string& name, int changeId, CInstList* list) {
  if (m_pStart) m_pStart->R2L_BusGetCompileInsts(name, changeId, list);
}

// ------------------------------------------------------------------------------------------
// Plain pass-throughs

#define QV_START(call) \
  if (!m_pStart) return {}; \
  return m_pStart->call
// For calls without an answer: with no start the call is dropped. It expands to a bare if, so it
// is used as the whole body of a method.
#define QV_START_V(call) \
  if (m_pStart) m_pStart->call
// Expands to two statements and so must also be a whole method body. The empty braces give the
// return type's own zero: 0, false or null.
#define QV_END(call) \
  if (!m_pEnd) return {}; \
  return m_pEnd->call
#define QV_END_V(call) \
  if (m_pEnd) m_pEnd->call

void CLink::R2L_AllocateOffsets(int changeId, int* pNextOffset) { QV_START_V(AllocateOffsets(changeId, pNextOffset)); }
void CLink::R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos) {
  QV_START_V(R2L_Compile(context, changeId, stage, code, pPos));
}
void CLink::R2L_InitData(int changeId, void* record) { QV_START_V(InitData(changeId, record)); }
void CLink::R2L_InitData2(int changeId, CSoundProcess* process, int lane) {
  QV_START_V(InitData2(changeId, process, lane));
}
// An answer of 0 may also mean that there is no start, so it does not by itself show that an
// offset was given.
int CLink::R2L_GetOffset() { QV_START(GetOffset()); }
float* CLink::R2L_GetArea(int changeId) { QV_START(R2L_GetArea(changeId)); }
uint32_t* CLink::R2L_GetColor(int changeId) { QV_START(R2L_GetColor(changeId)); }
qv::Pen* CLink::R2L_GetPen(int changeId, float zoom) { QV_START(R2L_GetPen(changeId, zoom)); }
CPointArray* CLink::R2L_GetPointArray(int changeId) { QV_START(R2L_GetPointArray(changeId)); }
qv::Font* CLink::R2L_GetFont(int changeId, float scale) { QV_START(R2L_GetFont(changeId, scale)); }
CZTBitmap* CLink::R2L_GetZTBitmap(int changeId) { QV_START(R2L_GetZTBitmap(changeId)); }
qv::StringFormat* CLink::R2L_GetStringFormat(int changeId) { QV_START(R2L_GetStringFormat(changeId)); }
CFloatBuffer* CLink::R2L_GetGraph(int changeId) { QV_START(R2L_GetGraph(changeId)); }
CCode* CLink::GetCode(int changeId) { QV_START(GetCode(changeId)); }
CVstParameterInfo* CLink::R2L_GetVstParameterText(QvWord a, QvWord b) { QV_START(R2L_GetVstParameterText(a, b)); }
CInstCustom* CLink::R2L_GetInstCustom(int changeId) { QV_START(R2L_GetInstCustom(changeId)); }
void CLink::R2L_Redraw(QvWord arg) { QV_START_V(R2L_Redraw(arg)); }
void CLink::R2L_RedrawArea(QvWord arg, float* area) { QV_START_V(R2L_RedrawArea(arg, area)); }
void CLink::R2L_StreamPrepass(int changeId, QvWord arg) { QV_START_V(R2L_StreamPrepass(changeId, arg)); }
QvWord CLink::R2L_PresetChange(float value, void* presetArray) { QV_START(R2L_PresetChange(value, presetArray)); }
void CLink::R2L_SetInOutType(int changeId, int type) { QV_START_V(R2L_SetInOutType(changeId, type)); }
CBitmapArray* CLink::R2L_GetBitmapArray(int changeId) { QV_START(R2L_GetBitmapArray(changeId)); }
qv::Bitmap* CLink::R2L_GetBitmap(int changeId) { QV_START(R2L_GetBitmap(changeId)); }
CMatValue* CLink::R2L_GetMat(int changeId) { QV_START(R2L_GetMat(changeId)); }
MemBuffer* CLink::R2L_GetMem(int changeId) { QV_START(R2L_GetMem(changeId)); }
CMemArray* CLink::R2L_GetMemArray(int changeId) { QV_START(R2L_GetMemArray(changeId)); }
int CLink::R2L_GetCodeSize(int stage, QvWord arg) { QV_START(R2L_GetCodeSize(stage, arg)); }
CDataBaseValue* CLink::R2L_GetDataBase(int changeId) { QV_START(R2L_GetDataBase(changeId)); }
CColourMatrix* CLink::R2L_GetColourMatrix(int changeId) { QV_START(R2L_GetColourMatrix(changeId)); }
void CLink::R2L_BusGetNames(int changeId, CStringArray* names) { QV_START_V(R2L_BusGetNames(changeId, names)); }
void CLink::R2L_BusAllocateOffsets(const std::string& name, int changeId, int* pNextOffset) {
  QV_START_V(R2L_BusAllocateOffsets(name, changeId, pNextOffset));
}
void CLink::R2L_BusCompile(const std::string& name, QvWord context, int changeId, int stage, uint8_t* code,
                           int* pPos) {
  QV_START_V(R2L_BusCompile(name, context, changeId, stage, code, pPos));
}
void CLink::R2L_BusInitData(const std::string& name, int changeId, CSoundProcess* process, int lane) {
  QV_START_V(R2L_BusInitData(name, changeId, process, lane));
}
void CLink::R2L_InitSound(const std::string& name, int changeId, void* record) {
  QV_START_V(R2L_InitSound(name, changeId, record));
}
int CLink::R2L_BusGetOffset(const std::string& name) { QV_START(R2L_BusGetOffset(name)); }
float CLink::R2L_BusGetFloat(const std::string& name, int changeId) { QV_START(R2L_BusGetFloat(name, changeId)); }
bool CLink::R2L_GetVstCanDo(QvWord a, const std::string& query) { QV_START(R2L_GetVstCanDo(a, query)); }
int32_t CLink::R2L_BusGetInt(const std::string& name, int changeId) { QV_START(R2L_BusGetInt(name, changeId)); }
float* CLink::R2L_BusGetArea(const std::string& name, int changeId) { QV_START(R2L_BusGetArea(name, changeId)); }
void* CLink::R2L_BusGetArea2(const std::string& name, int changeId) { QV_START(R2L_BusGetArea2(name, changeId)); }
void* CLink::R2L_BusGetArea3(const std::string& name, int changeId) { QV_START(R2L_BusGetArea3(name, changeId)); }
void* CLink::R2L_BusGetArea4(const std::string& name, int changeId) { QV_START(R2L_BusGetArea4(name, changeId)); }
qv::Pen* CLink::R2L_BusGetPen(const std::string& name, int changeId, float zoom) {
  QV_START(R2L_BusGetPen(name, changeId, zoom));
}
// Without a start this is an empty string, which a caller cannot tell from an empty value on the
// bus.
std::string CLink::R2L_BusGetString(const std::string& name, int changeId) {
  QV_START(R2L_BusGetString(name, changeId));
}
void CLink::R2L_BusSetInOutType(const std::string& name, int changeId, int type) {
  QV_START_V(R2L_BusSetInOutType(name, changeId, type));
}
int CLink::GetStartType() { return m_pStart ? m_pStart->GetType() : 0; }
std::string CLink::GetStartFirstText(QvWord arg) { QV_START(GetFirstText(arg)); }

// From here on calls go towards the end input; without an end they do nothing or answer zero.
void CLink::L2R_SetNProgs(int count) { QV_END_V(SetNProgs(count)); }
void CLink::L2R_SetCurrentProg(int prog, int force) { QV_END_V(SetCurrentProg(prog, force)); }
void CLink::L2R_SetNProgs2(QvWord visitor) { QV_END_V(SetNProgs2(visitor)); }
void CLink::L2R_SaveCurrentProg() { QV_END_V(SaveCurrentProg()); }
void CLink::L2R_SetLock(int lock) { QV_END_V(SetLock(lock)); }
void CLink::L2R_SetVstParameter(int a, int b, float value) { QV_END_V(SetVstParameter(a, b, value)); }
int CLink::L2R_GetTemplateType(int changeId) { QV_END(GetTemplateType(changeId)); }
bool CLink::L2R_HitTest(QvWord flag, int changeId, float x, float y) { QV_END(HitTest(flag, changeId, x, y)); }
void CLink::L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, CInst* drawState,
                     const float* clip) {
  QV_END_V(Draw(changeId, g, ox, oy, zoom, drawState, clip));
}
// Passes on without a pass id test, so the link itself does not stop a second visit in the same
// collection.
void CLink::L2R_GetGuiInsts(int changeId, CInstList* list) { QV_END_V(GetGuiInsts(changeId, list)); }
void CLink::L2R_GetPresetInsts(CInstList* list) { QV_END_V(GetPresetInsts(list)); }
void CLink::L2R_Midi(int changeId, const MidiEvent& ev) { QV_END_V(Midi(changeId, ev)); }
void CLink::L2R_MidiAllNotesOff(QvWord arg) { QV_END_V(MidiAllNotesOff(arg)); }
void CLink::L2R_OldStreamPassA(QvWord a, QvWord b) { QV_END_V(OldStreamPassA(a, b)); }
void CLink::L2R_OldStreamPassB(QvWord a, QvWord b, QvWord c) { QV_END_V(OldStreamPassB(a, b, c)); }
CParseRule* CLink::L2R_GetRule(QvWord arg) { QV_END(GetRule(arg)); }
void CLink::L2R_StreamUpdateOffsets(QvWord arg) { QV_END_V(StreamUpdateOffsets(arg)); }
void CLink::L2R_StreamReLink(int changeId) { QV_END_V(StreamReLink(changeId)); }
void CLink::L2R_ReLink(int changeId) { QV_END_V(L2R_ReLink(changeId)); }
void CLink::L2R_GetWirelessOuts(int changeId, CInstList* list) { QV_END_V(GetWirelessOuts(changeId, list)); }
void CLink::L2R_RelinkInLinksChanged(int changeId) { QV_END_V(RelinkInLinksChanged(changeId)); }
void CLink::SetRecordSet(int changeId, CRecordSetValue* recordSet) { QV_END_V(SetRecordSet(changeId, recordSet)); }
bool CLink::L2R_AmIRunning(QvWord arg) { QV_END(AmIRunning(arg)); }
void CLink::L2R_VoiceNew(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_END_V(VoiceNew(a, b, c, d, e, f));
}
void CLink::L2R_VoiceAttack(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) { QV_END_V(VoiceAttack(a, b, c, d, e)); }
void CLink::L2R_VoiceUpdate(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) { QV_END_V(VoiceUpdate(a, b, c, d, e)); }
void CLink::L2R_VoiceRelease(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e) {
  QV_END_V(VoiceRelease(a, b, c, d, e));
}
void CLink::VoiceHookA(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f, QvWord g) {
  QV_END_V(VoiceHookA(a, b, c, d, e, f, g));
}
void CLink::VoiceHookB(QvWord a, QvWord b) { QV_END_V(VoiceHookB(a, b)); }
void CLink::VoiceHookC(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_END_V(VoiceHookC(a, b, c, d, e, f));
}
void CLink::VoiceHookD(QvWord a, QvWord b, QvWord c, QvWord d, QvWord e, QvWord f) {
  QV_END_V(VoiceHookD(a, b, c, d, e, f));
}
// Goes to the end without the depth count and freezing that PassTrigger applies to ordinary
// triggers.
void CLink::L2R_BusTriggerId(const std::string& name, int changeId) { QV_END_V(BusTriggerId(name, changeId)); }
void CLink::L2R_BusGetCompileInsts(const std::string& name, int changeId, CInstList* list) {
  QV_END_V(BusGetCompileInstsPush(name, changeId, list));
}
void CLink::L2R_BusReLink(const std::string& name, int changeId) { QV_END_V(BusReLink(name, changeId)); }
void CLink::L2R_BusOffsetChange(QvWord arg, const std::string& name) { QV_END_V(BusOffsetChange(arg, name)); }
#undef QV_START
#undef QV_START_V
#undef QV_END
#undef QV_END_V
