// CLink: a link from an output connector (its start) to an input connector (its end) in one
// module. Links are the hop of every pull and push, carry the loop guard that cuts endless
// feedback (depth counters, frozen flags, the module's infinite-loop mark), keep the wiring
// consistent across detach and reattach, and have bend points, a drawing and an archive record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/hopplan.h"
#include "core/quietrelinks.h"
#include "platform/stackroom.h"

// Bend points of a link: x and y bytes (grid squares) per point.
class CBendPoints {
 public:
  static constexpr int kMaxBytes = 32766;  // 16383 points
  CBendPoints() = default;
  ~CBendPoints() { Free(); }
  CBendPoints(const CBendPoints&) = delete;
  CBendPoints& operator=(const CBendPoints&) = delete;

  void Clear() { m_pData = nullptr; m_length = 0; }
  void Free() { delete[] m_pData; m_pData = nullptr; m_length = 0; }
  void Reset() { Free(); }
  int GetCount() const { return m_length / 2; }
  uint8_t GetX(int i) const;
  uint8_t GetY(int i) const;
  // Refused silently once the list holds 16383 points.
  void Append(uint8_t x, uint8_t y);
  void Set(int i, uint8_t x, uint8_t y);
  void Insert(int i, uint8_t x, uint8_t y);
  void Remove(int i);
  void Offset(int dx, int dy);

  uint8_t* m_pData = nullptr;
  int16_t m_length = 0;

 private:
  bool Exists(int i) const { return i >= 0 && 2 * i < m_length - 1; }
};

// Process-wide loop-guard settings, shared by all links of all engines.
struct LinkGuardSettings {
  int32_t limit = 20;     // nesting depth at which a link freezes
  int32_t allowance = 1;  // levels beyond the limit that still pass
};
// A plain global (constant-initialised), so that the guard costs one load on every hop.
extern LinkGuardSettings g_linkGuardSettings;
inline LinkGuardSettings& LinkGuard() { return g_linkGuardSettings; }
// Mode 1: limit 1000, allowance 10; any other value: limit 20, allowance 1.
void SetLinkGuardMode(int triggerLimitMode);

// What CLink::Draw paints, worked out before painting (pixels of the module's view).
struct LinkDrawPlan {
  bool visible = false;
  float sx = 0, sy = 0, ex = 0, ey = 0;   // start and end points
  std::vector<float> curve;               // x, y pairs: S, the bend points, E (bent links)
  uint32_t lineColour = 0;                // after fading
  float lineWidth = 0;
  int dashStyle = 0;                      // 0 solid, 1 dash, 2 dot, 3 dash-dot
  uint32_t arrowColour = 0;
  float arrowWidth = 0;
  float arrowFromX = 0, arrowFromY = 0, arrowToX = 0, arrowToY = 0;
  std::vector<float> ticks;               // x1, y1, x2, y2 per order tick
};
// Asks whether the schematic window of an engine shows links in its alternate colours.

// Aligned to a cache line: the fields of a trigger or float hop lie in the first line.
class alignas(64) CLink {
 public:
  enum Flags : uint8_t {
    kInactiveFromOutput = 0x01,
    kInactiveFromInput = 0x02,
    kFrozenOnPush = 0x04,
    kCapturePath = 0x08,
    kFrozenOnPull = 0x10,
    kFrozen = 0x14,
  };

  explicit CLink(CInstCustom* parent);
  virtual ~CLink();
  CLink(const CLink&) = delete;
  CLink& operator=(const CLink&) = delete;

  // ---- Virtual pass-throughs
  virtual bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h);
  virtual float* R2L_GetViewArea(QvWord arg);
  virtual void L2R_ViewAreaChanged(QvWord arg);
  virtual CFloatArray* R2L_BusGetFloatArray(const std::string& name, int changeId);
  virtual CIntArray* R2L_BusGetIntArray(const std::string& name, int changeId);
  virtual CStringArray* R2L_BusGetStringArray(const std::string& name, int changeId);
  virtual void R2L_GetCompileInsts(int changeId, CInstList* list);
  virtual void R2L_BusGetCompileInsts(const std::string& name, int changeId, CInstList* list);

  // ---- Ends
  CInstInput* GetEnd() const { return m_pEnd; }
  CInstOutput* GetStart() const { return m_pStart; }
  CInstCustom* GetParent() const { return m_pParent; }
  void SetEnd(CInstInput* input);
  void SetStart(CInstOutput* output);

  // ---- Removal (called by the connector destructors; the link deletes itself)
  // `farEndDone`: the caller has already taken the link off the far end's list.
  void RemoveEverywhere(bool farEndDone = false);
  void RemoveEverywhereFromOutput(bool farEndDone = false);
  // A connector going away with its links (taken out of its list): each far end's list drops
  // them in one pass, then each link removes itself as above.
  static void RemoveAllOf(std::vector<CLink*>& links, bool fromOutput);

  // ---- Detach and reattach with a component
  // Answers the input's relink answer.
  int DeactivateFromInputSide();
  void DeactivateFromOutputSide();
  void ReactivateFromInputSide();
  void ReactivateFromOutputSide();
  // Switching off and on (automatic panels, editor).
  void Deactivate(bool notify);
  void Activate();

  // ---- The loop guard
  void PassTrigger(int changeId);
  float GetFloat(int changeId);
  int32_t GetInt(int changeId);
  bool GetBoolean(int changeId);
  std::string GetString(int changeId);
  CStringArray* GetStringArray(int changeId);
  CIntArray* GetIntArray(int changeId);
  CFloatArray* GetFloatArray(int changeId);
  bool SetFrozen(bool frozen, bool onPull);
  bool IsFrozen() const { return (m_flags & kFrozen) != 0; }

  // ---- Mouse and capture
  void PassMouse(int changeId, CMouseMsg* msg);
  void AttachView(int changeId);
  void DetachView(int changeId);
  int L2R_GetMouseCursor(int changeId, float x, float y);

  // ---- Stream collection with a pass id
  void L2R_GetCompileInsts(int changeId, CInstList* list);

  // ---- Save-time test
  bool TouchesUnsavedModule();

  // ---- Plain pass-throughs to the start (R2L)
  void R2L_AllocateOffsets(int changeId, int* pNextOffset);
  void R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos);
  void R2L_InitData(int changeId, void* record);
  void R2L_InitData2(int changeId, CSoundProcess* process, int lane);
  int R2L_GetOffset();
  float* R2L_GetArea(int changeId);
  uint32_t* R2L_GetColor(int changeId);
  qv::Pen* R2L_GetPen(int changeId, float zoom);
  CPointArray* R2L_GetPointArray(int changeId);
  qv::Font* R2L_GetFont(int changeId, float scale);
  CZTBitmap* R2L_GetZTBitmap(int changeId);
  qv::StringFormat* R2L_GetStringFormat(int changeId);
  CFloatBuffer* R2L_GetGraph(int changeId);
  CCode* GetCode(int changeId);
  CVstParameterInfo* R2L_GetVstParameterText(QvWord a, QvWord b);
  CInstCustom* R2L_GetInstCustom(int changeId);
  void R2L_Redraw(QvWord arg);
  void R2L_RedrawArea(QvWord arg, float* area);
  void R2L_StreamPrepass(int changeId, QvWord arg);
  QvWord R2L_PresetChange(float value, void* presetArray);
  void R2L_SetInOutType(int changeId, int type);
  CBitmapArray* R2L_GetBitmapArray(int changeId);
  qv::Bitmap* R2L_GetBitmap(int changeId);
  CMatValue* R2L_GetMat(int changeId);
  MemBuffer* R2L_GetMem(int changeId);
  CMemArray* R2L_GetMemArray(int changeId);
  int R2L_GetCodeSize(int stage, QvWord arg);
  CDataBaseValue* R2L_GetDataBase(int changeId);
  CColourMatrix* R2L_GetColourMatrix(int changeId);
  void R2L_BusGetNames(int changeId, CStringArray* names);
  void R2L_BusAllocateOffsets(const std::string& name, int changeId, int* pNextOffset);
  void R2L_BusCompile(const std::string& name, QvWord context, int changeId, int stage, uint8_t* code, int* pPos);
  void R2L_BusInitData(const std::string& name, int changeId, CSoundProcess* process, int lane);
  void R2L_InitSound(const std::string& name, int changeId, void* record);
  int R2L_BusGetOffset(const std::string& name);
  float R2L_BusGetFloat(const std::string& name, int changeId);
  bool R2L_GetVstCanDo(QvWord a, const std::string& query);
  int32_t R2L_BusGetInt(const std::string& name, int changeId);
  float* R2L_BusGetArea(const std::string& name, int changeId);
  void* R2L_BusGetArea2(const std::string& name, int changeId);
  void* R2L_BusGetArea3(const std::string& name, int changeId);
  void* R2L_BusGetArea4(const std::string& name, int changeId);
  qv::Pen* R2L_BusGetPen(const std::string& name, int changeId, float zoom);
  std::string R2L_BusGetString(const std::string& name, int changeId);
  void R2L_BusSetInOutType(const std::string& name, int changeId, int type);
  // The start output's current type (0 without a start) and its first-link text.
  int GetStartType();
  std::string GetStartFirstText(QvWord arg);

  // ---- Plain pass-throughs to the end (L2R)
  void L2R_SetNProgs(int count);
  void L2R_SetCurrentProg(int prog, int force);
  void L2R_SetNProgs2(QvWord visitor);
  void L2R_SaveCurrentProg();
  void L2R_SetLock(int lock);
  void L2R_SetVstParameter(int a, int b, float value);
  int L2R_GetTemplateType(int changeId);
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y);
  void L2R_Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, CInst* drawState, const float* clip);
  void L2R_GetGuiInsts(int changeId, CInstList* list);
  void L2R_GetPresetInsts(CInstList* list);
  void L2R_Midi(int changeId, const MidiEvent& ev);
  void L2R_MidiAllNotesOff(QvWord arg);
  void L2R_OldStreamPassA(QvWord a, QvWord b);
  void L2R_OldStreamPassB(QvWord a, QvWord b, QvWord c);
  CParseRule* L2R_GetRule(QvWord arg);
  void L2R_StreamUpdateOffsets(QvWord arg);
  void L2R_StreamReLink(int changeId);
  void L2R_ReLink(int changeId);
  void L2R_GetWirelessOuts(int changeId, CInstList* list);
  void L2R_RelinkInLinksChanged(int changeId);
  void SetRecordSet(int changeId, CRecordSetValue* recordSet);
  bool L2R_AmIRunning(QvWord arg);
  void L2R_VoiceNew(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void L2R_VoiceAttack(QvWord, QvWord, QvWord, QvWord, QvWord);
  void L2R_VoiceUpdate(QvWord, QvWord, QvWord, QvWord, QvWord);
  void L2R_VoiceRelease(QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookA(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookB(QvWord a, QvWord b);
  void VoiceHookC(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookD(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void L2R_BusTriggerId(const std::string& name, int changeId);
  void L2R_BusGetCompileInsts(const std::string& name, int changeId, CInstList* list);
  void L2R_BusReLink(const std::string& name, int changeId);
  void L2R_BusOffsetChange(QvWord arg, const std::string& name);

  // ---- Geometry, drawing and archive record (link_record.cpp, link_draw.cpp)
  // At most 255 bend points are written (the record's count is one byte).
  void SaveBin(qv::CArchive& ar);
  // `levelOrders`: the caller (a level's loader) orders the connectors' lists once all its
  // links are read (CInstOutput/CInstInput::OrderLoadedLinks); else each list is ordered here.
  void LoadBin(qv::CArchive& ar, int fileVersion, bool levelOrders = false);
  void Draw(qv::Graphics* g, float zoom, bool dragging, float dragX, float dragY, int fade);
  // `shown` (x, y, width, height in the drawing's units), when given: order ticks wholly
  // outside it are left out of the plan.
  LinkDrawPlan PlanDraw(float zoom, bool dragging, float dragX, float dragY, int fade,
                        const float* shown = nullptr);
  // The link's index in its output's (start) or its input's list, the list's size when it is
  // not on it.
  int DrawOrder(bool start);
  CBendPoints* GetBendPoints() const { return m_pBendPoints; }
  // Makes the bend-point list when there is none.
  CBendPoints* EnsureBendPoints();

  // Takes the end components, connector indices and the start's float answer again from the
  // connectors (when the wiring epoch has moved since m_wiringSeen).
  void RefreshEnds();

  // ---- Fields: first those of a trigger or float hop (with the vtable pointer, one cache
  // line): the ends, the guard's counters and flags, and the ends' components and indices as
  // they were at wiring epoch m_wiringSeen.
  CInstInput* m_pEnd = nullptr;
  CInstOutput* m_pStart = nullptr;
  CInst* m_endOwner = nullptr;    // m_pEnd's component
  CInst* m_startOwner = nullptr;  // m_pStart's component
  uint64_t m_wiringSeen = 0;
  int16_t m_pushDepth = 0;
  int16_t m_pullDepth = 0;
  uint8_t m_flags = 0;
  uint8_t m_endIndex = 0;       // m_pEnd's index
  uint8_t m_startIndex = 0;     // m_pStart's index
  bool m_startIsFloat = false;  // m_pStart is a Float output with a component
  bool m_endIsFloat2 = false;    // m_endOwner has the Float2 role (core/hopplan.h)
  bool m_startIsFloat2 = false;  // m_startIsFloat, and m_startOwner has the Float2 role
  CInstCustom* m_pParent = nullptr;
  CBendPoints* m_pBendPoints = nullptr;
  // The link's place in its output's and its input's list. A record keeps only their low
  // byte; in memory they are whole, so that undo and redo put a link back exactly on lists
  // of any length.
  uint32_t m_outputPosition = 0;
  uint32_t m_inputPosition = 0;
  int32_t m_compilePassId = -1;
  // The link's index in its output's and its input's list as a drawing last found it (a hint:
  // checked against the list before use, and on a miss found again for the whole list at once).
  uint32_t m_drawStartIndex = 0;
  uint32_t m_drawEndIndex = 0;
  // The plans entered through this link (made on first need, made again when the wiring
  // epoch has moved).
  TriggerPlan* m_triggerPlan = nullptr;
  PullPlan* m_pullPlan = nullptr;

 private:
  void SetFlagBit(uint8_t bit, bool on);
  // The output adopts its type again and the input re-links (after the link left or rejoined).
  // `triggerEnd` false: the end's component is the one taken out or put back, so its input
  // re-links without the trigger. Answers the end input's relink answer.
  int NotifyEnds(bool triggerEnd = true);
  // After one end dropped the link: out of the module's list, marked inactive from that side.
  int LeftOneSide(uint8_t inactiveFlag);
  // After one end took the link back: into the module's list again (when it had left), active.
  void RejoinedOneSide(bool triggerEnd);
};

// The push and the float pull are the hops of every trigger wave: defined here so that the
// connectors' loops inline them. The frozen flag is only touched when it is set or must be.
// The delivery is the end input's TriggerId written out (its component's L2R_TriggerId with
// the input index), so that a hop costs the component's one virtual call.
inline void CLink::PassTrigger(int changeId) {
  CInstInput* end = m_pEnd;
  if (!end) return;
  if (m_wiringSeen != WiringEpoch()) RefreshEnds();
  if (m_endIsFloat2) {
    RunTriggerPlan(this, changeId);
    return;
  }
  const LinkGuardSettings g = LinkGuard();
  const int16_t depth = ++m_pushDepth;
  // A loop of many links nests the limit times its length: where the thread's stack would not
  // hold more, the link freezes at once and passes nothing further.
  const bool room = !qv::StackRoomLow();
  const bool frozen = depth >= g.limit || !room;
  if (frozen || (m_flags & kFrozenOnPush)) SetFrozen(frozen, false);
  if (room && (!frozen || depth < g.limit + g.allowance)) {
    if (m_wiringSeen != WiringEpoch()) RefreshEnds();
    if (CInst* owner = m_endOwner) {
      NoteTriggerDelivery(owner, m_endIndex);
      owner->L2R_TriggerId(changeId, m_endIndex);
    }
  }
  // The nested hops leave the counter as they found it (only this function changes it, by
  // pairs), so it is written back without being read again after the wave.
  m_pushDepth = static_cast<int16_t>(depth - 1);
}

// Step 4 of CInstOutput::Send (the value written through the output's stream bridge); the
// engine is looked up when synth is null.
void SendToBridge(CInstOutput* out, CSynth* synth, int changeId);

// CInstOutput::Send inline for its common case, one link and no stream bridge (no multi-send
// count and no engine look-up); the loop still visits links that a receiver adds, and a bridge
// made meanwhile gets its value. Every other case is CInstOutput::Send.
inline void OutputSend(CInstOutput* out, int changeId) {
  if (out->m_links.size() != 1 || out->m_pBridge) {
    out->Send(changeId);
    return;
  }
  for (size_t i = 0; i < out->m_links.size(); ++i) out->m_links[i]->PassTrigger(changeId);
  if (out->m_pBridge) SendToBridge(out, nullptr, changeId);
}

// Output 0's send through the component's copy of its sole link (OutputSend's common case,
// without reading the connector and its list). When the wiring changed during the send, the
// rest goes as OutputSend's loop goes on: the links added meanwhile, then the bridge.
void FinishOutput0Send(CInst* c, int changeId);
inline void SendOutput0(CInst* c, int changeId) {
  const uint64_t epoch = WiringEpoch();
  if (CLink* l = c->SoleOutput0Link()) {
    l->PassTrigger(changeId);
    if (WiringEpoch() != epoch) FinishOutput0Send(c, changeId);
    return;
  }
  if (CInstOutput* out = c->Output(0)) OutputSend(out, changeId);
}

// The pull guard around one conversion of the start output.
template <class T, class F>
inline T GuardedLinkPull(CLink* link, F pull) {
  if (!link->m_pStart) return T();
  const LinkGuardSettings g = LinkGuard();
  ++link->m_pullDepth;
  const bool room = !qv::StackRoomLow();  // as for a trigger
  const bool frozen = link->m_pullDepth >= g.limit || !room;
  if (frozen || (link->m_flags & CLink::kFrozenOnPull)) link->SetFrozen(frozen, true);
  T result{};
  if (room && (!frozen || link->m_pullDepth < g.limit + g.allowance)) result = pull(link->m_pStart);
  --link->m_pullDepth;
  return result;
}

// CInstOutput::GetFloat with its common case written out: a Float output with an owner
// answers the owner's R2L_GetFloat with its index; every other case takes the conversion.
inline float OutputFloat(CInstOutput* o, int changeId) {
  CInst* owner = o->m_pOwner;
  const CSymbOutput* pin = o->m_pPin;
  if (owner && pin && pin->GetType() == ConnType::Float) return owner->R2L_GetFloat(changeId, o->m_index);
  return o->GetFloat(changeId);
}

// The start's component and index come from the link's copies (OutputFloat's common case).
inline float CLink::GetFloat(int changeId) {
  if (m_wiringSeen != WiringEpoch()) RefreshEnds();
  if (m_startIsFloat2) return RunPullPlan(this, changeId);
  return GuardedLinkPull<float>(this, [&](CInstOutput* o) {
    if (m_wiringSeen != WiringEpoch()) RefreshEnds();
    return m_startIsFloat ? m_startOwner->R2L_GetFloat(changeId, m_startIndex) : o->GetFloat(changeId);
  });
}

// CInstInput::GetFloat inline: the sum of the links' float pulls, in link order, from 0.0
// (a single link's -0.0 reads as 0.0, as the sum gives it).
inline float InputFloat(CInstInput* in, int changeId) {
  float sum = 0.0f;
  for (size_t i = 0; i < in->m_links.size(); ++i) sum += in->m_links[i]->GetFloat(changeId);
  return sum;
}

// The float pull of input 0 or 1 through the component's copy of its sole link (InputFloat
// without reading the connector and its list); when the wiring changed during the pull, the
// links after the first are summed on as InputFloat's loop goes on.
// Every other case (no link or several) is InputFloat, out of line.
float FinishInputFloat(CInst* c, int in, int changeId, float sum);
float InputFloatOf(CInst* c, int in, int changeId);
[[gnu::always_inline]] inline float PullInputFloat(CInst* c, int in, int changeId) {
  const uint64_t epoch = WiringEpoch();
  CLink* l = c->SoleInputLink(in);
  if (!l) return InputFloatOf(c, in, changeId);
  float sum = 0.0f;
  sum += l->GetFloat(changeId);
  if (WiringEpoch() != epoch) [[unlikely]] sum = FinishInputFloat(c, in, changeId, sum);
  return sum;
}

// Inputs 0 and 1 pulled in turn (PullInputFloat for each): input 1's sole link is read with
// input 0's, so that after input 0's pull (the deep one in a chain) the component is not read
// again unless the wiring changed meanwhile.
struct FloatPair {
  float first, second;
};
[[gnu::always_inline]] inline FloatPair PullInputFloats01(CInst* c, int changeId) {
  const uint64_t epoch = WiringEpoch();
  CLink* const l1 = c->SoleInputLink(1);
  const float a = PullInputFloat(c, 0, changeId);
  if (!l1 || WiringEpoch() != epoch) [[unlikely]] return {a, PullInputFloat(c, 1, changeId)};
  float b = 0.0f;
  b += l1->GetFloat(changeId);
  if (WiringEpoch() != epoch) [[unlikely]] b = FinishInputFloat(c, 1, changeId, b);
  return {a, b};
}

// The colour of a link pen after fading (fade in percent, 0 = none).
uint32_t FadeLinkColour(uint32_t colour, int fade);

void SetLinkAlternateColourQuery(bool (*query)(CSynth* synth));
