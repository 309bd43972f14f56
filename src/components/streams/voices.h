// Voice allocation and voice sources: MIDI to Voices keeps a pool of voices and sends voice
// events (new, attack, update, release) that Voices to Poly places on sound-process lanes.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "components/streams/polymono.h"
#include "core/midievent.h"

// The sustain pedal of a voice allocator (controller 64): note-offs under the pedal are
// parked and end when the pedal goes up; when `repeatEndsParked()` answers true (asked only for
// a note-on under the pedal) a new note-on first ends the parked note-offs of the same note.
struct SustainPedal {
  struct Parked {
    int channel, note, velocity;
  };
  std::vector<Parked> parked;
  bool down = false;

  // on(note, velocity), off(note, velocity) at once, released(note, velocity) at pedal up.
  template <class Repeat, class On, class Off, class Released>
  void Route(const MidiEvent& ev, Repeat repeatEndsParked, On on, Off off, Released released) {
    const int note = ev.data1 & 0x7F, vel = ev.data2;
    if (ev.status == 128 || (ev.status == 144 && ev.data2 == 0)) {
      if (down)
        parked.push_back({ev.channel, note, vel});
      else
        off(note, vel);
    } else if (ev.status == 144) {
      if (down && repeatEndsParked()) {
        std::vector<Parked> keep, now;
        for (auto& p : parked) (p.note == note ? now : keep).push_back(p);
        parked.swap(keep);
        for (auto& p : now) off(p.note, p.velocity);
      }
      on(note, vel);
    } else if (ev.status == 176 && ev.data1 == 64) {
      if (ev.data2 == 127 && !down) {
        down = true;
      } else if (down) {
        down = false;
        while (!parked.empty()) {
          Parked p = parked.front();
          parked.erase(parked.begin());
          released(p.note, p.velocity);
        }
      }
    }
  }
};

// The keys an allocator's player holds when a reset takes their voices (an edit rebuilds the
// streams): struck again, in this order, once the rebuilt section has taken over, so that a held
// note outlives the edit. A key released meanwhile leaves the list.
struct HeldKeys {
  struct Key {
    int note, velocity;
  };
  std::vector<Key> keys;
  void Keep(int note, int velocity) {
    if (note < 0 || note > 127) return;
    for (const Key& k : keys)
      if (k.note == note) return;
    keys.push_back({note, std::clamp(velocity & 0xFF, 1, 127)});
  }
  void Drop(int note) {
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const Key& k) { return k.note == note; }), keys.end());
  }
};

// A voice as its allocator keeps it.
struct VoiceEvent {
  int32_t m_voiceId = 0;
  uint8_t m_note = 0;
  float m_velocity = 0;
  float m_value2 = 0;
  int32_t m_layer = 0;
  uint8_t m_held = 0;
  VoiceEvent* Init(int voiceId, int note, float velocity, float value2, int layer) {
    m_voiceId = voiceId;
    m_note = static_cast<uint8_t>(note);
    m_velocity = velocity;
    m_value2 = value2;
    m_layer = layer;
    m_held = 1;
    return this;
  }
};

class CInstMidiToVoices : public CInst {
 public:
  CInstMidiToVoices(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMidiToVoices() override;
  // Engine lists: joined at Start (and Reattach), left at Stop (and Detach), so that a
  // component deleted in the editor takes no part until the delete is undone.
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "Midi to Voices"; }
  std::string GetHelpText() override { return "Pairs with the Voices to Poly primitive to provide voice managed data"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void L2R_MidiAllNotesOff(QvWord arg, int in) override;
  void VoiceHookE(int voiceId) override;
  std::string R2L_GetString(int changeId, int out, void* extra) override { return m_debug; }
  void ResetVoices();
  // The engine's reset of its allocators: the keys still held are kept to be struck again
  // (StrikeHeldAgain, after the rebuild), then ResetVoices.
  void ResetVoicesKeepingHeld();
  static void StrikeHeldAgain(void* self);
  // The next id of the process-wide counter of this class (first 1).
  static int NextVoiceId();
  const std::vector<VoiceEvent>& Active() const { return m_active; }

 private:
  template <class Allocator>
  friend void KeepHeldKeys(Allocator& m);
  template <class Allocator>
  friend void StrikeKeptKeys(Allocator& m);
  void NoteOn(int note, int velocity);
  void NoteOff(int note, int velocity);
  void SustainedNoteOff(int note, int velocity);
  void GiveBack(size_t index, bool* gaveBack);
  void UpdateDebug();
  // After a voice's end: the debug text and its change notice on the main thread.
  void UpdateDebugOnMainThread();
  bool InBool(int i);
  std::vector<VoiceEvent> m_active;
  uint8_t m_noteDown[128] = {};
  struct Stolen {
    int note, velocity;
  };
  std::vector<Stolen> m_stolen;
  SustainPedal m_pedal;
  HeldKeys m_strikeAgain;
  std::string m_debug;
  std::atomic<bool> m_debugPosted{false};  // an update waits for the main thread
};

class CInstVoicesToPoly : public CInstMidiToPoly {
 public:
  CInstVoicesToPoly(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  std::string GetTypeName() override { return "Voices to Poly"; }
  std::string GetHelpText() override {
    return "Combines with the MIDI to Voices component to generate voice managed Poly signals used to control a "
           "polyphonic synth";
  }
  void L2R_Midi(int, const MidiEvent&, int) override {}
  // Leaves the voice sources without ending its processes (their voices belong to the
  // allocator upstream).
  void Stop() override;
  int R2L_GetOffset(int out) override;
  void R2L_InitData(int passId, void* record, int out) override;
  void R2L_InitData2(int, CSoundProcess*, int, int) override {}
  void L2R_VoiceNew(QvWord changeId, QvWord voiceId, QvWord note, QvWord velocity, QvWord tag, QvWord owner,
                    int in) override;
  void L2R_VoiceAttack(QvWord changeId, QvWord voiceId, QvWord note, QvWord velocity, QvWord tag, int in) override;
  void L2R_VoiceUpdate(QvWord changeId, QvWord voiceId, QvWord note, QvWord velocity, QvWord tag, int in) override;
  void L2R_VoiceRelease(QvWord changeId, QvWord voiceId, QvWord note, QvWord velocity, QvWord tag, int in) override;
  // Partner-host voices: float parameters travel as the bit pattern of a 32-bit float in the
  // low half of their word (FloatWord). A new voice (fine pitch, pan, tag, velocity, owner);
  // a key released; an attack; an update (a MonoHook194 to every client whatever the velocity).
  void VoiceHookA(QvWord changeId, QvWord voiceId, QvWord finePitch, QvWord pan, QvWord tag, QvWord velocity,
                  QvWord owner, int in) override;
  void VoiceHookB(QvWord changeId, QvWord voiceId, int in) override;
  void VoiceHookC(QvWord changeId, QvWord voiceId, QvWord finePitch, QvWord pan, QvWord tag, QvWord velocity,
                  int in) override;
  void VoiceHookD(QvWord changeId, QvWord voiceId, QvWord finePitch, QvWord pan, QvWord tag, QvWord velocity,
                  int in) override;
  // Adds each lane's tag to the debug text.
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  static QvWord FloatWord(float v);
  static float WordFloat(QvWord w);
};

// The layered sister of MIDI to Voices: one voice per matching key/velocity layer, the layer
// index as the voice's tag.
class CInstMidiToMultiVoice : public CInst {
 public:
  CInstMidiToMultiVoice(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMidiToMultiVoice() override;
  // Engine lists: joined at Start (and Reattach), left at Stop (and Detach), so that a
  // component deleted in the editor takes no part until the delete is undone.
  void Start() override;
  void Stop() override;
  void Detach() override;
  void Reattach() override;
  std::string GetTypeName() override { return "Midi to Multi Voice"; }
  std::string GetHelpText() override {
    return "Allows you to define overlapping key or velocity layers and so create potentially multiple voices per "
           "MIDI note";
  }
  void Init() override;
  void L2R_TriggerId(int changeId, int in) override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void L2R_MidiAllNotesOff(QvWord arg, int in) override;
  void VoiceHookE(int voiceId) override;
  std::string R2L_GetString(int, int, void*) override { return m_debug; }
  void SaveProperties(qv::CArchive& ar) override;
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void ResetVoices();
  // As MIDI to Voices: the keys still held are struck again after the rebuild.
  void ResetVoicesKeepingHeld();
  static void StrikeHeldAgain(void* self);
  static int NextVoiceId();
  const std::vector<VoiceEvent>& Active() const { return m_active; }
  std::vector<int> MatchingLayers(int note, int velocity) const;

 private:
  template <class Allocator>
  friend void KeepHeldKeys(Allocator& m);
  template <class Allocator>
  friend void StrikeKeptKeys(Allocator& m);
  void NoteOn(int note, int velocity);
  void NoteOff(int note, int velocity);
  void UpdateDebug();
  void UpdateDebugOnMainThread();
  bool InBool(int i);
  void RecountLayers();
  std::vector<int32_t> m_hiKey, m_loKey, m_hiVel, m_loVel;
  int32_t m_layers = 0;
  std::vector<VoiceEvent> m_active;
  uint8_t m_noteDown[128] = {};
  struct Stolen {
    int note, velocity, tag;
  };
  std::vector<Stolen> m_stolen;
  SustainPedal m_pedal;
  HeldKeys m_strikeAgain;
  std::string m_debug;
  std::atomic<bool> m_debugPosted{false};  // an update waits for the main thread
};
