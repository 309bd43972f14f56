#include "core/sectionbuild.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "compiler/lanepass.h"
#include "core/codesink.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

CSectionCode::~CSectionCode() {
  FreeExecutableMemory(&m_init.data, &m_init.capacity);
  FreeExecutableMemory(&m_sample.data, &m_sample.capacity);
}

bool CSectionCode::Ensure(int32_t capacity) {
  if (capacity <= 0) capacity = GetMaxCodeSize();
  if (!m_init.data || m_init.capacity != capacity) {
    FreeExecutableMemory(&m_init.data, &m_init.capacity);
    AllocExecutableMemory(&m_init.data, &m_init.capacity, capacity);
  }
  if (!m_sample.data || m_sample.capacity != capacity) {
    FreeExecutableMemory(&m_sample.data, &m_sample.capacity);
    AllocExecutableMemory(&m_sample.data, &m_sample.capacity, capacity);
  }
  Stub();
  return m_init.data && m_sample.data;
}

bool CSectionCode::Adopt(const CodeBuffer& init, int32_t initBytes, const CodeBuffer& sample, int32_t sampleBytes) {
  Free();
  auto copy = [](CodeBuffer& to, const CodeBuffer& from, int32_t bytes) {
    if (!from.data || bytes < 1 || bytes > from.capacity) return;
    AllocExecutableMemory(&to.data, &to.capacity, bytes);
    if (!to.data) return;
    // The code is position independent: jumps are relative to itself, everything else is
    // absolute.
    std::memcpy(to.data, from.data, size_t(bytes));
    qv::exec::ProtectExecutable(to.data);
  };
  copy(m_init, init, initBytes);
  copy(m_sample, sample, sampleBytes);
  if (m_init.data && m_sample.data) return true;
  Free();
  return false;
}

void CSectionCode::Free() {
  m_ready = false;
  m_given.clear();
  FreeExecutableMemory(&m_init.data, &m_init.capacity);
  FreeExecutableMemory(&m_sample.data, &m_sample.capacity);
}

void CSectionCode::Swap(CSectionCode& other) noexcept {
  std::swap(m_init, other.m_init);
  std::swap(m_sample, other.m_sample);
  m_given.swap(other.m_given);
  std::swap(m_ready, other.m_ready);
  std::swap(m_dataRefused, other.m_dataRefused);
}

void CSectionCode::Stub() {
  m_ready = false;
  for (CodeBuffer* b : {&m_init, &m_sample}) {
    if (!b->data) continue;
    qv::exec::ProtectWritable(b->data);
    b->data[0] = 0xC3;
    qv::exec::ProtectExecutable(b->data);
  }
}

void CSectionCode::RunSample(uint8_t* dataBlock, uint32_t counter) const {
  if (m_ready && dataBlock) qv::exec::Call(m_sample.data, dataBlock, counter);
}

void CSectionCode::RunInit(uint8_t* dataBlock) const {
  if (m_ready && dataBlock) qv::exec::Call(m_init.data, dataBlock, 0);
}

namespace {

void AllocateEnd(const SectionEnd& e, int passId, int* next) {
  if (e.input) e.input->AllocateOffsets(passId, next);
  if (e.tap) e.tap->R2L_AllocateOffsets(passId, next, 0);
}
void CompileEnd(const SectionEnd& e, CodeSink& sink, int passId, int stage, int* pos) {
  if (e.input) e.input->Compile(sink.AsContext(), passId, stage, sink.buffer, pos);
  if (e.tap) e.tap->R2L_Compile(sink.AsContext(), passId, stage, sink.buffer, pos, 0);
}
int OffsetOfEnd(const SectionEnd& e) {
  if (e.input) return e.input->GetOffset();
  if (e.tap) return e.tap->R2L_GetOffset(0);
  return 0;
}
void InitEnd(const SectionEnd& e, int passId, CSoundProcess* p, int lane) {
  if (e.input) e.input->InitData2(passId, p, lane);
  if (e.tap) e.tap->R2L_InitData2(passId, p, lane, 0);
}

}  // namespace

namespace {

// The message of a section whose code does not fit (or whose buffers cannot be had), posted
// once per pass: a relink that fails for many sections says so once.
// `exhausted`: the arena could not give buffers as long as the limit, and the code did not fit
// the ones it gave (or none could be had): the memory for generated code is short, not the
// code too long.
void PostOverflow(const SectionBuildArgs& a, bool initRoutine, bool exhausted = false) {
  static int s_lastPass = -1;
  static SectionKind s_lastKind = SectionKind::Engine;
  static bool s_lastInit = false;
  static bool s_lastExhausted = false;
  if (a.passId == s_lastPass && a.kind == s_lastKind && initRoutine == s_lastInit && exhausted == s_lastExhausted)
    return;
  s_lastPass = a.passId;
  s_lastKind = a.kind;
  s_lastInit = initRoutine;
  s_lastExhausted = exhausted;
  if (a.kind == SectionKind::Engine) {
    EngineMessageBox("Memory error");
    return;
  }
  std::string kind = a.kind == SectionKind::Poly ? "poly" : "mono";
  if (exhausted) {
    EngineMessageBox("The audio code in a " + kind +
                     " section could not be built: the memory for audio code is exhausted");
    return;
  }
  std::string text = initRoutine ? "The stage(0) audio code in a " : "The audio code in a ";
  text += kind;
  text += " section has exceeded the limit. Please report to the support team";
  EngineMessageBox(text);
}

// The data message: "mono" wording for the engine's own section too (its data is the mono
// section's).
void PostDataProblem(SectionKind kind, int passId, bool exhausted) {
  static int s_lastPass = -1;
  static SectionKind s_lastKind = SectionKind::Engine;
  static bool s_lastExhausted = false;
  if (passId == s_lastPass && kind == s_lastKind && exhausted == s_lastExhausted) return;
  s_lastPass = passId;
  s_lastKind = kind;
  s_lastExhausted = exhausted;
  const std::string k = kind == SectionKind::Poly ? "poly" : "mono";
  if (exhausted)
    EngineMessageBox("The audio data in a " + k + " section could not be built: the memory for audio data is exhausted");
  else
    EngineMessageBox("The audio data in a " + k + " section has exceeded the limit");
}

// The smallest buffers a section is built in when the arena cannot give the limit.
constexpr int32_t kLeastCodeBuffer = 4096;

// The two buffers every build assembles its routines in (under the engine lock), kept from one
// build to the next: made again only when the wanted capacity changes. They are never run.
struct WorkBuffers {
  CodeBuffer init, sample;
  bool inUse = false;
  bool Ensure(int32_t capacity) {
    for (CodeBuffer* b : {&init, &sample})
      if (!b->data || b->capacity != capacity) {
        FreeExecutableMemory(&b->data, &b->capacity);
        AllocExecutableMemory(&b->data, &b->capacity, capacity);
      }
    return init.data && sample.data;
  }
  void Free() {
    FreeExecutableMemory(&init.data, &init.capacity);
    FreeExecutableMemory(&sample.data, &sample.capacity);
  }
};
WorkBuffers& SharedWorkBuffers() {
  static WorkBuffers* w = new WorkBuffers;  // kept to the end: a build may run at exit
  return *w;
}

}  // namespace

namespace {
int g_polyBuilds = 0;
}  // namespace

bool BuildingPolySection() { return g_polyBuilds > 0; }

namespace {
thread_local bool t_inStandby = false;  // plain: nothing to construct on the audio thread
}  // namespace
bool InStandbySection() { return t_inStandby; }
StandbySectionScope::StandbySectionScope() { t_inStandby = true; }
StandbySectionScope::~StandbySectionScope() { t_inStandby = false; }

void AddSectionData(int* next, int64_t bytes) {
  if (!next) return;
  constexpr int64_t kPast = int64_t(kMaxSectionDataSize) + 16;
  const int64_t at = *next;
  if (at >= kPast) return;
  *next = int((bytes < 0 || bytes > kPast - at) ? kPast : at + bytes);
}

void PostSectionDataProblem(SectionKind kind, int passId, bool exhausted) { PostDataProblem(kind, passId, exhausted); }

SectionBuildResult BuildSection(const SectionBuildArgs& a) {
  StreamBuildScope building;
  struct PolyScope {
    bool on;
    explicit PolyScope(bool p) : on(p) { g_polyBuilds += on ? 1 : 0; }
    ~PolyScope() { g_polyBuilds -= on ? 1 : 0; }
  } polyScope(a.kind == SectionKind::Poly);
  SectionBuildResult r;
  if (!a.code) return r;
  // The section's old routines go (kept for a standby that may still run them, see
  // qv::exec::HeldFrees); nothing calls it until the build is done.
  a.code->Free();
  // The work buffers: the limit's length if the arena has it, else the longest it gives, so
  // that a section needing little code is built while the arena is short (the buffers are then
  // given back after the build, as are those of a build inside a build, none known).
  WorkBuffers& shared = SharedWorkBuffers();
  WorkBuffers own;
  WorkBuffers& work = shared.inUse ? own : shared;
  struct Use {
    WorkBuffers& w;
    bool keep;
    Use(WorkBuffers& w, bool keep) : w(w), keep(keep) { w.inUse = true; }
    ~Use() {
      w.inUse = false;
      if (!keep) w.Free();
    }
  } use(work, &work == &shared);
  const int32_t limit = GetMaxCodeSize();
  int32_t capacity = limit;
  while (!work.Ensure(capacity)) {
    work.Free();
    if (capacity <= kLeastCodeBuffer) {
      r.overflow = true;
      PostOverflow(a, false, true);
      return r;
    }
    capacity = std::max(kLeastCodeBuffer, capacity / 2);
  }
  const bool shortArena = capacity < limit;
  if (shortArena) use.keep = false;
  // Offsets.
  int next = a.startOffset;
  if (a.allocate)
    for (const SectionEnd& e : a.ends) AllocateEnd(e, a.passId, &next);
  r.dataSize = next;
  // Data past the bound (a huge array, or many): no process, no routine, one message.
  if (!SectionDataFits(next)) {
    r.overflow = true;
    r.dataOverflow = true;
    a.code->Free();
    if (a.createProcess && a.afterProcess) a.afterProcess(a.synth, nullptr);
    if (!a.code->DataRefused()) PostDataProblem(a.kind, a.passId, false);
    a.code->SetDataRefused(true);
    return r;
  }
  // Sound process.
  CSoundProcess* process = a.process;
  if (a.createProcess) {
    process = StreamHooks().CreateSoundProcess ? StreamHooks().CreateSoundProcess(a.synth, next) : nullptr;
  }
  r.process = process;
  if (a.afterProcess) a.afterProcess(a.synth, process);
  uint8_t* block = (process && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(process) : nullptr;
  // A new process whose block the arena could not give: the section would play silence.
  if (a.createProcess && process && !block) {
    r.overflow = true;
    r.dataOverflow = true;
    a.code->Free();
    if (!a.code->DataRefused()) PostDataProblem(a.kind, a.passId, true);
    a.code->SetDataRefused(true);
    return r;
  }
  // Code: stages 2, 1, 3 into the per-sample routine, 0 into the init routine. The compile
  // pass ids differ per routine so that every component emits into both.
  bool overflow = false, overflowInit = false;
  auto writer = [&](int stage, uint8_t* buf, int32_t cap, int32_t* pos) {
    CodeSink sink;
    sink.buffer = buf;
    sink.capacity = cap;
    sink.dataBlock = block;
    int p = *pos;
    if (stage == CComp::kSampleStageOrder[0] && !a.sampleHead.empty())
      sink.Write(&p, a.sampleHead.data(), int(a.sampleHead.size()));
    for (const SectionEnd& e : a.ends) CompileEnd(e, sink, a.passId, stage, &p);
    if (stage == CComp::kSampleStageOrder[2] && !a.sampleTail.empty())
      sink.Write(&p, a.sampleTail.data(), int(a.sampleTail.size()));
    if (sink.overflow) {
      overflow = true;
      overflowInit = stage == 0;
      return false;
    }
    *pos = p;
    // The routine ends with "pop ebp; ret;" (2 bytes) after its last stage.
    if (stage == 0)
      r.initBytes = p + 2;
    else
      r.sampleBytes = p + 2;
    return true;
  };
  auto sizer = [](int) { return 0; };
  bool ok = CComp::CompileAll(sizer, writer, work.init, work.sample);
  if (!ok) {
    // Whatever stopped it (code too long, or the frame's epilogue not fitting), the section
    // has no routine: its buffers go back to the arena and nothing calls it.
    r.overflow = true;
    r.overflowInit = overflow && overflowInit;
    a.code->Free();
    PostOverflow(a, r.overflowInit, shortArena);
    return r;
  }
  // What runs: runs of per-lane x87 steps as SSE and copy-and-operate pairs as AVX steps where
  // the results are bit-identical; the routine as assembled stays for the listings.
  int32_t runBytes = r.sampleBytes;
  {
    CodeBuffer s = work.sample;
    std::vector<uint8_t> given(s.data, s.data + r.sampleBytes);
    qv::exec::ProtectWritable(s.data);
    runBytes = lanepass::Rewrite(s.data, r.sampleBytes, s.capacity);
    const bool rewritten = runBytes != r.sampleBytes || std::memcmp(given.data(), s.data, given.size()) != 0;
    if (!a.code->Adopt(work.init, r.initBytes, s, runBytes)) {
      r.overflow = true;
      PostOverflow(a, false, true);
      return r;
    }
    a.code->SetGivenPerSample(rewritten ? std::move(given) : std::vector<uint8_t>());
  }
  // Offsets of the ends, then the data of every lane.
  for (const SectionEnd& e : a.ends) r.endOffsets.push_back(OffsetOfEnd(e));
  if (a.initLanes)
    for (int lane = 0; lane < 4; ++lane)
      for (const SectionEnd& e : a.ends) InitEnd(e, a.passId, process, lane);
  a.code->SetReady(true);
  // Built with its data (a poly section's data are the voices' blocks): a later refusal is
  // said again.
  if (block || a.kind == SectionKind::Poly) a.code->SetDataRefused(false);
  if (a.runInit && block) a.code->RunInit(block);
  r.ok = true;
  return r;
}

namespace {
// The compiler's section-joining form over input connectors: the same road as the builder's
// code step (capacity-checked sink, stages 2, 1, 3 and 0).
bool CompileInputSection(void* const* inputs, int count, int passId, void* soundProcess, CodeBuffer init,
                         CodeBuffer perSample) {
  auto* process = static_cast<CSoundProcess*>(soundProcess);
  uint8_t* block = (process && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(process) : nullptr;
  auto writer = [&](int stage, uint8_t* buf, int32_t cap, int32_t* pos) {
    CodeSink sink;
    sink.buffer = buf;
    sink.capacity = cap;
    sink.dataBlock = block;
    int p = *pos;
    for (int i = 0; i < count; ++i)
      if (inputs[i]) static_cast<CInstInput*>(inputs[i])->Compile(sink.AsContext(), passId, stage, buf, &p);
    if (sink.overflow) return false;
    *pos = p;
    return true;
  };
  return CComp::CompileAll([](int) { return 0; }, writer, init, perSample);
}
const bool g_inputCompiler = (CComp::SetInputSectionCompiler(&CompileInputSection), true);
}  // namespace
