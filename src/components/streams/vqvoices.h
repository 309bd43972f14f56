// Partner-host voices: the partner host triggers, releases and kills voices with a block of
// voice parameters and wants to hear when a voice has ended. CInstVQVoices keeps the voice
// list, the stack of held (stolen) voices, the lane bookkeeping and the host notices;
// CInstVQMultiVoices (Multi Voices, 1019) makes one sub-voice per matching key/velocity layer.
//
// Voice events go out on output 0 with the record's 32-bit id as the voice (the id a sound
// process keeps in its lane table): new VoiceHookA (id, note, value B, value C, velocity,
// source), release VoiceHookB (id), retrigger VoiceHookC and update VoiceHookD (id, note,
// value B, value C, velocity); note and value B are float bit patterns, an update with
// velocity 0 is a fast release. A receiver that gives a voice a lane answers AttachProcess.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/inst.h"

class CSoundProcess;
struct VQHostVoice;

struct VQVoice {
  int32_t hostTag = 0;
  const uint8_t* params = nullptr;  // the host's parameter block (owned by the host)
  int32_t state = 1;                // 1 playing, -1 released, -2 ended
  CSoundProcess* process = nullptr;
  int16_t lane = 0;
  int32_t id = 0;
  // Multi Voices only.
  int32_t layerTag = 0;
  VQHostVoice* parent = nullptr;
};

// One host trigger that produced at least one sub-voice; its address is the host's handle.
struct VQHostVoice {
  std::vector<VQVoice*> subs;
  int32_t count = 0;
  bool released = false;
  int32_t hostTag = 0;
};

// Values read from a host parameter block (32-bit floats at bytes 8, 20, 24, 28).
struct VQParams {
  float initialPitch = 0, valueB = 0, volume = 0, cents = 0;
  float note = 0;
  int velocity = 0;
  static VQParams From(const uint8_t* block);
};

class CInstVQVoices : public CInst {
 public:
  using HostVoiceCallback = void (*)(void* context, int32_t hostTag, int32_t flag);
  CInstVQVoices(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstVQVoices() override;

  void Init() override;
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  void RemoveListener(void* process) override;
  // A sound-process lane finished: the voice with that id.
  void VoiceHookE(int voiceId) override;

  std::string GetTypeName() override { return "Voices"; }
  std::string GetHelpText() override { return "Voice events received from Orvell"; }

  // The partner host's requests (Voices, 486): a voice for a parameter block (null when no
  // receiver gave it a lane), its release, and its removal without notice or event.
  VQVoice* TriggerVoice(const uint8_t* params, int32_t hostTag);
  void ReleaseVoice(VQVoice* v);
  void KillVoice(VQVoice* v);
  void AttachProcess(CSoundProcess* process, int lane, int32_t voiceId);
  virtual void KillAllVoices();
  void ReportEndedVoices();
  virtual void OnLaneFinished(VQVoice* v) { v->state = -2; }
  // The host's voice callback; null means no service (nothing is told).
  void SetHostCallback(HostVoiceCallback fn, void* context) {
    m_hostCallback = fn;
    m_hostContext = context;
  }
  const std::vector<VQVoice*>& Voices() const { return m_voices; }
  const std::vector<VQVoice*>& Held() const { return m_held; }
  VQVoice* FindVoice(int32_t id) const;

 protected:
  void TellHost(int32_t tag, int32_t flag);
  VQVoice* NewVoice(const uint8_t* params, int32_t hostTag);
  void SendNew(VQVoice* v, float note, float valueB, int valueC, int velocity);
  void SendRelease(VQVoice* v);
  void SendRetrigger(VQVoice* v, float note, float valueB, int valueC, int velocity);
  void SendUpdate(VQVoice* v, float note, float valueB, int valueC, int velocity);
  // `to` takes `from`'s process and lane and its place in the lane table.
  void HandOver(VQVoice* from, VQVoice* to);
  void Unlist(VQVoice* v);
  bool InputFlag(int in);
  HostVoiceCallback m_hostCallback = nullptr;
  void* m_hostContext = nullptr;
  std::vector<VQVoice*> m_voices;  // oldest first
  std::vector<VQVoice*> m_held;    // stack: last is the most recently held
};

class CInstVQMultiVoices : public CInstVQVoices {
 public:
  CInstVQMultiVoices(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstVQMultiVoices() override;
  std::string GetTypeName() override { return "Multi Voices"; }
  std::string GetHelpText() override {
    return "Allows you to define overlapping key or velocity layers and so create potentially multiple voices per "
           "Orv Voice note from Orvell";
  }
  void Init() override;
  void L2R_TriggerId(int changeId, int in) override;
  void OnLaneFinished(VQVoice* v) override { EndSubVoice(v); }
  void KillAllVoices() override;

  VQHostVoice* TriggerVoice(const uint8_t* params, int32_t hostTag);
  void ReleaseVoice(VQHostVoice* record);
  void Kill(VQHostVoice* record);
  std::vector<int> MatchLayers(float note, float velocity) const;

  std::vector<int32_t> m_loKey, m_hiKey, m_loVel, m_hiVel;
  int32_t m_layerCount = 0;

 private:
  void EndSubVoice(VQVoice* v);
  bool Flag(int input);
  std::vector<VQHostVoice*> m_records;  // host-voice records alive
};
