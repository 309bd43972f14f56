// The record MIDI travels in along Midi links. One record is shared by every link of a
// push; the bytes of a system-exclusive event belong to the sender and live only during the
// push (a receiver copies what it keeps).
#pragma once
#include <cstdint>

struct MidiEvent {
  uint16_t status = 0;   // 128 note off, 144 note on, 160 key pressure, 176 controller,
                         // 192 program change, 208 channel pressure, 224 pitch bend; 0 sysex
  uint16_t channel = 1;  // 1 to 16
  uint16_t data1 = 0;
  uint16_t data2 = 0;
  const uint8_t* data = nullptr;  // system-exclusive bytes (F0 ... F7), null for short messages
  uint32_t length = 0;            // their count, 0 for short messages
  int16_t port = -1;              // -1 when the event carries no port

  MidiEvent() = default;
  MidiEvent(uint16_t st, uint16_t ch, uint16_t d1, uint16_t d2, int16_t p = -1)
      : status(st), channel(ch), data1(d1), data2(d2), port(p) {}
  MidiEvent(uint16_t st, uint16_t ch, uint16_t d1, uint16_t d2, const uint8_t* bytes, uint32_t n, int16_t p)
      : status(st), channel(ch), data1(d1), data2(d2), data(bytes), length(n), port(p) {}
  bool IsSysex() const { return data != nullptr || length != 0; }
  bool operator==(const MidiEvent&) const = default;
};
