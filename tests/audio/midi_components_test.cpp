// The MIDI message, sysex text and buffer components in an engine, fed through real links.
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/midicomponents.h"
#include "midi_test_util.h"

using namespace miditest;

namespace {
// Drives the MIDI components one by one inside the fixture's engine and checks what they send and
// what their outputs read back. A test adds a component by type number, links sources to its
// inputs and a recorder to its outputs, then feeds it events or triggers directly on this thread.
// Events arrive at the recorder through its input 0 and triggers through its input 1, so one type
// serves both helpers. Recorders must be linked before the event is pushed, since they note only
// what reaches them. Take leaves the records in place, so counts add up over a whole test.
class MidiComponents : public EngineFixture {
 protected:
  // A component, a recorder on its output 0 and (when asked) trigger counters on others.
  Recorder* Watch(CInst* c, int midiOut = 0) {
    auto* r = AddOwn<Recorder>(0);
    Link(c, midiOut, r, 0);
    return r;
  }
  // The output is linked to the recorder's input 1, which is why the tests read the count as
  // triggers[1].
  Recorder* Triggers(CInst* c, int out) {
    auto* r = AddOwn<Recorder>(1);
    Link(c, out, r, 1);
    return r;
  }
  // A new change id per call makes two equal events two separate changes. A missing second trigger
  // then comes from the component comparing values, not from a repeated id.
  void Push(CInst* c, const MidiEvent& ev) { c->L2R_Midi(c->NewChangeId(), ev, 0); }
};
}  // namespace

TEST_F(MidiComponents, SplitterSplitsShortMessagesAndIgnoresSysex) {
  CInst* s = Add(235);
  Recorder* changed = Triggers(s, 4);
  Push(s, MidiEvent(144, 1, 60, 64));
  EXPECT_EQ(s->R2L_GetInt(0, 0), 144);
  EXPECT_EQ(s->R2L_GetInt(0, 1), 1);
  EXPECT_EQ(s->R2L_GetInt(0, 2), 60);
  EXPECT_EQ(s->R2L_GetInt(0, 3), 64);
  EXPECT_EQ(changed->triggers[1], 1);
  // A sysex record carries status 0. Had the splitter stored it, output 0 would read 0 below
  // instead of the 144 of the earlier note.
  uint8_t sysex[] = {0xF0, 0x01, 0xF7};
  Push(s, MidiEvent(0, 0, 0, 0, sysex, 3, -1));
  EXPECT_EQ(changed->triggers[1], 1);
  EXPECT_EQ(s->R2L_GetInt(0, 0), 144);
}

TEST_F(MidiComponents, ExtractorsSendOnChangeOnly) {
  CInst* bend = Add(228);
  CInst* touch = Add(234);
  CInst* cc = Add(166);
  Recorder* rb = Triggers(bend, 0);
  Recorder* rt = Triggers(touch, 0);
  Recorder* rv = Triggers(cc, 0);
  Recorder* rc = Triggers(cc, 1);
  Source* ctrl = IntSource(7);
  Link(ctrl, 0, cc, 1);

  Push(bend, MidiEvent(224, 1, 0, 64));  // 8192 is stored already: nothing
  EXPECT_EQ(rb->triggers[1], 0);
  // The bend value is data2 * 128 + data1: 64 * 128 + 1 = 8193, one above the centre of 8192 sent
  // before, so this one counts as a change.
  Push(bend, MidiEvent(224, 1, 1, 64));
  EXPECT_EQ(bend->R2L_GetInt(0, 0), 8193);
  EXPECT_EQ(rb->triggers[1], 1);
  Push(bend, MidiEvent(144, 1, 1, 0));  // other statuses: nothing
  EXPECT_EQ(rb->triggers[1], 1);

  Push(touch, MidiEvent(208, 1, 90, 0));
  Push(touch, MidiEvent(208, 1, 90, 0));
  EXPECT_EQ(touch->R2L_GetInt(0, 0), 90);
  EXPECT_EQ(rt->triggers[1], 1);

  Push(cc, MidiEvent(176, 1, 7, 100));
  Push(cc, MidiEvent(176, 1, 7, 100));
  Push(cc, MidiEvent(176, 1, 8, 50));  // another controller
  EXPECT_EQ(cc->R2L_GetInt(0, 0), 100);
  EXPECT_EQ(rv->triggers[1], 1);  // value: on change
  EXPECT_EQ(rc->triggers[1], 2);  // trigger: every matching message
}

TEST_F(MidiComponents, MidiEventClampsTheChannelAndSendsOnItsTriggerOnly) {
  CInst* me = Add(199);
  Recorder* r = Watch(me);
  Source* st = IntSource(144);
  Source* ch = IntSource(0);
  Source* d1 = IntSource(60);
  Source* d2 = IntSource(200);
  Link(st, 0, me, 0);
  Link(ch, 0, me, 1);
  Link(d1, 0, me, 2);
  Link(d2, 0, me, 3);
  me->L2R_TriggerId(me->NewChangeId(), 0);
  EXPECT_EQ(r->Count(), 0u);
  // Fixed ids let the test check that the sent event carries the id of its trigger. The channel is
  // held to 1..16: 0 goes out as 1, and 20, set without any notice, is read at the next trigger
  // and goes out as 16. The second data byte of 200 passes unclamped.
  me->L2R_TriggerId(500, 4);
  ch->value = 20;
  me->L2R_TriggerId(501, 4);
  auto got = r->Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ev, MidiEvent(144, 1, 60, 200, -1));
  EXPECT_EQ(got[0].changeId, 500);
  EXPECT_EQ(got[1].ev.channel, 16);
}

TEST_F(MidiComponents, NoteNamesAsTheTableSays) {
  // Good names give 12 * (octave + 1) + semitone, so E#3 is 48 + 5 = 53. Case, outer spaces and
  // trailing text do not matter, and an unknown letter counts as C. A missing octave or octave 9
  // gives 0, and the minus in "c-1" has no effect: it gives 24, as octave 1 does.
  struct {
    const char* text;
    int note;
  } cases[] = {{" a4 ", 69}, {"C", 0}, {"E#3", 53}, {"C4", 60}, {"B8", 119}, {"Db4", 61}, {"C#4", 61},
               {"C9", 0},    {"x4", 60}, {"", 0},   {"c-1", 24}, {"G7xyz", 103}};
  for (const auto& c : cases) EXPECT_EQ(ParseNoteName(c.text), c.note) << c.text;
  CInst* n2i = Add(267);
  Source* text = StringSource("A4");
  Link(text, 0, n2i, 0);
  Recorder* r = Triggers(n2i, 0);
  EXPECT_EQ(n2i->R2L_GetInt(1, 0), 69);
  text->text = "C4";
  n2i->L2R_TriggerId(77, 0);
  n2i->L2R_TriggerId(77, 0);  // once per change id
  EXPECT_EQ(n2i->R2L_GetInt(2, 0), 60);
  EXPECT_EQ(r->triggers[1], 1);
}

TEST_F(MidiComponents, MidiMonoFollowsTheLastHeldNote) {
  CInst* mono = Add(239);
  // Held in this order, 67 sounds. Its release falls back to 64 with two notes held, while
  // releasing 60, which is not sounding, lowers only the count on output 1.
  for (int n : {60, 64, 67}) Push(mono, MidiEvent(144, 1, n, 100));
  Push(mono, MidiEvent(128, 1, 67, 0));
  EXPECT_EQ(mono->R2L_GetInt(0, 0), 64);
  EXPECT_EQ(mono->R2L_GetInt(0, 1), 2);
  Push(mono, MidiEvent(144, 1, 60, 0));  // a note-on with velocity 0 releases
  EXPECT_EQ(mono->R2L_GetInt(0, 0), 64);
  EXPECT_EQ(mono->R2L_GetInt(0, 1), 1);
  Push(mono, MidiEvent(128, 1, 64, 0));
  EXPECT_EQ(mono->R2L_GetInt(0, 0), 64);  // none held: the note stays
  EXPECT_EQ(mono->R2L_GetInt(0, 1), 0);
  // Frequency output: any note number, no table overrun.
  float half = engine->GetSampleRate() / 2;
  // The frequency is a fraction of half the sample rate. Note 64 is 440 * 2^(-5/12) = 329.6276 Hz.
  EXPECT_NEAR(mono->R2L_GetFloat(0, 2), 329.6276f / half, 1e-5);
  for (int n : {127, 200}) {
    Push(mono, MidiEvent(144, 1, static_cast<uint16_t>(n), 1));
    EXPECT_NEAR(mono->R2L_GetFloat(0, 2), 440.0 * std::pow(2.0, (n - 69) / 12.0) / half, 1e-3) << n;
  }
}

TEST_F(MidiComponents, ChordFilterAndPorts) {
  CInst* chord = Add(34);
  Recorder* rc = Watch(chord);
  // One note becomes 100, from 50 below it to 49 above: 60 gives 10 to 109. The controller message
  // after it adds nothing, or the count would exceed 100.
  Push(chord, MidiEvent(144, 3, 60, 90));
  Push(chord, MidiEvent(176, 3, 1, 1));
  auto got = rc->Take();
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front().ev, MidiEvent(144, 3, 10, 90, -1));
  EXPECT_EQ(got.back().ev, MidiEvent(144, 3, 109, 90, -1));

  CInst* filter = Add(367);
  Recorder* rf = Watch(filter);
  Link(IntSource(2), 0, filter, 1);
  Push(filter, MidiEvent(144, 1, 60, 1));
  Push(filter, MidiEvent(144, 2, 61, 1));
  ASSERT_EQ(rf->Count(), 1u);
  EXPECT_EQ(rf->Take()[0].ev.data1, 61);

  CInst* eq = Add(212);
  Recorder* re = Watch(eq);
  Link(IntSource(62), 0, eq, 1);
  Push(eq, MidiEvent(144, 1, 60, 1));
  Push(eq, MidiEvent(128, 1, 62, 1));
  ASSERT_EQ(re->Count(), 1u);

  // Set Port passes on a copy: a receiver linked after it sees the record unchanged.
  CInst* me = Add(199);
  CInst* setPort = Add(518);
  CInst* getPort = Add(516);
  CInst* filterPort = Add(517);
  Link(me, 0, setPort, 0);
  // Linked after Set Port on the same output, this recorder is served second, so a port written
  // into the shared record would show up here as 5.
  Recorder* plain = Watch(me);
  Link(IntSource(5), 0, setPort, 1);
  Link(setPort, 0, getPort, 0);
  Link(setPort, 0, filterPort, 0);
  Recorder* rp = Watch(filterPort);
  Source* want = IntSource(5);
  Link(want, 0, filterPort, 1);
  Link(IntSource(144), 0, me, 0);
  me->L2R_TriggerId(me->NewChangeId(), 4);
  EXPECT_EQ(getPort->R2L_GetInt(0, 0), 5);
  ASSERT_EQ(plain->Count(), 1u);
  EXPECT_EQ(plain->Take()[0].ev.port, -1);
  EXPECT_EQ(rp->Count(), 1u);
  want->value = 4;
  me->L2R_TriggerId(me->NewChangeId(), 4);
  EXPECT_EQ(rp->Count(), 1u);
}

TEST_F(MidiComponents, SysexTextBothWays) {
  // Text is read in pairs and an odd last digit is dropped. The first and last bytes are forced to
  // F0 and F7, so "12345" (12, 34) becomes F0 F7, while "123" has a single pair and gives nothing.
  // A pair without a leading hex digit repeats the value before it, which starts at 0, as in
  // "x1y2z3".
  struct {
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"F07E7F0601F7", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
      {"12345", {0xF0, 0xF7}},
      {"123", {}},
      {"", {}},
      {"f0ff41zz0af7", {0xF0, 0x7F, 0x41, 0x41, 0x0A, 0xF7}},  // FF masked, zz keeps 41
      {"F0A F7", {0xF0, 0x0A, 0xF7}},                        // "A " reads its first digit
      {"x1y2z3", {0xF0, 0x00, 0xF7}},
  };
  for (const auto& c : cases) EXPECT_EQ(SysexFromText(c.text), c.bytes) << c.text;
  uint8_t five[] = {0x05, 0xF7};
  EXPECT_EQ(SysexToText(five, 2), "05F7");

  CInst* s2x = Add(506);
  CInst* x2s = Add(505);
  Link(s2x, 0, x2s, 0);
  Recorder* r = Watch(s2x);
  Recorder* arrived = Triggers(x2s, 1);
  Source* text = StringSource("F07E7F0601F7");
  Link(text, 0, s2x, 0);
  s2x->L2R_TriggerId(s2x->NewChangeId(), 1);
  // One whole pair is too short for a message, so this trigger sends nothing and the recorder
  // keeps a single event.
  text->text = "abc";
  s2x->L2R_TriggerId(s2x->NewChangeId(), 1);
  s2x->L2R_TriggerId(s2x->NewChangeId(), 0);  // the text input's trigger sends nothing
  auto got = r->Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
  EXPECT_EQ(got[0].ev.status, 0);
  EXPECT_EQ(got[0].ev.port, -1);
  EXPECT_EQ(x2s->R2L_GetString(0, 0), "F07E7F0601F7");
  EXPECT_EQ(arrived->triggers[1], 1);
  Push(x2s, MidiEvent(144, 1, 1, 1));  // short messages leave it alone
  EXPECT_EQ(arrived->triggers[1], 1);
}

TEST_F(MidiComponents, MidiBufferFlushesInOrderThenDone) {
  auto* buffer = static_cast<CInstMidiBuffer*>(Add(339));
  Recorder* r = Watch(buffer);
  Recorder* done = Triggers(buffer, 1);
  for (int n : {60, 62, 64}) Push(buffer, MidiEvent(144, 1, static_cast<uint16_t>(n), 100));
  buffer->L2R_TriggerId(buffer->NewChangeId(), 1);
  auto got = r->Take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].ev.data1, 60);
  EXPECT_EQ(got[2].ev.data1, 64);
  EXPECT_NE(got[0].changeId, got[1].changeId);
  EXPECT_EQ(done->triggers[1], 1);
  // Flushing an empty buffer sends no events but still fires the done trigger.
  buffer->L2R_TriggerId(buffer->NewChangeId(), 1);
  EXPECT_EQ(r->Count(), 3u);
  EXPECT_EQ(done->triggers[1], 2);
  Push(buffer, MidiEvent(144, 1, 1, 1));
  buffer->L2R_TriggerId(buffer->NewChangeId(), 2);  // Clear
  EXPECT_EQ(buffer->StoredCount(), 0u);
  // Filled from another thread while flushed here: nothing lost, nothing twice.
  std::thread feeder([&] {
    // The fixed id keeps NewChangeId on the main thread, and the buffer must store every event
    // although the id repeats.
    for (int i = 0; i < 2000; ++i) buffer->L2R_Midi(1, MidiEvent(144, 1, 1, 1), 0);
  });
  for (int i = 0; i < 50; ++i) buffer->L2R_TriggerId(buffer->NewChangeId(), 1);
  feeder.join();
  // Events stored after the last flush in the loop are still waiting. Only a flush after the join
  // makes the total exact, and that total also shows the cleared event was never sent.
  buffer->L2R_TriggerId(buffer->NewChangeId(), 1);
  EXPECT_EQ(r->Count(), 3u + 2000u);
}

TEST_F(MidiComponents, NoteEventPlaysWholeNotesAndStopsCleanly) {
  CInst* ne = Add(263);
  Recorder* r = Watch(ne);
  Source* dur = IntSource(80);
  Link(dur, 0, ne, 3);
  ne->L2R_TriggerId(ne->NewChangeId(), 3);
  auto t0 = std::chrono::steady_clock::now();
  ne->L2R_TriggerId(ne->NewChangeId(), 4);
  dur->value = -5;  // counts as 0
  ne->L2R_TriggerId(ne->NewChangeId(), 3);
  ne->L2R_TriggerId(ne->NewChangeId(), 4);
  std::chrono::steady_clock::time_point offAt{};
  for (int i = 0; i < 400 && r->Count() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (r->Count() == 4 && offAt == std::chrono::steady_clock::time_point{}) offAt = std::chrono::steady_clock::now();
  }
  auto got = r->Take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].ev, MidiEvent(144, 1, 64, 127, -1));
  EXPECT_EQ(got[1].ev.status, 144);
  EXPECT_EQ(got[2].ev, MidiEvent(128, 1, 64, 0, -1));  // the 0 ms note ends first
  EXPECT_EQ(got[3].ev.status, 128);
  EXPECT_GE(offAt - t0, std::chrono::milliseconds(80));
  // A pending note-off goes out at once when the component is detached; nothing after.
  dur->value = 10000;
  ne->L2R_TriggerId(ne->NewChangeId(), 3);
  ne->L2R_TriggerId(ne->NewChangeId(), 4);
  // The note would last 10 s, so the sixth record can only be a note-off sent from within Detach
  // itself.
  ne->Detach();
  EXPECT_EQ(r->Count(), 6u);
  ne->Reattach();
  ne->L2R_TriggerId(ne->NewChangeId(), 4);
  EXPECT_EQ(r->Count(), 7u);
  // The engine goes with a note pending: the destructor cancels it and joins, at once.
  auto t1 = std::chrono::steady_clock::now();
  // The limit below is half the length of the pending note, so a destructor that waited for the
  // note to end would fail the test.
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
}
