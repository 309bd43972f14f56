// MIDI devices that come and go and inputs that close, against a real JACK server (dummy back
// end) and JACK peers: the "MIDI In" menu's ticks and the notes an unticked input lets go, a
// device that comes after the lists were read (offered, opened, played) and one that goes
// (shown absent, its held key let go, opened again when it comes back), a saved tick of a
// device absent at load, and the program's MIDI In menu following the devices; inputs and
// outputs taken out of the schematic (deleted, in a deleted module, their engine gone) let go of
// their notes and their devices, and undo brings them back.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/exedoc.h"
#include "app/exeview.h"
#include "app/mainframe.h"
#include "app/schematicdoc.h"
#include "app/startup.h"
#include "audio/jackdriver.h"
#include "audio/midibackend.h"
#include "audio/midicomponents.h"
#include "audio/mididevices.h"
#include "catalogue/catalogue.h"
#include "core/audiomail.h"
#include "editor/action.h"
#include "editor/actions.h"
#include "editor/schematicwnd.h"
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

// Holds a key and the sustain pedal down on `p` until both reached the recorder in one try
// without an xrun (a late cycle loses them: they are let go and sent again); `base` is the
// record count after them.
bool HoldKeyAndPedal(JackPeer& p, Recorder* rec, size_t* base) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int xruns = p.Xruns();
    const size_t before = rec->Count();
    p.Send({0x90, 0x3C, 0x64});
    p.Send({0xB0, 0x40, 0x7F});
    if (WaitCount(rec, before + 2) && p.Xruns() == xruns) {
      *base = rec->Count();
      return true;
    }
    p.Send({0x80, 0x3C, 0x00});
    p.Send({0xB0, 0x40, 0x00});
    if (!p.WaitSent() || !p.WaitCycles(3) || !MidiDeliveryIdle(10000)) return false;
  }
  return false;
}

// Until `port` of `p` has no connection left.
bool WaitLeft(JackPeer& p, const std::string& port) {
  for (int i = 0; i < 4000; ++i) {
    if (!PortConnected(p, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// An option list's saved properties: its size and the ticked options.
std::vector<uint8_t> SavedTicks(std::vector<int32_t> ticked) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    ar << 14.0f << 8.0f << int32_t(ticked.size());
    for (int32_t t : ticked) ar << t;
  }
  return f.bytes();
}

void LoadTicks(CSynth* engine, CInst* c, const std::vector<uint8_t>& bytes) {
  qv::CMemFile saved(bytes.data(), bytes.size());
  qv::CArchive ar(&saved, qv::CArchive::load);
  GuiLockGuard gui(engine);
  c->LoadProperties(ar, 115);
}

std::vector<uint8_t> SaveTicks(CInst* c) {
  qv::CMemFile f;
  {
    qv::CArchive ar(&f, qv::CArchive::store);
    c->SaveProperties(ar);
  }
  return f.bytes();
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

// All Notes Off and All Sound Off do not end the notes of a component that does not act on them
// (the voices do not): an input unticked after either lets go of the key it holds all the same.
TEST_F(MidiFollow, AnInputUntickedAfterAllNotesOffLetsGoOfItsKey) {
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
  for (int controller : {123, 120}) {
    SCOPED_TRACE("controller " + std::to_string(controller));
    bool done = false;
    for (int attempt = 0; attempt < 4 && !done; ++attempt) {
      if (!in->IsSelected(1)) {
        doc.OnCmdMsg(33201, false, nullptr, nullptr);  // "peer:out0" ticked: opens
        ASSERT_TRUE(in->IsSelected(1));
        ASSERT_TRUE(peer.WaitConnected(true));
        ASSERT_TRUE(PrimeFrom(peer));
      }
      const int xruns = peer.Xruns();
      const size_t base = rec->Count();
      peer.Send({0x92, 0x40, 0x64});                                  // held
      peer.Send({0xB2, uint8_t(controller), 0x00});                   // all notes (sound) off
      if (!WaitCount(rec, base + 2) || peer.Xruns() != xruns) {
        peer.Send({0x82, 0x40, 0x00});  // a late cycle lost them: let go, again
        ASSERT_TRUE(peer.WaitSent() && peer.WaitCycles(3) && MidiDeliveryIdle(10000));
        continue;
      }
      done = true;
      doc.OnCmdMsg(33201, false, nullptr, nullptr);  // unticked
      EXPECT_FALSE(in->IsSelected(1));
      EXPECT_EQ(ShowFrom(rec, base + 2), (std::vector<std::string>{"128/3/64/0"}))
          << "the held key is let go at the untick";
    }
    ASSERT_TRUE(done) << "every try met an xrun";
  }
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

// Whether a client of this name is on the server (asked through `p`).
bool HasClient(JackPeer& p, const std::string& name) {
  char* uuid = jack_get_uuid_for_client_name(p.client(), name.c_str());
  if (!uuid) return false;
  jack_free(uuid);
  return true;
}

// The program is one client of its server: before any MIDI port the devices are followed
// through the client that will carry the ports (under its name, without ports), or through the
// JACK audio driver's client while it is active; never through a second client of its own. A
// device that comes later is offered in each case.
TEST_F(MidiFollow, TheDevicesAreFollowedThroughTheProgramsOneClient) {
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  ASSERT_EQ(MidiInDeviceCount(), 1);
  auto options = [&] {
    GuiLockGuard gui(engine.get());
    return in->m_options;
  };
  const std::string own = "qv-" + std::to_string(getpid());
  std::vector<std::unique_ptr<JackPeer>> later;
  auto comes = [&](const std::string& name) {
    later.push_back(std::make_unique<JackPeer>());
    EXPECT_TRUE(later.back()->Open(name, 1, 0)) << later.back()->error;
    const std::string port = later.back()->OutName();
    EXPECT_TRUE(FollowUntil([&] {
      const auto o = options();
      return std::find(o.begin(), o.end(), port) != o.end();
    })) << port << " is not offered";
  };
  auto clients = [&] {
    return std::to_string(HasClient(peer, own)) + std::to_string(HasClient(peer, own + "-devices")) +
           std::to_string(HasClient(peer, "Quorvane"));
  };

  // No port open, no audio: the one client is the MIDI client, without ports.
  ASSERT_TRUE(FollowUntil([&] { return clients() == "100"; })) << clients();
  comes("first");
  EXPECT_EQ(clients(), "100");

  // JACK audio on the server: its client follows the graph, the MIDI client goes.
  std::unique_ptr<IAsioDriver> audio = CreateJackDriver(server.name());
  ASSERT_TRUE(audio->init(nullptr)) << audio->getErrorMessage();
  ASSERT_EQ(audio->start(), 0) << audio->getErrorMessage();
  EXPECT_TRUE(FollowUntil([&] { return clients() == "001"; })) << clients();
  comes("second");
  EXPECT_EQ(clients(), "001");

  // A port open: the MIDI client carries it (and follows too); still no second client of its own.
  in->ToggleOption(1);
  ASSERT_TRUE(in->IsSelected(1));
  ASSERT_TRUE(peer.WaitConnected(true));
  EXPECT_EQ(clients(), "101");
  audio->disposeBuffers();
  audio.reset();
  EXPECT_TRUE(FollowUntil([&] { return clients() == "100"; })) << clients();
  comes("third");
  EXPECT_EQ(clients(), "100");
  for (auto& p : later) p->Close();
}

// The JACK server stopped (SIGTERM) while a peer holds a note: the input lets go of it at once;
// the server started again and JACK audio started on it, the ticked input opens again and plays.
TEST_F(MidiFollow, AServerThatGoesLetsGoOfHeldNotesAndTheInputsComeBackWithIt) {
  Recorder* rec = AddOwn<Recorder>(0);
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  Link(in, 0, rec, 0);
  ASSERT_EQ(MidiInDeviceCount(), 1);
  in->ToggleOption(1);
  ASSERT_TRUE(in->IsSelected(1));
  ASSERT_TRUE(peer.WaitConnected(true));
  ASSERT_TRUE(PrimeFrom(peer));
  size_t base = 0;
  bool held = false;
  for (int attempt = 0; attempt < 4 && !held; ++attempt) {
    const int xruns = peer.Xruns();
    base = rec->Count();
    peer.Send({0x90, 0x3C, 0x64});
    held = WaitCount(rec, base + 1) && peer.Xruns() == xruns;
    if (!held) {
      peer.Send({0x80, 0x3C, 0x00});
      ASSERT_TRUE(peer.WaitSent() && MidiDeliveryIdle(10000));
    }
  }
  ASSERT_TRUE(held) << "every try met an xrun";
  base = rec->Count();
  server.Stop();
  EXPECT_TRUE(FollowUntil([&] { return rec->Count() >= base + 1; })) << "the held note is not let go";
  EXPECT_EQ(ShowFrom(rec, base), std::vector<std::string>{"128/1/60/0"});
  EXPECT_TRUE(in->IsSelected(1)) << "the tick stays";
  EXPECT_FALSE(IsMidiInDeviceOpen(0));
  peer.Close();

  ASSERT_TRUE(server.Restart()) << server.why;
  ASSERT_TRUE(peer.Open("peer", 1, 1)) << peer.error;
  std::unique_ptr<IAsioDriver> audio = CreateJackDriver(server.name());
  ASSERT_TRUE(audio->init(nullptr)) << audio->getErrorMessage();
  ASSERT_EQ(audio->start(), 0) << audio->getErrorMessage();
  EXPECT_TRUE(FollowUntil([&] { return IsMidiInDeviceOpen(0); })) << "the ticked input does not open again";
  EXPECT_TRUE(peer.WaitConnected(true));
  EXPECT_TRUE(PrimeFrom(peer)) << "nothing comes from the input on the new server";
  EXPECT_TRUE(in->IsSelected(1));
  audio->disposeBuffers();
}

// A selection saved with a device that is not there at load keeps the device's slot: the
// option stays ticked (shown absent) and is saved as it was loaded; the device that comes to
// fill the slot is opened and plays.
TEST_F(MidiFollow, ASavedSelectionOfAnAbsentDeviceIsKeptAndOpensWhenItComes) {
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  Recorder* rec = AddOwn<Recorder>(0);
  Link(in, 0, rec, 0);
  // Options 1 (the peer, present) and 3 (device 2: not there) ticked.
  const std::vector<uint8_t> bytes = SavedTicks({1, 3});
  LoadTicks(engine.get(), in, bytes);
  EXPECT_TRUE(in->IsSelected(1));
  EXPECT_TRUE(in->IsSelected(3)) << "the absent device's tick is kept";
  EXPECT_EQ(MidiInDeviceCount(), 3);
  EXPECT_EQ(in->m_options, (std::vector<std::string>{"PC Keyboard", peer.OutName(), "<absent device>",
                                                     "<absent device>"}));
  EXPECT_EQ(CInstXMidiIn::HolderOf(engine.get(), 3), in);
  EXPECT_EQ(SaveTicks(in), bytes) << "saved as it was loaded";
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

// A MIDI In taken out of the schematic while a key and the pedal are held down on its device
// (deleted, or its module deleted): the key and the pedal are let go through it at once and the
// device is closed, its port leaving the peer's; undo ticks it and connects the device again and
// it plays; redo lets go again. Moved into a module by Make Module, it lets go too, and its copy
// in the module takes the tick and the device and plays (undo and redo hand them back and forth).
TEST_F(MidiFollow, AnInputTakenOutOfTheSchematicLetsGoOfItsNotesAndItsDevice) {
  enum Kind { kDeleted, kModuleDeleted, kMadeModule };
  const struct {
    Kind kind;
    const char* what;
  } cases[] = {{kDeleted, "deleted"}, {kModuleDeleted, "its module deleted"}, {kMadeModule, "Make Module"}};
  auto copyIn = [&](CInst* c) -> CInst* {
    auto* m = dynamic_cast<CInstCustom*>(c);
    if (m)
      for (CInst* k : m->Contents().m_children)
        if (k->GetTypeId() == 144) return k;
    return nullptr;
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto w = std::make_unique<CSchematicWnd>();
    w->Modifier().SetSynth(engine.get());
    engine->m_pCurrentModule = root;
    CInstCustom* holder = root;
    if (k.kind == kModuleDeleted) {
      holder = dynamic_cast<CInstCustom*>(Add(1));
      ASSERT_NE(holder, nullptr);
    }
    CInstXMidiIn* in = nullptr;
    Recorder* rec = nullptr;
    {
      GuiLockGuard gui(engine.get());
      in = static_cast<CInstXMidiIn*>(holder->CreateChildByType(engine.get(), holder, 144, 4, 4));
      ASSERT_NE(in, nullptr);
      holder->Contents().AddComponent(in);
      rec = new Recorder(holder);
      holder->Contents().AddComponent(rec);
      ASSERT_NE(holder->AddLink(in, rec, 0, 0), nullptr);
    }
    in->ToggleOption(1);
    ASSERT_TRUE(in->IsSelected(1));
    ASSERT_TRUE(peer.WaitConnected(true));
    ASSERT_TRUE(PrimeFrom(peer));
    CInst* target = holder == root ? static_cast<CInst*>(in) : holder;
    CInst* made = nullptr;  // the module Make Module made
    auto remove = [&](bool redo) {
      size_t base = 0;
      if (!HoldKeyAndPedal(peer, rec, &base)) return false;
      if (redo) {
        w->RedoLast();
      } else {
        w->Modifier().ClearSelection();
        w->Modifier().Select(target);
        if (k.kind == kMadeModule) {
          const std::vector<CInst*> before = root->Contents().m_children;
          w->DoAction(new ActmakeModule(&w->Modifier()));
          for (CInst* c : root->Contents().m_children)
            if (c->IsModule() && std::find(before.begin(), before.end(), c) == before.end()) made = c;
        } else {
          w->DoAction(new ActDeleteSelected(&w->Modifier()));
        }
      }
      EXPECT_EQ(ShowFrom(rec, base), (std::vector<std::string>{"128/1/60/0", "176/1/64/0"}))
          << "the held key and the pedal are let go at once";
      if (k.kind == kMadeModule) {
        auto* copy = static_cast<CInstXMidiIn*>(copyIn(made));
        EXPECT_TRUE(copy && copy->IsSelected(1)) << "the copy in the module has the tick";
        EXPECT_EQ(CInstXMidiIn::HolderOf(engine.get(), 1), copy);
        EXPECT_TRUE(peer.WaitConnected(true));
        EXPECT_TRUE(PrimeFrom(peer)) << "the copy plays";
        return true;
      }
      EXPECT_TRUE(WaitLeft(peer, peer.OutName())) << "the device's port left the peer's";
      EXPECT_FALSE(IsMidiInDeviceOpen(0));
      // The key's own release reaches nothing.
      peer.Send({0x80, 0x3C, 0x00});
      peer.Send({0xB0, 0x40, 0x00});
      EXPECT_TRUE(peer.WaitSent());
      EXPECT_TRUE(peer.WaitCycles(4));
      EXPECT_TRUE(MidiDeliveryIdle(10000));
      EXPECT_EQ(rec->Count(), base + 2);
      return true;
    };
    ASSERT_TRUE(remove(false)) << "every try met an xrun";
    w->UndoLast();
    EXPECT_TRUE(in->IsSelected(1)) << "the tick stays";
    EXPECT_EQ(CInstXMidiIn::HolderOf(engine.get(), 1), in);
    ASSERT_TRUE(peer.WaitConnected(true)) << "undo connects the device again";
    ASSERT_TRUE(PrimeFrom(peer)) << "and it plays";
    ASSERT_TRUE(remove(true)) << "every try met an xrun";
    w->UndoLast();
    ASSERT_TRUE(peer.WaitConnected(true));
    ASSERT_TRUE(PrimeFrom(peer));
    if (k.kind == kMadeModule) {
      EXPECT_EQ(CInstXMidiIn::HolderOf(engine.get(), 1), in);
      target = in;
    }
    // Out of the schematic for the next case (the device closes with the MIDI In).
    w->Modifier().ClearSelection();
    w->Modifier().Select(target);
    w->DoAction(new ActDeleteSelected(&w->Modifier()));
    ASSERT_TRUE(WaitLeft(peer, peer.OutName()));
    ReleaseUndoStack(w.get());
  }
}

// A MIDI Out unticked closes its device, its port leaving the peer's input; ticked again it is
// connected and sends. Deleted in the editor it closes too, and undo connects it again.
TEST_F(MidiFollow, AnOutputUntickedOrDeletedLeavesItsPeer) {
  auto* out = static_cast<CInstXMidiOut*>(Add(330));
  out->ToggleOption(0);
  ASSERT_TRUE(out->IsSelected(0));
  ASSERT_TRUE(peer.WaitConnected(false));
  out->ToggleOption(0);
  EXPECT_FALSE(out->IsSelected(0));
  EXPECT_TRUE(WaitLeft(peer, peer.InName())) << "the closed output's port left the peer's";
  EXPECT_FALSE(IsMidiOutDeviceOpen(0));
  out->ToggleOption(0);
  ASSERT_TRUE(peer.WaitConnected(false));
  EXPECT_TRUE(SendMidiOutShortMessage(0, 0x90, 0, 60, 100));
  EXPECT_TRUE(peer.WaitReceived(1)) << "ticked again, it sends";

  CSchematicWnd w;
  w.Modifier().SetSynth(engine.get());
  engine->m_pCurrentModule = root;
  w.Modifier().Select(out);
  w.DoAction(new ActDeleteSelected(&w.Modifier()));
  EXPECT_TRUE(WaitLeft(peer, peer.InName())) << "the deleted output's port left the peer's";
  EXPECT_FALSE(IsMidiOutDeviceOpen(0));
  w.UndoLast();
  EXPECT_TRUE(out->IsSelected(0));
  EXPECT_TRUE(peer.WaitConnected(false)) << "undo connects it again";
  ReleaseUndoStack(&w);
}

// The devices a MIDI In and a MIDI Out hold close when their engine goes (the program ends):
// their ports leave the peer's.
TEST_F(MidiFollow, DevicesCloseWhenTheirEngineGoes) {
  auto other = std::make_unique<CSynth>();
  CInstCustom* top = other->m_pRootModule;
  CInstXMidiIn* in = nullptr;
  CInstXMidiOut* out = nullptr;
  {
    GuiLockGuard gui(other.get());
    in = static_cast<CInstXMidiIn*>(top->CreateChildByType(other.get(), top, 144, 4, 4));
    out = static_cast<CInstXMidiOut*>(top->CreateChildByType(other.get(), top, 330, 4, 24));
    ASSERT_TRUE(in && out);
    top->Contents().AddComponent(in);
    top->Contents().AddComponent(out);
  }
  in->ToggleOption(1);
  out->ToggleOption(0);
  ASSERT_TRUE(peer.WaitConnected(true));
  ASSERT_TRUE(peer.WaitConnected(false));
  other.reset();
  EXPECT_TRUE(WaitLeft(peer, peer.OutName())) << "the input's port left the peer's";
  EXPECT_TRUE(WaitLeft(peer, peer.InName())) << "the output's port left the peer's";
  EXPECT_FALSE(IsMidiInDeviceOpen(0));
  EXPECT_FALSE(IsMidiOutDeviceOpen(0));
}

// A saved tick of an output device that is not there at load keeps the device's slot: the
// option stays ticked (shown absent) and is saved as it was loaded; the device that comes to
// fill the slot is opened and receives what is sent.
TEST_F(MidiFollow, ASavedTickOfAnAbsentOutputIsKeptAndOpensWhenItComes) {
  auto* out = static_cast<CInstXMidiOut*>(Add(330));
  // Options 0 (the peer, present) and 2 (device 2: not there) ticked.
  const std::vector<uint8_t> bytes = SavedTicks({0, 2});
  LoadTicks(engine.get(), out, bytes);
  EXPECT_TRUE(out->IsSelected(0));
  EXPECT_TRUE(out->IsSelected(2)) << "the absent device's tick is kept";
  EXPECT_EQ(MidiOutDeviceCount(), 3);
  EXPECT_EQ(out->m_options, (std::vector<std::string>{peer.InName(), "<absent device>", "<absent device>"}));
  EXPECT_EQ(SaveTicks(out), bytes) << "saved as it was loaded";
  ASSERT_TRUE(peer.WaitConnected(false));

  JackPeer first, second;
  ASSERT_TRUE(first.Open("first", 0, 1)) << first.error;
  ASSERT_TRUE(FollowUntil([&] { return out->m_options[1] == first.InName(); }));
  ASSERT_TRUE(second.Open("second", 0, 1)) << second.error;
  ASSERT_TRUE(FollowUntil([&] { return out->m_options[2] == second.InName() && IsMidiOutDeviceOpen(2); }))
      << "the device that came to the kept slot is not opened";
  EXPECT_FALSE(IsMidiOutDeviceOpen(1));
  EXPECT_TRUE(out->IsSelected(2));
  ASSERT_TRUE(second.WaitConnected(false));
  EXPECT_TRUE(SendMidiOutShortMessage(2, 0x90, 0, 60, 100));
  EXPECT_TRUE(second.WaitReceived(1));
  second.Close();
  first.Close();
}

// A device that goes and comes back under its name before the lists are read again (the main
// thread busy meanwhile, as on a loaded machine): the lists never show it gone, but its old
// port took the connection with it; the next reading connects the new port again, for an
// input and an output. A port of the device left unconnected by someone else stays so.
TEST_F(MidiFollow, ADeviceGoneAndBackBetweenTwoReadingsIsConnectedAgain) {
  Recorder* rec = AddOwn<Recorder>(0);
  auto* in = static_cast<CInstXMidiIn*>(Add(144));
  Link(in, 0, rec, 0);
  auto* out = static_cast<CInstXMidiOut*>(Add(330));
  auto late = std::make_unique<JackPeer>();
  ASSERT_TRUE(late->Open("late", 1, 1)) << late->error;
  const std::string outName = late->OutName(), inName = late->InName();
  ASSERT_TRUE(FollowUntil([&] { return MidiInDeviceCount() == 2 && MidiOutDeviceCount() == 2; }));
  in->ToggleOption(2);
  out->ToggleOption(1);
  ASSERT_TRUE(in->IsSelected(2) && out->IsSelected(1));
  ASSERT_TRUE(late->WaitConnected(true));
  ASSERT_TRUE(late->WaitConnected(false));

  late->Close();
  late = std::make_unique<JackPeer>();
  ASSERT_TRUE(late->Open("late", 1, 1)) << late->error;
  ASSERT_EQ(late->OutName(), outName);
  ASSERT_EQ(late->InName(), inName);
  ASSERT_TRUE(FollowUntil([&] { return PortConnected(*late, outName) && PortConnected(*late, inName); }))
      << "the device back under its name is not connected again";
  EXPECT_TRUE(IsMidiInDeviceOpen(1));
  EXPECT_TRUE(IsMidiOutDeviceOpen(1));
  ASSERT_TRUE(PrimeFrom(*late));
  EXPECT_TRUE(SendMidiOutShortMessage(1, 0x90, 0, 60, 100));
  EXPECT_TRUE(late->WaitReceived(1)) << "the output sends to the device back";

  // The same port disconnected by a patchbay: the readings after the next change leave it so.
  jack_port_t* port = jack_port_by_name(late->client(), outName.c_str());
  ASSERT_TRUE(port);
  if (const char** ends = jack_port_get_all_connections(late->client(), port)) {
    for (const char** e = ends; *e; ++e) jack_disconnect(late->client(), outName.c_str(), *e);
    jack_free(ends);
  }
  ASSERT_TRUE(WaitLeft(*late, outName));
  JackPeer other;
  ASSERT_TRUE(other.Open("other", 1, 0)) << other.error;
  ASSERT_TRUE(FollowUntil([&] { return MidiInDeviceCount() == 3; }));
  for (int i = 0; i < 40; ++i) FollowMidiDevices();
  EXPECT_FALSE(PortConnected(*late, outName)) << "a disconnection of the same port was undone";
  other.Close();
}
