// MIDI byte-stream parser shared by every MIDI input back end. A device delivers bytes in
// pieces of any size (whole events, several events, a message split over events); the
// parser keeps its state between pieces and hands on:
//   - channel messages (0x80-0xEF) as the short word status | data1 << 8 | data2 << 16,
//     with running status;
//   - system-exclusive messages collected from F0 to F7, in pieces of at most 1000 bytes
//     (F0 first in the first piece, F7 last in the last).
// Real-time bytes (F8-FF) are removed wherever they stand; system common messages (F1-F6)
// and stray F7s are dropped and end running status; data bytes without a status and a
// message cut short by a new status byte are dropped. A system-exclusive message cut by a
// status byte other than F7 is dropped (pieces already handed on stay handed on).
#pragma once
#include <cstddef>
#include <cstdint>

class MidiStreamParser {
 public:
  static constexpr uint32_t kSysexPiece = 1000;

  struct Sink {
    virtual ~Sink() = default;
    virtual void OnShort(uint32_t word) = 0;
    virtual void OnLong(const uint8_t* bytes, uint32_t length) = 0;
  };
  // Counts of what the parser dropped.
  struct Dropped {
    uint64_t malformed = 0;  // stray data bytes, cut messages, cut sysex
    uint64_t system = 0;     // real-time and system common bytes
  };

  void Feed(const uint8_t* bytes, size_t n, Sink& sink);
  void Reset();
  const Dropped& dropped() const { return m_dropped; }

 private:
  uint8_t m_status = 0;    // running status (channel message), 0 when none
  uint8_t m_data[2] = {};
  uint8_t m_have = 0;      // data bytes of the current message so far
  uint8_t m_skip = 0;      // data bytes of a system common message still to drop
  bool m_inSysex = false;
  uint32_t m_sysexLen = 0;
  uint8_t m_sysex[kSysexPiece];
  Dropped m_dropped;
};

// Data bytes a channel status takes (1 for program change and channel pressure, else 2).
inline int MidiDataBytes(uint8_t status) {
  uint8_t c = status & 0xF0;
  return (c == 0xC0 || c == 0xD0) ? 1 : 2;
}
