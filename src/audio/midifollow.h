// Inside the MIDI device layer: what a new reading of the device lists changed, and the device
// components that follow the lists (see FollowMidiDevices, mididevices.h).
#pragma once
#include <vector>

class CInstXMidiIn;
class CInstXMidiOut;
class CSynth;

struct MidiDeviceChanges {
  std::vector<int> inGone, inCame, outGone, outCame;  // slots
};

// Main thread: when a notice came since the last call, reads the back end's lists and merges
// them into the slots; true when a slot changed (its presence, or a new one). `again`: the
// notice is recent, the lists are to be read again a little later.
bool UpdateMidiDeviceSlots(MidiDeviceChanges* changes, bool* again);

// The MIDI In and MIDI Out components alive (main thread), whose option lists follow the slots.
void FollowMidiInComponent(CInstXMidiIn* c, bool alive);
// The option lists of the MIDI Ins drawn again, once for a run of calls: what one takes or lets go
// (a device, the PC keyboard) shows as in use or free in the others' lists.
void RepaintOtherMidiInLists(CInstXMidiIn* except);
void FollowMidiOutComponent(CInstXMidiOut* c, bool alive);
// Posts c->StartIfLater() to the main thread (skipped when c has gone meanwhile).
void StartMidiComponentLater(CInstXMidiIn* c);
void StartMidiComponentLater(CInstXMidiOut* c);
// Whether a component of `engine` may take the GUI lock now: a thread that holds the engine
// lock never waits for it (the GUI lock comes first), it only tries it (`*taken`: held once
// more, to be let go by the caller).
bool GuiLockForStart(CSynth* engine, bool* taken);

// Starts a stopped MIDI In or MIDI Out (`stopped`): its ticked devices open again. An editor's
// undo puts it back under the engine lock: when the GUI lock is busy then, `later` is set and
// it starts from the main thread once the action is done.
template <class C>
void StartDeviceComponent(C* c, bool& stopped, bool& later) {
  if (!stopped) return;
  auto* e = c->GetSynth();
  bool taken = false;
  if (!GuiLockForStart(e, &taken)) {
    later = true;
    StartMidiComponentLater(c);
    return;
  }
  later = false;
  stopped = false;
  c->ReselectSaved();
  if (taken) e->UnlockGui();
}
