// The ASIO-role host on a private JACK dummy server: a peer client records what our output
// ports play sample for sample; channel limits; a server that is not there; a server that
// goes away or changes its buffer size asks for a reset.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/asiohost.h"
#include "audio/jackdriver.h"
#include "audio/jackopen.h"
#include "core/audiodriver.h"
#include "jack_fixture.h"
#include "platform/mainloop.h"
#include "platform/msgbox.h"

namespace {

// Writes the running sample position / 65536 into output 0: one continuous ramp.
int32_t RampEngine(float* const*, float* const* outputs, int32_t, int32_t outs, int32_t frames, int32_t position) {
  for (int o = 0; o < outs; ++o)
    for (int f = 0; f < frames; ++f)
      outputs[o][f] = o == 0 ? static_cast<float>((position + f) & 0xFFFFF) / 65536.0f : 0.0f;
  return 0;
}

// An engine that works for 100 ms a cycle holding a lock taken and released by hand (as the
// engine's own lock is): a cycle cut short leaves the lock held and `left` behind `entered`.
std::atomic<int> g_entered{0}, g_left{0};
std::mutex g_engineLock;
int32_t SlowEngine(float* const*, float* const* outputs, int32_t, int32_t outs, int32_t frames, int32_t) {
  g_engineLock.lock();
  ++g_entered;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) {
  }
  for (int o = 0; o < outs; ++o) std::memset(outputs[o], 0, sizeof(float) * static_cast<size_t>(frames));
  ++g_left;
  g_engineLock.unlock();
  return 0;
}

// A JACK client with one audio input port that keeps what it receives.
class AudioRecorder {
 public:
  bool Open() {
    jack_status_t st;
    m_client = jack_client_open("recorder", JackNoStartServer, &st);
    if (!m_client) return false;
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(m_client, &AudioRecorder::Process, this);
    jack_set_xrun_callback(m_client, [](void* self) { return ++static_cast<AudioRecorder*>(self)->m_xruns, 0; }, this);
    if (qv::ActivateJackClient(m_client)) return true;
    m_client = nullptr;  // released there
    return false;
  }
  ~AudioRecorder() {
    if (m_client) {
      jack_deactivate(m_client);
      jack_client_close(m_client);
    }
  }
  std::string InName() const { return jack_port_name(m_in); }
  std::vector<float> Samples() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_samples;
  }
  bool WaitSamples(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_samples.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  jack_client_t* client() { return m_client; }
  // Cycles the server reported late: a client still writing its output when the next cycle's
  // reader runs leaves that reader a buffer half old, half new.
  int Xruns() const { return m_xruns.load(); }

 private:
  static int Process(jack_nframes_t n, void* arg) {
    miditest::UnseenPeerCycle unseen;
    auto* self = static_cast<AudioRecorder*>(arg);
    auto* b = static_cast<const float*>(jack_port_get_buffer(self->m_in, n));
    std::lock_guard<std::mutex> lk(self->m_mutex);
    if (jack_port_connected(self->m_in) > 0 && self->m_samples.size() < 1u << 20)
      self->m_samples.insert(self->m_samples.end(), b, b + n);
    return 0;
  }
  jack_client_t* m_client = nullptr;
  jack_port_t* m_in = nullptr;
  std::mutex m_mutex;
  std::vector<float> m_samples;
  std::atomic<int> m_xruns{0};
};

// A client of our own on the test's server, to look at its ports (tried for up to 4 s).
jack_client_t* OpenLook() {
  jack_status_t st{};
  jack_client_t* look = nullptr;
  for (int i = 0; i < 40 && !look; ++i) {
    look = jack_client_open("look", JackNoStartServer, &st);
    if (!look) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!look) ADD_FAILURE() << "no client on the server: status " << st;
  return look;
}

int OurPorts(jack_client_t* c, const char* pattern) {
  const char** ports = jack_get_ports(c, pattern, JACK_DEFAULT_AUDIO_TYPE, 0);
  int n = 0;
  if (ports) {
    while (ports[n]) ++n;
    jack_free(ports);
  }
  return n;
}

class AsioJack : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::SetMessageBoxesHeadless(true);
    AsioDriverList::RemoveSource("test");
    InstallJackDrivers();
  }
  void TearDown() override {
    StopAsio();
    SetActiveAsioEngine(nullptr);
    server.Stop();
    AsioDriverList::Rebuild();
  }
  bool StartServer(const std::vector<std::string>& args) {
    if (!server.Start(args)) return false;
    AsioDriverList::Rebuild();
    return true;
  }
  miditest::JackServer server;
};

TEST_F(AsioJack, PeerRecordsOneContinuousRamp) {
  for (auto [rate, period] : {std::pair<const char*, const char*>{"48000", "256"}, {"44100", "64"}}) {
    SCOPED_TRACE(std::string(rate) + "/" + period);
    ASSERT_TRUE(StartServer({"-r", rate, "-p", period, "-C", "2", "-P", "2"})) << server.why;
    ASSERT_EQ(AsioDriverList::Entries()[0].name, "JACK (" + server.name() + ")");
    // The engine is set before the driver runs: its thread reads it on every cycle.
    ASSERT_EQ(OpenAsio(0, 32, 32, nullptr), 0) << AsioOpenError();
    AsioControl(0, reinterpret_cast<intptr_t>(&RampEngine), 0);
    ASSERT_EQ(RunAsio(), 0) << AsioOpenError();
    EXPECT_EQ(GetAsioBufferSize(), std::atoi(period));
    EXPECT_FLOAT_EQ(GetAsioSampleRate(), static_cast<float>(std::atoi(rate)));
    EXPECT_EQ(GetAsioOutputChannelName(0), "playback_1");
    // Inside a cycle the ramp rises by one step a sample. Between cycles it goes on, or, when the
    // loaded server skipped cycles of the recorder (an xrun), resumes whole periods later. A
    // machine busy enough to skip a quarter of the cycles spoils a recording: another is made.
    const int p = std::atoi(period);
    int resumed = 0, cycles = 0;
    bool torn = false;
    for (int attempt = 0; attempt < 4 && (cycles == 0 || torn || resumed >= cycles / 4); ++attempt) {
      AudioRecorder rec;
      ASSERT_TRUE(rec.Open());
      ASSERT_EQ(jack_connect(rec.client(), "Quorvane:out_1", rec.InName().c_str()), 0);
      ASSERT_TRUE(rec.WaitSamples(8192));
      const auto s = rec.Samples();
      size_t start = 0;
      while (start < s.size() && s[start] == 0.0f) ++start;
      ASSERT_LT(start + 4096, s.size());
      resumed = 0;
      torn = false;
      cycles = static_cast<int>(s.size() / p);
      for (size_t i = start + 1; i < s.size(); ++i) {
        const double steps = (static_cast<double>(s[i]) - s[i - 1]) * 65536.0;
        if (steps == 1.0 || (s[i] == 0.0f && s[i - 1] * 65536.0 >= 0xFFFFF - 4 * p)) continue;
        if (i % static_cast<size_t>(p) != start % static_cast<size_t>(p)) {
          // A jump inside a cycle is ours unless the server said a cycle ran late (its notice
          // may come a little after the samples): then the recording is made again.
          for (int w = 0; w < 100 && rec.Xruns() == 0; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          if (rec.Xruns() > 0 && attempt < 3) {
            std::printf("a cycle torn at %zu after %d late cycles: recording again\n", i, rec.Xruns());
            torn = true;
            break;
          }
        }
        ASSERT_EQ(i % static_cast<size_t>(p), start % static_cast<size_t>(p)) << "a jump inside a cycle at " << i;
        ASSERT_EQ(std::fmod(steps - 1.0, p), 0.0) << "sample " << i << ": " << steps << " steps";
        ++resumed;
      }
    }
    EXPECT_LT(resumed, cycles / 4) << "most cycles follow on";
    StopAsio();
    EXPECT_FALSE(IsAsioStarted());
    server.Stop();
  }
}

TEST_F(AsioJack, StopLetsTheEngineCycleInProgressFinish) {
  // JACK ends a deactivated client's process thread wherever it is: a stop must not cut the
  // engine's cycle in the middle.
  ASSERT_TRUE(StartServer({"-r", "48000", "-p", "256", "-C", "2", "-P", "2"})) << server.why;
  // The engine is set before the driver runs: its thread reads it on every cycle.
  ASSERT_EQ(OpenAsio(0, 32, 32, nullptr), 0) << AsioOpenError();
  AsioControl(0, reinterpret_cast<intptr_t>(&SlowEngine), 0);
  ASSERT_EQ(RunAsio(), 0) << AsioOpenError();
  for (int i = 0; i < 3000 && g_entered.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(g_entered.load(), 2);
  while (g_left.load() == g_entered.load()) std::this_thread::yield();  // a cycle is under way
  StopAsio();
  EXPECT_FALSE(IsAsioStarted());
  EXPECT_EQ(g_left.load(), g_entered.load());
  ASSERT_TRUE(g_engineLock.try_lock()) << "the engine's lock was left held";
  g_engineLock.unlock();
}

TEST_F(AsioJack, FortyPortsEachWayOpenThirtyOne) {
  ASSERT_TRUE(StartServer({"-r", "48000", "-p", "256", "-C", "40", "-P", "40"})) << server.why;
  ASSERT_EQ(StartAsio(0, 32, 32, nullptr), 0) << AsioOpenError();
  EXPECT_EQ(GetAsioInputCount(), 32);
  EXPECT_EQ(GetAsioOutputCount(), 32);
  jack_client_t* look = OpenLook();
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(OurPorts(look, "^Quorvane:in_"), 31);
  EXPECT_EQ(OurPorts(look, "^Quorvane:out_"), 31);
  jack_client_close(look);
  const auto probe = ProbeJackServer(server.name());
  EXPECT_TRUE(probe.running);
  // The probe lists what the driver offers: 32 of the server's 40 ports.
  EXPECT_EQ(probe.outputs.size(), 32u);
}

// A server that cannot take every port the driver asks for (its port limit reached part way):
// the driver does not start on the ports it has, the open says which port failed, and nothing
// of ours stays on the server.
TEST_F(AsioJack, PortsTheServerRefusesStartNothing) {
  // Six ports at most: the dummy's four leave room for two of our four.
  ASSERT_TRUE(server.Start({"-r", "48000", "-p", "256"}, {"-t", "10000", "-p", "6"})) << server.why;
  AsioDriverList::Rebuild();
  int32_t r = 0;
  EXPECT_NO_THROW(r = StartAsio(0, 32, 32, nullptr));
  EXPECT_NE(r, 0);
  EXPECT_FALSE(IsAsioStarted());
  EXPECT_NE(AsioOpenError().find("could not be registered"), std::string::npos) << AsioOpenError();
  jack_client_t* look = OpenLook();
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(OurPorts(look, "^Quorvane:"), 0);
  jack_client_close(look);
  qv::RunPostedCalls();
}

TEST_F(AsioJack, NoServerFailsWithItsReason) {
  setenv("JACK_DEFAULT_SERVER", "qvtest-nobody-here", 1);
  AsioDriverList::Rebuild();
  EXPECT_EQ(StartAsio(0, 32, 32, nullptr), -1);
  EXPECT_FALSE(IsAsioStarted());
  EXPECT_NE(AsioOpenError().find("qvtest-nobody-here"), std::string::npos);
  EXPECT_NE(AsioOpenError().find("no JACK server is running"), std::string::npos);
  EXPECT_FALSE(ProbeJackServer("qvtest-nobody-here").running);
}

TEST_F(AsioJack, ServerLossAndBufferSizeChangeAskForAReset) {
  ASSERT_TRUE(StartServer({"-r", "48000", "-p", "256"})) << server.why;
  // The engine is set before the driver runs: its thread reads it on every cycle.
  ASSERT_EQ(OpenAsio(0, 32, 32, nullptr), 0) << AsioOpenError();
  AsioControl(0, reinterpret_cast<intptr_t>(&RampEngine), 0);
  ASSERT_EQ(RunAsio(), 0) << AsioOpenError();
  int before = AsioResetRequests();
  jack_status_t st;
  jack_client_t* other = jack_client_open("resizer", JackNoStartServer, &st);
  ASSERT_NE(other, nullptr);
  jack_set_buffer_size(other, 512);
  for (int i = 0; i < 4000 && AsioResetRequests() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(AsioResetRequests(), before + 1);
  jack_client_close(other);
  // A restart takes the new size.
  StopAsio();
  ASSERT_EQ(StartAsio(0, 32, 32, nullptr), 0) << AsioOpenError();
  EXPECT_EQ(GetAsioBufferSize(), 512);
  before = AsioResetRequests();
  server.Stop();
  for (int i = 0; i < 4000 && AsioResetRequests() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(AsioResetRequests(), before + 1);
  StopAsio();  // no call into the dead client, no hang
  EXPECT_FALSE(IsAsioStarted());
  qv::RunPostedCalls();
}

}  // namespace
