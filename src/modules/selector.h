// The Selector (137): input 0 (Int) chooses which of inputs 1.. passes to output 0. One
// unlinked spare input always waits at the bottom; linking to it adds the next one, and
// inputs taken off wait in a pool (never deleted while the component lives) so that undo
// brings them back in place. For stream types its compiled code copies the selected input's
// 16-byte slot into its own, and a change of the index rebuilds the stream code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

// Connector indices are one byte in links: a growing component stops at 256 inputs.
inline constexpr int kMaxGrowingConnectors = 256;

class CInstNSelIn : public CInst {
 public:
  CInstNSelIn(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstNSelIn() override;

  // The selected index; a change of it asks for a repaint of the Selector, unless `drawing`
  // (the picture being drawn shows the index it computes).
  int GetIndex(int changeId, bool drawing = false);
  void AddSpareInput(bool forced);
  void TrimSpareInputs();
  void ApplyStreamType(int changeId, int type);
  bool IsStreamSelector() const;
  const std::vector<CInstInput*>& Pool() const { return m_pool; }

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void AdoptInputType(int in) override;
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
  int R2L_GetOffset(int out) override { return m_dataOffset; }
  int R2L_BusGetOffset(std::string name, int out) override;
  void R2L_AttachView(int changeId, CLink* link, int out) override;
  void R2L_DetachView(int changeId, int out) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  float* R2L_GetArea(int changeId, int out) override;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  qv::Pen* R2L_GetPen(int changeId, float zoom, int out) override;
  CFloatBuffer* R2L_GetGraph(int changeId, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  qv::Font* R2L_GetFont(int changeId, float scale, int out) override;
  CZTBitmap* R2L_GetZTBitmap(int changeId, int out) override;
  qv::StringFormat* R2L_GetStringFormat(int changeId, int out) override;
  float R2L_BusGetFloat(std::string name, int changeId, int out) override;
  int32_t R2L_BusGetInt(std::string name, int changeId, int out) override;
  std::string R2L_BusGetString(std::string name, int changeId, int out) override;
  float* R2L_BusGetArea(std::string name, int changeId, int out) override;
  void* R2L_BusGetArea2(std::string name, int changeId, int out) override;
  qv::Pen* R2L_BusGetPen(std::string name, int changeId, float zoom, int out) override;
  void R2L_Redraw(QvWord arg, int out) override;
  void R2L_RedrawArea(QvWord arg, float* area, int out) override;
  QvWord R2L_PresetChange(float value, void* presetArray, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_BusTriggerId(std::string name, int changeId, int in) override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void L2R_GetCompileInsts(int changeId, CInstList* list, int in) override;
  void L2R_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int in) override;
  void L2R_GetGuiInsts(int changeId, CInstList* list, int in) override;
  void L2R_Mouse(int changeId, CMouseMsg* msg, int in) override;
  void L2R_Draw(int changeId, qv::Graphics* g, float originX, float originY, float zoom, int in, CInst* drawState,
                const float* clip) override;
  bool L2R_HitTest(QvWord flag, int changeId, float x, float y, int in) override;
  std::string GetTypeName() override { return "Selector"; }
  std::string GetHelpText() override;
  bool R2L_GetWndArea(int changeId, float& x, float& y, float& w, float& h, int out) override;
  void L2R_StreamReLink(int changeId, int in) override;
  CBitmapArray* R2L_GetBitmapArray(int changeId, int out) override;
  qv::Bitmap* R2L_GetBitmap(int changeId, int out) override;
  CStringArray* R2L_GetStringArray(int changeId, int out) override;
  CIntArray* R2L_GetIntArray(int changeId, int out) override;
  MemBuffer* R2L_GetMem(int changeId, int out) override;
  CMemArray* R2L_GetMemArray(int changeId, int out) override;
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  float* R2L_GetViewArea(QvWord arg, int out) override;
  CFloatArray* R2L_BusGetFloatArray(std::string name, int changeId, int out) override;
  CIntArray* R2L_BusGetIntArray(std::string name, int changeId, int out) override;
  CStringArray* R2L_BusGetStringArray(std::string name, int changeId, int out) override;
  CInstInput* GetInputToLink(int in) override;
  void R2L_BusSetInOutType(std::string name, int changeId, int type, int out) override;
  CColourMatrix* R2L_GetColourMatrix(int changeId, int out) override;
  void* R2L_BusGetArea4(std::string name, int changeId, int out) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  void R2L_GetCompileInsts(int changeId, CInstList* list, int out) override;
  void L2R_VoiceNew(QvWord, QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;
  void L2R_VoiceAttack(QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;
  void L2R_VoiceUpdate(QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;
  void L2R_VoiceRelease(QvWord, QvWord, QvWord, QvWord, QvWord, int in) override;
  void R2L_BusGetNames(int changeId, CStringArray* names, int out) override;
  void R2L_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int out) override;

  bool m_offsetsAllocated = false;
  int32_t m_lastStreamRelinkId = -1;
  int32_t m_selectorType = 20;
  int32_t m_inputType = 20;
  int32_t m_allocGuard = -1;
  int32_t m_initGuard = -1;
  int32_t m_initLane = 0;
  int32_t m_compileGuard[4] = {-1, -1, -1, -1};
  int32_t m_collectGuard = -1;
  int32_t m_lastIndex = -2;
  int32_t m_dataOffset = 0;
  int32_t m_runningGuard = -1;
  int32_t m_savedType = 20;

 private:
  // Input k + 1 for the index pulled with the change id; null when out of reach.
  CInstInput* Selected(int changeId);
  // Output 0 when the push arrived at the selected input.
  CInstOutput* PassOn(int changeId, int in);
  void ApplyTypes();
  CInstInput* NewInput();
  void TakeInput(CInstInput* in);
  bool LastLinked() const;
  void DrawBody(qv::Graphics* g, float gx, float gy, float z);
  std::vector<CInstInput*> m_pool;
};
