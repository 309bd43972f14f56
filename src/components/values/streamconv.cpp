// Float array and stream conversions: Float Array to Poly (a table looked up per voice lane
// by a poly integer stream), Poly to Graph (the first 2048 samples of a poly stream) and Mono
// to Graph (a mono stream recorded into a circular buffer, offered as 512 floats). Their
// per-sample code is assembly text compiled by the stream base; every address in it (the
// table, the field holding its address, the buffers, the position) lies in the executable
// arena below 2 GB, and every lane write is one 32-bit store.
#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/conntype.h"
#include "components/values/pinops.h"
#include "components/values/streamconv.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

using values::SendOn;

namespace {
std::string Num(uint32_t v) { return std::to_string(v); }
}  // namespace

namespace values {

std::string GraphToPolyCode(uint32_t tableFieldAddress) {
  std::string t = "push ebx;\r\n";
  for (int lane = 0; lane < 4; ++lane) {
    const std::string l = std::to_string(lane);
    t += "mov eax,in1[" + l + "];\r\nand eax,2047;\r\nshl eax,2;\r\nmov ebx,eax;\r\nmov eax," + Num(tableFieldAddress) +
         ";\r\nmov eax,[eax];\r\nadd eax,ebx;\r\nfld [eax];\r\nfstp out0[" + l + "];\r\n";
  }
  return t + "pop ebx;\r\n";
}

std::string PolyToGraphCode(uint32_t bufferAddress) {
  return "float counter=0.0;\r\nfloat index=0.0;\r\nfloat constOne=1.0;\r\nfloat size=2048;\r\n"
         "movaps xmm0,in0;\r\nmovaps out0,xmm0;\r\n"
         "fld counter[0];\r\nfistp index[0];\r\nmov eax,index[0];\r\nshl eax,4;\r\nadd eax," +
         Num(bufferAddress) +
         ";\r\nfld in0[0];\r\nfstp [eax];\r\n"
         "movaps xmm1,counter;\r\naddps xmm1,constOne;\r\nminps xmm1,size;\r\nmovaps counter,xmm1;\r\n";
}

std::string MonoToGraphCode(uint32_t positionAddress, uint32_t bufferAddress, uint32_t wrapAddress) {
  const std::string pos = Num(positionAddress);
  return "mov eax," + pos + ";\r\nmov eax,[eax];\r\nand eax,2047;\r\nshl eax,2;\r\nadd eax," + Num(bufferAddress) +
         ";\r\nfld in0[0];\r\nfstp [eax];\r\n"
         "mov eax," + pos + ";\r\ninc [eax];\r\n"
         "push ebx;\r\nmov ebx,[eax];\r\nmov eax," + Num(wrapAddress) + ";\r\nmov eax,[eax];\r\ncmp eax,ebx;\r\n"
         "jnz end;\r\nmov eax," + pos + ";\r\nmov [eax],0;\r\nend:\r\npop ebx;\r\n"
         "movaps xmm0,in0;\r\nmovaps out0,xmm0;\r\n";
}

// The blocks a component's routine addresses: the audio thread may run that routine until the
// next stream build, so they go to the engine's retire list (freed at once without an engine).
static void RetireBlocks(CInst* owner, std::initializer_list<void*> blocks) {
  CSynth* s = owner ? owner->GetSynth() : nullptr;
  for (void* b : blocks) {
    if (!b) continue;
    if (s)
      s->RetireDataBlock(b);
    else
      qv::exec::FreeData(b);
  }
}

}  // namespace values

// ---- Float Array to Poly

class CInstGraphToPoly : public CInstDynBase2 {
 public:
  static constexpr int kTableSize = 2048;
  CInstGraphToPoly(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstDynBase2(s, p, sym, x, y) {
    m_table = static_cast<float*>(qv::exec::AllocData(kTableSize * sizeof(float)));
    m_tableField = static_cast<uint32_t*>(qv::exec::AllocData(16));
    if (m_table && m_tableField) {
      *m_tableField = qv::exec::Addr32(m_table);
      m_codeText = values::GraphToPolyCode(qv::exec::Addr32(m_tableField));
      Recompile();
    }
    AddToSynthList();
  }
  ~CInstGraphToPoly() override {
    values::RetireBlocks(this, {m_table, m_tableField});
  }
  void Init() override { Fill(); }
  void L2R_TriggerId(int, int) override { Fill(); }
  void R2L_SetInOutType(int changeId, int type, int) override {
    if (changeId == m_typePushId) return;
    m_typePushId = changeId;
    if (CInstInput* in = Input(1)) in->SetInOutType(changeId, type);
  }
  std::string GetTypeName() override { return "Float Array to Poly"; }
  std::string GetHelpText() override {
    return "Creates a poly signal which consists of values extracted from a float array. The values are extracted "
           "using a poly int signal as an index";
  }
  const float* Table() const { return m_table; }

 private:
  void Fill() {
    CInstInput* in = Input(0);
    CFloatArray* a = in ? in->GetFloatArray(NewChangeId()) : nullptr;
    if (!a || !m_table) return;
    const size_t n = std::min(a->size(), size_t(kTableSize));
    for (size_t k = 0; k < n; ++k) m_table[k] = (*a)[k];  // 32-bit stores; the audio thread reads them
  }
  float* m_table = nullptr;
  uint32_t* m_tableField = nullptr;
  int32_t m_typePushId = -1;
};

// ---- Poly to Graph

class CInstPolyToGraph : public CInstDynBase2 {
 public:
  static constexpr int kSamples = 2048;
  CInstPolyToGraph(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstDynBase2(s, p, sym, x, y) {
    // 2048 sample slots of four lanes, and the spare slot every later sample goes to.
    m_buffer = static_cast<float*>(qv::exec::AllocData((kSamples + 2) * 4 * sizeof(float)));
    if (m_buffer) {
      m_codeText = values::PolyToGraphCode(qv::exec::Addr32(m_buffer));
      Recompile();
    }
    AddToSynthList();
  }
  ~CInstPolyToGraph() override { values::RetireBlocks(this, {m_buffer}); }
  void L2R_TriggerId(int, int in) override {
    if (in == 1) SendOn(this, 1, NewChangeId());
  }
  CFloatArray* R2L_GetFloatArray(int, int) override {
    m_result.assign(kSamples, 0.0f);
    if (m_buffer)
      for (int i = 0; i < kSamples; ++i) m_result[size_t(i)] = m_buffer[i * 4];
    return &m_result;
  }
  void L2R_ReLink(int changeId, int in) override {
    CInstDynBase2::L2R_ReLink(changeId, in);
    if (CInstInput* i0 = Input(0)) i0->SetInOutType(NewChangeId(), ConnType::Poly);
  }
  void Init() override {
    if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
  }
  std::string GetTypeName() override { return "Poly to Graph"; }
  std::string GetHelpText() override {
    return "Takes only the first 2048 samples from a poly signal and puts them in a float array";
  }

 private:
  float* m_buffer = nullptr;
  CFloatArray m_result;
};

// ---- Mono to Graph

class CInstMonoToGraph : public CInstDynBase2 {
 public:
  static constexpr int kBuffer = 16384;
  static constexpr int kResult = 512;
  CInstMonoToGraph(CSynth* s, CInstCustom* p, CSymbol* sym, int x, int y) : CInstDynBase2(s, p, sym, x, y) {
    m_buffer = static_cast<float*>(qv::exec::AllocData(kBuffer * sizeof(float)));
    m_words = static_cast<int32_t*>(qv::exec::AllocData(16));  // position, wrap length
    if (m_buffer && m_words) {
      m_words[0] = 0;
      m_words[1] = 1024;
      m_codeText = values::MonoToGraphCode(qv::exec::Addr32(&m_words[0]), qv::exec::Addr32(m_buffer),
                                           qv::exec::Addr32(&m_words[1]));
      Recompile();
    }
    AddToSynthList();
  }
  ~CInstMonoToGraph() override {
    values::RetireBlocks(this, {m_buffer, m_words});
  }
  CFloatArray* R2L_GetFloatArray(int, int) override {
    m_result.assign(kResult, 0.0f);
    if (!m_buffer) return &m_result;
    if (GetSynth()) {
      EngineLockGuard lock;
      std::memcpy(m_result.data(), m_buffer, kResult * sizeof(float));
    } else {
      std::memcpy(m_result.data(), m_buffer, kResult * sizeof(float));
    }
    return &m_result;
  }
  void L2R_ReLink(int changeId, int in) override {
    CInstDynBase2::L2R_ReLink(changeId, in);
    if (CInstInput* i0 = Input(0)) i0->SetInOutType(NewChangeId(), ConnType::Mono);
  }
  void Init() override {
    if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
  }
  std::string GetTypeName() override { return "Mono to Graph"; }
  std::string GetHelpText() override {
    return "Creates a graph from a mono signal. Use this to look at a signal on a display";
  }
  int32_t Position() const { return m_words ? m_words[0] : 0; }

 private:
  float* m_buffer = nullptr;
  int32_t* m_words = nullptr;
  CFloatArray m_result;
};

QV_REGISTER_COMPONENT(CInstGraphToPoly, 184);
QV_REGISTER_COMPONENT(CInstPolyToGraph, 177);
QV_REGISTER_COMPONENT(CInstMonoToGraph, 159);
