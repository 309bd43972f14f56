// The engine's MIDI hooks, installed when this library is linked: device and keyboard MIDI
// into the MIDI input components, the menu's keyboard toggle, and the device slots an
// engine gives up when it is destroyed.
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/mainloop.h"

namespace {

void SendMidiEvent(CInst* target, int changeId, const MidiEvent& ev) {
  if (auto* ext = dynamic_cast<CInstMidiExtIn*>(target)) {
    ext->SendMidiEvent(changeId >= 0 ? changeId : ext->NewChangeId(), ev);
  } else if (auto* in = dynamic_cast<CInstXMidiIn*>(target)) {
    in->SendMidiEvent(ev);
  } else if (CInstOutput* o = target->Output(0)) {
    o->SendMidi(changeId >= 0 ? changeId : target->NewChangeId(), ev);
  }
}

void SendMidiLong(CInst* target, const uint8_t* bytes, uint32_t length) { target->SendMidiLongMessage(bytes, length); }

void ToggleOption0(CInst* c) {
  if (auto* in = dynamic_cast<CInstXMidiIn*>(c)) {
    in->ToggleOption(0);
    in->InvalidateOptions();
  }
}

// Switches off option 0 of the first MIDI In (depth first) that has it on.
bool DeselectIn(CInstCustom* module) {
  int count = ModuleOps::GetComponentCount(module);
  for (int i = 0; i < count; ++i) {
    CInst* c = ModuleOps::GetComponentAt(module, i);
    if (!c) continue;
    if (auto* in = dynamic_cast<CInstXMidiIn*>(c); in && in->GetTypeId() == 144 && in->IsSelected(0)) {
      in->Deselect(0);
      in->InvalidateOptions();
      return true;
    }
    if (CInstCustom* m = ModuleOps::AsModule(c))
      if (DeselectIn(m)) return true;
  }
  return false;
}

void DeselectMidiInSelectors(CInstCustom* root) { DeselectIn(root); }

struct Install {
  Install() {
    EngineHooks& h = GetEngineHooks();
    h.sendMidiEvent = &SendMidiEvent;
    h.sendMidiLongMessage = &SendMidiLong;
    h.toggleMidiInOption0 = &ToggleOption0;
    h.deselectMidiInSelectors = &DeselectMidiInSelectors;
    h.forgetEngineMidi = &MidiDevicesForgetEngine;
    h.deliverPendingMidi = &DeliverWaitingMidi;
    qv::SetModalWaitHook(&DeliverMidiInModalWait);
  }
} g_install;

}  // namespace
