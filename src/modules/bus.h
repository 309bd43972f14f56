// Buses: Bus Create (134) gathers named channels into one Bus link; Bus Extract (200) takes
// named elements out again, one output per name. A Bus link carries no value of its own:
// every operation crossing it names its element (the bus forms of the pulls and pushes).
// Channel connectors follow the name text; surplus unlinked ones wait in a spare list and
// are never deleted while the component lives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

inline constexpr const char* kNotApplicable = "*not applicable";

// Input 0 takes the name text, inputs from 1 on are the channels, and output 0 is the bus. Name i
// belongs to input i + 1 throughout, so any change to m_names has to be followed by growing and
// relabelling the inputs.
class CInstBusGroup : public CInst {
 public:
  CInstBusGroup(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstBusGroup() override;

  void ParseNames();
  void GrowInputs();
  void TrimInputs();
  void RelabelInputs();
  // Gives the list as last parsed; unlike the pulls it does not parse first, so it is empty before
  // that.
  const CStringArray& Names() const { return m_names; }
  const std::vector<CInstInput*>& Spares() const { return m_spareInputs; }

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void SetPanelSize(float width, float height) override;
  bool HasPanel() override { return true; }
  void Init() override;
  void AdoptInputType(int in) override;
  void AdoptOutputType(int out) override;
  // For allocation, sound initialisation and compile instances an empty name stands for all
  // channels. R2L_BusCompile, R2L_BusInitData and R2L_BusSetInOutType have no such rule and look
  // for channels whose name equals the text.
  void R2L_BusAllocateOffsets(std::string name, int changeId, int* pNextOffset, int out) override;
  void R2L_BusCompile(std::string name, QvWord context, int changeId, int stage, uint8_t* code, int* pPos,
                      int out) override;
  void R2L_BusInitData(std::string name, int changeId, CSoundProcess* process, int lane, int out) override;
  void R2L_InitSound(std::string name, int changeId, void* record, int out) override;
  int R2L_BusGetOffset(std::string name, int out) override;
  // The value pulls answer from the first channel with the name, so a second channel of the same
  // name is not heard.
  float R2L_BusGetFloat(std::string name, int changeId, int out) override;
  int32_t R2L_BusGetInt(std::string name, int changeId, int out) override;
  std::string R2L_BusGetString(std::string name, int changeId, int out) override;
  float* R2L_BusGetArea(std::string name, int changeId, int out) override;
  void* R2L_BusGetArea2(std::string name, int changeId, int out) override;
  void* R2L_BusGetArea3(std::string name, int changeId, int out) override;
  qv::Pen* R2L_BusGetPen(std::string name, int changeId, float zoom, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_GetCompileInsts(int changeId, CInstList* list, int in) override;
  std::string GetTypeName() override { return "Bus Create"; }
  std::string GetHelpText() override;
  // Also reaches the spares, numbered on from the last active input.
  CInstInput* GetInputAt(int in) override;
  void L2R_StreamReLink(int changeId, int in) override;
  void L2R_StreamUpdateOffsets(QvWord arg, int in) override;
  CFloatArray* R2L_BusGetFloatArray(std::string name, int changeId, int out) override;
  CIntArray* R2L_BusGetIntArray(std::string name, int changeId, int out) override;
  CStringArray* R2L_BusGetStringArray(std::string name, int changeId, int out) override;
  void R2L_BusSetInOutType(std::string name, int changeId, int type, int out) override;
  void* R2L_BusGetArea4(std::string name, int changeId, int out) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  void R2L_BusGetNames(int changeId, CStringArray* names, int out) override;
  void R2L_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int out) override;

  CStringArray m_names;
  // Indexed by input number: true for a channel that was asked for by name in the full
  // initialisation m_lastFullInitId. Cleared after the next pass over all channels.
  std::vector<bool> m_initMarks;
  // Body width in unzoomed units, without the margin of 2 that SetPanelSize and GetRect include.
  // LoadProperties and SetPanelSize keep it at 6 or more.
  float m_width = 6.0f;
  int32_t m_lastFullInitId = -1;
  bool m_namesParsed = false;
  // Shared by all channels, so a relink goes along the bus once per change id.
  int32_t m_lastRelinkId = -1;

 private:
  // Lets a call that comes before Init find the names. It only parses: connectors are not added or
  // labelled until one of the methods that grow them runs.
  void EnsureParsed() {
    if (!m_namesParsed) ParseNames();
  }
  // Channel input of the first element with the name (null when none).
  CInstInput* FirstMatch(const std::string& name);
  // Channel inputs of every element with the name, in order.
  std::vector<CInstInput*> AllMatches(const std::string& name);
  CInstInput* NewChannel();
  // Owned here while they wait, and freed by the destructor. The front one is the next to return,
  // so the order must be kept when inserting.
  std::vector<CInstInput*> m_spareInputs;
};

// Input 0 takes the name text, input 1 is the bus, and output k gives the element with name k.
// Unlike the Bus Create there is no shift by one between names and connectors.
class CInstBusEnd : public CInst {
 public:
  CInstBusEnd(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstBusEnd() override;

  // After a change of text these four run in the order they stand here; UpdateOutputs comes last
  // because it labels and types whatever outputs the others have left.
  void ParseNames();
  void GrowOutputs();
  void TrimOutputs();
  void UpdateOutputs();
  const CStringArray& Names() const { return m_names; }

  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void SaveProperties(qv::CArchive& ar) override;
  void SetPanelSize(float width, float height) override;
  bool HasPanel() override { return true; }
  void Init() override;
  void AdoptOutputType(int out) override;
  void R2L_AllocateOffsets(int changeId, int* pNextOffset, int out) override;
  void R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos, int out) override;
  void R2L_InitData(int changeId, void* record, int out) override;
  void R2L_InitData2(int changeId, CSoundProcess* process, int lane, int out) override;
  // Meaningful once R2L_AllocateOffsets has set the base. With a base of 32, output 2 is at 64.
  int R2L_GetOffset(int out) override { return m_baseOffset + 16 * out; }
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  float* R2L_GetArea(int changeId, int out) override;
  uint32_t* R2L_GetColor(int changeId, int out) override;
  qv::Pen* R2L_GetPen(int changeId, float zoom, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_BusTriggerId(std::string name, int changeId, int in) override;
  void L2R_BusGetCompileInsts(std::string name, int changeId, CInstList* list, int in) override;
  std::string GetTypeName() override { return "Bus Extract"; }
  std::string GetHelpText() override;
  CStringArray* R2L_GetStringArray(int changeId, int out) override;
  CIntArray* R2L_GetIntArray(int changeId, int out) override;
  CFloatArray* R2L_GetFloatArray(int changeId, int out) override;
  void L2R_BusReLink(std::string name, int changeId, int in) override;
  void L2R_BusOffsetChange(QvWord arg, std::string name, int in) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  CColourMatrix* R2L_GetColourMatrix(int changeId, int out) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  void R2L_GetCompileInsts(int changeId, CInstList* list, int out) override;
  void* R2L_BusGetElement(std::string name, int changeId, int out) override;

  // Runs parallel to m_names, one change id per element, and is filled with -1 by ParseNames. Its
  // length must follow the names.
  std::vector<int32_t> m_lastTriggerIds;
  CStringArray m_names;
  float m_width = 6.0f;
  // Common to all outputs: the first one asked under a new id reserves the slots for the rest.
  int32_t m_lastAllocId = -1;
  int32_t m_lastTypeId = -1;
  // Start of a block of 16 per output, set anew with each allocation pass.
  int32_t m_baseOffset = 0;
  bool m_namesParsed = false;

 private:
  void EnsureParsed() {
    if (!m_namesParsed) ParseNames();
  }
  // The element name of output k, or null when k is not below the number of names.
  const std::string* NameOf(int k);
  CInstOutput* NewOutput();
  // Surplus outputs without a link, in the order they will return. They are owned here and freed
  // by the destructor.
  std::vector<CInstOutput*> m_spareOutputs;
};
