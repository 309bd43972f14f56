// Audio device components: the device list (DirectSound names, then ASIO drivers), Audio
// Select against a private JACK dummy server, Set Sample Rate's clamp and trigger, Debug.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "audio/asiohost.h"
#include "audio/audiodevs.h"
#include "core/factory.h"
#include "audio/audioout.h"
#include "audio/defaultaudio.h"
#include "audio/dsound.h"
#include "audio/jackdriver.h"
#include "core/audiodriver.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "rect_view.h"
#include "platform/settings.h"

namespace {

using miditest::Recorder;
using miditest::Source;

class AudioDevs : public miditest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    CInstAudioDevices::ForgetDeviceList();
  }
  void TearDown() override {
    if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
    EngineFixture::TearDown();
    server.Stop();
    AsioDriverList::Rebuild();
    CInstAudioDevices::ForgetDeviceList();
  }
  miditest::JackServer server;
};

TEST_F(AudioDevs, ListsDirectSoundThenAsioAndSelectsByIndex) {
  ASSERT_TRUE(server.Start()) << server.why;
  AsioDriverList::RemoveSource("test");
  InstallJackDrivers();
  AsioDriverList::Rebuild();
  auto* ds = dynamic_cast<CInstDirectSoundOut*>(Add(169));
  auto* asio = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(ds, nullptr);
  ASSERT_NE(asio, nullptr);
  auto* devs = dynamic_cast<CInstAudioDevices*>(Add(545));
  auto* sel = dynamic_cast<CInstAudioSelect*>(Add(546));
  auto* panel = dynamic_cast<CInstASIOPanel*>(Add(1004));
  ASSERT_NE(devs, nullptr);
  ASSERT_NE(sel, nullptr);
  ASSERT_NE(panel, nullptr);
  std::vector<std::string> expect, drivers;
  CDXLMain::ListOutputDevices(expect);
  const int dsCount = int(expect.size());
  FillAsioDriverNames(drivers);
  ASSERT_FALSE(drivers.empty());
  EXPECT_EQ(drivers[0], "JACK (" + server.name() + ")");
  expect.insert(expect.end(), drivers.begin(), drivers.end());
  EXPECT_EQ(devs->R2L_GetInt(0, 0), int(expect.size()));
  ASSERT_NE(devs->R2L_GetStringArray(0, 1), nullptr);
  EXPECT_EQ(*devs->R2L_GetStringArray(0, 1), expect);
  EXPECT_EQ(CInstAudioDevices::DirectSoundCount(), dsCount);

  Source* index = AddOwn<Source>(static_cast<int>(ConnType::Int));
  Link(index, 0, sel, 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), -1);
  EXPECT_FALSE(panel->R2L_GetBoolean(0, 0));
  // The first ASIO driver sits after the DirectSound names.
  index->value = dsCount;
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(CSynth::s_driverState.load(), 2);
  EXPECT_EQ(asio->GetSelectedIndex(), 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), dsCount);
  EXPECT_TRUE(panel->R2L_GetBoolean(0, 0));
  // -1 deselects whatever is selected.
  index->value = -1;
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(CSynth::s_driverState.load(), 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), -1);
  // The index of the running device switches it off.
  index->value = dsCount;
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), dsCount);
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), -1);
  EXPECT_EQ(CSynth::s_driverState.load(), 0);
}

// One ALSA device (a file PCM as "default") and two JACK servers (the default one and one
// named in the "JACK Servers" setting): three names in that order; Audio Select 2 runs the
// second server, -1 stops it.
TEST_F(AudioDevs, OneAlsaDeviceAndTwoJackServers) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-one-alsa-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream c(dir / "asound.conf");
    c << "pcm.null { type null }\n";
    c << "pcm.!default { type file slave.pcm \"null\" file \"" << (dir / "out.raw").string()
      << "\" format \"raw\" hint { show on description \"Test default\" } }\n";
  }
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  snd_config_update_free_global();
  CDirectSound::Terminate();
  CDirectSound::Initialize();
  miditest::JackServer second;
  ASSERT_TRUE(second.Start()) << second.why;
  const std::string secondName = second.name();
  ASSERT_TRUE(server.Start()) << server.why;  // the last started is JACK_DEFAULT_SERVER
  ASSERT_TRUE(qv::UserProductKey().WriteString("JACK Servers", secondName));
  struct Forget {
    ~Forget() { qv::UserProductKey().DeleteValue("JACK Servers"); }
  } forget;  // also when an assertion ends the test early
  AsioDriverList::RemoveSource("test");
  InstallJackDrivers();
  AsioDriverList::Rebuild();
  CInstAudioDevices::ForgetDeviceList();
  auto* ds = dynamic_cast<CInstDirectSoundOut*>(Add(169));
  auto* asio = dynamic_cast<CInstAsioOut*>(Add(160));
  auto* devs = dynamic_cast<CInstAudioDevices*>(Add(545));
  auto* sel = dynamic_cast<CInstAudioSelect*>(Add(546));
  ASSERT_TRUE(ds && asio && devs && sel);
  ASSERT_NE(devs->R2L_GetStringArray(0, 1), nullptr);
  const std::vector<std::string> names = *devs->R2L_GetStringArray(0, 1);
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "Test default");
  EXPECT_EQ(names[1], "JACK (" + server.name() + ")");
  EXPECT_EQ(names[2], "JACK (" + secondName + ")");
  EXPECT_EQ(CInstAudioDevices::DirectSoundCount(), 1);
  Source* index = AddOwn<Source>(static_cast<int>(ConnType::Int));
  Link(index, 0, sel, 0);
  index->value = 2;
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(CSynth::s_driverState.load(), 2);
  EXPECT_EQ(asio->GetSelectedIndex(), 1);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), 2);
  const JackServerProbe probe = ProbeJackServer(secondName);
  EXPECT_TRUE(probe.running);
  index->value = -1;
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(CSynth::s_driverState.load(), 0);
  EXPECT_EQ(sel->R2L_GetInt(0, 0), -1);
  // The ALSA device chosen, then its index again switches it off: the Direct Sound Out's
  // option list, which showed it chosen, is repainted.
  RectView view;
  index->value = 0;
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  EXPECT_EQ(CSynth::s_driverState.load(), 1);
  EXPECT_EQ(ds->GetSelectedIndex(), 0);
  engine->m_pView = &view;
  sel->L2R_TriggerId(sel->NewChangeId(), 0);
  engine->m_pView = nullptr;
  EXPECT_EQ(CSynth::s_driverState.load(), 0);
  EXPECT_EQ(ds->GetSelectedIndex(), -1);
  int l, t, w, h;
  ds->GetOptionRect(l, t, w, h, 8.0f);
  const std::array<int, 4> options{l, t, l + w, t + h};
  EXPECT_NE(std::find(view.rects.begin(), view.rects.end(), options), view.rects.end())
      << "the Direct Sound Out's options were not repainted (" << view.rects.size() << " rectangles)";
  second.Stop();
  fs::remove_all(dir);
}

// Default audio goes down the list of servers: the first named does not answer, nor the next
// of the "JACK Servers" setting; the third answers and the ASIO Out plays through it.
TEST_F(AudioDevs, DefaultAudioStartsTheFirstServerOfTheListThatAnswers) {
  ASSERT_TRUE(server.Start()) << server.why;
  const std::string absent = "qvtest-absent-" + std::to_string(getpid());
  setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
  ASSERT_TRUE(qv::UserProductKey().WriteString("JACK Servers", absent + "-2, " + server.name()));
  struct Forget {
    ~Forget() { qv::UserProductKey().DeleteValue("JACK Servers"); }
  } forget;
  AsioDriverList::RemoveSource("test");
  InstallJackDrivers();
  AsioDriverList::Rebuild();
  const DefaultAudioChoice choice = ChooseDefaultAudio();
  EXPECT_EQ(choice.kind, DefaultAudioChoice::Jack) << choice.reason;
  EXPECT_EQ(choice.server, server.name());
  auto* asio = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(asio, nullptr);
  DefaultAudioResult r = RunDefaultAudioStep(engine.get());
  EXPECT_EQ(r.driver, "jack") << r.reason;
  EXPECT_TRUE(r.started) << r.reason;
  ASSERT_GE(asio->GetSelectedIndex(), 0);
  EXPECT_EQ(asio->GetOptionText(asio->GetSelectedIndex()), "JACK (" + server.name() + ")");
  EXPECT_EQ(CSynth::s_driverState.load(), 2);
  // Only absent servers: nothing starts, and each one's reason is given.
  engine->StopAsio(true);
  if (asio->GetSelectedIndex() >= 0) asio->ToggleOption(asio->GetSelectedIndex());
  ASSERT_TRUE(qv::UserProductKey().WriteString("JACK Servers", absent + "-2"));
  AsioDriverList::Rebuild();
  DefaultAudioResult none = RunDefaultAudioStep(engine.get(), true, true);
  EXPECT_NE(none.driver, "jack");
  EXPECT_NE(none.reason.find("'" + absent + "'"), std::string::npos) << none.reason;
  EXPECT_NE(none.reason.find("'" + absent + "-2'"), std::string::npos) << none.reason;
}

TEST_F(AudioDevs, SetSampleRateClampsAndFires) {
  auto* set = dynamic_cast<CInstSetSampleRate*>(Add(556));
  ASSERT_NE(set, nullptr);
  Source* rate = AddOwn<Source>(static_cast<int>(ConnType::Int));
  Link(rate, 0, set, 0);
  auto* rec = AddOwn<Recorder>(1);
  Link(set, 0, rec, 1);
  struct Case {
    int asked, requested;
    bool fires;
  };
  engine->m_sampleRate = 44100;
  for (const Case& c : {Case{500, 1000, true}, Case{250000, 192000, true}, Case{48000, 48000, false}}) {
    rec->triggers[1] = 0;
    rate->value = c.asked;
    set->L2R_TriggerId(set->NewChangeId(), 1);
    EXPECT_EQ(engine->m_sampleRate, c.requested) << c.asked;
    EXPECT_EQ(rec->triggers[1], c.fires ? 1 : 0) << c.asked;
  }
  // The current rate does nothing; input 0 alone does nothing.
  rec->triggers[1] = 0;
  set->L2R_TriggerId(set->NewChangeId(), 1);
  rate->value = 22050;
  set->L2R_TriggerId(set->NewChangeId(), 0);
  EXPECT_EQ(engine->m_sampleRate, 48000);
  EXPECT_EQ(rec->triggers[1], 0);
}

TEST_F(AudioDevs, DebugTypeNames) {
  auto* dbg = dynamic_cast<CInstDebug*>(Add(260));
  ASSERT_NE(dbg, nullptr);
  EXPECT_TRUE(engine->m_hasDebug);
  Source* type = AddOwn<Source>(static_cast<int>(ConnType::Int));
  Link(type, 0, dbg, 1);
  for (auto [t, name] : std::vector<std::pair<int, std::string>>{{1, "Compile"}, {2, "Compile"}, {0, "None"}, {7, "None"}}) {
    type->value = t;
    dbg->L2R_TriggerId(dbg->NewChangeId(), 1);
    EXPECT_EQ(dbg->R2L_GetString(0, 1), name) << t;
  }
  EXPECT_EQ(dbg->R2L_GetString(0, 0), "");
}

// Log Data registers as the engine's log component; a second one takes the slot, and only the
// registered one clears it when it goes.
TEST_F(AudioDevs, LogDataRegistersWithTheEngine) {
  EXPECT_EQ(engine->m_pLogInst, nullptr);
  CInst* first = CreateInstanceByType(nullptr, engine.get(), root, 52, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(engine->m_pLogInst, first);
  CInst* second = CreateInstanceByType(nullptr, engine.get(), root, 52, 0, 0);
  EXPECT_EQ(engine->m_pLogInst, second);
  delete first;
  EXPECT_EQ(engine->m_pLogInst, second);
  second->L2R_TriggerId(second->NewChangeId(), 1);
  EXPECT_EQ(second->R2L_GetString(0, 0), "");
  delete second;
  EXPECT_EQ(engine->m_pLogInst, nullptr);
}

// The default-audio step: no JACK server answers, so ALSA's "default" (a file PCM here)
// plays through Direct Sound Out option 0 (its samples read back); without that output
// nothing is ticked.
TEST_F(AudioDevs, DefaultAudioFallsBackToAlsaDefault) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-default-audio-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream c(dir / "asound.conf");
    c << "pcm.null { type null }\n";
    c << "pcm.!default { type file slave.pcm \"null\" file \"" << (dir / "out.raw").string()
      << "\" format \"raw\" hint { show on description \"Test default\" } }\n";
  }
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  snd_config_update_free_global();
  CDirectSound::Terminate();
  CDirectSound::Initialize();
  setenv("JACK_DEFAULT_SERVER", ("qvtest-absent-" + std::to_string(getpid())).c_str(), 1);
  AsioDriverList::Rebuild();
  DefaultAudioResult none = RunDefaultAudioStep(engine.get());
  EXPECT_EQ(none.driver, "none");
  EXPECT_FALSE(none.started);
  EXPECT_EQ(none.reason, "the schematic has no audio output");
  auto* ds = dynamic_cast<CInstDirectSoundOut*>(Add(169));
  ASSERT_NE(ds, nullptr);
  ds->FillDeviceOptions();
  // A Counter on the left channel: the file PCM shows what the output played.
  Link(Add(343), 0, ds, 0);
  engine->RebuildStreams(true);
  // The header's option off (or nothing wired): no device starts.
  DefaultAudioResult off = RunDefaultAudioStep(engine.get(), false);
  EXPECT_EQ(off.driver, "none");
  EXPECT_FALSE(off.started);
  EXPECT_EQ(ds->GetSelectedIndex(), -1);
  EXPECT_EQ(CSynth::s_driverState.load(), 0);
  DefaultAudioResult r = RunDefaultAudioStep(engine.get());
  EXPECT_EQ(r.driver, "alsa") << r.reason;
  EXPECT_TRUE(r.started) << r.reason;
  EXPECT_EQ(ds->GetSelectedIndex(), 0);
  // The device's samples: the Counter is 0 once, then 1, 2, ... which saturate at 32767; the
  // unlinked right channel is silent.
  const fs::path raw = dir / "out.raw";
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::file_size(raw, ec) >= 4096 * 4 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (CSynth::s_driverState.load() == 1) engine->StopDirectSound(true);
  std::ifstream f(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> pcm(bytes.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  ASSERT_GE(pcm.size(), 4096u * 2);
  size_t first = 0;
  while (first < pcm.size() / 2 && pcm[2 * first] == 0) ++first;
  ASSERT_LT(first, pcm.size() / 2) << "only silence reached the device";
  for (size_t k = first; k < pcm.size() / 2; ++k) {
    ASSERT_EQ(pcm[2 * k], 32767) << k;
    ASSERT_EQ(pcm[2 * k + 1], 0) << k;
  }
  fs::remove_all(dir);
}

// With a JACK server answering, a schematic whose only output is a Direct Sound Out plays on
// ALSA's "default" (the ASIO Out is the one that plays on JACK); with both outputs the ASIO
// Out plays on JACK, unless it carries none of the schematic's sound.
TEST_F(AudioDevs, DefaultAudioChoosesPerOutput) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-default-audio-jack-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream c(dir / "asound.conf");
    c << "pcm.null { type null }\n";
    c << "pcm.!default { type file slave.pcm \"null\" file \"" << (dir / "out.raw").string()
      << "\" format \"raw\" hint { show on description \"Test default\" } }\n";
  }
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  snd_config_update_free_global();
  CDirectSound::Terminate();
  CDirectSound::Initialize();
  ASSERT_TRUE(server.Start()) << "no JACK dummy server: " << server.why;
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  AsioDriverList::RemoveSource("test");
  InstallJackDrivers();
  AsioDriverList::Rebuild();
  auto* ds = dynamic_cast<CInstDirectSoundOut*>(Add(169));
  ASSERT_NE(ds, nullptr);
  ds->FillDeviceOptions();
  DefaultAudioResult r = RunDefaultAudioStep(engine.get());
  EXPECT_EQ(r.driver, "alsa") << r.reason;
  EXPECT_TRUE(r.started) << r.reason;
  EXPECT_EQ(ds->GetSelectedIndex(), 0);
  if (CSynth::s_driverState.load() == 1) engine->StopDirectSound(true);
  EXPECT_EQ(ds->GetSelectedIndex(), -1);
  auto* asio = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(asio, nullptr);
  DefaultAudioResult j = RunDefaultAudioStep(engine.get());
  EXPECT_EQ(j.driver, "jack") << j.reason;
  EXPECT_TRUE(j.started) << j.reason;
  if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
  // An ASIO Out that carries none of the schematic's sound (made only to pair an ASIO In):
  // the Direct Sound Out plays, on ALSA, though JACK answers.
  DefaultAudioResult a = RunDefaultAudioStep(engine.get(), true, false);
  EXPECT_EQ(a.driver, "alsa") << a.reason;
  EXPECT_TRUE(a.started) << a.reason;
  EXPECT_EQ(ds->GetSelectedIndex(), 0);
  if (CSynth::s_driverState.load() == 1) engine->StopDirectSound(true);
  fs::remove_all(dir);
}

}  // namespace
