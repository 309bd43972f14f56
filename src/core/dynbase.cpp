/*
 * Places components' variables in a section's data block, emits their machine code into the
 * section's buffer and writes their start values for each of four lanes. A build walks the chain
 * by recursion through the inputs: offsets are allocated first, since the emitted code contains
 * them, then the stages are compiled and the data initialised. A guard field holding the last pass
 * id lets a component reached by several links do its work once per pass. CInstDynBase2 works from
 * a compiled CCode, CInstFrameBase makes that code call ProcessFrame, and CInstDynBase assembles
 * stage texts itself.
 */
#include "core/dynbase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compiler/assembler.h"
#include "compiler/code.h"
#include "compiler/userasm.h"
#include "compiler/var.h"
#include "core/codesink.h"
#include "core/inst_input.h"
#include "core/sectionbuild.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {

// A plain prefix test: in0 matches, but so does a variable called index, which is then treated as
// an input and gets neither storage nor a start value of its own.
bool IsInName(const std::string& n) { return n.size() >= 2 && n.compare(0, 2, "in") == 0; }
bool IsOutName(const std::string& n) { return n.size() >= 3 && n.compare(0, 3, "out") == 0; }
std::string Indexed(const char* prefix, int i) { return prefix + std::to_string(i); }

// Data block of a sound process through the stream subsystem's hook.
uint8_t* ProcessData(CSoundProcess* p) {
  // Without a process or an installed hook the result is null, which the callers take as nothing
  // to initialise.
  return (p && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(p) : nullptr;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// CInstDynBase2

CInstDynBase2::CInstDynBase2(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {}

CInstDynBase2::~CInstDynBase2() {
  delete m_pCode;
  m_pCode = nullptr;
}

// Outputs come first, then everything upstream, then the code's own variables. With the next
// offset at 32, two outputs take 32 and 48 and upstream starts at 64. The guard is set before the
// recursion, so a loop in the links ends here.
void CInstDynBase2::R2L_AllocateOffsets(int passId, int* pNextOffset, int out) {
  if (m_allocGuard == passId || !pNextOffset) return;
  m_allocGuard = passId;
  m_outOffsets.clear();
  for (int i = 0; i < GetOutputCount(); ++i) {
    if (m_pCode) m_pCode->SetVarAddress(Indexed("out", i), *pNextOffset);
    m_outOffsets.push_back(*pNextOffset);
    *pNextOffset += 16;
  }
  for (CInstInput* in : m_inputs) in->AllocateOffsets(passId, pNextOffset);
  if (m_pCode) {
    for (auto& v : m_pCode->Vars()) {
      const std::string& n = v->GetName();
      if (IsInName(n) || IsOutName(n)) continue;
      m_pCode->SetVarAddress(n, *pNextOffset);
      *pNextOffset += v->GetDataSize();
    }
  }
  // Inputs own no storage: inN is given the offset of the output that feeds it. This has to follow
  // the upstream walk, which is what settles those offsets.
  for (int i = 0; i < GetInputCount(); ++i) {
    int off = m_inputs[i]->GetOffset();
    if (m_pCode) m_pCode->SetVarAddress(Indexed("in", i), off);
  }
  // Comes last, when the variables have their final addresses.
  if (m_pCode) m_pCode->PatchTableReferences();
}

void CInstDynBase2::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) {
  if (stage < 0 || stage > 3) return;
  if (m_stageGuard[stage] == passId) return;
  m_stageGuard[stage] = passId;
  // Upstream code is emitted first, so that the inputs are already computed when this component's
  // code runs.
  for (CInstInput* in : m_inputs) in->Compile(context, passId, stage, code, pPos);
  if (m_pCode && m_pCode->GetStage(stage) && m_pCode->GetStageSize(stage) > 0)
    EmitCode(context, code, pPos, m_pCode->GetStage(stage), m_pCode->GetStageSize(stage));
}

// Uses the same stage guards as R2L_Compile. Measuring and compiling therefore need different pass
// ids; with the same id the second walk would find the stage done and add nothing.
int CInstDynBase2::R2L_GetCodeSize(int stage, QvWord arg, int out) {
  if (stage < 0 || stage > 3) return 0;
  int passId = static_cast<int>(arg);
  if (m_stageGuard[stage] == passId) return 0;
  m_stageGuard[stage] = passId;
  int n = 0;
  for (CInstInput* in : m_inputs) n += in->GetCodeSize(stage, arg);
  if (m_pCode) n += m_pCode->GetStageSize(stage);
  return n;
}

void CInstDynBase2::R2L_InitData(int passId, void* record, int out) {
  if (m_initGuard == passId) return;
  m_initGuard = passId;
  for (CInstInput* in : m_inputs) in->InitData(passId, record);
  auto* rec = static_cast<VoiceInitRecord*>(record);
  if (!m_pCode || !rec) return;
  // The record receives plain pointers to variables that m_pCode owns, so it must not be used
  // after Recompile or CompileCodeInto has replaced the code. Outputs are included; inputs belong
  // to the component upstream.
  for (auto& v : m_pCode->Vars()) {
    if (IsInName(v->GetName())) continue;
    if (v->GetKind() == kVarDouble)
      rec->doubleVars.push_back(v.get());
    else
      rec->floatVars.push_back(v.get());
  }
}

// Writes the start values of one lane without touching upstream. A float at address 64 has its
// lane 2 value at 64 + 4 * 2 = 72, a double at 64 + 8 * 2 = 80. Variables without an address or
// size are passed over.
void CInstDynBase2::InitOwnVariables(uint8_t* block, int lane) {
  if (!m_pCode || !block || lane < 0 || lane > 3) return;
  for (auto& v : m_pCode->Vars()) {
    if (IsInName(v->GetName())) continue;
    int32_t a = v->GetAddress();
    if (a < 0 || v->GetDataSize() == 0) continue;
    int stride = v->GetKind() == kVarDouble ? 8 : 4;
    v->GetValue(block + a + stride * lane);
  }
}

void CInstDynBase2::R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) {
  // Only the last pair of pass and lane is remembered, so a pass should finish one lane before it
  // starts the next; going back to an earlier lane initialises it again.
  if (m_init2Guard == passId && m_laneGuard == lane) return;
  m_init2Guard = passId;
  m_laneGuard = lane;
  for (CInstInput* in : m_inputs) in->InitData2(passId, process, lane);
  InitOwnVariables(ProcessData(process), lane);
  InitLaneHook(passId, process, lane, 0);
}

// Valid only after R2L_AllocateOffsets has filled the list. An index outside it is reported in a
// message box and answered with 0, which is itself a possible offset.
int CInstDynBase2::R2L_GetOffset(int out) {
  if (out >= 0 && out < static_cast<int>(m_outOffsets.size())) return m_outOffsets[out];
  char text[512];
  std::snprintf(text, sizeof text, "CInstDynBase2::R2L_GetOffset> error: outIndex>=m_outOffsets.GetSize()\r\ncaption=%s",
                GetCaption().c_str());
  EngineMessageBox(text);
  return 0;
}

void CInstDynBase2::R2L_StreamPrepass(int passId, QvWord arg, int out) {
  if (m_upstreamGuard == passId) return;
  m_upstreamGuard = passId;
  for (CInstInput* in : m_inputs) in->StreamPrepass(passId, arg);
}

// Shares its guard with R2L_GetCompileInsts, so one pass enters a component once, whichever side
// it comes from. Both directions spread to outputs and inputs alike and so reach the whole
// connected network.
void CInstDynBase2::L2R_GetCompileInsts(int passId, CInstList* list, int in) {
  if (m_collectGuard == passId) return;
  m_collectGuard = passId;
  for (CInstOutput* o : m_outputs) o->GetCompileInsts(passId, list);
  for (CInstInput* i : m_inputs) i->PassCompileInsts(passId, list);
}

void CInstDynBase2::R2L_GetCompileInsts(int passId, CInstList* list, int out) {
  if (m_collectGuard == passId) return;
  m_collectGuard = passId;
  for (CInstInput* i : m_inputs) i->PassCompileInsts(passId, list);
  for (CInstOutput* o : m_outputs) o->GetCompileInsts(passId, list);
}

void CInstDynBase2::L2R_StreamReLink(int passId, int in) {
  if (m_relinkGuard == passId) return;
  m_relinkGuard = passId;
  for (CInstOutput* o : m_outputs) o->ReLink(passId);
}

void CInstDynBase2::L2R_StreamUpdateOffsets(QvWord arg, int in) {
  CInstInput* input = Input(in);
  if (!input || !m_pCode) return;
  int off = input->GetOffset();
  // A variable named after the input's label takes precedence; the numbered name is tried only
  // when there is none.
  if (CVar* v = m_pCode->FindVar(input->GetLabel())) {
    m_pCode->SetVarAddress(v->GetName(), off);
    return;
  }
  if (m_pCode->FindVar(Indexed("in", in))) m_pCode->SetVarAddress(Indexed("in", in), off);
}

// True as soon as one output reports running. A component already visited answers false, which
// ends loops. The guard is also used by R2L_StreamPrepass, so the two walks need different pass
// ids.
bool CInstDynBase2::L2R_AmIRunning(QvWord arg, int in) {
  int passId = static_cast<int>(arg);
  if (m_upstreamGuard == passId) return false;
  m_upstreamGuard = passId;
  for (CInstOutput* o : m_outputs)
    if (o->AmIRunning(arg)) return true;
  return false;
}

std::unique_ptr<CCode> CInstDynBase2::CompileCode(const std::string& text) {
  std::unique_ptr<CCode> code = CompileAsmText(text, this, 20);
  // A text that does not compile gives an empty CCode instead of null, so the callers can release
  // or clone the result unchecked.
  if (!code) code = std::make_unique<CCode>(this, 20, 20, 20, 20);
  return code;
}

void CInstDynBase2::Recompile() {
  if (!GetSynth()) return;
  EngineLockGuard lock;
  delete m_pCode;
  // Cleared before compiling, because the compiler is handed this component and must not find the
  // deleted code through it.
  m_pCode = nullptr;
  m_pCode = CompileCode(m_codeText).release();
}

// Lets components with the same text compile it once: the first caller fills *shared, later ones
// only clone it, and their own m_codeText is not read. The shared code is not deleted here and
// stays with the caller.
void CInstDynBase2::CompileCodeInto(CCode** shared) {
  if (!GetSynth() || !shared) return;
  EngineLockGuard lock;
  if (!*shared) *shared = CompileCode(m_codeText).release();
  delete m_pCode;
  m_pCode = (*shared)->Clone(this).release();
}

// ------------------------------------------------------------------------------------------
// CInstFrameBase

namespace {
// The data block of the section running a frame, written by the generated code (32 bits).
uint32_t* FrameDataSlot() {
  // One slot serves all frame components. The generated code stores ebp in it just before each
  // call, so CurrentFrameData is meaningful only during ProcessFrame.
  static uint32_t* slot = static_cast<uint32_t*>(qv::exec::AllocData(16));
  return slot;
}
uint32_t FrameEntry(void* object, uint32_t, uint32_t, uint32_t) {
  // A standing-by section's frame keeps its last output: the component's offsets may be the
  // new build's already.
  if (object && !InStandbySection()) static_cast<CInstFrameBase*>(object)->ProcessFrame();
  return 0;
}
}  // namespace

uint8_t* CInstFrameBase::CurrentFrameData() {
  uint32_t* s = FrameDataSlot();
  return s ? static_cast<uint8_t*>(qv::exec::FromAddr32(*s)) : nullptr;
}

CInstFrameBase::CInstFrameBase(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstDynBase2(context, parent, symbol, x, y) {
  m_handle = qv::exec::RegisterHandle(this);
  uint32_t stub = m_handle ? qv::exec::CreateEntryStub(&FrameEntry, m_handle) : 0;
  uint32_t slot = qv::exec::Addr32(FrameDataSlot());
  char text[512];
  // The call is made only when the low eight bits of ecx are zero: 512 and 255 is 0, so the frame
  // runs, while 513 leaves 1 and skips. ecx is saved around the call because the called function
  // may change it.
  std::snprintf(text, sizeof text,
                "push ecx;mov eax,ecx;and eax,255;cmp eax,0;jnz skip;mov eax,%u;mov [eax],ebp;mov eax,%u;"
                "call eax;skip:pop ecx;",
                slot, stub);
  // Without a stub or a slot the text would call or write to address 0, so m_codeText is then left
  // as it was.
  if (stub && slot) m_codeText = text;
  Recompile();
}

CInstFrameBase::~CInstFrameBase() {
  if (m_handle) qv::exec::ReleaseHandle(m_handle);
}

// Replaces the base's layout: each output takes a whole frame area instead of 16 bytes, and extra
// storage comes from AllocateFrameData. The code's other variables get no address, as the
// generated text uses fixed addresses only.
void CInstFrameBase::R2L_AllocateOffsets(int passId, int* pNextOffset, int out) {
  if (m_allocGuard == passId || !pNextOffset) return;
  m_allocGuard = passId;
  m_outOffsets.clear();
  for (int i = 0; i < GetOutputCount(); ++i) {
    if (m_pCode) m_pCode->SetVarAddress(Indexed("out", i), *pNextOffset);
    m_outOffsets.push_back(*pNextOffset);
    *pNextOffset += kFrameAreaSize;
  }
  AllocateFrameData(pNextOffset);
  for (CInstInput* in : m_inputs) in->AllocateOffsets(passId, pNextOffset);
}

// A frame area starts with four 32-bit pointers, one per lane, followed by 1024 bytes for each
// lane. For an area at 4096, lane 2 has its pointer at 4104 and its samples at 4096 + 16 + 2048 =
// 6160. Areas that do not fit in the block are skipped.
void IFrameLanes::PointFrameLanes(const std::vector<int32_t>& offsets, uint8_t* block, int dataSize, int lane) {
  if (!block || lane < 0 || lane > 3) return;
  for (int32_t off : offsets) {
    if (off < 0 || off + CInstFrameBase::kFrameAreaSize > dataSize) continue;
    uint32_t p = qv::exec::Addr32(block + off + 16 + 1024 * lane);
    std::memcpy(block + off + 4 * lane, &p, 4);
  }
}

void IFrameLanes::Register(void* sectionRecord, CInst* component) {
  auto* rec = static_cast<VoiceInitRecord*>(sectionRecord);
  if (!rec || !component) return;
  auto& v = rec->frameComponents;
  // A component can be registered more than once for the same section; the search keeps it in the
  // list a single time.
  if (std::find(v.begin(), v.end(), component) == v.end()) v.push_back(component);
}

void CInstFrameBase::R2L_InitData(int passId, void* record, int out) {
  CInstDynBase2::R2L_InitData(passId, record, out);
  Register(record, this);
}

// Sets up one lane of this component alone, with no guard and no walk upstream, so it can be
// repeated for the same lane.
void CInstFrameBase::InitVoiceLane(uint8_t* block, int dataSize, int lane) {
  PointFrameLanes(m_outOffsets, block, dataSize, lane);
  if (block && lane >= 0 && lane < 4) InitFrameLane(block, lane);
}

void CInstFrameBase::R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) {
  // Guarded by pass and lane: the lane pointers are per lane, so every lane of one pass
  // must get through.
  if (m_init2Guard == passId && m_laneGuard == lane) return;
  m_init2Guard = passId;
  m_laneGuard = lane;
  for (CInstInput* in : m_inputs) in->InitData2(passId, process, lane);
  uint8_t* block = ProcessData(process);
  if (!block || lane < 0 || lane > 3) return;
  for (int32_t off : m_outOffsets) {
    uint32_t p = qv::exec::Addr32(block + off + 16 + 1024 * lane);
    std::memcpy(block + off + 4 * lane, &p, 4);
  }
  // Runs after the lane's pointers are written, so InitFrameLane can already follow them.
  InitFrameLane(block, lane);
}

// ------------------------------------------------------------------------------------------
// CInstDynBase

CInstDynBase::CInstDynBase(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {}
CInstDynBase::~CInstDynBase() = default;

// The offset stays 0 until R2L_AllocateOffsets assigns one, so variables have to be added before
// the build starts.
void CInstDynBase::AddFloatVar(const std::string& name, float value) { m_floats.push_back({name, value, 0}); }

void CInstDynBase::R2L_AllocateOffsets(int passId, int* pNextOffset, int out) {
  if (m_allocGuard == passId || !pNextOffset) return;
  m_allocGuard = passId;
  m_outOffsets.clear();
  for (int i = 0; i < GetOutputCount(); ++i) {
    m_outOffsets.push_back(static_cast<uint16_t>(*pNextOffset));
    *pNextOffset += 16;
  }
  for (CInstInput* in : m_inputs) in->AllocateOffsets(passId, pNextOffset);
  for (FloatDecl& f : m_floats) {
    f.offset = *pNextOffset;
    *pNextOffset += 16;
  }
}

void CInstDynBase::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) {
  if (stage == 0) EngineMessageBox("CInstMonoTest::R2L_Compile> stage error");
  if (stage < 0 || stage > 3) return;
  if (m_stageGuard[stage] == passId) return;
  m_stageGuard[stage] = passId;
  for (CInstInput* in : m_inputs) in->Compile(context, passId, stage, code, pPos);
  if (stage == 0) return;
  // Stages 1 to 3 use texts 0 to 2. Stage 0 has no text and only passes the call upstream.
  const std::string& text = m_stageText[stage - 1];
  if (stage != 1 && text.empty()) return;
  NameTable names;
  OffsetTable offsets;
  for (const FloatDecl& f : m_floats) {
    names.push_back(f.name);
    offsets.push_back(f.offset);
  }
  for (int i = 0; i < GetOutputCount(); ++i) {
    names.push_back(Indexed("out", i));
    offsets.push_back(i < static_cast<int>(m_outOffsets.size()) ? m_outOffsets[i] : 0);
  }
  for (int i = 0; i < GetInputCount(); ++i) {
    names.push_back(Indexed("in", i));
    offsets.push_back(m_inputs[i]->GetOffset());
  }
  CodeSink* sink = CodeSink::From(context);
  if (!sink || sink->buffer != code || !pPos) return;
  // Measured first, so that a text that does not fit is refused whole.
  int32_t need = AssembleSnippetSize(text);
  // With position 90, need 20 and capacity 100 nothing is written, yet the position moves to 110,
  // so it goes on counting the space the code needs. Once overflow is set, later snippets are only
  // counted too.
  if (sink->overflow || int64_t(*pPos) + need > sink->capacity) {
    sink->overflow = true;
    *pPos += need;
    return;
  }
  int32_t p = *pPos;
  if (!AssembleSnippet(text, &names, &offsets, code, sink->capacity, &p)) sink->overflow = true;
  *pPos = p;
}

void CInstDynBase::R2L_InitData(int passId, void* record, int out) {
  // A poly section's voice source (MIDI to Poly) puts its output offsets into the record
  // through this walk: without it nothing upstream of this component would be set up.
  if (m_setupGuard == passId) return;
  m_setupGuard = passId;
  for (CInstInput* in : m_inputs) in->InitData(passId, record);
}

void CInstDynBase::R2L_InitData2(int passId, CSoundProcess* process, int lane, int out) {
  // Guarded by pass and lane, so that every lane of one pass is initialised.
  if (m_init2Guard == passId && m_laneGuard == lane) return;
  m_init2Guard = passId;
  m_laneGuard = lane;
  for (CInstInput* in : m_inputs) in->InitData2(passId, process, lane);
  uint8_t* block = ProcessData(process);
  if (!block || lane < 0 || lane > 3) return;
  for (const FloatDecl& f : m_floats) std::memcpy(block + f.offset + 4 * lane, &f.value, 4);
  // Outputs start at zero in this lane, so a reader that runs before the first computed value gets
  // silence.
  for (uint16_t o : m_outOffsets) std::memset(block + o + 4 * lane, 0, 4);
}

int CInstDynBase::R2L_GetOffset(int out) {
  return (out >= 0 && out < static_cast<int>(m_outOffsets.size())) ? m_outOffsets[out] : 0;
}

// Unlike CInstDynBase2, each direction goes straight on: this one to the outputs only,
// R2L_GetCompileInsts to the inputs only.
void CInstDynBase::L2R_GetCompileInsts(int passId, CInstList* list, int in) {
  if (m_collectGuard == passId) return;
  m_collectGuard = passId;
  for (CInstOutput* o : m_outputs) o->GetCompileInsts(passId, list);
}

void CInstDynBase::R2L_GetCompileInsts(int passId, CInstList* list, int out) {
  if (m_collectGuard == passId) return;
  m_collectGuard = passId;
  for (CInstInput* i : m_inputs) i->PassCompileInsts(passId, list);
}
