/*
 * Measures a poly section by running it on a private sound process. A run takes the engine lock,
 * lays out the section's data, makes a fresh process of that size and compiles two routines
 * against its data block. It then calls the init routine once and the per-sample routine in a
 * loop, keeping one signal value and one cycle count per call. Triggers and stream relinks both
 * end in Run, which rebuilds before it executes because the offsets of an earlier build need not
 * fit the new block. The results stay in two arrays that the outputs hand out by pointer.
 */
#include "components/code/analyser.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>

#include "compiler/listing.h"
#include "core/codesink.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/sectionbuild.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

QV_REGISTER_COMPONENT(CInstRunOnce, 145);

namespace {

uint8_t* ProcessData(CSoundProcess* p) {
  return (p && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(p) : nullptr;
}

// The engine lock, when there is an engine.
struct OptionalEngineLock {
  // Remembers whether the lock was taken, so Run can leave by an early return and the destructor
  // still releases exactly what was acquired.
  explicit OptionalEngineLock(bool take) : held(take) {
    if (held) LockEngine();
  }
  ~OptionalEngineLock() {
    if (held) UnlockEngine();
  }
  bool held;
};

}  // namespace

CInstRunOnce::CInstRunOnce(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  m_perSample = static_cast<uint8_t*>(qv::exec::AllocCode(kBufferSize));
  m_init = static_cast<uint8_t*>(qv::exec::AllocCode(kBufferSize));
  // Both buffers start as a bare return, so a call made before the first compile comes straight
  // back.
  Stub(m_perSample);
  Stub(m_init);
  if (StreamHooks().CreateSoundProcess) m_process = StreamHooks().CreateSoundProcess(nullptr, kBufferSize);
  AddToSynthList();
}

CInstRunOnce::~CInstRunOnce() {
  m_compiled = false;
  // While the engine goes, the outputs its process lists may already be gone: the engine
  // releases it after the tree, as it does the audio outputs' processes.
  if (m_process && IsSynthDestroying())
    GetSynth()->m_orphanedProcesses.push_back(m_process);
  else if (m_process && StreamHooks().ReleaseSoundProcess)
    StreamHooks().ReleaseSoundProcess(m_process);
  m_process = nullptr;
  if (m_perSample) qv::exec::FreeCode(m_perSample);
  if (m_init) qv::exec::FreeCode(m_init);
}

std::string CInstRunOnce::GetHelpText() {
  return "Allows you to analyse the signal that would be produced by a section of Poly components. You specify a "
         "number of samples and then the Recalc trigger tells the component when to start the calculation.\nThe "
         "result is a graph of the samples and a graph of the number of cpu cycles used for each sample.\nThe code "
         "used to process the signal is also an output";
}

void CInstRunOnce::Stub(uint8_t* buffer) {
  if (!buffer) return;
  qv::exec::ProtectWritable(buffer);
  // 0xC3 is the x86 near return. The zeroes behind it wipe out what an earlier routine left there.
  buffer[0] = 0xC3;
  std::memset(buffer + 1, 0, kBufferSize - 1);
  qv::exec::ProtectExecutable(buffer);
}

// Emits the given stages one after another into a single routine. The prologue saves ebp and loads
// it from edi, so the epilogue has to restore it before the ret. A routine of 90001 to 120000
// bytes is reported but still accepted, while an overflow of the sink makes the result false. The
// buffer turns executable again in both cases.
bool CInstRunOnce::CompileRoutine(uint8_t* buffer, const int* stages, int count, int changeId, uint8_t* dataBlock) {
  if (!buffer) return false;
  qv::exec::ProtectWritable(buffer);
  std::memset(buffer, 0, kBufferSize);
  CodeSink sink;
  sink.buffer = buffer;
  sink.capacity = kBufferSize;
  sink.dataBlock = dataBlock;
  int pos = 0;
  sink.Assemble("push ebp;mov ebp,edi;", &pos);
  if (CInstInput* in = Input(0))
    for (int k = 0; k < count; ++k) in->Compile(sink.AsContext(), changeId, stages[k], buffer, &pos);
  sink.Assemble("pop ebp;ret;", &pos);
  const bool fits = !sink.overflow && pos <= kBufferSize;
  if (pos > kWarnSize) EngineMessageBox("CInstRunOnce::vCompile> error: using more than 90000 bytes");
  qv::exec::ProtectExecutable(buffer);
  return fits;
}

void CInstRunOnce::Compile(int changeId, uint8_t* dataBlock) {
  static const int kSample[3] = {2, 1, 3};
  static const int kInit[1] = {0};
  // The per-sample routine holds stages 2, 1 and 3 in that order, the init routine stage 0. When
  // the first is refused the second is not attempted, and both become stubs.
  const bool ok = CompileRoutine(m_perSample, kSample, 3, changeId, dataBlock) &&
                  CompileRoutine(m_init, kInit, 1, changeId, dataBlock);
  if (!ok) {
    // Refused: a half-written routine never runs.
    Stub(m_perSample);
    Stub(m_init);
    m_compiled = false;
  } else {
    m_compiled = true;
  }
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
  // Inside Prepare this returns at once because m_busy is set. Called directly, it starts a full
  // run whose own Prepare compiles again with m_busy set, so the nesting stops there.
  Run(-1);
  if (CInstOutput* o = Output(0)) o->Send(changeId);
}

void CInstRunOnce::ReplaceProcess(int dataSize) {
  // The old process is released first, so a data pointer taken before this call must not be used
  // after it. Run fetches its pointer after Prepare.
  if (m_process && StreamHooks().ReleaseSoundProcess) StreamHooks().ReleaseSoundProcess(m_process);
  m_process = StreamHooks().CreateSoundProcess ? StreamHooks().CreateSoundProcess(nullptr, dataSize) : nullptr;
}

void CInstRunOnce::Prepare() {
  const int id = NewChangeId();
  L2R_ReLink(id, 0);
  // Offsets start at 4192, and the value the counter reaches is the size of the new block. The
  // process has to exist before Compile, which is given the address of its data.
  int counter = kDataStart;
  if (CInstInput* in = Input(0)) in->AllocateOffsets(id, &counter);
  ReplaceProcess(counter);
  // Data past the section bound, or a block the arena cannot give: nothing runs, and that is
  // said once (until a build has its block again).
  const bool refused = m_process && !ProcessData(m_process);
  if (refused && !m_dataRefused) PostSectionDataProblem(SectionKind::Poly, id, SectionDataFits(counter));
  m_dataRefused = refused;
  Compile(id, ProcessData(m_process));
}

void CInstRunOnce::Run(int maxSamples) {
  if (m_busy) return;
  OptionalEngineLock lock(GetSynth() != nullptr);
  m_busy = true;
  Prepare();
  m_busy = false;
  if (m_process && StreamHooks().DetachAllSoundProcess) StreamHooks().DetachAllSoundProcess(m_process);
  uint8_t* data = ProcessData(m_process);
  if (!m_compiled || !data) {
    // A refused rebuild gives empty results: nothing of an earlier run is sent again.
    m_samples.clear();
    m_cycles.clear();
    m_graphValue.clear();
    m_cyclesValue.clear();
    return;
  }
  const int id = NewChangeId();
  CInstInput* ns = Input(1);
  // A missing input counts as 0 and is raised to 1; the upper bound is 4194304. With a count of
  // 256 and a maxSamples of 10, ten calls are made and the other 246 entries stay zero.
  m_sampleCount = std::min(std::max(ns ? int(ns->GetInt(id)) : 0, 1), kMaxSamples);
  m_samples.assign(size_t(m_sampleCount), 0.0f);
  m_cycles.assign(size_t(m_sampleCount), 0.0f);
  const int n = maxSamples == -1 ? m_sampleCount : std::min(m_sampleCount, maxSamples);
  // Start values go in for the four lanes before the generated code runs.
  if (CInstInput* in = Input(0))
    for (int lane = 0; lane < 4; ++lane) in->InitData2(id, m_process, lane);
  const int offset = Input(0) ? Input(0)->GetOffset() : 0;
  // These 16 bytes end at 4192, where the section's own data starts, so no allocated variable is
  // overwritten.
  std::memset(data + 4176, 0xFF, 16);
  qv::exec::Call(m_init, data, 0);
  qv::exec::FlushDenormalsScope flush;  // the loop's own steps are copies and cycle counts
  for (int i = 0; i < n; ++i) {
    const uint64_t t0 = __rdtsc();
    qv::exec::Call(m_perSample, data, uint32_t(i));
    const uint64_t t1 = __rdtsc();
    float v;
    std::memcpy(&v, data + offset, 4);
    m_samples[size_t(i)] = v;
    // Subtracting the low halves as unsigned numbers survives a wrap: from 0xFFFFFFF0 to
    // 0x00000010 gives 32.
    m_cycles[size_t(i)] = float(int32_t(uint32_t(t1) - uint32_t(t0)));
  }
  m_graphValue.assign(m_samples.begin(), m_samples.end());
  m_cyclesValue.assign(m_cycles.begin(), m_cycles.end());
}

void CInstRunOnce::BuildCode(int changeId) {
  // The run rebuilds both routines before executing them.
  m_compiled = true;
  Run(-1);
  for (int k : {0, 1, 2})
    if (CInstOutput* o = Output(k)) o->Send(NewChangeId());
}

void CInstRunOnce::AllocateAndReplace() {
  int counter = kDataStart;
  if (CInstInput* in = Input(0)) in->AllocateOffsets(NewChangeId(), &counter);
  ReplaceProcess(counter);
}

void CInstRunOnce::AdoptInputType(int in) {
  AllocateAndReplace();
  BuildCode(NewChangeId());
}

void CInstRunOnce::L2R_RelinkInLinksChanged(int changeId, int in) {
  // The remembered id keeps one pass from rebuilding twice: after L2R_StreamReLink with id 7, a
  // link change with id 7 does nothing.
  if (in != 0 || changeId == m_streamRelinkGuard) return;
  m_streamRelinkGuard = changeId;
  AdoptInputType(0);
}

void CInstRunOnce::L2R_StreamReLink(int changeId, int in) {
  m_streamRelinkGuard = changeId;
  AdoptInputType(0);
}

void CInstRunOnce::L2R_TriggerId(int changeId, int in) {
  if (in != 1 && in != 2) return;
  Run(-1);
  if (CInstOutput* o = Output(0)) o->Send(changeId);
  if (CInstOutput* o = Output(2)) o->Send(changeId);
}

void CInstRunOnce::L2R_ReLink(int changeId, int in) {
  if (changeId == m_relinkGuard) return;
  m_relinkGuard = changeId;
  // A component that its parent does not list at its own index pushes no type into its links.
  if (!GetParent() || ModuleOps::GetComponentAt(GetParent(), GetListIndex()) != this) return;
  if (CInstInput* i = Input(0)) i->SetInOutType(NewChangeId(), 5);
}

void CInstRunOnce::Init() { L2R_ReLink(NewChangeId(), 0); }

void CInstRunOnce::L2R_GetCompileInsts(int changeId, CInstList* list, int in) {
  if (!list || m_collectGuard == changeId) return;
  m_collectGuard = changeId;
  // A section that starts at a MIDI-to-poly or voices-to-poly component is an audio output's.
  if (!list->empty() && ((*list)[0]->GetTypeId() == 13 || (*list)[0]->GetTypeId() == 366)) return;
  list->push_back(this);
}

void CInstRunOnce::Detach() {
  m_compiled = false;
  if (m_process && StreamHooks().DetachAllSoundProcess) StreamHooks().DetachAllSoundProcess(m_process);
  CInst::Detach();
}

CFloatArray* CInstRunOnce::R2L_GetFloatArray(int changeId, int out) {
  // The arrays belong to this component and the next run rewrites them, so a caller must not keep
  // the pointer past the component's life.
  if (out == 0) return &m_graphValue;
  if (out == 2) return &m_cyclesValue;
  return nullptr;
}

std::string CInstRunOnce::R2L_GetString(int changeId, int out, void* extra) {
  std::string s = "***** Init ***** \r\n";
  if (m_init) s += DisassembleCode(m_init, kBufferSize);
  s += "***** Sample Rate ***** \r\n";
  if (m_perSample) s += DisassembleCode(m_perSample, kBufferSize);
  return s;
}
