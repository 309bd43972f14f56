// Keyboard and MIDI routing of the engine: key events to the Key Down / Key Up components,
// the computer keyboard as a two-octave MIDI keyboard, device MIDI to the MIDI input
// component chosen for each device, and the host callbacks of the plug-in builds.
//
// Device MIDI arrives on the device layer's thread. It is delivered there at once (notes
// drive voices, so it takes no detour through the event queue), under the engine's GUI
// lock, which serialises all schematic logic of the engine: it never runs at the same time
// as main-thread logic. A thread that already holds the engine lock must not wait for the
// GUI lock (the GUI lock comes first); such a message goes to the main thread instead.
#include "core/midirouting.h"

#include <algorithm>
#include <vector>

#include "core/inst.h"
#include "core/inst_output.h"
#include "core/keyevents.h"
#include "core/synth.h"
#include "platform/keyboard.h"
#include "platform/mainloop.h"


bool IsKeyboardNoteKey(int vk) {
  return vk == 50 || vk == 51 || (vk >= 53 && vk <= 75) || vk == 77 || vk == 78 || (vk >= 81 && vk <= 90);
}

int KeyboardNoteForScanCode(int scanCode) {
  switch (scanCode) {
    case 44: return 48;
    case 31: return 49;
    case 45: return 50;
    case 32: return 51;
    case 46: return 52;
    case 47: return 53;
    case 34: return 54;
    case 48: return 55;
    case 35: return 56;
    case 49: return 57;
    case 36: return 58;
    case 50: return 59;
    case 16: return 60;
    case 3: return 61;
    case 17: return 62;
    case 4: return 63;
    case 18: return 64;
    case 19: return 65;
    case 6: return 66;
    case 20: return 67;
    case 7: return 68;
    case 21: return 69;
    case 8: return 70;
    case 22: return 71;
    case 23: return 72;
    default: return -1;
  }
}

int KeyboardNoteForVirtualKey(int vk) {
  if (!IsKeyboardNoteKey(vk)) return -1;
  return KeyboardNoteForScanCode(static_cast<int>(qv::MapVirtualKeyToScanCode(vk)));
}

// ---------------------------------------------------------------------------------------

void CSynth::DeliverMidiToTarget(CInst* target, int changeId, const MidiEvent& ev) {
  if (!target) return;
  EngineHooks& h = GetEngineHooks();
  if (h.sendMidiEvent) {
    h.sendMidiEvent(target, changeId, ev);
    return;
  }
  int id = changeId >= 0 ? changeId : target->NewChangeId();
  if (CInstOutput* out = target->Output(0)) out->SendMidi(id, ev);
}

void CSynth::SendKeyNote(int status, int note) {
  MidiEvent ev(static_cast<uint16_t>(status), static_cast<uint16_t>(GetEngineSettings().pcKeyboardMidiChannel),
               static_cast<uint16_t>(note), 127, -1);
  if (m_midiExtInTarget) {
    ++m_changeId;
    DeliverMidiToTarget(m_midiExtInTarget, m_changeId, ev);
  }
  if (m_keyboardMidiTarget) DeliverMidiToTarget(m_keyboardMidiTarget, -1, ev);
}

namespace {
// Every registered key component in list order. The walk is over a copy, and a component
// that left the list meanwhile (a handler removed or deleted it) is skipped.
void DeliverKeyEvent(const std::vector<CInst*>& live, int vk, int value1, int value2) {
  EngineHooks& h = GetEngineHooks();
  const std::vector<CInst*> order(live);
  for (CInst* c : order) {
    if (std::find(live.begin(), live.end(), c) == live.end()) continue;
    if (h.keyEvent)
      h.keyEvent(c, vk, value1, value2);
    else if (auto* k = dynamic_cast<CInstKeyEvent*>(c))
      k->OnKey(vk, value1, value2);
  }
}
}  // namespace

void CSynth::OnKeyDown(int vk, int value1, int value2) {
  GuiLockGuard gui(this);
  DeliverKeyEvent(m_keyDownInsts, vk, value1, value2);
  if (IsExportedPluginMode() || RunningModeFlags::partnerHost) return;
  if (vk < 0 || vk > 255) return;
  if (m_keyState[vk]) return;  // auto-repeat
  m_keyState[vk] = 1;
  if (!m_midiExtInTarget && !m_keyboardMidiTarget) return;
  int note = KeyboardNoteForVirtualKey(vk);
  if (note < 0) return;
  SendKeyNote(144, note);
}

void CSynth::OnKeyUp(int vk, int value1, int value2) {
  GuiLockGuard gui(this);
  DeliverKeyEvent(m_keyUpInsts, vk, value1, value2);
  if (IsExportedPluginMode() || RunningModeFlags::partnerHost) return;
  if (vk < 0 || vk > 255) return;
  if (!m_keyState[vk]) return;
  if (m_midiExtInTarget || m_keyboardMidiTarget) {
    int note = KeyboardNoteForVirtualKey(vk);
    if (note < 0) {
      m_keyState[vk] = 0;
      return;
    }
    SendKeyNote(128, note);
  }
  m_keyState[vk] = 0;
}

void CSynth::ReleaseHeldKeys() {
  GuiLockGuard gui(this);
  for (int vk = 0; vk < 256; ++vk) {
    if (!m_keyState[vk]) continue;
    m_keyState[vk] = 0;
    if (!m_midiExtInTarget && !m_keyboardMidiTarget) continue;
    if (const int note = KeyboardNoteForVirtualKey(vk); note >= 0) SendKeyNote(128, note);
  }
}

void CSynth::OnMidiShortMessage(int device, int status, int channel, int data1, int data2) {
  if (IsEngineLockHeld() && !TryLockGui()) {
    // Waiting here could deadlock against a GUI-lock holder that wants the engine lock.
    qv::PostToMainThread([this, device, status, channel, data1, data2] {
      if (std::find(Engines().begin(), Engines().end(), this) != Engines().end())
        OnMidiShortMessage(device, status, channel, data1, data2);
    });
    return;
  }
  if (!IsEngineLockHeld()) LockGui();  // (the try above already holds it otherwise)
  {
    MidiDeliveryScope delivering;  // redraws it causes leave the navigator alone
    int index = device + (RunningModeFlags::partnerHost ? 1 : 0);
    CInst* entry = index >= 0 && index < 100 ? m_midiInTable[index] : nullptr;
    if (entry) {
      MidiEvent ev(static_cast<uint16_t>(status), static_cast<uint16_t>(channel + 1), static_cast<uint16_t>(data1),
                   static_cast<uint16_t>(data2), -1);
      DeliverMidiToTarget(entry, -1, ev);
    }
  }
  UnlockGui();
}

void CSynth::OnMidiLongMessage(int device, const uint8_t* bytes, uint32_t length, uint32_t timeStamp) {
  if (IsEngineLockHeld() && !TryLockGui()) {
    // The bytes are the caller's only during this call: the posted delivery keeps a copy.
    std::vector<uint8_t> copy(bytes, bytes + (bytes ? length : 0));
    qv::PostToMainThread([this, device, copy = std::move(copy), timeStamp] {
      if (std::find(Engines().begin(), Engines().end(), this) != Engines().end())
        OnMidiLongMessage(device, copy.data(), static_cast<uint32_t>(copy.size()), timeStamp);
    });
    return;
  }
  if (!IsEngineLockHeld()) LockGui();
  {
    MidiDeliveryScope delivering;
    int index = device + (RunningModeFlags::partnerHost ? 1 : 0);
    CInst* entry = index >= 0 && index < 100 ? m_midiInTable[index] : nullptr;
    EngineHooks& h = GetEngineHooks();
    if (entry && bytes && length) {
      if (h.sendMidiLongMessage)
        h.sendMidiLongMessage(entry, bytes, length);
      else
        entry->SendMidiLongMessage(bytes, length);
    }
  }
  UnlockGui();
}

void CSynth::ToggleMidiInSelect() {
  EngineHooks& h = GetEngineHooks();
  if (m_keyboardMidiTarget) {
    if (h.toggleMidiInOption0) h.toggleMidiInOption0(m_keyboardMidiTarget);
  } else if (m_pRootModule && h.deselectMidiInSelectors) {
    h.deselectMidiInSelectors(m_pRootModule);
  }
}

// ---------------------------------------------------------------------------------------
// Host callbacks of the plug-in builds (never installed by this program).

void CSynth::SendMidiToHost(int status, int channel, int data1, int data2) {
  if (!IsExportedPluginMode()) return;
  int32_t v[4] = {status, channel - 1, data1, data2};
  void* ptrs[4] = {&v[0], &v[1], &v[2], &v[3]};
  CallPluginHost(1, ptrs);
}

void CSynth::NotifyHostPresetChange(int value1, float value2) {
  if (IsExportedPluginMode()) {
    void* ptrs[2] = {&value1, &value2};
    CallPluginHost(2, ptrs);
  }
  if (RunningModeFlags::partnerHost) {
    struct {
      void* a;
      void* b;
    } rec{&value1, &value2};
    CallPartnerHost(7, &rec);
  }
}

void CSynth::SetHostDelayCompensation(int samples) {
  if (!IsExportedPluginMode()) return;
  int32_t v = samples;
  void* ptrs[1] = {&v};
  CallPluginHost(4, ptrs);
}

void CSynth::SendMidiToPartnerHost(int status, int channel, int data1, int data2, int value) {
  if (!RunningModeFlags::partnerHost) return;
  int16_t rec[5] = {static_cast<int16_t>(status), static_cast<int16_t>(channel - 1), static_cast<int16_t>(data1),
                    static_cast<int16_t>(data2), static_cast<int16_t>(value)};
  CallPartnerHost(1, rec);
}

void CSynth::SendSysexToPartnerHost(int value, void* data, int length) {
  if (!RunningModeFlags::partnerHost) return;
  struct {
    int32_t value;
    void* data;
    int32_t length;
  } rec{value, data, length};
  CallPartnerHost(8, &rec);
}
