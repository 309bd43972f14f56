/*
 * Brings sound from an ASIO or DirectSound device into the engine's stream. Each device block is
 * copied into float channel buffers, and a small generated routine then reads one frame per sample
 * from them into the component's output slots. Both components delegate this to a
 * CInputStreamPart, whose buffers must exist before BuildCode, because their addresses become
 * literals in the code text. The components themselves handle device choice, output pins and
 * registration with the engine, which holds one pointer for each kind of input. The driver is
 * shared with the matching output component, so stopping an input leaves it running while that
 * output has a device selected.
 */
#include "audio/audioin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "core/audiodriver.h"
#include "audio/dsound.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "compiler/code.h"
#include "compiler/userasm.h"
#include "compiler/var.h"
#include "core/codesink.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/exec/exec.h"
#include "platform/runmode.h"

namespace {

constexpr int kAsioInChannels = 31;   // the host opens at most 31 ports each way
constexpr int kAsioInMinFrames = 4096;
// Longest DirectSound block kept, in frames; ReadPcm16 drops whatever exceeds it.
constexpr int kDirectSoundFrames = 4096;

bool StartsWith(const std::string& s, const char* p) { return s.compare(0, std::strlen(p), p) == 0; }

// Takes a long long so that a 32-bit address passed as uint32_t widens without turning negative,
// also above 0x7fffffff. The format must hold a single %lld conversion.
std::string Fmt(const char* f, long long v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Null when there is no process or the hook is not installed; InitData2 then writes nothing.
uint8_t* ProcessData(CSoundProcess* p) {
  return (p && StreamHooks().GetProcessData) ? StreamHooks().GetProcessData(p) : nullptr;
}

}  // namespace

// =========================================================================================
// The stream part

CInputStreamPart::CInputStreamPart() {
  m_state = static_cast<int32_t*>(qv::exec::AllocData(16));
  if (m_state) std::memset(m_state, 0, 16);
}

// Frees without taking the engine lock. The generated routine carries these addresses as literals,
// so it must have left the stream before this runs.
CInputStreamPart::~CInputStreamPart() {
  qv::exec::FreeData(m_buffers);
  qv::exec::FreeData(m_state);
}

// Allocates the new block before giving up the old one, so a failure returns false with the
// previous buffers and sizes intact. The lock covers just the swap, not the allocation or zeroing.
// For 31 channels of 4096 frames the block takes 507904 bytes.
bool CInputStreamPart::Resize(int channels, int frames) {
  if (channels == m_channels && frames == m_frames && m_buffers) return true;
  size_t bytes = sizeof(float) * size_t(channels) * size_t(frames);
  auto* b = static_cast<float*>(qv::exec::AllocData(bytes));
  if (!b) return false;
  std::memset(b, 0, bytes);
  EngineLockGuard lock;
  qv::exec::FreeData(m_buffers);
  m_buffers = b;
  m_channels = channels;
  m_frames = frames;
  if (m_state) {
    m_state[0] = 0;
    // Keeps a known device block length but never beyond the new buffers: 512 stays 512 in buffers
    // of 4096, 8192 is cut to 4096, and an unset 0 becomes 4096.
    m_state[1] = std::min(m_state[1] > 0 ? m_state[1] : frames, frames);
  }
  return true;
}

// Touches neither read position nor length, so a routine that is still running carries on and
// reads silence.
void CInputStreamPart::Clear() {
  if (m_buffers) std::memset(m_buffers, 0, sizeof(float) * size_t(m_channels) * size_t(m_frames));
}

// Writes the per-sample routine as text. The position times 4 is the byte offset into each
// channel; it is pushed and popped around each output because eax also serves as the pointer.
// After the outputs the position advances and returns to 0 on reaching the length: with length
// 512, position 511 becomes 512 and is reset. Both paths meet at the end label, so ebx is restored
// either way.
void CInputStreamPart::BuildCode(CInst* owner, int outputs) {
  uint32_t pos = qv::exec::Addr32(m_state);
  uint32_t len = qv::exec::Addr32(m_state + 1);
  std::string t;
  t += Fmt("mov eax,%lld;\r\n", pos);
  t += "mov eax,[eax];\r\nshl eax,2;\r\n";
  for (int k = 0; k < outputs; ++k) {
    // Every output has a buffer (the inputs keep at least as many as outputs); the surplus
    // outputs of a driver with fewer channels read buffers that are never filled.
    t += "push eax;\r\n";
    t += Fmt("add eax,%lld;\r\n", qv::exec::Addr32(Buffer(std::min(k, m_channels - 1))));
    t += "fld [eax];\r\n";
    t += Fmt("fstp out%lld[0];\r\n", k);
    t += "pop eax;\r\n";
  }
  t += Fmt("mov eax,%lld;\r\n", pos);
  t += "inc [eax];\r\n";
  t += Fmt("mov eax,%lld;\r\n", len);
  t += "push ebx;\r\nmov ebx,[eax];\r\n";
  t += Fmt("mov eax,%lld;\r\n", pos);
  t += "mov eax,[eax];\r\ncmp eax,ebx;\r\njl end;";
  t += Fmt("mov eax,%lld;\r\n", pos);
  t += "mov [eax],0;\r\nend:pop ebx;\r\n";
  // Compiled before the lock is taken, so the engine is held up only for the exchange of text and
  // code.
  std::unique_ptr<CCode> code = CompileAsmText(t, owner, 20);
  EngineLockGuard lock;
  m_text = t;
  m_code = std::move(code);
  // With the guards back at -1, the new code gets its offsets, stages and initial values even if
  // the next call brings a pass id already seen.
  m_allocGuard = m_initGuard = m_laneGuard = -1;
  for (int& g : m_stageGuard) g = -1;
}

// Restarts reading at 0 and sets the wrap length to this block: 512 frames in buffers of 4096 give
// length 512. A longer block is cut to the buffer size. Channels the driver lacks, or passes as
// null, keep their previous contents.
void CInputStreamPart::ReadFloat(const float* const* inputs, int ins, int frames) {
  if (!m_state || !m_buffers || frames <= 0) return;
  int n = std::min(frames, m_frames);
  m_state[0] = 0;
  m_state[1] = n;
  int channels = std::min(ins, m_channels);
  for (int i = 0; i < channels; ++i)
    if (inputs && inputs[i]) std::memcpy(Buffer(i), inputs[i], sizeof(float) * size_t(n));
}

// Here count covers left and right samples together, so 1024 samples make 512 frames. Dividing by
// 32767 maps the largest positive value to exactly 1.0 and lets -32768 fall slightly below -1.
// Unlike ReadFloat it leaves the length word alone.
void CInputStreamPart::ReadPcm16(const int16_t* samples, int count) {
  if (!m_state || !m_buffers || !samples || m_channels < 2) return;
  int n = std::min(count / 2, m_frames);
  m_state[0] = 0;
  float* l = Buffer(0);
  float* r = Buffer(1);
  for (int i = 0; i < n; ++i) {
    l[i] = float(samples[2 * i]) / 32767.0f;
    r[i] = float(samples[2 * i + 1]) / 32767.0f;
  }
}

// Called once for each output, but only the first call of a pass allocates; the rest must not move
// the offsets again. A slot is 16 bytes, four float lanes: starting at 32, two outputs get 32 and
// 48, and the routine's other variables follow from 64.
void CInputStreamPart::AllocateOffsets(CInst* owner, int passId, int* next) {
  if (m_allocGuard == passId || !next) return;
  m_allocGuard = passId;
  m_offsets.clear();
  for (int k = 0; k < owner->GetOutputCount(); ++k) {
    if (m_code) m_code->SetVarAddress("out" + std::to_string(k), *next);
    m_offsets.push_back(*next);
    *next += 16;
  }
  if (m_code) {
    for (auto& v : m_code->Vars()) {
      const std::string& n = v->GetName();
      if (StartsWith(n, "in") || StartsWith(n, "out")) continue;
      m_code->SetVarAddress(n, *next);
      *next += 16;
    }
  }
}

// The routine serves all outputs at once, so each stage is emitted once per pass, whichever output
// asks first. Stage 0 is marked as done but emits nothing.
void CInputStreamPart::Compile(CInst*, QvWord context, int passId, int stage, uint8_t* code, int* pos) {
  if (stage < 0 || stage > 3 || m_stageGuard[stage] == passId) return;
  m_stageGuard[stage] = passId;
  if (stage == 0 || !m_code) return;
  if (m_code->GetStage(stage) && m_code->GetStageSize(stage) > 0)
    EmitCode(context, code, pos, m_code->GetStage(stage), m_code->GetStageSize(stage));
}

// Writes the variables' starting values for one lane; a float lane is 4 bytes, so lane 2 of a slot
// at 48 lies at 56. The guard remembers the last pass and lane together, which lets the next lane
// of the same pass through.
void CInputStreamPart::InitData2(CInst*, int passId, CSoundProcess* process, int lane) {
  if (m_initGuard == passId && m_laneGuard == lane) return;
  m_initGuard = passId;
  m_laneGuard = lane;
  uint8_t* block = ProcessData(process);
  if (!m_code || !block || lane < 0 || lane > 3) return;
  for (auto& v : m_code->Vars()) {
    if (StartsWith(v->GetName(), "in")) continue;
    int32_t a = v->GetAddress();
    if (a < 0 || v->GetDataSize() == 0) continue;
    v->GetValue(block + a + 4 * lane);
  }
}

int CInputStreamPart::GetOffset(int out) const {
  return out >= 0 && out < int(m_offsets.size()) ? m_offsets[size_t(out)] : 0;
}

// =========================================================================================
// ASIO In

CInstAsioIn::CInstAsioIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstOptionSelector(context, parent, symbol, x, y) {
  m_selectionColour = 0xff8080ff;
  m_selectedFill = 0xff000080;
  FillDriverOptions();
  while (GetOutputCount() < 2) AddMonoOutput();
  // Has to precede BuildCode, which writes the buffer addresses into the routine.
  m_part.Resize(kAsioInChannels, kAsioInMinFrames);
  m_part.BuildCode(this, GetOutputCount());
  CSynth* e = GetSynth();
  if (e) {
    {
      EngineLockGuard lock;
      e->m_pAsioIn = this;
      // Adopts a driver choice the engine already has. Reset reaches ManageChannels, which takes
      // the engine lock again on this thread, so the lock has to be re-entrant.
      if (e->IsAsioSelected()) Reset(e->GetAsioDevice());
    }
    AddToSynthList();
    e->RefreshAsioDeviceLists();
    AddToModuleList();
  }
}

CInstAsioIn::~CInstAsioIn() {
  CSynth* e = GetSynth();
  {
    EngineLockGuard lock;
    // Another ASIO In may have registered since; its pointer must survive this destructor.
    if (e && e->m_pAsioIn == this) e->m_pAsioIn = nullptr;
  }
  // Parked outputs are no longer in m_outputs, so this component has to delete them itself.
  for (CInstOutput* o : m_parked) delete o;
  m_parked.clear();
}

void CInstAsioIn::FillDriverOptions() {
  m_options.clear();
  FillAsioDriverNames(m_options);
}

void CInstAsioIn::AddMonoOutput() {
  int k = GetOutputCount();
  auto* o = new CInstOutput(this, int(m_listWidth), 2 * k + 3);
  o->SetPin(GetOutputPinTemplate(ConnType::Mono));
  o->SetIndex(k);
  m_outputs.push_back(o);
}

// The index doubles as the driver channel number and fixes the row, 2k + 3: output 0 sits at row
// 3, output 1 at row 5. Restored outputs need both values set afresh.
void CInstAsioIn::Renumber() {
  for (int k = 0; k < GetOutputCount(); ++k) {
    m_outputs[size_t(k)]->SetIndex(k);
    m_outputs[size_t(k)]->m_yOffset = static_cast<uint8_t>(2 * k + 3);
  }
}

// Fits the outputs to the driver's input channels. Surplus outputs are parked rather than deleted,
// so the same objects return when a driver with more channels starts. While a schematic is loading
// and its links are awaited, nothing is parked.
void CInstAsioIn::ManageChannels() {
  const int rowsBefore = GetRowCount();
  int d = 0;
  if (IsAsioStarted()) d = std::clamp<int>(GetAsioInputCount(), 0, 32);
  CSynth* e = GetSynth();
  const bool hold = m_awaitingLinks && e && e->m_loading;
  if (!hold) m_awaitingLinks = false;
  {
    EngineLockGuard lock;
    auto restoreFront = [&] {
      CInstOutput* o = m_parked.front();
      m_parked.erase(m_parked.begin());
      o->SetPin(GetOutputPinTemplate(ConnType::Mono));
      m_outputs.push_back(o);
      Renumber();
    };
    // A parked output that has links must come back, together with those before it, or the channel
    // order would break. With channels 3, 4 and 5 parked and 4 linked, last is 1 and both 3 and 4
    // return.
    int last = -1;
    for (int i = 0; i < int(m_parked.size()); ++i)
      if (m_parked[size_t(i)]->GetLinkCount() > 0) last = i;
    for (int i = 0; i <= last; ++i) restoreFront();
    while (GetOutputCount() < d && !m_parked.empty()) restoreFront();
    while (GetOutputCount() < d) AddMonoOutput();
    while (!hold && GetOutputCount() > d) {
      CInstOutput* o = m_outputs.back();
      // Removal works from the end and stops at the first linked output. With five outputs, two
      // channels and a link on output 3, only 4 is parked; 2 and 3 stay and are labelled as not
      // applicable.
      if (o->GetLinkCount() > 0) break;
      m_outputs.pop_back();
      // Inserting at the front keeps the parked list in channel order: taking off 5, 4, 3 leaves
      // 3, 4, 5, so restoreFront brings back the lowest channel first.
      m_parked.insert(m_parked.begin(), o);
    }
    for (int k = 0; k < GetOutputCount(); ++k) {
      m_outputs[size_t(k)]->SetPin(GetOutputPinTemplate(k < d ? ConnType::Mono : ConnType::Template));
      m_outputs[size_t(k)]->m_label = k < d ? GetAsioInputChannelName(k) : std::string("*not applicable");
    }
  }
  // The buffers hold 31 channels of the driver's frames (at least 4096): new buffers move,
  // so the code that names them is built again.
  int frames = std::max(kAsioInMinFrames, IsAsioStarted() ? int(GetAsioBufferSize()) : 0);
  m_part.Resize(std::max(kAsioInChannels, GetOutputCount()), frames);
  m_part.BuildCode(this, GetOutputCount());
  RepaintDeviceFace(this, rowsBefore);
}

// By now the links have been read, so outputs without one may be parked again.
void CInstAsioIn::Init() {
  m_awaitingLinks = false;
  if (m_selection >= 0) ManageChannels();
}

void CInstAsioIn::Reset(int device) {
  SetSelected(device);
  ManageChannels();
  CSynth* e = GetSynth();
  if (e && m_pParent && e->m_pCurrentModule == m_pParent) InvalidateOptions();
}

// Drops the choice without stopping the driver, by setting the field directly; Deselect is the
// path that stops it. Clearing the buffers keeps old input from repeating.
void CInstAsioIn::Deactivate() {
  if (m_selection < 0) return;
  m_selection = -1;
  m_part.Clear();
  RepaintDeviceChoice(this);
}

// Under a partner host the call changes nothing and returns -1. An index out of range also changes
// nothing but returns the current selection.
int CInstAsioIn::Select(int n, int flag) {
  if (RunningModeFlags::partnerHost) return -1;
  CSynth* e = GetSynth();
  if (n >= 0 && n < GetOptionCount() && e) {
    CInstOptionSelector::Select(n, flag);
    // The start sizes the outputs to the driver and builds the sections once.
    e->StartAsio(true);
    if (CheckAsioStarted(e)) e->SyncSampleRate(false);
  }
  return m_selection;
}

void CInstAsioIn::Deselect(int n) {
  if (n >= 0 && n < GetOptionCount()) {
    CSynth* e = GetSynth();
    // Tested before the base class handles the row, while m_selection still tells whether it is
    // the active one. Clearing another row leaves the driver running.
    if (n == m_selection && e) {
      e->StopAsio(true);
      e->SyncSampleRate(false);
    }
    CInstOptionSelector::Deselect(n);
  }
}

// The taller of the two columns wins: eight outputs need 19 rows, and the option list needs two
// more than its own for the driver button beneath it.
int CInstAsioIn::GetRowCount() {
  return std::max(2 * GetOutputCount() + 3, CInstOptionSelector::GetRowCount() + 2);
}

// Does nothing unless this component is the registered one, so a second call, such as Detach after
// Stop, is harmless. The driver stops only if no ASIO Out still has a device selected.
void CInstAsioIn::Stop() {
  CSynth* e = GetSynth();
  if (!e || e->m_pAsioIn != this) return;
  IAudioOutputPort* out = AsOutputPort(e->m_pAsioOut);
  if (!out || out->SelectedDevice() < 0) e->StopAsio(false);
  {
    EngineLockGuard lock;
    e->m_pAsioIn = nullptr;
  }
  e->SyncSampleRate(false);
  e->RefreshAsioDeviceLists();
}

void CInstAsioIn::Start() {
  CSynth* e = GetSynth();
  if (!e) return;
  {
    EngineLockGuard lock;
    e->m_pAsioIn = this;
  }
  // Restarting a running driver would interrupt an ASIO Out that uses it, so the streams are just
  // rebuilt to take this input in.
  if (e->IsAsioSelected() && AudioDriverRunsFor(e, 2)) {  // a running driver is kept
    e->RebuildStreams(true);
  } else if (e->IsAsioSelected()) {
    e->StartAsio(false);
    CheckAsioStarted(e);
  }
  e->RefreshAsioDeviceLists();
  e->SyncSampleRate(false);
}

void CInstAsioIn::Detach() {
  Stop();
  CInstOptionSelector::Detach();
}

void CInstAsioIn::Reattach() {
  CInstOptionSelector::Reattach();
  Start();
}

bool CInstAsioIn::PanelHitTest(float x, float y) {
  return (m_selection >= 0 && AsioPanelButtonHit(this, x, y)) || CInstOptionSelector::PanelHitTest(x, y);
}

void CInstAsioIn::OnPanelEvent(CMouseMsg* ev) {
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  // The event carries grid coordinates, while the button test wants them relative to the
  // component, as PanelHitTest already receives them.
  if (m_selection >= 0 && AsioPanelButtonHit(this, ev->m_x - float(GetGridX()), ev->m_y - float(GetGridY()))) {
    ShowAsioControlPanel();
    // The driver's own panel can change the sample rate, so the engine compares again afterwards.
    if (CSynth* e = GetSynth()) e->SyncSampleRate(false);
    return;
  }
  CInstOptionSelector::OnPanelEvent(ev);
}

void CInstAsioIn::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  CInstOptionSelector::DrawOverlay(g, x, y, zoom);
  DrawAsioPanelButton(this, g, x, y, zoom);
}

void CInstAsioIn::SaveProperties(qv::CArchive& ar) {
  CInstOptionSelector::SaveProperties(ar);
  // Follows the base class record; LoadProperties has to read in the same order.
  ar << static_cast<int32_t>(GetOutputCount());
}

void CInstAsioIn::LoadProperties(qv::CArchive& ar, int fileVersion) {
  // The selection read below may start the driver (and so fit this component and the ASIO Out
  // to it) before the level's links are read.
  m_awaitingLinks = true;
  CInstOptionSelector::LoadProperties(ar, fileVersion);
  int32_t count = 0;
  ar >> count;
  // More than 64 outputs (or fewer than none) is no record this component wrote.
  if (count < 0 || count > 64)
    throw qv::CArchiveException(qv::CArchiveException::badSchema,
                                "ASIO In: the saved output count " + std::to_string(count) + " is damaged");
  bool added = false;
  // Only adds outputs. If the driver start has already made more than were saved, none are removed
  // here.
  while (GetOutputCount() < count) {
    AddMonoOutput();
    added = true;
  }
  if (added) {
    // Keeps the current frame count when a driver with larger blocks has raised it: 8192 stays
    // 8192.
    m_part.Resize(std::max(kAsioInChannels, GetOutputCount()), std::max(kAsioInMinFrames, m_part.Frames()));
    m_part.BuildCode(this, GetOutputCount());
  }
}

QV_REGISTER_COMPONENT(CInstAsioIn, 158);

// =========================================================================================
// Direct Sound In

CInstDirectSoundIn::CInstDirectSoundIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstOptionSelector(context, parent, symbol, x, y) {
  m_selectionColour = 0xff8080ff;
  m_selectedFill = 0xff000080;
  FillDeviceOptions();
  m_part.Resize(2, kDirectSoundFrames);
  CreateOutputs();
  m_part.BuildCode(this, 2);
  CSynth* e = GetSynth();
  if (e) {
    {
      EngineLockGuard lock;
      e->m_pDirectSoundIn = this;
      if (e->IsDirectSoundSelected()) {
        SelectDevice(e->GetDirectSoundDevice());
        if (m_pParent && e->m_pCurrentModule == m_pParent) InvalidateOptions();
      }
    }
    AddToSynthList();
    e->RefreshAsioDeviceLists();
    AddToModuleList();
  }
}

CInstDirectSoundIn::~CInstDirectSoundIn() {
  CSynth* e = GetSynth();
  EngineLockGuard lock;
  if (e && e->m_pDirectSoundIn == this) e->m_pDirectSoundIn = nullptr;
}

// Tops the outputs up to two and adds nothing when they exist, so Init may call it again.
void CInstDirectSoundIn::CreateOutputs() {
  while (GetOutputCount() < 2) {
    int k = GetOutputCount();
    auto* o = new CInstOutput(this, int(m_listWidth), 2 * k + 3);
    o->SetPin(GetOutputPinTemplate(ConnType::Mono));
    o->SetIndex(k);
    m_outputs.push_back(o);
  }
}

void CInstDirectSoundIn::FillDeviceOptions() {
  m_options.clear();
  m_deviceIds.clear();
  CDXLMain::ListOutputDevices(m_options, &m_deviceIds);
  // Keeps one id for each option row, padding with -1 where the listing gave none, so a row index
  // is valid in both lists.
  m_deviceIds.resize(m_options.size(), -1);
}

// Translates the selected row into the device id, since the two can differ; ASIO In uses the row
// itself as the device.
int CInstDirectSoundIn::SelectedDevice() {
  if (m_selection < 0 || m_selection >= int(m_deviceIds.size())) return -1;
  return m_deviceIds[size_t(m_selection)];
}

// The reverse lookup: an id that no row carries selects -1. Repaints only if the row changed and
// the parent module is the one shown.
void CInstDirectSoundIn::SelectDevice(int device) {
  int n = -1;
  for (size_t i = 0; i < m_deviceIds.size(); ++i)
    if (m_deviceIds[i] == device) n = int(i);
  const int before = m_selection;
  SetSelected(n);
  CSynth* e = GetSynth();
  if (n != before && e && m_pParent && e->m_pCurrentModule == m_pParent) RepaintDeviceChoice(this);
}

void CInstDirectSoundIn::Deactivate() {
  if (m_selection < 0) return;
  m_selection = -1;
  m_part.Clear();
  RepaintDeviceChoice(this);
}

void CInstDirectSoundIn::Init() {
  if (m_selection >= 0) CreateOutputs();
}

int CInstDirectSoundIn::Select(int n, int flag) {
  if (RunningModeFlags::partnerHost) return -1;
  CSynth* e = GetSynth();
  if (n >= 0 && n < GetOptionCount() && e) {
    CInstOptionSelector::Select(n, flag);
    e->StartDirectSound(true);
    e->RebuildStreams(true);
    e->SyncSampleRate(false);
  }
  return m_selection;
}

void CInstDirectSoundIn::Deselect(int n) {
  if (n >= 0 && n < GetOptionCount()) {
    CSynth* e = GetSynth();
    if (n == m_selection && e) {
      e->StopDirectSound(true);
      e->SyncSampleRate(false);
    }
    CInstOptionSelector::Deselect(n);
  }
}

int CInstDirectSoundIn::GetRowCount() {
  return std::max(2 * GetOutputCount() + 3, CInstOptionSelector::GetRowCount());
}

void CInstDirectSoundIn::Stop() {
  CSynth* e = GetSynth();
  if (!e || e->m_pDirectSoundIn != this) return;
  IAudioOutputPort* out = AsOutputPort(e->m_pDirectSoundOut);
  // The device is shared with Direct Sound Out, so it is stopped only when that is absent or has
  // nothing selected.
  if (!out || out->SelectedDevice() < 0) e->StopDirectSound(false);
  {
    EngineLockGuard lock;
    e->m_pDirectSoundIn = nullptr;
  }
  e->UpdateCpuLoad(0, 0);
  e->SyncSampleRate(false);
  e->RefreshAsioDeviceLists();
}

void CInstDirectSoundIn::Start() {
  CSynth* e = GetSynth();
  if (!e) return;
  {
    EngineLockGuard lock;
    e->m_pDirectSoundIn = this;
  }
  // As for ASIO, a running stream is rebuilt around this input instead of being reopened.
  if (e->IsDirectSoundSelected() && AudioDriverRunsFor(e, 1)) e->RebuildStreams(true);  // a running driver is kept
  else if (e->IsDirectSoundSelected()) e->StartDirectSound(false);
  e->RefreshAsioDeviceLists();
  e->SyncSampleRate(false);
}

void CInstDirectSoundIn::Detach() {
  Stop();
  CInstOptionSelector::Detach();
}

void CInstDirectSoundIn::Reattach() {
  CInstOptionSelector::Reattach();
  Start();
}

QV_REGISTER_COMPONENT(CInstDirectSoundIn, 552);
