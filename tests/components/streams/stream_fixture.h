// Fixture of the stream tests: an engine, a test module, catalogue components and a
// stand-in audio output (the section ending in its inputs, run frame by frame).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "catalogue/catalogue.h"
#include "components/streams/soundprocess.h"
#include "core/audioports.h"
#include "core/factory.h"
#include "core/inst_test_util.h"
#include "core/sectionbuild.h"
#include "core/synth.h"

namespace streamtest {

// Output stand-in: inputs are the section's ends; lane `lane` of each is one channel.
class TestOut : public CInst, public IAudioOutputPort {
 public:
  IAudioOutputPort* AudioOutputPort() override { return this; }
  TestOut(CInstCustom* parent, int inputs, int type = ConnType::Mono)
      : CInst(nullptr, parent, nullptr, 0, 0) {
    std::vector<int> ins(size_t(inputs), type);
    m_sym = coretest::KeepSymbol(coretest::MakeSymbol(9999, ins, {}));
    for (int i = 0; i < inputs; ++i) {
      auto* in = new CInstInput(this, 0, 2 * i + 1);
      in->SetPin(m_sym->GetInput(i));
      in->SetIndex(i);
      m_inputs.push_back(in);
    }
  }
  ~TestOut() override {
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
    m_process = static_cast<CSoundProcess*>(m_result.process);
  }
  void ProcessBuffer(float* const* outputs, int outs, int frames) override {
    uint8_t* block = m_process ? m_process->Data() : nullptr;
    for (int f = 0; f < frames; ++f) {
      m_code.RunSample(block, static_cast<uint32_t>(m_counter));
      ++m_counter;
      for (int c = 0; c < outs; ++c) {
        float v = 0;
        if (block && c < int(m_result.endOffsets.size()) && m_code.Ready())
          std::memcpy(&v, block + m_result.endOffsets[c] + 4 * lane, 4);
        if (outputs && outputs[c]) outputs[c][f] = v;
      }
    }
  }
  CSoundProcess* GetSoundProcess() override { return m_process; }
  int64_t SampleCounter() override { return m_counter; }
  int BlockSize() override { return 0; }
  // Four lanes of input i's slot.
  void Lanes(int i, float out[4]) const {
    std::memset(out, 0, 16);
    uint8_t* block = m_process ? m_process->Data() : nullptr;
    if (block && i < int(m_result.endOffsets.size())) std::memcpy(out, block + m_result.endOffsets[i], 16);
  }

  CSymbol* m_sym = nullptr;
  CSectionCode m_code;
  SectionBuildResult m_result;
  CSoundProcess* m_process = nullptr;
  int m_device = 0;
  int64_t m_counter = 0;
  int lane = 0;
};

class StreamFixture : public ::testing::Test {
 public:
  void SetUp() override {
    coretest::EnsureLibrary();
    coretest::InstallTestModuleHooks();
    synth = std::make_unique<CSynth>();
    module = std::make_unique<coretest::TestModule>(synth.get());
  }
  void TearDown() override {
    module.reset();
    synth.reset();
  }
  CInstCustom* M() { return coretest::AsHandle(module.get()); }
  // A value component with one output of connector type `type`, in the test module.
  coretest::ValueComp* Val(int type) {
    static CSymbol* syms[64] = {};
    CSymbol*& sym = syms[type];
    if (!sym) sym = coretest::KeepSymbol(coretest::MakeSymbol(9990 - type, {}, {type}));
    auto* c = new coretest::ValueComp(M(), sym);
    module->AddChild(c);
    return c;
  }
  CInst* Make(int typeId) {
    CInst* c = CreateInstanceByType(nullptr, synth.get(), M(), typeId, 0, 0);
    if (c) module->AddChild(c);
    return c;
  }
  TestOut* MakeOut(int inputs, int type = ConnType::Mono) {
    auto* o = new TestOut(M(), inputs, type);
    module->AddChild(o);
    return o;
  }
  CLink* Link(CInst* from, int out, CInst* to, int in) { return module->Connect(from, out, to, in); }

  std::unique_ptr<CSynth> synth;
  std::unique_ptr<coretest::TestModule> module;
};

// While it lives, the engine has `out` as its ASIO Out and the driver state says running.
struct Running {
  explicit Running(CSynth* s, CInst* out) : synth(s) {
    synth->m_pAsioOut = out;
    CSynth::s_driverState.store(2);
  }
  ~Running() {
    synth->m_pAsioOut = nullptr;
    CSynth::s_driverState.store(0);
  }
  CSynth* synth;
};

}  // namespace streamtest
