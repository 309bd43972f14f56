/*
 * Lets the rest of the program look into running audio streams. Each monitor generates assembly
 * text that names fixed memory addresses, the audio code built from it writes samples there, and a
 * trigger copies them out for the outputs to serve. Registration with the engine must therefore
 * end before that memory is freed. Stream re-links are not handled by the monitors themselves but
 * passed to whichever audio output is in use.
 */
#include "audio/monitors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalogue/conntype.h"
#include "core/audioports.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/exec/exec.h"
#include "platform/runmode.h"

namespace {
// Upper limit per source. The capture memory is allocated for this many samples at once, so
// changing the count never moves the address written into the code text; eight sources take 8 *
// 44100 * 4 = 1411200 bytes.
constexpr int kMaxSamples = 44100;
std::string Addr(const void* p) { return std::to_string(qv::exec::Addr32(p)); }
}  // namespace

// The first match wins: a host output, then the exported plugin's own mono code, then the driver
// output. The driver outputs are re-linked only when the driver state names them (2 for ASIO, 1
// for DirectSound) and a device is selected; otherwise nothing happens.
void PassMonitorRelink(CSynth* e, int changeId) {
  if (!e) return;
  if (e->m_pHostAudioOut) {
    e->m_pHostAudioOut->L2R_StreamReLink(changeId, 0);
    return;
  }
  if (IsExportedPluginMode()) {
    e->BuildMonoOutputCode(changeId);
    return;
  }
  int state = CSynth::s_driverState.load();
  IAudioOutputPort* asio = AsOutputPort(e->m_pAsioOut);
  IAudioOutputPort* ds = AsOutputPort(e->m_pDirectSoundOut);
  if (state == 2 && asio && asio->SelectedDevice() >= 0) e->m_pAsioOut.load()->L2R_StreamReLink(changeId, 0);
  if (state == 1 && ds && ds->SelectedDevice() >= 0) e->m_pDirectSoundOut.load()->L2R_StreamReLink(changeId, 0);
}

// =========================================================================================
// Mono to Float

CInstMonoToFloat::CInstMonoToFloat(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstDynBase2(context, parent, symbol, x, y) {
  m_current = static_cast<float*>(qv::exec::AllocData(16));
  if (m_current) {
    *m_current = 0.0f;
    // Stores the first value of in0 at m_current on each run. If the allocation failed, no code
    // text is set and Current() reads 0.
    m_codeText = "mov eax," + Addr(m_current) + ";\r\nfld in0[0];\r\nfstp [eax];\r\n";
  }
  Recompile();
  if (CSynth* e = GetSynth()) {
    e->AddMonoToFloat(this);
    AddToSynthList();
    AddToModuleList();
  }
}

// Unregisters first, then frees under the engine lock, since the generated code holds this address
// as a plain number.
CInstMonoToFloat::~CInstMonoToFloat() {
  if (CSynth* e = GetSynth()) e->RemoveMonoToFloat(this);
  EngineLockGuard lock;
  qv::exec::FreeData(m_current);
  m_current = nullptr;
}

void CInstMonoToFloat::Start() {
  if (CSynth* e = GetSynth()) e->AddMonoToFloat(this);
}
void CInstMonoToFloat::Stop() {
  if (CSynth* e = GetSynth()) e->RemoveMonoToFloat(this);
}
void CInstMonoToFloat::Detach() {
  Stop();
  CInst::Detach();
}
void CInstMonoToFloat::Reattach() {
  CInst::Reattach();
  Start();
}
void CInstMonoToFloat::Init() {
  if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
}
void CInstMonoToFloat::L2R_ReLink(int, int) {
  if (CInstInput* in = Input(0)) in->SetInOutType(NewChangeId(), ConnType::Mono);
}

// Freezes the live value in m_taken, which R2L_GetFloat then returns, so readers get the value of
// the last trigger. An unchanged value sends nothing; as m_taken starts at 0, a first trigger on
// silence is quiet too.
void CInstMonoToFloat::L2R_TriggerId(int changeId, int) {
  RenewChangeId(changeId);
  float v = Current();
  if (v == m_taken) return;
  m_taken = v;
  if (CInstOutput* o = Output(0)) o->Send(changeId);
}

void CInstMonoToFloat::L2R_StreamReLink(int changeId, int) { PassMonitorRelink(GetSynth(), changeId); }

QV_REGISTER_COMPONENT(CInstMonoToFloat, 227);

// =========================================================================================
// Mono to Graph

CInstMonoToGraph2::CInstMonoToGraph2(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstDynBase2(context, parent, symbol, x, y) {
  // The last two inputs are the sample count and the snapshot trigger, the ones before them are
  // streams: 10 inputs give 8 sources. The upper bound matches the size of m_arrays.
  m_sources = std::clamp(GetInputCount() - 2, 1, 8);
  size_t bytes = sizeof(float) * size_t(m_sources) * kMaxSamples;
  m_capture = static_cast<float*>(qv::exec::AllocData(bytes));
  m_state = static_cast<int32_t*>(qv::exec::AllocData(16));
  m_snapshot.assign(size_t(m_sources) * kMaxSamples, 0.0f);
  if (m_capture) std::memset(m_capture, 0, bytes);
  if (m_state) {
    m_state[0] = 0;
    m_state[1] = 1024;
  }
  for (int i = 0; i < m_sources; ++i) m_arrays[i].assign(1024, 0.0f);
  if (m_capture && m_state) {
    const std::string pos = Addr(m_state), count = Addr(m_state + 1);
    std::string t;
    // With several sources, ebx holds the distance in bytes between two sources' blocks, count *
    // 4. It is saved and restored around the use.
    if (m_sources > 1) t += "mov eax," + count + ";\r\nmov eax,[eax];\r\nshl eax,2;\r\npush ebx;\r\nmov ebx,eax;\r\n";
    t += "mov eax," + pos + ";\r\nmov eax,[eax];\r\nshl eax,2;\r\nadd eax," + Addr(m_capture) +
         ";\r\nfld in0[0];\r\nfstp [eax];\r\n";
    if (m_sources > 1) {
      for (int i = 1; i < m_sources; ++i)
        t += "add eax,ebx;\r\nfld in" + std::to_string(i) + "[0];\r\nfstp [eax];\r\n";
      t += "pop ebx;\r\n";
    }
    // Advances the write position and returns it to 0 when it equals the count. The test is for
    // equality only, so a position beyond the count would run on past the block.
    t += "mov eax," + pos + ";\r\ninc [eax];\r\nmov eax," + count + ";\r\npush ebx;\r\nmov ebx,[eax];\r\nmov eax," + pos +
         ";\r\nmov eax,[eax];\r\ncmp eax,ebx;\r\njnz end;mov eax," + pos + ";\r\nmov [eax],0;\r\nend:pop ebx;\r\n";
    t += "movaps xmm0,in0;\r\nmovaps out0,xmm0;\r\n";
    m_codeText = t;
  }
  Recompile();
  if (CSynth* e = GetSynth()) {
    e->AddMonoToGraph(this);
    AddToSynthList();
    AddToModuleList();
  }
}

CInstMonoToGraph2::~CInstMonoToGraph2() {
  if (CSynth* e = GetSynth()) e->RemoveMonoToGraph(this);
  EngineLockGuard lock;
  qv::exec::FreeData(m_capture);
  qv::exec::FreeData(m_state);
  m_capture = nullptr;
  m_state = nullptr;
}

std::string CInstMonoToGraph2::GetHelpText() {
  if (m_sources < 2) return "Takes a snapshot of samples from a mono signal. Use this to look at a signal on a display";
  char b[160];
  std::snprintf(b, sizeof b,
                "Takes a snapshot of samples from up to %d mono signals. Use this to look at signals on a display",
                m_sources);
  return b;
}

void CInstMonoToGraph2::Start() {
  if (CSynth* e = GetSynth()) e->AddMonoToGraph(this);
}
void CInstMonoToGraph2::Stop() {
  if (CSynth* e = GetSynth()) e->RemoveMonoToGraph(this);
}
void CInstMonoToGraph2::Detach() {
  Stop();
  CInst::Detach();
}
void CInstMonoToGraph2::Reattach() {
  CInst::Reattach();
  Start();
}

void CInstMonoToGraph2::Init() {
  L2R_ReLink(NewChangeId(), 0);
  CInstInput* ns = Input(m_sources);
  SetSampleCount(ns ? ns->GetInt(NewChangeId()) : 1024);
}

// Only stream inputs are typed. The id is noted before the loop, so a call that comes back with
// the same changeId ends here.
void CInstMonoToGraph2::L2R_ReLink(int changeId, int in) {
  if (in >= m_sources || changeId == m_relinkId) return;
  m_relinkId = changeId;
  for (int i = 0; i < m_sources; ++i)
    if (CInstInput* s = Input(i)) s->SetInOutType(changeId, ConnType::Mono);
}

// The count is at least 1, because with 0 the position would step from 0 to 1 and miss the wrap
// test. Position and count change together under the engine lock; a smaller count with the old
// position could miss it as well.
void CInstMonoToGraph2::SetSampleCount(int value) {
  int c = std::clamp(value, 1, kMaxSamples);
  for (int i = 0; i < m_sources; ++i) m_arrays[i].resize(size_t(c), 0.0f);
  EngineLockGuard lock;
  if (m_state) {
    m_state[0] = 0;
    m_state[1] = c;
  }
}

// Copies the capture under the engine lock and does the slower reordering after releasing it.
// m_snapshot already has its full size, so nothing is allocated while the lock is held.
void CInstMonoToGraph2::Snapshot() {
  if (!m_capture || !m_state) return;
  int count, p;
  {
    EngineLockGuard lock;
    count = m_state[1];
    p = m_state[0];
    std::memcpy(m_snapshot.data(), m_capture, sizeof(float) * size_t(count) * size_t(m_sources));
  }
  for (int i = 0; i < m_sources; ++i) {
    const float* s = m_snapshot.data() + size_t(i) * size_t(count);
    CFloatArray& a = m_arrays[i];
    a.resize(size_t(count));
    // The write position is the oldest sample, so the part from p on goes first. With count 4, p 1
    // and a block of e b c d, the array becomes b c d e.
    std::copy(s + p, s + count, a.begin());
    std::copy(s, s + p, a.begin() + (count - p));
  }
  // Sent only once every array is filled, so a receiver that reads several outputs gets them from
  // one snapshot.
  for (int i = 0; i < m_sources; ++i)
    if (CInstOutput* o = Output(i)) o->Send(NewChangeId());
}

void CInstMonoToGraph2::L2R_TriggerId(int changeId, int in) {
  RenewChangeId(changeId);
  if (in == m_sources + 1) {
    Snapshot();
  } else if (in == m_sources) {
    CInstInput* ns = Input(m_sources);
    SetSampleCount(ns ? ns->GetInt(changeId) : 1024);
  }
}

// The array stays owned by this component, and the next snapshot or count change alters it in
// place. Outputs without a source give nullptr.
CFloatArray* CInstMonoToGraph2::R2L_GetFloatArray(int, int out) {
  return out >= 0 && out < m_sources ? &m_arrays[out] : nullptr;
}

void CInstMonoToGraph2::L2R_StreamReLink(int changeId, int) { PassMonitorRelink(GetSynth(), changeId); }

QV_REGISTER_COMPONENT(CInstMonoToGraph2, 233, 553, 554, 555);
