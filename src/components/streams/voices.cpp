#include "components/streams/voices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/audiomail.h"
#include "core/factory.h"
#include "platform/archive.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"
#include "core/synth.h"

// ------------------------------------------------------------------------------------------
// MIDI to Voices

namespace {
std::atomic<int>& VoiceCounter() {
  static std::atomic<int> c{1};
  return c;
}

// An allocator that goes leaves the engine's list, and processes outlive their voices' owner:
// they must not tell it about ended voices.
void LeaveEngine(CInst* allocator) {
  CSynth* s = allocator->GetSynth();
  if (!s) return;
  s->RemoveVoiceAllocator(allocator);
  s->ForgetBuildStandby(allocator);
  EngineLockGuard lock;
  for (CInst* c : s->m_voiceSources)
    if (auto* src = dynamic_cast<CInstMidiToPoly*>(c)) src->ForgetOwner(allocator);
}

// Stop: the allocator's voices end and it leaves the engine's list until it starts again.
// Out of the schematic no note-off reaches it: the keys kept to be struck again are forgotten.
template <class Allocator>
void StopAllocator(Allocator* a, HeldKeys* strikeAgain) {
  strikeAgain->keys.clear();
  CSynth* s = a->GetSynth();
  if (!s) return;
  s->ForgetBuildStandby(static_cast<CInst*>(a));
  {
    EngineLockGuard lock;
    a->ResetVoices();
  }
  s->RemoveVoiceAllocator(a);
}
}  // namespace

int CInstMidiToVoices::NextVoiceId() { return VoiceCounter().fetch_add(1); }

CInstMidiToVoices::CInstMidiToVoices(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  if (CSynth* s = GetSynth()) s->AddVoiceAllocator(this);
}

CInstMidiToVoices::~CInstMidiToVoices() {
  LeaveEngine(this);
  audiomail::Forget(this);
}

void CInstMidiToVoices::Start() {
  if (CSynth* s = GetSynth()) s->AddVoiceAllocator(this);
}

void CInstMidiToVoices::Stop() { StopAllocator(this, &m_strikeAgain); }

void CInstMidiToVoices::Detach() {
  CInst::Detach();
  Stop();
}

void CInstMidiToVoices::Reattach() {
  CInst::Reattach();
  Start();
}

bool CInstMidiToVoices::InBool(int i) { return Input(i) && Input(i)->GetBoolean(NewChangeId()); }

void CInstMidiToVoices::ResetVoices() {
  m_active.clear();
  m_stolen.clear();
  std::fill(std::begin(m_noteDown), std::end(m_noteDown), 0);
}

// Both allocators keep the keys still down before a reset: stolen keys first, then the voiced
// ones in pool order; struck again in this order, the pool ends as it was (the voiced keys
// last, a stolen key held again when Hold is on). The caller holds the engine lock.
template <class Allocator>
void KeepHeldKeys(Allocator& m) {
  for (const auto& st : m.m_stolen)
    if (m.m_noteDown[st.note & 0x7F]) m.m_strikeAgain.Keep(st.note, st.velocity);
  for (const VoiceEvent& v : m.m_active)
    if (m.m_noteDown[v.m_note & 0x7F]) m.m_strikeAgain.Keep(v.m_note, static_cast<int>(v.m_velocity));
}

template <class Allocator>
void StrikeKeptKeys(Allocator& m) {
  EngineLockGuard lock;
  std::vector<HeldKeys::Key> keys;
  keys.swap(m.m_strikeAgain.keys);
  for (const HeldKeys::Key& k : keys) m.NoteOn(k.note, k.velocity);
}

void CInstMidiToVoices::ResetVoicesKeepingHeld() {
  EngineLockGuard lock;  // MIDI may come meanwhile (the reset at an update's end runs unlocked)
  KeepHeldKeys(*this);
  ResetVoices();
}

void CInstMidiToVoices::StrikeHeldAgain(void* self) { StrikeKeptKeys(*static_cast<CInstMidiToVoices*>(self)); }

void CInstMidiToVoices::UpdateDebug() {
  std::string t;
  char b[64];
  if (!m_stolen.empty()) {
    t += "***** Stolen ***** \r\n";
    for (auto& s : m_stolen) {
      std::snprintf(b, sizeof b, "note=%d\r\n", s.note);
      t += b;
    }
  }
  t += "***** Voices ***** \r\n";
  for (auto& v : m_active) {
    std::snprintf(b, sizeof b, "id=%d note=%d\r\n", v.m_voiceId, v.m_note);
    t += b;
  }
  if (t != m_debug) {
    m_debug = t;
    if (Output(0)) Output(0)->Send(NewChangeId());
  }
}

void CInstMidiToVoices::L2R_Midi(int changeId, const MidiEvent& ev, int in) {
  EngineLockGuard lock;
  m_pedal.Route(
      ev, [this] { return InBool(6); }, [this](int n, int v) { NoteOn(n, v); }, [this](int n, int v) { NoteOff(n, v); },
      [this](int n, int v) { SustainedNoteOff(n, v); });
}

void CInstMidiToVoices::NoteOn(int note, int velocity) {
  m_noteDown[note] = 1;
  uint32_t max = 1000000;
  if (Input(1) && Input(1)->GetLinkCount() > 0) max = static_cast<uint32_t>(Input(1)->GetInt(NewChangeId()));
  bool noRpt = InBool(5), noSus = InBool(6);
  std::vector<int> same;
  for (auto& v : m_active)
    if (v.m_note == note) same.push_back(v.m_voiceId);
  bool full = m_active.size() >= max;
  if ((noRpt || (m_pedal.down && noSus)) && !same.empty() && (!full || (m_active.front().m_note != note)))
    for (int id : same) Output(0)->VoiceUpdate(NewChangeId(), id, note, 0, 0);
  if (m_active.size() < max) {
    VoiceEvent v;
    v.Init(NextVoiceId(), note, float(velocity), 0.0f, 0);
    m_active.push_back(v);
    Output(0)->VoiceNew(NewChangeId(), v.m_voiceId, note, velocity, 0, reinterpret_cast<QvWord>(this));
  } else if (!m_active.empty()) {
    VoiceEvent v = m_active.front();
    m_active.erase(m_active.begin());
    int oldNote = v.m_note, oldVel = static_cast<int>(v.m_velocity) & 0xFF;
    v.m_note = static_cast<uint8_t>(note);
    m_active.push_back(v);
    if (m_noteDown[oldNote] && InBool(2)) m_stolen.push_back({oldNote, oldVel});
    if (InBool(3))
      Output(0)->VoiceAttack(NewChangeId(), v.m_voiceId, note, velocity, 0);
    else
      Output(0)->VoiceUpdate(NewChangeId(), v.m_voiceId, note, velocity, 0);
  }
  UpdateDebug();
}

// Gives the voice at index back to the last stolen note; it moves to the front.
void CInstMidiToVoices::GiveBack(size_t index, bool* gaveBack) {
  Stolen st = m_stolen.back();
  m_stolen.pop_back();
  VoiceEvent v = m_active[index];
  m_active.erase(m_active.begin() + long(index));
  v.m_note = static_cast<uint8_t>(st.note);
  m_active.insert(m_active.begin(), v);
  if (InBool(4))
    Output(0)->VoiceAttack(NewChangeId(), v.m_voiceId, st.note, st.velocity, 0);
  else
    Output(0)->VoiceUpdate(NewChangeId(), v.m_voiceId, st.note, st.velocity, 0);
  *gaveBack = true;
}

void CInstMidiToVoices::NoteOff(int note, int velocity) {
  m_noteDown[note] = 0;
  m_strikeAgain.Drop(note);
  m_stolen.erase(std::remove_if(m_stolen.begin(), m_stolen.end(), [&](const Stolen& s) { return s.note == note; }),
                 m_stolen.end());
  std::vector<int> ids;
  for (auto& v : m_active)
    if (v.m_note == note) ids.push_back(v.m_voiceId);
  for (int id : ids) {
    auto it = std::find_if(m_active.begin(), m_active.end(), [&](const VoiceEvent& v) { return v.m_voiceId == id; });
    if (it == m_active.end()) continue;
    if (m_stolen.empty()) {
      Output(0)->VoiceRelease(NewChangeId(), id, note, velocity, 0);
    } else {
      bool b;
      GiveBack(size_t(it - m_active.begin()), &b);
    }
  }
  UpdateDebug();
}

void CInstMidiToVoices::SustainedNoteOff(int note, int velocity) {
  m_strikeAgain.Drop(note);
  std::vector<int> ids;
  for (auto& v : m_active)
    if (v.m_note == note && v.m_held) ids.push_back(v.m_voiceId);
  if (ids.size() == 1) m_noteDown[note] = 0;
  for (int id : ids) {
    auto it = std::find_if(m_active.begin(), m_active.end(), [&](const VoiceEvent& v) { return v.m_voiceId == id; });
    if (it == m_active.end()) continue;
    if (m_stolen.empty()) {
      Output(0)->VoiceRelease(NewChangeId(), id, note, velocity, 0);
      it->m_held = 0;
    } else {
      bool b;
      GiveBack(size_t(it - m_active.begin()), &b);
    }
  }
  UpdateDebug();
}

void CInstMidiToVoices::L2R_MidiAllNotesOff(QvWord, int) {
  EngineLockGuard lock;
  for (auto& v : m_active) Output(0)->VoiceRelease(NewChangeId(), v.m_voiceId, v.m_note, 0, 0);
  m_stolen.clear();
  m_strikeAgain.keys.clear();
  std::fill(std::begin(m_noteDown), std::end(m_noteDown), 0);
  UpdateDebug();
}

void CInstMidiToVoices::VoiceHookE(int voiceId) {
  EngineLockGuard lock;
  auto it = std::find_if(m_active.begin(), m_active.end(), [&](const VoiceEvent& v) { return v.m_voiceId == voiceId; });
  if (it != m_active.end()) m_active.erase(it);
  UpdateDebugOnMainThread();
}

// Voices end in the audio thread's buffer step: the record leaves the pool at once (the next
// note finds the voice free), while the text, which allocates, and the change notice, which
// starts an event wave, follow on the main thread, once for all the ends meanwhile.
template <class C, void (C::*Update)(), std::atomic<bool> C::*Posted>
void UpdateOnMainThread(C* self) {
  if (audiomail::OnMainThread()) {
    (self->*Update)();
    return;
  }
  if ((self->*Posted).exchange(true)) return;
  auto run = [](void* o, const void*) {
    auto* c = static_cast<C*>(o);
    EngineLockGuard lock;
    c->*Posted = false;
    (c->*Update)();
  };
  if (!audiomail::Post(run, self)) {
    self->*Posted = false;
    (self->*Update)();
  }
}

void CInstMidiToVoices::UpdateDebugOnMainThread() {
  UpdateOnMainThread<CInstMidiToVoices, &CInstMidiToVoices::UpdateDebug, &CInstMidiToVoices::m_debugPosted>(this);
}

// ------------------------------------------------------------------------------------------
// Voices to Poly

CInstVoicesToPoly::CInstVoicesToPoly(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstMidiToPoly(context, parent, symbol, x, y) {}

void CInstVoicesToPoly::Stop() {
  if (CSynth* s = GetSynth()) s->RemoveVoiceSource(this);
  m_clients.clear();
}

int CInstVoicesToPoly::R2L_GetOffset(int out) {
  if (out == 4) return kSoundProcessTriggerCounter;
  if (out >= 0 && out < static_cast<int>(m_outOffsets.size())) return m_outOffsets[out];
  char b[128];
  std::snprintf(b, sizeof b, "CInstVoicesToPoly::R2L_GetOffset> m_outOffsets.GetSize()=%d outIndex=%d",
                static_cast<int>(m_outOffsets.size()), out);
  EngineMessageBox(b);
  return -1;
}

void CInstVoicesToPoly::R2L_InitData(int passId, void* record, int out) {
  auto* r = static_cast<VoiceInitRecord*>(record);
  if (!r || m_outOffsets.size() < 7) return;
  const int outs[6] = {0, 1, 2, 3, 5, 6};
  for (int i = 0; i < 6; ++i) r->offsets[i] = m_outOffsets[outs[i]];
}

void CInstVoicesToPoly::L2R_VoiceNew(QvWord, QvWord voiceId, QvWord note, QvWord velocity, QvWord tag, QvWord owner,
                                     int) {
  if (m_clients.empty()) return;
  EngineLockGuard lock;
  PlaceVoice(int(voiceId), int(note) & 0xFF, int(velocity) & 0xFF, int(tag), reinterpret_cast<CInst*>(owner));
}

void CInstVoicesToPoly::L2R_VoiceAttack(QvWord, QvWord voiceId, QvWord note, QvWord velocity, QvWord tag, int) {
  EngineLockGuard lock;
  for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) {
    int lane = p->FindLaneByVoice(int(voiceId));
    if (lane < 0) continue;
    p->StartLane(lane, int(note), int(velocity), int(tag), 0, 0);
    for (CInstPolyToMono* c : m_clients) c->LaneAttack(NewChangeId(), p, lane);
  }
}

void CInstVoicesToPoly::L2R_VoiceUpdate(QvWord, QvWord voiceId, QvWord note, QvWord velocity, QvWord tag, int) {
  EngineLockGuard lock;
  for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) {
    int lane = p->FindLaneByVoice(int(voiceId));
    if (lane < 0) continue;
    p->UpdateLane(lane, int(note), int(velocity) & 0xFF, int(tag), 0, 0);
    if ((int(velocity) & 0xFF) != 0)
      for (CInstPolyToMono* c : m_clients) c->LaneAttack(NewChangeId(), p, lane);
  }
}

void CInstVoicesToPoly::L2R_VoiceRelease(QvWord, QvWord voiceId, QvWord note, QvWord, QvWord, int) {
  EngineLockGuard lock;
  for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) {
    int lane = p->FindLaneByVoice(int(voiceId));
    if (lane < 0) continue;
    for (CInstPolyToMono* c : m_clients) c->LaneReleased(p, lane);
    p->m_note[lane] = static_cast<int16_t>(int(note) & 0xFF);
    p->ReleaseLane(lane);
  }
}

QvWord CInstVoicesToPoly::FloatWord(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return static_cast<QvWord>(bits);
}

float CInstVoicesToPoly::WordFloat(QvWord w) {
  const uint32_t bits = static_cast<uint32_t>(w);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

void CInstVoicesToPoly::VoiceHookA(QvWord, QvWord voiceId, QvWord finePitch, QvWord pan, QvWord tag, QvWord velocity,
                                   QvWord owner, int) {
  if (m_clients.empty()) return;
  EngineLockGuard lock;
  PlaceFloatVoice(int(voiceId), WordFloat(finePitch), WordFloat(pan), int(velocity) & 0xFF, int(tag),
                  reinterpret_cast<CInst*>(owner));
}

void CInstVoicesToPoly::VoiceHookB(QvWord, QvWord voiceId, int) {
  EngineLockGuard lock;
  for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) {
    int lane = p->FindLaneByVoice(int(voiceId));
    if (lane < 0) continue;
    for (CInstPolyToMono* c : m_clients) c->LaneReleased(p, lane);
    p->ReleaseLane(lane);
  }
}

void CInstVoicesToPoly::VoiceHookC(QvWord, QvWord voiceId, QvWord finePitch, QvWord pan, QvWord tag, QvWord velocity,
                                   int) {
  EngineLockGuard lock;
  for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) {
    int lane = p->FindLaneByVoice(int(voiceId));
    if (lane < 0) continue;
    p->StartLane(lane, 0, int(velocity), int(tag), WordFloat(finePitch), WordFloat(pan));
    for (CInstPolyToMono* c : m_clients) c->LaneAttack(NewChangeId(), p, lane);
  }
}

void CInstVoicesToPoly::VoiceHookD(QvWord, QvWord voiceId, QvWord finePitch, QvWord pan, QvWord tag, QvWord velocity,
                                   int) {
  EngineLockGuard lock;
  for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) {
    int lane = p->FindLaneByVoice(int(voiceId));
    if (lane < 0) continue;
    p->UpdateLane(lane, 0, int(velocity), int(tag), WordFloat(finePitch), WordFloat(pan));
    for (CInstPolyToMono* c : m_clients) c->LaneAttack(NewChangeId(), p, lane);
  }
}

std::string CInstVoicesToPoly::R2L_GetString(int, int, void*) {
  if (m_processes.empty()) return "No Sound Processes";
  std::string t = "Sound Processes = " + std::to_string(m_processes.size()) + "\n";
  if (IPartnerHostVoices* v = IPartnerHostVoices::Of(m_processes.front()->m_pOwner))
    t += "Voices = " + std::to_string(v->VoiceCount()) + "  Stolen = " + std::to_string(v->StolenCount()) + "\n";
  int k = 1;
  for (CSoundProcess* p : m_processes) {
    t += "\n***** Process " + std::to_string(k++) + " : Notes = " + std::to_string(p->OccupiedLanes()) + " ****\n\n";
    for (int j = 0; j < 4; ++j) {
      char tag[64];
      std::snprintf(tag, sizeof tag, "%f", double(p->m_tag[j]));
      t += "Channel " + std::to_string(j + 1) + " midi=" + std::to_string(p->m_note[j]) +
           " note=" + (p->m_held[j] ? "On" : "Off") + " tag=" + tag + " channel=" + (p->m_free[j] ? "Free" : "Used") +
           " releases=" + std::to_string(p->m_listA[j].size()) + "\n";
    }
  }
  return t;
}

QV_REGISTER_COMPONENT(CInstMidiToVoices, 365);
QV_REGISTER_COMPONENT(CInstVoicesToPoly, 366);

// ------------------------------------------------------------------------------------------
// MIDI to Multi Voice

namespace {
std::atomic<int>& MultiVoiceCounter() {
  static std::atomic<int> c{1};
  return c;
}
}  // namespace

int CInstMidiToMultiVoice::NextVoiceId() { return MultiVoiceCounter().fetch_add(1); }

CInstMidiToMultiVoice::CInstMidiToMultiVoice(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  if (CSynth* s = GetSynth()) s->AddVoiceAllocator(this);
  AddToSynthList();
}

CInstMidiToMultiVoice::~CInstMidiToMultiVoice() {
  LeaveEngine(this);
  audiomail::Forget(this);
}

void CInstMidiToMultiVoice::Start() {
  if (CSynth* s = GetSynth()) s->AddVoiceAllocator(this);
}

void CInstMidiToMultiVoice::Stop() { StopAllocator(this, &m_strikeAgain); }

void CInstMidiToMultiVoice::Detach() {
  CInst::Detach();
  Stop();
}

void CInstMidiToMultiVoice::Reattach() {
  CInst::Reattach();
  Start();
}

bool CInstMidiToMultiVoice::InBool(int i) { return Input(i) && Input(i)->GetBoolean(NewChangeId()); }

void CInstMidiToMultiVoice::Init() {
  int id = NewChangeId();
  for (int i = 2; i <= 5; ++i) L2R_TriggerId(id, i);
}

void CInstMidiToMultiVoice::RecountLayers() {
  m_layers = static_cast<int32_t>(std::max({m_loKey.size(), m_hiKey.size(), m_loVel.size(), m_hiVel.size()}));
}

void CInstMidiToMultiVoice::L2R_TriggerId(int changeId, int in) {
  std::vector<int32_t>* field = in == 2 ? &m_loKey : in == 3 ? &m_hiKey : in == 4 ? &m_loVel : in == 5 ? &m_hiVel : nullptr;
  if (!field) return;
  CIntArray* a = Input(in) ? Input(in)->GetIntArray(changeId) : nullptr;
  if (a)
    *field = *a;
  else
    field->clear();
  RecountLayers();
}

std::vector<int> CInstMidiToMultiVoice::MatchingLayers(int note, int velocity) const {
  if (m_layers == 0) return {0};
  std::vector<int> r;
  for (int i = 0; i < m_layers; ++i) {
    auto ok = [&](const std::vector<int32_t>& v, bool low, int x) {
      return size_t(i) >= v.size() || (low ? v[size_t(i)] <= x : v[size_t(i)] >= x);
    };
    if (ok(m_loKey, true, note) && ok(m_hiKey, false, note) && ok(m_loVel, true, velocity) && ok(m_hiVel, false, velocity))
      r.push_back(i);
  }
  return r;
}

void CInstMidiToMultiVoice::ResetVoices() {
  m_active.clear();
  m_stolen.clear();
  std::fill(std::begin(m_noteDown), std::end(m_noteDown), 0);
}

void CInstMidiToMultiVoice::ResetVoicesKeepingHeld() {
  EngineLockGuard lock;  // MIDI may come meanwhile (the reset at an update's end runs unlocked)
  // One strike a key: its note-on starts the voices of every layer it matches.
  KeepHeldKeys(*this);
  ResetVoices();
}

void CInstMidiToMultiVoice::StrikeHeldAgain(void* self) {
  StrikeKeptKeys(*static_cast<CInstMidiToMultiVoice*>(self));
}

void CInstMidiToMultiVoice::UpdateDebug() {
  std::string t;
  char b[64];
  if (!m_stolen.empty()) {
    t += "***** Stolen ***** \r\n";
    for (auto& s : m_stolen) {
      std::snprintf(b, sizeof b, "note=%d\r\n", s.note);
      t += b;
    }
  }
  t += "***** Voices ***** \r\n";
  for (auto& v : m_active) {
    std::snprintf(b, sizeof b, "id=%d note=%d\r\n", v.m_voiceId, v.m_note);
    t += b;
  }
  if (t != m_debug) {
    m_debug = t;
    if (Output(0)) Output(0)->Send(NewChangeId());
  }
}

void CInstMidiToMultiVoice::L2R_Midi(int changeId, const MidiEvent& ev, int in) {
  if (ev.status == 144 && ev.data2 > 0) {
    // Layer inputs that lost their link are emptied before the note.
    std::vector<int32_t>* fields[4] = {&m_loKey, &m_hiKey, &m_loVel, &m_hiVel};
    for (int i = 0; i < 4; ++i)
      if (Input(2 + i) && Input(2 + i)->GetLinkCount() == 0 && !fields[i]->empty()) {
        fields[i]->clear();
        RecountLayers();
      }
  }
  EngineLockGuard lock;
  m_pedal.Route(
      ev, [this] { return InBool(10); }, [this](int n, int v) { NoteOn(n, v); }, [this](int n, int v) { NoteOff(n, v); },
      [this](int n, int v) { NoteOff(n, v); });
}

void CInstMidiToMultiVoice::NoteOn(int note, int velocity) {
  m_noteDown[note] = 1;
  // Max unlinked: no limit that a player could reach (as MIDI to Voices).
  uint32_t max = 1000000;
  if (Input(1) && Input(1)->GetLinkCount() > 0) max = static_cast<uint32_t>(Input(1)->GetInt(NewChangeId()));
  std::vector<int> layers = MatchingLayers(note, velocity);
  bool noRpt = InBool(9), noSus = InBool(10);
  if (noRpt || (m_pedal.down && noSus)) {
    std::vector<size_t> same;
    for (size_t i = 0; i < m_active.size(); ++i)
      if (m_active[i].m_note == note) same.push_back(i);
    if (!same.empty()) {
      bool fits = m_active.size() + layers.size() <= max;
      bool allSame = false;
      if (!fits && !m_active.empty()) {
        size_t k = std::min(m_active.size(), m_active.size() + layers.size() - std::min<size_t>(max, m_active.size() + layers.size()));
        allSame = k > 0;
        for (size_t i = 0; i < k; ++i) allSame = allSame && m_active[i].m_note == note;
      }
      if (fits || !allSame)
        for (size_t i : same)
          Output(0)->VoiceUpdate(NewChangeId(), m_active[i].m_voiceId, note, 0, m_active[i].m_layer);
    }
  }
  size_t next = 0;
  while (m_active.size() < max && next < layers.size()) {
    VoiceEvent v;
    v.Init(NextVoiceId(), note, float(velocity), 0.0f, layers[next]);
    m_active.push_back(v);
    Output(0)->VoiceNew(NewChangeId(), v.m_voiceId, note, velocity, layers[next], reinterpret_cast<QvWord>(this));
    ++next;
  }
  while (next < layers.size() && !m_active.empty()) {
    VoiceEvent v = m_active.front();
    m_active.erase(m_active.begin());
    int oldNote = v.m_note, oldVel = static_cast<int>(v.m_velocity) & 0xFF, oldTag = v.m_layer;
    v.m_note = static_cast<uint8_t>(note);
    v.m_velocity = float(velocity);
    v.m_layer = layers[next];
    m_active.push_back(v);
    if (m_noteDown[oldNote] && InBool(6)) m_stolen.push_back({oldNote, oldVel, oldTag});
    if (InBool(7))
      Output(0)->VoiceAttack(NewChangeId(), v.m_voiceId, note, velocity, layers[next]);
    else
      Output(0)->VoiceUpdate(NewChangeId(), v.m_voiceId, note, velocity, layers[next]);
    ++next;
  }
  UpdateDebug();
}

void CInstMidiToMultiVoice::NoteOff(int note, int velocity) {
  m_noteDown[note] = 0;
  m_strikeAgain.Drop(note);
  m_stolen.erase(std::remove_if(m_stolen.begin(), m_stolen.end(), [&](const Stolen& s) { return s.note == note; }),
                 m_stolen.end());
  std::vector<int> ids;
  for (auto& v : m_active)
    if (v.m_note == note) ids.push_back(v.m_voiceId);
  for (int id : ids) {
    auto it = std::find_if(m_active.begin(), m_active.end(), [&](const VoiceEvent& v) { return v.m_voiceId == id; });
    if (it == m_active.end()) continue;
    if (m_stolen.empty()) {
      Output(0)->VoiceRelease(NewChangeId(), id, note, velocity, it->m_layer);
      continue;
    }
    Stolen st = m_stolen.back();
    m_stolen.pop_back();
    VoiceEvent v = *it;
    m_active.erase(it);
    v.m_note = static_cast<uint8_t>(st.note);
    v.m_velocity = float(st.velocity);
    v.m_layer = st.tag;
    m_active.insert(m_active.begin(), v);
    if (InBool(8))
      Output(0)->VoiceAttack(NewChangeId(), v.m_voiceId, st.note, st.velocity, st.tag);
    else
      Output(0)->VoiceUpdate(NewChangeId(), v.m_voiceId, st.note, st.velocity, st.tag);
  }
  UpdateDebug();
}

void CInstMidiToMultiVoice::L2R_MidiAllNotesOff(QvWord, int) {
  EngineLockGuard lock;
  for (auto& v : m_active) Output(0)->VoiceRelease(NewChangeId(), v.m_voiceId, v.m_note, 0, 0);
  m_stolen.clear();
  m_strikeAgain.keys.clear();
  std::fill(std::begin(m_noteDown), std::end(m_noteDown), 0);
  UpdateDebug();
}

void CInstMidiToMultiVoice::VoiceHookE(int voiceId) {
  EngineLockGuard lock;
  auto it = std::find_if(m_active.begin(), m_active.end(), [&](const VoiceEvent& v) { return v.m_voiceId == voiceId; });
  if (it != m_active.end()) m_active.erase(it);
  UpdateDebugOnMainThread();
}

void CInstMidiToMultiVoice::UpdateDebugOnMainThread() {
  UpdateOnMainThread<CInstMidiToMultiVoice, &CInstMidiToMultiVoice::UpdateDebug,
                     &CInstMidiToMultiVoice::m_debugPosted>(this);
}

void CInstMidiToMultiVoice::SaveProperties(qv::CArchive& ar) { ar << int32_t(2063); }

void CInstMidiToMultiVoice::LoadProperties(qv::CArchive& ar, int fileVersion) {
  if (fileVersion >= 111) {
    int32_t ignored = 0;
    ar >> ignored;
  }
}

QV_REGISTER_COMPONENT(CInstMidiToMultiVoice, 492);

namespace {
// The engine resets its voice allocators through this hook (Clear Audio, rebuilds).
const bool g_resetHook = [] {
  GetEngineHooks().resetVoiceAllocator = [](CInst* c, bool keepHeld) {
    if (auto* a = dynamic_cast<CInstMidiToVoices*>(c)) keepHeld ? a->ResetVoicesKeepingHeld() : a->ResetVoices();
    if (auto* m = dynamic_cast<CInstMidiToMultiVoice*>(c)) keepHeld ? m->ResetVoicesKeepingHeld() : m->ResetVoices();
  };
  GetEngineHooks().strikeHeldAgain = [](void* c) {
    auto* inst = static_cast<CInst*>(c);
    if (auto* a = dynamic_cast<CInstMidiToVoices*>(inst)) CInstMidiToVoices::StrikeHeldAgain(a);
    if (auto* m = dynamic_cast<CInstMidiToMultiVoice*>(inst)) CInstMidiToMultiVoice::StrikeHeldAgain(m);
  };
  return true;
}();
}  // namespace
