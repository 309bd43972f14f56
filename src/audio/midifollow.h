// Inside the MIDI device layer: what a new reading of the device lists changed, and the device
// components that follow the lists (see FollowMidiDevices, mididevices.h).
#pragma once
#include <vector>

class CInstXMidiIn;
class CInstXMidiOut;

struct MidiDeviceChanges {
  std::vector<int> inGone, inCame, outGone, outCame;  // slots
};

// Main thread: when a notice came since the last call, reads the back end's lists and merges
// them into the slots; true when a slot changed (its presence, or a new one). `again`: the
// notice is recent, the lists are to be read again a little later.
bool UpdateMidiDeviceSlots(MidiDeviceChanges* changes, bool* again);

// The MIDI In and MIDI Out components alive (main thread), whose option lists follow the slots.
void FollowMidiInComponent(CInstXMidiIn* c, bool alive);
void FollowMidiOutComponent(CInstXMidiOut* c, bool alive);
// Posts c->StartIfLater() to the main thread (skipped when c has gone meanwhile).
void StartMidiComponentLater(CInstXMidiIn* c);
void StartMidiComponentLater(CInstXMidiOut* c);
