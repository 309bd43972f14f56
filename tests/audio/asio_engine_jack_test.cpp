// An engine playing through ASIO Out on a private JACK dummy server, when the server goes
// (SIGTERM) or changes its buffer size, and while a long build holds the engine lock; what
// another client of the server sees of our starts, restarts and stream rebuilds, and of our
// ports as they appear.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/asiohost.h"
#include "audio/audioout.h"
#include "audio/jackdriver.h"
#include "audio/jackopen.h"
#include "components/streams/polymono.h"
#include "core/audiodriver.h"
#include "core/inst_output.h"
#include "core/optionselector.h"
#include "core/synth.h"
#include "jack_fixture.h"
#include "midi_test_util.h"
#include "platform/locks.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"
#include "spoiled_tries.h"

namespace {

class ControlClient;

class AsioEngineJack : public miditest::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    AsioDriverList::RemoveSource("test");
    InstallJackDrivers();
  }
  void TearDown() override {
    if (CSynth::s_driverState.load() == 2) engine->StopAsio(true);
    qv::RunPostedCalls();
    EngineFixture::TearDown();
    server.Stop();
    AsioDriverList::Rebuild();
  }
  // serverArgs: jackd's own options (the fixture's default is a generous client timeout).
  bool StartServer(const std::vector<std::string>& serverArgs = {"-t", "10000"}) {
    if (!server.Start({"-r", "48000", "-p", "256", "-P", "2", "-C", "2"}, serverArgs)) return false;
    AsioDriverList::Rebuild();
    return true;
  }
  // A server at 128 frames (a generous client timeout) and an ASIO Out with its drivers listed,
  // nothing selected yet; null when the server does not start.
  CInstAsioOut* ServerAndOutputAt128() {
    if (!server.Start({"-r", "48000", "-p", "128", "-P", "2", "-C", "2"}, {"-t", "10000"})) return nullptr;
    AsioDriverList::Rebuild();
    auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
    if (out) out->FillDriverOptions();
    return out;
  }
  // A Mono Counter into both channels of an ASIO Out, playing on driver 0.
  CInstAsioOut* Build() {
    auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
    if (!out) return nullptr;
    out->FillDriverOptions();
    out->ToggleOption(0);
    CInst* counter = Add(343);
    for (int k = 0; k < out->GetInputCount() && k < 2; ++k) Link(counter, 0, out, k);
    return out;
  }
  // `last` into both channels of the output, which is stopped again after: its inputs exist
  // once a driver ran, and linked they stay when it stops.
  bool LinkedWhileStopped(CInstAsioOut* out, CInst* last) {
    out->ToggleOption(0);
    if (CSynth::s_driverState.load() != 2) return false;
    Link(last, 0, out, 0);
    Link(last, 0, out, 1);
    out->ToggleOption(0);
    return CSynth::s_driverState.load() == 0;
  }
  // A Mono Counter through a chain of `n` adders: a signal that is never a buffer of zeros, in
  // a section whose build takes many cycles. The chain's last adder; its adders in `adds`.
  CInst* CounterChain(int n, CInst** counter = nullptr, std::vector<CInst*>* adds = nullptr) {
    CInst* last = Add(343);
    if (counter) *counter = last;
    for (int i = 0; i < n; ++i) {
      CInst* a = Add(15);
      Link(last, 0, a, 0);
      if (adds) adds->push_back(a);
      last = a;
    }
    return last;
  }
  // Polls (posted calls run meanwhile) until the condition holds; generous for a loaded machine.
  static bool WaitFor(const std::function<bool()>& cond, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      qv::RunPostedCalls();
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
  // The output's own sample counter moves on: buffers run through the engine.
  // The output's sample counter, read under the engine lock (the audio thread writes it there).
  static int64_t Counter(CInstAsioOut* out) {
    EngineLockGuard lock;
    return out->SampleCounter();
  }
  static ::testing::AssertionResult Advances(CInstAsioOut* out) {
    const int64_t start = Counter(out);
    if (WaitFor([&] { return Counter(out) >= start + 4 * 256; })) return ::testing::AssertionSuccess();
    std::string boxes;
    for (const auto& b : qv::RecordedMessageBoxes()) boxes += " [" + b.text + "]";
    return ::testing::AssertionFailure() << "counter " << start << " -> " << Counter(out) << ", driver state "
                                         << CSynth::s_driverState.load() << ", selection " << out->GetSelectedIndex()
                                         << ", started " << IsAsioStarted() << boxes;
  }
  // A server at 128 frames, the counter chain of 3000 adders into both channels of an output
  // playing on driver 0, and `recorder` hearing out_1 until 50 buffers of sound came.
  void ChainPlayingInto(ControlClient& recorder, CInstAsioOut** out, CInst** counter, std::vector<CInst*>* adds);
  miditest::JackServer server;
};

// Another client of the server: an audio input (a recorder we may feed) and an output. Its
// process callback notes the longest time between two of its cycles and the late cycles
// (xruns) the server reports to it.
class ControlClient {
 public:
  bool Open(const std::string& name = "control") {
    jack_status_t st;
    m_client = jack_client_open(name.c_str(), JackNoStartServer, &st);
    if (!m_client) return false;
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    m_out = jack_port_register(m_client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!m_in || !m_out) return false;
    jack_set_process_callback(m_client, &ControlClient::Process, this);
    jack_set_xrun_callback(m_client, [](void* self) { return ++static_cast<ControlClient*>(self)->m_xruns, 0; }, this);
    if (qv::ActivateJackClient(m_client)) return true;
    m_client = nullptr;  // released there
    return false;
  }
  ~ControlClient() {
    if (!m_client) return;
    jack_deactivate(m_client);
    jack_client_close(m_client);
  }
  jack_client_t* client() const { return m_client; }
  std::string InName() const { return jack_port_name(m_in); }
  std::string OutName() const { return jack_port_name(m_out); }
  bool InConnectedTo(const std::string& port) const { return jack_port_connected_to(m_in, port.c_str()); }
  bool OutConnectedTo(const std::string& port) const { return jack_port_connected_to(m_out, port.c_str()); }
  // A new window: the longest gap and the xruns from now on.
  void Begin() {
    m_maxGapNs.store(0);
    m_xrunsAtBegin = m_xruns.load();
    m_silentBuffers.store(0);
    m_soundBuffers.store(0);
    m_longestSilentRun.store(0);
  }
  // Buffers at the input since Begin that were all zeros, and those that were not.
  int64_t SilentBuffers() const { return m_silentBuffers.load(); }
  int64_t SoundBuffers() const { return m_soundBuffers.load(); }
  // The most silent buffers in a row since Begin.
  int64_t LongestSilentRun() const { return m_longestSilentRun.load(); }
  double MaxGapMs() const { return double(m_maxGapNs.load()) / 1e6; }
  // The last sample of the last buffer heard.
  float LastSample() const { return m_lastSample.load(); }
  int Xruns() const { return m_xruns.load() - m_xrunsAtBegin; }
  int64_t Cycles() const { return m_cycles.load(); }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    miditest::UnseenPeerCycle unseen;
    auto* self = static_cast<ControlClient*>(arg);
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    const int64_t last = self->m_last.exchange(now);
    if (last) {
      int64_t gap = now - last, seen = self->m_maxGapNs.load();
      while (gap > seen && !self->m_maxGapNs.compare_exchange_weak(seen, gap)) {
      }
    }
    const float* in = static_cast<const float*>(jack_port_get_buffer(self->m_in, n));
    if (n > 0) self->m_lastSample.store(in[n - 1]);
    if (std::all_of(in, in + n, [](float v) { return v == 0.0f; })) {
      ++self->m_silentBuffers;
      const int64_t run = ++self->m_silentRun;
      if (run > self->m_longestSilentRun.load()) self->m_longestSilentRun.store(run);
    } else {
      ++self->m_soundBuffers;
      self->m_silentRun.store(0);
    }
    std::fill_n(static_cast<float*>(jack_port_get_buffer(self->m_out, n)), n, 0.0f);
    ++self->m_cycles;
    return 0;
  }
  jack_client_t* m_client = nullptr;
  jack_port_t* m_in = nullptr;
  jack_port_t* m_out = nullptr;
  std::atomic<int64_t> m_last{0}, m_maxGapNs{0}, m_cycles{0}, m_silentBuffers{0}, m_soundBuffers{0},
      m_silentRun{0}, m_longestSilentRun{0};
  std::atomic<int> m_xruns{0};
  std::atomic<float> m_lastSample{0.0f};
  int m_xrunsAtBegin = 0;
};

void AsioEngineJack::ChainPlayingInto(ControlClient& recorder, CInstAsioOut** out, CInst** counter,
                                      std::vector<CInst*>* adds) {
  *out = ServerAndOutputAt128();
  ASSERT_NE(*out, nullptr) << server.why;
  ASSERT_TRUE(recorder.Open("recorder"));
  CInst* last = CounterChain(3000, counter, adds);
  (*out)->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  Link(last, 0, *out, 0);
  Link(last, 0, *out, 1);
  engine->UpdateAfterEdit(true, true, false);
  ASSERT_TRUE(Advances(*out));
  ASSERT_EQ(jack_connect(recorder.client(), "Quorvane:out_1", recorder.InName().c_str()), 0);
  recorder.Begin();
  ASSERT_TRUE(WaitFor([&] { return recorder.SoundBuffers() > 50; }));
}

TEST_F(AsioEngineJack, ServerEndedWhilePlayingThenRestartedAndReselected) {
  ASSERT_TRUE(StartServer()) << server.why;
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  ASSERT_TRUE(Advances(out));
  const std::string name = server.name();
  qv::ClearRecordedMessageBoxes();
  const int before = AsioResetRequests();
  server.Stop();  // SIGTERM
  ASSERT_TRUE(WaitFor([&] { return AsioResetRequests() > before; })) << "no reset request";
  // The reset finds no server: driver state none, both selections cleared, one message.
  ASSERT_TRUE(WaitFor([] { return CSynth::s_driverState.load() == 0; }));
  WaitFor([] { return !qv::RecordedMessageBoxes().empty(); }, 5);
  EXPECT_EQ(out->GetSelectedIndex(), -1);
  EXPECT_FALSE(engine->IsAsioSelected());
  const auto boxes = qv::RecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(name), std::string::npos) << boxes[0].text;
  // The program goes on: a new server, the option ticked again, sound again.
  ASSERT_TRUE(StartServer()) << server.why;
  out->FillDriverOptions();
  out->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  EXPECT_TRUE(Advances(out));
}

// The engine's sample rate is set on the main thread (a resync, as a driver's start does) while
// the JACK thread's buffers read it for the CPU load: the rate stays, the sound goes on, and
// the two threads never race on it.
TEST_F(AsioEngineJack, SampleRateSetWhilePlaying) {
  ASSERT_TRUE(StartServer()) << server.why;
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(Advances(out));
  for (int i = 0; i < 20; ++i) {
    engine->SyncSampleRate(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(engine->GetSampleRate(), 48000.0f);
  EXPECT_EQ(CSynth::s_driverState.load(), 2);
  EXPECT_TRUE(Advances(out));
}

TEST_F(AsioEngineJack, BufferSizeChangeRestartsAtTheNewSize) {
  ASSERT_TRUE(StartServer()) << server.why;
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(Advances(out));
  EXPECT_EQ(GetAsioBufferSize(), 256);
  // The Settings component's frame-size options answer the running driver's.
  auto* settings = dynamic_cast<CInstOptionSelector*>(Add(167));
  ASSERT_NE(settings, nullptr);
  auto option = [&](int n) {
    settings->SetSelected(n);
    return settings->R2L_GetInt(settings->NewChangeId(), 0);
  };
  EXPECT_EQ(option(2), 256);
  EXPECT_EQ(option(3), 256);
  EXPECT_EQ(option(4), 256);
  EXPECT_EQ(option(5), 0);  // one fixed size: no granularity
  const int before = AsioResetRequests();
  // The server's own tool, as a user would run it.
  const std::string cmd = "JACK_DEFAULT_SERVER=" + server.name() + " jack_bufsize 512 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return AsioResetRequests() > before; }));
  // The engine's reset: stop and start again on the same device, now at 512 frames.
  ASSERT_TRUE(WaitFor([] { return CSynth::s_driverState.load() == 2 && GetAsioBufferSize() == 512; }));
  EXPECT_EQ(out->GetSelectedIndex(), 0);
  EXPECT_TRUE(Advances(out));
  EXPECT_EQ(option(2), 512);
}

TEST_F(AsioEngineJack, LongBuildUnderTheEngineLockKeepsTheClient) {
  ASSERT_TRUE(StartServer({})) << server.why;  // JACK's own client timeout
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(Advances(out));
  const int before = AsioResetRequests();
  LockEngine();  // what a 300 ms stream build holds
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  UnlockEngine();
  // The client was not thrown out: buffers go on, no reset was asked, the device stays.
  EXPECT_TRUE(Advances(out));
  qv::RunPostedCalls();
  EXPECT_EQ(AsioResetRequests(), before);
  EXPECT_EQ(CSynth::s_driverState.load(), 2);
  EXPECT_EQ(out->GetSelectedIndex(), 0);
}

// A start and a restart at a new buffer size open the driver, build the section (far longer
// than a cycle here) and only then start the driver: its first cycles already play the
// section, none is answered with silence for a build.
TEST_F(AsioEngineJack, StartsAndRestartsPlayFromTheFirstCycle) {
  ASSERT_TRUE(StartServer()) << server.why;
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  out->FillDriverOptions();
  CInst* last = CounterChain(3000);
  ASSERT_TRUE(LinkedWhileStopped(out, last));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int64_t skipped = BuffersSkippedForBuilds();
    out->ToggleOption(0);
    ASSERT_EQ(CSynth::s_driverState.load(), 2);
    ASSERT_TRUE(Advances(out));
    EXPECT_EQ(BuffersSkippedForBuilds(), skipped);
    out->ToggleOption(0);
  }
  out->ToggleOption(0);
  ASSERT_TRUE(Advances(out));
  for (int frames : {128, 256}) {
    SCOPED_TRACE(frames);
    const int64_t skipped = BuffersSkippedForBuilds();
    const int before = AsioResetRequests();
    const std::string cmd =
        "JACK_DEFAULT_SERVER=" + server.name() + " jack_bufsize " + std::to_string(frames) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return AsioResetRequests() > before; }));
    ASSERT_TRUE(WaitFor([&] { return CSynth::s_driverState.load() == 2 && GetAsioBufferSize() == frames; }));
    ASSERT_TRUE(Advances(out));
    EXPECT_EQ(BuffersSkippedForBuilds(), skipped);
  }
}

// A restart at a new buffer size makes our ports anew: each is connected again to what it was
// connected to, another client's ports included, and a connection the user took away stays away.
TEST_F(AsioEngineJack, BufferSizeChangeKeepsEveryConnection) {
  ASSERT_TRUE(StartServer());
  CInstAsioOut* out = Build();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(Advances(out));
  ControlClient recorder;
  ASSERT_TRUE(recorder.Open("recorder"));
  jack_client_t* c = recorder.client();
  ASSERT_EQ(jack_connect(c, "Quorvane:out_1", recorder.InName().c_str()), 0);
  ASSERT_EQ(jack_connect(c, recorder.OutName().c_str(), "Quorvane:in_2"), 0);
  ASSERT_EQ(jack_disconnect(c, "Quorvane:out_2", "system:playback_2"), 0);
  const int before = AsioResetRequests();
  const std::string cmd = "JACK_DEFAULT_SERVER=" + server.name() + " jack_bufsize 128 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return AsioResetRequests() > before; }));
  ASSERT_TRUE(WaitFor([] { return CSynth::s_driverState.load() == 2 && GetAsioBufferSize() == 128; }));
  ASSERT_TRUE(Advances(out));
  EXPECT_TRUE(recorder.InConnectedTo("Quorvane:out_1"));
  EXPECT_TRUE(recorder.OutConnectedTo("Quorvane:in_2"));
  jack_port_t* out1 = jack_port_by_name(c, "Quorvane:out_1");
  jack_port_t* out2 = jack_port_by_name(c, "Quorvane:out_2");
  jack_port_t* in1 = jack_port_by_name(c, "Quorvane:in_1");
  ASSERT_TRUE(out1 && out2 && in1);
  EXPECT_TRUE(jack_port_connected_to(out1, "system:playback_1"));
  EXPECT_FALSE(jack_port_connected_to(out2, "system:playback_2"));
  EXPECT_TRUE(jack_port_connected_to(in1, "system:capture_1"));
}

// A patchbay: a client that polls the server's ports and connects our first output to its
// input the moment the port is listed, asking once. The start builds a long section after
// the port's registration: the connection asked meanwhile holds, and the patchbay hears the
// program.
TEST_F(AsioEngineJack, PortConnectedTheMomentItAppearsHolds) {
  ASSERT_TRUE(StartServer()) << server.why;
  auto* out = dynamic_cast<CInstAsioOut*>(Add(160));
  ASSERT_NE(out, nullptr);
  out->FillDriverOptions();
  ASSERT_TRUE(LinkedWhileStopped(out, CounterChain(3000)));
  ControlClient patchbay;
  ASSERT_TRUE(patchbay.Open("patchbay"));
  std::atomic<bool> done{false};
  std::atomic<int> answer{1};  // 1: not asked yet
  std::thread connector([&] {
    while (!done.load() && answer.load() == 1) {
      if (jack_port_by_name(patchbay.client(), "Quorvane:out_1"))
        answer.store(jack_connect(patchbay.client(), "Quorvane:out_1", patchbay.InName().c_str()));
      else
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  struct Join {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Join() {
      flag.store(true);
      t.join();
    }
  } join{done, connector};
  out->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  ASSERT_TRUE(Advances(out));
  ASSERT_TRUE(WaitFor([&] { return answer.load() != 1; })) << "the port was never listed";
  EXPECT_EQ(answer.load(), 0) << "the connection asked when the port appeared was refused";
  EXPECT_TRUE(patchbay.InConnectedTo("Quorvane:out_1"));
  patchbay.Begin();
  EXPECT_TRUE(WaitFor([&] { return patchbay.SoundBuffers() > 50; })) << patchbay.SoundBuffers() << " buffers heard";
}

// What a recorder fed by us sees while the program starts its output, while edits rebuild the
// streams and while the server changes its buffer size: each of these builds the section (far
// longer than a cycle), and a cycle held for a build would be as long as the build. Each kind
// is repeated and counted as late when the recorder's longest gap between two cycles passed
// 30 ms in it or the 150 ms after; a loaded machine makes some windows late (the quiet ones
// are printed beside), the builds must not make most of them. (The server's xrun reports are
// printed too: on a loaded machine without real-time scheduling they come in quiet windows
// as often.)
TEST_F(AsioEngineJack, StartsRestartsAndRebuildsDoNotHoldTheServer) {
  auto* out = ServerAndOutputAt128();
  ASSERT_NE(out, nullptr) << server.why;
  ControlClient control;
  ASSERT_TRUE(control.Open());
  CInst* counter = nullptr;
  std::vector<CInst*> adds;
  CInst* last = CounterChain(3000, &counter, &adds);
  ASSERT_TRUE(LinkedWhileStopped(out, last));
  ASSERT_EQ(out->GetInputCount(), 2);
  constexpr double kLateMs = 30;
  struct Kind {
    const char* what;
    int events = 0, late = 0, xruns = 0;
    double longestBuild = 0, longestGap = 0;
  };
  // An event and the 150 ms after it (a cycle held late shows in the cycles that follow too).
  auto measure = [&](Kind& k, const std::function<void()>& act) {
    control.Begin();
    const auto t0 = std::chrono::steady_clock::now();
    act();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++k.events;
    k.late += control.MaxGapMs() > kLateMs;
    k.xruns += control.Xruns();
    k.longestBuild = std::max(k.longestBuild, ms);
    k.longestGap = std::max(k.longestGap, control.MaxGapMs());
  };
  // The recorder is fed by our first output whenever it runs (from a millisecond after each
  // start has connected our ports to the device): a cycle of ours held for a build holds the
  // recorder's. (Not while our client starts or stops: the server would wait for it.)
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding.load()) {
      if (!control.InConnectedTo("Quorvane:out_1")) {
        jack_port_t* ours = jack_port_by_name(control.client(), "Quorvane:out_1");
        if (ours && jack_port_connected_to(ours, "system:playback_1"))
          jack_connect(control.client(), "Quorvane:out_1", control.InName().c_str());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  struct Join {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Join() {
      flag.store(false);
      t.join();
    }
  } join{feeding, feeder};
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // A machine busy with other work makes windows late on its own (a server slow to change its
  // buffer size): a try where most windows of a kind came late is made again; a build that holds
  // the server makes them late on every try.
  ASSERT_NO_FATAL_FAILURE(qvtest::RetrySpoiled(3, "starts, edits and buffer sizes", [&](int attempt, bool last,
                                                                                       std::string& spoiled) {
    Kind starts{"start"}, edits{"edit"}, sizes{"buffer size"}, quiet{"nothing"};
    // The server, starved by other work, can refuse our client or give up a buffer-size change:
    // that try is spoiled; a driver that never starts or a size never taken fails the last.
    auto peerFailed = [&](const std::string& why) {
      if (last)
        ADD_FAILURE() << why;
      else
        spoiled = why;
    };
    const auto bufsize = [&](int frames) {
      const std::string cmd =
          "JACK_DEFAULT_SERVER=" + server.name() + " jack_bufsize " + std::to_string(frames) + " >/dev/null 2>&1";
      return std::system(cmd.c_str()) == 0;
    };
    if (CSynth::s_driverState.load() == 2) out->ToggleOption(0);  // stopped, as the first try starts
    // A try that ended half-way may have left the server at another size: back to 128 first.
    if (jack_get_buffer_size(control.client()) != 128 &&
        (!bufsize(128) || !WaitFor([&] { return jack_get_buffer_size(control.client()) == 128; }))) {
      peerFailed("the server did not go back to 128 frames");
      return;
    }
    // 1. Starts: driver, channels, the one build of the section (and a stop between them).
    for (int i = 0; i < 6; ++i) {
      measure(starts, [&] { out->ToggleOption(0); });
      if (CSynth::s_driverState.load() != 2) {
        peerFailed("start " + std::to_string(i + 1) + ": the driver did not start");
        return;
      }
      ASSERT_TRUE(Advances(out));
      if (i < 5) out->ToggleOption(0);
    }
    // 2. Ten edits that relink the streams while playing (other adds on each try).
    for (int i = 0; i < 10; ++i) {
      measure(edits, [&] {
        Link(counter, 0, adds[size_t(300 * i + 50 + attempt)], 1);
        engine->UpdateAfterEdit(true, true, false);
      });
    }
    ASSERT_TRUE(Advances(out));
    // 3. The server's buffer size changes: the engine restarts the driver and builds again.
    for (int frames : {256, 128, 256, 128, 256, 128}) {
      const int before = AsioResetRequests();
      bool taken = true;
      measure(sizes, [&] {
        taken = bufsize(frames);
        if (!taken) return;
        ASSERT_TRUE(WaitFor([&] { return AsioResetRequests() > before; }));
        ASSERT_TRUE(WaitFor([&] { return CSynth::s_driverState.load() == 2 && GetAsioBufferSize() == frames; }));
      });
      if (!taken) {
        peerFailed("jack_bufsize " + std::to_string(frames) + " failed");
        return;
      }
      ASSERT_TRUE(Advances(out));
    }
    // The same number of windows of the same length while the program only plays.
    for (int i = 0; i < 10; ++i) measure(quiet, [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    for (const Kind* k : {&starts, &edits, &sizes, &quiet})
      std::printf("%-12s %2d of %2d late, %3d xruns, longest gap %7.2f ms, longest event %7.1f ms\n", k->what, k->late,
                  k->events, k->xruns, k->longestGap, k->longestBuild);
    for (const Kind* k : {&starts, &edits, &sizes}) {
      if (2 * k->late < k->events) continue;
      if (!last) {
        spoiled += std::string(spoiled.empty() ? "" : "; ") + k->what + ": " + std::to_string(k->late) + " of " +
                   std::to_string(k->events) + " windows late";
        continue;
      }
      SCOPED_TRACE(k->what);
      EXPECT_LT(2 * k->late, k->events) << "longest gap " << k->longestGap << " ms";
    }
  }));
}

// What spoiled a try of the relinks below (during < 0: not counted).
std::string Spoiled(int64_t during, int64_t silent, int64_t longestSilent, int64_t sound, double gap, double gapLimit) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s%lld silent buffers (at most %lld in a row), %lld with sound, longest gap %.1f ms (under %.1f needed)",
                during < 0 ? "" : (std::to_string(during) + " buffers during builds, ").c_str(),
                static_cast<long long>(silent), static_cast<long long>(longestSilent), static_cast<long long>(sound),
                gap, gapLimit);
  return text;
}

// Edits that relink the streams while the output plays a steady signal into a recorder: the
// section being replaced plays on while its successor is built aside, then the new one takes
// over. The recorder hears no silent buffer and no cycle held for a build; the old routines
// and processes are given back on the editing thread, never on the audio thread.
TEST_F(AsioEngineJack, EditsWhilePlayingKeepTheOldSectionSounding) {
  ControlClient recorder;
  CInstAsioOut* out = nullptr;
  CInst* counter = nullptr;
  std::vector<CInst*> adds;
  ASSERT_NO_FATAL_FAILURE(ChainPlayingInto(recorder, &out, &counter, &adds));
  // Which threads give sound processes back from here on.
  static std::atomic<int> s_offMain{0}, s_released{0};
  static std::thread::id s_main;
  static void (*s_release)(CSoundProcess*) = nullptr;
  s_main = std::this_thread::get_id();
  s_offMain = 0;
  s_released = 0;
  const CStreamHooks saved = StreamHooks();
  CStreamHooks watched = saved;
  s_release = saved.ReleaseSoundProcess;
  watched.ReleaseSoundProcess = [](CSoundProcess* p) {
    ++s_released;
    if (std::this_thread::get_id() != s_main) ++s_offMain;
    s_release(p);
  };
  // The hooks are changed under the engine lock: the audio thread reads them under it.
  const auto setHooks = [](const CStreamHooks& h) {
    EngineLockGuard lock;
    SetStreamHooks(h);
  };
  setHooks(watched);
  struct Restore {
    CStreamHooks hooks;
    void (*set)(const CStreamHooks&);
    ~Restore() { set(hooks); }
  } restore{saved, +setHooks};
  // Ten relinks while the recorder listens. A machine busy with other real-time work can
  // stall a cycle or the editing thread whatever the engine does; such a try is made again
  // (on other adders), up to three times. A build that holds or silences the sound spoils
  // every try.
  ASSERT_NO_FATAL_FAILURE(qvtest::RetrySpoiled(3, "relinks while playing", [&](int attempt, bool last, std::string& spoiled) {
    const int64_t skipped = BuffersSkippedForBuilds();
    recorder.Begin();
    const int64_t cycles = recorder.Cycles();
    double longest = 0;
    for (int i = 0; i < 10; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      Link(counter, 0, adds[size_t(300 * i + 50 + 10 * attempt)], 1);
      engine->UpdateAfterEdit(true, true, false);
      longest =
          std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      const int64_t at = recorder.Cycles();
      ASSERT_TRUE(WaitFor([&] { return recorder.Cycles() > at + 20; }));
    }
    ASSERT_TRUE(Advances(out));
    const int64_t during = BuffersSkippedForBuilds() - skipped;
    std::printf("%lld cycles, %lld silent (at most %lld in a row), %lld buffers during builds, longest edit %.1f ms, "
                "longest gap %.2f ms, %d xruns\n",
                static_cast<long long>(recorder.Cycles() - cycles), static_cast<long long>(recorder.SilentBuffers()),
                static_cast<long long>(recorder.LongestSilentRun()), static_cast<long long>(during), longest,
                recorder.MaxGapMs(), recorder.Xruns());
    // The builds did overlap the server's cycles (each took many of them). No silent stretch:
    // the old section plays through each build. (The engine lock is held a few microseconds
    // before and after the part where the old section stands by; a busy machine that stops
    // the editing thread there for a cycle makes one silent buffer, rarely.) No cycle waited
    // for a build (a loaded machine may hold one a little; a build is longer).
    const double gapLimit = std::max(30.0, longest / 2);
    const bool good = during > 10 && recorder.LongestSilentRun() <= 1 && recorder.SilentBuffers() <= 3 &&
                      recorder.SoundBuffers() > 200 && recorder.MaxGapMs() < gapLimit;
    if (good || last) {
      EXPECT_GT(during, 10);
      EXPECT_LE(recorder.LongestSilentRun(), 1);
      EXPECT_LE(recorder.SilentBuffers(), 3);
      EXPECT_GT(recorder.SoundBuffers(), 200);
      EXPECT_LT(recorder.MaxGapMs(), gapLimit) << "longest edit " << longest << " ms";
    }
    if (!good)
      spoiled = Spoiled(during, recorder.SilentBuffers(), recorder.LongestSilentRun(), recorder.SoundBuffers(),
                        recorder.MaxGapMs(), gapLimit);
  }));
  EXPECT_GE(s_released.load(), 10);
  EXPECT_EQ(s_offMain.load(), 0);
}

// The same relinks with the editing thread slow at the end of each build (the work that waits
// for the standby's end takes 8 ms here, as a sanitizer or a busy machine can make it): it
// runs once a buffer has handed over to the new section and the engine lock is given back, so
// no buffer is silent and none is held for it.
TEST_F(AsioEngineJack, EditsSlowAtTheEndOfTheirHoldLeaveNoSilentBuffer) {
  ControlClient recorder;
  CInstAsioOut* out = nullptr;
  CInst* counter = nullptr;
  std::vector<CInst*> adds;
  ASSERT_NO_FATAL_FAILURE(ChainPlayingInto(recorder, &out, &counter, &adds));
  static std::atomic<int> s_slowed{0};
  // A try spoiled by a machine busy with other real-time work is made again (on other
  // adders), up to three times, as in the test above.
  ASSERT_NO_FATAL_FAILURE(qvtest::RetrySpoiled(3, "slow relinks while playing", [&](int attempt, bool last, std::string& spoiled) {
    s_slowed = 0;
    recorder.Begin();
    double longest = 0;
    for (int i = 0; i < 10; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      Link(counter, 0, adds[size_t(300 * i + 50 + 10 * attempt)], 1);
      {
        BuildStandbyScope standby(engine.get());
        engine->AfterBuildStandby(&s_slowed, [](void*) {
          ++s_slowed;
          std::this_thread::sleep_for(std::chrono::milliseconds(8));
        });
        engine->RebuildStreams(true);
      }
      longest =
          std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      const int64_t at = recorder.Cycles();
      ASSERT_TRUE(WaitFor([&] { return recorder.Cycles() > at + 20; }));
    }
    ASSERT_TRUE(Advances(out));
    std::printf("%lld silent (at most %lld in a row), %d slowed, longest edit %.1f ms, longest gap %.2f ms\n",
                static_cast<long long>(recorder.SilentBuffers()), static_cast<long long>(recorder.LongestSilentRun()),
                s_slowed.load(), longest, recorder.MaxGapMs());
    ASSERT_GE(s_slowed.load(), 10);
    // Each slowed moment is three cycles long or more: none of them silent (the allowance of
    // the edits above for a busy machine). Late by the slowed moment at most, never held for
    // a build.
    const double gapLimit = std::max(30.0, longest / 2);
    const bool good = recorder.LongestSilentRun() <= 1 && recorder.SilentBuffers() <= 3 &&
                      recorder.SoundBuffers() > 200 && recorder.MaxGapMs() < gapLimit;
    if (good || last) {
      EXPECT_LE(recorder.LongestSilentRun(), 1);
      EXPECT_LE(recorder.SilentBuffers(), 3);
      EXPECT_GT(recorder.SoundBuffers(), 200);
      EXPECT_LT(recorder.MaxGapMs(), gapLimit) << "longest edit " << longest << " ms";
    }
    if (!good)
      spoiled = Spoiled(-1, recorder.SilentBuffers(), recorder.LongestSilentRun(), recorder.SoundBuffers(),
                        recorder.MaxGapMs(), gapLimit);
  }));
}

// The moments at the edges of an edit's hold, each held long from the test while the device
// plays: the engine lock taken by another holder as the edit begins (its build waits for the
// lock), and the old sound process given back slowly as the edit ends. Twenty cycles pass in
// each, every one with sound: a buffer that finds the lock taken during any moment of the
// build plays the section standing by (or the new one, handed over), and none waits for the
// lock (the cycles would not come) nor gives up into silence.
TEST_F(AsioEngineJack, EditsHeldAtTheEdgesOfTheirHoldKeepEveryCycleSounding) {
  ControlClient recorder;
  CInstAsioOut* out = nullptr;
  CInst* counter = nullptr;
  std::vector<CInst*> adds;
  ASSERT_NO_FATAL_FAILURE(ChainPlayingInto(recorder, &out, &counter, &adds));
  // Until twenty more cycles came (or a generous deadline passed); any thread.
  static ControlClient* s_recorder = nullptr;
  s_recorder = &recorder;
  static const auto cyclesPass = [] {
    const int64_t at = s_recorder->Cycles();
    for (int i = 0; i < 3000 && s_recorder->Cycles() <= at + 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return s_recorder->Cycles() > at + 20;
  };
  static std::thread::id s_main;
  static std::atomic<int> s_held{0}, s_passed{0};
  static void (*s_release)(CSoundProcess*) = nullptr;
  s_main = std::this_thread::get_id();
  // The hooks change under the engine lock: the audio thread reads them under it.
  const auto setHooks = [](const CStreamHooks& h) {
    EngineLockGuard lock;
    SetStreamHooks(h);
  };
  const CStreamHooks saved = StreamHooks();
  struct Restore {
    CStreamHooks hooks;
    void (*set)(const CStreamHooks&);
    ~Restore() { set(hooks); }
  } restore{saved, setHooks};
  for (int edge = 0; edge < 2; ++edge) {
    SCOPED_TRACE(edge == 0 ? "the lock held by another as the edit begins" : "the old process given back slowly");
    s_held = 0;
    s_passed = 0;
    if (edge == 1) {
      CStreamHooks slow = saved;
      s_release = saved.ReleaseSoundProcess;
      slow.ReleaseSoundProcess = [](CSoundProcess* p) {
        if (std::this_thread::get_id() == s_main) {
          ++s_held;
          s_passed += cyclesPass() ? 1 : 0;
        }
        s_release(p);
      };
      setHooks(slow);
    }
    for (int i = 0; i < 3; ++i) {
      Link(counter, 0, adds[size_t(400 * i + 300 * edge + 50)], 1);
      recorder.Begin();
      const int64_t c0 = recorder.Cycles();
      if (edge == 0) {
        std::atomic<bool> locked{false};
        std::thread holder([&] {
          EngineLockGuard lock;
          locked = true;
          for (int k = 0; k < 30000 && !StreamBuildRunning(); ++k) std::this_thread::sleep_for(std::chrono::microseconds(100));
          ++s_held;
          s_passed += StreamBuildRunning() && cyclesPass() ? 1 : 0;
        });
        while (!locked.load()) std::this_thread::yield();
        engine->UpdateAfterEdit(true, true, false);
        holder.join();
      } else {
        engine->UpdateAfterEdit(true, true, false);
      }
      std::printf("%s: %lld silent of %lld cycles, longest gap %.2f ms\n", edge == 0 ? "begin" : "end",
                  static_cast<long long>(recorder.SilentBuffers()), static_cast<long long>(recorder.Cycles() - c0),
                  recorder.MaxGapMs());
      EXPECT_EQ(recorder.SilentBuffers(), 0);
    }
    EXPECT_GE(s_held.load(), 3);
    EXPECT_EQ(s_passed.load(), s_held.load()) << "cycles stopped while the edit was held";
    setHooks(saved);
  }
  ASSERT_TRUE(Advances(out));
}

// A held note through a stream Selector choosing the voice's frequency or its note number, long
// chains of adders and a Poly To Mono into the first channel of an ASIO Out, and into the
// second with a Mono Counter added. Each switch of the Selector relinks only the poly section,
// the running voice kept; full relinks rebuild everything and reset the voices (the note is
// struck again after each). While each is built the section as it stood plays on, the old poly
// routine running over the voice, and the new routines take over at the end: the recorder (on
// the voice alone through the switches, on the second channel through the full relinks) hears
// no silent buffer and no cycle held for a build, and each switch is heard once its relink is
// done.
TEST_F(AsioEngineJack, PolyEditsWhilePlayingKeepTheOldSectionsSounding) {
  auto* out = ServerAndOutputAt128();
  ASSERT_NE(out, nullptr) << server.why;
  ControlClient recorder;
  ASSERT_TRUE(recorder.Open("recorder"));
  auto* source = dynamic_cast<CInstMidiToPoly*>(Add(13));
  ASSERT_NE(source, nullptr);
  CInst* selector = Add(137);
  miditest::Source* index = IntSource(0);
  LinkAdopting(index, 0, selector, 0);
  LinkAdopting(source, 0, selector, 1);  // frequency
  LinkAdopting(source, 1, selector, 2);  // note number
  // Three chains side by side into the Poly To Mono (a long build, not a deep one).
  auto* ptm = dynamic_cast<CInstPolyToMono*>(Add(8));
  ASSERT_NE(ptm, nullptr);
  constexpr int kChains = 3;
  for (int c = 0; c < kChains; ++c) {
    CInst* last = selector;
    for (int i = 0; i < 1700; ++i) {
      CInst* a = Add(15);
      Link(last, 0, a, 0);
      last = a;
    }
    Link(last, 0, ptm, 0);
  }
  CInst* counter = Add(343);
  CInst* mix = Add(15);
  Link(ptm, 0, mix, 0);
  Link(counter, 0, mix, 1);
  out->ToggleOption(0);
  ASSERT_EQ(CSynth::s_driverState.load(), 2);
  Link(ptm, 0, out, 0);
  Link(mix, 0, out, 1);
  engine->UpdateAfterEdit(true, true, false);
  ASSERT_TRUE(Advances(out));
  auto strike = [&] {
    GuiLockGuard gui(engine.get());
    source->L2R_Midi(source->NewChangeId(), MidiEvent(144, 1, 60, 100), 0);
  };
  strike();
  ASSERT_EQ(source->Processes().size(), 1u);
  ASSERT_TRUE(ptm->PolyCode().Ready());
  // The value the voice gives with the Selector at k: the note's frequency over half the rate,
  // or its number, once per chain.
  auto voice = [](int k) { return kChains * (k == 0 ? float(261.6255653 / 24000.0) : 60.0f); };
  auto hears = [&](float v) { return WaitFor([&] { return std::fabs(recorder.LastSample() - v) < 1e-3f; }, 10); };
  ASSERT_EQ(jack_connect(recorder.client(), "Quorvane:out_1", recorder.InName().c_str()), 0);
  ASSERT_TRUE(hears(voice(0))) << recorder.LastSample();
  // The Selector switched as a user's control would: the index changes, then its trigger.
  auto select = [&](int k) {
    index->value = k;
    GuiLockGuard gui(engine.get());
    index->Fire();
  };
  // A try spoiled by a machine busy with other real-time work is made again, up to three
  // times; a build that holds or silences the sound spoils every try.
  ASSERT_NO_FATAL_FAILURE(qvtest::RetrySpoiled(3, "poly relinks while playing", [&](int attempt, bool last, std::string& spoiled) {
    if (attempt > 0) {
      // A try after the first starts with the recorder on the voice again.
      ASSERT_EQ(jack_disconnect(recorder.client(), "Quorvane:out_2", recorder.InName().c_str()), 0);
      ASSERT_EQ(jack_connect(recorder.client(), "Quorvane:out_1", recorder.InName().c_str()), 0);
      ASSERT_TRUE(hears(voice(index->value))) << recorder.LastSample();
    }
    const int64_t skipped = BuffersSkippedForBuilds();
    int64_t silent = 0, longestSilent = 0, sound = 0, cycles = 0;
    double longestPoly = 0, longestFull = 0, longestGap = 0;
    auto window = [&](bool end) {
      if (!end) {
        recorder.Begin();
        cycles -= recorder.Cycles();
        return;
      }
      cycles += recorder.Cycles();
      silent += recorder.SilentBuffers();
      sound += recorder.SoundBuffers();
      longestSilent = std::max(longestSilent, recorder.LongestSilentRun());
      longestGap = std::max(longestGap, recorder.MaxGapMs());
    };
    auto timed = [](double& longest, const std::function<void()>& act) {
      const auto t0 = std::chrono::steady_clock::now();
      act();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    };
    auto afterCycles = [&](int n) {
      const int64_t at = recorder.Cycles();
      return WaitFor([&] { return recorder.Cycles() > at + n; });
    };
    // 1. Ten switches, the recorder on the voice alone.
    window(false);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      const uint8_t* before = const_cast<CSectionCode&>(ptm->PolyCode()).PerSample().data;
      const int k = 1 - index->value;
      timed(longestPoly, [&] { select(k); });
      // Built again beside the old routine, the voice kept; the new routine is heard.
      EXPECT_NE(const_cast<CSectionCode&>(ptm->PolyCode()).PerSample().data, before);
      EXPECT_EQ(source->Processes().size(), 1u);
      EXPECT_TRUE(hears(voice(k))) << recorder.LastSample();
      ASSERT_TRUE(afterCycles(20));
    }
    window(true);
    // 2. Full relinks, each followed by a switch, the recorder on the second channel (the counter
    //    sounds while the voices are reset).
    ASSERT_EQ(jack_disconnect(recorder.client(), "Quorvane:out_1", recorder.InName().c_str()), 0);
    ASSERT_EQ(jack_connect(recorder.client(), "Quorvane:out_2", recorder.InName().c_str()), 0);
    ASSERT_TRUE(afterCycles(4));
    window(false);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      timed(longestFull, [&] { engine->UpdateAfterEdit(true, true, false); });
      // The voices were reset, as a full relink does, and the held note struck again.
      EXPECT_EQ(source->Processes().size(), 1u);
      strike();
      ASSERT_TRUE(afterCycles(20));
      timed(longestPoly, [&] { select(1 - index->value); });
      ASSERT_TRUE(afterCycles(20));
    }
    window(true);
    ASSERT_TRUE(Advances(out));
    std::printf("%lld cycles, %lld silent (at most %lld in a row), %lld buffers during builds, longest poly relink "
                "%.1f ms, longest full relink %.1f ms, longest gap %.2f ms\n",
                static_cast<long long>(cycles), static_cast<long long>(silent), static_cast<long long>(longestSilent),
                static_cast<long long>(BuffersSkippedForBuilds() - skipped), longestPoly, longestFull, longestGap);
    // The builds did overlap the server's cycles. The same allowance as for the output's own
    // rebuilds.
    const int64_t during = BuffersSkippedForBuilds() - skipped;
    const double gapLimit = std::max(30.0, std::max(longestPoly, longestFull) / 2);
    const bool good = during > 10 && longestSilent <= 1 && silent <= 3 && sound > 200 && longestGap < gapLimit;
    if (good || last) {
      EXPECT_GT(during, 10);
      EXPECT_LE(longestSilent, 1);
      EXPECT_LE(silent, 3);
      EXPECT_GT(sound, 200);
      EXPECT_LT(longestGap, gapLimit);
    }
    if (!good) spoiled = Spoiled(during, silent, longestSilent, sound, longestGap, gapLimit);
  }));
  EXPECT_EQ(source->Processes().size(), 1u);
  EXPECT_TRUE(ptm->PolyCode().Ready());
}

}  // namespace
