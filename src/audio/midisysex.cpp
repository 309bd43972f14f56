// String to Sysex, Sysex to String and Midi Buffer.
#include <cstdio>

#include "audio/midicomponents.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"

// Turns hex text into system-exclusive events and such events back into text, and holds events
// until a trigger plays them. State shared between arriving events and later reads or triggers
// sits behind a mutex, which is released before anything is sent on.
QV_REGISTER_COMPONENT(CInstStringToSysex, 506);
QV_REGISTER_COMPONENT(CInstSysexToString, 505);
QV_REGISTER_COMPONENT(CInstMidiBuffer, 339);

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Takes two characters per byte, ignoring an odd last one; three characters or fewer give an empty
// result. "F08A4xF7" becomes F0 0A 04 F7: 8A loses its top bit, and 4x counts as 4 because x is no
// hex digit.
std::vector<uint8_t> SysexFromText(const std::string& text) {
  if (text.size() <= 3) return {};
  size_t n = text.size() / 2;
  std::vector<uint8_t> bytes(n);
  unsigned value = 0;  // a pair that reads nothing keeps the value before it
  for (size_t k = 0; k < n; ++k) {
    int hi = HexDigit(text[2 * k]);
    if (hi >= 0) {
      int lo = HexDigit(text[2 * k + 1]);
      value = lo >= 0 ? unsigned(hi * 16 + lo) : unsigned(hi);
    }
    bytes[k] = static_cast<uint8_t>(value & 0x7F);
  }
  // The frame is written after the loop because the mask has cut F0 to 70 and F7 to 77.
  bytes[0] = 0xF0;
  bytes[n - 1] = 0xF7;
  return bytes;
}

std::string SysexToText(const uint8_t* bytes, uint32_t length) {
  std::string text;
  text.reserve(size_t(length) * 2);
  char buf[8];
  for (uint32_t i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    text += buf;
  }
  return text;
}

void CInstStringToSysex::L2R_TriggerId(int changeId, int in) {
  if (in != 1) return;
  CInstInput* input = Input(0);
  std::vector<uint8_t> bytes = SysexFromText(input ? input->GetString(changeId) : std::string());
  if (bytes.empty()) return;
  MidiEvent ev(0, 0, 0, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), -1);
  if (CInstOutput* o = Output(0)) o->SendMidi(NewChangeId(), ev);
}

void CInstSysexToString::L2R_Midi(int, const MidiEvent& ev, int) {
  if (!ev.data || !ev.length) return;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_text = SysexToText(ev.data, ev.length);
  }
  // Sent with the lock released: a receiver that answers by calling R2L_GetString would otherwise
  // lock the same std::mutex twice on one thread.
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
}

std::string CInstSysexToString::R2L_GetString(int, int, void*) {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_text;
}

void CInstMidiBuffer::L2R_Midi(int, const MidiEvent& ev, int) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_records.push_back({ev.status, ev.channel, ev.data1, ev.data2});
}

size_t CInstMidiBuffer::StoredCount() {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_records.size();
}

void CInstMidiBuffer::L2R_TriggerId(int, int in) {
  if (in == 2) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_records.clear();
    return;
  }
  if (in != 1) return;
  std::vector<Record> records;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Swapping empties the store in one step, so events that arrive during playback wait for the
    // next trigger.
    records.swap(m_records);
  }
  for (const Record& r : records) {
    MidiEvent ev(r.status, r.channel, r.data1, r.data2, -1);
    if (CInstOutput* o = Output(0)) o->SendMidi(NewChangeId(), ev);
  }
  // Fires after the last event, and also when nothing was stored.
  if (CInstOutput* o = Output(1)) o->Send(NewChangeId());
}
