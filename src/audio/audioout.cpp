#include "audio/audioout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/asiohost.h"
#include "audio/dsound.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "compiler/listing.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

// Family table: what the three outputs do differently.
//                                     name       in  bufs frames  lock  clear clients reset tmplNull relinkDev capture bufLine samplePos
const OutputFamily kAsioOutFamily = {"ASIO Out", 32, 32, 32768, true, true, true, true, true, true, true, true, false};
const OutputFamily kDirectSoundOutFamily = {"Direct Sound Out", 16, 16, 8192, true, false, true, true, true, true,
                                            false, false, false};
const OutputFamily kHostOutFamily = {"Audio Output", 2, 0, 0, false, false, false, false, false, false, false, false,
                                     true};

namespace {

constexpr int kDefaultProcessSize = 120000;
constexpr int kMaxStandbyChannels = 32;  // the most channel buffers of a family

uint8_t* ProcessData(CSoundProcess* p) {
  return (p && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(p) : nullptr;
}

// A mono section runs in lane 0: the first lane of the voice active mask is set.
void MarkLaneZero(CSynth*, CSoundProcess* p) {
  if (uint8_t* block = ProcessData(p)) {
    int32_t minusOne = -1;
    std::memcpy(block + kSoundProcessVoiceActive, &minusOne, 4);
  }
}
void MarkLaneZeroAndNotify(CSynth* s, CSoundProcess* p) {
  MarkLaneZero(s, p);
  if (s) s->NotifySamplePosInsts();
}

std::string Format(const char* fmt, int a, int b = 0, int c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

int16_t FloatToPcm16(float x) {
  if (std::isnan(x)) return 0;
  float v = x * 32767.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);  // truncation toward zero
}

// ---------------------------------------------------------------------------------------
// The section

COutputSection::COutputSection(const OutputFamily& family) : m_family(family) {
  m_pointers.assign(size_t(family.maxInputs), nullptr);
  for (int i = 0; i < family.channelBuffers; ++i) {
    m_channels.emplace_back(new float[size_t(family.bufferFrames)]);
    std::memset(m_channels.back().get(), 0, sizeof(float) * size_t(family.bufferFrames));
  }
  if (family.capture) {
    m_capture.reset(new float[100000]);
    m_captureArray = new CFloatArray();
    m_captureArray->reserve(kCaptureLimit);
  }
}

COutputSection::~COutputSection() {
  m_initPending = false;
  Standby* st = m_standby.exchange(nullptr);
  while (st && m_standbyRunning.load()) std::this_thread::yield();
  // One made ready and taken over but not settled is no longer the standby.
  if (m_readyStandby && m_readyStandby != st) GiveBack(m_readyStandby);
  m_readyStandby = nullptr;
  if (st) GiveBack(st);
  delete m_captureArray;
}

uint8_t* COutputSection::DataBlock() const { return ProcessData(m_process); }

void COutputSection::ReleaseProcess() {
  if (m_process && StreamHooks().ReleaseSoundProcess) StreamHooks().ReleaseSoundProcess(m_process);
  m_process = nullptr;
}

void COutputSection::ReleaseOrHandOver(CSynth* engine) {
  if (engine && engine->m_destroying.load()) {
    if (m_process) engine->m_orphanedProcesses.push_back(m_process);
    m_process = nullptr;
    return;
  }
  ReleaseProcess();
}

void COutputSection::NewDefaultProcess(CSynth* synth) {
  ReleaseProcess();
  if (StreamHooks().CreateSoundProcess) m_process = StreamHooks().CreateSoundProcess(synth, kDefaultProcessSize);
}

void COutputSection::ClearChannels() {
  for (auto& c : m_channels) std::memset(c.get(), 0, sizeof(float) * size_t(m_family.bufferFrames));
}

SectionBuildArgs COutputSection::Args(CInst* owner, int passId) const {
  SectionBuildArgs a;
  CSynth* s = owner->GetSynth();
  a.synth = s;
  a.passId = passId;
  for (int k = 0; k < owner->GetInputCount(); ++k)
    if (CInstInput* in = owner->Input(k)) a.ends.push_back({in, nullptr});
  for (CInst* c : s->m_monoToFloat) a.ends.push_back({nullptr, c});
  for (CInst* c : s->m_monoToGraph) a.ends.push_back({nullptr, c});
  if (m_family.streamClients)
    for (void* c : s->m_streamClients) a.ends.push_back({nullptr, static_cast<CInst*>(c)});
  a.code = const_cast<CSectionCode*>(&m_code);
  a.runInit = false;
  return a;
}

void COutputSection::SetPointers(CInst* owner, const std::vector<int32_t>& offsets) {
  std::fill(m_pointers.begin(), m_pointers.end(), nullptr);
  uint8_t* block = DataBlock();
  if (!block) return;
  int n = std::min<int>(owner->GetInputCount(), int(m_pointers.size()));
  for (int k = 0; k < n && k < int(offsets.size()); ++k) {
    CInstInput* in = owner->Input(k);
    if (!in) continue;
    if (m_family.templateNull && in->GetType() == ConnType::Template) continue;
    m_pointers[size_t(k)] = reinterpret_cast<float*>(block + offsets[size_t(k)]);
  }
}

void COutputSection::Finish(CInst* owner, const SectionBuildResult& r) {
  m_hasCode = r.ok;
  m_codeSize = r.ok ? r.sampleBytes : 0;
  m_initSize = r.ok ? r.initBytes : 0;
  if (r.ok) {
    SetPointers(owner, r.endOffsets);
    // The standby runs the old routine over this block until it ends: the new init waits.
    const Standby* st = m_standby.load();
    if (st && st->block == DataBlock())
      m_initPending = true;
    else
      RunInit();
  } else {
    std::fill(m_pointers.begin(), m_pointers.end(), nullptr);
  }
}

void COutputSection::Build(CInst* owner, int passId) {
  CSynth* s = owner ? owner->GetSynth() : nullptr;
  if (!s) return;
  // What the old routine reads stays until the audio thread is off it.
  qv::exec::HeldFrees held;
  // The section as it stands stands by before the build counts and takes the lock, and until
  // the new one has taken over after the lock is given back: a buffer meanwhile always finds
  // one of them.
  BeginStandby();
  StreamBuildScope building;
  if (m_family.takesLock) LockEngine();
  SetAside(true);
  m_hasCode = false;
  if (m_family.clearsOnBuild) {
    ClearChannels();
    m_heard = false;
    m_captureCount = 0;
  }
  ReleaseProcess();
  SectionBuildArgs a = Args(owner, passId);
  a.createProcess = true;
  a.afterProcess = m_family.notifySamplePos ? &MarkLaneZeroAndNotify : &MarkLaneZero;
  SectionBuildResult r = BuildSection(a);
  m_process = r.process;
  m_dataSize = r.dataSize;
  // Sample Position components re-point to the new process now that the output names it
  // (the old one only stands by until the end of the build), inside the build's lock.
  s->NotifySamplePosInsts();
  // With a standby standing the hand-over sets the counter (the audio thread runs it on).
  if (m_family.resetsCounter && !StandbyStands()) m_counter = 0;
  Finish(owner, r);
  const bool settle = EndStandby(!m_family.resetsCounter);
  if (m_family.takesLock) UnlockEngine();
  if (settle) SettleStandby(s);
}

void COutputSection::Relink(CInst* owner, int passId) {
  CSynth* s = owner ? owner->GetSynth() : nullptr;
  if (!s) return;
  qv::exec::HeldFrees held;
  // The old routine goes on over the same data block while the new one is compiled; the new
  // routine's init over that block comes with the hand-over.
  BeginStandby();
  StreamBuildScope building;
  LockEngine();
  SetAside(false);
  SectionBuildArgs a = Args(owner, passId);
  a.createProcess = false;
  a.process = m_process;
  a.allocate = false;
  a.initLanes = false;
  SectionBuildResult r = BuildSection(a);
  Finish(owner, r);
  const bool settle = EndStandby(true);
  UnlockEngine();
  if (settle) SettleStandby(s);
}

void COutputSection::BeginStandby() {
  // Only the building thread changes the section's routine, block and pointers (under the
  // engine lock): it reads them here without it. A buffer that runs the section meanwhile
  // (under the lock) runs this same routine.
  ++m_standbyDepth;
  if (m_standby.load()) return;
  uint8_t* block = DataBlock();
  if (!m_hasCode || !block || !m_code.Ready()) return;
  auto* st = new Standby;
  st->routine = m_code.PerSample().data;
  st->block = block;
  st->pointers = m_pointers;
  m_standby.store(st);
}

void COutputSection::SetAside(bool withProcess) {
  Standby* st = m_standby.load();
  if (!st || st->phase.load() != kStanding) return;
  // What the standby runs stays with it; the build fills the section anew.
  if (m_code.Ready() && m_code.PerSample().data == st->routine) {
    auto code = std::make_unique<CSectionCode>();
    code->Swap(m_code);
    st->codes.push_back(std::move(code));
  }
  if (withProcess && m_process && DataBlock() == st->block) {
    st->processes.push_back(m_process);
    m_process = nullptr;
  }
}

bool COutputSection::EndStandby(bool keepCounter, const std::pair<uint32_t*, uint32_t>* stores, size_t count) {
  if (m_standbyDepth > 1) {
    --m_standbyDepth;
    if (Standby* st = m_standby.load(); st && !keepCounter) st->counterReset = true;
    for (size_t i = 0; i < count; ++i) *stores[i].first = stores[i].second;
    return false;
  }
  m_standbyDepth = 0;
  Standby* st = m_standby.load();
  if (st && HandsOverAtBuffer()) {
    // The old processes go now, under the build's lock, while the standby still plays: it runs
    // their data blocks only, which the build's held frees keep until it has settled (else they
    // go once it has).
    if (std::all_of(st->processes.begin(), st->processes.end(),
                    [](CSoundProcess* p) { return qv::exec::FreeWouldBeHeld(ProcessData(p)); }))
      ReleaseProcesses(st);
    // The new section is complete: the next buffer that holds the engine lock hands over (the
    // building thread holds it until it settles). Until then the standby plays on.
    st->keepCounter = keepCounter;
    st->stores.assign(stores, stores + count);
    m_readyStandby = st;
    st->phase.store(kReady, std::memory_order_release);
    return true;
  }
  if (st) {
    st->keepCounter = keepCounter;
    st->stores.assign(stores, stores + count);
  } else {
    for (size_t i = 0; i < count; ++i) *stores[i].first = stores[i].second;
  }
  DropStandby(keepCounter);
  return false;
}

void COutputSection::TakeOverFrom(Standby* st) {
  if (!st->keepCounter || st->counterReset)
    m_counter = 0;
  else if (st->counterTaken)
    m_counter = st->counter;
  for (const auto& [word, value] : st->stores) *word = value;
  if (m_initPending) {
    m_initPending = false;
    if (m_hasCode) RunInit();
  }
}

void COutputSection::ReleaseProcesses(Standby* st) {
  if (StreamHooks().ReleaseSoundProcess)
    for (CSoundProcess* p : st->processes) StreamHooks().ReleaseSoundProcess(p);
  st->processes.clear();
}

void COutputSection::GiveBack(Standby* st) {
  ReleaseProcesses(st);
  delete st;
}

void COutputSection::DropStandby(bool keepCounter) {
  m_standbyDepth = 0;
  if (Standby* st = m_standby.exchange(nullptr)) {
    if (m_readyStandby == st) m_readyStandby = nullptr;
    // A buffer that found the standby before the exchange finishes with it; later ones do not
    // find it.
    while (m_standbyRunning.load()) std::this_thread::yield();
    st->keepCounter = keepCounter;
    TakeOverFrom(st);
    GiveBack(st);
  }
  if (m_initPending) {
    m_initPending = false;
    if (m_hasCode) RunInit();
  }
}

void COutputSection::HandOver() {
  Standby* st = m_standby.load(std::memory_order_acquire);
  if (!st || st->phase.load(std::memory_order_acquire) != kReady) return;
  EngineLockGuard lock;  // held already by the buffer: a recursion
  // This thread is the one that runs the standby: it is off it. Later buffers do not find it.
  m_standby.store(nullptr);
  TakeOverFrom(st);
  st->phase.store(kDone, std::memory_order_release);
}

void COutputSection::SettleStandby(CSynth* engine) {
  Standby* st = m_readyStandby;
  m_readyStandby = nullptr;
  if (!st) return;
  using Clock = std::chrono::steady_clock;
  if (!IsEngineLockHeld()) {
    // The next buffer hands over. Waited for while the device plays the section: the standby
    // buffers show the audio thread coming (one that keeps finding the lock taken by another
    // holder plays the standby meanwhile); none for a while, a muted engine or back end or a
    // stopped driver end the wait.
    const auto start = Clock::now();
    auto seen = start;
    uint32_t runs = m_standbyBuffers.load();
    while (st->phase.load(std::memory_order_acquire) != kDone) {
      if (!engine || engine->m_mute.load() || CSynth::s_driverState.load() == 0) break;
      if (&m_family == &kAsioOutFamily ? IsAsioPaused() : CDXLMain::IsMuted()) break;
      const auto now = Clock::now();
      if (const uint32_t r = m_standbyBuffers.load(); r != runs) {
        runs = r;
        seen = now;
      }
      if (now - seen > std::chrono::milliseconds(300) || now - start > std::chrono::seconds(2)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  if (st->phase.load(std::memory_order_acquire) != kDone) {
    // No buffer took over: the section hands over here, under the lock.
    EngineLockGuard lock;
    if (m_standby.load() == st) {
      m_standby.store(nullptr);
      while (m_standbyRunning.load()) std::this_thread::yield();
      TakeOverFrom(st);
    }
  }
  GiveBack(st);
}

bool COutputSection::RunStandby(float* const* outputs, int outs, int frames) {
  // Flag first, then look: a hand-over off the audio thread takes the standby away first, then
  // waits for the flag.
  m_standbyRunning.store(true);
  Standby* st = m_standby.load();
  if (!st) {
    m_standbyRunning.store(false);
    return false;
  }
  m_standbyBuffers.fetch_add(1, std::memory_order_relaxed);
  StandbySectionScope standby;
  // The section's counter stands still while a standby stands: the standby goes on from it.
  if (!st->counterTaken) {
    st->counter = m_counter;
    st->counterTaken = true;
  }
  float* position = reinterpret_cast<float*>(st->block + kSoundProcessSamplePosition);
  const int n = std::min(outs, int(st->pointers.size()));
  qv::exec::FlushDenormalsScope flush;  // the loop's own steps are copies
  for (int i = 0; i < frames; ++i) {
    const float at = static_cast<float>(st->counter);
    position[0] = position[1] = position[2] = position[3] = at;
    if (st->routine) qv::exec::Call(st->routine, st->block, static_cast<uint32_t>(st->counter));
    for (int k = 0; k < outs; ++k)
      if (outputs && outputs[k]) {
        const float* p = k < n ? st->pointers[size_t(k)] : nullptr;
        outputs[k][i] = p ? *p : 0.0f;
      }
    if (++st->counter > 1000000000) st->counter -= 1000000000;
  }
  m_standbyRunning.store(false);
  return true;
}

void COutputSection::RunInit() {
  uint8_t* block = DataBlock();
  if (!block || !m_code.Ready()) return;
  EngineLockGuard lock;
  m_code.RunInit(block);
}

void COutputSection::RunCode(int frames, int channels) {
  HandOver();
  channels = std::min(channels, std::min(m_family.channelBuffers, int(m_pointers.size())));
  frames = std::min(frames, m_family.bufferFrames);
  if (frames <= 0) return;
  if (m_standby.load() && channels <= kMaxStandbyChannels) {
    // A standby stood up by a build that has not taken the engine lock yet: it runs the same
    // routine, and it carries the counter on from here.
    float* outs[kMaxStandbyChannels];
    for (int k = 0; k < channels; ++k) outs[k] = m_channels[size_t(k)].get();
    if (RunStandby(outs, channels, frames)) return;
  }
  uint8_t* block = DataBlock();
  if (!block || !m_code.Ready()) {
    for (int k = 0; k < channels; ++k) std::memset(m_channels[size_t(k)].get(), 0, sizeof(float) * size_t(frames));
    return;
  }
  EngineLockGuard lock;
  float* ch0 = m_channels.empty() ? nullptr : m_channels[0].get();
  float* position = reinterpret_cast<float*>(block + kSoundProcessSamplePosition);
  qv::exec::FlushDenormalsScope flush;  // the loop's own steps are copies
  for (int i = 0; i < frames; ++i) {
    // The running sample position of the section, read by Sample Position components.
    const float at = static_cast<float>(m_counter);
    position[0] = position[1] = position[2] = position[3] = at;
    m_code.RunSample(block, static_cast<uint32_t>(m_counter));
    for (int k = 0; k < channels; ++k)
      if (const float* p = m_pointers[size_t(k)]) m_channels[size_t(k)][size_t(i)] = *p;
    if (m_family.capture && !m_heard && ch0 && channels > 0) m_heard = !(ch0[i] == 0.0f);
    ++m_counter;
  }
  if (m_family.capture && m_heard && ch0 && m_captureCount + frames < kCaptureLimit) {
    std::memcpy(m_capture.get() + m_captureCount, ch0, sizeof(float) * size_t(frames));
    m_captureCount += frames;
  }
  if (m_counter > 1000000000) m_counter -= 1000000000;
}

CFloatArray* COutputSection::CapturedSamples() {
  if (!m_family.capture || !m_heard) return nullptr;
  m_captureArray->assign(m_capture.get(), m_capture.get() + m_captureCount);
  return m_captureArray;
}

std::string COutputSection::DebugText(CInst* owner, bool deviceSelected) const {
  std::string t;
  if (&m_family == &kHostOutFamily) {
    t = Format("Data Size=%d\r\n", m_dataSize);
  } else {
    t = Format("Data Size=%d\r\nInit Code Size=%d\r\nCode Size=%d\r\n", m_dataSize, m_initSize, m_codeSize);
    if (!deviceSelected) return t + "No audio code compiled";
  }
  // The inputs' offsets exist only once the section was built: before that nothing upstream
  // has allocated any, and asking would only find out so.
  if (m_hasCode)
    for (int k = 0; k < owner->GetInputCount(); ++k)
      if (CInstInput* in = owner->Input(k)) t += Format("in%d=%d\r\n", k, in->GetOffset());
  t += "\r\n";
  CSectionCode& code = const_cast<CSectionCode&>(m_code);
  t += "***** Init ***** \r\n";
  if (code.Init().data) t += DisassembleCode(code.Init().data, m_hasCode ? std::max(1, m_initSize) : 1);
  t += "***** Sample Rate ***** \r\n";
  if (code.PerSample().data)
    t += DisassembleCode(code.GivenPerSample().data, m_hasCode ? std::max(1, m_codeSize) : 1);
  if (m_family.bufferLine) t = Format("Buffer=%d\r\n", FramesOfLastBuffer()) + t;
  return t;
}
