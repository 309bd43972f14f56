// Impulse: a voice source that starts a sound process of its own whose first sample is 1.0;
// one impulse process at a time.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "components/streams/polymono.h"
#include "components/streams/soundprocess.h"
#include "core/dynbase.h"
#include "core/inst_output.h"
#include "core/synth.h"

class CInstDynImpulse : public CInstDynBase2 {
 public:
  CInstDynImpulse(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_codeText = "float freq=1.0;float zero=0.0;movaps xmm0,freq;movaps out0,xmm0;movaps xmm0,zero;movaps freq,xmm0;";
    Recompile();
    if (GetSynth()) GetSynth()->AddVoiceSource(this);
  }
  ~CInstDynImpulse() override {
    if (GetSynth()) GetSynth()->RemoveVoiceSource(this);
    // The running impulse goes with its component (it made the process; nothing else frees it
    // once the engine stops stepping).
    EngineLockGuard lock;
    for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) p->Release(this);
    m_processes.clear();
  }
  std::string GetTypeName() override { return "Impulse"; }
  std::string GetHelpText() override {
    return "Generates an impulse signal. This has a value of one as the first sample and zero for all others";
  }
  // The stream relink: collect the components downstream of the output. The Poly to Mono
  // components among them build their poly routines here, as a voice source's clients do
  // (without that their sections never had code and the impulse was silent). After a reset of
  // the voice sources (the audio starting, a load, an edit that resets the voices) and once
  // after construction, the relink of a running output starts an impulse: the stream's first
  // sample is 1.0.
  void VoiceStreamSetup(int passId, uint8_t* activeBlock) override {
    CInstList list{this};
    for (CInstOutput* o : m_outputs) o->GetCompileInsts(NewChangeId(), &list);
    m_downstream.assign(list.begin() + 1, list.end());
    CSynth* s = GetSynth();
    if (!s || !s->IsAudioRunning()) return;
    for (CInst* c : m_downstream)
      if (auto* pm = dynamic_cast<CInstPolyToMono*>(c)) pm->VoiceStreamSetup(passId, activeBlock);
    if (m_pending) {
      m_pending = false;
      L2R_TriggerId(NewChangeId(), 0);
    }
  }
  // The voice sources are reset: the running impulse ends and the next relink starts one.
  void RefreshVoices() override {
    {
      EngineLockGuard lock;
      for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) p->Release(this);
      m_processes.clear();
    }
    m_active = false;
    m_pending = true;
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (m_active) return;
    m_active = true;
    CSynth* s = GetSynth();
    int size = 0;
    for (CInst* c : m_downstream)
      if (auto* pm = dynamic_cast<CInstPolyToMono*>(c)) size = std::max(size, pm->GetMonoOffset(0));
    auto* p = new CSoundProcess(s, size > 0 ? size : CSoundProcess::kDefaultDataSize);
    p->OccupyLane(0, true);
    p->ReleaseLane(0);
    m_processes.push_back(p);
    p->AddClient(this);
    for (CInst* c : m_downstream)
      if (auto* pm = dynamic_cast<CInstPolyToMono*>(c)) {
        // The init routine and the voice start, then lane 0's start (the code variables'
        // initial values: freq = 1.0), then the process joins the section.
        pm->ProcessInit(NewChangeId(), p);
        pm->LaneStart(NewChangeId(), p, 0);
        pm->AddProcess(p);
      }
  }
  void RemoveListener(void* process) override {
    m_active = false;
    m_processes.erase(std::remove(m_processes.begin(), m_processes.end(), static_cast<CSoundProcess*>(process)),
                      m_processes.end());
  }
  bool Active() const { return m_active; }
  const std::vector<CSoundProcess*>& Processes() const { return m_processes; }

 private:
  bool m_active = false;
  bool m_pending = true;  // the next relink of a running output starts an impulse
  std::vector<CInst*> m_downstream;
  std::vector<CSoundProcess*> m_processes;
};

