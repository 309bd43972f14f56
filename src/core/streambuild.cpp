// The engine's stream build: relink for a running output, the engine-level build of
// exported plug-in mode and the mono output build.
#include <cstring>

#include "core/audioports.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {

bool OutputRuns(CInst* out, int driverState) {
  IAudioOutputPort* p = AsOutputPort(out);
  return p && CSynth::s_driverState.load() == driverState && p->SelectedDevice() >= 0;
}

void ReleaseProcess(CSoundProcess*& p) {
  if (p && StreamHooks().ReleaseSoundProcess) StreamHooks().ReleaseSoundProcess(p);
  p = nullptr;
}

}  // namespace

void CSynth::RebuildStreams(bool resetVoices) {
  if (m_loading) {
    m_rebuildDeferred = 1;
    return;
  }
  if (OutputRuns(m_pAsioOut, 2) || OutputRuns(m_pDirectSoundOut, 1) || m_pHostAudio || AsOutputPort(m_pHostAudioOut)) {
    // The memory the replaced routines read is given back after the relink's hand-over. The
    // relink counts itself once the output's section stands by.
    qv::exec::HeldFrees held;
    RelinkStreams(resetVoices);
    return;
  }
  StreamBuildScope building;
  if (IsExportedPluginMode()) BuildStreamCode(resetVoices);
}

bool CSynth::RunStandbyBuffer(float* const* outputs, int outs, int frames) {
  if (m_mute.load() || s_driverState.load() != 2) return false;
  IAudioOutputPort* port = AsOutputPort(m_pAsioOut);
  return port && port->RunStandby(outputs, outs, frames);
}

bool CSynth::RunStandbyBuffer16(int16_t* samples, int count) {
  if (m_mute.load() || s_driverState.load() != 1) return false;
  IAudioOutputPort* port = AsOutputPort(m_pDirectSoundOut);
  return port && port->RunStandby16(samples, count);
}

void CSynth::BeginBuildStandby() {
  // Building thread, before the build counts and takes the engine lock.
  if (m_buildStandbyDepth++ > 0) return;
  if (OutputRuns(m_pAsioOut, 2)) m_standbyOutput = m_pAsioOut;
  else if (OutputRuns(m_pDirectSoundOut, 1)) m_standbyOutput = m_pDirectSoundOut;
  else return;
  AsOutputPort(m_standbyOutput)->BeginStandbyCover();
}

bool CSynth::BuildStandbyStands() const {
  IAudioOutputPort* p = AsOutputPort(m_standbyOutput);
  return p && p->StandbyStands();
}

void CSynth::EndBuildStandby() {
  if (m_buildStandbyDepth <= 0 || --m_buildStandbyDepth > 0) return;
  std::vector<std::pair<uint32_t*, uint32_t>> stores;
  for (const HandOverStore& h : m_handOverStores) stores.emplace_back(h.word, h.value);
  m_handOverStores.clear();
  IAudioOutputPort* p = AsOutputPort(m_standbyOutput);
  if (p && p->EndStandbyCover(stores.data(), stores.size())) {
    // The next buffer hands over, once the lock is given back (SettleBuildStandby).
    m_standbySettles = true;
    return;
  }
  // Nothing stood by: the new routines take over now.
  for (const auto& [word, value] : stores) *word = value;
  m_standbyOutput = nullptr;
  RunAfterBuildStandby();
}

void CSynth::SettleBuildStandby() {
  if (!m_standbySettles) return;
  m_standbySettles = false;
  if (IAudioOutputPort* p = AsOutputPort(m_standbyOutput)) p->SettleStandby(this);
  m_standbyOutput = nullptr;
}

void CSynth::RunAfterBuildStandby() {
  if (m_buildStandbyDepth > 0 || m_standbySettles) return;
  // The audio thread is off the old routines: the new ones take over.
  std::vector<std::pair<void*, void (*)(void*)>> after;
  after.swap(m_afterStandby);
  for (const auto& [object, fn] : after) fn(object);
}

void CSynth::AfterBuildStandby(void* object, void (*fn)(void*)) {
  if (!fn) return;
  if (m_buildStandbyDepth <= 0 && !m_standbySettles) {
    fn(object);
    return;
  }
  for (const auto& e : m_afterStandby)
    if (e.first == object && e.second == fn) return;
  m_afterStandby.emplace_back(object, fn);
}

bool CSynth::AtBuildStandbyHandOver(void* object, uint32_t* word, uint32_t value) {
  if (!word || m_buildStandbyDepth <= 0 || !BuildStandbyStands()) return false;
  for (HandOverStore& h : m_handOverStores)
    if (h.word == word) {
      h.object = object;
      h.value = value;
      return true;
    }
  m_handOverStores.push_back({object, word, value});
  return true;
}

void CSynth::ForgetBuildStandby(void* object) {
  std::erase_if(m_afterStandby, [&](const auto& e) { return e.first == object; });
  std::erase_if(m_handOverStores, [&](const HandOverStore& h) { return h.object == object; });
}

BuildStandbyScope::BuildStandbyScope(CSynth* engine) : m_engine(engine) {
  // The output's section stands by before the build counts: a buffer that finds the engine
  // lock taken by the build finds the standby.
  if (m_engine) m_engine->BeginBuildStandby();
  m_building.emplace();
  LockEngine();
}

BuildStandbyScope::~BuildStandbyScope() {
  if (m_engine) m_engine->EndBuildStandby();
  UnlockEngine();
  // Still counted: until the new section has taken over, a buffer that finds the lock taken
  // plays the standby.
  if (m_engine) m_engine->SettleBuildStandby();
  m_building.reset();
  if (m_engine) m_engine->RunAfterBuildStandby();
}

void CSynth::RetireDataBlock(void* block) {
  if (!block) return;
  EngineLockGuard lock;
  m_retiredData.push_back(block);
}

void CSynth::FreeRetiredDataBlocks() {
  std::vector<void*> blocks;
  {
    EngineLockGuard lock;
    blocks.swap(m_retiredData);
  }
  for (void* p : blocks) qv::exec::FreeData(p);
}

void CSynth::RelinkStreams(bool resetVoices) {
  {
    // The output's section as it stands plays until the new output and poly routines are all
    // built (the voices reset or kept as asked); then they take over together, at a buffer
    // after the lock is given back. What the standing-by routines read (the voices' blocks
    // among it) is given back after.
    BuildStandbyScope standby(this);
    CSoundProcess* active = GetActiveSoundProcess();
    if (active && StreamHooks().DetachAllSoundProcess) StreamHooks().DetachAllSoundProcess(active);
    if (resetVoices) ResetVoiceSources();
    int passId = m_changeId;
    int offset = kSectionDataStart;
    m_relinking = 1;
    for (CInst* c : std::vector<CInst*>(m_polyToMono)) c->MonoSectionAllocateOffsets(passId, &offset);
    m_relinking = 0;
    for (CInst* c : std::vector<CInst*>(m_voiceBindings)) c->MonoSectionAllocateOffsets(passId, &offset);
    // The host audio output is built first, at every rebuild.
    if (IAudioOutputPort* host = AsOutputPort(m_pHostAudioOut)) host->CompileSection(passId);
    if (OutputRuns(m_pAsioOut, 2)) AsOutputPort(m_pAsioOut)->CompileSection(passId);
    if (OutputRuns(m_pDirectSoundOut, 1)) AsOutputPort(m_pDirectSoundOut)->CompileSection(passId);
    CSoundProcess* now = GetActiveSoundProcess();
    uint8_t* block = (now && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(now) : nullptr;
    for (CInst* c : std::vector<CInst*>(m_voiceSources)) c->VoiceStreamSetup(passId, block);
    for (CInst* c : std::vector<CInst*>(m_voiceBindings)) c->VoiceStreamSetup(passId, block);
  }
  // No routine built above (nor the standby, handed over) addresses the blocks of components
  // gone since the last build.
  std::vector<void*> retired;
  {
    EngineLockGuard lock;
    retired.swap(m_retiredData);
    ++m_changeId;
  }
  for (void* p : retired) qv::exec::FreeData(p);
}

// The mono sections of the engine: input 0 of every Mono Ext Out, then the Mono To Float,
// Mono To Graph and stream-client components as taps.
static std::vector<SectionEnd> EngineEnds(CSynth* s) {
  std::vector<SectionEnd> ends;
  for (CInst* c : s->m_monoExtOuts)
    if (CInstInput* in = c->Input(0)) ends.push_back({in, nullptr});
  for (CInst* c : s->m_monoToFloat) ends.push_back({nullptr, c});
  for (CInst* c : s->m_monoToGraph) ends.push_back({nullptr, c});
  for (void* c : s->m_streamClients) ends.push_back({nullptr, static_cast<CInst*>(c)});
  return ends;
}

static void FillMonoExtOutAddresses(CSynth* s, const std::vector<int32_t>& offsets) {
  s->m_monoExtOutAddresses.clear();
  uint8_t* block = (s->m_pDefaultSoundProcess && StreamHooks().GetProcessData)
                       ? StreamHooks().GetProcessData(s->m_pDefaultSoundProcess)
                       : nullptr;
  for (size_t i = 0; i < s->m_monoExtOuts.size(); ++i) {
    int32_t off = i < offsets.size() ? offsets[i] : -1;
    int32_t addr = 0;
    if (off >= 0 && block) addr = static_cast<int32_t>(qv::exec::Addr32(block + off));
    s->m_monoExtOutAddresses.push_back(addr);
  }
}

void CSynth::BuildStreamCode(bool resetVoices) {
  EngineLockGuard lock;
  if (!m_pEngineCode) m_pEngineCode = std::make_unique<CSectionCode>();
  CSoundProcess* active = GetActiveSoundProcess();
  if (active && StreamHooks().DetachAllSoundProcess) StreamHooks().DetachAllSoundProcess(active);
  if (resetVoices) ResetVoiceSources();
  int passId = m_changeId;
  int offset = kSectionDataStart;
  m_relinking = 1;
  for (CInst* c : std::vector<CInst*>(m_polyToMono)) c->MonoSectionAllocateOffsets(passId, &offset);
  m_relinking = 0;
  for (CInst* c : std::vector<CInst*>(m_voiceBindings)) c->MonoSectionAllocateOffsets(passId, &offset);
  m_pEngineCode->Stub();
  // VST hosts upstream of the Mono Ext Outs.
  m_vstHosts.clear();
  for (CInst* c : m_monoExtOuts)
    if (CInstInput* in = c->Input(0)) in->StreamPrepass(passId, reinterpret_cast<QvWord>(&m_vstHosts));
  ReleaseProcess(m_pDefaultSoundProcess);
  SectionBuildArgs a;
  a.synth = this;
  a.passId = passId;
  a.ends = EngineEnds(this);
  a.code = m_pEngineCode.get();
  a.kind = SectionKind::Engine;
  a.createProcess = true;
  a.runInit = false;
  a.afterProcess = [](CSynth* s, CSoundProcess* p) {
    s->m_pDefaultSoundProcess = p;
    s->NotifySamplePosInsts();
    uint8_t* block = (p && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(p) : nullptr;
    if (block) {
      int32_t minusOne = -1;
      std::memcpy(block + kSoundProcessVoiceActive, &minusOne, 4);
    }
  };
  SectionBuildResult r = BuildSection(a);
  if (r.ok) {
    FillMonoExtOutAddresses(this, r.endOffsets);
    for (CInst* c : std::vector<CInst*>(m_voiceSources))
      c->VoiceStreamSetup(passId, StreamHooks().GetProcessData && m_pDefaultSoundProcess
                                      ? StreamHooks().GetProcessData(m_pDefaultSoundProcess)
                                      : nullptr);
    for (CInst* c : std::vector<CInst*>(m_voiceBindings))
      c->VoiceStreamSetup(passId, StreamHooks().GetProcessData && m_pDefaultSoundProcess
                                      ? StreamHooks().GetProcessData(m_pDefaultSoundProcess)
                                      : nullptr);
    if (m_pDefaultSoundProcess && StreamHooks().GetProcessData)
      m_pEngineCode->RunInit(StreamHooks().GetProcessData(m_pDefaultSoundProcess));
  }
  FreeRetiredDataBlocks();
  m_streamBuildId = passId;
  ++m_changeId;
}

void CSynth::BuildMonoOutputCode(int passId) {
  if (m_loading || passId == m_lastMonoBuildId) return;
  m_lastMonoBuildId = passId;
  EngineLockGuard lock;
  if (!m_pEngineCode) m_pEngineCode = std::make_unique<CSectionCode>();
  SectionBuildArgs a;
  a.synth = this;
  a.passId = passId;
  a.ends = EngineEnds(this);
  a.code = m_pEngineCode.get();
  a.kind = SectionKind::Engine;
  a.createProcess = false;
  a.process = m_pDefaultSoundProcess;
  a.startOffset = kSectionDataStart;
  // The offsets and the data of the last full build stand: the running filters and
  // oscillators of the mono section go on from where they are.
  a.allocate = false;
  a.initLanes = false;
  SectionBuildResult r = BuildSection(a);
  if (r.ok) FillMonoExtOutAddresses(this, r.endOffsets);
}

#define QV_LIST_COMPILE(Name, list)                                                          \
  void CSynth::Name(QvWordT context, int passId, int stage, uint8_t* code, int* pPos) {      \
    for (CInst* c : std::vector<CInst*>(list)) c->R2L_Compile(context, passId, stage, code, pPos, 0); \
  }
QV_LIST_COMPILE(CompileMonoToFloats, m_monoToFloat)
QV_LIST_COMPILE(CompileMonoToGraphs, m_monoToGraph)
#undef QV_LIST_COMPILE
void CSynth::CompileStreamClients(QvWordT context, int passId, int stage, uint8_t* code, int* pPos) {
  for (void* c : std::vector<void*>(m_streamClients))
    static_cast<CInst*>(c)->R2L_Compile(context, passId, stage, code, pPos, 0);
}
void CSynth::AllocateMonoToFloatOffsets(int passId, int* p) {
  for (CInst* c : std::vector<CInst*>(m_monoToFloat)) c->R2L_AllocateOffsets(passId, p, 0);
}
void CSynth::AllocateMonoToGraphOffsets(int passId, int* p) {
  for (CInst* c : std::vector<CInst*>(m_monoToGraph)) c->R2L_AllocateOffsets(passId, p, 0);
}
void CSynth::AllocateStreamClientOffsets(int passId, int* p) {
  for (void* c : std::vector<void*>(m_streamClients)) static_cast<CInst*>(c)->R2L_AllocateOffsets(passId, p, 0);
}
int CSynth::InitMonoToFloatData(int passId, CSoundProcess* process, int lane) {
  for (CInst* c : std::vector<CInst*>(m_monoToFloat)) c->R2L_InitData2(passId, process, lane, 0);
  return 0;
}
int CSynth::InitMonoToGraphData(int passId, CSoundProcess* process, int lane) {
  for (CInst* c : std::vector<CInst*>(m_monoToGraph)) c->R2L_InitData2(passId, process, lane, 0);
  return 0;
}
int CSynth::InitStreamClientData(int passId, CSoundProcess* process, int lane) {
  for (void* c : std::vector<void*>(m_streamClients)) static_cast<CInst*>(c)->R2L_InitData2(passId, process, lane, 0);
  return 0;
}
