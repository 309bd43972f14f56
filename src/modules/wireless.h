// Wireless links: a wireless output (401; 419 acts one module level higher, for its parent
// module) serves the matching wireless inputs (402) in the modules below it without drawn
// links. Matching is by connector data type and label (the caption), byte for byte.
//
// A wireless input behaves like an input connector whose links are its bound outputs: with
// one it passes every request to that output's input 0; with several it combines them as an
// input connector combines links; with none it answers like an unlinked connector. Pushes
// reaching a wireless output go on along output 0 of every bound input.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/inst.h"

struct InputMergeRecord;
class CInstWirelessIn;

// Element slots of a wireless input whose bus is fed by several outputs.
struct WirelessBusMergeRecord {
  std::vector<int32_t> offsets;
  std::vector<std::string> names;
  std::string initName;
  int32_t initChangeId = -1;
  int32_t allocChangeId = -1;
  int32_t compileChangeId[4] = {-1, -1, -1, -1};
};

// Declaration flags of a wireless connector.
enum WirelessFlags : uint8_t { kWirelessDeclared = 1, kWirelessStream = 2, kWirelessBoolStream = 4 };

inline constexpr int kWirelessOutType = 401;
inline constexpr int kModuleWirelessOutType = 419;
inline constexpr int kWirelessInType = 402;
// Order index a wireless input starts with until a View rebind numbers it.
inline constexpr int16_t kWirelessUnorderedIndex = 32767;

// Stream-kind tests shared by both classes (t: the connector's current type).
bool WirelessIsStreamKind(uint8_t flags, int t);
bool WirelessIsBoolKind(uint8_t flags, int t);
bool WirelessIsDeclaredStream(uint8_t flags, int t);
bool WirelessIsDeclaredBool(uint8_t flags, int t);

class CInstWirelessOut : public CInst {
 public:
  CInstWirelessOut(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstWirelessOut() override;

  virtual bool IsModuleWirelessOut() { return GetTypeId() == kModuleWirelessOutType; }

  // ---- Matching and binding
  int InputType();
  bool Matches(int type, const std::string& label);
  bool MatchesIn(CInstWirelessIn* in);
  bool MatchesOut(CInstWirelessOut* other);
  bool BindIfMatch(CInstWirelessIn* in);
  bool InsertBinding(CInstWirelessIn* in, int orderIndex);
  void RemoveBinding(CInstWirelessIn* in);
  void UnbindAll();
  void Rebind();
  void ResolveBindings();
  void CollectBoundInputs(CInstList& out) const;
  bool IsLastBinding(CInstWirelessIn* in) const;
  void MoveBinding(CInstWirelessIn* in, int position);
  void SortBindings();
  void RenumberBindings();
  // The module bindings are searched from and saved relative to (null without one).
  CInstCustom* ScopeModule();
  const std::vector<CInstWirelessIn*>& BoundInputs() const { return m_bound; }
  bool HasSavedPaths() const { return m_savedPaths != nullptr; }

  // ---- CInst
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void Init() override;
  void AdoptInputType(int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_BusTriggerId(std::string name, int changeId, int in) override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void L2R_MidiAllNotesOff(QvWord arg, int in) override;
  void L2R_GetCompileInsts(int changeId, CInstList* list, int in) override;
  void L2R_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int in) override;
  void L2R_GetGuiInsts(int changeId, CInstList* list, int in) override;
  void L2R_GetPresetInsts(CInstList* list, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  void L2R_TriggerId2(QvWord a, QvWord b, QvWord c, int in) override;
  void L2R_SetVstParameter(int a, int b, float value, int in) override;
  void L2R_SetNProgs(int count, int in) override;
  void L2R_SetCurrentProg(int prog, int in, int force) override;
  void L2R_SetNProgs2(QvWord visitor, int in) override;
  void L2R_SaveCurrentProg(int in) override;
  void L2R_SetLock(int lock, int in) override;
  CParseRule* L2R_GetRule(QvWord arg, int in) override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override;
  std::string GetHelpText() override;
  CInst* Duplicate(CInstCustom* target) override;
  bool IsInputTemplate(int in) override;
  void SetInputType(int in, int type) override;
  bool IsOutputBorder(QvWord) override { return true; }
  void L2R_StreamReLink(int changeId, int in) override;
  void L2R_StreamUpdateOffsets(QvWord arg, int in) override;
  void Stop() override;
  void Start() override;
  void L2R_ReLink(int changeId, int in) override;
  void L2R_BusReLink(std::string name, int changeId, int in) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  bool IsWirelessOut() override { return true; }
  void L2R_GetWirelessOuts(int changeId, CInstList* list, int in) override;
  bool IsInputStream(int in) override;
  bool IsInputStreamBoolean(int in) override;
  int L2R_GetMouseCursor(int changeId, int in, float x, float y) override;
  void L2R_ViewAreaChanged(QvWord arg, int in) override;
  void L2R_RelinkInLinksChanged(int changeId, int in) override;
  void ReInit() override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  void L2R_VoiceNew(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;
  void L2R_VoiceAttack(QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;
  void L2R_VoiceUpdate(QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;
  void L2R_VoiceRelease(QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;

  std::vector<CInstWirelessIn*> m_bound;
  std::unique_ptr<std::vector<std::vector<int32_t>>> m_savedPaths;
  int32_t m_lastWirelessChangeId = -1;
  uint8_t m_flags = 0;

 private:
  void DrawAntenna(qv::Graphics* g, float px, float py, float z);
  template <class F>
  void EachOutput(F f);
  bool m_listed = false;
};

class CInstWirelessIn : public CInst {
 public:
  CInstWirelessIn(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstWirelessIn() override;

  int OutputType();
  bool Matches(int type, const std::string& label);
  bool MatchesOut(CInstWirelessOut* out);
  bool AddBinding(CInstWirelessOut* out);
  void RemoveOutput(CInstWirelessOut* out);
  void ClearBindings() { m_boundOuts.clear(); }
  bool IsFirstBinding(CInstWirelessIn* in) const { return in && in->m_order == 0; }
  bool IsStreamOutput();
  InputMergeRecord* EnsureMergeRecord();
  WirelessBusMergeRecord* EnsureBusMergeRecord();
  const std::vector<CInstWirelessOut*>& BoundOutputs() const { return m_boundOuts; }

  // ---- CInst
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void AdoptOutputType(int out) override;
  void R2L_AllocateOffsets(int changeId, int* pNextOffset, int out) override;
  void R2L_BusAllocateOffsets(std::string name, int changeId, int* pNextOffset, int out) override;
  void R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos, int out) override;
  void R2L_BusCompile(std::string name, QvWord context, int changeId, int stage, uint8_t* code, int* pPos,
                      int out) override;
  void R2L_InitData(int changeId, void* record, int out) override;
  void R2L_InitData2(int changeId, CSoundProcess* process, int lane, int out) override;
  void R2L_BusInitData(std::string name, int changeId, CSoundProcess* process, int lane, int out) override;
  void R2L_InitSound(std::string name, int changeId, void* record, int out) override;
  int R2L_GetOffset(int out) override;
  int R2L_BusGetOffset(std::string name, int out) override;
  void R2L_AttachView(int changeId, CLink* link, int out) override;
  void R2L_DetachView(int changeId, int out) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  float* R2L_GetArea(int changeId, int out) override;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  qv::Pen* R2L_GetPen(int changeId, float zoom, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  qv::Font* R2L_GetFont(int changeId, float scale, int out) override;
  CZTBitmap* R2L_GetZTBitmap(int changeId, int out) override;
  qv::StringFormat* R2L_GetStringFormat(int changeId, int out) override;
  CFloatBuffer* R2L_GetGraph(int changeId, int out) override;
  float R2L_BusGetFloat(std::string name, int changeId, int out) override;
  int32_t R2L_BusGetInt(std::string name, int changeId, int out) override;
  std::string R2L_BusGetString(std::string name, int changeId, int out) override;
  float* R2L_BusGetArea(std::string name, int changeId, int out) override;
  void* R2L_BusGetArea2(std::string name, int changeId, int out) override;
  void* R2L_BusGetArea3(std::string name, int changeId, int out) override;
  qv::Pen* R2L_BusGetPen(std::string name, int changeId, float zoom, int out) override;
  bool R2L_GetVstCanDo(QvWord a, std::string query, int out) override;
  CInstCustom* R2L_GetInstCustom(int changeId, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  QvWord R2L_PresetChange(float value, void* presetArray, int out) override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "Wireless Input"; }
  std::string GetHelpText() override;
  CInst* Duplicate(CInstCustom* target) override;
  bool IsOutputTemplate(int out) override;
  void SetOutputType(int out, int type) override;
  bool IsInputBorder(QvWord) override { return true; }
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  CBitmapArray* R2L_GetBitmapArray(int changeId, int out) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override;
  CStringArray* R2L_GetStringArray(int changeId, int out) override;
  CIntArray* R2L_GetIntArray(int changeId, int out) override;
  MemBuffer* R2L_GetMem(int changeId, int out) override;
  CMemArray* R2L_GetMemArray(int changeId, int out) override;
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override;
  void Stop() override;
  void Start() override;
  void L2R_ReLink(int changeId, int in) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  bool IsWirelessIn() override { return true; }
  bool IsOutputStream(int out) override;
  bool IsOutputStreamBoolean(int out) override;
  float* R2L_GetViewArea(QvWord arg, int out) override;
  void ReInit() override;
  CFloatArray* R2L_BusGetFloatArray(std::string name, int changeId, int out) override;
  CIntArray* R2L_BusGetIntArray(std::string name, int changeId, int out) override;
  CStringArray* R2L_BusGetStringArray(std::string name, int changeId, int out) override;
  void R2L_BusSetInOutType(std::string name, int changeId, int type, int out) override;
  CColourMatrix* R2L_GetColourMatrix(int changeId, int out) override;
  void* R2L_BusGetArea4(std::string name, int changeId, int out) override;
  void R2L_BusGetNames(int changeId, CStringArray* names, int out) override;
  void R2L_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int out) override;

  std::unique_ptr<WirelessBusMergeRecord> m_busMerge;
  std::unique_ptr<InputMergeRecord> m_merge;
  int16_t m_order = kWirelessUnorderedIndex;
  int32_t m_lastRelinkId = -1;
  std::vector<CInstWirelessOut*> m_boundOuts;
  uint8_t m_flags = 0;

 private:
  CInstInput* FirstSource();
  void FinalOutputType(int type);
  void DrawAntenna(qv::Graphics* g, float px, float py, float z);
};

// The module-tree side of the binding rules (the search, the rebinding after edits).
namespace wireless {

// Binds `out` to the matching inputs below `module` (start on the output's scope module).
void MatchAndBind(CInstCustom* module, CInstWirelessOut* out);
// The outputs of the nearest level at or above `module` that match `out` or (type, label);
// found outputs are put at the front of `result`.
void FindWirelessOutputs(CInstCustom* module, CInstWirelessOut* out, std::vector<CInstWirelessOut*>& result,
                         int prevType, const std::string& prevLabel);
// The outputs that may serve `in`, climbing to the root.
void FindWirelessOutputsForInput(CInstCustom* module, CInstWirelessIn* in, std::vector<CInstWirelessOut*>& result,
                                 int prevType, const std::string& prevLabel);
// Rebinding after component `c` of `module` was edited (previous connector type and label).
void RebindWireless(CInstCustom* module, CInst* c, int prevType, const std::string& prevLabel);
// Every wireless output of the subtree (and of the enabled automatic panels) rebinds.
void RebindWirelessOutputs(CInstCustom* module);
// The wireless output and input of a module's enabled automatic panels (null otherwise).
CInstWirelessOut* AutoGuiOut(CInstCustom* m);
CInstWirelessIn* AutoGuiIn(CInstCustom* m);
CInstWirelessOut* AutoPropsOut(CInstCustom* m);

}  // namespace wireless
