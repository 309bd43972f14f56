// MIDI message components: take MidiEvent records apart, filter them, change them or make
// new ones.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "audio/midicomponents.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/synth.h"
#include "platform/text.h"

// Components that read MIDI records, filter them, alter them or build new ones. Records arrive in
// L2R_Midi; a component then either passes a record on through output 0, or stores values in its
// fields and announces them, after which readers fetch them through the R2L getters. Fields are
// therefore set before the outputs are sent. Settings such as a controller number or port are
// pulled from the inputs when a message comes, whereas the note event component caches its inputs
// and sends its note-offs from a scheduler thread of its own.
QV_REGISTER_COMPONENT(CInstMidiToInt, 235);
QV_REGISTER_COMPONENT(CInstMidiAftertouch, 234);
QV_REGISTER_COMPONENT(CInstMidiPitchBend, 228);
QV_REGISTER_COMPONENT(CInstMidiCC, 166);
QV_REGISTER_COMPONENT(CInstMidiEvent, 199);
QV_REGISTER_COMPONENT(CInstNoteEvent, 263);
QV_REGISTER_COMPONENT(CInstNoteEqual, 212);
QV_REGISTER_COMPONENT(CInstMidiChannelFilter, 367);
QV_REGISTER_COMPONENT(CInstMidiSetPort, 518);
QV_REGISTER_COMPONENT(CInstMidiFilterPort, 517);
QV_REGISTER_COMPONENT(CInstMidiPort, 516);
QV_REGISTER_COMPONENT(CInstNoteNameToInt, 267);
QV_REGISTER_COMPONENT(CInstMidiMono, 239);
QV_REGISTER_COMPONENT(CInstMidiChord, 34);

namespace {
void SendOut(CInst* c, int out) {
  if (CInstOutput* o = c->Output(out)) o->Send(c->NewChangeId());
}
void PassOn(CInst* c, int changeId, const MidiEvent& ev) {
  if (CInstOutput* o = c->Output(0)) o->SendMidi(changeId, ev);
}
// An input that does not exist reads as 0. Callers that need another default test Linked first.
int PullInt(CInst* c, int in) {
  CInstInput* i = c->Input(in);
  return i ? i->GetInt(c->NewChangeId()) : 0;
}
bool Linked(CInst* c, int in) {
  CInstInput* i = c->Input(in);
  return i && i->GetLinkCount() > 0;
}
}  // namespace

// ---- MIDI Splitter ----

std::string CInstMidiToInt::GetHelpText() {
  return "Splits midi messages into component parts comprising status byte, midi channel, first data byte and "
         "second data byte\nYou'll need to refer to a MIDI resource in order to interpret these values.";
}

void CInstMidiToInt::L2R_Midi(int, const MidiEvent& ev, int) {
  // Only short messages are split; a record that carries a data block leaves the four stored
  // values untouched.
  if (ev.data || ev.length) return;
  m_status = ev.status;
  m_channel = ev.channel;
  m_data1 = ev.data1;
  m_data2 = ev.data2;
  for (int i = 0; i < 5; ++i) SendOut(this, i);
}

int32_t CInstMidiToInt::R2L_GetInt(int, int out) {
  switch (out) {
    case 0: return m_status;
    case 1: return m_channel;
    case 2: return m_data1;
    case 3: return m_data2;
    default: return 0;
  }
}

// ---- Aftertouch, Pitch Bend, Control Change ----

void CInstMidiAftertouch::L2R_Midi(int, const MidiEvent& ev, int) {
  // 208 is channel aftertouch, whose pressure is in the first data byte. A repeated pressure is
  // not sent again.
  if (ev.status != 208 || ev.data1 == m_pressure) return;
  m_pressure = ev.data1;
  SendOut(this, 0);
}

void CInstMidiPitchBend::L2R_Midi(int, const MidiEvent& ev, int) {
  if (ev.status != 224) return;
  // The bend is a 14-bit value with the low seven bits first: data bytes 0 and 64 give 0 | (64 <<
  // 7) = 8192, the centre position.
  int bend = ev.data1 | (ev.data2 << 7);
  if (bend == m_bend) return;
  m_bend = bend;
  SendOut(this, 0);
}

// A linked input starts at the centre, 8192, so a first message that only reports the centre
// counts as no change.
void CInstMidiPitchBend::AdoptInputType(int) { m_bend = Linked(this, 0) ? 8192 : 0; }

void CInstMidiCC::L2R_Midi(int, const MidiEvent& ev, int) {
  if (ev.status != 176) return;
  if (ev.data1 != PullInt(this, 1)) return;
  CSynth::MidiDeliveryScope foreign;  // downstream drawing defers its redraw
  // Output 0 fires only when the value changes, while output 1 fires for every message of the
  // chosen controller, including repeats.
  if (ev.data2 != m_value) {
    m_value = ev.data2;
    SendOut(this, 0);
  }
  SendOut(this, 1);
}

// ---- Midi Event ----

void CInstMidiEvent::L2R_TriggerId(int changeId, int in) {
  // Input 4 alone fires the event; the other inputs are pulled at that moment, so changing them
  // sends nothing.
  if (in != 4) return;
  int status = PullInt(this, 0);
  // Channels count from 1. An unlinked input means channel 1, and linked values are clamped: 0
  // becomes 1 and 20 becomes 16.
  int channel = Linked(this, 1) ? PullInt(this, 1) : 1;
  channel = std::clamp(channel, 1, 16);
  int d1 = PullInt(this, 2);
  int d2 = PullInt(this, 3);
  MidiEvent ev(static_cast<uint16_t>(status), static_cast<uint16_t>(channel), static_cast<uint16_t>(d1),
               static_cast<uint16_t>(d2), -1);
  PassOn(this, changeId, ev);
}

// ---- Note Event ----

CInstNoteEvent::CInstNoteEvent(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
    : CInst(context, parent, symbol, x, y) {
  AddToSynthList();
}

CInstNoteEvent::~CInstNoteEvent() {
  {
    // The flag is set under the mutex so that the scheduler cannot miss it between its test and
    // its wait. The block ends before the join because Run needs the mutex to leave its loop.
    std::lock_guard<std::mutex> lk(m_mutex);
    m_quit = true;
    m_queue.clear();
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CInstNoteEvent::ReadInput(int in) {
  switch (in) {
    case 0: m_channel = Linked(this, 0) ? PullInt(this, 0) : 1; break;
    case 1: m_note = PullInt(this, 1); break;
    case 2: m_velocity = PullInt(this, 2); break;
    case 3: m_duration = PullInt(this, 3); break;
    default: break;
  }
}

void CInstNoteEvent::Init() {
  for (int i = 0; i < 4; ++i) ReadInput(i);
}

void CInstNoteEvent::L2R_TriggerId(int, int in) {
  if (in >= 0 && in < 4) {
    ReadInput(in);
    return;
  }
  if (in != 4) return;
  // Both ids are drawn on the triggering thread; the note-off keeps its id in the queue until it
  // is due.
  int offId = NewChangeId();
  int onId = NewChangeId();
  auto ch = static_cast<uint16_t>(m_channel), note = static_cast<uint16_t>(m_note),
       vel = static_cast<uint16_t>(m_velocity);
  int duration = std::max(0, m_duration);  // a negative duration counts as 0
  // The note-on goes out now, on the triggering thread; the note-off waits its time on the
  // scheduler thread.
  MidiEvent on(144, ch, note, vel, -1);
  PassOn(this, onId, on);
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_quit) return;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(duration);
    // The queue is ordered by due time, and notes due at the same instant each keep their own
    // entry.
    m_queue.emplace(due, Pending{false, offId, ch, note, 0});
    // The thread starts with the first trigger and then serves all later ones.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  // The new note-off may be due before the one being waited for: with 500 ms pending, a 100 ms
  // note must shorten the wait.
  m_cv.notify_all();
}

void CInstNoteEvent::Push(const Pending& p) {
  MidiEvent ev(p.noteOn ? 144 : 128, p.channel, p.note, p.velocity, -1);
  CSynth* e = GetSynth();
  if (!e) {
    PassOn(this, p.changeId, ev);
    return;
  }
  // The GUI lock is only tried, and m_quit is checked on every round. A blocking wait could
  // deadlock with a destructor that joins this thread while its caller holds that lock.
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      if (m_quit) return;
    }
    if (e->TryLockGui()) {
      PassOn(this, p.changeId, ev);
      e->UnlockGui();
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void CInstNoteEvent::Run() {
  std::unique_lock<std::mutex> lk(m_mutex);
  while (!m_quit) {
    if (m_queue.empty()) {
      m_cv.wait(lk);
      continue;
    }
    // The earliest entry is read afresh after every wake-up, since the queue may have been changed
    // or emptied during the wait.
    auto due = m_queue.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      m_cv.wait_until(lk, due);
      continue;
    }
    Pending p = m_queue.begin()->second;
    m_queue.erase(m_queue.begin());
    // Push takes m_mutex itself, so it must be free here; this also lets triggers queue more notes
    // during the send.
    lk.unlock();
    Push(p);
    lk.lock();
  }
}

void CInstNoteEvent::FlushNoteOffs() {
  std::multimap<std::chrono::steady_clock::time_point, Pending> pending;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // The queue is taken over under the lock but sent after it is released, so a send that leads
    // back to this component can take the mutex. The note-offs go out at once, without waiting for
    // their due times.
    pending.swap(m_queue);
  }
  for (const auto& entry : pending) {
    const Pending& p = entry.second;
    PassOn(this, p.changeId, MidiEvent(128, p.channel, p.note, 0, -1));
  }
}

void CInstNoteEvent::Stop() { FlushNoteOffs(); }

void CInstNoteEvent::Detach() {
  // Pending notes are ended before the base class detaches the component.
  FlushNoteOffs();
  CInst::Detach();
}

// ---- Note Equal, Filter, ports ----

void CInstNoteEqual::L2R_Midi(int changeId, const MidiEvent& ev, int) {
  if (!GetSynth()) return;
  // The status is not tested, so the note-on and note-off of the chosen note both pass.
  if (ev.data1 == PullInt(this, 1)) PassOn(this, changeId, ev);
}

void CInstMidiChannelFilter::L2R_Midi(int changeId, const MidiEvent& ev, int) {
  if (ev.channel == PullInt(this, 1)) PassOn(this, changeId, ev);
}

void CInstMidiSetPort::L2R_Midi(int changeId, const MidiEvent& ev, int) {
  if (!GetSynth()) return;
  if (!Linked(this, 1)) {
    PassOn(this, changeId, ev);
    return;
  }
  // A copy: the received record is shared with the other links of the same push.
  MidiEvent copy = ev;
  copy.port = static_cast<int16_t>(PullInt(this, 1));
  PassOn(this, changeId, copy);
}

void CInstMidiFilterPort::L2R_Midi(int changeId, const MidiEvent& ev, int) {
  if (!GetSynth()) return;
  if (ev.port == PullInt(this, 1)) PassOn(this, changeId, ev);
}

void CInstMidiPort::L2R_Midi(int, const MidiEvent& ev, int) {
  m_port = ev.port;
  SendOut(this, 0);
}

// ---- Note to Int ----

int ParseNoteName(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  // At most three characters count: a letter, an optional accidental and an octave digit.
  std::string t = text.substr(b, std::min<size_t>(e - b, 3));
  if (t.size() < 2) return 0;
  int note = 0;
  switch (qv::ToUpperAscii(t[0])) {
    case 'C': note = 0; break;
    case 'D': note = 2; break;
    case 'E': note = 4; break;
    case 'F': note = 5; break;
    case 'G': note = 7; break;
    case 'A': note = 9; break;
    case 'B': note = 11; break;
    default: note = 0; break;
  }
  // The second character is an accidental or the octave. "A4" gives 9 + 12 * 5 = 69, "C#4" gives 0
  // + 1 + 60 = 61 and "Bb3" gives 11 - 1 + 48 = 58.
  char c = t[1];
  if (c == '#') note += 1;
  else if (c == 'b') note -= 1;
  else if (c >= '0' && c <= '8') note += 12 * (c - '0' + 1);
  if (t.size() == 3 && t[2] >= '0' && t[2] <= '8') note += 12 * (t[2] - '0' + 1);
  return note;
}

void CInstNoteNameToInt::Parse(int changeId) {
  CInstInput* in = Input(0);
  m_note = ParseNoteName(in ? in->GetString(NewChangeId()) : std::string());
  m_changeId = changeId;
}

void CInstNoteNameToInt::L2R_TriggerId(int changeId, int) {
  if (!IsNewChangeId(changeId, m_lastChangeId)) return;
  int id = changeId;
  id = RenewChangeId(id);
  Parse(id);
  if (CInstOutput* o = Output(0)) o->Send(id);
}

int32_t CInstNoteNameToInt::R2L_GetInt(int changeId, int) {
  // A pull parses the text only while m_changeId holds -2; Parse replaces that mark, and later
  // pulls return the stored note until a trigger parses again.
  if (m_changeId == -2) Parse(changeId);
  return m_note;
}

void CInstNoteNameToInt::AdoptInputType(int) {
  if (!Linked(this, 0)) m_note = 0;
}

// ---- Midi Mono ----

double MidiNoteFrequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

std::string CInstMidiMono::GetHelpText() {
  return "Generates data that can be used to control a simple mono synth.\nA more flexible voice management scheme is "
         "available through the Midi To Poly voice management module";
}

void CInstMidiMono::SendAll() {
  for (int i = 0; i < 3; ++i) SendOut(this, i);
}

void CInstMidiMono::L2R_Midi(int, const MidiEvent& ev, int) {
  if (ev.data || ev.length) return;
  uint16_t note = ev.data1;
  // m_held lists the sounding notes in the order they were pressed, each once. Press 60 then 64
  // and release 64: m_note returns to 60 with one note held.
  auto it = std::find(m_held.begin(), m_held.end(), note);
  // A note-on with velocity 0 is a release, so it falls through to the next branch.
  if (ev.status == 144 && ev.data2 != 0) {
    if (it != m_held.end()) return;
    m_held.push_back(note);
    m_note = note;
    SendAll();
  } else if (ev.status == 128 || ev.status == 144) {
    if (it == m_held.end()) return;
    m_held.erase(it);
    // When the last note is released m_note stays, so the pitch holds while the count on output 1
    // drops to 0.
    if (!m_held.empty()) m_note = m_held.back();
    SendAll();
  }
}

float CInstMidiMono::R2L_GetFloat(int, int out) {
  switch (out) {
    case 0: return static_cast<float>(m_note);
    case 1: return static_cast<float>(m_held.size());
    case 2: {
      CSynth* e = GetSynth();
      // The frequency is given as a fraction of half the sample rate: note 69 is 440 Hz, which at
      // 44100 gives 440 / 22050, about 0.02.
      double half = e ? e->GetSampleRate() / 2.0 : 22050.0;
      return static_cast<float>(MidiNoteFrequency(m_note) / half);
    }
    default: return 0.0f;
  }
}

int32_t CInstMidiMono::R2L_GetInt(int changeId, int out) {
  if (out == 0) return m_note;
  if (out == 1) return static_cast<int32_t>(m_held.size());
  return static_cast<int32_t>(R2L_GetFloat(changeId, out));
}

// ---- Midi Chord ----

void CInstMidiChord::L2R_Midi(int changeId, const MidiEvent& ev, int) {
  if (ev.status != 144 && ev.status != 128) return;
  for (int i = 0; i < 100; ++i) {
    // The incoming note number is not used: one message becomes 100, for notes 10 to 109, with its
    // status, channel and velocity kept. Note-offs fan out the same way, ending the notes that a
    // note-on began.
    MidiEvent out(ev.status, ev.channel, static_cast<uint16_t>(i + 10), ev.data2, -1);
    PassOn(this, changeId, out);
  }
}
