// MIDI devices against a real JACK server (dummy back end) and a JACK peer: the device
// tables, input delivery through the parser, MIDI In / MIDI Out chains byte for byte,
// selection rules, device lists, server loss, an engine destroyed under traffic, and delivery
// while the GUI lock is held (a paint, a box).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "audio/midibackend.h"
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "components/streams/polymono.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "platform/mainloop.h"
#include "platform/runmode.h"

using namespace miditest;
using Bytes = std::vector<uint8_t>;

namespace {

class MidiJack : public EngineFixture {
 protected:
  void SetUp() override {
    ShutdownMidiDevices();
    ResetMidiDeviceLists();
    GetMidiCounters().unsent = 0;
    GetMidiCounters().full = 0;
    ASSERT_TRUE(server.Start()) << "jackd did not start: " << server.why;
    ASSERT_TRUE(peer.Open("peer", PeerOuts(), PeerIns())) << peer.error;
    EngineFixture::SetUp();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    ShutdownMidiDevices();
    ResetMidiDeviceLists();
    peer.Close();
    server.Stop();
    RunningModeFlags::exported = false;
    RunningModeFlags::exportedProgram = false;
    RunningModeFlags::partnerHost = 0;
  }
  virtual int PeerOuts() { return 1; }
  virtual int PeerIns() { return 1; }

  // A MIDI In ticking input device `device`, and a recorder on its output.
  CInstXMidiIn* MidiIn(int device, Recorder** rec = nullptr) {
    auto* in = static_cast<CInstXMidiIn*>(Add(144));
    int option = device + CInstXMidiIn::DeviceOptionOffset();
    in->ToggleOption(option);
    EXPECT_TRUE(in->IsSelected(option));
    EXPECT_TRUE(peer.WaitConnected(true, device));
    Prime(device);
    if (rec) {
      *rec = AddOwn<Recorder>(0);
      Link(in, 0, *rec, 0);
    }
    return in;
  }
  // Sends a controller message on the peer's port until one is delivered: the connection
  // then carries events (the server switches to the new graph some cycles after it shows).
  void Prime(int port = 0) {
    uint64_t before = GetMidiCounters().delivered;
    for (int i = 0; i < 1500 && GetMidiCounters().delivered == before; ++i) {
      peer.Send({0xF6, 0xBF, 0x78, 0x00}, port);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(GetMidiCounters().delivered, before) << "nothing arrives through port " << port;
    // A prime still on its way would reach the components linked next: the peer writes what
    // it holds, the graph runs it through us (a few cycles), and delivery ends.
    ASSERT_TRUE(peer.WaitSent());
    ASSERT_TRUE(peer.WaitCycles(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_TRUE(MidiDeliveryIdle(10000));
  }
  CInstXMidiOut* MidiOut(int device) {
    auto* out = static_cast<CInstXMidiOut*>(Add(330));
    out->ToggleOption(device);
    EXPECT_TRUE(out->IsSelected(device));
    EXPECT_TRUE(peer.WaitConnected(false, device));
    for (int i = 0; i < 1500 && peer.Received().empty(); ++i) {
      SendMidiOutShortMessage(device, 0xFE, 0, 0, 0);  // active sensing until one arrives
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(peer.Received().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    peer.ClearReceived();
    return out;
  }
  // One round of events from the peer: what the recorder got before the round's sentinel, and
  // where the peer's own list stood when the round began (a chain through a MIDI Out sends the
  // round back to the peer from there on).
  struct Round {
    bool ok = false;
    std::vector<Got> got;
    size_t peerBase = 0;
    Bytes sentinel;
  };
  // Sends the events, then a sentinel (F6 clears the parser; CC 119 on channel 16 with a value
  // of this round's own), and waits for the sentinel: what came before it is what the events
  // gave. With `forwarded` the round also waits until the sentinel came back to the peer.
  // With `lateMs` the sentinel follows the events a few cycles later, and the peer's cycle that
  // writes it runs that many milliseconds late.
  // JACK loses the MIDI of a cycle that runs late, or hands a late client the same port buffer
  // twice, and reports an xrun then: a round whose sentinel does not come, or during which the
  // server reported an xrun, is discarded and sent again under a new sentinel (up to eight
  // times), once whatever it still delivers late has arrived. The round goes out on the peer's
  // output port `port`.
  Round RoundTrip(Recorder* rec, const std::vector<Bytes>& events, bool forwarded, int lateMs = 0, int port = 0) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      const auto tag = static_cast<uint8_t>(++m_rounds & 0x7F);
      Round r;
      r.sentinel = {0xBF, 0x77, tag};
      const int xruns = peer.Xruns();
      const size_t before = rec->Count();
      r.peerBase = peer.Received().size();
      peer.Send({0xF6}, port);  // no running status from before
      for (const Bytes& e : events) peer.Send(e, port);
      if (lateMs > 0 && attempt == 0) {
        EXPECT_TRUE(peer.WaitSent());
        EXPECT_TRUE(peer.WaitCycles(3));
      }
      peer.Send({0xF6, 0xBF, 0x77, tag}, port, attempt == 0 ? lateMs : 0);
      // A round spoiled by an xrun is given up early, once the peer wrote it all and a while
      // (0.5 s) went by.
      auto spoiled = [&](int i) { return i >= 100 && peer.Xruns() != xruns && peer.Sent(); };
      bool arrived = false;
      for (int i = 0; i < 4000 && !arrived && !spoiled(i); ++i) {
        auto got = rec->Take();
        if (got.size() > before && got.back().ev == MidiEvent(176, 16, 119, tag, -1)) {
          r.got.assign(got.begin() + before, got.end() - 1);
          arrived = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      for (int i = 0; forwarded && arrived && i < 4000; ++i) {
        auto back = peer.Received();
        if (std::find(back.begin() + std::min(r.peerBase, back.size()), back.end(), r.sentinel) != back.end()) break;
        if (i == 3999 || spoiled(i)) arrived = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // A late cycle is reported some cycles after it ran.
      peer.WaitCycles(4);
      if (arrived && peer.Xruns() == xruns) {
        r.ok = true;
        return r;
      }
      for (int i = 0; i < 2000 && !peer.Sent(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      MidiDeliveryIdle(10000);
      peer.WaitCycles(4);
      MidiDeliveryIdle(10000);
    }
    ADD_FAILURE() << "no round in eight without a lost sentinel or an xrun (" << peer.Xruns() << " xruns)";
    return {};
  }
  std::vector<Got> Through(Recorder* rec, const std::vector<Bytes>& events, int port = 0) {
    return RoundTrip(rec, events, false, 0, port).got;
  }
  // The peer's list from the round's start: the events the chain sent back, up to and with the
  // round's sentinel.
  std::vector<Bytes> BackAtPeer(const Round& r) {
    auto all = peer.Received();
    std::vector<Bytes> back(all.begin() + std::min(r.peerBase, all.size()), all.end());
    auto end = std::find(back.begin(), back.end(), r.sentinel);
    if (end != back.end()) back.erase(end + 1, back.end());
    return back;
  }

  int m_rounds = 0;
  JackServer server;
  JackPeer peer;
};

class MidiJackTwoPeers : public MidiJack {
 protected:
  int PeerOuts() override { return 2; }
};

std::string Show(const Got& g) {
  if (!g.bytes.empty()) return "sysex " + std::to_string(g.bytes.size());
  return std::to_string(g.ev.status) + "/" + std::to_string(g.ev.channel) + "/" + std::to_string(g.ev.data1) + "/" +
         std::to_string(g.ev.data2);
}

}  // namespace

TEST_F(MidiJack, DeviceTablesListPeersAndRefuseBadIndexes) {
  EXPECT_EQ(MidiApiName(), "jack");
  ASSERT_EQ(MidiInDeviceCount(), 1);
  ASSERT_EQ(MidiOutDeviceCount(), 1);
  std::string name;
  ASSERT_TRUE(MidiInDeviceName(0, &name));
  EXPECT_EQ(name, peer.OutName());
  ASSERT_TRUE(MidiOutDeviceName(0, &name));
  EXPECT_EQ(name, peer.InName());
  EXPECT_FALSE(MidiInDeviceName(1, &name));
  for (int bad : {1, 100, 1000, -1}) {
    EXPECT_FALSE(OpenMidiInDevice(engine.get(), bad)) << bad;
    EXPECT_FALSE(OpenMidiOutDevice(engine.get(), bad)) << bad;
  }
  EXPECT_FALSE(SendMidiOutShortMessage(0, 0x90, 0, 60, 100));  // never opened
  EXPECT_FALSE(IsMidiOutDeviceOpen(0));
  ASSERT_TRUE(OpenMidiInDevice(engine.get(), 0));
  ASSERT_TRUE(OpenMidiOutDevice(engine.get(), 0));
  EXPECT_TRUE(IsMidiOutDeviceOpen(0));
  // An open input device is only pointed at the new engine.
  CSynth other;
  EXPECT_TRUE(OpenMidiInDevice(&other, 0));
  EXPECT_TRUE(OpenMidiInDevice(engine.get(), 0));
  // Our own ports never show as devices (the lists are kept from the first query anyway).
  EXPECT_EQ(MidiInDeviceCount(), 1);
  CloseAllMidiOutDevices();
  EXPECT_FALSE(IsMidiOutDeviceOpen(0));
}

// The process's MIDI client joins the server only with a device port: listing the devices
// (a schematic without MIDI components asks for them) leaves no client of ours in the cycle.
// Until then the program's one client follows the device lists under the client's name,
// without a port (and without a process callback); no second client of its own.
TEST_F(MidiJack, MidiClientJoinsTheServerWithTheFirstPort) {
  const std::string own = "qv-" + std::to_string(getpid());
  auto registered = [&](const std::string& name) {
    char* uuid = jack_get_uuid_for_client_name(peer.client(), name.c_str());
    if (uuid) jack_free(uuid);
    return uuid != nullptr;
  };
  auto ports = [&] {
    const char** p = jack_get_ports(peer.client(), (own + ":.*").c_str(), nullptr, 0);
    int n = 0;
    for (const char** q = p; q && *q; ++q) ++n;
    if (p) jack_free(p);
    return n;
  };
  ASSERT_EQ(MidiApiName(), "jack");
  ASSERT_EQ(MidiInDeviceCount(), 1);
  ASSERT_EQ(MidiOutDeviceCount(), 1);
  EXPECT_EQ(ports(), 0) << own << " has a port of the server without a MIDI device open";
  EXPECT_FALSE(registered(own + "-devices")) << "a second client of the program";
  Recorder* rec = nullptr;
  MidiIn(0, &rec);  // delivers through the client now
  EXPECT_TRUE(registered(own));
  EXPECT_EQ(ports(), 1);
  EXPECT_FALSE(registered(own + "-devices"));
  // A listing leaves our own port out once it exists.
  EXPECT_EQ(MidiBackend().InputNames(), std::vector<std::string>{peer.OutName()});
}

TEST_F(MidiJack, PeerByteStreamsReachTheComponentsAsTheTableSays) {
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  Bytes big = {0xF0};
  for (int i = 0; i < 3000; ++i) big.push_back(i & 0x7F);
  big.push_back(0xF7);
  struct Row {
    const char* name;
    std::vector<Bytes> events;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"note-on", {{0x90, 0x3C, 0x64}}, {"144/1/60/100"}},
      {"running status", {{0x90, 0x3C, 0x64}, {0x3E, 0x64}}, {"144/1/60/100", "144/1/62/100"}},
      {"no status", {{0x3E, 0x64}}, {}},
      {"incomplete", {{0x90}, {0x90, 0x3C}}, {}},
      {"system", {{0xF8}, {0xF1, 0x05}, {0xF6}}, {}},
      {"two in one", {{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00}}, {"144/1/60/100", "128/1/60/0"}},
      {"clock inside", {{0x90, 0xF8, 0x3C, 0x64}}, {"144/1/60/100"}},
      {"cut", {{0x90, 0xC8, 0x40}}, {"192/9/64/0"}},
      {"one data byte", {{0xC0, 0x05}, {0xD0, 0x7F}}, {"192/1/5/0", "208/1/127/0"}},
      {"sysex", {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}, {"sysex 6"}},
      {"big sysex", {big}, {"sysex 1000", "sysex 1000", "sysex 1000", "sysex 2"}},
      {"sysex cut", {{0xF0, 0x7E, 0x90, 0x3C, 0x64}}, {"144/1/60/100"}},
      {"channel 16", {{0x9F, 0x3C, 0x40}}, {"144/16/60/64"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> got;
    std::vector<Got> all = Through(rec, r.events);
    for (const Got& g : all) got.push_back(Show(g));
    EXPECT_EQ(got, r.expected) << r.name;
    if (std::string(r.name) == "big sysex" && all.size() == 4) {
      EXPECT_EQ(all[0].bytes.front(), 0xF0);
      EXPECT_EQ(all[3].bytes.back(), 0xF7);
    }
  }
  EXPECT_GT(GetMidiCounters().system.load(), 0u);
  EXPECT_GT(GetMidiCounters().malformed.load(), 0u);
}

TEST_F(MidiJack, PeerToMidiInToSplitter) {
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  in->ToggleOption(1);
  ASSERT_TRUE(peer.WaitConnected(true));
  Prime();
  CInst* split = Add(235);
  Link(in, 0, split, 0);
  Recorder* rec = AddOwn<Recorder>(0);
  Link(in, 0, rec, 0);
  auto wait = [&](size_t n) {
    for (int i = 0; i < 6000 && rec->Count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rec->Count() == n;
  };
  peer.Send({0x90, 0x3C, 0x40});
  ASSERT_TRUE(wait(1)) << rec->Count() << " events, " << peer.Xruns() << " xruns";
  EXPECT_EQ(PullInt(split, 0), 144);
  EXPECT_EQ(PullInt(split, 1), 1);
  EXPECT_EQ(PullInt(split, 2), 60);
  EXPECT_EQ(PullInt(split, 3), 64);
  peer.Send({0x9F, 0x3D, 0x41});
  ASSERT_TRUE(wait(2)) << rec->Count() << " events, " << peer.Xruns() << " xruns";
  EXPECT_EQ(PullInt(split, 1), 16);
  peer.Send({0xF8});
  peer.Send({0xD0, 0x33});
  peer.Send({0xF8});
  ASSERT_TRUE(wait(3)) << rec->Count() << " events, " << peer.Xruns() << " xruns";
  ASSERT_TRUE(MidiDeliveryIdle(10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rec->Count(), 3u);
  EXPECT_EQ(PullInt(split, 0), 208);
}

TEST_F(MidiJack, MidiInToMidiOutToPeerByteForByte) {
  Recorder* rec = nullptr;
  CInstXMidiIn* in = MidiIn(0, &rec);
  CInstXMidiOut* out = MidiOut(0);
  Link(in, 0, out, 0);
  const std::vector<Bytes> events = {
      {0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0xB3, 0x07, 0x65}, {0xE1, 0x00, 0x40},
      {0xC0, 0x05},       {0xD0, 0x7F},       {0x9F, 0x30, 0x01},
  };
  Round round = RoundTrip(rec, events, true);
  ASSERT_TRUE(round.ok);
  // The round and its sentinel, byte for byte, each once.
  std::vector<Bytes> want = events;
  want.push_back(round.sentinel);
  EXPECT_EQ(BackAtPeer(round), want);

  // Midi Event: status 144 on channel 0 goes out on channel 1; data 200 becomes 0x48.
  peer.ClearReceived();
  CInst* me = Add(199);
  Link(me, 0, out, 0);
  Link(IntSource(144), 0, me, 0);
  Link(IntSource(0), 0, me, 1);
  Link(IntSource(200), 0, me, 2);
  Link(IntSource(64), 0, me, 3);
  me->L2R_TriggerId(me->NewChangeId(), 4);
  ASSERT_TRUE(peer.WaitReceived(1));
  EXPECT_EQ(peer.Received()[0], (Bytes{0x90, 0x48, 0x40}));

  // Unchecked fields are not sent: channel 0 would make System Reset, status 0x50 nothing.
  peer.ClearReceived();
  uint64_t unsent = GetMidiCounters().unsent;
  out->L2R_Midi(1, MidiEvent(144, 0, 60, 1), 0);
  out->L2R_Midi(1, MidiEvent(0x50, 1, 60, 1), 0);
  out->L2R_Midi(1, MidiEvent(144, 17, 60, 1), 0);
  EXPECT_EQ(GetMidiCounters().unsent - unsent, 3u);
  EXPECT_FALSE(SendMidiOutShortMessage(0, 0xF0, 0, 1, 2));
  EXPECT_FALSE(SendMidiOutShortMessage(0, 0xF7, 0, 1, 2));
  EXPECT_TRUE(SendMidiOutShortMessage(0, 0xF8, 0, 0, 0));    // clock: one byte
  EXPECT_TRUE(SendMidiOutShortMessage(0, 0xF2, 0, 1, 200));  // song position: three
  ASSERT_TRUE(peer.WaitReceived(2));
  EXPECT_EQ(peer.Received(), (std::vector<Bytes>{{0xF8}, {0xF2, 0x01, 0x48}}));
}

// Rounds of notes from the peer through MIDI In and MIDI Out back to the peer; in every fourth
// the peer runs late in the cycle that writes the round's sentinel, after the notes went
// through (JACK then drops that cycle's MIDI and reports an xrun; on a loaded machine it also
// hands a late client the same cycle's MIDI twice). MIDI Out sends every event MIDI In delivers
// exactly once, also in the rounds JACK spoiled, and the round sent again after a spoiled one
// comes back to the peer once, in order, without the spoiled one's notes.
TEST_F(MidiJack, MidiOutSendsEachEventOnceWhileThePeerRunsLate) {
  Recorder* rec = nullptr;
  CInstXMidiIn* in = MidiIn(0, &rec);
  CInstXMidiOut* out = MidiOut(0);
  Link(in, 0, out, 0);
  ASSERT_TRUE(MidiDeliveryIdle(10000));
  const uint64_t sent0 = GetMidiCounters().sent.load();
  const size_t delivered0 = rec->Count();
  const int xruns0 = peer.Xruns();
  for (int r = 0; r < 16; ++r) {
    SCOPED_TRACE(r);
    std::vector<Bytes> events;
    for (int k = 0; k < 6; ++k)
      events.push_back({static_cast<uint8_t>(0x90 | (r & 15)), static_cast<uint8_t>((6 * r + k) & 0x7F),
                        static_cast<uint8_t>(1 + k)});
    Round round = RoundTrip(rec, events, true, r % 4 == 3 ? 30 : 0);
    ASSERT_TRUE(round.ok);
    std::vector<Bytes> want = events;
    want.push_back(round.sentinel);
    ASSERT_EQ(BackAtPeer(round), want);
  }
  ASSERT_TRUE(MidiDeliveryIdle(10000));
  EXPECT_EQ(GetMidiCounters().sent.load() - sent0, rec->Count() - delivered0);
  EXPECT_GT(peer.Xruns(), xruns0) << "the late peer made no xrun: nothing above was spoiled";
}

// A note from a device into a poly chain, then the engine goes. The delivery thread takes the
// engine lock (MIDI to Poly) while it holds the device table; the engine's end holds the engine
// lock while its MIDI In asks for the device count, which must not take the table lock (the
// thread sanitizer reports that order at the end).
TEST_F(MidiJack, ANoteIntoAPolyChainThenTheEngineGoes) {
  Recorder* rec = nullptr;
  CInstXMidiIn* in = MidiIn(0, &rec);
  auto* poly = dynamic_cast<CInstMidiToPoly*>(Add(13));
  ASSERT_NE(poly, nullptr);
  Link(in, 0, poly, 0);
  auto got = Through(rec, {{0x90, 0x3C, 0x40}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev, MidiEvent(144, 1, 60, 64, -1));
  engine.reset();  // its devices still open
  EXPECT_TRUE(MidiDeliveryIdle(10000));
}

TEST_F(MidiJack, SysexBothWays) {
  Recorder* rec = nullptr;
  CInstXMidiIn* in = MidiIn(0, &rec);
  CInstXMidiOut* out = MidiOut(0);
  CInst* s2x = Add(506);
  Link(s2x, 0, out, 0);
  Source* text = StringSource("F07E7F0601F7");
  Link(text, 0, s2x, 0);
  s2x->L2R_TriggerId(s2x->NewChangeId(), 1);
  text->text = "12345";
  s2x->L2R_TriggerId(s2x->NewChangeId(), 1);
  text->text = "F07";
  s2x->L2R_TriggerId(s2x->NewChangeId(), 1);
  ASSERT_TRUE(peer.WaitReceived(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peer.Received(), (std::vector<Bytes>{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xF0, 0xF7}}));

  CInst* x2s = Add(505);
  Link(in, 0, x2s, 0);
  Through(rec, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}});
  EXPECT_EQ([&] { GuiLockGuard g(engine.get()); return x2s->R2L_GetString(0, 0); }(), "F07E7F0601F7");
  Bytes b300 = {0xF0};
  for (int i = 0; i < 298; ++i) b300.push_back(i & 0x7F);
  b300.push_back(0xF7);
  auto got = Through(rec, {b300});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, b300);

  // A message larger than the port takes: false and one posted box; a closed device: false.
  Bytes huge(1 << 20, 0x01);
  huge.front() = 0xF0, huge.back() = 0xF7;
  EXPECT_FALSE(SendMidiOutLongMessage(0, huge.data(), static_cast<uint32_t>(huge.size())));
  EXPECT_FALSE(SendMidiOutLongMessage(5, b300.data(), static_cast<uint32_t>(b300.size())));
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("larger than the MIDI device takes"), std::string::npos);
}

TEST_F(MidiJackTwoPeers, SelectionRules) {
  ASSERT_EQ(MidiInDeviceCount(), 2);
  auto* first = static_cast<CInstXMidiIn*>(Add(144));
  first->ToggleOption(1);
  ASSERT_TRUE(first->IsSelected(1));
  auto* second = static_cast<CInstXMidiIn*>(Add(144));
  second->ToggleOption(1);
  EXPECT_FALSE(second->IsSelected(1));  // held by the first
  EXPECT_TRUE(second->IsOptionUnavailable(1));

  auto* sel = static_cast<CInstMidiInSelect*>(Add(512));
  Source* dev = IntSource(1);
  Link(dev, 0, sel, 0);
  Recorder* inUse = AddOwn<Recorder>(1);
  Link(sel, 2, inUse, 1);
  Recorder* selOut = AddOwn<Recorder>(1);
  Link(sel, 1, selOut, 1);
  Trigger(sel, 0);
  EXPECT_EQ(inUse->triggers[1], 1);
  EXPECT_EQ(sel->R2L_GetInt(0, 1), -1);

  // Device 0 of the selector is the computer keyboard: Q plays 60.
  dev->value = 0;
  Trigger(sel, 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 1), 0);
  Recorder* rec = AddOwn<Recorder>(0);
  Link(sel, 0, rec, 0);
  engine->OnKeyDown('Q', 1, 0);
  engine->OnKeyUp('Q', 1, 0);
  auto got = rec->Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ev, MidiEvent(144, 1, 60, 127, -1));

  // Device 2 is input device 1.
  dev->value = 2;
  Trigger(sel, 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 1), 2);
  ASSERT_TRUE(peer.WaitConnected(true, 1));
  Prime(1);
  // A round with a sentinel: a note JACK lost in a late cycle is sent again.
  got = Through(rec, {{0x91, 0x40, 0x20}}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev, MidiEvent(144, 2, 64, 32, -1));
  // The same Device again: nothing, not even a trigger.
  int before = selOut->triggers[1];
  Trigger(sel, 0);
  EXPECT_EQ(selOut->triggers[1], before);

  // "PC Keyboard" is refused while an XMIDI In exists.
  CInst* ext = Add(6);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(root->CreateChildByType(engine.get(), root, 6, 1, 1), nullptr);  // one per engine
  auto* third = static_cast<CInstXMidiIn*>(Add(144));
  third->ToggleOption(0);
  EXPECT_FALSE(third->IsSelected(0));
}

TEST_F(MidiJackTwoPeers, DeviceListsInTheExportedProgram) {
  RunningModeFlags::exported = true;
  RunningModeFlags::exportedProgram = true;
  auto* devs = Add(514);
  ASSERT_NE(devs, nullptr);
  EXPECT_EQ(devs->R2L_GetInt(0, 0), 3);
  EXPECT_EQ(*devs->R2L_GetStringArray(0, 1), (CStringArray{"PC Keyboard", peer.OutName(0), peer.OutName(1)}));
  EXPECT_EQ(*devs->R2L_GetIntArray(0, 2), (CIntArray{1, 1, 1}));
  // A device that cannot be opened (its port went away) shows 0 at its entry.
  jack_port_unregister(peer.client(), peer.m_outs[1]);
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  in->ToggleOption(2);
  EXPECT_FALSE(in->IsSelected(2));
  EXPECT_EQ(*devs->R2L_GetIntArray(0, 2), (CIntArray{1, 1, 0}));
  auto* outs = Add(515);
  EXPECT_EQ(outs->R2L_GetInt(0, 0), 1);
}

TEST_F(MidiJack, NoteEventNoteOffReachesThePeerAfterItsDuration) {
  CInstXMidiOut* out = MidiOut(0);
  CInst* ne = Add(263);
  Link(ne, 0, out, 0);
  Link(IntSource(120), 0, ne, 3);
  ne->L2R_TriggerId(ne->NewChangeId(), 3);
  // A cycle that ran late may have lost a message (JACK drops its MIDI): that try is made again.
  bool done = false;
  for (int attempt = 0; attempt < 4 && !done; ++attempt) {
    peer.ClearReceived();
    const int xruns = peer.Xruns();
    auto t0 = std::chrono::steady_clock::now();
    ne->L2R_TriggerId(ne->NewChangeId(), 4);
    const bool both = peer.WaitReceived(2, 10000);
    if (!both && peer.Xruns() != xruns) continue;
    done = true;
    ASSERT_TRUE(both);
    auto got = peer.Received();
    auto at = peer.ReceivedAt();
    EXPECT_EQ(got[0], (Bytes{0x90, 64, 127}));
    EXPECT_EQ(got[1], (Bytes{0x80, 64, 0}));
    EXPECT_GE(at[1] - t0, std::chrono::milliseconds(120));
  }
  EXPECT_TRUE(done) << "every try met an xrun";
}

TEST_F(MidiJack, ServerGoneDuringTrafficOneMessageNoHang) {
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  MidiOut(0);
  std::atomic<bool> run{true};
  std::atomic<int> sends{0};
  std::thread flood([&] {
    while (run) {
      SendMidiOutShortMessage(0, 0x90, 0, 60, 1);
      ++sends;
    }
  });
  for (int i = 0; i < 20; ++i) peer.Send({0x90, 0x3C, 0x01});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer.Close();
  server.Stop();
  for (int i = 0; i < 2000 && !MidiBackend().IsLost(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  run = false;
  flood.join();
  ASSERT_TRUE(MidiBackend().IsLost());
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(SendMidiOutShortMessage(0, 0x90, 0, 60, 1));
  uint8_t sx[] = {0xF0, 0x01, 0xF7};
  EXPECT_FALSE(SendMidiOutLongMessage(0, sx, 3));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("JACK server has stopped"), std::string::npos);
  // Closing everything does not call into the dead client and does not hang.
  t0 = std::chrono::steady_clock::now();
  ShutdownMidiDevices();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The dead client's semaphore file stays behind (the client is never closed): ours to remove.
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator("/dev/shm", ec))
    if (f.path().filename().string().find("_" + server.name() + "_") != std::string::npos)
      std::filesystem::remove(f.path(), ec);
}

TEST_F(MidiJack, EngineDestroyedWhilePeerFloods) {
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  std::atomic<bool> run{true};
  std::thread flood([&] {
    while (run) {
      if (peer.Sent())
        for (int i = 0; i < 50; ++i) peer.Send({0x90, static_cast<uint8_t>(i), 0x40});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 4000 && rec->Count() < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(rec->Count(), 200u);
  engine.reset();  // deliveries in flight finish first; none after
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run = false;
  flood.join();
  EXPECT_TRUE(MidiDeliveryIdle(10000));
}

TEST_F(MidiJack, VanishedPeerNothingArrivesSendsGoNowhere) {
  Recorder* rec = nullptr;
  CInstXMidiIn* in = MidiIn(0, &rec);
  CInstXMidiOut* out = MidiOut(0);
  Link(in, 0, out, 0);
  peer.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  out->L2R_Midi(1, MidiEvent(144, 1, 60, 1), 0);
  EXPECT_TRUE(SendMidiOutShortMessage(0, 0x90, 0, 1, 1));  // our port is still there
  EXPECT_EQ(rec->Count(), 0u);
  EXPECT_TRUE(qv::RecordedMessageBoxes().empty());
}

TEST_F(MidiJackTwoPeers, OptionListsAndTableEntriesFollowTheRunningMode) {
  auto entryOf = [&](CInst* c) {
    for (int i = 0; i < 100; ++i)
      if (engine->m_midiInTable[i] == c) return i;
    return -1;
  };
  // Exported plug-in mode: devices only, option n is device n and entry n.
  RunningModeFlags::exported = true;
  auto* a = static_cast<CInstXMidiIn*>(Add(144));
  auto* b = static_cast<CInstXMidiIn*>(Add(144));
  EXPECT_EQ(a->m_options, (std::vector<std::string>{peer.OutName(0), peer.OutName(1)}));
  a->ToggleOption(0);
  b->ToggleOption(1);
  EXPECT_EQ(entryOf(a), 0);
  EXPECT_EQ(entryOf(b), 1);
  // Destroying the one holding device 1 leaves the other's registration in place.
  root->Contents().RemoveComponent(b);
  delete b;
  EXPECT_EQ(engine->m_midiInTable[0], a);
  EXPECT_EQ(engine->m_midiInTable[1], nullptr);
  auto* outP = static_cast<CInstXMidiOut*>(Add(330));
  EXPECT_EQ(outP->m_options, (std::vector<std::string>{peer.InName(0)}));

  // Partner-host mode: "Orvell" first; option n is entry n (device n - 1).
  RunningModeFlags::exported = false;
  RunningModeFlags::partnerHost = 1;
  auto* p = static_cast<CInstXMidiIn*>(Add(144));
  EXPECT_EQ(p->m_options, (std::vector<std::string>{"Orvell", peer.OutName(0), peer.OutName(1)}));
  engine->m_midiInTable[0] = nullptr;
  p->ToggleOption(0);
  EXPECT_EQ(engine->m_midiInTable[0], p);
  p->ToggleOption(2);
  EXPECT_EQ(engine->m_midiInTable[2], p);
  auto* o = static_cast<CInstXMidiOut*>(Add(330));
  EXPECT_EQ(o->m_options, (std::vector<std::string>{"Orvell", peer.InName(0)}));
  o->ToggleOption(0);
  o->ToggleOption(1);
  EXPECT_EQ(engine->m_midiOutTable[0], o);
  EXPECT_EQ(engine->m_midiOutTable[1], o);
  EXPECT_TRUE(IsMidiOutDeviceOpen(0));
  // A note goes to the partner host (code 1: status, channel - 1, data, port) and to the device.
  static std::vector<int16_t> host;
  host.clear();
  static int context;
  engine->m_partnerHostContext = &context;
  engine->m_partnerHostCallback = [](void*, int code, void* data) {
    if (code == 1) host.assign(static_cast<int16_t*>(data), static_cast<int16_t*>(data) + 5);
    return 0;
  };
  ASSERT_TRUE(peer.WaitConnected(false));
  for (int i = 0; i < 1500 && peer.Received().empty(); ++i) {
    o->L2R_Midi(1, MidiEvent(144, 3, 60, 90, 7), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(host, (std::vector<int16_t>{144, 2, 60, 90, 7}));
  ASSERT_FALSE(peer.Received().empty());
  EXPECT_EQ(peer.Received()[0], (Bytes{0x92, 60, 90}));
  engine->m_partnerHostCallback = nullptr;
  RunningModeFlags::partnerHost = 0;
}

TEST_F(MidiJack, EngineDevicesReopenAfterAllWereClosed) {
  Recorder* rec = nullptr;
  CInstXMidiIn* in = MidiIn(0, &rec);
  CInstXMidiOut* out = MidiOut(0);
  OpenEngineMidiDevices(nullptr);  // the document goes: every device closes
  EXPECT_FALSE(IsMidiInDeviceOpen(0));
  EXPECT_FALSE(IsMidiOutDeviceOpen(0));
  EXPECT_TRUE(in->IsSelected(1));  // the components keep their ticks and entries
  OpenEngineMidiDevices(engine.get());
  EXPECT_TRUE(IsMidiInDeviceOpen(0));
  EXPECT_TRUE(IsMidiOutDeviceOpen(0));
  ASSERT_TRUE(peer.WaitConnected(true));
  Prime();
  Link(in, 0, out, 0);
  peer.ClearReceived();
  auto got = Through(rec, {{0x90, 0x01, 0x02}});
  ASSERT_EQ(got.size(), 1u);
  // A device that no longer opens is deselected in the component that holds it.
  OpenEngineMidiDevices(nullptr);
  peer.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  OpenEngineMidiDevices(engine.get());
  EXPECT_FALSE(in->IsSelected(1));
  EXPECT_FALSE(out->IsSelected(0));
  EXPECT_EQ(engine->m_midiInTable[0], nullptr);
}

// Devices closed and opened again and again while another client's connections come and go
// (each change of the graph sends every client latency notices, which JACK's own thread of the
// client answers by walking the client's list of ports): the program stands, and a device
// opened afterwards carries events.
TEST_F(MidiJack, DevicesOpenAndCloseWhileTheGraphChanges) {
  std::atomic<bool> stop{false};
  const std::string from = peer.OutName(), to = peer.InName();
  std::thread churn([&] {
    while (!stop.load()) {
      jack_connect(peer.client(), from.c_str(), to.c_str());
      jack_disconnect(peer.client(), from.c_str(), to.c_str());
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(OpenMidiInDevice(engine.get(), 0)) << i;
    ASSERT_TRUE(OpenMidiOutDevice(engine.get(), 0)) << i;
    CloseAllMidiInDevices();
    CloseAllMidiOutDevices();
  }
  stop = true;
  churn.join();
  jack_disconnect(peer.client(), from.c_str(), to.c_str());
  // A closed device's port stays registered, disconnected, and its slot's next open takes it
  // again: the running client never unregisters a port (which would take it out of the list
  // the notice thread walks).
  const std::string own = "qv-" + std::to_string(getpid()) + ":";
  jack_port_t* in0 = jack_port_by_name(peer.client(), (own + "in-0").c_str());
  jack_port_t* out0 = jack_port_by_name(peer.client(), (own + "out-0").c_str());
  ASSERT_NE(in0, nullptr);
  ASSERT_NE(out0, nullptr);
  EXPECT_EQ(jack_port_connected(in0), 0);
  EXPECT_EQ(jack_port_connected(out0), 0);
  const jack_uuid_t kept = jack_port_uuid(in0);
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  EXPECT_EQ(jack_port_uuid(jack_port_by_name(peer.client(), (own + "in-0").c_str())), kept);
  auto got = Through(rec, {{0x90, 0x01, 0x02}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev, MidiEvent(144, 1, 1, 2, -1));
}

// Device MIDI never waits on a lock, and never enters the schematic half-way through an edit:
// what comes while an editor action runs is kept and goes on at the action's end (from the
// main thread, at once); what finds the GUI lock busy goes on at its release (from the thread
// that lets it go, here the main thread, at once: it never waits for the delivery thread to
// win the lock back). A note-on that waited that long (300 ms) for the GUI lock is dropped
// (its controller and note-off go); one struck during the edit is kept. A try spoiled by an
// xrun (JACK loses that cycle's MIDI) is made again.
TEST_F(MidiJack, MessagesWaitForAnEditorActionOrTheGuiLockAndGoOnAtItsEnd) {
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  struct Hold {
    const char* what;
    std::function<void()> begin, end;
    std::vector<MidiEvent> delivered;  // in order, once all went
    uint64_t dropped;                  // note-ons dropped as stale
  };
  std::optional<EditorActionScope> acting;
  const MidiEvent on(144, 1, 60, 100, -1), pedal(176, 1, 64, 127, -1), off(128, 1, 60, 0, -1);
  const std::vector<Hold> holds = {
      {"an editor action", [&] { acting.emplace(engine.get()); }, [&] { acting.reset(); }, {on, pedal, off}, 0},
      {"the GUI lock", [&] { engine->LockGui(); }, [&] { engine->UnlockGui(); }, {pedal, off}, 1},
  };
  for (const Hold& h : holds) {
    bool done = false;
    for (int attempt = 0; attempt < 8 && !done; ++attempt) {
      ASSERT_TRUE(MidiDeliveryIdle(10000));
      const size_t before = rec->Count();
      const int xruns = peer.Xruns();
      const uint64_t stale = GetMidiCounters().stale;
      h.begin();
      peer.Send({0x90, 0x3C, 0x64});
      peer.Send({0xB0, 0x40, 0x7F});
      peer.Send({0x80, 0x3C, 0x00});
      // The peer wrote them, the graph ran them through the program's port, and the delivery
      // thread has read them from its ring.
      EXPECT_TRUE(peer.WaitSent());
      EXPECT_TRUE(peer.WaitCycles(4));
      ASSERT_TRUE(MidiBytesRead(10000));
      // Held past the 100 ms after which a waiting note-on is dropped as stale.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const size_t during = rec->Count();
      h.end();
      const size_t after = rec->Count();  // no wait: the end itself delivers
      ASSERT_TRUE(MidiDeliveryIdle(10000));
      const size_t all = before + h.delivered.size();
      // A note-off that waited with its late note-on may be held back a little (the note keeps
      // its length), so the end delivers at least what comes before it.
      for (int i = 0; i < 5000 && rec->Count() < all; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A cycle that ran late may have lost its MIDI: a try it spoiled is made again (one that
      // came through whole counts).
      if (peer.Xruns() != xruns && !(during == before && after >= all - 1 && rec->Count() == all)) continue;
      done = true;
      EXPECT_EQ(during, before) << h.what << ": nothing is delivered while it is held";
      EXPECT_GE(after, all - 1) << h.what << ": its end delivers what waited";
      auto got = rec->Take();
      ASSERT_EQ(got.size(), all) << h.what;
      for (size_t i = 0; i < h.delivered.size(); ++i) EXPECT_EQ(got[before + i].ev, h.delivered[i]) << h.what << " #" << i;
      EXPECT_EQ(GetMidiCounters().stale, stale + h.dropped) << h.what << ": note-ons dropped as stale";
    }
    EXPECT_TRUE(done) << h.what << ": every try met an xrun";
  }
}

// A note struck and released while MIDI waits (here for an editor action: a note struck during
// an edit is kept however long it takes) keeps its length:
// at the end of the wait the note-on goes at once, its note-off (and a second one, as a peer
// that sends each event twice gives) as long after as the note was held; a note played while
// nothing waits goes as it comes, and so does the note-off of a note struck while MIDI waited
// and released after.
TEST_F(MidiJack, ANoteStruckAndReleasedWhileMidiWaitsKeepsItsLength) {
  using namespace std::chrono;
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  auto waitCount = [&](size_t n) {
    const auto until = steady_clock::now() + seconds(10);
    while (rec->Count() < n && steady_clock::now() < until) std::this_thread::sleep_for(microseconds(200));
    return steady_clock::now();
  };
  bool done = false;
  for (int attempt = 0; attempt < 8 && !done; ++attempt) {
    // What an earlier try left on its way comes first: the try starts once nothing more comes.
    for (size_t seen = SIZE_MAX; seen != rec->Count();) {
      seen = rec->Count();
      std::this_thread::sleep_for(milliseconds(300));
      ASSERT_TRUE(MidiDeliveryIdle(10000));
    }
    rec->Take();
    const int xruns = peer.Xruns();
    std::optional<EditorActionScope> acting(engine.get());
    peer.Send({0x90, 0x3C, 0x64});
    EXPECT_TRUE(peer.WaitSent());
    const auto struck = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(200));
    peer.Send({0x80, 0x3C, 0x00});
    EXPECT_TRUE(peer.WaitSent());
    const auto held = steady_clock::now() - struck;
    EXPECT_TRUE(peer.WaitCycles(1));
    peer.Send({0x90, 0x3C, 0x00});  // the note-off once more (as velocity 0), a cycle later
    EXPECT_TRUE(peer.WaitSent());
    EXPECT_TRUE(peer.WaitCycles(4));
    ASSERT_TRUE(MidiBytesRead(10000));
    const size_t during = rec->Count();
    acting.reset();
    const auto end = steady_clock::now();
    const size_t atEnd = rec->Count();
    const auto offAt = waitCount(3);
    ASSERT_TRUE(MidiDeliveryIdle(10000));
    // Nothing waits: a note struck and released at once goes as it comes.
    peer.Send({0x90, 0x3E, 0x64});
    peer.Send({0x80, 0x3E, 0x00});
    EXPECT_TRUE(peer.WaitSent());
    EXPECT_TRUE(peer.WaitCycles(4));
    ASSERT_TRUE(MidiDeliveryIdle(10000));
    const size_t idle = rec->Count();
    // A note struck during an action and released after it: its note-off goes as it comes.
    acting.emplace(engine.get());
    peer.Send({0x90, 0x40, 0x64});
    EXPECT_TRUE(peer.WaitSent());
    std::this_thread::sleep_for(milliseconds(800));
    acting.reset();
    waitCount(idle + 1);
    peer.Send({0x80, 0x40, 0x00});
    EXPECT_TRUE(peer.WaitSent());
    const auto released = steady_clock::now();
    const auto releasedAt = waitCount(idle + 2);
    ASSERT_TRUE(MidiDeliveryIdle(10000));
    auto got = rec->Take();
    // A cycle that ran late may have lost its MIDI or held it back: a try it spoiled is made
    // again (one that came through whole and on time counts).
    const auto ms = [](steady_clock::duration d) { return duration_cast<milliseconds>(d).count(); };
    // The note's length as measured here runs from the sends' returns, which a busy machine
    // makes late: the peer held it at least the 200 ms slept between them.
    const long long least = std::min<long long>(ms(held), 200) - 40;
    const bool whole = during == 0 && atEnd == 1 && idle == 5 && got.size() == 7 && ms(offAt - end) >= least &&
                       ms(offAt - end) <= ms(held) + 2000 && ms(releasedAt - released) < 400;
    // More messages than this try sent: an earlier try's came late, and this one is spoiled too.
    if ((peer.Xruns() != xruns || got.size() > 7) && !whole) continue;
    done = true;
    EXPECT_EQ(during, 0u) << "nothing goes during the action";
    EXPECT_EQ(atEnd, 1u) << "its end delivers the note-on at once, the note-offs not yet";
    EXPECT_GE(ms(offAt - end), least) << "the note-offs come as long after the note-on as the note was held ("
                                      << ms(held) << " ms measured here)";
    EXPECT_LE(duration_cast<milliseconds>(offAt - end).count(), duration_cast<milliseconds>(held).count() + 2000);
    EXPECT_EQ(idle, 5u);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[0].ev, MidiEvent(144, 1, 60, 100, -1));
    EXPECT_EQ(got[1].ev, MidiEvent(128, 1, 60, 0, -1));
    EXPECT_EQ(got[2].ev, MidiEvent(144, 1, 60, 0, -1));
    EXPECT_EQ(got[3].ev, MidiEvent(144, 1, 62, 100, -1));
    EXPECT_EQ(got[4].ev, MidiEvent(128, 1, 62, 0, -1));
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[6].ev, MidiEvent(128, 1, 64, 0, -1));
    EXPECT_LT(duration_cast<milliseconds>(releasedAt - released).count(), 400)
        << "a note-off that came after its late note-on went is not held back";
  }
  EXPECT_TRUE(done) << "every try met an xrun";
}

// A repaint the engine is asked for on the main thread (a whole view after a click, an item's
// area) paints like the window's own paint: device MIDI that waits for the lock goes on
// between the items its view draws, not only after the whole repaint.
TEST_F(MidiJack, MessagesWaitingForARepaintAskedOfTheEngineGoOnBetweenTheItemsItDraws) {
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  struct DrawingView : IEngineView {
    CSynth* engine = nullptr;
    std::function<void()> drawItem;  // what drawing one item does (the test's note, its waits)
    std::function<size_t()> count;   // the messages delivered so far
    size_t during = 0, between = 0;
    bool IsVisible() const override { return true; }
    void Paint() {
      GuiLockGuard paint(engine);
      MidiPaintScope midi(engine);
      engine->LockGui();  // the drawing loop's
      drawItem();
      during = count();
      engine->DeliverMidiBetweenDraws(1);
      between = count();
      engine->UnlockGui();
    }
    void RedrawItem(CInst*) override { Paint(); }
    void RedrawItemRect(int, int, int, int) override { Paint(); }
    void UpdateNow() override { Paint(); }
    void RedrawNavigator(bool) override {}
  };
  DrawingView view;
  view.engine = engine.get();
  view.count = [&] { return rec->Count(); };
  IEngineView* const oldView = engine->m_pView;
  engine->m_pView = &view;
  const std::vector<std::pair<const char*, std::function<void()>>> asks = {
      {"a whole view", [&] { engine->InvalidateWholeView(); }},
      {"an area", [&] { engine->InvalidateRect(0, 0, 40, 40); }},
  };
  for (const auto& [what, ask] : asks) {
    bool done = false;
    for (int attempt = 0; attempt < 8 && !done; ++attempt) {
      ASSERT_TRUE(MidiDeliveryIdle(10000));
      const size_t before = rec->Count();
      const int xruns = peer.Xruns();
      view.drawItem = [&] {
        peer.Send({0xB0, 0x01, 0x40});
        EXPECT_TRUE(peer.WaitSent());
        EXPECT_TRUE(peer.WaitCycles(4));
        EXPECT_TRUE(MidiBytesRead(10000));
      };
      ask();
      ASSERT_TRUE(MidiDeliveryIdle(10000));
      rec->Take();
      // A cycle that ran late may have lost the message: again, unless it came as it should.
      // The delivery thread looks every 2 ms while the lock is held; a look of its own under
      // way just when the item's gap comes takes that gap (the message goes after the paint,
      // as from any later gap): such a try is made again too. Without the gap, every try
      // misses it.
      const bool asExpected = view.during == before && view.between == before + 1;
      const bool missedGap = view.during == before && view.between == before;
      if ((peer.Xruns() != xruns || missedGap) && !asExpected) continue;
      done = true;
      EXPECT_EQ(view.during, before) << what << ": nothing goes while an item is drawn";
      EXPECT_EQ(view.between, before + 1) << what << ": the note goes between two items";
    }
    EXPECT_TRUE(done) << what << ": every try met an xrun or missed the gap";
  }
  engine->m_pView = oldView;
}

// A paint holds the GUI lock for as long as it draws; its drawing loop asks between two items
// drawn (with the one hold it took itself), and the messages that wait go on there, but only
// at the level of a paint that took the lock afresh, outside an editor action.
TEST_F(MidiJack, MessagesWaitingForAPaintGoOnBetweenTheItemsItDraws) {
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  struct Case {
    const char* what;
    int outerHolds;   // holds of the GUI lock taken before the paint's
    bool acting;      // inside an editor action
    int nestedHolds;  // holds of drawings nested in a drawn item
    bool delivers;
  };
  const std::vector<Case> cases = {
      {"a paint that took the lock afresh", 0, false, 0, true},
      {"a paint under another hold of the lock", 1, false, 0, false},
      {"a drawing nested in a drawn item", 0, false, 1, false},
      {"a paint inside an editor action", 0, true, 0, false},
  };
  for (const Case& c : cases) {
    bool done = false;
    for (int attempt = 0; attempt < 8 && !done; ++attempt) {
      ASSERT_TRUE(MidiDeliveryIdle(10000));
      const size_t before = rec->Count();
      const int xruns = peer.Xruns();
      std::optional<EditorActionScope> acting;
      if (c.acting) acting.emplace(engine.get());
      for (int i = 0; i < c.outerHolds; ++i) engine->LockGui();
      size_t during = 0, between = 0;
      engine->LockGui();  // the paint's
      {
        MidiPaintScope paint(engine.get());
        engine->LockGui();  // the drawing loop's
        for (int i = 0; i < c.nestedHolds; ++i) engine->LockGui();
        peer.Send({0xB0, 0x01, 0x40});
        EXPECT_TRUE(peer.WaitSent());
        EXPECT_TRUE(peer.WaitCycles(4));
        EXPECT_TRUE(MidiBytesRead(10000));
        during = rec->Count();
        engine->DeliverMidiBetweenDraws(1);
        between = rec->Count();
        for (int i = 0; i < c.nestedHolds; ++i) engine->UnlockGui();
        engine->UnlockGui();
      }
      engine->UnlockGui();
      for (int i = 0; i < c.outerHolds; ++i) engine->UnlockGui();
      acting.reset();
      ASSERT_TRUE(MidiDeliveryIdle(10000));
      const size_t after = rec->Count();
      rec->Take();
      // A cycle that ran late may have lost the message: again, unless it came as it should.
      const bool asExpected =
          during == before && between == before + (c.delivers ? 1 : 0) && after == before + 1;
      // The gap taken by a look of the delivery thread's own (see above): again.
      const bool missedGap = c.delivers && during == before && between == before && after == before + 1;
      if ((peer.Xruns() != xruns || missedGap) && !asExpected) continue;
      done = true;
      EXPECT_EQ(during, before) << c.what << ": nothing goes while the paint draws an item";
      EXPECT_EQ(between, before + (c.delivers ? 1 : 0)) << c.what << ": between two items";
      EXPECT_EQ(after, before + 1) << c.what << ": at the latest when the lock is let go";
    }
    EXPECT_TRUE(done) << c.what << ": every try met an xrun or missed the gap";
  }
}

// A box a component opens waits with the GUI lock held (a Timer's tick holds it while its
// trigger opens a Message Box): device MIDI goes on while the box waits, from the box's own
// loop, so that a note struck then sounds and its release ends it, and nothing piles up for
// the box's answer.
TEST_F(MidiJack, MessagesGoOnWhileABoxOpenedUnderTheGuiLockWaits) {
  using namespace std::chrono;
  Recorder* rec = nullptr;
  MidiIn(0, &rec);
  ASSERT_TRUE(qv::EnsureApplication());
  qv::SetMessageBoxesHeadless(false);
  bool done = false;
  for (int attempt = 0; attempt < 4 && !done; ++attempt) {
    ASSERT_TRUE(MidiDeliveryIdle(10000));
    const size_t before = rec->Count();
    const int xruns = peer.Xruns();
    const uint64_t stale = GetMidiCounters().stale;
    // While the box waits: a note struck, released once its note-on came, and the box
    // answered once the note-off came (or after 10 s).
    int step = 0;
    bool shown = false;
    const auto t0 = steady_clock::now();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      shown = true;
      if (step == 0) {
        peer.Send({0x90, 0x3C, 0x64});
        step = 1;
      } else if (step == 1 && rec->Count() >= before + 1) {
        peer.Send({0x80, 0x3C, 0x00});
        step = 2;
      } else if (step == 2 && rec->Count() >= before + 2) {
        step = 3;
      }
      if (step == 3 || steady_clock::now() - t0 > seconds(10)) box->button(QMessageBox::Ok)->click();
    });
    poll.start(5);
    size_t whileShown = 0;
    {
      GuiLockGuard tick(engine.get());
      qv::MessageBox("A tick's box", "Box", qv::MB_OK);
      whileShown = rec->Count();
    }
    poll.stop();
    ASSERT_TRUE(shown) << "no box was shown";
    ASSERT_TRUE(MidiDeliveryIdle(10000));
    auto got = rec->Take();
    if ((peer.Xruns() != xruns || GetMidiCounters().stale != stale) && whileShown != before + 2) continue;
    done = true;
    EXPECT_EQ(whileShown, before + 2) << "the note struck and released while the box waits goes while it waits";
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before].ev, MidiEvent(144, 1, 60, 100, -1));
    EXPECT_EQ(got[before + 1].ev, MidiEvent(128, 1, 60, 0, -1));
  }
  qv::SetMessageBoxesHeadless(true);
  EXPECT_TRUE(done) << "every try met an xrun or a stretched wait";
}
