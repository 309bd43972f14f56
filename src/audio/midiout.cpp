// MIDI Out, MIDI Out Select and XMIDI Out. Selecting a device opens it and registers the
// component in the engine's MIDI output table (which keeps two components from sharing a
// device); every event arriving at the MIDI input goes to each ticked device. Unticking a
// device closes it (its port leaves its peers) when no component holds it; so does a component
// that stops (deleted, or its module deleted: undo opens the devices again) or goes. A saved
// tick of a device that is not there keeps its slot: it opens when a device comes to it.
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "audio/midifollow.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"

QV_REGISTER_COMPONENT(CInstXMidiOut, 330);
QV_REGISTER_COMPONENT(CInstMidiOutSelect, 513);
QV_REGISTER_COMPONENT(CInstMidiExtOut, 331);

int CInstXMidiOut::DeviceOptionOffset() { return RunningModeFlags::partnerHost ? 1 : 0; }

CInstXMidiOut::CInstXMidiOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstOptionSelector(context, parent, symbol, x, y) {
  m_singleSelection = 0;
  RebuildOptions();
  FollowMidiOutComponent(this, true);
  AddToModuleList();  // stopped and started with its module
}

CInstXMidiOut::~CInstXMidiOut() {
  FollowMidiOutComponent(this, false);
  CSynth* e = GetSynth();
  const bool bulk = e && (e->m_bulkDeleting || e->m_destroying.load());
  ClearEntries();
  if (!bulk) RemoveFromModuleList();
}

std::string CInstXMidiOut::GetHelpText() {
  if (RunningModeFlags::partnerHost) return "Allows you to send MIDI data back to Orvell or an external MIDI device";
  return "Allows you to send MIDI data to an external MIDI device";
}

void CInstXMidiOut::RebuildOptions() {
  m_options.clear();
  int count = MidiOutDeviceCount();
  m_unavailable.resize(static_cast<size_t>(count), false);
  m_probed.resize(static_cast<size_t>(count), false);
  if (RunningModeFlags::partnerHost) m_options.push_back("Orvell");
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (!MidiOutDeviceName(i, &name)) m_unavailable[i] = true;
    else name = MidiDeviceDisplayName(name, MidiOutDevicePresent(i));
    m_options.push_back(name);
    m_probed[i] = false;
  }
}

bool CInstXMidiOut::IsInUse(int n) {
  CSynth* e = GetSynth();
  if (!e) return false;
  int p = DeviceOptionOffset(), count = MidiOutDeviceCount();
  if (n >= p && n < count + p) {
    size_t i = static_cast<size_t>(n - p);
    if (i < m_unavailable.size() && m_unavailable[i]) return true;
    if (i < m_probed.size() && !m_probed[i]) {
      m_probed[i] = true;
      if (!IsMidiOutDeviceOpen(static_cast<int>(i)) && !TryOpenMidiOutDevice(static_cast<int>(i))) {
        m_unavailable[i] = true;
        if (n < GetOptionCount()) m_options[n] = "<in use by other application>";
        return true;
      }
    }
  }
  if (n >= 0 && n < count + p && n < 100) return e->m_midiOutTable[n] != nullptr && e->m_midiOutTable[n] != this;
  return false;
}

bool CInstXMidiOut::IsBlocked(int n) {
  if (IsInUse(n)) return true;
  int p = DeviceOptionOffset();
  size_t i = static_cast<size_t>(n - p);
  return n >= p && i < m_unavailable.size() && m_unavailable[i];
}

int CInstXMidiOut::Select(int n, int flag) {
  CSynth* e = GetSynth();
  if (!e) return -1;
  int p = DeviceOptionOffset(), count = MidiOutDeviceCount();
  if (n >= count + p && flag == 0 && n >= p && n < 100) {
    // A saved selection of a device that is not there now: its slot is kept for it (the
    // device that comes to fill it opens), so that the schematic is saved as it was loaded.
    ReserveMidiOutDevices(n - p + 1);
    RebuildOptions();
    count = MidiOutDeviceCount();
  }
  if (n < 0 || n >= count + p || n >= 100) return -1;
  GuiLockGuard gui(e);  // sends read the ticks under this lock
  if (n >= p) {
    // An absent device is ticked as it is: it opens when it comes (FollowMidiDevices).
    if (IsInUse(n) || (MidiOutDevicePresent(n - p) && !OpenMidiOutDevice(e, n - p))) {
      MidiOutDeviceListSetInUse(n);
      return -1;
    }
  }
  e->m_midiOutTable[n] = this;
  CInstOptionSelector::Select(n, flag);
  // A tick kept for an absent device leaves its entry unavailable until the device comes.
  if (n >= p && !MidiOutDevicePresent(n - p)) MidiOutDeviceListSetInUse(n);
  else MidiOutDeviceListSetAvailable(n);
  return n;
}

void CInstXMidiOut::Deselect(int n) {
  CSynth* e = GetSynth();
  GuiLockGuard gui(e);
  CInstOptionSelector::Deselect(n);
  if (e) LetGo(e, n);
}

// Option n's entry in the engine is cleared (the GUI lock held), and its device closed when
// no engine holds it now.
void CInstXMidiOut::LetGo(CSynth* e, int n) {
  const int p = DeviceOptionOffset();
  if (n < 0 || n >= MidiOutDeviceCount() + p || n >= 100 || e->m_midiOutTable[n] != this) return;
  e->m_midiOutTable[n] = nullptr;
  if (n < p || e->m_destroying.load()) return;  // an engine that goes closed its devices as it began to
  for (CSynth* other : CSynth::Engines())
    if (other->m_midiOutTable[n]) return;
  CloseMidiOutDevice(n - p);
}

void CInstXMidiOut::DeselectOption(int n) {
  if (IsSelected(n)) Deselect(n);
}

// The engine entries of the ticked options are let go (see LetGo); the ticks stay.
void CInstXMidiOut::ClearEntries() {
  CSynth* e = GetSynth();
  if (!e) return;
  GuiLockGuard gui(e);
  for (int n = 0; n < GetOptionCount() && n < 100; ++n)
    if (IsSelected(n)) LetGo(e, n);
}

// A component that stops lets go of its devices; one that starts again opens them again.
void CInstXMidiOut::Stop() {
  m_startLater = false;
  if (m_stopped) return;
  m_stopped = true;
  ClearEntries();
}

void CInstXMidiOut::Start() { StartDeviceComponent(this, m_stopped, m_startLater); }

void CInstXMidiOut::StartIfLater() {
  if (m_startLater) Start();
}

void CInstXMidiOut::LoadProperties(qv::CArchive& ar, int fileVersion) {
  m_heldAtLoad.Load([&] { CInstOptionSelector::LoadProperties(ar, fileVersion); });
}

// After an edit that made this component (Make Module), the ticks its original held.
void CInstXMidiOut::ReInit() {
  CInstOptionSelector::ReInit();
  m_heldAtLoad.Take(this);
}

void CInstXMidiOut::Detach() {
  Stop();
  CInstOptionSelector::Detach();
  RemoveFromModuleList();
}

void CInstXMidiOut::Reattach() {
  CInstOptionSelector::Reattach();
  RemoveFromModuleList();  // listed once (a component made for an action's record is listed already)
  AddToModuleList();
  Start();
}

void CInstXMidiOut::SendTo(int n, const MidiEvent& ev) {
  int p = DeviceOptionOffset();
  CSynth* e = GetSynth();
  bool host = RunningModeFlags::partnerHost && n == 0;
  if (ev.data) {
    if (host) {
      if (e) e->SendSysexToPartnerHost(ev.port, const_cast<uint8_t*>(ev.data), static_cast<int>(ev.length));
    } else if (n >= p) {
      SendMidiOutLongMessage(n - p, ev.data, ev.length);
    }
    return;
  }
  if (host) {
    if (e) e->SendMidiToPartnerHost(ev.status, ev.channel, ev.data1, ev.data2, ev.port);
  } else if (n >= p) {
    SendMidiOutShortMessage(n - p, ev.status, static_cast<int>(ev.channel) - 1, ev.data1, ev.data2);
  }
}

void CInstXMidiOut::L2R_Midi(int, const MidiEvent& ev, int) {
  if (m_singleSelection) {
    if (m_selection >= 0) SendTo(m_selection, ev);
    return;
  }
  for (int n = 0; n < static_cast<int>(m_selectedFlags.size()); ++n)
    if (m_selectedFlags[n] == 1) SendTo(n, ev);
}

// ---------------------------------------------------------------------------------------

void CInstMidiExtOut::L2R_Midi(int, const MidiEvent& ev, int) {
  if (CSynth* e = GetSynth()) e->SendMidiToHost(ev.status, ev.channel, ev.data1, ev.data2);
}
