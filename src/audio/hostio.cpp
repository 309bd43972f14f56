/*
 * Ties three modules to the engine's host registrations and, for the two inputs, writes the
 * assembler text that reads host samples. Each input allocates its samples and a read position,
 * puts their addresses into that text and then recompiles; the text itself moves the position on
 * by one sample per pass. Audio Input takes a single engine slot, while VST input and Mono Out
 * enter themselves in engine lists, all under the engine lock.
 */
#include "audio/hostio.h"

#include <algorithm>
#include <cstring>

#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/synth.h"
#include "platform/exec/exec.h"

namespace {
// The address goes into the code text as a decimal number, so the block must stay where it is for
// as long as that code can run.
std::string Addr(const void* p) { return std::to_string(qv::exec::Addr32(p)); }
// Takes out every entry equal to c and does nothing when there is none, so a destructor may call
// Leave again after Detach.
void RemoveAll(std::vector<CInst*>& v, CInst* c) { v.erase(std::remove(v.begin(), v.end(), c), v.end()); }
}  // namespace

// =========================================================================================
// Audio Input

CInstVQIn::CInstVQIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstDynBase2(context, parent, symbol, x, y) {
  m_buffers = static_cast<float*>(qv::exec::AllocData(sizeof(float) * 2 * kFrames));
  m_position = static_cast<int32_t*>(qv::exec::AllocData(16));
  if (m_buffers) std::memset(m_buffers, 0, sizeof(float) * 2 * kFrames);
  if (m_position) *m_position = 0;
  // If either allocation failed no text is set here, so no code is built around a null address.
  if (m_buffers && m_position) {
    const std::string pos = Addr(m_position);
    // The position counts frames, and shl by 2 turns it into a byte offset used for both channels.
    // At 16383 the offset is 65532, the last float of a channel; inc then gives 16384, jl is not
    // taken and the position goes back to 0.
    m_codeText = "mov eax," + pos + ";\r\nmov eax,[eax];\r\nshl eax,2;\r\npush eax;\r\nadd eax," + Addr(Left()) +
                 ";\r\nfld [eax];\r\nfstp out0[0];\r\npop eax;\r\npush eax;\r\nadd eax," + Addr(Right()) +
                 ";\r\nfld [eax];\r\nfstp out1[0];\r\npop eax;\r\nmov eax," + pos +
                 ";\r\ninc [eax];\r\npush ebx;\r\nmov ebx,16384;\r\nmov eax," + pos +
                 ";\r\nmov eax,[eax];\r\ncmp eax,ebx;\r\njl end;mov eax," + pos + ";\r\nmov [eax],0;\r\nend:pop ebx;\r\n";
  }
  if (CSynth* e = GetSynth()) {
    {
      // The inner block ends the lock before AddToModuleList and Recompile run.
      EngineLockGuard lock;
      e->m_pHostAudioIn = this;
    }
    AddToModuleList();
  }
  Recompile();
}

CInstVQIn::~CInstVQIn() {
  CSynth* e = GetSynth();
  if (e && !e->m_destroying.load()) Stop();
  EngineLockGuard lock;
  qv::exec::FreeData(m_buffers);
  qv::exec::FreeData(m_position);
}

void CInstVQIn::Stop() {
  CSynth* e = GetSynth();
  if (!e) return;
  EngineLockGuard lock;
  // Another Audio Input may have taken the slot since, so only the current holder clears it.
  if (e->m_pHostAudioIn == this) e->m_pHostAudioIn = nullptr;
}

void CInstVQIn::Start() {
  CSynth* e = GetSynth();
  if (!e) return;
  EngineLockGuard lock;
  e->m_pHostAudioIn = this;
}

QV_REGISTER_COMPONENT(CInstVQIn, 500);

// =========================================================================================
// VST input

CInstVstIn::CInstVstIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstDynBase2(context, parent, symbol, x, y) {
  Join();
  m_ring = static_cast<float*>(qv::exec::AllocData(sizeof(float) * 16384));
  m_position = static_cast<int32_t*>(qv::exec::AllocData(16));
  if (m_ring) std::memset(m_ring, 0, sizeof(float) * 16384);
  if (m_position) *m_position = 0;
  if (m_ring && m_position) {
    const std::string pos = Addr(m_position);
    // The stored position is never wrapped here; the mask picks the sample. Position 8195 gives
    // index 3, byte offset 12.
    m_codeText = "mov eax," + pos + ";\r\nmov eax,[eax];\r\nand eax,8191;\r\nshl eax,2;\r\npush eax;\r\nadd eax," +
                 Addr(m_ring) + ";\r\nfld [eax];\r\nfstp out0[0];\r\npop eax;\r\nmov eax," + pos + ";\r\ninc [eax];\r\n";
  }
  Recompile();
}

CInstVstIn::~CInstVstIn() {
  CSynth* e = GetSynth();
  if (e && !e->m_destroying.load()) Leave();
  EngineLockGuard lock;
  qv::exec::FreeData(m_ring);
  qv::exec::FreeData(m_position);
}

void CInstVstIn::Join() {
  if (CSynth* e = GetSynth()) {
    EngineLockGuard lock;
    e->m_vstIns.push_back(this);
  }
}

void CInstVstIn::Leave() {
  if (CSynth* e = GetSynth()) {
    EngineLockGuard lock;
    RemoveAll(e->m_vstIns, this);
  }
}

void CInstVstIn::Detach() {
  // Detach runs the base first and then leaves the list; Reattach goes the opposite way round.
  CInst::Detach();
  Leave();
}

void CInstVstIn::Reattach() {
  Join();
  CInst::Reattach();
}

QV_REGISTER_COMPONENT(CInstVstIn, 207);

// =========================================================================================
// Mono Out

CInstMonoExtOut::CInstMonoExtOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  Join();
}

CInstMonoExtOut::~CInstMonoExtOut() { Leave(); }

void CInstMonoExtOut::Join() {
  if (CSynth* e = GetSynth()) {
    EngineLockGuard lock;
    e->m_monoExtOuts.push_back(this);
  }
}

void CInstMonoExtOut::Leave() {
  if (CSynth* e = GetSynth()) {
    EngineLockGuard lock;
    RemoveAll(e->m_monoExtOuts, this);
  }
}

void CInstMonoExtOut::Detach() {
  CInst::Detach();
  Leave();
}

void CInstMonoExtOut::Reattach() {
  Join();
  CInst::Reattach();
}

void CInstMonoExtOut::L2R_StreamReLink(int changeId, int) {
  if (CSynth* e = GetSynth()) e->BuildMonoOutputCode(changeId);
}

void CInstMonoExtOut::L2R_ReLink(int, int) {
  // The ids passed in are ignored: input 0 is set to Mono under a new change id.
  if (CInstInput* in = Input(0)) in->SetInOutType(NewChangeId(), ConnType::Mono);
}

QV_REGISTER_COMPONENT(CInstMonoExtOut, 332);
