// CInstOutput: the output connector of a component, the left-hand end of zero or more links.
// It answers pulls arriving through a link by converting its owner's value to the type the
// pulling input asks for (or forwarding the pull to its owner with its own index), pushes
// from left to right along its links in connection order, and, when a Float, Int or Boolean
// output feeds compiled stream code, keeps a StreamBridge through which a new value reaches
// the running code without a rebuild.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

class CSymbOutput;

// Record of a Float, Int or Boolean output whose value feeds compiled code.
struct StreamBridge {
  int32_t allocPassId = -1;      // pass id of the last offset allocation that reached the output
  int32_t polyAllocPassId = -1;  // pass id of the last allocation in the poly sections' data
  int32_t initPassId = -1;       // pass id of the last data initialisation
  int32_t dataOffset = 0;        // byte offset of the value's four lanes in the mono section's data
  float value = 0.0f;            // last value written for the stream code
  int32_t polyOffset = 0;        // offset in the per-voice data of a poly section; <= 0: none
  CSoundProcess* process = nullptr;  // the process whose data block last received the value
  CInst* consumer = nullptr;     // the voice source of the poly section that reads the value
  // Every process the output was registered with (each keeps the output in its list until
  // it forgets it); an output that goes away leaves them all.
  std::vector<CSoundProcess*> registered;
};

// The section record that one init pass over a poly section fills (what a Poly to Mono
// component hands to R2L_InitData). The stream subsystem owns it; an output appends itself
// to the bridged outputs and reads the voice source and the change id.
struct VoiceInitRecord {
  CInst* voiceSource = nullptr;
  int32_t offsets[6] = {-1, -1, -1, -1, -1, -1};  // frequency, pitch, velocity, gate, tag, pan
  std::vector<void*> floatVars;                   // CVar* of the section's float and int variables
  std::vector<void*> doubleVars;                  // CVar* of its double variables
  std::vector<CInstOutput*> bridgedOutputs;
  int32_t firstPass = 1;
  int32_t changeId = -1;           // pass id with which the record was last reset
  std::vector<CInst*> envelopes2;  // told on every lane initialisation
  std::vector<CInst*> envelopes1;  // told at attack and lane initialisation
  // Frame components of the section (IFrameLanes): every voice lane gets its frame pointers.
  std::vector<CInst*> frameComponents;
  // Components that write a voice lane's starting value (R2L_InitData2) at every lane start.
  std::vector<CInst*> laneValues;
  int32_t secondListEnabled = 1;
  // Empties the lists, offsets -1, first-pass and enabled flags 1, change id -1, no source.
  void Reset();
  // Appends to the first list unless present (and, while enabled, to the second unless
  // present); true when it was added to the first.
  bool RegisterEnvelope(CInst* envelope);
};

// Services of the stream and voice subsystem that outputs call. They are installed by that
// subsystem; missing hooks mean "no such service" (nothing is written).
struct CStreamHooks {
  // The data block of a sound process (null while unallocated).
  uint8_t* (*GetProcessData)(CSoundProcess* process) = nullptr;
  // Registers the output with the process (it calls ForgetSoundProcess when released).
  void (*AddOutputToProcess)(CSoundProcess* process, CInstOutput* output) = nullptr;
  // Takes a destroyed output off the process's list.
  void (*RemoveOutputFromProcess)(CSoundProcess* process, CInstOutput* output) = nullptr;
  // True when the engine lists the component among its voice sources.
  bool (*IsVoiceSource)(CSynth* synth, CInst* component) = nullptr;
  // A voice source (types 13 and 366) writes value into four lanes at offset of every one
  // of its sound processes and of its own data block.
  void (*SetFloatAtOffset)(CInst* voiceSource, int offset, float value) = nullptr;
  // True while the engine re-resolves the offsets of poly sections (its relinking flag).
  bool (*IsRelinking)(CSynth* synth) = nullptr;
  // Sound processes (the stream build makes, detaches and releases them; the audio thread
  // steps those carrying voices after each buffer).
  CSoundProcess* (*CreateSoundProcess)(CSynth* synth, int dataSize) = nullptr;
  void (*ReleaseSoundProcess)(CSoundProcess* process) = nullptr;
  void (*DetachAllSoundProcess)(CSoundProcess* process) = nullptr;
  void (*ReleaseVoices)(CSoundProcess* process, int frames) = nullptr;
  // Lanes of the process that carry a voice (0-4).
  int (*OccupiedLanes)(CSoundProcess* process) = nullptr;
};
void SetStreamHooks(const CStreamHooks& hooks);
const CStreamHooks& StreamHooks();

// The text dump of a code object, for Code outputs pulled as text. The library that joins
// the component core and the compiler installs it (kept apart from the stream hooks, which
// another subsystem replaces as a whole); without it the text is empty.
using CodeDumpFn = std::string (*)(CCode* code);
void SetCodeDumpHook(CodeDumpFn fn);
CodeDumpFn CodeDumpHook();

// Writes value into four consecutive 32-bit lanes at p with atomic 32-bit stores, so that
// the audio thread reading the lanes never sees a torn float.
void StoreFourLanes(void* p, float value);

class CInstOutput {
 public:
  CInstOutput(CInst* owner, int xOffset, int yOffset);
  virtual ~CInstOutput();
  CInstOutput(const CInstOutput&) = delete;
  CInstOutput& operator=(const CInstOutput&) = delete;

  // ---- Virtual operations (positions and owner; pseudo outputs replace them)
  virtual int GetX();
  virtual int GetY();
  virtual int GetOwnerX();
  virtual int GetOwnerY();
  virtual int GetXUnchecked();
  virtual int GetYUnchecked();
  virtual bool GetWndArea(int changeId, float& x, float& y, float& w, float& h);
  virtual int GetMouseCursor(int changeId, float x, float y);
  virtual float* GetViewArea(QvWord arg);
  virtual void ViewAreaChanged(QvWord arg);
  virtual void CollectCompileInsts(int changeId, CInstList* list);
  virtual bool IsOwner(CInst* component);
  virtual int GetOwnerListIndex();
  virtual CInst* GetOwner();

  // ---- Structure
  void SetPin(CSymbOutput* pin) { SetPin(static_cast<const CSymbOutput*>(pin)); }
  void SetPin(const CSymbOutput* pin) {
    m_pPin = const_cast<CSymbOutput*>(pin);
    WiringChanged();
  }
  CSymbOutput* GetPin() const { return m_pPin; }
  int GetType() const;
  int SetGenericType(int type);
  // After a type or link change: the owner adopts its output type and re-links downstream.
  void TypeChanged();
  std::string GetLabel();
  bool GetPinColour(int& a, int& r, int& g, int& b);
  void DrawPin(qv::Graphics* g, float zoom, float x, float y);
  void DrawPinShadow(qv::Graphics* g, float zoom, float x, float y);
  int GetIndex() const { return m_index; }
  void SetIndex(int i) {
    m_index = static_cast<uint8_t>(i);
    WiringChanged();
  }
  int GetLinkCount() const { return static_cast<int>(m_links.size()); }
  CLink* GetLink(int i) const {
    return (i >= 0 && i < GetLinkCount()) ? m_links[i] : nullptr;
  }
  const std::vector<CLink*>& Links() const { return m_links; }
  StreamBridge* GetBridge() const { return m_pBridge; }

  // ---- Link list
  int AddLink(CLink* link, bool renumber, bool sort);
  void SortLinks();
  // As the input's (a level's loader).
  void AppendLoadedLink(CLink* link);
  void OrderLoadedLinks();
  void RemoveLink(CLink* link);
  void ReinsertLink(CLink* link);
  void DetachLinks();
  void ReattachLinks();

  // ---- Value pulls with conversion (through a link on behalf of an input)
  float GetFloat(int changeId);
  int32_t GetInt(int changeId);
  bool GetBoolean(int changeId);
  std::string GetString(int changeId, void* extra = nullptr);
  // The first-link text pull of an input reaches this; always empty.
  std::string GetFirstText(QvWord arg);

  // ---- Forwarded pulls (owner's operation with the output index; neutral without owner)
  void R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos);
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
  void R2L_AttachView(int changeId, CLink* link);
  void R2L_DetachView(int changeId);
  CBitmapArray* R2L_GetBitmapArray(int changeId);
  qv::Bitmap* R2L_GetBitmap(int changeId);
  CMatValue* R2L_GetMat(int changeId);
  CStringArray* R2L_GetStringArray(int changeId);
  CIntArray* R2L_GetIntArray(int changeId);
  MemBuffer* R2L_GetMem(int changeId);
  CMemArray* R2L_GetMemArray(int changeId);
  CFloatArray* R2L_GetFloatArray(int changeId);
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
  int32_t R2L_BusGetInt(const std::string& name, int changeId);
  std::string R2L_BusGetString(const std::string& name, int changeId);
  float* R2L_BusGetArea(const std::string& name, int changeId);
  void* R2L_BusGetArea2(const std::string& name, int changeId);
  void* R2L_BusGetArea3(const std::string& name, int changeId);
  void* R2L_BusGetArea4(const std::string& name, int changeId);
  qv::Pen* R2L_BusGetPen(const std::string& name, int changeId, float zoom);
  CFloatArray* R2L_BusGetFloatArray(const std::string& name, int changeId);
  CIntArray* R2L_BusGetIntArray(const std::string& name, int changeId);
  CStringArray* R2L_BusGetStringArray(const std::string& name, int changeId);
  void R2L_BusSetInOutType(const std::string& name, int changeId, int type);
  bool R2L_GetVstCanDo(QvWord a, const std::string& query);
  // Forwarded only when the output has a link.
  void R2L_SetInOutType(int changeId, int type);
  // Forwarded only for Bus outputs; then passed on downstream.
  void R2L_BusGetCompileInsts(const std::string& name, int changeId, CInstList* list);

  // ---- Stream steps (answered through the bridge for Float, Int and Boolean)
  void AllocateOffsets(int passId, int* pNextOffset);
  void InitData(int passId, void* sectionRecord);
  void InitData2(int passId, CSoundProcess* process, int lane);
  int GetOffset();
  void WriteBridgeValue(uint8_t* block, bool poly);
  void ForgetSoundProcess(CSoundProcess* process);
  StreamBridge* EnsureStreamBridge();

  // ---- Pushes along the links
  void Send(int changeId);
  void BusTriggerId(const std::string& name, int changeId);
  void BusReLink(const std::string& name, int changeId);
  void BusOffsetChange(QvWord arg, const std::string& name);
  void SendMidi(int changeId, const MidiEvent& ev);
  void MidiAllNotesOff(QvWord arg);
  void OldStreamPassA(QvWord a, QvWord b);
  void OldStreamPassB(QvWord a, QvWord b, QvWord c);
  void SetNProgs(int count);
  void SetCurrentProg(int prog, int force);
  void SetNProgs2(QvWord visitor);
  void SaveCurrentProg();
  void SetLock(int lock);
  void SetVstParameter(int a, int b, float value);
  void GetGuiInsts(int changeId, CInstList* list);
  void GetPresetInsts(CInstList* list);
  void GetWirelessOuts(int changeId, CInstList* list);
  void SetRecordSet(int changeId, CRecordSetValue* recordSet);
  void Draw(int changeId, qv::Graphics* g, float ox, float oy, float zoom, CInst* drawState, const float* clip);
  // Told of every component a draw call is offered to (tests and tools list a pass with
  // it); null by default.
  static inline void (*s_drawObserver)(CInst* receiver, int changeId) = nullptr;
  // Hit test along the links in order; true at the first link that answers true.
  bool MouseEvent(QvWord flag, int changeId, float x, float y);
  // Mouse message from the last link to the first, stopping once it is handled.
  void MouseEvent2(int changeId, CMouseMsg* msg);
  int GetTemplateType(int changeId);
  CParseRule* GetRule(QvWord arg);
  bool AmIRunning(QvWord arg);
  void ReLink(int changeId);                  // L2R_StreamReLink
  void StreamUpdateOffsets(QvWord arg);       // L2R_StreamUpdateOffsets
  void ReLink2(int changeId);                 // L2R_ReLink
  void GetCompileInsts(int changeId, CInstList* list);
  void RelinkInLinksChanged(int changeId);
  void VoiceNew(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceAttack(QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceUpdate(QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceRelease(QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookA(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookB(QvWord a, QvWord b);
  void VoiceHookC(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void VoiceHookD(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord);
  void BusGetCompileInsts(const std::string& name, int changeId, CInstList* list);

  // ---- Fields
  std::vector<CLink*> m_links;
  CInst* m_pOwner = nullptr;
  StreamBridge* m_pBridge = nullptr;
  std::string m_label;
  CSymbOutput* m_pPin = nullptr;
  int16_t m_declaredType = -1;
  uint8_t m_xOffset = 0;
  uint8_t m_yOffset = 0;
  uint8_t m_index = 0;

 private:
  void RenumberLinks();
  bool KeywordTest(int changeId);
};
