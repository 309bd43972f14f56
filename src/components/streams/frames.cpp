// Frame streams: per lane a buffer of 256 floats, addressed through the lane-0 pointer of the
// frame output (lane k's buffer lies 1024 k bytes after lane 0's). Poly to Frame and Frame to
// Poly move samples at position counter mod 256; the generators fill whole frames once every
// 256 samples from ordinary code.
#include <cmath>
#include <cstring>
#include <string>

#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/sectionbuild.h"
#include "compiler/code.h"
#include "platform/exec/exec.h"
#include "components/streams/soundprocess.h"

namespace {

// The lane-0 buffer of the frame whose pointers lie at `offset` of the block; null when the
// pointer is 0 (not yet initialised) or the offset is outside the block.
const float* FrameAt(uint8_t* block, int offset) {
  if (!block || offset < 0) return nullptr;
  uint32_t p = 0;
  std::memcpy(&p, block + offset, 4);
  return p ? static_cast<const float*>(qv::exec::FromAddr32(p)) : nullptr;
}

}  // namespace

class CInstPolyToFrame : public CInstDynBase2, public IFrameLanes {
 public:
  CInstPolyToFrame(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    // The write is skipped while the lane-0 pointer is still 0.
    m_codeText =
        "mov eax,out0[0];cmp eax,0;jz skipw;"
        "mov eax,ecx;and eax,255;shl eax,2;add eax,out0[0];fld in0[0];fstp [eax];add eax,1024;fld in0[1];"
        "fstp [eax];add eax,1024;fld in0[2];fstp [eax];add eax,1024;fld in0[3];fstp [eax];skipw:";
    Recompile();
  }
  std::string GetTypeName() override { return "Poly to Frame converter"; }
  void R2L_AllocateOffsets(int passId, int* pNextOffset, int out) override {
    if (m_allocGuard == passId || !pNextOffset) return;
    m_allocGuard = passId;
    m_outOffsets.clear();
    for (int i = 0; i < GetOutputCount(); ++i) {
      if (m_pCode) m_pCode->SetVarAddress("out" + std::to_string(i), *pNextOffset);
      m_outOffsets.push_back(*pNextOffset);
      *pNextOffset += CInstFrameBase::kFrameAreaSize;
    }
    for (CInstInput* in : m_inputs) in->AllocateOffsets(passId, pNextOffset);
    for (int i = 0; i < GetInputCount(); ++i)
      if (m_pCode) m_pCode->SetVarAddress("in" + std::to_string(i), m_inputs[size_t(i)]->GetOffset());
    if (m_pCode) m_pCode->PatchTableReferences();
  }
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override {
    if (m_init2Guard == passId && m_laneGuard == lane) return;
    m_init2Guard = passId;
    m_laneGuard = lane;
    for (CInstInput* in : m_inputs) in->InitData2(passId, process, lane);
    if (process) PointFrameLanes(m_outOffsets, process->Data(), process->DataSize(), lane);
  }
  void R2L_InitData(int passId, void* record, int out) override {
    CInstDynBase2::R2L_InitData(passId, record, out);
    Register(record, this);
  }
  void InitVoiceLane(uint8_t* block, int dataSize, int lane) override {
    PointFrameLanes(m_outOffsets, block, dataSize, lane);
  }
};

class CInstFrameToPoly : public CInstDynBase2 {
 public:
  CInstFrameToPoly(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText =
        "mov eax,in0[0];cmp eax,0;jz skip2;mov eax,ecx;and eax,255;shl eax,2;add eax,in0[0];fld [eax];"
        "fstp out0[0];add eax,1024;fld [eax];fstp out0[1];add eax,1024;fld [eax];fstp out0[2];add eax,1024;"
        "fld [eax];fstp out0[3];skip2:";
    Recompile();
  }
  std::string GetTypeName() override { return "Frame to Poly converter"; }
};

// Frames Sine (all active lanes) and Frames Triangle (lane 0, whatever its voice state; its
// output is the same sine).
template <bool AllLanes>
class CInstFrameOsc : public CInstFrameBase {
 public:
  CInstFrameOsc(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstFrameBase(c, p, s, x, y) {}
  std::string GetTypeName() override { return AllLanes ? "Frames Sine" : "Frames Triangle"; }
  void AllocateFrameData(int* pNextOffset) override {
    m_phaseOffset = *pNextOffset;
    *pNextOffset += 16;
  }
  void InitFrameLane(uint8_t* block, int lane) override {
    if (block && m_phaseOffset >= 0 && lane >= 0 && lane < 4) reinterpret_cast<float*>(block + m_phaseOffset)[lane] = 0.0f;
  }
  void ProcessFrame() override {
    uint8_t* block = CurrentFrameData();
    if (!block || m_phaseOffset < 0 || m_outOffsets.empty()) return;
    float* out = const_cast<float*>(FrameAt(block, m_outOffsets[0]));
    if (!out) return;
    // A missing input frame (pointer 0) reads as zeros.
    const float* freq = FrameAt(block, Input(0) ? Input(0)->GetOffset() : -1);
    const float* phaseIn = FrameAt(block, Input(1) ? Input(1)->GetOffset() : -1);
    float* phase = reinterpret_cast<float*>(block + m_phaseOffset);
    const int lanes = AllLanes ? 4 : 1;
    for (int l = 0; l < lanes; ++l) {
      if (AllLanes && reinterpret_cast<const int32_t*>(block + kSoundProcessVoiceActive)[l] == 0) continue;
      for (int i = 0; i < 256; ++i) {
        const float f = freq ? freq[256 * l + i] : 0.0f;
        const float ph = phaseIn ? phaseIn[256 * l + i] : 0.0f;
        out[256 * l + i] = static_cast<float>(std::sin(2.0 * M_PI * double(phase[l] + ph)));
        phase[l] = phase[l] + f;
      }
    }
  }

 private:
  int m_phaseOffset = -1;
};

class CInstFrameSine : public CInstFrameOsc<true> {
 public:
  using CInstFrameOsc::CInstFrameOsc;
};
class CInstFrameTriangle : public CInstFrameOsc<false> {
 public:
  using CInstFrameOsc::CInstFrameOsc;
};

QV_REGISTER_COMPONENT(CInstPolyToFrame, 153);
QV_REGISTER_COMPONENT(CInstFrameToPoly, 151);
QV_REGISTER_COMPONENT(CInstFrameSine, 152);
QV_REGISTER_COMPONENT(CInstFrameTriangle, 161);
