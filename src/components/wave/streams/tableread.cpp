// Wave Table Read (528, and 608 with the same pins): a band-limited oscillator over a table of
// N/2 waves of N samples (Wave Table's layout). Per lane it picks the richest wave whose
// harmonics stay below half the sampling rate, keeps a phase with hard sync, and reads the wave
// with linear interpolation. The table's data address is read through a member in the low
// arena, so a new table of the same N needs no recompilation.
#include <cmath>
#include <cstdio>
#include <string>

#include "components/wave/wavecommon.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {

std::string Lane(const char* fmt, int k) {
  char b[512];
  std::snprintf(b, sizeof b, fmt, k, k, k, k, k, k, k, k, k, k);
  return b;
}

// The code for N samples per wave (a power of two, at least 2).
std::string TableReadText(uint32_t dataSlot, int32_t n, int32_t shift) {
  const std::string N = std::to_string(n), waveMask = std::to_string(n / 2 - 1), sampleMask = std::to_string(n - 1);
  std::string t = "float var=0.0;\r\nfloat one=1.0;\r\nfloat waveIndex=0.0;\r\nfloat mult=" + N +
                  ";\r\nfloat half=-0.5;\r\nfloat h=0.5;\r\nfloat max=" + waveMask +
                  ";\r\nfloat iLower=0.0;\r\nfloat fRest=0.0;\r\nfloat fUpper=0.0;\r\nfloat fLower=0.0;\r\n"
                  "float prev=0.0;\r\n";
  t += "push eax;\r\npush ebx;\r\nmov eax," + std::to_string(dataSlot) +
       ";\r\nmov eax,[eax];\r\ncmp eax,0;\r\njz end;\r\n";
  // Sync: an edge (in3 now, not before) restarts the lane's phase.
  t += "movaps xmm0,prev;\r\nmovaps xmm6,in3;\r\nandnps xmm0,xmm6;\r\nmovaps prev,xmm6;\r\nmovaps xmm7,var;\r\n"
       "andnps xmm0,xmm7;\r\n";
  // Wave: nearest(min(1/f, N/2 - 1) - 0.5), masked, as a byte offset.
  t += "movaps xmm2,in0;\r\nrcpps xmm2,xmm2;\r\nminps xmm2,max;\r\naddps xmm2,half;\r\ncvtps2dq xmm2,xmm2;\r\n"
       "movaps waveIndex,xmm2;\r\n";
  for (int k = 0; k < 4; ++k)
    t += Lane("mov eax,waveIndex[%d];\r\n", k) + "and eax," + waveMask + ";\r\nshl eax," +
         std::to_string(shift + 2) + ";\r\n" + Lane("mov waveIndex[%d],eax;\r\n", k);
  // Phase: var = carried + f / 2, less 1 once when it reaches 1; x = (var + phase) * N.
  t += "movaps xmm3,in0;\r\nmulps xmm3,h;\r\naddps xmm3,xmm0;\r\nmovaps xmm4,xmm3;\r\ncmpps xmm4,one,5;\r\n"
       "andps xmm4,one;\r\nsubps xmm3,xmm4;\r\nmovaps var,xmm3;\r\naddps xmm3,in1;\r\nmulps xmm3,mult;\r\n";
  // iLower = nearest(x); fRest = nearest(x) - x - 0.5.
  t += "cvtps2dq xmm5,xmm3;\r\nmovaps iLower,xmm5;\r\ncvtdq2ps xmm6,xmm5;\r\nsubps xmm6,xmm3;\r\naddps xmm6,half;\r\n"
       "movaps fRest,xmm6;\r\n";
  for (int k = 0; k < 4; ++k)
    t += Lane("mov ebx,waveIndex[%d];\r\n", k) + "mov eax," + std::to_string(dataSlot) +
         ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\nmov ebx,eax;\r\n" + Lane("mov eax,iLower[%d];\r\n", k) +
         "and eax," + sampleMask + ";\r\nshl eax,2;\r\nadd eax,ebx;\r\n" +
         Lane("fld [eax];\r\nfstp fLower[%d];\r\nmov eax,iLower[%d];\r\n", k) + "add eax,1;\r\nand eax," +
         sampleMask + ";\r\nshl eax,2;\r\nadd eax,ebx;\r\n" + Lane("fld [eax];\r\nfstp fUpper[%d];\r\n", k);
  t += "movaps xmm0,fLower;\r\nmovaps xmm1,xmm0;\r\nsubps xmm1,fUpper;\r\nmulps xmm1,fRest;\r\naddps xmm0,xmm1;\r\n"
       "movaps out0,xmm0;\r\nend:\r\npop ebx;\r\npop eax;\r\n";
  return t;
}

std::vector<void*>& Retired() {
  static std::vector<void*> v;
  return v;
}

}  // namespace

class CInstTableReadUser : public CInstDynBase2, public IMemReader {
 public:
  CInstTableReadUser(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_slot = static_cast<uint32_t*>(qv::exec::AllocData(16));
    if (!m_slot) std::fprintf(stderr, "Wave Table Read: no room for the reader's block\n");
    AddToSynthList();
  }
  ~CInstTableReadUser() override {
    m_link.Drop();
    if (!m_slot) return;
    EngineLockGuard lock;
    *m_slot = 0;
    Retired().push_back(m_slot);
  }
  std::string GetTypeName() override { return "Wave Table Read"; }
  std::string GetHelpText() override {
    return "Generates a bandlimited Custom wave using a wave table and linear interpolation";
  }
  void Init() override { TakeTable(NewChangeId()); }
  void AdoptInputType(int in) override {
    if (in == 2) TakeTable(NewChangeId());
    if (in == 3) Init();
  }
  void L2R_TriggerId(int id, int in) override {
    if (in == 2) TakeTable(id);
  }
  void Detach() override {
    m_detached = true;
    CInstDynBase2::Detach();
    EngineLockGuard lock;
    m_link.Drop();
    if (m_slot) *m_slot = 0;
  }
  void Reattach() override {
    m_detached = false;
    CInstDynBase2::Reattach();
    TakeTable(NewChangeId());
  }
  void ForgetMem(MemBuffer* mem) override {
    if (m_link.Forget(mem) && m_slot) *m_slot = 0;
  }
  void R2L_AllocateOffsets(int passId, int* next, int out) override {
    for (void* p : Retired()) qv::exec::FreeData(p);
    Retired().clear();
    CInstDynBase2::R2L_AllocateOffsets(passId, next, out);
  }
  int32_t TableSamples() const { return m_tableSamples; }
  uint32_t DataSlot() const { return m_slot ? *m_slot : 0; }

 private:
  void TakeTable(int id) {
    if (m_detached) return;
    CInstInput* in = Input(2);
    MemBuffer* mem = in ? in->GetMem(id) : nullptr;
    if (mem == m_link.Mem()) return;
    CSynth* synth = GetSynth();
    if (synth) LockEngine();
    m_link.Take(mem);
    if (m_slot) *m_slot = 0;
    int32_t n = 0;
    if (mem && mem->m_pData && mem->m_size > 0) n = 2 * int32_t(std::sqrt(double(mem->m_size) * 0.125));
    // Below 2 samples per wave both masks would be -1: held as no table.
    if (n >= 2 && m_slot) {
      int32_t shift = 0;
      while ((n >> shift) > 1) ++shift;
      if (n != m_tableSamples) {
        m_tableSamples = n;
        m_codeText = TableReadText(qv::exec::Addr32(m_slot), n, shift);
        Recompile();
        if (synth) synth->RebuildStreams(true);
      }
      *m_slot = qv::exec::Addr32(mem->m_pData);
    }
    if (synth) UnlockEngine();
  }
  uint32_t* m_slot = nullptr;
  MemReaderLink m_link{this};
  int32_t m_tableSamples = 0;
  bool m_detached = false;
};
QV_REGISTER_COMPONENT(CInstTableReadUser, 528, 608);
