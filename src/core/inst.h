// CInst: the base class of every component, and the protocol of virtual operations by which
// components are pulled (R2L_, right to left: the consumer asks the producer), pushed (L2R_,
// left to right), compiled, drawn, hit-tested, saved, loaded, started and stopped.
//
// The base class answers every pull with the neutral value of its type (0, 0.0, false, null,
// empty text; -1 for cursor and panel-item queries) and ignores every push, so a component
// class overrides only the operations its connectors and role need.
//
// Argument conventions: a pull receives the change id, then the index of the output through
// which it arrives (`out`); a push receives the change id or its payload, then the index of
// the input at which it arrives (`in`). Bus variants take the bus element's name first.
// Operations whose arguments only the overriding classes give a meaning take `QvWord`s.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {
class CArchive;
class Graphics;
class Pen;
class Font;
class StringFormat;
class Bitmap;
}  // namespace qv

class CInst;
class IAudioOutputPort;
class IAudioInputPort;
class CInstInput;
class CInstOutput;
class CInstCustom;
class CLink;
class CSynth;
class CSymbol;
class CMouseMsg;
struct MidiEvent;
class CZTBitmap;
class CCode;
class CSoundProcess;
class MemBuffer;
class CPropertyBinding;
class CParseRule;       // a parsing rule handed along Rule links
class CMatValue;        // an image matrix (video and image-processing components)
class CDataBaseValue;   // a database connection (database components)
class CRecordSetValue;  // an open record set (database components)
// A hosted plug-in's parameter: value, name, unit label and display text (the VST host
// component answers it; the VST Parameter component copies it).
struct CVstParameterInfo {
  float value = 0.0f;
  std::string name;
  std::string label;
  std::string display;
};

// A machine word whose meaning the overriding classes set.
using QvWord = intptr_t;

// Values that travel by pointer. The producer owns them; a consumer uses them only until
// its next pull through the same input.
using CFloatArray = std::vector<float>;
using CIntArray = std::vector<int32_t>;
using CStringArray = std::vector<std::string>;
using CBitmapArray = std::vector<CZTBitmap*>;
using CMemArray = std::vector<MemBuffer*>;
using CInstList = std::vector<CInst*>;

// Owned float array with its count: the Graph value and a display's plot values.
class CFloatBuffer {
 public:
  CFloatBuffer() = default;
  ~CFloatBuffer() { delete[] m_pData; }
  CFloatBuffer(const CFloatBuffer&) = delete;
  CFloatBuffer& operator=(const CFloatBuffer&) = delete;
  // n zeroed floats (at least one); the old values are freed.
  void Allocate(int n);
  void Free();
  float* m_pData = nullptr;
  int m_count = 0;
};

// Point-array value: count and the X and Y float arrays (owned by the answering component).
struct CPointArray {
  int32_t m_count = 0;
  float* m_pX = nullptr;
  float* m_pY = nullptr;
};

// 5 x 5 colour matrix.
struct CColourMatrix {
  float m[5][5] = {};
};

// The wiring epoch: it moves on whenever a connector's link list, index or type, a link's ends
// or an output's stream bridge change. The trigger and float roads keep copies of what they
// read from the connectors (a component's sole links, a link's end components) and take them
// again when the epoch has moved since.
extern std::atomic<uint64_t> g_wiringEpoch;
inline uint64_t WiringEpoch() { return g_wiringEpoch.load(std::memory_order_relaxed); }
inline void WiringChanged() { g_wiringEpoch.fetch_add(1, std::memory_order_relaxed); }

// Aligned to a cache line: the fields a trigger or float hop reads lie in the first line.
class alignas(64) CInst {
 public:
  // The creation context is accepted and not used (components reach their engine through
  // their parent module).
  CInst(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  virtual ~CInst();
  CInst(const CInst&) = delete;
  CInst& operator=(const CInst&) = delete;

  // ---------------------------------------------------------------------------------------
  // Object, drawing and geometry
  // carrier: a component through which this one is drawn away from its own place (as a
  // Reference draws its module); clip: rectangle of four floats in surface pixels. The base
  // ignores both.
  virtual void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr);
  virtual void DrawOverlay(qv::Graphics* g, float x, float y, float zoom);
  virtual void DrawInRect(QvWord a, QvWord b, QvWord c, QvWord d) {}
  virtual void DrawConnectors(qv::Graphics* g, float zoom);
  virtual bool HitTest(int x, int y, float zoom);
  virtual void DrawSymbol(qv::Graphics* dc, float zoom, int x, int y);
  virtual int GetModeCount() { return 2; }
  virtual int GetModeId(int i) { return i == 0 ? 1 : i == 1 ? 2 : 0; }
  virtual void SetOutIndex(int index) {}
  virtual void SetInIndex(int index) {}
  // The rectangle in pixels; outputs untouched without a symbol.
  virtual void GetRect(int& left, int& top, int& width, int& height, float zoom);
  virtual void ReservedA() {}
  virtual void ReservedB() {}
  virtual bool ReservedC(QvWord) { return false; }
  virtual void ReservedD() {}
  virtual void RemoveListener(void* client) {}

  // ---------------------------------------------------------------------------------------
  // Persistence and front panel
  virtual void LoadBin(qv::CArchive& ar, int fileVersion);
  virtual void SaveBin(qv::CArchive& ar);
  virtual void OnPanelEvent(CMouseMsg* ev) {}
  virtual bool PanelHitTest(float x, float y) { return false; }
  virtual void LoadProperties(qv::CArchive& ar, int fileVersion) {}
  virtual void SaveProperties(qv::CArchive& ar) {}
  virtual void ResetDisplay() {}
  virtual void PluginHostHook(QvWord) {}
  virtual void OpenPanelEditor(QvWord, QvWord, QvWord, QvWord) {}
  virtual void MoveBy(int dx, int dy, float zoom);
  virtual void MoveTo(int x, int y, float zoom);
  virtual void MoveByAndRelayout(int dx, int dy, float zoom);
  virtual void ClosePanelEditor() {}
  virtual void ReservedE(QvWord, QvWord, QvWord) {}
  // Stream build: a voice source re-resolves its poly section against a data block; a Poly
  // to Mono component takes its range of the data blocks from the running offset.
  virtual void VoiceStreamSetup(int passId, uint8_t* dataBlock) {}
  virtual void MonoSectionAllocateOffsets(int passId, int* pNextOffset) {}
  virtual void MonoSectionCompile(QvWord, QvWord, QvWord) {}
  virtual void MonoSectionHookA(QvWord, QvWord, QvWord) {}
  virtual void MonoSectionHookB(QvWord, QvWord) {}
  virtual void MonoSectionWalk(QvWord) {}
  virtual int GetX() { return m_x; }
  virtual int GetY() { return m_y; }
  virtual void SetPanelSize(float width, float height) {}
  virtual bool HasPanel() { return false; }
  virtual void PanelDragEnd(QvWord, QvWord, QvWord) {}
  virtual void PanelDragMove(QvWord, QvWord, QvWord, QvWord) {}
  virtual void PanelDragPaint(QvWord, QvWord, QvWord, QvWord) {}
  virtual bool PanelContains(float x, float y) { return false; }

  // ---------------------------------------------------------------------------------------
  // Life cycle, tags and generic types
  virtual void Init() {}
  virtual bool HasTag(const std::string& tag);
  // A Template input takes the type of what it is linked to (called after its links changed).
  virtual void AdoptInputType(int in) {}
  // A declared-generic output that lost its last link makes the component generic again.
  virtual void AdoptOutputType(int out);

  // ---------------------------------------------------------------------------------------
  // Stream compilation
  virtual void R2L_AllocateOffsets(int changeId, int* pNextOffset, int out) {}
  virtual void R2L_BusAllocateOffsets(std::string name, int changeId, int* pNextOffset, int out) {}
  virtual void R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos, int out) {}
  virtual void R2L_BusCompile(std::string name, QvWord context, int changeId, int stage, uint8_t* code,
                              int* pPos, int out) {}
  virtual void R2L_InitData(int changeId, void* record, int out) {}
  virtual void R2L_InitData2(int changeId, CSoundProcess* process, int lane, int out) {}
  virtual void R2L_BusInitData(std::string name, int changeId, CSoundProcess* process, int lane, int out) {}
  virtual void R2L_InitSound(std::string name, int changeId, void* record, int out) {}
  virtual int R2L_GetOffset(int out) { return 0; }
  virtual int R2L_BusGetOffset(std::string name, int out) { return 0; }
  // link: the link the request came through (it has set its capture mark).
  virtual void R2L_AttachView(int changeId, CLink* link, int out) {}
  virtual void R2L_DetachView(int changeId, int out) {}

  // ---------------------------------------------------------------------------------------
  // Value pulls
  virtual float R2L_GetFloat(int changeId, int out) { return 0.0f; }
  virtual int32_t R2L_GetInt(int changeId, int out) { return 0; }
  // extra: 0 through a link; the code component passes its code object.
  virtual std::string R2L_GetString(int changeId, int out, void* extra = nullptr) { return {}; }
  // Four floats x, y, width, height in grid squares.
  virtual float* R2L_GetArea(int changeId, int out) { return nullptr; }
  // A 32-bit ARGB colour.
  virtual uint32_t* R2L_GetColor(int changeId, int out) { return nullptr; }
  virtual qv::Pen* R2L_GetPen(int changeId, float zoom, int out) { return nullptr; }
  virtual CPointArray* R2L_GetPointArray(int changeId, int out) { return nullptr; }
  virtual bool R2L_GetBoolean(int changeId, int out) { return false; }
  virtual qv::Font* R2L_GetFont(int changeId, float scale, int out) { return nullptr; }
  virtual CZTBitmap* R2L_GetZTBitmap(int changeId, int out) { return nullptr; }
  virtual qv::StringFormat* R2L_GetStringFormat(int changeId, int out) { return nullptr; }
  virtual CFloatBuffer* R2L_GetGraph(int changeId, int out) { return nullptr; }
  virtual CCode* GetCode(int changeId, int out) { return nullptr; }
  virtual float R2L_BusGetFloat(std::string name, int changeId, int out) { return 0.0f; }
  virtual int32_t R2L_BusGetInt(std::string name, int changeId, int out) { return 0; }
  virtual std::string R2L_BusGetString(std::string name, int changeId, int out) { return {}; }
  virtual float* R2L_BusGetArea(std::string name, int changeId, int out) { return nullptr; }
  // The bus forms of the colour pull (a uint32_t* ARGB) ...
  virtual void* R2L_BusGetArea2(std::string name, int changeId, int out) { return nullptr; }
  // ... and of the Graph pull (a CFloatBuffer*).
  virtual void* R2L_BusGetArea3(std::string name, int changeId, int out) { return nullptr; }
  virtual qv::Pen* R2L_BusGetPen(std::string name, int changeId, float zoom, int out) { return nullptr; }
  virtual bool R2L_GetVstCanDo(QvWord a, std::string query, int out) { return false; }
  // The parameter record of a hosted plug-in (a = parameter index); null for none.
  virtual CVstParameterInfo* R2L_GetVstParameterText(QvWord a, QvWord b, int out) { return nullptr; }
  virtual CInstCustom* R2L_GetInstCustom(int changeId, int out) { return nullptr; }
  virtual void R2L_Redraw(QvWord arg, int out) {}
  virtual void R2L_RedrawArea(QvWord arg, float* area, int out) {}
  virtual int ReservedF(QvWord, QvWord) { return 0; }
  virtual void R2L_StreamPrepass(int changeId, QvWord arg, int out) {}
  virtual QvWord R2L_PresetChange(float value, void* presetArray, int out) { return 0; }

  // ---------------------------------------------------------------------------------------
  // Pushes
  virtual void L2R_TriggerId(int changeId, int in) {}
  virtual void L2R_BusTriggerId(std::string name, int changeId, int in) {}
  virtual void L2R_Midi(int changeId, const MidiEvent& ev, int in) {}
  virtual void L2R_MidiAllNotesOff(QvWord arg, int in) {}
  virtual void L2R_OldStreamPassA(QvWord a, QvWord b, int in) {}
  virtual void L2R_OldStreamPassB(QvWord a, QvWord b, QvWord c, int in) {}
  virtual void L2R_GetCompileInsts(int changeId, CInstList* list, int in) {}
  virtual void L2R_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int in) {}
  virtual void L2R_GetGuiInsts(int changeId, CInstList* list, int in) {}
  virtual void L2R_GetPresetInsts(CInstList* list, int in) {}
  virtual void L2R_Mouse(int changeId, CMouseMsg* msg, int in) {}
  // drawState: the component through which a module's panel is drawn (a Reference), or none.
  virtual void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in,
                        CInst* drawState, const float* clip) {}
  virtual bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) { return false; }
  // The type a Template connector linked to input `in` takes: the input's own concrete type
  // (0 when it is Template too).
  virtual int L2R_GetTemplateType(int changeId, int in);
  virtual void L2R_TriggerId2(QvWord a, QvWord b, QvWord c, int in) {}
  virtual void L2R_SetVstParameter(int a, int b, float value, int in) {}
  virtual void L2R_SetNProgs(int count, int in) {}
  virtual void L2R_SetCurrentProg(int prog, int in, int force) {}
  virtual void L2R_SetNProgs2(QvWord visitor, int in) {}
  virtual void L2R_SaveCurrentProg(int in) {}
  virtual void L2R_SetLock(int lock, int in) {}
  virtual CParseRule* L2R_GetRule(QvWord arg, int in) { return nullptr; }

  // ---------------------------------------------------------------------------------------
  // Graph membership, editing and type tests
  virtual void Detach();
  virtual void Reattach();
  virtual void ApplyPropertyValue(const std::vector<std::string>& args) {}
  // A new array owned by the caller. The base reports "Error: GetData" and answers it empty.
  virtual CStringArray* GetData();
  virtual void CopyFrom(CInst* twin) {}
  virtual int GetPanelItemAt(float x, float y) { return -1; }
  virtual bool HasConnectorType(int tableIndex);
  virtual bool IsEditBase() { return false; }
  virtual void UpdateEdit() {}
  virtual std::string GetTypeName() { return {}; }
  virtual std::string GetHelpText() { return {}; }
  virtual bool IsModule() { return false; }
  virtual void TreeVisitA() {}
  virtual bool IsReference() { return false; }
  virtual int GetEditCount() { return 0; }
  virtual void TreeVisitB(QvWord) {}
  virtual void SetPanelFlag(int flag) {}
  virtual bool ReservedG() { return false; }
  virtual CInst* Duplicate(CInstCustom* target);
  virtual bool IsInputTemplate(int in);
  virtual bool IsOutputTemplate(int out);
  virtual void SetInputType(int in, int type);
  virtual void SetOutputType(int out, int type);
  virtual bool IsOutputBorder(QvWord) { return false; }
  virtual bool IsInputBorder(QvWord) { return false; }
  // Whether a link change on input `in` sends the component a trigger.
  virtual bool WantsLinkChangeTrigger(int in) { return true; }
  virtual void RefreshVoices() {}
  virtual bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) { return false; }
  virtual bool IsViewInParent() { return false; }
  virtual bool IsPresetInParent() { return false; }
  virtual CInstInput* GetInputAt(int in);
  virtual void AddListener(void* client) {}
  virtual void EnvelopeHookA(QvWord, QvWord, QvWord) {}
  virtual void EnvelopeHookB(QvWord, QvWord, QvWord) {}
  virtual bool IsCustomTimer() { return false; }
  virtual int GetMonoOffset(QvWord) { return 0; }
  virtual void FreeSharedTables() {}

  // ---------------------------------------------------------------------------------------
  // Re-linking, array pulls, start and stop
  virtual void L2R_StreamReLink(int changeId, int in) {}
  virtual void L2R_StreamUpdateOffsets(QvWord arg, int in) {}
  virtual void L2R_DataChange(QvWord arg, int in) {}
  virtual CBitmapArray* R2L_GetBitmapArray(int changeId, int out) { return nullptr; }
  virtual qv::Bitmap* R2L_GetBitmap(int changeId, int out) { return nullptr; }
  virtual CMatValue* R2L_GetMat(int changeId, int out) { return nullptr; }
  virtual CStringArray* R2L_GetStringArray(int changeId, int out) { return nullptr; }
  virtual CIntArray* R2L_GetIntArray(int changeId, int out) { return nullptr; }
  virtual MemBuffer* R2L_GetMem(int changeId, int out) { return nullptr; }
  virtual CMemArray* R2L_GetMemArray(int changeId, int out) { return nullptr; }
  virtual CFloatArray* R2L_GetFloatArray(int changeId, int out) { return nullptr; }
  virtual void Stop() {}
  virtual void Start() {}
  virtual void L2R_ReLink(int changeId, int in);
  virtual int R2L_GetCodeSize(int stage, QvWord arg, int out) { return 0; }
  virtual void L2R_BusReLink(std::string name, int changeId, int in) {}
  virtual void L2R_BusOffsetChange(QvWord arg, std::string name, int in) {}
  virtual void R2L_SetInOutType(int changeId, int type, int out);

  // ---------------------------------------------------------------------------------------
  // Properties, wireless links and classification
  virtual bool IsProperty() { return false; }
  virtual void OnPropertyTrigger(int changeId, int value) {}
  virtual bool IsPropertyBound() { return false; }
  virtual CPropertyBinding* GetPropertyLink() { return nullptr; }
  virtual void RefreshProperty() {}
  virtual bool IsWirelessIn() { return false; }
  virtual bool IsWirelessOut() { return false; }
  // The audio output or input interface the component implements, if any: the engine asks on
  // every buffer, so a virtual call answers rather than a cross-cast.
  virtual IAudioOutputPort* AudioOutputPort() { return nullptr; }
  virtual IAudioInputPort* AudioInputPort() { return nullptr; }
  virtual bool IsHighLevel();
  virtual void L2R_GetWirelessOuts(int changeId, CInstList* list, int in) {}
  virtual bool IsInputStream(int in);
  virtual bool IsOutputStream(int out);
  virtual bool IsInputStreamBoolean(int in);
  virtual bool IsOutputStreamBoolean(int out);
  // The cursor to show over the component's area; -1 for none.
  virtual int L2R_GetMouseCursor(int changeId, int in, float x, float y) { return -1; }
  virtual float* R2L_GetViewArea(QvWord arg, int out) { return nullptr; }
  virtual void L2R_ViewAreaChanged(QvWord arg, int in) {}
  virtual void L2R_RelinkInLinksChanged(int changeId, int in);
  virtual void ReInit();
  virtual CDataBaseValue* R2L_GetDataBase(int changeId, int out) { return nullptr; }
  // A record set pushed along RecordSet links (the database components), with its change id.
  virtual void SetRecordSet(int changeId, CRecordSetValue* recordSet, int in) {}
  virtual CFloatArray* R2L_BusGetFloatArray(std::string name, int changeId, int out) { return nullptr; }
  virtual CIntArray* R2L_BusGetIntArray(std::string name, int changeId, int out) { return nullptr; }
  virtual CStringArray* R2L_BusGetStringArray(std::string name, int changeId, int out) { return nullptr; }
  virtual CInstInput* GetInputToLink(int in);
  virtual CInstOutput* GetOutputToLink(int out);
  virtual void ReservedH(QvWord, QvWord) {}
  virtual void MonoSectionHookC(QvWord, QvWord, QvWord) {}
  virtual void ReservedI(QvWord, QvWord, QvWord) {}
  virtual void PluginEditorIdle() {}
  virtual void R2L_BusSetInOutType(std::string name, int changeId, int type, int out) {}
  virtual void CreatePropertyLink() {}
  virtual void SendProperty() {}
  virtual void ReleasePropertyLink() {}

  // ---------------------------------------------------------------------------------------
  // Engine, voices and device classes
  virtual CSynth* GetSynth();
  virtual void SamplePositionHook() {}
  virtual bool HasPanelWindow() { return false; }
  virtual CColourMatrix* R2L_GetColourMatrix(int changeId, int out) { return nullptr; }
  // The bus form of the colour-matrix pull (a CColourMatrix*).
  virtual void* R2L_BusGetArea4(std::string name, int changeId, int out) { return nullptr; }
  virtual void OnSampleRateChanged() {}
  virtual bool L2R_AmIRunning(QvWord arg, int in) { return false; }
  virtual void R2L_GetCompileInsts(int changeId, CInstList* list, int out) {}
  virtual bool IsCompiledIn(int compileId) { return false; }
  virtual void L2R_VoiceNew(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, int in) {}
  virtual void L2R_VoiceAttack(QvWord, QvWord, QvWord, QvWord, QvWord, int in) {}
  virtual void L2R_VoiceUpdate(QvWord, QvWord, QvWord, QvWord, QvWord, int in) {}
  virtual void L2R_VoiceRelease(QvWord, QvWord, QvWord, QvWord, QvWord, int in) {}
  virtual void R2L_BusGetNames(int changeId, CStringArray* names, int out) {}
  virtual void* R2L_BusGetElement(std::string name, int changeId, int out) { return nullptr; }
  virtual void R2L_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int out) {}
  virtual void VoiceHookA(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, int in) {}
  virtual void VoiceHookB(QvWord, QvWord, int in) {}
  virtual void VoiceHookC(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, int in) {}
  virtual void VoiceHookD(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, int in) {}
  virtual void ReservedJ(QvWord, QvWord, QvWord) {}
  // Sent back to a voice's owner when the voice has ended.
  virtual void VoiceHookE(int voiceId) {}
  virtual bool IsPhidgets() { return false; }
  virtual bool IsOpenCV() { return false; }
  virtual bool IsGamePad() { return false; }
  virtual bool ReservedK() { return false; }
  virtual bool IsComPort() { return false; }
  virtual bool IsIOComponent() { return false; }
  virtual void CommitEdit() {}

  // ---------------------------------------------------------------------------------------
  // Non-virtual services

  // Position and geometry.
  uint8_t GetGridX() const { return m_x; }
  uint8_t GetGridY() const { return m_y; }
  CInstOutput* GetOutputAtPoint(int x, int y, float zoom);
  CInstInput* GetInputAtPoint(int x, int y, float zoom);
  // Underlay pass: shadows of the symbol's elements, then of every output and input pin.
  void DrawAll(qv::Graphics* g, float zoom);
  // Every output pin, then every input pin (or their shadows), at (x, y) grid squares.
  void DrawPins(qv::Graphics* g, float zoom, float x, float y);
  void DrawPinShadows(qv::Graphics* g, float zoom, float x, float y);

  // Connectors.
  int GetInputCount() const { return static_cast<int>(m_inputs.size()); }
  int GetOutputCount() const { return static_cast<int>(m_outputs.size()); }
  // Null when out of range (negative included).
  CInstInput* Input(int i) const {
    return (i >= 0 && i < GetInputCount()) ? m_inputs[i] : nullptr;
  }
  CInstOutput* Output(int i) const {
    return (i >= 0 && i < GetOutputCount()) ? m_outputs[i] : nullptr;
  }

  // Identity.
  CSymbol* GetSymbol() const { return m_pSymbol; }
  // The symbol's type id; 0 without a symbol.
  int GetTypeId() const;
  CInstCustom* GetParent() const { return m_pParent; }
  // A flat plan reads a component's engine through its module, so a move counts as rewiring.
  void SetParent(CInstCustom* parent) {
    m_pParent = parent;
    WiringChanged();
  }
  const std::string& GetCaption() const { return m_caption; }
  void SetCaption(const std::string& caption) { m_caption = caption; }
  int16_t GetListIndex() const { return m_listIndex; }
  void SetListIndex(int index) { m_listIndex = static_cast<int16_t>(index); }

  // Change ids and engine access.
  int NewChangeId();
  static bool IsNewChangeId(int id, int& storedId);
  bool UsesFreshChangeIds();
  int RenewChangeId(int& changeId);
  bool IsInsideMultiSend();
  bool IsSynthDestroying();
  void LockSynth();
  void UnlockSynth();
  // The trigger limit mode: the engine's, or without an engine the application setting's.
  int GetTriggerLimitMode();

  // Sends a trigger on output 0 with a fresh change id.
  void SendTrigger0();
  // Pushes a system-exclusive event (status, channel and data 0, the bytes, port -1) out of
  // output 0 with a fresh change id. The bytes stay the caller's; they live during the push.
  void SendMidiLongMessage(const uint8_t* bytes, uint32_t length);

  // The stream steps of the section feeding input 0, for components that take no part in the
  // build themselves (the engine's Mono Out list). Without an input 0 they throw
  // std::invalid_argument.
  int AllocateInput0Offsets(int passId, int* pNextOffset);
  int CompileInput0(QvWord context, int passId, int stage, uint8_t* code, int* pPos);
  int GetInput0Offset();
  int InitInput0Data(int passId, CSoundProcess* process, int lane);

  // Registration in lists.
  void AddToModuleList();
  void RemoveFromModuleList();
  void AddToSynthList();

  // Process-wide change-id counter used by components without an engine.
  static int& ProcessChangeIdCounter();

  // The only link of output 0 (null unless it has exactly one and no stream bridge) and of
  // inputs 0 and 1 (null unless exactly one), as they were at wiring epoch m_wiringSeen.
  void RefreshSoleLinks();
  CLink* SoleOutput0Link() {
    if (m_wiringSeen != WiringEpoch()) RefreshSoleLinks();
    return m_soleOut0;
  }
  CLink* SoleInputLink(int in) {
    if (m_wiringSeen != WiringEpoch()) RefreshSoleLinks();
    return m_soleIn[in];
  }

  // Fields: first those of a trigger or float hop (beside the vtable pointer, one cache
  // line), then the rest of the component record in its order.
  uint64_t m_wiringSeen = 0;
  CLink* m_soleOut0 = nullptr;
  CLink* m_soleIn[2] = {nullptr, nullptr};
  int32_t m_lastChangeId = -1;
  CInstCustom* m_pParent = nullptr;
  std::vector<CInstInput*> m_inputs;
  std::vector<CInstOutput*> m_outputs;
  CSymbol* m_pSymbol = nullptr;
  std::string m_caption;
  int16_t m_listIndex = -1;
  uint8_t m_x = 0;
  uint8_t m_y = 0;
};

// Maps a concrete type T onto a connector declared generic (Stream 39 / StreamBoolean 44).
int MapGenericInputType(int declared, int T);
int MapGenericOutputType(int declared, int T);

// ------------------------------------------------------------------------------------------
// The module component (CInstCustom) lives with the module subsystem. The component core
// reaches the few module services it needs through these hooks, which the module subsystem
// installs once (SetModuleHooks). Every hook may be left empty: the core then acts as for a
// component outside any module.
struct CModuleHooks {
  // The module as a component (its CInst base).
  CInst* (*AsInst)(CInstCustom* module) = nullptr;
  // The component as a module; null unless it is one (falls back to the engine's hook).
  CInstCustom* (*AsModule)(CInst* component) = nullptr;
  // The module's own engine.
  CSynth* (*GetSynth)(CInstCustom* module) = nullptr;
  // Sets (true) or re-derives (false) the infinite-loop mark on the module and its ancestors.
  void (*UpdateInfiniteLoopFlag)(CInstCustom* module, bool frozen) = nullptr;
  // The contents' link list.
  void (*AddLink)(CInstCustom* module, CLink* link) = nullptr;
  void (*RemoveLink)(CInstCustom* module, CLink* link) = nullptr;
  // The contents' components, by array position.
  int (*GetComponentCount)(CInstCustom* module) = nullptr;
  CInst* (*GetComponentAt)(CInstCustom* module, int index) = nullptr;
  // Appends a component to the contents and stores its list index.
  void (*AddComponent)(CInstCustom* module, CInst* component) = nullptr;
  // The module's list of active components.
  void (*AddToActiveList)(CInstCustom* module, CInst* component) = nullptr;
  void (*RemoveFromActiveList)(CInstCustom* module, CInst* component) = nullptr;
  // The factory through the module (component not yet in the contents); null when refused.
  CInst* (*CreateChildByType)(CSynth* synth, CInstCustom* module, int typeId, int x, int y) = nullptr;
  // The file version the module kept when its own record was read with version 1.
  int (*GetStoredFileVersion)(CInstCustom* module) = nullptr;
  // The module's flags byte (0x02: left out when its parent saves; 0x20: infinite loop).
  uint8_t (*GetFlags)(CInstCustom* module) = nullptr;
};
void SetModuleHooks(const CModuleHooks& hooks);
const CModuleHooks& ModuleHooks();

// Convenience wrappers over the hooks (neutral answers when a hook is missing or module null).
namespace ModuleOps {
CInst* AsInst(CInstCustom* m);
CInstCustom* AsModule(CInst* c);
CSynth* GetSynth(CInstCustom* m);
void UpdateInfiniteLoopFlag(CInstCustom* m, bool frozen);
void AddLink(CInstCustom* m, CLink* link);
void RemoveLink(CInstCustom* m, CLink* link);
int GetComponentCount(CInstCustom* m);
CInst* GetComponentAt(CInstCustom* m, int index);
void AddComponent(CInstCustom* m, CInst* component);
std::string GetCaption(CInstCustom* m);
int GetStoredFileVersion(CInstCustom* m);
uint8_t GetFlags(CInstCustom* m);
}  // namespace ModuleOps

// Application settings the component core reads, and the closing flag: built with their
// defaults on first use and filled from the user's settings ("Display exact floats",
// "Link Curvature", "Default Zoom"; an exported program's header sets the default zoom).
// The running-mode flags and the trigger limit setting are the
// engine's (core/synth.h).
struct CoreAppSettings {
  bool displayExactFloats = false;  // "Display exact floats": "%.8g" instead of "%g"
  float linkCurvature = 0.5f;       // tension of link curves
  float defaultZoom = 8.0f;         // "Default Zoom": pixels per grid square of new modules
  bool appClosing = false;          // while set, CInst::Detach does nothing
};
CoreAppSettings& CoreSettings();

// The window a progress counter shows its position in (a progress bar: a range, then
// positions inside it).
class CProgressWindow {
 public:
  virtual ~CProgressWindow() = default;
  virtual void SetRange32(int low, int high) = 0;
  virtual void SetPos(int position) = 0;
};

// Progress of a schematic load or save with a progress bar. While it is the engine's
// registered counter, every module loaded or saved steps it with a pump and every plain
// component without one.
class CProgressCounter {
 public:
  CProgressCounter() = default;
  // Total as given when it is at least 1, else the modules and components of the engine's
  // tree (plain and inside built-in modules). Registers with the engine.
  CProgressCounter(CSynth* engine, int total);
  // Leaves the engine when it is still registered there.
  ~CProgressCounter();
  CProgressCounter(const CProgressCounter&) = delete;
  CProgressCounter& operator=(const CProgressCounter&) = delete;

  int32_t m_position = 0;
  int32_t m_total = 0;
  int32_t m_step = 0;  // update interval (0: every pumped step)
  bool m_stopped = false;
  CSynth* m_pSynth = nullptr;
  CProgressWindow* m_pProgressBar = nullptr;
  int32_t m_spare = 0;
  // Also told each position the bar is shown (tests, tools).
  void (*m_pfnUpdate)(CProgressCounter* counter, int position) = nullptr;
  // Replaces the message pump (tests).
  void (*m_pfnPump)() = nullptr;

  // Shows the range 0..total and position 0 in the window.
  void AttachWindow(CProgressWindow* window);
  // Position + 1, clamped to the total. Only with pump: repaints and timers run (no input),
  // and the bar shows the position when it is a multiple of the interval or lies within one
  // interval of the total.
  void Step(bool pump);
  // Position = total, shown on the bar.
  void Finish();
  // Unregisters from the engine.
  void Detach();

 private:
  void Show(int position);
};
