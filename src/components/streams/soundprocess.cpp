/*
 * Moves voice lanes through three states held in m_held and m_free: held, released but still
 * sounding (both 0), and free. Each change is mirrored into the data block, and into the envelope
 * stage floats registered for the lane: a start writes 1.0 and a release writes 4.0. ReleaseVoices
 * reads those floats back once per buffer to decide when a lane becomes free, and ends the process
 * when all four are. The hook tables filled at static initialisation let other code create, step
 * and release processes through function pointers.
 */
#include "components/streams/soundprocess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audiomail.h"
#include "core/inst.h"
#include "core/inst_output.h"
#include "core/processhooks.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

CSoundProcess::CSoundProcess(CSynth* synth, int dataSize) : m_pSynth(synth), m_dataSize(dataSize) {
  // A smaller request is raised so that the fixed words below the section start, such as the gate
  // mask, lie inside the block.
  if (m_dataSize < kSectionDataStart) m_dataSize = kSectionDataStart;
  // A size past the section bound belongs to a refused section: no block (nothing runs on it).
  if (SectionDataFits(m_dataSize)) m_block = static_cast<uint8_t*>(qv::exec::AllocData(size_t(m_dataSize) + 16));
  if (!m_block) m_dataSize = 0;  // nothing reads or writes past a block that is not there
  if (m_block) {
    for (int l = 0; l < 4; ++l) {
      IntAt(kSoundProcessGateMask, l) = 0;
      FloatAt(kSoundProcessTriggerCounter, l) = 0.0f;
    }
  }
}

CSoundProcess::~CSoundProcess() { qv::exec::FreeData(m_block); }

int CSoundProcess::FindLaneByVoice(int voiceId) const {
  for (int l = 0; l < 4; ++l)
    if (m_voiceId[l] == voiceId) return l;
  return -1;
}
int CSoundProcess::FindLaneByNote(int note) const {
  for (int l = 0; l < 4; ++l)
    if (m_note[l] == note) return l;
  return -1;
}
// m_free is tested as well as m_held because ReleaseVoices can free a lane whose key is still
// down, and it leaves m_held at 1.
int CSoundProcess::FindHeldLaneByNote(int note) const {
  for (int l = 0; l < 4; ++l)
    if (m_held[l] && !m_free[l] && m_note[l] == note) return l;
  return -1;
}
int CSoundProcess::FirstFreeLane() const {
  for (int l = 0; l < 4; ++l)
    if (m_free[l]) return l;
  return -1;
}
// Released lanes that still sound count too: one held, one released and two free lanes give 2.
int CSoundProcess::OccupiedLanes() const {
  int n = 0;
  for (int l = 0; l < 4; ++l) n += m_free[l] ? 0 : 1;
  return n;
}

// Leaves note, velocity and envelope stages alone, and sets the trigger counter to 1 where
// StartLane adds to it.
void CSoundProcess::OccupyLane(int lane, bool reg) {
  if (lane < 0 || lane > 3) return;
  m_samplesSinceRelease[lane] = 0;
  m_held[lane] = 1;
  m_free[lane] = 0;
  if (m_block) {
    IntAt(kSoundProcessVoiceActive, lane) = -1;
    IntAt(kSoundProcessGateMask, lane) = -1;
    FloatAt(kSoundProcessTriggerCounter, lane) = 1.0f;
  }
  if (reg && m_pSynth) m_pSynth->AddFreedSoundProcess(this);
}

void CSoundProcess::StartLane(int lane, int note, int velocity, int tag, float a, float b) {
  if (lane < 0 || lane > 3) return;
  m_valueA[lane] = a;
  m_valueB[lane] = b;
  m_samplesSinceRelease[lane] = 0;
  m_held[lane] = 1;
  m_free[lane] = 0;
  // Only the low byte is kept, so 300 is stored as 44.
  m_velocity[lane] = static_cast<int16_t>(velocity & 0xFF);
  m_note[lane] = static_cast<int16_t>(note & 0xFF);
  m_tag[lane] = static_cast<float>(tag);
  if (m_block) {
    IntAt(kSoundProcessVoiceActive, lane) = -1;
    IntAt(kSoundProcessGateMask, lane) = -1;
    // Adding 1 makes the counter differ after each start, even if the gate was already on: 1
    // becomes 2 while the mask stays -1.
    FloatAt(kSoundProcessTriggerCounter, lane) += 1.0f;
  }
  for (auto* list : {&m_listA[lane], &m_listB[lane]})
    for (CReleaseAddress& r : *list)
      if (!r.m_keep && r.m_pStage) *r.m_pStage = 1.0f;
}

void CSoundProcess::UpdateLane(int lane, int note, int velocity, int tag, float a, float b) {
  if (lane < 0 || lane > 3) return;
  if ((velocity & 0xFF) == 0 && velocity == 0) {
    for (auto* list : {&m_listA[lane], &m_listB[lane]})
      for (CReleaseAddress& r : *list)
        if (r.m_pFastRelease) {
          // The integer -1 is copied as raw bits, giving a word with all bits set. Assigning -1.0f
          // would store 0xBF800000 instead.
          int32_t minusOne = -1;
          std::memcpy(r.m_pFastRelease, &minusOne, 4);
        }
    return;
  }
  // True only for a released lane that still sounds. A held lane takes the new note without a
  // retrigger. This has to be worked out before the flags are overwritten below.
  bool restart = !m_free[lane] && !m_held[lane];
  m_valueA[lane] = a;
  m_valueB[lane] = b;
  m_samplesSinceRelease[lane] = 0;
  m_held[lane] = 1;
  m_free[lane] = 0;
  m_velocity[lane] = static_cast<int16_t>(velocity & 0xFF);
  m_note[lane] = static_cast<int16_t>(note & 0xFF);
  m_tag[lane] = static_cast<float>(tag);
  if (m_block) {
    IntAt(kSoundProcessVoiceActive, lane) = -1;
    IntAt(kSoundProcessGateMask, lane) = -1;
    if (restart) FloatAt(kSoundProcessTriggerCounter, lane) += 1.0f;
  }
  if (restart)
    for (auto* list : {&m_listA[lane], &m_listB[lane]})
      for (CReleaseAddress& r : *list)
        if (!r.m_keep && r.m_pStage) *r.m_pStage = 1.0f;
}

void CSoundProcess::ReleaseLane(int lane) {
  if (lane < 0 || lane > 3) return;
  if (m_block) IntAt(kSoundProcessGateMask, lane) = 0;
  // The note is saved before it is cleared. A second release of the same lane therefore leaves 0
  // in m_lastNote.
  m_lastNote[lane] = m_note[lane];
  m_note[lane] = 0;
  m_valueA[lane] = m_valueB[lane] = m_tag[lane] = 0.0f;
  m_held[lane] = 0;
  m_free[lane] = 0;
  for (auto* list : {&m_listA[lane], &m_listB[lane]})
    for (CReleaseAddress& r : *list) {
      if (r.m_keep || !r.m_pStage) continue;
      float x = *r.m_pStage;
      // A stage of 2.5 or 4.1 becomes 4.0, while 4.2 and above is left to finish. Exactly 1.0, the
      // value a start writes, is also left; for list A, ReleaseVoices moves it on later.
      if (x < 4.2f && x != 1.0f) *r.m_pStage = 4.0f;
    }
}

void CSoundProcess::ReleaseAllLanes() {
  for (int l = 0; l < 4; ++l) ReleaseLane(l);
}

// Acts only on a released lane that is not yet free. Unlike ReleaseLane it also moves a stage of
// 1.0 to 4.0, and it leaves 4.1 as it is.
void CSoundProcess::ReleaseLaneEnvelopes(int lane) {
  if (lane < 0 || lane > 3 || m_held[lane] || m_free[lane]) return;
  for (auto* list : {&m_listA[lane], &m_listB[lane]})
    for (CReleaseAddress& r : *list) {
      if (r.m_keep || !r.m_pStage) continue;
      float x = *r.m_pStage;
      if (!(x > 4.0f)) *r.m_pStage = 4.0f;  // unordered (NaN) too
    }
}

// Entries in this list decide when the lane ends. With m_acceptsRelease at 0 the call does
// nothing, which is how the switching selector keeps envelopes behind unselected inputs from
// registering.
void CSoundProcess::AddReleaseAddress(float* stage, int lane, bool skip, bool waitForKey, float* fast) {
  if (!m_acceptsRelease || lane < 0 || lane > 3) return;
  m_listA[lane].emplace_back(stage, skip, waitForKey, fast);
}
// These entries get the same stage writes on start and release, but ReleaseVoices does not look at
// them, so they cannot hold a lane open.
void CSoundProcess::AddReleaseAddressAlt(float* stage, int lane, bool skip, bool waitForKey, float* fast) {
  if (!m_acceptsRelease || lane < 0 || lane > 3) return;
  m_listB[lane].emplace_back(stage, skip, waitForKey, fast);
}

void CSoundProcess::ReleaseVoices(int frames) {
  for (int lane = 0; lane < 4; ++lane) {
    if (m_free[lane]) continue;
    bool held = m_held[lane] != 0;
    // A held lane with no entries stays on until its key is released. With entries it can end
    // under a held key, once each stage has reached 4.5 and none waits for the key.
    bool finished = !m_listA[lane].empty() || !held;
    bool changed = false;
    for (CReleaseAddress& r : m_listA[lane]) {
      if (!finished) break;
      // A missing stage pointer reads as 5.0, which counts as finished.
      float x = r.m_pStage ? *r.m_pStage : 5.0f;
      if (x < 4.5f)
        finished = false;
      else if (r.m_waitForKey)
        finished = !held;
      // A released lane's stage still below 4.0 is pushed there. The loop then stops at the next
      // entry, so at most one entry per lane is pushed in a call.
      if (!held && x < 4.0f && r.m_pStage) {
        *r.m_pStage = 4.0f;
        changed = true;
      }
    }
    if (finished) {
      if (m_block) {
        IntAt(kSoundProcessVoiceActive, lane) = 0;
        FloatAt(kSoundProcessTriggerCounter, lane) = 0.0f;
      }
      if (m_pOwner && m_voiceId[lane] != 0) {
        m_pOwner->VoiceHookE(m_voiceId[lane]);
        // In the other mode the id stays, so FindLaneByVoice can still return this lane after it
        // is free.
        if (RunningModeFlags::partnerHost) m_voiceId[lane] = 0;
      }
      m_free[lane] = 1;
      m_listA[lane].clear();
    }
    // Time counts only from steps that pushed no stage: with 512 frames, the step that writes 4.0
    // adds 0 and the next adds 512.
    if (!held && !changed) m_samplesSinceRelease[lane] += frames;
  }
  // The process may be deleted here, so the caller must not touch it after this call. A new
  // process starts with four free lanes, so one must be occupied before the first step.
  if (m_free[0] && m_free[1] && m_free[2] && m_free[3]) {
    if (audiomail::OnMainThread()) {
      Release(nullptr);
      return;
    }
    // The audio thread: detach now (nothing is freed), and the main thread deletes the
    // process and returns its block to the arena (whose lock the GUI thread takes).
    Detach(nullptr, true);
    // After Detach the engine's list no longer holds the process, so if the post fails it is
    // deleted at once.
    if (!audiomail::Post([](void* p, const void*) { delete static_cast<CSoundProcess*>(p); }, this)) delete this;
  }
}

void CSoundProcess::AddClient(CInst* c) {
  if (c && std::find(m_clients.begin(), m_clients.end(), c) == m_clients.end()) m_clients.push_back(c);
}

void CSoundProcess::RemoveLink(CInstOutput* out) {
  m_outputs.erase(std::remove(m_outputs.begin(), m_outputs.end(), out), m_outputs.end());
}

void CSoundProcess::Detach(CInst* except, bool tellOwner) {
  if (m_pSynth) LockEngine();
  if (m_pSynth) m_pSynth->RemoveFreedSoundProcess(this);
  // The lists are swapped out before they are walked (a listener may add again); the swap
  // and the clears keep every buffer, so a detach on the audio thread frees nothing.
  m_detachClients.swap(m_clients);
  // The excepted client is not called, but it is dropped from the list like the others.
  for (CInst* c : m_detachClients)
    if (c != except) c->RemoveListener(this);
  m_detachClients.clear();
  m_detachOutputs.swap(m_outputs);
  for (CInstOutput* o : m_detachOutputs) o->ForgetSoundProcess(this);
  m_detachOutputs.clear();
  for (int l = 0; l < 4; ++l) {
    m_listA[l].clear();
    m_listB[l].clear();
  }
  if (tellOwner && m_pOwner)
    for (int l = 0; l < 4; ++l)
      if (m_voiceId[l] != 0) m_pOwner->VoiceHookE(m_voiceId[l]);
  if (m_pSynth) UnlockEngine();
}

// The process must come from new, as in the CreateSoundProcess hook, and the pointer is dead on
// return.
void CSoundProcess::Release(CInst* except) {
  Detach(except, true);
  delete this;
}

// The process and its block stay alive, and the owner gets no voice callbacks.
void CSoundProcess::DetachAll(CInst* except) { Detach(except, false); }

// ------------------------------------------------------------------------------------------
// Hooks of the component core

void InstallSoundProcessHooks() {
  // Starts from the current table, so entries not set here keep their values when it is written
  // back.
  CStreamHooks h = StreamHooks();
  h.GetProcessData = [](CSoundProcess* p) { return p ? p->Data() : nullptr; };
  h.AddOutputToProcess = [](CSoundProcess* p, CInstOutput* o) {
    if (p) p->AddLink(o);
  };
  h.RemoveOutputFromProcess = [](CSoundProcess* p, CInstOutput* o) {
    if (p) p->RemoveLink(o);
  };
  h.IsVoiceSource = [](CSynth* s, CInst* c) { return s && s->IsVoiceSource(c); };
  h.IsRelinking = [](CSynth* s) { return s && s->m_relinking != 0; };
  h.CreateSoundProcess = [](CSynth* s, int size) { return new CSoundProcess(s, size); };
  h.ReleaseSoundProcess = [](CSoundProcess* p) {
    if (p) p->Release(nullptr);
  };
  h.DetachAllSoundProcess = [](CSoundProcess* p) {
    if (p) p->DetachAll(nullptr);
  };
  h.ReleaseVoices = [](CSoundProcess* p, int frames) {
    if (p) p->ReleaseVoices(frames);
  };
  h.OccupiedLanes = [](CSoundProcess* p) { return p ? p->OccupiedLanes() : 0; };
  SetStreamHooks(h);
}

namespace {
// The comma expression runs the installer while this constant is initialised; its value is not
// used.
const bool g_installed = (InstallSoundProcessHooks(), true);
}

// Process services for the other component families (core/processhooks.h).
namespace {
const bool g_processHooks = [] {
  CProcessHooks& h = ProcessHooks();
  // Unlike the stream hooks above, these do not test for null, so callers must pass a live
  // process.
  h.addClient = [](CSoundProcess* p, CInst* c) { p->AddClient(c); };
  h.removeClient = [](CSoundProcess* p, CInst* c) {
    p->m_clients.erase(std::remove(p->m_clients.begin(), p->m_clients.end(), c), p->m_clients.end());
  };
  h.addReleaseAddress = [](CSoundProcess* p, float* stage, int lane, bool skip, bool wait, float* fast) {
    p->AddReleaseAddress(stage, lane, skip, wait, fast);
  };
  // Hands out the address of the member itself, so writes take effect directly and the pointer is
  // valid only as long as the process.
  h.releaseFlag = [](CSoundProcess* p) { return &p->m_acceptsRelease; };
  return true;
}();
}  // namespace
