// Section joining, executable code buffers, data-block layout for sections.
#include "compiler/comp.h"

#include "platform/appsettings.h"

#include <atomic>
#include <cstring>

#include "compiler/assembler.h"
#include "compiler/code.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"

namespace {

// Negative means not known yet: GetMaxCodeSize then reads the application settings once and keeps
// the result here.
std::atomic<int32_t> g_maxCodeSize{-1};

void Report(const std::string& text) { qv::PostMessageBox(text, "Quorvane", qv::MB_OK | qv::MB_ICONERROR); }

// Only blocks that the code arena knows have their page protection switched; a buffer from
// elsewhere is written as it is, and its caller must see to its protection.
bool IsArenaBlock(const CodeBuffer& b) { return b.data && qv::exec::CodeCapacity(b.data) > 0; }

// Builds one routine: prologue, the stages, epilogue. The first byte stays 0xC3 until the
// routine is complete, so a routine is never entered half-written.
bool BuildRoutine(const CComp::StageWriter& writer, const int* stages, int nStages, CodeBuffer buf, int32_t* length) {
  static const NameTable kNoNames;
  static const OffsetTable kNoOffsets;
  int32_t pos = 0;
  // The snippet must assemble to exactly the three bytes 55 8B EF. It puts 0x55 at byte 0, so the
  // return opcode is put back at once, before any stage is written.
  if (!AssembleSnippet("push ebp;mov ebp,edi;", &kNoNames, &kNoOffsets, buf.data, buf.capacity, &pos) || pos != 3)
    return false;
  buf.data[0] = 0xC3;
  // Each stage continues where the last one stopped, through the shared pos. With stages of 10, 20
  // and 30 bytes, pos goes 3, 13, 33, 63, and the epilogue ends it at 65.
  for (int i = 0; i < nStages; ++i)
    if (!writer(stages[i], buf.data, buf.capacity, &pos)) {
      buf.data[0] = 0xC3;
      return false;
    }
  if (!AssembleSnippet("pop ebp;ret;", &kNoNames, &kNoOffsets, buf.data, buf.capacity, &pos)) {
    buf.data[0] = 0xC3;
    return false;
  }
  // Opening the routine is the last write: 0x55 (push ebp) replaces the return opcode only when
  // everything behind it is in place.
  buf.data[0] = 0x55;
  *length = pos;
  return true;
}

}  // namespace

bool CComp::CompileAll(const StageSizer& sizer, const StageWriter& writer, CodeBuffer init, CodeBuffer perSample) {
  if (!init.data || !perSample.data || init.capacity < 1 || perSample.capacity < 1) {
    Report("CComp::CompileAll> error: no code buffer (memory for generated code is not available)");
    return false;
  }
  // Decided once here, so that the same blocks made writable below are the ones done() makes
  // executable again. Every return after this point has to go through done(), or the pages stay
  // writable and cannot be run.
  bool protInit = IsArenaBlock(init), protSample = IsArenaBlock(perSample);
  if (protInit) qv::exec::ProtectWritable(init.data);
  if (protSample) qv::exec::ProtectWritable(perSample.data);
  perSample.data[0] = 0xC3;
  init.data[0] = 0xC3;
  auto done = [&](bool ok) {
    if (protInit) qv::exec::ProtectExecutable(init.data);
    if (protSample) qv::exec::ProtectExecutable(perSample.data);
    return ok;
  };
  // Room is checked before anything is written: frame 5 bytes plus the stages.
  int64_t needSample = 5 + int64_t(sizer(1)) + sizer(2) + sizer(3);
  int64_t needInit = 5 + int64_t(sizer(0));
  // The sums are 64-bit so that large stage sizes cannot wrap past the test. An exact fit is
  // accepted: stages of 10, 20 and 30 bytes need 65, so a capacity of 65 passes and 64 is refused.
  // One routine too large refuses both.
  if (needSample > perSample.capacity || needInit > init.capacity) {
    Report("CComp::CompileAll> error: the section's code (" + std::to_string(needSample) + " + " +
           std::to_string(needInit) + " bytes) does not fit its buffers (" + std::to_string(perSample.capacity) +
           " + " + std::to_string(init.capacity) + " bytes); the section was not built");
    return done(false);
  }
  static const int kInit[] = {0};
  int32_t len = 0;
  if (!BuildRoutine(writer, kSampleStageOrder, 3, perSample, &len)) {
    init.data[0] = 0xC3;
    return done(false);
  }
  if (len > kReportLimit) Report("CComp::CompileAll> error: codeInit>90000");
  // The two routines stand or fall together. The per-sample routine is already open by now, so a
  // failure here has to close it again; otherwise it would run without its matching init code.
  if (!BuildRoutine(writer, kInit, 1, init, &len)) {
    perSample.data[0] = 0xC3;
    return done(false);
  }
  if (len > kReportLimit) Report("CComp::CompileInit> error: init code>90000");
  return done(true);
}

namespace {
std::atomic<CComp::InputSectionCompiler> g_inputCompiler{nullptr};
}

void CComp::SetInputSectionCompiler(InputSectionCompiler fn) { g_inputCompiler.store(fn); }

bool CComp::CompileAll(const std::vector<void*>& inputs, int passId, void* soundProcess, CodeBuffer init,
                       CodeBuffer perSample) {
  // Loaded once, so that the pointer tested is the pointer called even if another thread replaces
  // it in between.
  InputSectionCompiler fn = g_inputCompiler.load();
  if (fn) return fn(inputs.data(), static_cast<int>(inputs.size()), passId, soundProcess, init, perSample);
  for (CodeBuffer* b : {&init, &perSample}) {
    if (!b->data || b->capacity < 1) continue;
    bool prot = IsArenaBlock(*b);
    if (prot) qv::exec::ProtectWritable(b->data);
    b->data[0] = 0xC3;
    if (prot) qv::exec::ProtectExecutable(b->data);
  }
  return false;
}

// Builds the init routine alone and leaves the per-sample one as it is. The stub goes in before
// the size test, so a refused build does not leave older init code runnable. A missing buffer
// answers false without a message, unlike CompileAll.
bool CComp::CompileInit(const StageSizer& sizer, const StageWriter& writer, CodeBuffer init) {
  if (!init.data || init.capacity < 1) return false;
  bool prot = IsArenaBlock(init);
  if (prot) qv::exec::ProtectWritable(init.data);
  init.data[0] = 0xC3;
  bool ok = 5 + int64_t(sizer(0)) <= init.capacity;
  int32_t len = 0;
  static const int kInit[] = {0};
  if (!ok)
    Report("CComp::CompileInit> error: the init code does not fit its buffer (" + std::to_string(init.capacity) +
           " bytes)");
  else if ((ok = BuildRoutine(writer, kInit, 1, init, &len)) && len > kReportLimit)
    Report("CComp::CompileInit> error: init code>90000");
  if (prot) qv::exec::ProtectExecutable(init.data);
  return ok;
}

// A refusal can come after some codes have been copied, with *position already advanced, so the
// caller must discard the partial routine, as BuildRoutine does by restoring the stub. Null codes
// and empty stages are skipped.
bool AppendStage(const std::vector<const CCode*>& section, int stage, uint8_t* buffer, int32_t capacity,
                 int32_t* position) {
  for (const CCode* c : section) {
    if (!c) continue;
    int32_t n = c->GetStageSize(stage);
    if (n <= 0 || !c->GetStage(stage)) continue;
    // Tested per code, independently of the sizer's total. At position 3 with capacity 12, a
    // 9-byte stage fits exactly and a 10-byte one is refused.
    if (*position < 0 || int64_t(*position) + n > capacity) return false;
    std::memcpy(buffer + *position, c->GetStage(stage), size_t(n));
    *position += n;
  }
  return true;
}

bool CComp::CompileAll(const std::vector<const CCode*>& section, CodeBuffer init, CodeBuffer perSample) {
  auto sizer = [&](int stage) {
    int32_t n = 0;
    for (const CCode* c : section)
      if (c) n += c->GetStageSize(stage);
    return n;
  };
  auto writer = [&](int stage, uint8_t* buf, int32_t cap, int32_t* pos) {
    return AppendStage(section, stage, buf, cap, pos);
  };
  return CompileAll(sizer, writer, init, perSample);
}

// The block moves on each call, so pointers into the old one are invalid afterwards. The copy has
// to come before the old block is freed. Sizes below 1 are raised to 1, and when no block can be
// had *size becomes 0 along with the null pointer.
void AllocExecutableMemory(uint8_t** buffer, int32_t* size, int32_t newSize) {
  if (!buffer || !size) return;
  if (newSize < 1) newSize = 1;
  auto* fresh = static_cast<uint8_t*>(qv::exec::AllocCode(size_t(newSize)));
  if (fresh && *buffer && *size > 0) {
    bool wasExec = qv::exec::IsExecutable(*buffer);
    (void)wasExec;
    std::memcpy(fresh, *buffer, size_t(*size < newSize ? *size : newSize));
  }
  if (*buffer) qv::exec::FreeCode(*buffer);
  *buffer = fresh;
  *size = fresh ? newSize : 0;
}

void FreeExecutableMemory(uint8_t** buffer, int32_t* size) {
  if (buffer && *buffer) qv::exec::FreeCode(*buffer);
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
}

int32_t GetMaxCodeSize() {
  int32_t v = g_maxCodeSize.load();
  if (v < 0) {
    v = qv::GetAppSettings().lastMaxCodeSize;  // "Last max code size" until the header sets it
    g_maxCodeSize.store(v);
  }
  return v;
}

// A negative size makes the next GetMaxCodeSize go back to the settings.
void SetMaxCodeSize(int32_t size) { g_maxCodeSize.store(size); }

void AssignDataOffsets(CCode& code, int32_t* next) {
  for (auto& v : code.Vars()) {
    if (code.FindVar(v->GetName()) != v.get()) continue;  // later duplicates are never addressed
    // Rounds up to the next multiple of 16. From *next = 16, a 4-byte variable gets offset 16 and
    // leaves 20; the one after it gets (20 + 15) & ~15 = 32.
    int32_t size = v->GetDataSize();
    *next = (*next + 15) & ~15;
    code.SetVarAddress(v->GetName(), *next);
    *next += size;
  }
  code.PatchTableReferences();
}

void WriteInitialValues(const CCode& code, uint8_t* data, int32_t dataSize) {
  for (auto& v : code.Vars()) {
    int32_t a = v->GetAddress();
    // Skips variables without an address, without data, or reaching past the block.
    if (a < 0 || int64_t(a) + v->GetDataSize() > dataSize || v->GetDataSize() == 0) continue;
    // Lanes are 8 bytes apart for doubles and 4 otherwise: at address 32 the copies go to 32, 40,
    // 48, 56 or to 32, 36, 40, 44.
    int lane = v->GetKind() == kVarDouble ? 8 : 4;
    for (int k = 0; k < 4; ++k) v->GetValue(data + a + lane * k);
  }
}

// Both routines start as a bare return, so running them before the first Build does nothing. A
// failed allocation shows only through Ok().
CSectionRoutines::CSectionRoutines(int32_t codeSize, int32_t dataSize) {
  if (codeSize <= 0) codeSize = GetMaxCodeSize();
  AllocExecutableMemory(&m_init.data, &m_init.capacity, codeSize);
  AllocExecutableMemory(&m_sample.data, &m_sample.capacity, codeSize);
  if (m_init.data) {
    m_init.data[0] = 0xC3;
    qv::exec::ProtectExecutable(m_init.data);
  }
  if (m_sample.data) {
    m_sample.data[0] = 0xC3;
    qv::exec::ProtectExecutable(m_sample.data);
  }
  m_data = static_cast<uint8_t*>(qv::exec::AllocData(size_t(dataSize)));
  m_dataSize = m_data ? dataSize : 0;
}

CSectionRoutines::~CSectionRoutines() {
  FreeExecutableMemory(&m_init.data, &m_init.capacity);
  FreeExecutableMemory(&m_sample.data, &m_sample.capacity);
  qv::exec::FreeData(m_data);
}

// Holds m_lock throughout, so Run never sees a half-built section. The mutex is not recursive: a
// thread already holding Lock() must not call Build or Run.
bool CSectionRoutines::Build(const std::vector<CCode*>& section, const std::vector<VarLink>& links) {
  std::lock_guard<std::mutex> l(m_lock);
  if (!Ok()) return false;
  // Offsets 0 to 15 are given to no variable. All codes share one running offset, so their slots
  // do not overlap.
  int32_t next = 16;
  for (CCode* c : section) AssignDataOffsets(*c, &next);
  if (next > m_dataSize) {
    Report("The section's data (" + std::to_string(next) + " bytes) does not fit its data block");
    return false;
  }
  std::memset(m_data, 0, size_t(m_dataSize));
  for (CCode* c : section) WriteInitialValues(*c, m_data, m_dataSize);
  // Links come after the initial values, so a linked variable's own value goes to its abandoned
  // slot and not over the source's. They come before CompileAll because that copies the patched
  // code bytes.
  for (auto& lk : links) {
    CVar* from = lk.from ? lk.from->FindVar(lk.fromName) : nullptr;
    if (from && lk.to) lk.to->SetVarAddress(lk.toName, from->GetAddress());
  }
  std::vector<const CCode*> cs(section.begin(), section.end());
  if (!CComp::CompileAll(cs, m_init, m_sample)) return false;
  qv::exec::Call(m_init.data, m_data, 0);  // the init routine runs once after each build
  return true;
}

void CSectionRoutines::Run(uint32_t counter) {
  std::lock_guard<std::mutex> l(m_lock);
  qv::exec::Call(m_sample.data, m_data, counter);
}
