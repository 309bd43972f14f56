/*
 * Turns host triggers into voices that start on a lane of their own or take over the lane of one
 * already playing. A voice enters m_voices before its new event goes out, because the receiver
 * answers through AttachProcess during that call and is matched by id; a voice still without a
 * process afterwards is dropped. Stolen voices can wait in m_held until a release gives them a
 * lane again. When a lane finishes, VoiceHookE finds its voice by id and OnLaneFinished decides:
 * Voices only marks it ended, Multi Voices frees the sub-voice. The audio thread reads these lists
 * too, hence the engine lock around changes.
 */
#include "components/streams/vqvoices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "components/streams/soundprocess.h"
#include "core/audiomail.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"

namespace {

// One counter serves both classes in this unit, so their ids do not collide at a shared receiver.
// It starts at 1, which leaves 0, the default of VQVoice::id, for a voice that has no id yet.
std::atomic<int32_t>& NextVoiceId() {
  static std::atomic<int32_t> id{1};
  return id;
}

// Going through an unsigned 32-bit integer keeps the upper half of the word zero: 1.0f becomes
// 0x3F800000.
QvWord FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return QvWord(u);
}

// The engine's voice reset reaches the partner-host voice component through this hook.
const bool kResetHook = [] {
  EngineHooks& h = GetEngineHooks();
  // The pointer must have been made from a CInst*, as Init and Start do, since the cast goes back
  // by the same route. KillAllVoices is virtual, so a Multi Voices ends its sub-voices its own
  // way. A hook that is already set is kept.
  if (!h.resetVoiceObject)
    h.resetVoiceObject = [](void* o) { static_cast<CInstVQVoices*>(static_cast<CInst*>(o))->KillAllVoices(); };
  return true;
}();

// Takes the pointer out of the list without deleting the object; a pointer that is not listed
// changes nothing.
template <class T>
void Erase(std::vector<T*>& v, T* x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

// A null block gives all zeros, including note 0. Otherwise cents count from note 72, so -1200
// gives -1200 / 100 + 72 = 60, and volume is rounded to a velocity: 0.5 gives trunc(63.5 + 0.5) =
// 64. The bytes are copied out, so the block needs no float alignment.
VQParams VQParams::From(const uint8_t* b) {
  VQParams p;
  if (!b) return p;
  std::memcpy(&p.initialPitch, b + 8, 4);
  std::memcpy(&p.valueB, b + 20, 4);
  std::memcpy(&p.volume, b + 24, 4);
  std::memcpy(&p.cents, b + 28, 4);
  p.note = p.cents / 100.0f + 72.0f;
  p.velocity = static_cast<int>(std::trunc(p.volume * 127.0f + 0.5f));
  return p;
}

// ------------------------------------------------------------------------------------------
// Partner-host voices: the shared part

CInstVQVoices::CInstVQVoices(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(synth, parent, symbol, x, y) {
  (void)kResetHook;
  Start();
  AddToModuleList();
  AddToSynthList();
}

CInstVQVoices::~CInstVQVoices() {
  Stop();
  RemoveFromModuleList();
  EngineLockGuard lock;
  // A voice is in one of the two lists at a time, so going through both frees each voice once.
  for (VQVoice* v : m_held) delete v;
  for (VQVoice* v : m_voices) delete v;
  m_held.clear();
  m_voices.clear();
  audiomail::Forget(this);  // voice ends posted for it
}

void CInstVQVoices::Init() {
  if (CSynth* s = GetSynth()) s->m_pVoiceObject = static_cast<CInst*>(this);
}

void CInstVQVoices::Start() {
  CSynth* s = GetSynth();
  if (!s) return;
  EngineLockGuard lock;
  s->m_pVoiceObject = static_cast<CInst*>(this);
  // Removing first keeps a repeated Start, such as the one from Reattach, from listing this
  // component twice.
  s->RemoveVoiceSource(this);
  s->AddVoiceSource(this);
}

// Cuts only the link to the engine: the voices stay in their lists and are there again after
// Reattach.
void CInstVQVoices::Stop() {
  CSynth* s = GetSynth();
  if (!s) return;
  EngineLockGuard lock;
  // Another Voices or Multi Voices may have become the engine's partner-host voice component
  // since: this one leaves the voice sources all the same.
  if (s->m_pVoiceObject == static_cast<CInst*>(this)) s->m_pVoiceObject = nullptr;
  s->RemoveVoiceSource(this);
}

void CInstVQVoices::Detach() {
  CInst::Detach();
  Stop();
}

void CInstVQVoices::Reattach() {
  CInst::Reattach();
  Start();
}

// Looks among the playing voices first, then the held ones; null means the voice has already been
// freed or never existed.
VQVoice* CInstVQVoices::FindVoice(int32_t id) const {
  for (VQVoice* v : m_voices)
    if (v->id == id) return v;
  for (VQVoice* v : m_held)
    if (v->id == id) return v;
  return nullptr;
}

void CInstVQVoices::TellHost(int32_t tag, int32_t flag) {
  if (m_hostCallback) m_hostCallback(m_hostContext, tag, flag);
}

// The voice is not listed yet; the caller does that. Only the pointer to the parameter block is
// kept, and pitch and velocity are read from it again at later steals and releases, so the host
// must keep the block alive as long as the voice.
VQVoice* CInstVQVoices::NewVoice(const uint8_t* params, int32_t hostTag) {
  auto* v = new VQVoice;
  v->params = params;
  v->hostTag = hostTag;
  v->id = NextVoiceId().fetch_add(1);
  return v;
}

// Passes this component as the voice's owner. With nothing on output 0 no receiver can answer, so
// the voice's process stays null and the caller drops it.
void CInstVQVoices::SendNew(VQVoice* v, float note, float valueB, int valueC, int velocity) {
  if (Output(0))
    Output(0)->VoiceHookA(QvWord(NewChangeId()), QvWord(v->id), FloatBits(note), FloatBits(valueB), QvWord(valueC),
                          QvWord(velocity), reinterpret_cast<QvWord>(static_cast<CInst*>(this)));
}
void CInstVQVoices::SendRelease(VQVoice* v) {
  if (Output(0)) Output(0)->VoiceHookB(QvWord(NewChangeId()), QvWord(v->id));
}
void CInstVQVoices::SendRetrigger(VQVoice* v, float note, float valueB, int valueC, int velocity) {
  if (Output(0))
    Output(0)->VoiceHookC(QvWord(NewChangeId()), QvWord(v->id), FloatBits(note), FloatBits(valueB), QvWord(valueC),
                          QvWord(velocity));
}
void CInstVQVoices::SendUpdate(VQVoice* v, float note, float valueB, int valueC, int velocity) {
  if (Output(0))
    Output(0)->VoiceHookD(QvWord(NewChangeId()), QvWord(v->id), FloatBits(note), FloatBits(valueB), QvWord(valueC),
                          QvWord(velocity));
}

// Rewrites the lane table entry so that the end of the lane is later reported with the id of `to`.
// Call it before `from` is deleted or held; afterwards `from` has no process, and ending it no
// longer touches the lane.
void CInstVQVoices::HandOver(VQVoice* from, VQVoice* to) {
  to->process = from->process;
  to->lane = from->lane;
  if (to->process && to->lane >= 0 && to->lane < 4) to->process->m_voiceId[to->lane] = to->id;
  from->process = nullptr;
  from->lane = 0;
}

void CInstVQVoices::Unlist(VQVoice* v) {
  Erase(m_voices, v);
  Erase(m_held, v);
}

// Searches only m_voices, which is why callers list a voice before SendNew. Becoming a client of
// the process is what lets RemoveListener clear the pointer when the process goes away.
void CInstVQVoices::AttachProcess(CSoundProcess* process, int lane, int32_t id) {
  VQVoice* v = nullptr;
  for (VQVoice* x : m_voices)
    if (x->id == id) v = x;
  if (!v || !process) return;
  v->process = process;
  v->lane = static_cast<int16_t>(lane);
  process->AddClient(this);
}

// Held voices need no pass here: they gave up their process before they were parked.
void CInstVQVoices::RemoveListener(void* process) {
  EngineLockGuard lock;
  // Every voice on a process that goes away forgets it (none may keep the freed address).
  for (VQVoice* v : m_voices)
    if (v->process == process) {
      v->process = nullptr;
      v->lane = 0;
    }
}

void CInstVQVoices::VoiceHookE(int id) {
  if (audiomail::OnMainThread()) {
    EngineLockGuard lock;
    if (VQVoice* v = FindVoice(id)) OnLaneFinished(v);
    return;
  }
  // The audio thread's buffer step (under the engine lock): the voice is marked ended at once,
  // and the rest, which frees a Multi Voices sub-voice and calls the host, follows on the main
  // thread (found again by id: the voice may have gone meanwhile).
  VQVoice* v = FindVoice(id);
  // An unknown id is normal here, for a voice freed before its lane finished.
  if (!v) return;
  v->state = -2;
  auto finish = [](void* o, const void* values) {
    int32_t voiceId;
    std::memcpy(&voiceId, values, sizeof voiceId);
    auto* self = static_cast<CInstVQVoices*>(o);
    EngineLockGuard lock;
    if (VQVoice* found = self->FindVoice(voiceId)) self->OnLaneFinished(found);
  };
  // If the message cannot be posted, the end is handled right here rather than lost.
  if (!audiomail::PostValue(finish, this, int32_t(id))) OnLaneFinished(v);
}

bool CInstVQVoices::InputFlag(int in) { return Input(in) && Input(in)->GetBoolean(NewChangeId()); }

// Tries three ways in order: take over a voice of the same pitch, steal the oldest voice when the
// limit is reached, or start a new one. An unconnected limit input reads as 0, which means no
// limit. Example with limit 2 and voices A, B: a trigger C takes A's lane and the list becomes B,
// C.
VQVoice* CInstVQVoices::TriggerVoice(const uint8_t* params, int32_t hostTag) {
  const int max = Input(1) ? Input(1)->GetInt(NewChangeId()) : 0;
  VQVoice* v = NewVoice(params, hostTag);
  const VQParams p = VQParams::From(params);
  EngineLockGuard lock;
  VQVoice* same = nullptr;
  for (VQVoice* x : m_voices)
    if (x->state != -2 && VQParams::From(x->params).initialPitch == p.initialPitch) {
      same = x;
      break;
    }
  if (same) {
    if (InputFlag(5)) {
      SendUpdate(same, p.note, p.valueB, 0, 0);  // a fast release; the note starts anew
    } else {
      // The old voice's lane is retriggered and passes to the new voice, so no further lane is
      // used and the limit is not checked. The old one stays listed as ended, which lets
      // ReportEndedVoices tell the host about it.
      SendRetrigger(same, p.note, p.valueB, 0, p.velocity);
      HandOver(same, v);
      same->state = -2;
      m_voices.push_back(v);
      return v;
    }
  }
  // Ended voices that are still listed count towards the limit too.
  if (max >= 1 && int(m_voices.size()) >= max) {
    VQVoice* oldest = m_voices.front();
    if (oldest->process) {
      if (InputFlag(3))
        SendRetrigger(oldest, p.note, p.valueB, 0, p.velocity);
      else
        SendUpdate(oldest, p.note, p.valueB, 0, p.velocity);
      HandOver(oldest, v);
      Unlist(oldest);
      // Only a voice whose key is still down is worth holding; a released one is ended and the
      // host is told.
      if (InputFlag(2) && oldest->state != -1) {
        oldest->process = nullptr;
        oldest->lane = 0;
        oldest->state = 1;
        m_held.push_back(oldest);
      } else {
        TellHost(oldest->hostTag, 0);
        delete oldest;
      }
      m_voices.push_back(v);
      return v;
    }
    // The oldest voice has no lane to pass on, so it is simply ended and the new voice must find a
    // lane through SendNew.
    TellHost(oldest->hostTag, 0);
    Unlist(oldest);
    delete oldest;
  }
  // Listed first, because AttachProcess looks the id up in m_voices while SendNew is still
  // running.
  m_voices.push_back(v);
  SendNew(v, p.note, p.valueB, 0, p.velocity);
  if (!v->process) {
    Unlist(v);
    delete v;
    return nullptr;
  }
  return v;
}

// A held voice just ends, as it has no lane. A playing voice gives its lane to the most recently
// held one if there is any, and otherwise goes into its release phase. With A held and B, C
// playing, releasing C brings A back on C's lane and leaves B, A.
void CInstVQVoices::ReleaseVoice(VQVoice* v) {
  if (!v) return;
  EngineLockGuard lock;
  if (std::find(m_held.begin(), m_held.end(), v) != m_held.end()) {
    Erase(m_held, v);
    TellHost(v->hostTag, 0);
    delete v;
    return;
  }
  if (std::find(m_voices.begin(), m_voices.end(), v) == m_voices.end()) {
    // Posted: the engine lock is held here.
    EngineMessageBox("Releasing a free voice");
    TellHost(v->hostTag, 0);
    delete v;
    return;
  }
  if (m_held.empty()) {
    v->state = -1;
    SendRelease(v);
    return;
  }
  VQVoice* back = m_held.back();
  m_held.pop_back();
  const VQParams p = VQParams::From(back->params);
  if (InputFlag(4))
    SendRetrigger(v, p.note, p.valueB, 0, p.velocity);
  else
    SendUpdate(v, p.note, p.valueB, 0, p.velocity);
  HandOver(v, back);
  TellHost(v->hostTag, 0);
  Erase(m_voices, v);
  delete v;
  m_voices.push_back(back);
}

void CInstVQVoices::KillVoice(VQVoice* v) {
  if (!v) return;
  EngineLockGuard lock;  // the audio thread reads the list
  // Must be worked out before Unlist takes the voice off the lists. A pointer found in neither
  // list is compared but not followed, so killing a voice twice does nothing the second time.
  const bool known = std::find(m_voices.begin(), m_voices.end(), v) != m_voices.end() ||
                     std::find(m_held.begin(), m_held.end(), v) != m_held.end();
  Unlist(v);
  if (known) delete v;
}

void CInstVQVoices::KillAllVoices() {
  EngineLockGuard lock;  // the audio thread reads the list
  CSynth* s = GetSynth();
  // During a bulk delete the voices are freed at once and the host hears flag 0; otherwise each
  // goes through OnLaneFinished, which in this class only marks it ended.
  if (s && s->m_bulkDeleting) {
    for (VQVoice* v : m_voices) {
      TellHost(v->hostTag, 0);
      delete v;
    }
    m_voices.clear();
    return;
  }
  for (VQVoice* v : std::vector<VQVoice*>(m_voices)) OnLaneFinished(v);
}

// The voices stay listed after the notice, so a later call reports them again until they are
// removed.
void CInstVQVoices::ReportEndedVoices() {
  EngineLockGuard lock;
  for (VQVoice* v : m_voices)
    if (v->state == -2) TellHost(v->hostTag, 1);
}

// ------------------------------------------------------------------------------------------
// Multi Voices

CInstVQMultiVoices::CInstVQMultiVoices(CSynth* synth, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstVQVoices(synth, parent, symbol, x, y) {}

// Frees only the records; the base destructor frees the sub-voices afterwards and does not look at
// their parent.
CInstVQMultiVoices::~CInstVQMultiVoices() {
  EngineLockGuard lock;
  for (VQHostVoice* r : m_records) delete r;
  m_records.clear();
}

// Loads the four layer arrays once, so that layers match before any input has sent a change.
void CInstVQMultiVoices::Init() {
  CInstVQVoices::Init();
  for (int i = 1; i <= 4; ++i) L2R_TriggerId(NewChangeId(), i);
}

void CInstVQMultiVoices::L2R_TriggerId(int id, int in) {
  if (in < 1 || in > 4) return;
  CIntArray* a = Input(in) ? Input(in)->GetIntArray(id) : nullptr;
  std::vector<int32_t>* dest[] = {&m_loKey, &m_hiKey, &m_loVel, &m_hiVel};
  *dest[in - 1] = a ? std::vector<int32_t>(a->begin(), a->end()) : std::vector<int32_t>();
  // The longest array sets the number of layers; MatchLayers treats an entry missing from a
  // shorter one as no bound.
  m_layerCount = int32_t(std::max({m_loKey.size(), m_hiKey.size(), m_loVel.size(), m_hiVel.size()}));
}

// Bounds are inclusive, and without any layers everything matches layer 0. With low keys {0, 60}
// and high keys {59}, note 72 fails layer 0 (72 > 59) but matches layer 1, which has no upper key,
// giving {1}.
std::vector<int> CInstVQMultiVoices::MatchLayers(float n, float v) const {
  if (m_layerCount == 0) return {0};
  std::vector<int> r;
  for (int i = 0; i < m_layerCount; ++i) {
    const size_t k = size_t(i);
    if (k < m_loKey.size() && !(float(m_loKey[k]) <= n)) continue;
    if (k < m_hiKey.size() && !(n <= float(m_hiKey[k]))) continue;
    if (k < m_loVel.size() && !(float(m_loVel[k]) <= v)) continue;
    if (k < m_hiVel.size() && !(v <= float(m_hiVel[k]))) continue;
    r.push_back(i);
  }
  return r;
}

bool CInstVQMultiVoices::Flag(int in) { return Input(in) && Input(in)->GetBoolean(NewChangeId()); }

// The host hears of the end once, when the last sub-voice of its trigger is gone, held ones
// included. The record itself stays, since its address is the host's handle, until Kill frees it.
void CInstVQMultiVoices::EndSubVoice(VQVoice* v) {
  Unlist(v);
  VQHostVoice* parent = v->parent;
  if (parent) {
    Erase(parent->subs, v);
    parent->count = int32_t(parent->subs.size());
  }
  delete v;
  if (parent && parent->subs.empty() && m_hostCallback) {
    CSynth* s = GetSynth();
    TellHost(parent->hostTag, s && s->m_bulkDeleting ? 0 : 1);
  }
}

void CInstVQMultiVoices::KillAllVoices() {
  EngineLockGuard lock;  // the audio thread reads the list
  // Runs over a copy because EndSubVoice takes each sub-voice out of m_voices.
  for (VQVoice* v : std::vector<VQVoice*>(m_voices)) EndSubVoice(v);
}

VQHostVoice* CInstVQMultiVoices::TriggerVoice(const uint8_t* params, int32_t hostTag) {
  EngineLockGuard lock;
  const int max = Input(0) ? Input(0)->GetInt(NewChangeId()) : 0;
  const VQParams p = VQParams::From(params);
  std::vector<int> layers = MatchLayers(p.note, float(p.velocity & 0xFF));
  VQHostVoice* record = nullptr;
  // The record is made with the first sub-voice, so a trigger that matches no layer creates none
  // and returns null.
  auto Record = [&] {
    if (!record) {
      record = new VQHostVoice;
      record->hostTag = hostTag;
      m_records.push_back(record);
    }
    return record;
  };
  auto NewSub = [&](int layer) {
    VQVoice* v = NewVoice(params, hostTag);
    v->layerTag = layer;
    v->parent = Record();
    v->parent->subs.push_back(v);
    v->parent->count = int32_t(v->parent->subs.size());
    return v;
  };
  // Starts a sub-voice as a new voice; false (and it is gone) when no receiver took it.
  auto StartNew = [&](VQVoice* v) {
    m_voices.push_back(v);
    SendNew(v, p.note, p.valueB, v->layerTag, p.velocity);
    if (v->process) return true;
    Unlist(v);
    Erase(v->parent->subs, v);
    v->parent->count = int32_t(v->parent->subs.size());
    delete v;
    return false;
  };

  // NoRpt: earlier sub-voices of the same note fade out fast, unless they are exactly the
  // ones that are about to be stolen.
  if (Flag(8)) {
    std::vector<VQVoice*> same;
    for (VQVoice* v : m_voices)
      if (VQParams::From(v->params).initialPitch == p.initialPitch) same.push_back(v);
    // With limit 2 and two matching layers, playing pitches 60, 60 are left alone for a new 60, as
    // both are stolen below. With 60, 64 the second steal would hit another pitch, so the old 60
    // gets a fast release.
    bool leaveToSteal = false;
    if (!same.empty() && int(m_voices.size()) >= max) {
      const size_t steals = std::min(layers.size(), m_voices.size());
      leaveToSteal = true;
      for (size_t k = 0; k < steals; ++k)
        if (VQParams::From(m_voices[k]->params).initialPitch != p.initialPitch) leaveToSteal = false;
    }
    if (!leaveToSteal)
      for (VQVoice* v : same) {
        const VQParams q = VQParams::From(v->params);
        SendUpdate(v, q.note, q.valueB, v->layerTag, 0);
      }
  }
  // Free room first.
  while (int(m_voices.size()) < max && !layers.empty()) {
    const int layer = layers.front();
    layers.erase(layers.begin());
    StartNew(NewSub(layer));
  }
  // Then steal the oldest sub-voices.
  const bool hold = Flag(5), retriggerNew = Flag(6);
  // A stolen sub-voice is parked among the held ones (with hold on) or ended.
  auto retire = [&](VQVoice* u) {
    if (hold && u->state != -1) {
      Erase(m_voices, u);
      u->state = 1;
      m_held.push_back(u);
    } else {
      EndSubVoice(u);
    }
  };
  while (!layers.empty() && !m_voices.empty()) {
    VQVoice* u = m_voices.front();
    const int layer = layers.front();
    layers.erase(layers.begin());
    // Made before the old sub-voice is retired. When layers outnumber voices, the sub-voice stolen
    // may belong to this same trigger, and its record must not run empty and report an end.
    VQVoice* v = NewSub(layer);
    if (!u->process) {
      // Nothing to hand over: the new sub-voice starts as a new voice.
      EngineMessageBox("Stolen note with no process");
      retire(u);
      StartNew(v);
      continue;
    }
    if (retriggerNew)
      SendRetrigger(u, p.note, p.valueB, layer, p.velocity);
    else
      SendUpdate(u, p.note, p.valueB, layer, p.velocity);
    HandOver(u, v);
    // Comes after HandOver, since retiring may delete the old sub-voice while its lane is still
    // needed.
    retire(u);
    m_voices.push_back(v);
  }
  // No receiver took any sub-voice, so the host gets null instead of a handle.
  if (record && record->subs.empty()) {
    Erase(m_records, record);
    delete record;
    record = nullptr;
  }
  return record;
}

void CInstVQMultiVoices::ReleaseVoice(VQHostVoice* record) {
  EngineLockGuard lock;
  // The handle is looked up before it is read, so one already freed by Kill is ignored.
  if (!record || std::find(m_records.begin(), m_records.end(), record) == m_records.end()) return;
  record->released = true;
  if (record->subs.empty()) {
    EngineMessageBox("Releasing a free voice");
    TellHost(record->hostTag, 1);
    return;
  }
  // The trigger's own held sub-voices end first; otherwise the loop below could bring one of them
  // back on the lane being released.
  for (VQVoice* v : std::vector<VQVoice*>(record->subs))
    if (std::find(m_held.begin(), m_held.end(), v) != m_held.end()) EndSubVoice(v);
  const bool retriggerOld = Flag(7);
  for (VQVoice* v : std::vector<VQVoice*>(record->subs)) {
    if (m_held.empty()) {
      v->state = -1;
      SendRelease(v);
      continue;
    }
    VQVoice* h = m_held.back();
    m_held.pop_back();
    const VQParams q = VQParams::From(h->params);
    // Listed before SendNew below, which needs AttachProcess to find it.
    m_voices.push_back(h);
    if (v->process) {
      if (retriggerOld)
        SendRetrigger(v, q.note, q.valueB, h->layerTag, q.velocity);
      else
        SendUpdate(v, q.note, q.valueB, h->layerTag, q.velocity);
      HandOver(v, h);
    } else {
      // Nothing to hand back: the held sub-voice starts as a new voice.
      SendNew(h, q.note, q.valueB, h->layerTag, q.velocity);
      if (!h->process) EndSubVoice(h);
    }
    EndSubVoice(v);
  }
}

void CInstVQMultiVoices::Kill(VQHostVoice* record) {
  EngineLockGuard lock;
  if (!record || std::find(m_records.begin(), m_records.end(), record) == m_records.end()) return;
  // Its sub-voices end with it, without a notice: none may point at the freed record.
  for (VQVoice* v : record->subs) {
    Unlist(v);
    delete v;
  }
  record->subs.clear();
  Erase(m_records, record);
  delete record;
}

QV_REGISTER_COMPONENT(CInstVQVoices, 486);
QV_REGISTER_COMPONENT(CInstVQMultiVoices, 1019);
