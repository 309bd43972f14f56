// MIDI devices that come and go and inputs that close, against a real JACK server (dummy back
// end) and JACK peers: the "MIDI In" menu's ticks and the notes an unticked input lets go, a
// device that comes after the lists were read (offered, opened, played) and one that goes
// (shown absent, its held key let go, opened again when it comes back), a saved tick of a
// device absent at load, and the program's MIDI In menu following the devices.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/exedoc.h"
#include "app/exeview.h"
#include "app/mainframe.h"
#include "app/schematicdoc.h"
#include "app/startup.h"
#include "audio/midibackend.h"
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "catalogue/catalogue.h"
#include "core/audiomail.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "modules/instcustom.h"
#include "platform/archive.h"
#include "platform/mainloop.h"
#include "platform/window.h"

using namespace miditest;

namespace {

// A private server and a peer with one MIDI output and one MIDI input, and an engine.
class MidiFollow : public EngineFixture {
 protected:
  void SetUp() override {
    ShutdownMidiDevices();
    ResetMidiDeviceLists();
    ASSERT_TRUE(server.Start()) << "jackd did not start: " << server.why;
    ASSERT_TRUE(peer.Open("peer", 1, 1)) << peer.error;
    EngineFixture::SetUp();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    ShutdownMidiDevices();
    ResetMidiDeviceLists();
    peer.Close();
    server.Stop();
  }
  JackServer server;
  JackPeer peer;
};

std::string Show(const Got& g) {
  if (!g.bytes.empty()) return "sysex " + std::to_string(g.bytes.size());
  return std::to_string(g.ev.status) + "/" + std::to_string(g.ev.channel) + "/" + std::to_string(g.ev.data1) + "/" +
         std::to_string(g.ev.data2);
}

// Whether a peer's port has a connection now (our input port connects to a peer's output).
bool PortConnected(JackPeer& p, const std::string& port) {
  jack_port_t* j = jack_port_by_name(p.client(), port.c_str());
  return j && jack_port_connected(j) > 0;
}

// Runs the main thread's posted work (the device lists' follow-ups among it) and its timer's
// reading again (no event loop runs here) until `done`, for 20 s at most.
bool FollowUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    audiomail::RunPosted();
    if (i % 20 == 19) FollowMidiDevices();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A controller message from `p` until one is delivered (the connection carries events), then
// until delivery is idle.
bool PrimeFrom(JackPeer& p) {
  const uint64_t before = GetMidiCounters().delivered;
  for (int i = 0; i < 1500 && GetMidiCounters().delivered == before; ++i) {
    p.Send({0xF6, 0xBF, 0x78, 0x00});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (GetMidiCounters().delivered == before) return false;
  return p.WaitSent() && p.WaitCycles(3) && MidiDeliveryIdle(10000);
}

bool WaitCount(Recorder* rec, size_t n) {
  for (int i = 0; i < 6000 && rec->Count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return rec->Count() >= n;
}

std::vector<std::string> ShowFrom(Recorder* rec, size_t from) {
  std::vector<std::string> out;
  auto got = rec->Take();
  for (size_t i = from; i < got.size(); ++i) out.push_back(Show(got[i]));
  return out;
}

}  // namespace

// The program's "MIDI In" menu on its MIDI In: an open input shows ticked; a click on it
// unticks it, lets go of the keys and the pedal it holds down (a note-off and a sustain-off at
// once, a key already released gets none) and closes it, its port leaving the peer's; a click
// again connects it and it plays.
TEST_F(MidiFollow, AnInputUntickedFromTheMenuLetsGoOfItsNotesAndLeavesItsPeer) {
  CEXEDoc doc;
  CSynth* s = doc.Synth();
  CInstCustom* top = s->m_pRootModule;
  CInstXMidiIn* in = nullptr;
  Recorder* rec = nullptr;
  {
    GuiLockGuard gui(s);
    in = static_cast<CInstXMidiIn*>(top->CreateChildByType(s, top, 144, 4, 4));
    ASSERT_NE(in, nullptr);
    top->Contents().AddComponent(in);
    rec = new Recorder(top);
    top->Contents().AddComponent(rec);
    ASSERT_NE(top->AddLink(in, rec, 0, 0), nullptr);
  }
  doc.m_pMidiIn = in;
  auto ticked = [&](int id) {
    bool checked = false, enabled = false;
    doc.OnCmdMsg(id, true, &checked, &enabled);
    return checked;
  };
  EXPECT_FALSE(ticked(33201));
  doc.OnCmdMsg(33201, false, nullptr, nullptr);  // "peer:out0" clicked: opens
  ASSERT_TRUE(in->IsSelected(1));
  EXPECT_TRUE(ticked(33201)) << "an open input shows ticked";
  EXPECT_FALSE(ticked(33200)) << "PC Keyboard is not ticked";
  ASSERT_TRUE(peer.WaitConnected(true));
  ASSERT_TRUE(PrimeFrom(peer));

  bool done = false;
  for (int attempt = 0; attempt < 4 && !done; ++attempt) {
    if (!in->IsSelected(1)) {
      doc.OnCmdMsg(33201, false, nullptr, nullptr);
      ASSERT_TRUE(peer.WaitConnected(true));
      ASSERT_TRUE(PrimeFrom(peer));
    }
    const int xruns = peer.Xruns();
    const size_t base = rec->Count();
    peer.Send({0x90, 0x3C, 0x64});  // held
    peer.Send({0xB0, 0x40, 0x7F});  // pedal down
    peer.Send({0x91, 0x3E, 0x64});  // struck and released
    peer.Send({0x81, 0x3E, 0x00});
    if (!WaitCount(rec, base + 4) || peer.Xruns() != xruns) continue;  // a late cycle lost them: again
    done = true;
    doc.OnCmdMsg(33201, false, nullptr, nullptr);  // clicked again: closes
    EXPECT_FALSE(in->IsSelected(1));
    EXPECT_FALSE(ticked(33201));
    EXPECT_EQ(ShowFrom(rec, base + 4), (std::vector<std::string>{"128/1/60/0", "176/1/64/0"}))
        << "the held key and the pedal are let go at the untick";
    bool left = false;
    for (int i = 0; i < 2000 && !(left = !PortConnected(peer, peer.OutName())); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(left) << "the closed input's port left the peer's";
    EXPECT_FALSE(IsMidiInDeviceOpen(0));
    // The peer's later note-off reaches nothing (the note has ended already).
    peer.Send({0x80, 0x3C, 0x00});
    EXPECT_TRUE(peer.WaitSent());
    EXPECT_TRUE(peer.WaitCycles(4));
    ASSERT_TRUE(MidiDeliveryIdle(10000));
    EXPECT_EQ(rec->Count(), base + 6);
  }
  ASSERT_TRUE(done) << "every try met an xrun";

  // Ticked again: connected by name, it plays.
  doc.OnCmdMsg(33201, false, nullptr, nullptr);
  EXPECT_TRUE(ticked(33201));
  ASSERT_TRUE(peer.WaitConnected(true));
  ASSERT_TRUE(PrimeFrom(peer));
  EXPECT_TRUE(IsMidiInDeviceOpen(0));
}

// A JACK MIDI program that comes after the lists were read is offered (in the MIDI In's
// options and MIDI In Devices) and, ticked, plays; when it goes, the key it held is let go and
// it stays listed, ticked, as absent; when it comes back it is opened again and plays.
TEST_F(MidiFollow, ADeviceThatComesIsOfferedAndOneThatGoesStaysTickedAsAbsent) {
  Recorder* rec = AddOwn<Recorder>(0);
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  Link(in, 0, rec, 0);
  CInst* devs = Add(514);
  ASSERT_EQ(MidiInDeviceCount(), 1);
  auto options = [&] {
    GuiLockGuard gui(engine.get());
    return in->m_options;
  };
  auto names = [&] {
    GuiLockGuard gui(engine.get());
    return *devs->R2L_GetStringArray(0, 1);
  };
  auto late = std::make_unique<JackPeer>();
  ASSERT_TRUE(late->Open("late", 1, 0)) << late->error;
  const std::string name = late->OutName();
  ASSERT_TRUE(FollowUntil([&] { return options().size() == 3; })) << "the new device is not offered";
  EXPECT_EQ(options(), (std::vector<std::string>{"PC Keyboard", peer.OutName(), name}));
  EXPECT_EQ(names(), (CStringArray{"PC Keyboard", peer.OutName(), name}));
  in->ToggleOption(2);
  ASSERT_TRUE(in->IsSelected(2));
  ASSERT_TRUE(late->WaitConnected(true));
  ASSERT_TRUE(PrimeFrom(*late));

  // A key held while the device goes is let go.
  bool done = false;
  for (int attempt = 0; attempt < 4 && !done; ++attempt) {
    const int xruns = late->Xruns();
    const size_t base = rec->Count();
    late->Send({0x90, 0x3C, 0x64});
    if (!WaitCount(rec, base + 1) || late->Xruns() != xruns) {
      late->Send({0x80, 0x3C, 0x00});
      ASSERT_TRUE(late->WaitSent());
      ASSERT_TRUE(MidiDeliveryIdle(10000));
      continue;
    }
    done = true;
    late->Close();
    ASSERT_TRUE(FollowUntil([&] { return options().size() == 3 && options()[2] == name + " (absent)"; }))
        << "the device that went is not shown absent";
    EXPECT_EQ(ShowFrom(rec, base + 1), std::vector<std::string>{"128/1/60/0"}) << "the held key is let go";
    EXPECT_TRUE(in->IsSelected(2)) << "an absent device stays ticked";
    EXPECT_FALSE(IsMidiInDeviceOpen(1));
    EXPECT_EQ(names()[2], name + " (absent)");
    GuiLockGuard gui(engine.get());
    EXPECT_EQ(devs->R2L_GetIntArray(0, 2)->at(2), 0);
  }
  ASSERT_TRUE(done) << "every try met an xrun";

  // Back under the same name: opened again, connected, it plays.
  late = std::make_unique<JackPeer>();
  ASSERT_TRUE(late->Open("late", 1, 0)) << late->error;
  ASSERT_TRUE(FollowUntil([&] { return options()[2] == name && IsMidiInDeviceOpen(1); }))
      << "the device that came back is not opened";
  ASSERT_TRUE(late->WaitConnected(true));
  ASSERT_TRUE(PrimeFrom(*late));
  EXPECT_TRUE(in->IsSelected(2));
  late->Close();
  ASSERT_TRUE(FollowUntil([&] { return options()[2] == name + " (absent)"; }));
}

// A selection saved with a device that is not there at load keeps the device's slot: the
// option stays ticked (shown absent) and is saved as it was loaded; the device that comes to
// fill the slot is opened and plays.
TEST_F(MidiFollow, ASavedSelectionOfAnAbsentDeviceIsKeptAndOpensWhenItComes) {
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  Recorder* rec = AddOwn<Recorder>(0);
  Link(in, 0, rec, 0);
  auto record = [](float w, float h, std::vector<int32_t> ticked) {
    qv::CMemFile f;
    {
      qv::CArchive ar(&f, qv::CArchive::store);
      ar << w << h << int32_t(ticked.size());
      for (int32_t t : ticked) ar << t;
    }
    return f.bytes();
  };
  // Options 1 (the peer, present) and 3 (device 2: not there) ticked.
  const std::vector<uint8_t> bytes = record(14.0f, 8.0f, {1, 3});
  qv::CMemFile saved(bytes.data(), bytes.size());
  {
    qv::CArchive ar(&saved, qv::CArchive::load);
    GuiLockGuard gui(engine.get());
    in->LoadProperties(ar, 115);
  }
  EXPECT_TRUE(in->IsSelected(1));
  EXPECT_TRUE(in->IsSelected(3)) << "the absent device's tick is kept";
  EXPECT_EQ(MidiInDeviceCount(), 3);
  EXPECT_EQ(in->m_options, (std::vector<std::string>{"PC Keyboard", peer.OutName(), "<absent device>",
                                                     "<absent device>"}));
  EXPECT_EQ(CInstXMidiIn::HolderOf(engine.get(), 3), in);
  qv::CMemFile again;
  {
    qv::CArchive ar(&again, qv::CArchive::store);
    in->SaveProperties(ar);
  }
  EXPECT_EQ(again.bytes(), bytes) << "saved as it was loaded";
  ASSERT_TRUE(peer.WaitConnected(true));

  // Two programs come: the first fills slot 1, the second slot 2, which the MIDI In holds.
  JackPeer first, second;
  ASSERT_TRUE(first.Open("first", 1, 0)) << first.error;
  ASSERT_TRUE(FollowUntil([&] { return in->m_options[2] == first.OutName(); }));
  ASSERT_TRUE(second.Open("second", 1, 0)) << second.error;
  ASSERT_TRUE(FollowUntil([&] { return in->m_options[3] == second.OutName() && IsMidiInDeviceOpen(2); }))
      << "the device that came to the kept slot is not opened";
  EXPECT_FALSE(IsMidiInDeviceOpen(1));
  EXPECT_TRUE(in->IsSelected(3));
  ASSERT_TRUE(second.WaitConnected(true));
  ASSERT_TRUE(PrimeFrom(second));
  second.Close();
  first.Close();
}

// The program's "MIDI In" menu offers a device that comes after the schematic was loaded, and
// shows one that went as absent.
TEST_F(MidiFollow, TheProgramsMidiInMenuFollowsTheDevices) {
  std::vector<uint8_t> bytes;
  {
    std::unique_ptr<CInstCustom> root(NewRootModule(nullptr));
    CInst* midi = root->CreateChildByType(nullptr, root.get(), 144, 4, 4);
    ASSERT_NE(midi, nullptr);
    root->Contents().AddComponent(midi);
    ExportedAppHeader h;
    h.windowWidth = 300;
    h.windowHeight = 200;
    qv::CMemFile out;
    SaveSchematicStream(out, nullptr, root.get(), h, false);
    bytes = out.bytes();
  }
  CEXEDoc doc;
  CMainFrame frame(300, 200, false, 0);
  frame.Create();
  CEXEView view(&doc, &frame);
  view.Create();
  view.OnInitialUpdate();
  auto file = std::make_shared<qv::CMemFile>();
  file->Write(bytes.data(), bytes.size());
  AppStartup().packageFile = file;
  view.RunLoadNow();
  ASSERT_NE(doc.m_pMidiIn, nullptr);
  auto items = [&] {
    std::vector<std::string> v;
    auto bar = frame.Wnd()->MenuBar();
    if (!bar) return v;
    for (size_t i = 0; i < bar->Items().size(); ++i) {
      if (bar->Items()[i].text != "MIDI &In") continue;
      if (auto sub = bar->SubMenu(i))
        for (const auto& it : sub->Items()) v.push_back(it.text);
    }
    return v;
  };
  ASSERT_EQ(items(), (std::vector<std::string>{"PC Keyboard", peer.OutName()}));
  auto follow = [&](const std::function<bool()>& done) {
    return FollowUntil([&] {
      qv::ProcessEvents(0);
      return done();
    });
  };
  auto late = std::make_unique<JackPeer>();
  ASSERT_TRUE(late->Open("late", 1, 0)) << late->error;
  const std::string name = late->OutName();
  EXPECT_TRUE(follow([&] { return items().size() == 3 && items()[2] == name; })) << "the menu offers the new device";
  late->Close();
  EXPECT_TRUE(follow([&] { return items().size() == 3 && items()[2] == name + " (absent)"; }))
      << "the menu shows the device that went as absent";
}
