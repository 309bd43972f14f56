// Delays and glide. Delay by One Sample and Delay read their memory in stage 1 and write it in
// stage 3, so they give their output before anything downstream runs and take their input
// after everything upstream ran: both work inside feedback loops. Stream Delay passes its
// input through unchanged. Glide moves its output linearly to a new target, recomputing its
// step on one sample in 128.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/conntype.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {

// Ring blocks of deleted Delay components: the section routines still hold their addresses
// until the next stream build replaces them, so they are freed only during a later build
// (under the engine lock, after the old routines can no longer run).
std::vector<void*>& RetiredRings() {
  static std::vector<void*> v;
  return v;
}

}  // namespace

class CInstDynDelaySample : public CInstDynBase2 {
 public:
  CInstDynDelaySample(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText = "float prev=0.0;stage 3;movaps xmm0,in0;movaps prev,xmm0;stage 1;movaps xmm0,prev;movaps out0,xmm0;";
    Recompile();
  }
  std::string GetTypeName() override { return "Delay by One Sample"; }
  std::string GetHelpText() override { return "Delays a signal by one single sample"; }
};

class CInstDynDelay : public CInstDynBase2 {
 public:
  static constexpr int kRing = 262144;
  // The ring, the write index and the length lie in one block of the low arena: compiled
  // code addresses them absolutely.
  struct Block {
    float ring[kRing];
    int32_t index;
    int32_t length;
  };
  CInstDynDelay(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_block = static_cast<Block*>(qv::exec::AllocData(sizeof(Block)));
    if (!m_block) return;
    std::memset(m_block->ring, 0, sizeof m_block->ring);
    m_block->index = 0;
    m_block->length = 40000;
    const int idx = Addr(&m_block->index), len = Addr(&m_block->length), buf = Addr(m_block->ring);
    char b[160];
    std::string t = "stage 1;";
    auto line = [&](const char* fmt, int v) {
      std::snprintf(b, sizeof b, fmt, v);
      t += b;
    };
    auto address = [&]() {
      line("mov eax,%d;\r\n", idx);
      t += "mov eax,[eax];\r\nand eax,262143;\r\nshl eax,2;\r\n";
      line("add eax,%d;\r\n", buf);
    };
    address();
    t += "fld [eax];\r\nfstp out0[0];\r\n";
    t += "stage 3;";
    address();
    t += "fld in0[0];\r\nfstp [eax];\r\n";
    line("mov eax,%d;\r\n", idx);
    t += "inc [eax];\r\n";
    line("mov eax,%d;\r\n", len);
    t += "push ebx;\r\nmov ebx,[eax];\r\n";
    line("mov eax,%d;\r\n", idx);
    t += "mov eax,[eax];\r\ncmp eax,ebx;\r\njnz end;";
    line("mov eax,%d;\r\n", idx);
    t += "mov [eax],0;\r\nend:pop ebx;\r\n";
    m_codeText = t;
    Recompile();
    AddToSynthList();
  }
  ~CInstDynDelay() override {
    if (m_block) {
      EngineLockGuard lock;
      RetiredRings().push_back(m_block);
    }
  }
  std::string GetTypeName() override { return "Delay"; }
  std::string GetHelpText() override { return "Delays a mono signal by a specified number of samples"; }

  void L2R_TriggerId(int changeId, int in) override {
    if (!GetSynth() || !m_block) return;
    EngineLockGuard lock;
    int n = Input(1) ? Input(1)->GetInt(changeId) : 0;
    m_block->length = std::clamp(n, 1, kRing - 1);
    std::memset(m_block->ring, 0, sizeof m_block->ring);
    m_block->index = 0;
  }
  void Init() override {
    L2R_ReLink(NewChangeId(), 0);
    L2R_TriggerId(NewChangeId(), 1);
  }
  void L2R_ReLink(int changeId, int in) override {
    if (Input(0)) Input(0)->SetInOutType(NewChangeId(), ConnType::Mono);
  }
  void R2L_AllocateOffsets(int passId, int* next, int out) override {
    // A build is running under the engine lock: routines holding retired rings are replaced
    // by it, and retired rings of earlier builds are no longer referenced.
    FreeRetired();
    CInstDynBase2::R2L_AllocateOffsets(passId, next, out);
  }
  void R2L_InitData(int passId, void* record, int out) override {
    CInstDynBase2::R2L_InitData(passId, record, out);
    ClearRing();
  }
  void R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) override {
    CInstDynBase2::R2L_InitData2(passId, process, lane, out);
    ClearRing();
  }
  int32_t Length() const { return m_block ? m_block->length : 0; }
  Block* RingBlock() const { return m_block; }

 private:
  static int Addr(const void* p) { return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }
  void ClearRing() {
    if (m_block) std::memset(m_block->ring, 0, sizeof m_block->ring);
  }
  static void FreeRetired() {
    for (void* p : RetiredRings()) qv::exec::FreeData(p);
    RetiredRings().clear();
  }
  Block* m_block = nullptr;
};

class CInstStreamDelay : public CInstDynBase2 {
 public:
  CInstStreamDelay(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText = "movaps xmm0,in0;movaps out0,xmm0;";
    Recompile();
  }
  std::string GetTypeName() override { return "Stream Delay"; }
  std::string GetHelpText() override { return "Delays a stream by a specified number of samples."; }
  void L2R_TriggerId(int changeId, int in) override {
    if (in == 1 && Input(1)) m_max = Input(1)->GetInt(changeId);
  }
  int32_t m_max = 44100;
};

class CInstGlide : public CInstDynBase2 {
 public:
  CInstGlide(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText =
        "float cnt=0.0;float prevIn=0.0;float step=0.0;float F0=0.0;float F1=1.0;float F128=128.0;"
        "movaps xmm7,out0;\r\nmov eax,ecx;\r\nand eax,127;\r\ncmp eax,0;\r\njnz endCalcStep;\r\n"
        // Reset: a new target while a count runs.
        "movaps xmm0,cnt;movaps xmm1,in0;cmpps xmm1,prevIn,4;movaps xmm2,xmm0;cmpps xmm2,F0,6;andps xmm1,xmm2;"
        // Count: (c - 128) + ((L + 128) - c) on a reset, else c - 128; at least 1.
        "movaps xmm3,xmm0;subps xmm3,F128;movaps xmm4,in1;addps xmm4,F128;subps xmm4,xmm0;andps xmm4,xmm1;"
        "addps xmm3,xmm4;maxps xmm3,F1;movaps cnt,xmm3;"
        // Step: (x - y) / count while the count exceeds 1, else 0 (and the output takes the target).
        "movaps xmm5,in0;subps xmm5,xmm7;divps xmm5,xmm3;movaps xmm6,xmm3;cmpps xmm6,F1,6;andps xmm5,xmm6;"
        "movaps step,xmm5;movaps xmm6,xmm5;cmpps xmm6,F0,0;movaps xmm2,in0;andps xmm2,xmm6;andnps xmm6,xmm7;"
        "orps xmm6,xmm2;movaps xmm7,xmm6;movaps out0,xmm7;movaps xmm0,in0;movaps prevIn,xmm0;"
        "endCalcStep:addps xmm7,step;movaps out0,xmm7;";
    CompileCodeInto(&Slot());
  }
  static CCode*& Slot() {
    static CCode* slot = nullptr;
    return slot;
  }
  void FreeSharedTables() override {
    delete Slot();
    Slot() = nullptr;
  }
  std::string GetTypeName() override { return "Glide"; }
  std::string GetHelpText() override {
    return "Smoothes transitions between values.\nYou can set the transition time in samples";
  }
};

QV_REGISTER_COMPONENT(CInstDynDelaySample, 30);
QV_REGISTER_COMPONENT(CInstDynDelay, 77);
QV_REGISTER_COMPONENT(CInstStreamDelay, 369);
QV_REGISTER_COMPONENT(CInstGlide, 533);
