// The three audio output components around their section (audio/audioout.h).
#include <algorithm>
#include <cstring>

#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "audio/devicewatch.h"
#include "audio/dsound.h"
#include "core/audiodriver.h"
#include "catalogue/catalogue.h"
#include "catalogue/conntype.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/mousemsg.h"
#include "core/synth.h"
#include "platform/archive.h"
#include "platform/draw/draw.h"
#include "platform/exec/exec.h"
#include "platform/msgbox.h"
#include "platform/runmode.h"

namespace {

// A component without a first output has nobody to tell, so the change id is dropped silently.
void SendCode(CInst* owner, int changeId) {
  if (CInstOutput* o = owner->Output(0)) o->Send(changeId);
}

// Tolerates a null array, null channels and a frame count of zero or less; such channels are
// simply skipped.
void ZeroOutputs(float* const* outputs, int outs, int frames) {
  for (int i = 0; i < outs; ++i)
    if (outputs && outputs[i] && frames > 0) std::memset(outputs[i], 0, sizeof(float) * size_t(frames));
}


}  // namespace

// The other selector of the same role loses its selection when a start fails (both keep the
// choice).
static void ClearAsioSelections(CSynth* e) {
  // KeepDeviceChoice runs for both components before either is deselected, because Deselect sets
  // m_selection to -1 and the choice could no longer be read from it afterwards.
  if (!e) return;
  KeepDeviceChoice(e->m_pAsioIn);
  KeepDeviceChoice(e->m_pAsioOut);
  if (IAudioInputPort* in = AsInputPort(e->m_pAsioIn)) in->Deactivate();
  if (IAudioOutputPort* out = AsOutputPort(e->m_pAsioOut)) out->Deselect();
}

// After an ASIO start was asked for: when the driver did not open, the engine stays without a
// driver and both ASIO selections are cleared (the engine shows the one message naming the
// driver and the reason).
bool CheckAsioStarted(CSynth* e) {
  // Driver state 2 is the running ASIO (JACK) driver. Without an engine there is nothing to clear,
  // so that case also returns true.
  if (!e || CSynth::s_driverState.load() == 2) return true;
  ClearAsioSelections(e);
  WatchKeptDeviceChoices();  // a server that comes back starts the kept choice
  return false;
}


// =========================================================================================
// ASIO Out

CInstAsioOut::CInstAsioOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstOptionSelector(context, parent, symbol, x, y), m_section(kAsioOutFamily) {
  // The option list is filled before Reset, because the device Reset selects is an index into it.
  // Reset also takes the engine lock again through ManageChannels while the guard here is held, so
  // that lock has to be re-entrant. The later ManageChannels call covers the case where no ASIO
  // device was selected and Reset did not run.
  m_selectionColour = 0xff8080ff;
  m_selectedFill = 0xff000080;
  FillDriverOptions();
  CSynth* e = GetSynth();
  if (e) {
    EngineLockGuard lock;
    e->m_pAsioOut = this;
    if (e->IsAsioSelected()) Reset(e->GetAsioDevice());
  }
  ManageChannels();
  if (e) {
    AddToSynthList();
    e->RefreshAsioDeviceLists();
    AddToModuleList();
  }
}

CInstAsioOut::~CInstAsioOut() {
  CSynth* e = GetSynth();
  {
    EngineLockGuard lock;
    if (e) e->LeaveStandbyRoad(this);
    m_section.ReleaseOrHandOver(e);
  }
  // Parked inputs have left m_inputs, so this list is their owner and has to delete them.
  for (CInstInput* in : m_parked) delete in;
  m_parked.clear();
}

void CInstAsioOut::FillDriverOptions() {
  m_options.clear();
  FillAsioDriverNames(m_options);
}

int CInstAsioOut::BlockSize() { return GetAsioBufferSize(); }

// Clearing m_awaitingLinks first lets the ManageChannels call below park the surplus unlinked
// inputs that were held during the load.
void CInstAsioOut::Init() {
  m_awaitingLinks = false;
  if (m_selection >= 0) ManageChannels();
  L2R_ReLink(NewChangeId(), 0);
}

// The type asked for is ignored: the inputs take their types from the driver's channel count, so
// they are fitted again.
void CInstAsioOut::AdoptInputType(int) {
  if (m_selection >= 0) ManageChannels();
}

// The change id stops the same pass from being handled twice when it arrives by several routes.
// The inputs get a fresh id, not the incoming one.
void CInstAsioOut::L2R_ReLink(int changeId, int) {
  if (changeId == m_lastChangeId) return;
  m_lastChangeId = changeId;
  int id = NewChangeId();
  for (CInstInput* in : m_inputs)
    if (in) in->SetInOutType(id, ConnType::Mono);
}

bool CInstAsioOut::L2R_AmIRunning(QvWord, int) { return m_selection >= 0; }

void CInstAsioOut::L2R_StreamReLink(int changeId, int) {
  CSynth* e = GetSynth();
  // Nothing is relinked during a load. Start runs later and rebuilds the streams, or starts the
  // driver, for an ASIO selection.
  if (!e || m_selection < 0 || e->m_loading || changeId == m_section.LastRelinkId()) return;
  // The id is recorded before Relink, so a call that comes back here with the same id during the
  // relink returns at once.
  m_section.SetLastRelinkId(changeId);
  m_section.Relink(this, changeId);
  SendCode(this, changeId);
}

void CInstAsioOut::CompileSection(int passId) {
  // Build only prepares the section; ProcessBuffer takes it over at its next buffer through
  // HandOver.
  if (!GetSynth()) return;
  m_section.Build(this, passId);
  SendCode(this, passId);
}

std::string CInstAsioOut::R2L_GetString(int, int, void*) { return m_section.DebugText(this, m_selection >= 0); }

CFloatArray* CInstAsioOut::R2L_GetFloatArray(int, int) { return m_section.CapturedSamples(); }

void CInstAsioOut::ProcessBuffer(float* const* outputs, int outs, int frames) {
  m_section.SetFramesOfLastBuffer(frames);
  // A build done since the last buffer hands its new section over here (under the lock).
  m_section.HandOver();
  CSynth* e = GetSynth();
  // With no engine, a mute or no compiled code the driver's buffers are still written, as they
  // could otherwise replay old contents.
  if (!e || e->m_mute.load() || !m_section.HasCode()) {
    ZeroOutputs(outputs, outs, frames);
    return;
  }
  EngineLockGuard lock;
  // The stream clients are told once per driver buffer, with its full length, and not once per
  // piece: the end call comes before the first piece and the begin call after the last.
  e->StreamClientsEndBuffer(frames);
  // Buffers longer than the channel buffers run in pieces.
  int chunk = kAsioOutFamily.bufferFrames;
  // Each piece starts again at the front of the channel buffers and lands at offset done of the
  // driver's buffer. If bufferFrames were 512, a buffer of 1200 frames would run as 512, 512 and
  // 176.
  for (int done = 0; done < frames; done += chunk) {
    int n = std::min(chunk, frames - done);
    m_section.RunCode(n, outs);
    for (int i = 0; i < outs; ++i) {
      if (!outputs || !outputs[i]) continue;
      if (float* ch = m_section.Channel(i))
        std::memcpy(outputs[i] + done, ch, sizeof(float) * size_t(n));
      else
        std::memset(outputs[i] + done, 0, sizeof(float) * size_t(n));
    }
  }
  e->StreamClientsBeginBuffer(frames);
  // The mute is read again because another thread may have set it while the code ran; the finished
  // buffer is then overwritten with silence.
  if (e->m_mute.load())
    ZeroOutputs(outputs, outs, frames);
  else
    e->ProcessFreedSoundProcesses(frames);
}

// In the partnerHost mode nothing is selected or sent. An n outside the list starts nothing but
// still sends a change id and returns the present selection. After a failed start CheckAsioStarted
// has cleared the selection of the engine's ASIO Out, so the result is then -1.
int CInstAsioOut::Select(int n, int flag) {
  if (RunningModeFlags::partnerHost) return -1;
  if (n >= 0 && n < GetOptionCount()) {
    CInstOptionSelector::Select(n, flag);
    CSynth* e = GetSynth();
    if (e && n != -1) {
      // The start sizes the inputs to the driver and builds the section once.
      e->StartAsio(false);
      if (CheckAsioStarted(e)) e->SyncSampleRate(false);
    }
  }
  SendCode(this, NewChangeId());
  return m_selection;
}

// The driver is stopped while the option is still selected, and the selection is dropped
// afterwards.
void CInstAsioOut::Deselect(int n) {
  if (n >= 0 && n < GetOptionCount()) {
    if (CSynth* e = GetSynth()) {
      e->StopAsio(true);
      e->UpdateCpuLoad(0, 0);
      e->SyncSampleRate(false);
    }
    CInstOptionSelector::Deselect(n);
  }
  SendCode(this, NewChangeId());
}

// Unlike Deselect(int), this leaves the driver alone and only drops the selection, as
// ClearAsioSelections needs after a failed start.
void CInstAsioOut::Deselect() {
  if (m_selection < 0) return;
  m_selection = -1;
  m_section.ClearChannels();
  RepaintDeviceChoice(this);
}

void CInstAsioOut::Reset(int device) {
  // The selection is set before the inputs are fitted. The options are redrawn only if the module
  // holding this component is the one on display.
  SetSelected(device);
  ManageChannels();
  CSynth* e = GetSynth();
  if (e && m_pParent && e->m_pCurrentModule == m_pParent) InvalidateOptions();
}

int CInstAsioOut::GetRowCount() {
  // Input k sits at row 2k + 3, so 8 inputs end at row 17 and need 19 rows. The option list gets 2
  // extra rows, because the driver button starts 2 rows above the bottom.
  return std::max(2 * GetInputCount() + 3, CInstOptionSelector::GetRowCount() + 2);
}

void CInstAsioOut::Stop() {
  CSynth* e = GetSynth();
  // A component that is no longer the engine's ASIO Out must not stop the driver or clear another
  // one's registration.
  if (!e || e->m_pAsioOut != this) return;
  IAudioInputPort* in = AsInputPort(e->m_pAsioIn);
  // The ASIO In shares the driver, so it keeps running while that component still has a device
  // selected.
  if (!in || in->SelectedDevice() < 0) e->StopAsio(false);
  {
    EngineLockGuard lock;
    e->m_pAsioOut = nullptr;
  }
  e->UpdateCpuLoad(0, 0);
  e->SyncSampleRate(false);
  e->RefreshAsioDeviceLists();
}

void CInstAsioOut::Start() {
  CSynth* e = GetSynth();
  if (!e) return;
  {
    EngineLockGuard lock;
    e->m_pAsioOut = this;
  }
  // A driver already running for this engine (started by the selection a load read) is kept
  // and only the streams are relinked: a load starts every component after its Init.
  if (e->IsAsioSelected() && AudioDriverRunsFor(e, 2)) {
    e->RebuildStreams(true);
  } else if (e->IsAsioSelected()) {
    // No driver is running for this engine yet. The sample rate is synchronised only if the start
    // succeeded; a failure has already cleared both selections.
    e->StartAsio(false);
    if (CheckAsioStarted(e)) e->SyncSampleRate(false);
  }
  e->RefreshAsioDeviceLists();
}

// Stop runs before the base class detaches, and Reattach mirrors this by calling Start after the
// base class has attached again.
void CInstAsioOut::Detach() {
  Stop();
  CInstOptionSelector::Detach();
}

void CInstAsioOut::Reattach() {
  CInstOptionSelector::Reattach();
  Start();
}

void RepaintDeviceChoice(CInstOptionSelector* sel) {
  // An exported program repaints only when its program edits are enabled.
  if (!sel || (RunningModeFlags::exported && !RunningModeFlags::programEdits)) return;
  sel->InvalidateOptions();
}

// The larger of the old and new row counts is used, so that a face that shrinks also erases the
// rows it gave up: going from 19 rows to 7 still repaints 19.
void RepaintDeviceFace(CInstOptionSelector* sel, int rowsBefore) {
  CSynth* e = sel ? sel->GetSynth() : nullptr;
  if (!e || (RunningModeFlags::exported && !RunningModeFlags::programEdits)) return;
  // The face with its pins (a square either side), its shadow and the driver button.
  const float rows = float(std::max(rowsBefore, sel->GetRowCount()));
  e->InvalidateInstRegion(sel, -1.5f, -0.5f, sel->m_listWidth + 3.0f, rows + 1.5f);
}

// The whole square of 1.6 units counts, corners included, although the button is drawn round. With
// a list width of 10, left alignment and 19 rows, it covers x from 7.9 up to 9.5 and y from 17 up
// to 18.6, the upper ends excluded.
bool AsioPanelButtonHit(CInstOptionSelector* sel, float gx, float gy) {
  // gx, gy: grid units relative to the component.
  float left = sel->m_alignLeft ? sel->m_listWidth - 2.1f : 0.5f;
  float top = float(sel->GetRowCount()) - 2.0f;
  return gx >= left && gx < left + 1.6f && gy >= top && gy < top + 1.6f;
}

void DrawAsioPanelButton(CInstOptionSelector* sel, qv::Graphics* g, float px, float py, float zoom) {
  if (!g || !sel || zoom == 0.0f) return;
  // px, py: the component's pixel origin, as DrawOverlay gets it (grid position x zoom).
  bool on = sel->m_selection >= 0;
  // Size and position repeat the numbers of AsioPanelButtonHit, scaled by zoom; change both
  // together or clicks will miss the drawn button.
  float size = 1.6f * zoom;
  float left = px + (sel->m_alignLeft ? sel->m_listWidth - 2.1f : 0.5f) * zoom;
  float top = py + (float(sel->GetRowCount()) - 2.0f) * zoom;
  qv::SolidBrush fill{qv::Color(on ? 0xff808080 : 0xff737373)};
  g->FillEllipse(&fill, left, top, size, size);
  qv::Pen pen(qv::Color(on ? 0xffffffff : 0xffc0c0c0), 0.1f * zoom);
  // The symbol is laid out on an 8 by 8 grid inside the button: two arcs of radius 1 around (2.4,
  // 5.6) and (5.6, 2.4), joined by a line from (3, 5) to (5, 3).
  float u = size / 8.0f;
  g->DrawArc(&pen, left + 1.4f * u, top + 4.6f * u, 2 * u, 2 * u, 185, 240);
  g->DrawArc(&pen, left + 4.6f * u, top + 1.4f * u, 2 * u, 2 * u, 15, 240);
  g->DrawLine(&pen, left + 3 * u, top + 5 * u, left + 5 * u, top + 3 * u);
}

bool CInstAsioOut::PanelButtonHit(float gx, float gy) { return AsioPanelButtonHit(this, gx, gy); }

// The window delivers presses only where the component answers a hit: the driver button
// (with a device selected) counts, as the option rows do. Points are component-relative.
bool CInstAsioOut::PanelHitTest(float x, float y) {
  return (m_selection >= 0 && PanelButtonHit(x, y)) || CInstOptionSelector::PanelHitTest(x, y);
}

void CInstAsioOut::OnPanelEvent(CMouseMsg* ev) {
  // Other mouse messages end here and do not reach the option list either.
  if (!ev || ev->m_kind != CMouseMsg::LeftDown) return;
  // The message's points are in the module's grid squares: the button is tested relative to
  // the component.
  if (m_selection >= 0 && PanelButtonHit(ev->m_x - float(GetGridX()), ev->m_y - float(GetGridY()))) {
    // After the panel the driver is stopped and started again; if it does not come back,
    // CheckAsioStarted clears both ASIO selections. The press is then used up and does not fall
    // through to the option rows.
    ShowAsioControlPanel();
    if (CSynth* e = GetSynth()) {
      e->SyncSampleRate(false);
      e->StopAsio(false);
      e->StartAsio(false);
      CheckAsioStarted(e);
    }
    return;
  }
  CInstOptionSelector::OnPanelEvent(ev);
}

void CInstAsioOut::DrawOverlay(qv::Graphics* g, float x, float y, float zoom) {
  CInstOptionSelector::DrawOverlay(g, x, y, zoom);
  DrawAsioPanelButton(this, g, x, y, zoom);
}

void CInstAsioOut::SaveProperties(qv::CArchive& ar) {
  CInstOptionSelector::SaveProperties(ar);
  // The count follows the base class data, and LoadProperties reads in the same order. Parked
  // inputs are not counted.
  ar << static_cast<int32_t>(GetInputCount());
}

void CInstAsioOut::LoadProperties(qv::CArchive& ar, int fileVersion) {
  // The selection read below may start the driver (and so fit this component and the ASIO In
  // to it) before the level's links are read.
  m_awaitingLinks = true;
  CInstOptionSelector::LoadProperties(ar, fileVersion);
  // The count can only add inputs. If the base load started a driver with 8 outputs and the record
  // says 4, all 8 stay; with 2 outputs, two more are added so that the saved links find their
  // inputs.
  int32_t count = 0;
  ar >> count;
  // More than 64 inputs (or fewer than none) is no record this component wrote.
  if (count < 0 || count > 64) {
    // The refusal is flagged before the throw, so it remains visible on the component after the
    // exception has left.
    m_loadRefused = true;
    throw qv::CArchiveException(qv::CArchiveException::badSchema,
                                "ASIO Out: the saved input count " + std::to_string(count) + " is damaged");
  }
  while (GetInputCount() < count) AddMonoInput();
}

// ---- channel management

void CInstAsioOut::AddMonoInput() {
  // The new input takes the next index and its row: input 0 sits at row 3, input 1 at row 5.
  // Renumber uses the same formula.
  int k = GetInputCount();
  auto* in = new CInstInput(this, 0, 2 * k + 3);
  in->SetPin(GetInputPinTemplate(ConnType::Mono));
  in->SetIndex(k);
  m_inputs.push_back(in);
}

void CInstAsioOut::Renumber() {
  for (int k = 0; k < GetInputCount(); ++k) {
    m_inputs[size_t(k)]->SetIndex(k);
    m_inputs[size_t(k)]->m_xOffset = 0;
    m_inputs[size_t(k)]->m_yOffset = static_cast<int16_t>(2 * k + 3);
  }
}

// Brings inputs back until there are at least d. Parked inputs up to the last linked one return
// whatever d is: with A, B, C parked and a link on B, both A and B come back even for d = 0, which
// keeps their order.
void CInstAsioOut::RestoreInputs(int d) {
  // The front of m_parked is the input that followed the last live one, so appending it restores
  // the old order. Its pin goes back to Mono, since it may have been parked as Template.
  auto restoreFront = [&] {
    CInstInput* in = m_parked.front();
    m_parked.erase(m_parked.begin());
    in->SetPin(GetInputPinTemplate(ConnType::Mono));
    m_inputs.push_back(in);
    Renumber();
  };
  if (!m_parked.empty()) {
    int last = -1;
    for (int i = 0; i < int(m_parked.size()); ++i)
      if (m_parked[size_t(i)]->GetLinkCount() > 0) last = i;
    for (int i = 0; i <= last; ++i) restoreFront();
  }
  while (GetInputCount() < d && !m_parked.empty()) restoreFront();
  while (GetInputCount() < d) AddMonoInput();
}

// Takes inputs from the end and inserts each at the front of m_parked: going from 8 to 4 leaves 4,
// 5, 6, 7 there in order. A linked input ends the loop, so with a link on input 6 only input 7 is
// parked and 0 to 6 stay.
void CInstAsioOut::ParkInputs(int d) {
  while (GetInputCount() > d) {
    CInstInput* in = m_inputs.back();
    if (in->GetLinkCount() > 0) break;
    m_inputs.pop_back();
    m_parked.insert(m_parked.begin(), in);
  }
}

// Inputs beyond the driver's channels, kept because of links or a load, get the Template type in
// place of Mono.
void CInstAsioOut::SetInputTypes(int d) {
  for (int k = 0; k < GetInputCount(); ++k)
    m_inputs[size_t(k)]->SetPin(GetInputPinTemplate(k < d ? ConnType::Mono : ConnType::Template));
}

void CInstAsioOut::SetInputLabels(int d) {
  for (int k = 0; k < GetInputCount(); ++k)
    m_inputs[size_t(k)]->m_label = k < d ? GetAsioOutputChannelName(k) : std::string("*not applicable");
}

void CInstAsioOut::ManageChannels() {
  // The height is measured before any input moves, so that RepaintDeviceFace knows the old extent.
  const int rowsBefore = GetRowCount();
  // Without a started driver d stays 0, so each unlinked input at the end is parked.
  int d = 0;
  if (IsAsioStarted()) d = std::clamp<int>(GetAsioOutputCount(), 0, 32);
  CSynth* e = GetSynth();
  // While a load is still reading links, saved inputs look unlinked. Parking them now would take
  // away the inputs those links refer to, so surplus inputs stay until Init or a later call.
  const bool hold = m_awaitingLinks && e && e->m_loading;
  if (!hold) m_awaitingLinks = false;
  {
    // ProcessBuffer runs its code under the same lock, so the inputs do not change in the middle
    // of a buffer. Types and labels come last because they depend on the final input list.
    EngineLockGuard lock;
    RestoreInputs(d);
    if (!hold) ParkInputs(d);
    SetInputTypes(d);
    SetInputLabels(d);
  }
  RepaintDeviceFace(this, rowsBefore);
}

QV_REGISTER_COMPONENT(CInstAsioOut, 160);

// =========================================================================================
// Direct Sound Out

CInstDirectSoundOut::CInstDirectSoundOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstOptionSelector(context, parent, symbol, x, y),
      m_section(kDirectSoundOutFamily),
      m_standbyLeft(new float[size_t(kDirectSoundOutFamily.bufferFrames)]),
      m_standbyRight(new float[size_t(kDirectSoundOutFamily.bufferFrames)]) {
  // Each standby buffer allocated above holds one chunk of bufferFrames samples, the most
  // RunStandby16 asks for at a time.
  CSynth* e = GetSynth();
  if (e) {
    EngineLockGuard lock;
    m_section.NewDefaultProcess(e);
  }
  m_selectionColour = 0xff8080ff;
  m_selectedFill = 0xff000080;
  // The device list has to exist before SelectDevice, which searches it for the engine's device.
  FillDeviceOptions();
  if (e) {
    EngineLockGuard lock;
    e->m_pDirectSoundOut = this;
    if (e->IsDirectSoundSelected()) {
      SelectDevice(e->GetDirectSoundDevice());
      if (m_pParent && e->m_pCurrentModule == m_pParent) InvalidateOptions();
    }
  }
  CreateInputs();
  if (e) {
    AddToSynthList();
    e->RefreshAsioDeviceLists();
    AddToModuleList();
  }
}

CInstDirectSoundOut::~CInstDirectSoundOut() {
  CSynth* e = GetSynth();
  EngineLockGuard lock;
  if (e) e->LeaveStandbyRoad(this);
  m_section.ReleaseOrHandOver(e);
}

void CInstDirectSoundOut::CreateInputs() {
  // Counts from the inputs already there, so a repeated call adds nothing beyond the pair for left
  // and right.
  while (GetInputCount() < 2) {
    int k = GetInputCount();
    auto* in = new CInstInput(this, 0, 2 * k + 3);
    in->SetPin(GetInputPinTemplate(ConnType::Mono));
    in->SetIndex(k);
    m_inputs.push_back(in);
  }
}

void CInstDirectSoundOut::FillDeviceOptions() {
  m_options.clear();
  m_deviceIds.clear();
  CDXLMain::ListOutputDevices(m_options, &m_deviceIds);
  // The ids run parallel to the options; padding with -1 keeps them the same length, so an option
  // index can be used for both lists.
  m_deviceIds.resize(m_options.size(), -1);
}

// Translates the option index into a device id, or -1 when nothing valid is selected.
int CInstDirectSoundOut::SelectedDevice() {
  if (m_selection < 0 || m_selection >= int(m_deviceIds.size())) return -1;
  return m_deviceIds[size_t(m_selection)];
}

void CInstDirectSoundOut::SelectDevice(int device) {
  int n = -1;
  // The scan goes on after a match, so the last one wins: with ids 0, 3, 3, device 3 gives option
  // 2. A device not in the list gives -1 and clears the selection.
  for (size_t i = 0; i < m_deviceIds.size(); ++i)
    if (m_deviceIds[i] == device) n = int(i);
  const int before = m_selection;
  SetSelected(n);
  CSynth* e = GetSynth();
  if (n != before && e && m_pParent && e->m_pCurrentModule == m_pParent) RepaintDeviceChoice(this);
}

// Only the selection is dropped here; the driver is stopped by Deselect(int) or Stop.
void CInstDirectSoundOut::Deselect() {
  if (m_selection < 0) return;
  m_selection = -1;
  RepaintDeviceChoice(this);
}

void CInstDirectSoundOut::Init() {
  if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
}

void CInstDirectSoundOut::L2R_ReLink(int changeId, int) {
  if (changeId == m_lastChangeId) return;
  m_lastChangeId = changeId;
  int id = NewChangeId();
  for (CInstInput* in : m_inputs)
    if (in) in->SetInOutType(id, ConnType::Mono);
}

void CInstDirectSoundOut::L2R_StreamReLink(int changeId, int) {
  CSynth* e = GetSynth();
  if (!e || m_selection < 0 || e->m_loading || changeId == m_section.LastRelinkId()) return;
  // Recorded before Relink, so that the same id coming back during the relink is ignored.
  m_section.SetLastRelinkId(changeId);
  m_section.Relink(this, changeId);
  SendCode(this, changeId);
}

void CInstDirectSoundOut::CompileSection(int passId) {
  if (!GetSynth()) return;
  m_section.Build(this, passId);
  SendCode(this, passId);
}

std::string CInstDirectSoundOut::R2L_GetString(int, int, void*) {
  return m_section.DebugText(this, m_selection >= 0);
}

// Float buffers get only silence from this component; its sound leaves through ProcessBuffer16.
void CInstDirectSoundOut::ProcessBuffer(float* const* outputs, int outs, int frames) {
  ZeroOutputs(outputs, outs, frames);
}

// Fills interleaved 16-bit stereo. count is in samples, not frames: 1024 samples are 512 frames.
void CInstDirectSoundOut::ProcessBuffer16(int16_t* samples, int count) {
  if (!samples || count <= 0) return;
  m_section.HandOver();
  CSynth* e = GetSynth();
  if (!e || !m_section.HasCode()) {
    std::memset(samples, 0, sizeof(int16_t) * size_t(count));
    return;
  }
  int frames = count / 2;
  EngineLockGuard lock;
  e->StreamClientsEndBuffer(frames);
  int chunk = kDirectSoundOutFamily.bufferFrames;
  // Both pointers are fetched after HandOver and under the lock. They serve for each chunk,
  // because RunCode writes from the start of the channel buffers every time.
  const float* left = m_section.Channel(0);
  const float* right = m_section.Channel(1);
  for (int done = 0; done < frames; done += chunk) {
    int n = std::min(chunk, frames - done);
    m_section.RunCode(n, 2);
    int16_t* out = samples + 2 * done;
    for (int i = 0; i < n; ++i) {
      out[2 * i] = FloatToPcm16(left[i]);
      out[2 * i + 1] = FloatToPcm16(right[i]);
    }
  }
  // An odd count leaves one sample without a partner: for 1025 samples, 512 frames are written and
  // sample 1024 is set to zero.
  if (count & 1) samples[count - 1] = 0;
  e->StreamClientsBeginBuffer(frames);
  e->ProcessFreedSoundProcesses(frames);
}

// Returns false when the standby produced nothing, leaving the samples untouched. Once the first
// chunk has been written the result is true, even if the rest had to be silenced.
bool CInstDirectSoundOut::RunStandby16(int16_t* samples, int count) {
  if (!samples || count <= 0) return false;
  const int frames = count / 2;
  const int chunk = kDirectSoundOutFamily.bufferFrames;
  float* const channels[2] = {m_standbyLeft.get(), m_standbyRight.get()};
  for (int done = 0; done < frames; done += chunk) {
    const int n = std::min(chunk, frames - done);
    // The standby is taken back between two chunks: the rest of the block is silent.
    if (!m_section.RunStandby(channels, 2, n)) {
      if (done == 0) return false;
      // Offsets are in samples, two per frame: with 1000 frames and a stop at frame 512, it clears
      // 976 samples from index 1024 on.
      std::memset(samples + 2 * done, 0, sizeof(int16_t) * size_t(2 * (frames - done)));
      break;
    }
    int16_t* out = samples + 2 * done;
    for (int i = 0; i < n; ++i) {
      out[2 * i] = FloatToPcm16(channels[0][i]);
      out[2 * i + 1] = FloatToPcm16(channels[1][i]);
    }
  }
  if (count & 1) samples[count - 1] = 0;
  return true;
}

int CInstDirectSoundOut::Select(int n, int flag) {
  if (RunningModeFlags::partnerHost) return -1;
  if (n >= 0 && n < GetOptionCount()) {
    CInstOptionSelector::Select(n, flag);
    if (CSynth* e = GetSynth()) {
      // Unlike the ASIO Out, the streams are rebuilt explicitly after the start, and the selection
      // stays as it is without a look at the driver state.
      e->StartDirectSound(false);
      e->RebuildStreams(true);
      e->SyncSampleRate(false);
    }
  }
  SendCode(this, NewChangeId());
  return m_selection;
}

void CInstDirectSoundOut::Deselect(int n) {
  if (n >= 0 && n < GetOptionCount()) {
    // The selection goes first here, before the driver stops, which is the reverse of the ASIO
    // Out.
    CInstOptionSelector::Deselect(n);
    if (CSynth* e = GetSynth()) {
      e->StopDirectSound(true);
      e->UpdateCpuLoad(0, 0);
      e->SyncSampleRate(false);
    }
    // The stop's own repaint finds no choice left here: the list that showed one is drawn anew.
    RepaintDeviceChoice(this);
  }
  SendCode(this, NewChangeId());
}

int CInstDirectSoundOut::GetRowCount() {
  // No rows are added for a driver button; the two inputs alone need 7 rows.
  return std::max(2 * GetInputCount() + 3, CInstOptionSelector::GetRowCount());
}

void CInstDirectSoundOut::Stop() {
  CSynth* e = GetSynth();
  if (!e || e->m_pDirectSoundOut != this) return;
  IAudioInputPort* in = AsInputPort(e->m_pDirectSoundIn);
  // The driver is shared with the Direct Sound In and keeps running while that one has a device
  // selected.
  if (!in || in->SelectedDevice() < 0) e->StopDirectSound(false);
  {
    EngineLockGuard lock;
    e->m_pDirectSoundOut = nullptr;
  }
  e->UpdateCpuLoad(0, 0);
  e->SyncSampleRate(false);
  e->RefreshAsioDeviceLists();
}

void CInstDirectSoundOut::Start() {
  CSynth* e = GetSynth();
  if (!e) return;
  {
    // The component registers itself before the streams are rebuilt or the driver starts, so both
    // find it as the engine's output.
    EngineLockGuard lock;
    e->m_pDirectSoundOut = this;
  }
  if (e->IsDirectSoundSelected() && AudioDriverRunsFor(e, 1)) e->RebuildStreams(true);  // kept running
  else if (e->IsDirectSoundSelected()) e->StartDirectSound(false);
  e->RefreshAsioDeviceLists();
  e->SyncSampleRate(false);
}

void CInstDirectSoundOut::Detach() {
  Stop();
  CInstOptionSelector::Detach();
}

void CInstDirectSoundOut::Reattach() {
  CInstOptionSelector::Reattach();
  Start();
}

QV_REGISTER_COMPONENT(CInstDirectSoundOut, 169);

// =========================================================================================
// Audio Out (host audio output)

CInstVQOut::CInstVQOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y), m_section(kHostOutFamily) {
  CSynth* e = GetSynth();
  if (e) {
    EngineLockGuard lock;
    m_section.NewDefaultProcess(e);
    e->m_pHostAudioOut = this;
  }
  if (e) {
    AddToModuleList();
    AddToSynthList();
  }
}

CInstVQOut::~CInstVQOut() {
  CSynth* e = GetSynth();
  // While the engine is being destroyed the registration is left alone, but the section is still
  // released.
  if (e && !e->m_destroying.load()) Stop();
  EngineLockGuard lock;
  m_section.ReleaseOrHandOver(e);
}

// There is no driver to stop here: the component just gives up its place as host output, and only
// if it holds it.
void CInstVQOut::Stop() {
  CSynth* e = GetSynth();
  if (!e || e->m_pHostAudioOut != this) return;
  EngineLockGuard lock;
  e->m_pHostAudioOut = nullptr;
}

void CInstVQOut::Start() {
  CSynth* e = GetSynth();
  if (!e) return;
  EngineLockGuard lock;
  e->m_pHostAudioOut = this;
}

void CInstVQOut::Init() {
  if (GetSynth()) L2R_ReLink(NewChangeId(), 0);
}

void CInstVQOut::L2R_ReLink(int changeId, int) {
  if (changeId == m_lastChangeId) return;
  m_lastChangeId = changeId;
  int id = NewChangeId();
  for (CInstInput* in : m_inputs)
    if (in) in->SetInOutType(id, ConnType::Mono);
}

void CInstVQOut::CompileSection(int passId) {
  if (!GetSynth()) return;
  m_section.Build(this, passId);
  SendCode(this, passId);
}

void CInstVQOut::L2R_StreamReLink(int changeId, int) {
  CSynth* e = GetSynth();
  // No selection is checked, because this output has no device list.
  if (!e || e->m_loading || changeId == m_section.LastRelinkId()) return;
  m_section.SetLastRelinkId(changeId);
  m_section.Relink(this, changeId);
  SendCode(this, changeId);
}

std::string CInstVQOut::R2L_GetString(int, int, void*) { return m_section.DebugText(this, true); }

// Runs the code one sample at a time and copies the two results after each step. Either
// destination may be null, in which case that side is skipped.
void CInstVQOut::RunHostBuffer(int frames, float* left, float* right) {
  // The block is read under the lock: a build meanwhile gives the section a new one.
  EngineLockGuard lock;
  uint8_t* block = m_section.DataBlock();
  int32_t counter = m_section.Counter();
  const float* pl = m_section.OutputPointer(0);
  const float* pr = m_section.OutputPointer(1);
  // Without a data block or code both sides get silence, yet the counter still advances by the
  // number of frames.
  bool ready = block && m_section.HasCode();
  qv::exec::FlushDenormalsScope flush;  // the loop's own steps are copies
  for (int i = 0; i < frames; ++i) {
    if (ready) m_section.Code().RunSample(block, static_cast<uint32_t>(counter));
    if (left) left[i] = (ready && pl) ? *pl : 0.0f;
    if (right) right[i] = (ready && pr) ? *pr : 0.0f;
    ++counter;
  }
  // Keeps the running sample counter well below the 32-bit limit between calls: 1000000300 becomes
  // 300, while exactly 1000000000 stays.
  if (counter > 1000000000) counter -= 1000000000;
  m_section.SetCounter(counter);
}

QV_REGISTER_COMPONENT(CInstVQOut, 487);
