/*
 * Plays polyphonic voices and brings them down to one mono stream. The MIDI side turns notes into
 * lanes of sound processes, four voices to a data block; the mono side builds the poly routine and
 * emits code that calls it for each block and adds up the active lanes. That emitted code reads
 * the routine address, block count and block table through m_shared, so these change under the
 * engine lock or at a standby hand-over. A rebuild collects the clients, builds their routines,
 * runs two passes that fill m_record, and then makes the template block that new voices start
 * from.
 */
#include "components/streams/polymono.h"
#include "compiler/listing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalogue/conntype.h"
#include "compiler/assembler.h"
#include "compiler/var.h"
#include "core/audioports.h"
#include "core/codesink.h"
#include "core/dynbase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "core/wavebanks.h"
#include "platform/exec/exec.h"

namespace {

// The active output's running sample counter (0 when none runs).
int64_t RunningSampleCounter(CSynth* s) {
  if (!s) return 0;
  if (s->m_pAsioOut && CSynth::s_driverState.load() == 2)
    if (IAudioOutputPort* o = AsOutputPort(s->m_pAsioOut)) return o->SampleCounter();
  if (s->m_pDirectSoundOut && CSynth::s_driverState.load() == 1)
    if (IAudioOutputPort* o = AsOutputPort(s->m_pDirectSoundOut)) return o->SampleCounter();
  return 0;
}

float NoteFreqRelative(CSynth* s, int note) {
  // The result is a fraction of half the sample rate, not Hz. Note 127 at 44100 is 440 *
  // 2^(58/12), about 12544 Hz, divided by 22050, about 0.569. A rate of 0 or less falls back to
  // 22050 to avoid dividing by zero.
  double half = s ? s->GetSampleRate() / 2.0 : 22050.0;
  if (half <= 0) half = 22050.0;
  double f = note == 127 ? 440.0 * std::pow(2.0, 58.0 / 12.0) : NoteFrequency(note);
  return static_cast<float>(f / half);
}

void PutLanes(uint8_t* block, int offset, int lane, float v) {
  // A slot holds four floats, one per lane, so offset 32 and lane 2 write bytes 40 to 43. A
  // missing block, a negative offset or a lane outside 0 to 3 is ignored.
  if (block && offset >= 0 && lane >= 0 && lane < 4) std::memcpy(block + offset + 4 * lane, &v, 4);
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Poly to Mono

CInstPolyToMono::CInstPolyToMono(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  // The emitted code holds 32-bit addresses of the fields in this block, so it comes from the exec
  // allocator and must stay in place as long as that code can run.
  m_shared = static_cast<Shared*>(qv::exec::AllocData(sizeof(Shared)));
  if (CSynth* s = GetSynth()) s->AddPolyToMono(this);
  // Initialised once a schematic has loaded with its links: the poly path upstream takes the
  // Poly type again (generic stream components resolve as when the path was linked).
  AddToSynthList();
}

CInstPolyToMono::~CInstPolyToMono() {
  // Leaving the synth's lists first keeps a pending standby callback from reaching TakeOver with a
  // deleted object.
  if (CSynth* s = GetSynth()) {
    s->RemovePolyToMono(this);
    s->ForgetBuildStandby(this);
  }
  {
    EngineLockGuard lock;
    // The processes keep pointers back to their clients; these are removed so that a process
    // ending later does not call a deleted one. The voice source still holds the processes.
    for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes))
      p->m_clients.erase(std::remove(p->m_clients.begin(), p->m_clients.end(), this), p->m_clients.end());
    m_processes.clear();
    // With a count of 0 the emitted code jumps over its loop and touches no table entry.
    if (m_shared) m_shared->count = 0;
  }
  qv::exec::FreeData(m_shared);
}

void CInstPolyToMono::Start() {
  if (CSynth* s = GetSynth()) s->AddPolyToMono(this);
}

void CInstPolyToMono::Stop() {
  if (CSynth* s = GetSynth()) s->RemovePolyToMono(this);
}

void CInstPolyToMono::Detach() {
  CInst::Detach();
  Stop();
}

void CInstPolyToMono::Reattach() {
  CInst::Reattach();
  Start();
}

void CInstPolyToMono::L2R_GetCompileInsts(int passId, CInstList* list, int in) {
  if (passId == m_collectPass || !list) return;
  m_collectPass = passId;
  // The first entry is the component that began the collection. When that is a voice source, this
  // component joins only if its mono output leads to something running, and it remembers the
  // source for later relinks. From other starting points it joins without the question.
  if (!list->empty()) {
    int t = (*list)[0]->GetTypeId();
    if (t == 13 || t == 366) {
      if (Output(0) && Output(0)->AmIRunning(NewChangeId())) {
        list->push_back(this);
        m_voiceSource = (*list)[0];
      }
      return;
    }
  }
  list->push_back(this);
}

void CInstPolyToMono::MonoSectionAllocateOffsets(int passId, int* pNextOffset) {
  if (!pNextOffset) return;
  // The poly path has offsets of its own, and where they end is the size of the data laid out so
  // far; BuildPolyCode starts its further data at that point.
  if (Input(0)) Input(0)->AllocateOffsets(passId, pNextOffset);
  m_polyDataSize = *pNextOffset;
}

void CInstPolyToMono::R2L_AllocateOffsets(int passId, int* pNextOffset, int out) {
  if (passId == m_offsetsPass || !pNextOffset) return;
  m_offsetsPass = passId;
  // The one slot of the mono section that receives the sum, 16 bytes for four lanes.
  m_monoOffset = *pNextOffset;
  *pNextOffset += 16;
}

void CInstPolyToMono::VoiceStreamSetup(int passId, uint8_t* activeBlock) {
  (void)activeBlock;
  // The routine is built before the two record passes. The first pass empties the record, the
  // second adds to it with firstPass at 0, and each has a new id so that pass guards upstream let
  // it through.
  BuildPolyCode(passId);
  RunVoiceInitPass(NewChangeId(), true);
  RunVoiceInitPass(NewChangeId(), false);
}

void CInstPolyToMono::BuildPolyCode(int passId) {
  EngineLockGuard lock;
  SectionBuildArgs a;
  a.synth = GetSynth();
  a.passId = passId;
  if (Input(0)) a.ends.push_back({Input(0), nullptr});
  // Built aside: the routine the mono code runs stays whole and runnable meanwhile.
  CSectionCode fresh;
  fresh.SetDataRefused(m_code.DataRefused());
  a.code = &fresh;
  a.kind = SectionKind::Poly;
  // The layout made by MonoSectionAllocateOffsets is kept, and the build makes no process and runs
  // no init: voices get their blocks and init later, in PlaceVoiceIn.
  a.allocate = false;
  a.startOffset = m_polyDataSize;
  a.createProcess = false;
  a.runInit = false;
  a.initLanes = false;
  // push ecx; mov eax,[ebp+4144]; sub ecx,eax (samples since the voice start) ... pop ecx
  a.sampleHead = {0x51, 0x8B, 0x85, 0x30, 0x10, 0x00, 0x00, 0x29, 0xC1};
  // Gives ecx back after the voice-relative count, so the next block's call starts from the same
  // running counter.
  a.sampleTail = {0x59};
  SectionBuildResult r = BuildSection(a);
  // The routine that runs stays aside until the new one takes over; one built earlier that
  // never ran is given back now (with `fresh`).
  if (!m_takeOverPending) m_running.Swap(m_code);
  // From here m_code owns the newest routine, m_running the one in use until the take-over, and
  // fresh whatever is dropped on return.
  m_code.Swap(fresh);
  // A section that could not be built has no routine (0): the summing code skips it.
  m_nextRoutine = r.ok ? qv::exec::Addr32(m_code.PerSample().data) : 0;
  // Stays set until TakeOver runs. A second build before then must leave m_running alone, since
  // the mono code may still be calling it.
  m_takeOverPending = true;
  if (CSynth* s = GetSynth()) {
    // Under an output's standby the routine the mono code calls changes at the hand-over to the
    // new output section (the buffer that runs it first stores it).
    m_routineHandedOver = m_shared && s->AtBuildStandbyHandOver(this, &m_shared->routine, m_nextRoutine);
    s->AfterBuildStandby(this, &CInstPolyToMono::TakeOver);
  } else {
    TakeOver(this);
  }
  if (GetOutputCount() > 1 && GetSynth()) Output(1)->Send(GetSynth()->m_changeId);
}

void CInstPolyToMono::TakeOver(void* self) {
  auto* pm = static_cast<CInstPolyToMono*>(self);
  // Nothing left to hand over, as when an earlier call has already done it.
  if (!pm->m_takeOverPending) return;
  pm->m_takeOverPending = false;
  if (pm->m_routineHandedOver) {
    // The hand-over stored the new routine: nothing runs the replaced one now.
    pm->m_routineHandedOver = false;
    pm->m_running.Free();
    return;
  }
  EngineLockGuard lock;
  // The address is switched before the old code is freed; the other way round would leave the mono
  // code an address of freed memory.
  if (pm->m_shared) pm->m_shared->routine = pm->m_nextRoutine;
  // Nothing runs the replaced routine now (the engine lock is held, the standby ended).
  pm->m_running.Free();
}

void CInstPolyToMono::RunVoiceInitPass(int passId, bool reset) {
  if (!GetSynth()) return;
  EngineLockGuard lock;
  // Only the first of the two passes empties the record; the second must keep what the first
  // collected.
  if (reset) {
    m_record.Reset();
    m_record.changeId = passId;
  }
  m_record.voiceSource = m_voiceSource;
  m_record.firstPass = reset ? 1 : 0;
  if (Input(0)) Input(0)->InitData(passId, &m_record);
}

void CInstPolyToMono::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) {
  // The guard takes no notice of the stage, so the summing code goes in once per pass, at the
  // first call that arrives.
  if (passId == m_compilePass) return;
  m_compilePass = passId;
  CInstInput* in = Input(0);
  CodeSink* sink = CodeSink::From(context);
  // The snippet embeds the address of the sink's data block, so it is emitted only when the code
  // buffer is the one that belongs to this sink.
  if (!in || in->GetLinkCount() == 0 || !sink || sink->buffer != code || !pPos || !m_shared) return;
  EmitCollect(sink, in, code, pPos, true);
}

// Emits the code that clears the mono slot, calls the poly routine for each process block and adds
// its masked lanes to the slot. The emitted code relies on the routine leaving ebx (block index),
// esi (routine address) and edi (block address) unchanged across the call.
void CInstPolyToMono::EmitCollect(CodeSink* sink, CInstInput* in, uint8_t* code, int* pPos, bool sumLanes) {
  const uint32_t B = qv::exec::Addr32(sink->dataBlock);
  const uint32_t R = qv::exec::Addr32(&m_shared->routine);
  const uint32_t N = qv::exec::Addr32(&m_shared->count);
  const uint32_t T = qv::exec::Addr32(m_shared->table);
  auto num = [](uint32_t v) { return std::to_string(v); };
  // The index counts down, and adding ebx four times makes it a byte offset: with 3 blocks ebx
  // goes 2, 1, 0 and the entries read are T + 8, T + 4 and T. The mask removes idle lanes before
  // the addition.
  std::string loop = "dec ebx;mov ebp," + num(T) + ";mov eax," + num(T) +
                     ";add eax,ebx;add eax,ebx;add eax,ebx;add eax,ebx;mov eax,[eax];mov edi,eax;call esi;"
                     "mov ebp,edi;movaps xmm0,poly;andps xmm0,mask;mov ebp," +
                     num(B) + ";movaps xmm1,mono;addps xmm1,xmm0;movaps mono,xmm1;cmp ebx,0;";
  NameTable names = {"poly", "mono", "mask"};
  // poly and mask are offsets in a process block, mono an offset in the section's own block, which
  // is why the loop reloads ebp with B between reading the first two and writing the third.
  OffsetTable offsets = {in->GetOffset(), m_monoOffset, kSoundProcessVoiceActive};
  // A jump distance counts from the end of the jump, and this jnz takes 6 bytes. With a loop body
  // of 90 bytes the distance is -96, which lands on the dec ebx at the top.
  const int32_t L = AssembleSnippetSize(loop);
  loop += "jnz " + std::to_string(-(L + 6)) + ";";
  const int32_t loopLen = AssembleSnippetSize(loop);
  // Adds the four lanes and writes the total back to all four: 1, 2, 3, 4 becomes 10 in every
  // lane.
  const std::string sum = sumLanes ? "fld mono[0];\nfadd mono[1];\nfadd mono[2];\nfadd mono[3];\nfst mono[0];\n"
                                     "fst mono[1];\nfst mono[2];\nfstp mono[3];\n"
                                   : "";
  // The processes are run only when the poly section has a routine (a section that could
  // not be built has none: its processes are skipped and the mono output sums to 0).
  const std::string count = "mov eax," + num(N) + ";mov eax,[eax];mov ebx,eax;cmp ebx,0;jz " +
                            std::to_string(loopLen) + ";" + loop;
  // The mono slot is cleared before either jump, so a missing routine or an empty table leaves
  // silence and not the last sample. The jump distances are the measured sizes of the text they
  // skip, so a change to a skipped part must be made before it is measured.
  const std::string text = "push ebp;push ebx;xorps xmm0,xmm0;mov ebp," + num(B) + ";movaps mono,xmm0;mov eax," +
                           num(R) + ";mov eax,[eax];mov esi,0;add esi,eax;cmp eax,0;jz " +
                           std::to_string(AssembleSnippetSize(count)) + ";" + count + "mov ebp," + num(B) +
                           ";\n" + sum + "pop ebx;pop ebp;";
  // The size is known before anything is written, so a snippet that does not fit leaves the buffer
  // untouched. The position still moves on by the needed size, and the 64-bit sum keeps the
  // comparison from wrapping.
  const int32_t need = AssembleSnippetSize(text);
  if (sink->overflow || int64_t(*pPos) + need > sink->capacity) {
    sink->overflow = true;
    *pPos += need;
    return;
  }
  int32_t p = *pPos;
  if (!AssembleSnippet(text, &names, &offsets, code, sink->capacity, &p)) sink->overflow = true;
  *pPos = p;
}

void CInstPolyToMono::RefreshProcessTable() {
  if (!m_shared) return;
  size_t n = std::min(m_processes.size(), size_t(kMaxProcesses));
  // The table is packed from the start and the count is set last, so the entries below the count
  // are filled. Processes beyond kMaxProcesses get no entry.
  for (size_t i = 0; i < n; ++i) m_shared->table[i] = qv::exec::Addr32(m_processes[i]->Data());
  m_shared->count = static_cast<uint32_t>(n);
}

void CInstPolyToMono::RemoveListener(void* process) {
  auto* p = static_cast<CSoundProcess*>(process);
  // The emitted loop walks raw block addresses, so a process that goes away has to leave the table
  // at once and not just the list.
  m_processes.erase(std::remove(m_processes.begin(), m_processes.end(), p), m_processes.end());
  RefreshProcessTable();
}

void CInstPolyToMono::AddProcess(CSoundProcess* p) {
  if (!p || IsFull()) return;
  // A process is listed once; a second entry would make its voices run and sound twice per sample.
  if (std::find(m_processes.begin(), m_processes.end(), p) == m_processes.end()) m_processes.push_back(p);
  RefreshProcessTable();
  p->AddClient(this);
}

// Puts one lane's note data into the slots the voice source reported in m_record.offsets. Index 3
// is left out because that slot is written by code from CInstMidiToPoly::R2L_Compile.
void CInstPolyToMono::WriteLaneValues(CSoundProcess* p, int lane) {
  uint8_t* b = p ? p->Data() : nullptr;
  if (!b || lane < 0 || lane > 3) return;
  CSynth* s = GetSynth();
  const int32_t* o = m_record.offsets;
  bool partner = RunningModeFlags::partnerHost && s && s->m_pVoiceObject;
  float rate = s ? s->GetSampleRate() : 44100.0f;
  // The pitch is offset by 57 and divided by the full rate, which agrees with the other branch:
  // value 69 gives 2 * 440 / 44100, the same fraction as 440 / 22050.
  float freq = partner ? static_cast<float>(std::pow(2.0f, (p->m_valueA[lane] - 57.0f) / 12.0f) * 440.0f / rate)
                       : NoteFreqRelative(s, p->m_note[lane]);
  PutLanes(b, o[0], lane, freq);
  PutLanes(b, o[1], lane, partner ? p->m_valueA[lane] : float(p->m_note[lane]));
  // Velocity 127 becomes 1.0, and 64 about 0.504.
  PutLanes(b, o[2], lane, float(p->m_velocity[lane]) / 127.0f);
  PutLanes(b, o[4], lane, p->m_tag[lane]);
  PutLanes(b, o[5], lane, p->m_valueB[lane]);
}

void CInstPolyToMono::SetVoiceStart(CSoundProcess* p) {
  if (!p || !p->Data()) return;
  int32_t start = static_cast<int32_t>(RunningSampleCounter(GetSynth()));
  // The poly routine subtracts one start value for the whole block, so all four lanes get the same
  // one. The counter is cut to 32 bits to fit the slot.
  for (int l = 0; l < 4; ++l) p->IntAt(kSoundProcessVoiceStart, l) = start;
}

void CInstPolyToMono::PointVoiceFrames(CSoundProcess* p, int lane) {
  if (!p || !p->Data()) return;
  for (CInst* c : m_record.frameComponents)
    if (auto* f = dynamic_cast<IFrameLanes*>(c)) f->InitVoiceLane(p->Data(), p->DataSize(), lane);
}

// Prepares one lane before its compiled init: note values, then the starting values of float and
// double variables, then the envelope hooks and frame buffers. Only this lane is addressed.
void CInstPolyToMono::LaneStart(int passId, CSoundProcess* p, int lane) {
  if (!GetSynth() || !p || !p->Data()) return;
  EngineLockGuard lock;
  WriteLaneValues(p, lane);
  uint8_t* b = p->Data();
  for (void* v : m_record.floatVars) {
    auto* var = static_cast<CVar*>(v);
    // The size is subtracted in 64 bits and not added to the address, so a large variable cannot
    // wrap the test. An unplaced variable has a negative address and is skipped.
    if (var->GetAddress() >= 0 && VarDataBytes(*var) <= int64_t(p->DataSize()) - var->GetAddress())
      var->GetValue(b + var->GetAddress() + 4 * lane);
  }
  for (void* v : m_record.doubleVars) {
    auto* var = static_cast<CVar*>(v);
    // A double takes 8 bytes per lane, 32 for the four, so lane 3 starts 24 bytes after the
    // address.
    if (var->GetAddress() >= 0 && var->GetAddress() + 32 <= p->DataSize()) var->GetValue(b + var->GetAddress() + 8 * lane);
  }
  for (CInst* e : m_record.envelopes1) e->EnvelopeHookA(passId, reinterpret_cast<QvWord>(p), lane);
  for (CInst* e : m_record.envelopes2) e->EnvelopeHookB(passId, reinterpret_cast<QvWord>(p), lane);
  PointVoiceFrames(p, lane);
}

void CInstPolyToMono::LaneInit(int passId, CSoundProcess* p, int lane) {
  if (!GetSynth() || !p || !p->Data() || lane < 0 || lane > 3) return;
  EngineLockGuard lock;
  int size = p->DataSize();
  // The compiled init writes all four lanes, but the other three may be sounding. It therefore
  // runs on a copy of the block, and just this lane is brought back.
  auto* scratch = static_cast<uint8_t*>(qv::exec::AllocData(size_t(size) + 16));
  if (scratch) {
    std::memcpy(scratch, p->Data(), size_t(size));
    m_code.RunInit(scratch);
    // Copies the lane's 4 bytes out of each 16-byte slot: for lane 2, bytes 8 to 11, 24 to 27 and
    // so on.
    for (int v = 0; v < size / 16; ++v) std::memcpy(p->Data() + 16 * v + 4 * lane, scratch + 16 * v + 4 * lane, 4);
    qv::exec::FreeData(scratch);
  }
  // Values the compiled init does not write (a converted float) start each voice afresh.
  for (CInst* c : m_record.laneValues) c->R2L_InitData2(passId, p, lane, 0);
  SetVoiceStart(p);
  // Doubles are 8 bytes per lane and do not fit the 4-byte columns copied above, so this lane's
  // value is written directly.
  for (void* v : m_record.doubleVars) {
    auto* var = static_cast<CVar*>(v);
    if (var->GetAddress() >= 0 && var->GetAddress() + 32 <= size) var->GetValue(p->Data() + var->GetAddress() + 8 * lane);
  }
  PointVoiceFrames(p, lane);
}

void CInstPolyToMono::ProcessInit(int passId, CSoundProcess* p) {
  if (!GetSynth() || !p || !p->Data()) return;
  EngineLockGuard lock;
  // A new block has no older voices to protect, so the init runs on it directly and sets up the
  // four lanes together.
  m_code.RunInit(p->Data());
  for (int l = 0; l < 4; ++l)
    for (CInst* c : m_record.laneValues) c->R2L_InitData2(passId, p, l, 0);
  SetVoiceStart(p);
  for (int l = 0; l < 4; ++l) PointVoiceFrames(p, l);
}

// Strikes a lane again without running the compiled init, so what the routine has stored in the
// block for this lane carries on while the note values, envelopes and start time are renewed.
void CInstPolyToMono::LaneAttack(int passId, CSoundProcess* p, int lane) {
  if (!GetSynth() || !p) return;
  EngineLockGuard lock;
  WriteLaneValues(p, lane);
  for (CInst* e : m_record.envelopes1) {
    e->EnvelopeHookA(passId, reinterpret_cast<QvWord>(p), lane);
    // A lane attacked again after its release began computes its next release slope afresh.
    if (auto* env = dynamic_cast<CInstPolyADSRBase*>(e)) env->ResetLane(p, lane);
  }
  SetVoiceStart(p);
}

void CInstPolyToMono::LaneReleased(CSoundProcess* p, int lane) {
  // The record can hold other kinds of envelope component; those not derived from
  // CInstPolyADSRBase are passed over.
  for (CInst* e : m_record.envelopes1)
    if (auto* env = dynamic_cast<CInstPolyADSRBase*>(e)) env->OnLaneRelease(p, lane);
}

void CInstPolyToMono::RenewLaneEnvelopes(int passId) {
  EngineLockGuard lock;
  // The running voices' frame buffers, at the offsets of the new layout.
  for (CSoundProcess* p : m_processes)
    for (int l = 0; l < 4; ++l) PointVoiceFrames(p, l);
  // The hooks below run for occupied lanes only, since a free lane gets its own from LaneStart
  // when a voice takes it.
  if (m_record.envelopes2.empty()) return;
  for (CSoundProcess* p : m_processes)
    for (CInst* e : m_record.envelopes2)
      for (int l = 0; l < 4; ++l)
        if (!p->m_free[l]) e->EnvelopeHookB(passId, reinterpret_cast<QvWord>(p), l);
}

void CInstPolyToMono::L2R_StreamReLink(int passId, int in) {
  CSynth* s = GetSynth();
  if (!s || s->m_loading) return;
  // The source rebuilds its clients together, so one relink per pass is enough. m_offsetsPass is
  // shared with R2L_AllocateOffsets and L2R_ReLink: an id used in one of them counts as done in
  // the others.
  if (passId != m_offsetsPass) {
    m_offsetsPass = passId;
    if (auto* src = dynamic_cast<CInstMidiToPoly*>(m_voiceSource)) src->RelinkSection(passId);
  }
  if (GetOutputCount() > 1) Output(1)->Send(NewChangeId());
}

void CInstPolyToMono::L2R_ReLink(int passId, int in) {
  if (passId == m_offsetsPass) return;
  m_offsetsPass = passId;
  // Sends the Poly type up the input under a new id, so that components which have already seen
  // passId still take it.
  if (Input(0)) Input(0)->SetInOutType(NewChangeId(), ConnType::Poly);
}

void CInstPolyToMono::Init() {
  if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
}

std::string CInstPolyToMono::R2L_GetString(int, int, void*) {
  char b[160];
  std::snprintf(b, sizeof b, "Data Size=%d\r\nInit Code Size=%d\r\nCode Size=%d\r\n", m_polyDataSize,
                m_code.Init().capacity, m_code.GivenPerSample().capacity);
  std::string t = b;
  // The listings read at most each buffer's capacity.
  auto listing = [](const CodeBuffer& c) {
    return c.data && c.capacity > 0 ? DisassembleCode(c.data, c.capacity) : std::string();
  };
  t += "***** Init ***** \r\n";
  t += listing(m_code.Init());
  t += "***** Sample Rate ***** \r\n";
  t += listing(m_code.GivenPerSample());
  return t;
}

// ------------------------------------------------------------------------------------------
// MIDI to Poly

CInstMidiToPoly::CInstMidiToPoly(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  if (CSynth* s = GetSynth()) s->AddVoiceSource(this);
}

CInstMidiToPoly::~CInstMidiToPoly() {
  if (CSynth* s = GetSynth()) {
    s->RemoveVoiceSource(this);
    s->ForgetBuildStandby(this);
  }
  // The processes are released while the client list still exists, and a pending callback has been
  // dropped before that.
  RefreshVoices();
  m_clients.clear();
}

void CInstMidiToPoly::Start() {
  if (CSynth* s = GetSynth()) s->AddVoiceSource(this);
}

void CInstMidiToPoly::Stop() {
  if (CSynth* s = GetSynth()) {
    EngineLockGuard lock;
    // The voices are released under the lock, as the audio thread also works on the process list.
    RefreshVoices();
    s->RemoveVoiceSource(this);
    s->ForgetBuildStandby(this);
  }
  m_clients.clear();
  // Out of the schematic no note-off or pedal change reaches it: what it held is forgotten,
  // the sustain pedal with its parked note-offs too (a pedal kept down would park every
  // note-off after an undo until the next pedal change).
  std::memset(m_heldNotes, 0, sizeof m_heldNotes);
  m_sustain = false;
  m_parked.clear();
}

void CInstMidiToPoly::Detach() {
  CInst::Detach();
  Stop();
}

void CInstMidiToPoly::Reattach() {
  CInst::Reattach();
  Start();
}

void CInstMidiToPoly::R2L_AllocateOffsets(int passId, int* p, int out) {
  if (passId == m_offsetsPass || !p) return;
  m_offsetsPass = passId;
  m_outOffsets.clear();
  for (int i = 0; i < GetOutputCount(); ++i) {
    // Each output has a 16-byte slot, a float for each of four voices. R2L_InitData passes the
    // first four offsets to the clients' records.
    m_outOffsets.push_back(*p);
    *p += 16;
  }
}

int CInstMidiToPoly::R2L_GetOffset(int out) {
  if (out >= 0 && out < static_cast<int>(m_outOffsets.size())) return m_outOffsets[out];
  char b[128];
  std::snprintf(b, sizeof b, "CInstMidiToPoly::R2L_GetOffset> m_outOffsets.GetSize()=%d outIndex=%d",
                static_cast<int>(m_outOffsets.size()), out);
  EngineMessageBox(b);
  return -1;
}

void CInstMidiToPoly::R2L_Compile(QvWord context, int passId, int stage, uint8_t* code, int* pPos, int out) {
  // The gate is output 3, and its copy is emitted once per pass in stage 1. Four offsets must
  // exist, as the fourth is written into the instruction, low byte first.
  if (stage != 1 || out != 3 || passId == m_gatePass || m_outOffsets.size() < 4) return;
  m_gatePass = passId;
  uint32_t gate = uint32_t(m_outOffsets[3]);
  uint8_t b[14] = {0x0F, 0x28, 0x85, 0x10, 0x10, 0x00, 0x00, 0x0F, 0x29, 0x85,
                   uint8_t(gate), uint8_t(gate >> 8), uint8_t(gate >> 16), uint8_t(gate >> 24)};
  EmitCode(context, code, pPos, b, 14);
}

void CInstMidiToPoly::R2L_InitData(int passId, void* record, int out) {
  auto* r = static_cast<VoiceInitRecord*>(record);
  if (!r) return;
  for (int i = 0; i < 4 && i < static_cast<int>(m_outOffsets.size()); ++i) r->offsets[i] = m_outOffsets[i];
}

void CInstMidiToPoly::R2L_InitData2(int passId, CSoundProcess* p, int lane, int out) {
  // Writes outputs 0 to 2, the frequency, note and velocity, for a single lane. The gate is left
  // to the emitted copy.
  if (!p || !p->Data() || out < 0 || out > 2 || out >= static_cast<int>(m_outOffsets.size())) return;
  float v = out == 0 ? NoteFreqRelative(GetSynth(), p->m_note[lane])
                     : out == 1 ? float(p->m_note[lane]) : float(p->m_velocity[lane]) / 127.0f;
  PutLanes(p->Data(), m_outOffsets[out], lane, v);
}

void CInstMidiToPoly::CollectClients(int passId) {
  // This component goes first in the list because CInstPolyToMono::L2R_GetCompileInsts looks at
  // entry 0 to find its voice source; the loop below therefore starts at 1.
  CInstList list{this};
  for (CInstOutput* o : m_outputs) o->GetCompileInsts(passId, &list);
  m_clients.clear();
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i]->GetTypeId() == 8 || dynamic_cast<CInstPolyToMono*>(list[i]))
      if (auto* pm = dynamic_cast<CInstPolyToMono*>(list[i])) m_clients.push_back(pm);
}

void CInstMidiToPoly::RebuildTemplate() {
  int size = 0;
  // The clients share the process blocks, so a block must be large enough for the one that needs
  // the most.
  for (CInstPolyToMono* c : m_clients) size = std::max(size, c->GetMonoOffset(0));
  m_template.clear();
  m_templateBlock = nullptr;
  m_templateSize = 0;
  if (size < 1) return;
  m_template.assign(size_t(size) + 16, 0);
  // Rounds up to a 16-byte boundary inside the vector, which is why 16 spare bytes were added:
  // data at 0x1008 gives a block at 0x1010.
  uintptr_t a = (reinterpret_cast<uintptr_t>(m_template.data()) + 15) & ~uintptr_t(15);
  m_templateBlock = reinterpret_cast<uint8_t*>(a);
  m_templateSize = size;
  for (CInstPolyToMono* c : m_clients)
    for (CInstOutput* o : c->Record().bridgedOutputs) o->WriteBridgeValue(m_templateBlock, true);
}

void CInstMidiToPoly::VoiceStreamSetup(int passId, uint8_t* activeBlock) {
  CSynth* s = GetSynth();
  if (s && !s->IsAudioRunning()) return;
  // The clients are built once per pass, while the template is renewed on each call. It has to
  // come after the build, because it reads the records that the build refills.
  if (passId != m_sectionPass) {
    m_sectionPass = passId;
    CollectClients(passId);
    for (CInstPolyToMono* c : m_clients) c->VoiceStreamSetup(passId, activeBlock);
  }
  RebuildTemplate();
  // Held notes whose voices a reset took sound again, on the new routines (the section that
  // stands by meanwhile runs the old ones, which a block of the new layout must not meet).
  if (s && std::any_of(std::begin(m_heldNotes), std::end(m_heldNotes), [](uint8_t v) { return v != 0; }))
    s->AfterBuildStandby(this, &CInstMidiToPoly::RestrikeHeld);
}

void CInstMidiToPoly::RestrikeHeld(void* self) {
  auto* m = static_cast<CInstMidiToPoly*>(self);
  EngineLockGuard lock;
  // NoteOn leaves a note alone when a held lane still plays it, so only notes that lost their
  // voice start again.
  for (int note = 0; note < 128; ++note)
    if (m->m_heldNotes[note]) m->NoteOn(note, m->m_heldNotes[note]);
}

void CInstMidiToPoly::RelinkSection(int passId) {
  CSynth* s = GetSynth();
  if ((s && !s->IsAudioRunning()) || passId == m_sectionPass) return;
  // The output plays its section as it stands, over the old poly routines and the running
  // voices, until the new routines are built and the voices set up for them; then they take
  // over.
  BuildStandbyScope standby(s);
  m_sectionPass = passId;
  CollectClients(passId);
  for (CInstPolyToMono* c : m_clients) c->BuildPolyCode(passId);
  bool first = true;
  for (CInstPolyToMono* c : m_clients) {
    // Every walk needs its own id, or a component feeding two clients would take the second walk
    // for a repeat and skip it. The first client can use passId itself.
    c->RunVoiceInitPass(first ? passId : NewChangeId(), true);
    first = false;
    c->RunVoiceInitPass(NewChangeId(), false);
  }
  {
    EngineLockGuard lock;
    for (CSoundProcess* p : m_processes)
      for (int l = 0; l < 4; ++l) {
        // The per-lane lists may name envelopes of the layout being replaced, so they are emptied
        // before RenewLaneEnvelopes runs the hooks for the new one.
        p->m_listA[l].clear();
        p->m_listB[l].clear();
      }
  }
  for (CInstPolyToMono* c : m_clients) c->RenewLaneEnvelopes(NewChangeId());
  EngineLockGuard lock;
  for (CSoundProcess* p : m_processes)
    for (int l = 0; l < 4; ++l) p->ReleaseLaneEnvelopes(l);
}

void CInstMidiToPoly::SetFloatAtOffset(int offset, float value) {
  if (offset < 1) {
    EngineMessageBox("Error: undefined float offset, please report to Tarquel");
    return;
  }
  // Under the engine lock: the audio thread deletes processes whose voices have ended.
  EngineLockGuard lock;
  for (CSoundProcess* p : m_processes)
    if (p->Data() && offset + 16 <= p->DataSize()) StoreFourLanes(p->Data() + offset, value);
  // The template gets the value too, otherwise the next new voice would start with the old setting
  // while the running ones have the new one.
  if (m_templateBlock && offset < m_templateSize) StoreFourLanes(m_templateBlock + offset, value);
}

void CInstMidiToPoly::RemoveListener(void* process) {
  auto* p = static_cast<CSoundProcess*>(process);
  m_processes.erase(std::remove(m_processes.begin(), m_processes.end(), p), m_processes.end());
}

void CInstMidiToPoly::ForgetOwner(CInst* owner) {
  // The processes live on without their owner; clearing the pointer keeps a later PlaceVoiceIn
  // from using a deleted component.
  for (CSoundProcess* p : m_processes)
    if (p->m_pOwner == owner) p->m_pOwner = nullptr;
}

void CInstMidiToPoly::RefreshVoices() {
  // Works on a copy, since releasing a process can call RemoveListener and change m_processes
  // during the loop.
  for (CSoundProcess* p : std::vector<CSoundProcess*>(m_processes)) p->Release(this);
  m_processes.clear();
}

void CInstMidiToPoly::L2R_MidiAllNotesOff(QvWord, int) {
  EngineLockGuard lock;
  std::memset(m_heldNotes, 0, sizeof m_heldNotes);
  for (CSoundProcess* p : m_processes) p->ReleaseAllLanes();
}

void CInstMidiToPoly::L2R_Midi(int changeId, const MidiEvent& ev, int in) {
  EngineLockGuard lock;
  int note = ev.data1 & 0x7F, vel = ev.data2 & 0x7F;
  // A note-on with velocity 0 counts as a note-off, as MIDI defines it.
  if (ev.status == 128 || (ev.status == 144 && vel == 0)) {
    NoteOff(ev.channel, note, vel);
  } else if (ev.status == 144) {
    // A note struck again under the pedal first plays its parked note-offs. Without that its old
    // lane would still be held, and NoteOn would ignore the new strike.
    if (m_sustain) {
      std::vector<Parked> keep;
      std::vector<Parked> now;
      for (const Parked& p : m_parked) (p.note == note ? now : keep).push_back(p);
      m_parked.swap(keep);
      bool s = m_sustain;
      // With the pedal flag left on, NoteOff would park these events again and release nothing.
      m_sustain = false;
      for (const Parked& p : now) NoteOff(p.channel, p.note, p.velocity);
      m_sustain = s;
    }
    NoteOn(note, vel);
  } else if (ev.status == 176 && ev.data1 == 64) {
    if (ev.data2 == 127 && !m_sustain) {
      m_sustain = true;
    } else if (m_sustain) {
      // Cleared before the loop for the same reason: NoteOff would otherwise refill m_parked and
      // the loop would not end.
      m_sustain = false;
      while (!m_parked.empty()) {
        Parked p = m_parked.front();
        m_parked.erase(m_parked.begin());
        NoteOff(p.channel, p.note, p.velocity);
      }
    }
  }
}

void CInstMidiToPoly::NoteOff(int channel, int note, int velocity) {
  if (m_sustain) {
    // Under the pedal the note-off is stored and m_heldNotes keeps the note, so a rebuild
    // meanwhile strikes it again.
    m_parked.push_back({channel, note, velocity});
    return;
  }
  if (note >= 0 && note < 128) m_heldNotes[note] = 0;
  // Only held lanes count: a fresh lane holds note 1 and a released one 0, which would
  // otherwise answer for notes 1 and 0.
  for (CSoundProcess* p : m_processes) {
    int lane = p->FindHeldLaneByNote(note);
    if (lane < 0) continue;
    // The envelopes are told before ReleaseLane changes the lane, while it still counts as held.
    for (CInstPolyToMono* c : m_clients) c->LaneReleased(p, lane);
    p->ReleaseLane(lane);
  }
}

void CInstMidiToPoly::NoteOn(int note, int velocity) {
  // Kept also while there is no client yet: the next rebuild strikes it.
  if (note >= 0 && note < 128 && velocity > 0) m_heldNotes[note] = static_cast<uint8_t>(velocity);
  if (m_clients.empty()) return;
  for (CSoundProcess* p : m_processes)
    if (p->FindHeldLaneByNote(note) >= 0) return;
  PlaceVoice(0, note, velocity, 0, nullptr);
}

IPartnerHostVoices* IPartnerHostVoices::Of(CInst* component) {
  if (!component || (component->GetTypeId() != 486 && component->GetTypeId() != 1019)) return nullptr;
  return dynamic_cast<IPartnerHostVoices*>(component);
}

void CInstMidiToPoly::PlaceVoice(int voiceId, int note, int velocity, int tag, CInst* owner) {
  PlaceVoiceIn(voiceId, note, false, 0.0f, 0.0f, velocity, tag, owner);
}

void CInstMidiToPoly::PlaceFloatVoice(int voiceId, float finePitch, float pan, int velocity, int tag, CInst* owner) {
  PlaceVoiceIn(voiceId, 0, true, finePitch, pan, velocity, tag, owner);
}

// Gives the voice the first free lane of a running process, and makes a new process when there is
// none. keepNote is set for float voices: their pitch and pan go to m_valueA and m_valueB, and
// m_note is not written.
void CInstMidiToPoly::PlaceVoiceIn(int voiceId, int note, bool keepNote, float valueA, float valueB, int velocity,
                                   int tag, CInst* owner) {
  if (m_clients.empty()) return;
  CSynth* s = GetSynth();
  bool register_ = voiceId == 0;  // MIDI to Poly registers reused lanes too
  for (CSoundProcess* p : m_processes) {
    int lane = p->FirstFreeLane();
    if (lane < 0) continue;
    p->m_voiceId[lane] = voiceId;
    if (!keepNote) p->m_note[lane] = static_cast<int16_t>(note & 0xFF);
    p->m_velocity[lane] = static_cast<int16_t>(velocity & 0xFF);
    p->m_tag[lane] = static_cast<float>(tag);
    if (keepNote) {
      p->m_valueA[lane] = valueA;
      p->m_valueB[lane] = valueB;
    }
    p->OccupyLane(lane, register_);
    if (keepNote)
      if (IPartnerHostVoices* v = IPartnerHostVoices::Of(p->m_pOwner)) v->AttachProcess(p, lane, voiceId);
    if (s) {
      // LaneStart runs for the clients before LaneInit, because LaneInit copies the block and runs
      // the compiled init on the copy, which must already hold the new note values.
      for (CInstPolyToMono* c : m_clients) c->LaneStart(NewChangeId(), p, lane);
      for (CInstPolyToMono* c : m_clients) c->LaneInit(NewChangeId(), p, lane);
    }
    return;
  }
  // A new process; a client whose block table is full drops the voice.
  for (CInstPolyToMono* c : m_clients)
    if (c->IsFull()) return;
  int size = 0;
  if (s)
    for (CInstPolyToMono* c : m_clients) size = std::max(size, c->GetMonoOffset(0));
  auto* p = new CSoundProcess(s, size);
  // A voice block the arena cannot give: the voice is silent, said once per build.
  if (!p->Data()) PostSectionDataProblem(SectionKind::Poly, m_sectionPass, true);
  // The smaller size is copied, because the template may be older than the present layout and
  // differ from it in length.
  if (m_templateBlock && p->Data()) std::memcpy(p->Data(), m_templateBlock, size_t(std::min(size, m_templateSize)));
  p->m_voiceId[0] = voiceId;
  if (!keepNote) p->m_note[0] = static_cast<int16_t>(note & 0xFF);
  p->m_velocity[0] = static_cast<int16_t>(velocity & 0xFF);
  p->m_tag[0] = static_cast<float>(tag);
  if (keepNote) {
    p->m_valueA[0] = valueA;
    p->m_valueB[0] = valueB;
  }
  p->OccupyLane(0, true);
  if (keepNote)
    if (IPartnerHostVoices* v = IPartnerHostVoices::Of(owner)) v->AttachProcess(p, 0, voiceId);
  p->m_pOwner = owner;
  m_processes.push_back(p);
  // The process now knows this source as a client, and AddProcess below adds the others, so each
  // can drop its pointer when the process ends.
  p->AddClient(this);
  int id = NewChangeId();
  for (CInstPolyToMono* c : m_clients) {
    if (s)
      for (int l = 0; l < 4; ++l) c->LaneStart(id, p, l);
    c->AddProcess(p);
  }
  // AddProcess has already put the block in the table that the mono code reads, and its init
  // follows only here. L2R_Midi and RestrikeHeld hold the engine lock over the whole placement.
  if (s)
    for (CInstPolyToMono* c : m_clients) c->ProcessInit(NewChangeId(), p);
}

std::string CInstMidiToPoly::R2L_GetString(int, int, void*) {
  if (m_processes.empty()) return "No Sound Processes";
  std::string t = "Sound Processes = " + std::to_string(m_processes.size()) + "\n";
  int k = 1;
  for (CSoundProcess* p : m_processes) {
    t += "\n***** Process " + std::to_string(k++) + " : Notes = " + std::to_string(p->OccupiedLanes()) + " ****\n\n";
    for (int j = 0; j < 4; ++j)
      t += "Channel " + std::to_string(j + 1) + " midi=" + std::to_string(p->m_note[j]) +
           " note=" + (p->m_held[j] ? "On" : "Off") + " channel=" + (p->m_free[j] ? "Free" : "Used") +
           " releases=" + std::to_string(p->m_listA[j].size()) + "\n";
  }
  return t;
}

namespace {
// The stream bridge's value writes for voice sources.
const bool g_hooks = [] {
  // Takes the present hooks, replaces one of them and sets the whole group again, so hooks
  // installed elsewhere are kept.
  CStreamHooks h = StreamHooks();
  h.SetFloatAtOffset = [](CInst* source, int offset, float value) {
    if (auto* m = dynamic_cast<CInstMidiToPoly*>(source)) m->SetFloatAtOffset(offset, value);
  };
  SetStreamHooks(h);
  return true;
}();
}  // namespace

QV_REGISTER_COMPONENT(CInstPolyToMono, 8);
QV_REGISTER_COMPONENT(CInstMidiToPoly, 13);
