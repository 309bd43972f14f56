// Test stand-in of the ASIO Out component (type 160) for the render test: two Mono inputs
// whose section it builds, lane 0 of each input written to output channels 0 and 1; device
// 0 selected from the start. The real ASIO Out comes with the audio components.
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "components/streams/soundprocess.h"
#include "core/audioports.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/sectionbuild.h"
#include "core/synth.h"

namespace {

CSymbInput* MonoPin() {
  static CSymbInput pin = [] {
    CSymbInput p;
    p.m_dataType = ConnType::Mono;
    return p;
  }();
  return &pin;
}

}  // namespace

class CInstStandInAsioOut : public CInst, public IAudioOutputPort {
 public:
  CInstStandInAsioOut(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {
    for (int i = 0; i < 2; ++i) {
      auto* in = new CInstInput(this, 0, 2 * i + 1);
      in->SetPin(MonoPin());
      in->SetIndex(i);
      m_inputs.push_back(in);
    }
    if (CSynth* e = GetSynth()) e->m_pAsioOut = this;
  }
  ~CInstStandInAsioOut() override {
    if (CSynth* e = GetSynth())
      if (e->m_pAsioOut == this) e->m_pAsioOut = nullptr;
    if (m_process) m_process->Release(nullptr);
  }
  // A running output lies downstream of whatever feeds it.
  bool L2R_AmIRunning(QvWord, int) override { return m_device >= 0; }
  int SelectedDevice() override { return m_device; }
  void SelectDevice(int d) override { m_device = d; }
  void Deselect() override { m_device = -1; }
  void CompileSection(int passId) override {
    if (m_process) m_process->Release(nullptr);
    m_process = nullptr;
    SectionBuildArgs a;
    a.synth = GetSynth();
    a.passId = passId;
    for (CInstInput* in : m_inputs) a.ends.push_back({in, nullptr});
    a.code = &m_code;
    m_result = BuildSection(a);
    m_process = m_result.process;
  }
  void ProcessBuffer(float* const* outputs, int outs, int frames) override {
    uint8_t* block = m_process ? m_process->Data() : nullptr;
    for (int f = 0; f < frames; ++f) {
      m_code.RunSample(block, static_cast<uint32_t>(m_counter++));
      for (int ch = 0; ch < outs; ++ch) {
        float v = 0;
        if (block && m_code.Ready() && ch < int(m_result.endOffsets.size()))
          std::memcpy(&v, block + m_result.endOffsets[ch], 4);
        if (outputs && outputs[ch]) outputs[ch][f] = v;
      }
    }
    if (CSynth* e = GetSynth()) e->ProcessFreedSoundProcesses(frames);
  }
  CSoundProcess* GetSoundProcess() override { return m_process; }
  int64_t SampleCounter() override { return m_counter; }
  int BlockSize() override { return 0; }

 private:
  CSectionCode m_code;
  SectionBuildResult m_result;
  CSoundProcess* m_process = nullptr;
  int m_device = 0;
  int64_t m_counter = 0;
};

QV_REGISTER_COMPONENT(CInstStandInAsioOut, 160);
