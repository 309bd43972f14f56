// Down-sample (368): everything upstream of its input runs twice per outer sample; the
// output takes the value of the second run. It writes its instructions straight into the
// stage-1 buffer around the upstream code:
//   push eax; mov eax,2; L: push eax; <upstream stage 1>; pop eax; dec eax; cmp eax,0;
//   jne L; pop eax; movaps xmm0,[ebp+in]; movaps [ebp+out],xmm0
// On x86-64, 0x48 is a REX prefix, so dec eax is emitted as FF C8 and the jump back spans
// 15 bytes beyond the upstream code.
#include <cstring>

#include "core/codesink.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"

class CInstOSdown : public CInstDynBase2 {
 public:
  using CInstDynBase2::CInstDynBase2;
  std::string GetTypeName() override { return "Down-sample"; }
  std::string GetHelpText() override { return "Use when down-sampling from an oversampled section of the schematic"; }

  // Bytes of its own in stage 1: 1 + 5 + 1 before the loop body, 1 + 2 + 5 + 6 + 1 + 7 + 7 after.
  static constexpr int kHead = 7, kTail = 29;

  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override {
    if (stage < 0 || stage > 3 || m_stageGuard[stage] == passId) return;
    m_stageGuard[stage] = passId;
    CInstInput* in = Input(0);
    if (stage != 1) {
      if (in) in->Compile(context, passId, stage, code, pPos);
      return;
    }
    const int32_t inOffset = in ? in->GetOffset() : 0;
    const int32_t outOffset = m_outOffsets.empty() ? 0 : m_outOffsets[0];
    const uint8_t head[kHead] = {0x50, 0xB8, 0x02, 0x00, 0x00, 0x00, 0x50};
    EmitCode(context, code, pPos, head, kHead);
    const int loop = *pPos - 1;  // the second push eax
    if (in) in->Compile(context, passId, stage, code, pPos);
    uint8_t tail[kTail] = {0x58, 0xFF, 0xC8, 0x3D, 0, 0, 0, 0, 0x0F, 0x85, 0, 0, 0, 0, 0x58,
                           0x0F, 0x28, 0x85, 0, 0, 0, 0, 0x0F, 0x29, 0x85, 0, 0, 0, 0};
    const int32_t rel = loop - (*pPos + 14);  // from the end of jne to the loop start
    std::memcpy(tail + 10, &rel, 4);
    std::memcpy(tail + 18, &inOffset, 4);
    std::memcpy(tail + 25, &outOffset, 4);
    EmitCode(context, code, pPos, tail, kTail);
  }

  int R2L_GetCodeSize(int stage, QvWord arg, int out) override {
    if (stage < 0 || stage > 3) return 0;
    const int passId = static_cast<int>(arg);
    if (m_stageGuard[stage] == passId) return 0;
    m_stageGuard[stage] = passId;
    int n = Input(0) ? Input(0)->GetCodeSize(stage, arg) : 0;
    return stage == 1 ? n + kHead + kTail : n;
  }
};

QV_REGISTER_COMPONENT(CInstOSdown, 368);
