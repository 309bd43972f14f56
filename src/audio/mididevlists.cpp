// MIDI In Devices and MIDI Out Devices, and the process-wide lists behind them: count,
// names and availability per entry, following the MIDI In / MIDI Out options (and the devices
// as they come and go: an absent device is listed, unavailable).
#include <mutex>

#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "core/factory.h"
#include "core/inst_output.h"
#include "core/synth.h"

QV_REGISTER_COMPONENT(CInstMidiInDevices, 514);
QV_REGISTER_COMPONENT(CInstMidiOutDevices, 515);

namespace {
std::mutex g_listMutex;  // availability is set on the main thread and read by pulls
MidiDeviceList g_in, g_out;

void Build(MidiDeviceList& l, bool input) {
  int devices = input ? MidiInDeviceCount() : MidiOutDeviceCount();
  std::string first;
  if (RunningModeFlags::partnerHost) first = "Orvell";
  else if (input && !IsExportedPluginMode()) first = "PC Keyboard";
  int offset = first.empty() ? 0 : 1;
  l.count = devices + offset;
  l.availability.assign(static_cast<size_t>(l.count), 1);
  l.names.clear();
  if (offset) l.names.push_back(first);
  for (int i = 0; i < devices; ++i) {
    std::string name;
    bool ok = input ? MidiInDeviceName(i, &name) : MidiOutDeviceName(i, &name);
    const bool present = input ? MidiInDevicePresent(i) : MidiOutDevicePresent(i);
    if (!ok || !present) l.availability[i + offset] = 0;  // absent devices stay listed, unavailable
    l.names.push_back(ok ? MidiDeviceDisplayName(name, present) : name);
  }
}

// Built again after the device slots changed: an entry that stays present keeps what the
// components marked in it.
void Rebuild(MidiDeviceList& l, bool input) {
  if (l.count < 0) return;  // never built: the first need builds it
  const MidiDeviceList before = l;
  Build(l, input);
  for (int n = 0; n < l.count && n < before.count; ++n)
    if (l.availability[n] && l.names[n] == before.names[n]) l.availability[n] = before.availability[n];
}

void Set(MidiDeviceList& l, int n, int value) {
  std::lock_guard<std::mutex> lk(g_listMutex);
  if (n < 0 || n >= l.count) return;
  l.availability[n] = value;
}
}  // namespace

MidiDeviceList& MidiInDeviceList() {
  std::lock_guard<std::mutex> lk(g_listMutex);
  if (g_in.count < 0) Build(g_in, true);
  return g_in;
}

MidiDeviceList& MidiOutDeviceList() {
  std::lock_guard<std::mutex> lk(g_listMutex);
  if (g_out.count < 0) Build(g_out, false);
  return g_out;
}

void MidiInDeviceListSetAvailable(int n) { Set(MidiInDeviceList(), n, 1); }
void MidiInDeviceListSetInUse(int n) { Set(MidiInDeviceList(), n, 0); }
void MidiOutDeviceListSetAvailable(int n) { Set(MidiOutDeviceList(), n, 1); }
void MidiOutDeviceListSetInUse(int n) { Set(MidiOutDeviceList(), n, 0); }

void RefreshMidiDeviceLists() {
  std::lock_guard<std::mutex> lk(g_listMutex);
  Rebuild(g_in, true);
  Rebuild(g_out, false);
}

void ResetMidiDeviceLists() {
  std::lock_guard<std::mutex> lk(g_listMutex);
  g_in = MidiDeviceList();
  g_out = MidiDeviceList();
}

CInstMidiDevices::CInstMidiDevices(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y, bool input)
    : CInst(context, parent, symbol, x, y), m_input(input) {
  List();
  AddToSynthList();
}

MidiDeviceList& CInstMidiDevices::List() { return m_input ? MidiInDeviceList() : MidiOutDeviceList(); }

void CInstMidiDevices::Init() {
  int id = NewChangeId();
  for (int i = 0; i < 3; ++i)
    if (CInstOutput* o = Output(i)) o->Send(id);
}

int32_t CInstMidiDevices::R2L_GetInt(int, int out) { return out == 0 ? List().count : 0; }

CStringArray* CInstMidiDevices::R2L_GetStringArray(int, int out) {
  if (out != 1) return nullptr;
  MidiDeviceList& l = List();
  std::lock_guard<std::mutex> lk(g_listMutex);
  m_names = l.names;
  return &m_names;
}

CIntArray* CInstMidiDevices::R2L_GetIntArray(int, int out) {
  if (out != 2) return nullptr;
  MidiDeviceList& l = List();
  std::lock_guard<std::mutex> lk(g_listMutex);
  m_availability = l.availability;
  return &m_availability;
}
