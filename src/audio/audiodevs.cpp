// Audio device components (Audio Devices, Audio Select, Open ASIO Settings, Set Sample Rate)
// and the two diagnostic text components (Log Data, Debug).
#include "audio/audiodevs.h"

#include <algorithm>

#include "audio/asiohost.h"
#include "audio/dsound.h"
#include "core/audioports.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "platform/runmode.h"

namespace {

// The process-wide device list: DirectSound output names first, then the ASIO drivers.
struct DeviceList {
  // The order is a contract: index i below directSoundCount is a DirectSound output, and a higher
  // one is ASIO driver i - directSoundCount. With 3 outputs and 2 drivers, index 4 is driver 1.
  std::vector<std::string> names;
  int directSoundCount = 0;
  int count = 0;  // 0: not built
  bool directSound = false;
  bool asio = false;
};
DeviceList& List() {
  static DeviceList l;
  return l;
}

// Gives null both for a null component and for one that is not a selector, so callers need a
// single test.
CInstOptionSelector* Selector(CInst* c) { return dynamic_cast<CInstOptionSelector*>(c); }

void SendOn(CInst* c, int out, int changeId) {
  if (CInstOutput* o = c->Output(out)) o->Send(changeId);
}

// Its constructor runs during static initialization through g_hooks and gives the engine a way to
// refresh a device component it knows just as a CInst. Other component types are ignored.
struct HookInstaller {
  HookInstaller() {
    GetEngineHooks().refreshAsioDeviceList = [](CInst* c) {
      if (auto* d = dynamic_cast<CInstAudioDevices*>(c)) d->Refresh();
    };
  }
};
const HookInstaller g_hooks;

}  // namespace

// =========================================================================================

int CInstAudioDevices::BuildDeviceList(CSynth* e) {
  DeviceList& l = List();
  if (e) {
    bool ds = e->m_pDirectSoundOut != nullptr;
    bool asio = e->m_pAsioIn != nullptr || e->m_pAsioOut != nullptr;
    // Listing devices again is limited to a change in which kinds of audio component the engine
    // has, or to an empty list. A device that appears while both flags stay the same is not
    // noticed until ForgetDeviceList has run. Without an engine the names stay as they are.
    if (ds != l.directSound || asio != l.asio || l.count == 0) {
      l.directSound = ds;
      l.asio = asio;
      l.names.clear();
      l.directSoundCount = 0;
      if (ds) {
        CDXLMain::ListOutputDevices(l.names);
        l.directSoundCount = int(l.names.size());
      }
      if (asio) {
        std::vector<std::string> drivers;
        FillAsioDriverNames(drivers);
        l.names.insert(l.names.end(), drivers.begin(), drivers.end());
      }
    }
  }
  l.count = int(l.names.size());
  return l.count;
}

int CInstAudioDevices::DirectSoundCount() { return List().directSoundCount; }
const std::vector<std::string>& CInstAudioDevices::Names() { return List().names; }

// Resets the count to 0, which makes the next BuildDeviceList with an engine list everything anew.
void CInstAudioDevices::ForgetDeviceList() { List() = DeviceList(); }

CInstAudioDevices::CInstAudioDevices(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  if (List().count == 0) BuildDeviceList(GetSynth());
  Start();
  AddToSynthList();
}

CInstAudioDevices::~CInstAudioDevices() { Stop(); }

void CInstAudioDevices::Start() {
  // Registers with the engine, and Stop undoes it. Constructor and Reattach call Start, Detach and
  // the destructor call Stop, so the engine does not keep a pointer to a component that was
  // detached or destroyed.
  if (CSynth* e = GetSynth()) e->AddAudioDevice(this);
}

void CInstAudioDevices::Stop() {
  if (CSynth* e = GetSynth()) e->RemoveAudioDevice(this);
}

void CInstAudioDevices::Detach() {
  CInst::Detach();
  Stop();
}

void CInstAudioDevices::Reattach() {
  CInst::Reattach();
  Start();
}

void CInstAudioDevices::Init() {
  // Tells both outputs, the count and the names, that they changed; readers then fetch the values
  // through the R2L methods.
  SendOn(this, 0, NewChangeId());
  SendOn(this, 1, NewChangeId());
}

void CInstAudioDevices::Refresh() {
  BuildDeviceList(GetSynth());
  Init();
}

int32_t CInstAudioDevices::R2L_GetInt(int, int out) {
  if (out != 0) return 0;
  return BuildDeviceList(GetSynth());
}

CStringArray* CInstAudioDevices::R2L_GetStringArray(int, int out) {
  if (out != 1) return nullptr;
  // Copied into the component so that the returned pointer does not refer to the shared list,
  // which a rebuild clears. The names are those of the last build; this call does not rebuild.
  m_names = List().names;
  return &m_names;
}

QV_REGISTER_COMPONENT(CInstAudioDevices, 545);

// =========================================================================================

void CInstAudioSelect::L2R_TriggerId(int, int) { ApplyIndex(true); }

// At load the index is applied: the device it names is selected unless it already is (its
// selector came back selected from the file), so a schematic saved with that device running
// opens with it running; a trigger toggles, so the running device's index switches it off.
void CInstAudioSelect::Init() { ApplyIndex(false); }

// Maps one index over the joined device list to a toggle on the matching selector. With toggle
// false the device is switched on unless it is selected already, because toggling a selected
// device switches it off.
void CInstAudioSelect::ApplyIndex(bool toggle) {
  CInstInput* in = Input(0);
  // A missing input counts as -1, which switches the devices off.
  int i = in ? in->GetInt(NewChangeId()) : -1;
  CSynth* e = GetSynth();
  if (!e) return;
  BuildDeviceList(e);
  // The ASIO input stands for the driver choice when present, otherwise the output does.
  // R2L_GetInt uses the same preference.
  CInstOptionSelector* asioSel = Selector(e->m_pAsioIn ? e->m_pAsioIn : e->m_pAsioOut.load());
  CInstOptionSelector* dsSel = Selector(e->m_pDirectSoundOut);
  int dsCount = DirectSoundCount();
  // A negative index deselects: toggling the option that is selected turns it off. The selection
  // is read anew for each component, so one that an earlier toggle already cleared is not toggled
  // back on.
  if (i < 0) {
    for (CInst* c : {e->m_pAsioIn, e->m_pAsioOut.load(), e->m_pDirectSoundOut.load()})
      if (CInstOptionSelector* s = Selector(c))
        if (s->GetSelectedIndex() >= 0) s->ToggleOption(s->GetSelectedIndex());
  } else if (i >= dsCount) {
    // With 3 DirectSound outputs, index 4 toggles ASIO option 1.
    if (asioSel && (toggle || asioSel->GetSelectedIndex() != i - dsCount)) asioSel->ToggleOption(i - dsCount);
  } else if (dsSel && (toggle || dsSel->GetSelectedIndex() != i)) {
    dsSel->ToggleOption(i);
  }
  if (!RunningModeFlags::exported) e->InvalidateWholeView();
}

int32_t CInstAudioSelect::R2L_GetInt(int, int) {
  CSynth* e = GetSynth();
  if (!e) return -1;
  // The reverse of ApplyIndex: a DirectSound choice is reported first, an ASIO choice gets the
  // DirectSound count added, and -1 means nothing is selected.
  if (CInstOptionSelector* ds = Selector(e->m_pDirectSoundOut))
    if (ds->GetSelectedIndex() >= 0) return ds->GetSelectedIndex();
  if (CInstOptionSelector* a = Selector(e->m_pAsioIn ? e->m_pAsioIn : e->m_pAsioOut.load()))
    if (a->GetSelectedIndex() >= 0) return a->GetSelectedIndex() + DirectSoundCount();
  return -1;
}

QV_REGISTER_COMPONENT(CInstAudioSelect, 546);

// =========================================================================================

void CInstASIOPanel::L2R_TriggerId(int, int) {
  CSynth* e = GetSynth();
  // The panel belongs to the open driver, so the trigger is ignored unless this engine has an ASIO
  // device selected.
  if (e && e->IsAsioSelected()) ShowAsioControlPanel();
}

bool CInstASIOPanel::R2L_GetBoolean(int, int) {
  CSynth* e = GetSynth();
  return e && e->IsAsioSelected();
}

void CInstASIOPanel::Init() {}

QV_REGISTER_COMPONENT(CInstASIOPanel, 1004);

// =========================================================================================

void CInstSetSampleRate::L2R_TriggerId(int changeId, int in) {
  if (in != 1) return;
  CSynth* e = GetSynth();
  CInstInput* rate = Input(0);
  if (!e || !rate) return;
  int r = rate->GetInt(NewChangeId());
  int c = std::clamp(r, 1000, 192000);
  // Compares the rate as requested, before clamping, so asking for the current rate does not
  // restart anything and sends nothing.
  if (float(r) == e->GetSampleRate()) return;
  bool ok = e->SetSampleRate(c, false);
  m_lastRequested = c;
  // Output 0 fires when the engine refused or the request was clamped: 500 is tried as 1000 and,
  // even if accepted, is signalled because 1000 differs from 500.
  if (ok && c == r) return;
  SendOn(this, 0, changeId);
}

QV_REGISTER_COMPONENT(CInstSetSampleRate, 556);

// =========================================================================================

CInstLog::CInstLog(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  // The engine has one log slot and the newest component takes it.
  if (CSynth* e = GetSynth()) e->m_pLogInst = this;
}

CInstLog::~CInstLog() {
  if (CSynth* e = GetSynth())
    if (e->m_pLogInst == this) e->m_pLogInst = nullptr;
}

void CInstLog::L2R_TriggerId(int, int) {
  m_text.clear();
  SendOn(this, 0, NewChangeId());
}

QV_REGISTER_COMPONENT(CInstLog, 52);

CInstDebug::CInstDebug(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  // Unlike the log, debug components are kept in a list by the engine, so several can exist; the
  // destructor must remove this one or the engine would keep a dangling pointer.
  if (CSynth* e = GetSynth()) e->AddDebugInst(this);
}

CInstDebug::~CInstDebug() {
  if (CSynth* e = GetSynth()) e->RemoveDebugInst(this);
}

void CInstDebug::L2R_TriggerId(int, int in) {
  // Input 0 is the clear trigger and refreshes both outputs. Input 1 is the type value, read when
  // it triggers, and refreshes just the type name.
  if (in == 0) {
    m_text.clear();
    SendOn(this, 0, NewChangeId());
    SendOn(this, 1, NewChangeId());
  } else if (in == 1) {
    CInstInput* t = Input(1);
    m_type = t ? t->GetInt(NewChangeId()) : 0;
    if (m_type == 0) m_typeName = "None";
    else if (m_type == 1) m_typeName = "Compile";
    SendOn(this, 1, NewChangeId());
  }
}

std::string CInstDebug::R2L_GetString(int, int out, void*) { return out == 0 ? m_text : m_typeName; }

QV_REGISTER_COMPONENT(CInstDebug, 260);
