// MIDI In, MIDI In Select and XMIDI In. Selecting a device registers the component in the
// engine's MIDI input table (or as its PC keyboard target) and opens the device; the engine
// finds the component there when a message arrives. Table changes hold the engine's GUI
// lock, under which the engine reads them. Unticking a device lets go of the notes and the
// pedals it holds down and closes it; so does a component that stops (deleted in the editor,
// or its module deleted: the ticks stay, and undo opens the devices again) or goes. An absent
// device can be ticked (a saved selection keeps it): it opens when it comes (FollowMidiDevices).
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "audio/midifollow.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/midirouting.h"
#include "core/synth.h"

QV_REGISTER_COMPONENT(CInstXMidiIn, 144);
QV_REGISTER_COMPONENT(CInstMidiInSelect, 512);
QV_REGISTER_COMPONENT(CInstMidiExtIn, 6);

namespace {
enum class InMode { StandAlone, Partner, Plugin };
InMode Mode() {
  if (RunningModeFlags::partnerHost) return InMode::Partner;
  if (IsExportedPluginMode()) return InMode::Plugin;
  return InMode::StandAlone;
}
}  // namespace

int CInstXMidiIn::DeviceOptionOffset() { return Mode() == InMode::Plugin ? 0 : 1; }

CInstXMidiIn::CInstXMidiIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInstOptionSelector(context, parent, symbol, x, y) {
  m_singleSelection = 0;
  RebuildOptions();
  FollowMidiInComponent(this, true);
  AddToModuleList();  // stopped and started with its module
}

CInstXMidiIn::~CInstXMidiIn() {
  FollowMidiInComponent(this, false);
  CSynth* e = GetSynth();
  const bool bulk = e && (e->m_bulkDeleting || e->m_destroying.load());
  // The tree is going: nothing more is delivered through it, the devices held close.
  ClearEntries(false);
  if (!bulk) RemoveFromModuleList();
}

std::string CInstXMidiIn::GetHelpText() {
  if (RunningModeFlags::partnerHost) return "Allows you to receive MIDI data from Orvell or other external MIDI devices";
  return "Allows you to select and use input from an external MIDI device. You can also use the keyboard on your PC";
}

void CInstXMidiIn::RebuildOptions() {
  m_options.clear();
  InMode mode = Mode();
  if (mode == InMode::StandAlone) m_options.push_back("PC Keyboard");
  if (mode == InMode::Partner) m_options.push_back("Orvell");
  int count = MidiInDeviceCount();
  m_unavailable.resize(static_cast<size_t>(count), false);
  for (int i = 0; i < count; ++i) {
    std::string name;
    if (!MidiInDeviceName(i, &name)) m_unavailable[i] = true;
    else name = MidiDeviceDisplayName(name, MidiInDevicePresent(i));
    m_options.push_back(name);
  }
}

int CInstXMidiIn::DeviceFor(int n) {
  if (EntryFor(n) < 0 || (Mode() == InMode::Partner && n == 0)) return -1;
  return Mode() == InMode::Plugin ? n : n - 1;
}

CInst* CInstXMidiIn::HolderOf(CSynth* e, int n) {
  if (!e) return nullptr;
  const int entry = EntryFor(n);
  if (entry == kKeyboard) return e->m_keyboardMidiTarget;
  return entry >= 0 ? e->m_midiInTable[entry] : nullptr;
}

int CInstXMidiIn::EntryFor(int n) {
  int count = MidiInDeviceCount();
  switch (Mode()) {
    case InMode::Partner: return (n >= 0 && n <= count && n < 100) ? n : kNone;
    case InMode::StandAlone:
      if (n == 0) return kKeyboard;
      return (n >= 1 && n <= count && n - 1 < 100) ? n - 1 : kNone;
    case InMode::Plugin: return (n >= 0 && n < count && n < 100) ? n : kNone;
  }
  return kNone;
}

int CInstXMidiIn::Select(int n, int flag) {
  CSynth* e = GetSynth();
  if (!e) return -1;
  int entry = EntryFor(n);
  if (entry == kNone && flag == 0 && n >= DeviceOptionOffset() && n - DeviceOptionOffset() < 100) {
    // A saved selection of a device that is not there now: its slot is kept for it (the
    // device that comes to fill it opens), so that the schematic is saved as it was loaded.
    ReserveMidiInDevices(n - DeviceOptionOffset() + 1);
    RebuildOptions();
    entry = EntryFor(n);
  }
  if (entry == kNone) return -1;
  GuiLockGuard gui(e);  // the engine reads its tables and our ticks under this lock
  if (entry == kKeyboard) {
    e->SetKeyboardMidiTarget(this);
  } else {
    const int device = DeviceFor(n);
    // An absent device is ticked as it is: it opens when it comes.
    if (device >= 0 && MidiInDevicePresent(device) && !OpenMidiInDevice(e, device)) {
      MidiInDeviceListSetInUse(n);
      return -1;
    }
    e->m_midiInTable[entry] = this;
  }
  CInstOptionSelector::Select(n, flag);
  // A tick kept for an absent device leaves its entry unavailable until the device comes.
  if (const int device = DeviceFor(n); device >= 0 && !MidiInDevicePresent(device)) MidiInDeviceListSetInUse(n);
  else MidiInDeviceListSetAvailable(n);
  RepaintOtherMidiInLists(this);  // the entry shows taken in their lists
  return n;
}

void CInstXMidiIn::Deselect(int n) {
  CSynth* e = GetSynth();
  GuiLockGuard gui(e);
  CInstOptionSelector::Deselect(n);
  if (e) LetGo(e, n, true);
}

// What option n holds in the engine is let go (the GUI lock held). With `deliver`, keys and
// pedals still down are released through this component first (their own releases would find
// no receiver); the device's entry is cleared and the device closed (its port leaves its
// peers) unless another component holds it now.
void CInstXMidiIn::LetGo(CSynth* e, int n, bool deliver) {
  const int entry = EntryFor(n);
  if (entry == kKeyboard) {
    if (e->m_keyboardMidiTarget != this) return;
    if (deliver)
      for (int vk = 0; vk < 256; ++vk)
        if (const int note = e->m_keyState[vk] ? KeyboardNoteForVirtualKey(vk) : -1; note >= 0)
          SendMidiEvent(MidiEvent(128, uint16_t(GetEngineSettings().pcKeyboardMidiChannel), uint16_t(note), 127, -1));
    e->SetKeyboardMidiTarget(nullptr);
    if (!e->m_destroying.load()) RepaintOtherMidiInLists(this);  // free again in their lists
  } else if (entry >= 0 && e->m_midiInTable[entry] == this) {
    const int device = DeviceFor(n);
    if (device >= 0 && deliver) ReleaseMidiInDeviceNotes(device);
    e->m_midiInTable[entry] = nullptr;
    if (device >= 0 && !e->m_destroying.load()) CloseMidiInDevice(e, device);  // else closed as it began to go
    if (!e->m_destroying.load()) RepaintOtherMidiInLists(this);
  }
}

bool CInstXMidiIn::IsInUse(int n) {
  CSynth* e = GetSynth();
  if (!e) return false;
  int entry = EntryFor(n);
  if (entry == kKeyboard)
    return (e->m_keyboardMidiTarget && e->m_keyboardMidiTarget != this) || e->m_midiExtInTarget != nullptr;
  if (entry >= 0) return e->m_midiInTable[entry] != nullptr && e->m_midiInTable[entry] != this;
  return false;
}

bool CInstXMidiIn::IsBlocked(int n) {
  if (IsInUse(n)) return true;
  if (Mode() == InMode::Plugin || n < 1) return false;
  size_t i = static_cast<size_t>(n - 1);
  return i < m_unavailable.size() && m_unavailable[i];
}

void CInstXMidiIn::DeselectDevice(int device) {
  int n = device + DeviceOptionOffset();
  if (IsSelected(n)) Deselect(n);
}

void CInstXMidiIn::SendMidiEvent(const MidiEvent& ev) {
  if (CInstOutput* o = Output(0)) o->SendMidi(NewChangeId(), ev);
}

// The engine entries of the ticked options are let go (see LetGo); the ticks stay.
void CInstXMidiIn::ClearEntries(bool deliver) {
  CSynth* e = GetSynth();
  if (!e) return;
  GuiLockGuard gui(e);
  for (int n = 0; n < GetOptionCount(); ++n)
    if (IsSelected(n)) LetGo(e, n, deliver);
  if (e->m_keyboardMidiTarget == this) e->SetKeyboardMidiTarget(nullptr);
}

// A component that stops (deleted, or its module deleted) lets go of its devices; one that
// starts again opens its ticked devices again.
void CInstXMidiIn::Stop() {
  m_startLater = false;
  if (m_stopped) return;
  m_stopped = true;
  ClearEntries(true);
}

void CInstXMidiIn::Start() { StartDeviceComponent(this, m_stopped, m_startLater); }

void CInstXMidiIn::StartIfLater() {
  if (m_startLater) Start();
}

void CInstXMidiIn::LoadProperties(qv::CArchive& ar, int fileVersion) {
  m_heldAtLoad.Load([&] { CInstOptionSelector::LoadProperties(ar, fileVersion); });
}

// After an edit that made this component (Make Module), the ticks its original held.
void CInstXMidiIn::ReInit() {
  CInstOptionSelector::ReInit();
  m_heldAtLoad.Take(this);
}

void CInstXMidiIn::Detach() {
  Stop();  // before the links go: the releases reach what this component plays
  CInstOptionSelector::Detach();
  RemoveFromModuleList();
}

void CInstXMidiIn::Reattach() {
  CInstOptionSelector::Reattach();
  RemoveFromModuleList();  // listed once (a component made for an action's record is listed already)
  AddToModuleList();
  Start();
}

// ---------------------------------------------------------------------------------------

CInstMidiExtIn::CInstMidiExtIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  Reattach();
}

CInstMidiExtIn::~CInstMidiExtIn() {
  CSynth* e = GetSynth();
  if (!e) return;
  GuiLockGuard gui(e);
  if (e->m_midiExtInTarget == this) e->SetMidiExtInTarget(nullptr);
  ClearEngineSingleInstance(e, 6, this);
}

void CInstMidiExtIn::Detach() {
  if (CSynth* e = GetSynth()) {
    GuiLockGuard gui(e);
    e->SetMidiExtInTarget(nullptr);
    ClearEngineSingleInstance(e, 6, nullptr);
  }
  CInst::Detach();
}

void CInstMidiExtIn::Reattach() {
  CInst::Reattach();
  if (CSynth* e = GetSynth()) {
    GuiLockGuard gui(e);
    e->SetMidiExtInTarget(this);
    SetEngineSingleInstance(e, 6, this);
  }
}

void CInstMidiExtIn::SendMidiEvent(int changeId, const MidiEvent& ev) {
  if (CInstOutput* o = Output(0)) o->SendMidi(changeId, ev);
}
