#include "audio/midiparser.h"

void MidiStreamParser::Reset() {
  m_status = 0;
  m_have = 0;
  m_skip = 0;
  m_inSysex = false;
  m_sysexLen = 0;
}

void MidiStreamParser::Feed(const uint8_t* bytes, size_t n, Sink& sink) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (b >= 0xF8) {  // real time: removed, nothing else changes
      ++m_dropped.system;
      continue;
    }
    if (m_inSysex) {
      if (b == 0xF7) {
        m_sysex[m_sysexLen++] = b;
        sink.OnLong(m_sysex, m_sysexLen);
        m_inSysex = false;
        m_sysexLen = 0;
        continue;
      }
      if (b < 0x80) {
        m_sysex[m_sysexLen++] = b;
        if (m_sysexLen == kSysexPiece) {
          sink.OnLong(m_sysex, m_sysexLen);
          m_sysexLen = 0;
        }
        continue;
      }
      // A status byte cuts the message: what is not handed on yet is dropped.
      ++m_dropped.malformed;
      m_inSysex = false;
      m_sysexLen = 0;
      // and the byte is handled as the status it is
    }
    if (b < 0x80) {
      if (m_skip) {
        --m_skip;
        ++m_dropped.system;
        continue;
      }
      if (!m_status) {
        ++m_dropped.malformed;
        continue;
      }
      m_data[m_have++] = b;
      if (m_have == MidiDataBytes(m_status)) {
        uint32_t word = m_status | (uint32_t(m_data[0]) << 8) | (m_have == 2 ? uint32_t(m_data[1]) << 16 : 0);
        m_have = 0;
        sink.OnShort(word);
      }
      continue;
    }
    // A status byte: a message still waiting for data is cut.
    if (m_status && m_have) ++m_dropped.malformed;
    m_have = 0;
    m_skip = 0;
    if (b < 0xF0) {
      m_status = b;
    } else if (b == 0xF0) {
      m_status = 0;
      m_inSysex = true;
          m_sysex[0] = b;
      m_sysexLen = 1;
    } else {  // F1-F7: system common (and a stray end of sysex)
      m_status = 0;
      if (b == 0xF7) {
        ++m_dropped.malformed;
      } else {
        ++m_dropped.system;
        m_skip = (b == 0xF2) ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
      }
    }
  }
}
