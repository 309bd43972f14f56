// Sample Position (180) and Timing Info (179): where the audio engine is in time. Sample
// Position's code reads the position word of the active sound process through a pointer
// that every stream build re-points; Timing Info reports the sample rate, a tempo and a
// playing flag and sends each when it changes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"
#include "core/synth.h"
#include "components/streams/soundprocess.h"
#include "platform/runmode.h"
#include "platform/exec/exec.h"

namespace {

// The process-wide position read while no sound process is active: stays 0.0.
float* ZeroPosition() {
  static float* zero = static_cast<float*>(qv::exec::AllocData(16));
  return zero;
}

std::vector<void*>& RetiredSources() {
  static std::vector<void*> v;
  return v;
}

}  // namespace

class CInstSamplePos : public CInstDynBase2 {
 public:
  // What the compiled code reads by address: the source pointer and the offset.
  struct Fields {
    uint32_t source;
    float offset;
  };
  CInstSamplePos(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstDynBase2(c, p, s, x, y) {
    m_fields = static_cast<Fields*>(qv::exec::AllocData(sizeof(Fields)));
    if (m_fields) m_fields->offset = 0.0f;
    if (c) c->AddSamplePosInst(this);
    SamplePositionHook();
    if (c && m_fields) {
      char b[320];
      std::snprintf(b, sizeof b,
                    "mov eax,%d;\r\nmov eax,[eax];\r\nfld [eax];\r\nmov eax,%d;\r\nfld [eax];\r\nfsub;\r\n"
                    "fst out0[0];\r\nfst out0[1];\r\nfst out0[2];\r\nfstp out0[3];\r\n",
                    int(qv::exec::Addr32(&m_fields->source)), int(qv::exec::Addr32(&m_fields->offset)));
      m_codeText = b;
      Recompile();
    }
  }
  ~CInstSamplePos() override {
    if (CSynth* s = GetSynth()) s->RemoveSamplePosInst(this);
    if (m_fields) {
      EngineLockGuard lock;
      if (m_inSection)
        RetiredSources().push_back(m_fields);
      else
        qv::exec::FreeData(m_fields);  // no routine ever read it
    }
  }
  std::string GetTypeName() override { return "Sample Position"; }
  std::string GetHelpText() override {
    return RunningModeFlags::partnerHost ? "Outputs the song's current sample position"
                                         : "Outputs the current song's current sample position when your VST is "
                                           "used within a host";
  }
  // After every stream build: the position word of the active process, else the zero float.
  void SamplePositionHook() override {
    if (!m_fields) return;
    float* src = ZeroPosition();
    if (CSynth* s = GetSynth())
      if (CSoundProcess* p = s->GetActiveSoundProcess())
        if (uint8_t* block = p->Data()) src = reinterpret_cast<float*>(block + kSoundProcessSamplePosition);
    __atomic_store_n(&m_fields->source, qv::exec::Addr32(src), __ATOMIC_RELEASE);
  }
  void L2R_TriggerId(int, int) override {
    if (CSynth* s = GetSynth())
      if (m_fields) m_fields->offset = float(s->m_songStartPosition);
  }
  void Detach() override {
    CInstDynBase2::Detach();
    if (CSynth* s = GetSynth()) {
      s->RemoveSamplePosInst(this);
      if (m_fields) __atomic_store_n(&m_fields->source, qv::exec::Addr32(ZeroPosition()), __ATOMIC_RELEASE);
    }
  }
  void Reattach() override {
    CInstDynBase2::Reattach();
    if (CSynth* s = GetSynth()) {
      s->AddSamplePosInst(this);
      SamplePositionHook();
    }
  }
  void R2L_AllocateOffsets(int passId, int* next, int out) override {
    // A build runs under the engine lock: routines that read retired fields are replaced.
    for (void* f : RetiredSources()) qv::exec::FreeData(f);
    RetiredSources().clear();
    CInstDynBase2::R2L_AllocateOffsets(passId, next, out);
  }
  void R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) override {
    m_inSection = true;
    CInstDynBase2::R2L_Compile(context, passId, stage, code, pPos, out);
  }
  const Fields* GetFields() const { return m_fields; }

 private:
  Fields* m_fields = nullptr;
  bool m_inSection = false;  // its code went into a section routine
};

class CInstTimeInfo : public CInst {
 public:
  static std::vector<CInstTimeInfo*>& List() {
    static std::vector<CInstTimeInfo*> v;
    return v;
  }
  CInstTimeInfo(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInst(c, p, s, x, y) {
    if (c) {
      m_rate = c->GetSampleRate();
      c->AddSampleRateListener(this);
      Join();
    } else {
      m_rate = 44100.0f;
    }
    m_tempo = 120.0f;
    m_playing = false;
    AddToModuleList();
  }
  ~CInstTimeInfo() override {
    if (CSynth* s = GetSynth()) {
      s->RemoveSampleRateListener(this);
      Leave();
    }
    RemoveFromModuleList();
  }
  std::string GetTypeName() override { return "Timing Info"; }
  std::string GetHelpText() override {
    return "Provides information relating to timing and playback when your VST is used inside a host.\nThe BPM "
           "input is provided so that you can test your schematic with a particular tempo value";
  }
  // -1.0 (or the stored value) leaves a float unchanged; -1 leaves playing unchanged.
  void Update(float rate, float tempo, int16_t playing) {
    if (rate != -1.0f && rate != m_rate) {
      m_rate = rate;
      if (Output(0)) Output(0)->Send(NewChangeId());
    }
    if (tempo != -1.0f && tempo != m_tempo) {
      m_tempo = tempo;
      if (Output(1)) Output(1)->Send(NewChangeId());
    }
    if (playing != -1 && (playing > 0) != m_playing) {
      m_playing = playing > 0;
      if (Output(2)) Output(2)->Send(NewChangeId());
    }
  }
  void OnSampleRateChanged() override {
    if (CSynth* s = GetSynth()) Update(s->GetSampleRate(), -1.0f, -1);
  }
  void L2R_TriggerId(int id, int) override {
    if (Input(0)) m_tempo = Input(0)->GetFloat(id);
  }
  float R2L_GetFloat(int, int out) override {
    switch (out) {
      case 0: return m_rate;
      case 1: return m_tempo;
      case 2: return m_playing ? 1.0f : 0.0f;
      default: return 0.0f;
    }
  }
  bool R2L_GetBoolean(int, int out) override { return out == 2 && m_playing; }
  void Start() override {
    if (CSynth* s = GetSynth()) {
      Join();
      // Once in each list, however often it is started.
      s->RemoveSampleRateListener(this);
      s->AddSampleRateListener(this);
      OnSampleRateChanged();
    }
  }
  void Stop() override {
    if (CSynth* s = GetSynth()) {
      Leave();
      s->RemoveSampleRateListener(this);
    }
  }
  float m_tempo = 120.0f;
  float m_rate = 44100.0f;
  bool m_playing = false;

 private:
  void Join() {
    if (std::find(List().begin(), List().end(), this) == List().end()) List().push_back(this);
  }
  void Leave() {
    auto& v = List();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
};

QV_REGISTER_COMPONENT(CInstTimeInfo, 179);
QV_REGISTER_COMPONENT(CInstSamplePos, 180);
