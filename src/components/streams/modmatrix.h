// Matrix (541): routes stream inputs to stream outputs as a text of index pairs says; each
// output carries the sum of the inputs routed to it. It writes its routing as raw SSE code
// into the section. One unlinked data input and one unlinked output wait at the end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

// Keeps a text input at connector 0, data inputs after it and a spare at the end of both sides.
// The text is turned into two mirrored route tables which the stream passes read; pass guards,
// slot offsets and trimmed connectors are held here between calls.
class CInstModMatrix : public CInst {
 public:
  CInstModMatrix(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstModMatrix() override;

  std::string GetTypeName() override { return "Matrix"; }
  std::string GetHelpText() override;
  void L2R_TriggerId(int changeId, int in) override;
  void AdoptInputType(int in) override;
  void AdoptOutputType(int out) override;
  CInstInput* GetInputToLink(int in) override;
  CInstOutput* GetOutputToLink(int out) override;
  void R2L_SetInOutType(int changeId, int type, int out) override;
  void R2L_AllocateOffsets(int changeId, int* pNextOffset, int out) override;
  int R2L_GetOffset(int out) override;
  void L2R_GetCompileInsts(int changeId, CInstList* list, int in) override;
  void R2L_GetCompileInsts(int changeId, CInstList* list, int out) override;
  bool L2R_AmIRunning(QvWord arg, int in) override;
  void R2L_InitData(int changeId, void* record, int out) override;
  void R2L_InitData2(int changeId, CSoundProcess* process, int lane, int out) override;
  void R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos, int out) override;
  void L2R_StreamReLink(int changeId, int in) override;
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override;

  void ResetRoutes();
  void ParseConnections(const std::string& text);
  void RefreshConnections(int changeId);
  void AddSpareConnectors(bool force);
  void TrimSpareConnectors();
  void SetStreamConnectorTypes();
  uint32_t GetLinkColour();

  // Set by ResetRoutes and cleared once ParseConnections is through. Allocation and drawing
  // reparse when they find it set.
  bool m_parsePending = true;
  // The text last taken over, kept to tell a real change from a repeated trigger and to be saved.
  std::string m_text;
  // Row k lists the outputs fed by data input k. m_outSources holds the same pairs seen from the
  // output; the two are filled together and must stay in step.
  std::vector<std::vector<int32_t>> m_inRoutes;
  std::vector<std::vector<int32_t>> m_outSources;
  // Byte offsets into the section's data block, one per output with the spare included, replaced
  // on each allocation pass.
  std::vector<int32_t> m_outOffsets;
  // Set once slots have been given out; before that a new text needs no relink.
  bool m_allocated = false;
  int32_t m_lastRelink = -1;
  int32_t m_outType = 20, m_inType = 20;
  // Ids of the last pass handled, compared to stop a second arrival of the same pass.
  int32_t m_allocGuard = -1, m_init2Guard = -1, m_init2Lane = -1;
  int32_t m_compileGuard[4] = {-1, -1, -1, -1};
  int32_t m_collectGuard = -1, m_runningGuard = -1;
  int32_t m_storedType = 20;
  // Connectors trimmed from the end, in connector order. The matrix owns them until
  // AddSpareConnectors moves them back.
  std::vector<CInstInput*> m_inPool;
  std::vector<CInstOutput*> m_outPool;

 private:
  bool StreamMode() const;
  CInstInput* NewInput(int type);
  CInstOutput* NewOutput(int type);
  void Append(CInstInput* in, int type);
  void Append(CInstOutput* out, int type);
  bool Feeds(int dataInput) const;
};
