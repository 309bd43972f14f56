// The switching Selector (444): the Selector's pulls, pushes, growing inputs and record, and
// for stream types code that switches without a rebuild. Each data input's main-stage code is
// compiled into a piece of a private executable block; the section calls a trampoline that
// calls the selected piece. The trampoline reads its target from a data slot, so a change of
// the index is one 32-bit store and the section keeps running.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "modules/selector.h"

class CInstNSelInSmooth : public CInstNSelIn {
 public:
  CInstNSelInSmooth(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstNSelInSmooth() override;

  void R2L_AllocateOffsets(int changeId, int* pNextOffset, int out) override;
  void R2L_Compile(QvWord context, int changeId, int stage, uint8_t* code, int* pPos, int out) override;
  void R2L_InitData(int changeId, void* record, int out) override;
  void R2L_InitData2(int changeId, CSoundProcess* process, int lane, int out) override;
  void L2R_GetCompileInsts(int changeId, CInstList* list, int in) override;
  void R2L_GetCompileInsts(int changeId, CInstList* list, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  void AdoptInputType(int in) override;
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;
  // The colour of the routing line: output 0's pin colour, else the first data input's,
  // else 0xC8404040.
  uint32_t GetLinkColour();
  void AdoptOutputType(int out) override;

  // Switched-code state of stage index k (1 main, 2 and 3 never built).
  struct Stage {
    uint8_t* trampoline = nullptr;  // mov eax,[slot]; call rax; ret
    uint32_t* slot = nullptr;       // the trampoline's target (low arena data)
    uint8_t* block = nullptr;       // the pieces, ending in ret
    int32_t size = -1;
    std::vector<int32_t> pieces;    // start of each data input's piece in the block
  };
  const Stage& Switched(int k) const { return m_stage[k - 1]; }
  bool SwitchedMode() const;
  // Number of times the pieces were rebuilt (each section build that holds the selector).
  int m_pieceBuilds = 0;

 private:
  void PointAt(int index);
  static std::vector<Stage>& Retired();
  static void FreeRetired();
  void UpdateGenericTypes();
  void ResetWhenBare();
  Stage m_stage[3];
  bool m_calledFromSection = false;
  int32_t m_switchAllocGuard = -1;
  int32_t m_switchInitGuard = -1;
  int32_t m_switchInit2Guard = -1;
  int32_t m_switchInit2Lane = -1;
  int32_t m_switchCompileGuard[4] = {-1, -1, -1, -1};
  int32_t m_switchCollectGuard = -1;
};
