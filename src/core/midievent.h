// The record MIDI travels in along Midi links.
#pragma once
#include <cstdint>

struct MidiEvent {
  uint16_t status = 0;   // 128 note off, 144 note on, 176 controller, 192 program change,
                         // 208 channel pressure, 224 pitch bend, 240.. system
  uint16_t channel = 1;  // 1 to 16
  uint16_t data1 = 0;
  uint16_t data2 = 0;
  int32_t value1 = 0;
  int32_t value2 = 0;
  int16_t tag = -1;      // -1 for keyboard and device events

  MidiEvent() = default;
  MidiEvent(uint16_t st, uint16_t ch, uint16_t d1, uint16_t d2, int16_t t = -1)
      : status(st), channel(ch), data1(d1), data2(d2), tag(t) {}
  bool operator==(const MidiEvent&) const = default;
};
