// The computer keyboard as a two-octave MIDI keyboard (the engine's routing operations are
// CSynth::OnKeyDown, OnKeyUp, OnMidiShortMessage and OnMidiLongMessage, core/synth.h).
#pragma once

// True for the virtual-key codes that may play notes: 50, 51, 53-75, 77, 78, 81-90.
bool IsKeyboardNoteKey(int vk);
// The note of a keyboard scan code (Z = 48 ... I = 72), -1 for a key without a note.
int KeyboardNoteForScanCode(int scanCode);
// Both steps for a virtual-key code (US layout); -1 when the key plays no note.
int KeyboardNoteForVirtualKey(int vk);
