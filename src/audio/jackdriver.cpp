#include "audio/jackdriver.h"

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "audio/dsound.h"
#include "audio/jackgate.h"
#include "audio/jackgraph.h"
#include "audio/jackopen.h"
#include "audio/midibackend.h"
#include "platform/msgbox.h"
#include "platform/settings.h"

namespace {

constexpr int kMaxChannels = 32;
constexpr int kMaxPorts = 31;

// A server may be opened by one driver at a time.
std::mutex g_openMutex;
std::set<std::string> g_openServers;

// The connections each of our ports had when its client last stopped, by server and port
// short name ("out_1"): a restart (a new buffer size, a sample rate, the panel) makes the
// ports anew and connects them as they were, the user's own routing included. Guarded by
// g_openMutex.
std::map<std::string, std::map<std::string, std::vector<std::string>>> g_routing;

void Silent(const char*) {}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::string ShortName(const char* full) {
  const char* colon = std::strchr(full, ':');
  return colon ? std::string(colon + 1) : std::string(full);
}

std::string StatusText(jack_status_t st) {
  if (st & JackServerFailed) return "no JACK server is running";
  if (st & JackVersionError) return "the JACK server speaks another protocol version";
  if (st & JackShmFailure) return "JACK's shared memory could not be reached";
  if (st & JackNameNotUnique) return "the client name is taken";
  if (st & JackInvalidOption) return "invalid JACK option";
  return "the JACK client could not be opened";
}

jack_client_t* OpenClient(const std::string& server, jack_status_t* status, bool* noAnswer) {
  jack_set_error_function(&Silent);
  jack_set_info_function(&Silent);
  return qv::OpenJackClient("Quorvane", JackNoStartServer, server, status, noAnswer);
}

std::vector<std::string> PhysicalPorts(jack_client_t* c, unsigned long flags) {
  std::vector<std::string> r;
  const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
  if (!ports) return r;
  for (int i = 0; ports[i]; ++i) r.push_back(ports[i]);
  jack_free(ports);
  return r;
}

class JackDriver : public IAsioDriver {
 public:
  explicit JackDriver(std::string server) : m_server(std::move(server)) {}
  ~JackDriver() override { Close(); }

  bool init(void*) override {
    {
      std::lock_guard<std::mutex> lock(g_openMutex);
      if (g_openServers.count(m_server)) {
        m_error = "the JACK server '" + m_server + "' is in use by another driver";
        return false;
      }
      g_openServers.insert(m_server);
      m_registered = true;
    }
    jack_status_t st{};
    bool noAnswer = false;
    m_client = OpenClient(m_server, &st, &noAnswer);
    if (!m_client) {
      m_error = "JACK server '" + m_server + "': " + (noAnswer ? std::string("the server does not answer") : StatusText(st));
      Close();
      return false;
    }
    m_captures = PhysicalPorts(m_client, JackPortIsOutput);   // device inputs: their outputs
    m_playbacks = PhysicalPorts(m_client, JackPortIsInput);   // device outputs: their inputs
    m_frames = static_cast<int32_t>(jack_get_buffer_size(m_client));
    m_rate = jack_get_sample_rate(m_client);
    jack_set_process_callback(m_client, &JackDriver::Process, this);
    jack_set_buffer_size_callback(m_client, &JackDriver::BufferSize, this);
    jack_set_sample_rate_callback(m_client, &JackDriver::SampleRate, this);
    jack_set_xrun_callback(m_client, &JackDriver::Xrun, this);
    jack_on_info_shutdown(m_client, &JackDriver::Shutdown, this);
    // While active, this client follows the graph for the MIDI devices too (one client of the
    // server per program).
    FollowJackGraph(m_client);
    return true;
  }
  std::string getDriverName() override { return ("JACK (" + m_server + ")").substr(0, 31); }
  std::string getErrorMessage() override { return m_error; }
  int32_t getChannels(int32_t& ins, int32_t& outs) override {
    if (!m_client) return -1;
    ins = static_cast<int32_t>(std::min<size_t>(m_captures.size(), kMaxChannels));
    outs = static_cast<int32_t>(std::min<size_t>(m_playbacks.size(), kMaxChannels));
    return 0;
  }
  int32_t getBufferSize(int32_t& mn, int32_t& mx, int32_t& pref, int32_t& gran) override {
    if (!m_client) return -1;
    mn = mx = pref = m_frames;
    gran = 0;
    return 0;
  }
  int32_t getSampleRate(double& rate) override {
    if (!m_client) return -1;
    rate = static_cast<double>(m_rate);
    return 0;
  }
  int32_t setSampleRate(double rate) override {
    return m_client && static_cast<jack_nframes_t>(rate) == m_rate && rate == static_cast<double>(m_rate) ? 0 : -1;
  }
  int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t size, const AsioCallbacks* cb) override {
    if (!m_client || !infos || count < 0 || count > 2 * kMaxPorts || size != m_frames) return -1;
    m_infos = infos;
    m_count = count;
    m_callbacks = cb ? *cb : AsioCallbacks{};
    // The client is active before its ports appear: another client may connect a port the
    // moment it is registered (a patchbay does), and the server refuses connections to the
    // ports of an inactive client. Until start() the cycles leave the engine alone and
    // answer silence on the ports registered so far.
    m_gate.Close();
    if (!m_active) {
      if (!qv::ActivateJackClient(m_client)) {
        ReleasedByFailedActivation();
        m_count = 0;
        m_buffersFailed = true;
        m_error = "JACK server '" + m_server + "': the client could not be activated";
        return -1;
      }
      Activated();
    }
    int nin = 0, nout = 0;
    for (int i = 0; i < count; ++i) {
      auto& bi = infos[i];
      const bool in = bi.isInput;
      const auto& phys = in ? m_captures : m_playbacks;
      const std::string name = (in ? "in_" : "out_") + std::to_string((in ? nin : nout) + 1);
      jack_port_t* p = nullptr;
      if (bi.channelNum >= 0 && bi.channelNum < static_cast<int32_t>(phys.size()))
        p = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, in ? JackPortIsInput : JackPortIsOutput,
                               0);
      if (!p) {
        // The ports made so far are the driver's (they go with disposeBuffers); the driver
        // does not start on them.
        m_count = i;
        m_buffersFailed = true;
        m_error = "JACK server '" + m_server + "': the port " + name + " could not be registered";
        return -1;
      }
      m_ports[i] = p;
      m_output[i] = !in;
      m_physical[i] = phys[static_cast<size_t>(bi.channelNum)];
      m_live.store(i + 1, std::memory_order_release);  // the cycle silences it from now on
      (in ? nin : nout)++;
      bi.buffers[0] = bi.buffers[1] = nullptr;
    }
    return 0;
  }
  int32_t getChannelInfo(AsioChannelInfo& ci) override {
    if (!m_client) return -1;
    const auto& phys = ci.isInput ? m_captures : m_playbacks;
    if (ci.channel < 0 || ci.channel >= static_cast<int32_t>(std::min<size_t>(phys.size(), kMaxChannels))) return -1;
    ci.isActive = false;
    for (int i = 0; i < m_count; ++i)
      if (m_infos && m_infos[i].isInput == ci.isInput && m_infos[i].channelNum == ci.channel) ci.isActive = true;
    ci.channelGroup = 0;
    ci.type = kAsioFloat32LSB;
    ci.name = ShortName(phys[static_cast<size_t>(ci.channel)].c_str());
    return 0;
  }
  int32_t start() override {
    if (!m_client || m_lost.load() || m_buffersFailed) return -1;
    if (!m_active) {
      if (!qv::ActivateJackClient(m_client)) {
        ReleasedByFailedActivation();
        m_error = "JACK server '" + m_server + "': the client could not be activated";
        return -1;
      }
      Activated();
    }
    m_gate.Open();
    std::map<std::string, std::vector<std::string>> kept;
    {
      std::lock_guard<std::mutex> lock(g_openMutex);
      kept = g_routing[m_server];
    }
    for (int i = 0; i < m_count; ++i) {
      const char* own = jack_port_name(m_ports[i]);
      // A port that ran before gets back what it was connected to; a new one its device port.
      auto it = kept.find(jack_port_short_name(m_ports[i]));
      const std::vector<std::string> peers =
          it != kept.end() ? it->second : std::vector<std::string>{m_physical[i]};
      for (const std::string& peer : peers) {
        if (m_infos[i].isInput)
          jack_connect(m_client, peer.c_str(), own);
        else
          jack_connect(m_client, own, peer.c_str());
      }
    }
    return 0;
  }
  int32_t stop() override {
    if (m_client && m_active) {
      PublishJackAudioClient(m_server, nullptr);
      const bool lost = m_lost.load();
      // Deactivation disconnects every port: what they had is kept for the next start (a
      // driver whose ports could not all be made never ran: nothing of it is kept).
      if (!lost && !m_buffersFailed) KeepRouting();
      // The engine's cycle in progress ends first, also when the server went away: the
      // client's thread may still be inside it, and the buffers it uses go next.
      m_gate.CloseAndWait();
      if (!lost) jack_deactivate(m_client);
    }
    m_active = false;
    return 0;
  }
  int32_t disposeBuffers() override {
    stop();
    // The ports go with the client (Close): unregistering them one by one would take them out
    // of the client's port list, which the library's notice thread walks without a lock.
    m_live.store(0, std::memory_order_release);
    std::fill(std::begin(m_ports), std::end(m_ports), nullptr);
    m_count = 0;
    m_buffersFailed = false;
    m_infos = nullptr;
    Close();
    return 0;
  }
  int32_t controlPanel() override {
    qv::MessageBox("JACK server '" + m_server + "': " + std::to_string(m_rate) + " Hz, " + std::to_string(m_frames) +
                       " frames per buffer.\nThe server's settings are changed with the JACK tools.",
                   "ASIO Panel", qv::MB_ICONINFORMATION);
    return 0;
  }
  int64_t xrunCount() override { return m_xruns.load(); }

 private:
  void Close() {
    // A client whose server went away is not closed (a call into it can hang): its
    // notification thread may still be in a callback, which ends before the driver goes.
    {
      std::lock_guard<std::mutex> lock(m_noticeMutex);
      m_noticesClosed = true;
    }
    if (m_client) {
      if (m_active) PublishJackAudioClient(m_server, nullptr);
      if (!m_lost.load()) jack_client_close(m_client);
      m_client = nullptr;
    }
    if (m_registered) {
      std::lock_guard<std::mutex> lock(g_openMutex);
      g_openServers.erase(m_server);
      // A server that went away takes its routing along: one started again under the name
      // gets the device connections.
      if (m_lost.load()) g_routing.erase(m_server);
      m_registered = false;
    }
  }
  // The client went with a failed activation (ActivateJackClient closes it when it safely
  // can): nothing of it is used again, and its ports went with it.
  void ReleasedByFailedActivation() {
    m_client = nullptr;
    m_live.store(0, std::memory_order_release);
    for (auto& p : m_ports) p = nullptr;
  }
  void Activated() {
    m_active = true;
    PublishJackAudioClient(m_server, m_client);
    // A server that went and came back: the MIDI devices open again on it.
    ReviveMidiBackend();
  }
  // Notes what each port is connected to now (the ports of other clients, by full name).
  void KeepRouting() {
    std::map<std::string, std::vector<std::string>> now;
    for (int i = 0; i < m_count; ++i) {
      if (!m_ports[i]) continue;
      std::vector<std::string>& peers = now[jack_port_short_name(m_ports[i])];
      if (const char** c = jack_port_get_all_connections(m_client, m_ports[i])) {
        for (int k = 0; c[k]; ++k) peers.push_back(c[k]);
        jack_free(c);
      }
    }
    std::lock_guard<std::mutex> lock(g_openMutex);
    auto& kept = g_routing[m_server];
    for (auto& [port, peers] : now) kept[port] = std::move(peers);
  }
  void RequestReset() {
    if (!m_resetPosted.exchange(true) && m_callbacks.asioMessage) m_callbacks.asioMessage(3, 0);
  }
  static int Process(jack_nframes_t n, void* arg) {
    auto* d = static_cast<JackDriver*>(arg);
    if (d->m_gate.Enter()) {
      d->Cycle(n);
      d->m_gate.Leave();
    } else {
      d->Silence(n);  // not started yet, or stopping: nothing from the engine
    }
    return 0;
  }
  // The output ports registered so far get zeros (the process thread runs from the
  // activation on, while the main thread registers the ports).
  void Silence(jack_nframes_t n) {
    const int live = m_live.load(std::memory_order_acquire);
    for (int i = 0; i < live; ++i)
      if (m_output[i]) std::memset(jack_port_get_buffer(m_ports[i], n), 0, sizeof(float) * n);
  }
  void Cycle(jack_nframes_t n) {
    if (!m_infos) return;
    if (static_cast<int32_t>(n) != m_frames) {
      Silence(n);
      return;
    }
    for (int i = 0; i < m_count; ++i) m_infos[i].buffers[0] = jack_port_get_buffer(m_ports[i], n);
    if (m_callbacks.bufferSwitch) m_callbacks.bufferSwitch(0, true);
  }
  static int BufferSize(jack_nframes_t n, void* arg) {
    auto* d = static_cast<JackDriver*>(arg);
    std::lock_guard<std::mutex> lock(d->m_noticeMutex);
    if (!d->m_noticesClosed && static_cast<int32_t>(n) != d->m_frames) d->RequestReset();
    return 0;
  }
  static int SampleRate(jack_nframes_t n, void* arg) {
    auto* d = static_cast<JackDriver*>(arg);
    std::lock_guard<std::mutex> lock(d->m_noticeMutex);
    if (!d->m_noticesClosed && n != d->m_rate) d->RequestReset();
    return 0;
  }
  static int Xrun(void* arg) {
    static_cast<JackDriver*>(arg)->m_xruns.fetch_add(1);
    return 0;
  }
  static void Shutdown(jack_status_t, const char*, void* arg) {
    auto* d = static_cast<JackDriver*>(arg);
    std::lock_guard<std::mutex> lock(d->m_noticeMutex);
    if (d->m_noticesClosed) return;
    d->m_lost.store(true);
    PublishJackAudioClient(d->m_server, nullptr);  // no call reaches a dead client
    d->RequestReset();
  }

  std::string m_server;
  std::string m_error;
  jack_client_t* m_client = nullptr;
  bool m_registered = false;
  bool m_active = false;
  std::vector<std::string> m_captures, m_playbacks;
  int32_t m_frames = 0;
  jack_nframes_t m_rate = 0;
  AsioBufferInfo* m_infos = nullptr;
  int m_count = 0;
  jack_port_t* m_ports[2 * kMaxPorts] = {};
  bool m_output[2 * kMaxPorts] = {};
  std::atomic<int> m_live{0};  // ports [0, m_live) are registered (published to the cycle)
  bool m_buffersFailed = false;  // createBuffers could not activate the client or make every port
  std::string m_physical[2 * kMaxPorts];
  AsioCallbacks m_callbacks;
  std::atomic<bool> m_lost{false};
  std::atomic<bool> m_resetPosted{false};
  std::atomic<int64_t> m_xruns{0};
  JackProcessGate m_gate;
  // The notices (buffer size, rate, shutdown) run under this lock, and none after Close. No
  // cycle takes it.
  std::mutex m_noticeMutex;
  bool m_noticesClosed = false;
};

}  // namespace

std::vector<std::string> JackServerNames() {
  std::vector<std::string> names;
  const char* env = std::getenv("JACK_DEFAULT_SERVER");
  names.push_back(env && *env ? std::string(env) : std::string("default"));
  std::string extra = qv::UserProductKey().ReadString("JACK Servers", "", 4096);
  size_t pos = 0;
  while (pos <= extra.size()) {
    size_t comma = extra.find(',', pos);
    std::string name = Trim(extra.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return names;
}

std::unique_ptr<IAsioDriver> CreateJackDriver(const std::string& server) {
  return std::make_unique<JackDriver>(server);
}

void InstallJackDrivers() {
  AsioDriverList::AddSource("jack", [](std::vector<AsioDriverEntry>& out) {
    for (const auto& server : JackServerNames())
      out.push_back({"JACK (" + server + ")", [server] { return CreateJackDriver(server); }});
  });
}

JackServerProbe ProbeJackServer(const std::string& server) {
  JackServerProbe p;
  p.server = server;
  jack_status_t st{};
  bool noAnswer = false;
  jack_client_t* c = OpenClient(server, &st, &noAnswer);
  if (!c) {
    p.error = noAnswer ? std::string("the server does not answer") : StatusText(st);
    return p;
  }
  p.running = true;
  p.rate = static_cast<int>(jack_get_sample_rate(c));
  p.frames = static_cast<int>(jack_get_buffer_size(c));
  // What the driver offers: at most kMaxChannels of each (getChannels, getChannelInfo).
  for (const auto& n : PhysicalPorts(c, JackPortIsOutput))
    if (p.inputs.size() < size_t(kMaxChannels)) p.inputs.push_back(ShortName(n.c_str()));
  for (const auto& n : PhysicalPorts(c, JackPortIsInput))
    if (p.outputs.size() < size_t(kMaxChannels)) p.outputs.push_back(ShortName(n.c_str()));
  jack_client_close(c);
  return p;
}

DefaultAudioChoice ChooseDefaultAudio() {
  DefaultAudioChoice c;
  std::string reasons;
  for (const std::string& server : JackServerNames()) {
    const JackServerProbe probe = ProbeJackServer(server);
    if (probe.running) {
      c.kind = DefaultAudioChoice::Jack;
      c.server = server;
      return c;
    }
    reasons += "JACK server '" + server + "': " + probe.error + "; ";
  }
  std::string why;
  if (AlsaDefaultOpens(&why)) {
    c.kind = DefaultAudioChoice::Alsa;
    return c;
  }
  c.reason = reasons + "ALSA \"default\": " + why;
  return c;
}
