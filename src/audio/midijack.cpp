// The JACK back end: one client per process ("qv-<pid>"), opened with the first device
// port (until then the server only sees short-lived clients that list the ports), one port
// per device slot opened. Input
// ports copy each event's bytes into the device ring inside the process callback; output
// ports are fed through a ring of records per port (our own, whose ordering the thread
// sanitizer sees) that senders fill without waiting (a full ring drops the message) and the
// process callback empties into the port buffer.
//
// The library keeps a client's ports in a list that its notice thread walks, without a lock,
// whenever the server sends latency notices (after any change of the graph, another
// program's too), while jack_port_unregister removes from that list on the caller's thread.
// So a running client never unregisters a port: a device that closes leaves its port
// registered and disconnected, the slot's next open takes it again, and the ports go with
// the client. A latency callback of our own keeps the library from walking the list a second
// time to copy input latencies onto the outputs (our MIDI ports carry nothing through).
//
// Devices that come and go are followed through a client the program has anyway, so that the
// program stays one client of its server (audio/jackgraph.h): the audio driver's client while it
// is active on our server, else the client that carries the ports, else, before the first
// port, that client opened early under its name without ports and without a process callback
// (it never joins the server's cycle), closed when the ports' client opens or the audio client
// comes. Their port registration and rename notices only flag the change
// (MidiDevicesMayHaveChanged); the main thread lists the ports again through them.
//
// A server that goes takes the back end with it (IsLost); the layer makes a new one when the
// server is back (ReviveMidiBackend).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/jackgraph.h"
#include "audio/jackopen.h"
#include "audio/midibackend.h"
#include "audio/midiring.h"

namespace {

std::mutex g_graphMutex;  // the published audio client
std::string g_audioServer;
jack_client_t* g_audioClient = nullptr;
std::atomic<void (*)()> g_changed{nullptr};  // MidiDevicesMayHaveChanged once the lists were read

void GraphChanged() {
  if (void (*f)() = g_changed.load()) f();
}

// Ports of the server that went (any program's), counted by the registration notices: a
// device's connection that is missing after one went was taken by its port, not by a patchbay.
std::atomic<uint64_t> g_portsGone{0};

// The server a client of ours opens on (JackNoStartServer without a name: $JACK_DEFAULT_SERVER).
std::string DefaultServerName() {
  const char* env = std::getenv("JACK_DEFAULT_SERVER");
  return env && *env ? std::string(env) : std::string("default");
}

// Every JACK open of the back end: a half-made metadata store is told of first.
jack_client_t* OpenJackClient(const std::string& name, jack_status_t* status) {
  return qv::OpenJackClient(name, JackNoStartServer, "", status);
}

constexpr int kSlots = 100;
constexpr size_t kOutRing = 256 * 1024;

struct JackPort {
  jack_port_t* port = nullptr;
  MidiByteRing* ring = nullptr;  // outputs
  int device = 0;
  std::string peer;              // the device's port, by name
  uint64_t goneSeen = 0;         // g_portsGone when it was connected
};

class JackMidiBackend : public IMidiBackend {
 public:
  // `probe`: a client opened to find the server (closed here); the client that carries ports
  // is opened and activated with the first port, so that a process without MIDI ports adds
  // no client to the server's cycle.
  JackMidiBackend(std::string name, jack_client_t* probe) : m_name(std::move(name)) {
    size_t type = jack_port_type_get_buffer_size(probe, JACK_DEFAULT_MIDI_TYPE);
    m_maxEvent = type > 256 ? type - 256 : 0;
    if (m_maxEvent > kOutRing - 8) m_maxEvent = kOutRing - 8;
    jack_client_close(probe);
  }

  ~JackMidiBackend() override {
    if (m_watch && !m_lost.load()) jack_client_close(m_watch);  // ends its notice thread
    if (!m_client) return;
    JackPort* in[kSlots];
    JackPort* out[kSlots];
    for (int n = 0; n < kSlots; ++n) in[n] = m_in[n].exchange(nullptr), out[n] = m_out[n].exchange(nullptr);
    if (m_lost.load()) {
      // A dead client is left alone (no call reaches the server); what we allocated is ours,
      // freed once a callback that may still run has ended.
      WaitForProcess();
    } else {
      // Closing ends the process and notice threads; the server removes the ports with the client.
      jack_client_close(m_client);
    }
    for (int n = 0; n < kSlots; ++n) Forget(in[n]), Forget(out[n]);
  }

  std::string ApiName() const override { return "jack"; }
  std::vector<std::string> InputNames() override { return Ports(JackPortIsOutput); }
  std::vector<std::string> OutputNames() override { return Ports(JackPortIsInput); }

  bool OpenInput(int device, const std::string& name, std::string* error) override {
    return Open(device, name, false, error);
  }
  bool OpenOutput(int device, const std::string& name, std::string* error) override {
    return Open(device, name, true, error);
  }
  void CloseInput(int device) override { Close(m_in, device); }
  void CloseOutput(int device) override { Close(m_out, device); }

  SendResult Send(int device, const uint8_t* bytes, size_t n) override {
    if (m_lost.load()) return SendResult::Lost;
    if (device < 0 || device >= kSlots) return SendResult::Closed;
    JackPort* p = m_out[device].load(std::memory_order_acquire);
    if (!p) return SendResult::Closed;
    if (n > m_maxEvent) return SendResult::TooLarge;
    if (!p->ring->Write(bytes, static_cast<uint32_t>(n))) return SendResult::Full;
    return SendResult::Sent;
  }
  size_t MaxMessageSize() const override { return m_maxEvent; }
  bool IsLost() const override { return m_lost.load(); }

  // Called after each listing (main thread, the layer's lock held): the graph is followed
  // through one client of ours (see the top of the file).
  void WatchDevices(void (*changed)()) override {
    if (!changed || m_lost.load()) return;
    g_changed.store(changed);
    const bool needed = !m_client && !JackAudioClientPublished(m_server);
    if (!needed && m_watch) {
      jack_client_close(m_watch);
      m_watch = nullptr;
      GraphChanged();  // a port that came while the followers changed
    }
    if (!needed || m_watch) return;
    jack_status_t status;
    jack_client_t* c = OpenJackClient(m_name, &status);
    if (!c) return;
    FollowJackGraph(c);
    // The server's end is told by the client that carries the ports (a process without MIDI
    // ports shows no MIDI message for it); here it stops further calls, and the lists are read
    // again (the devices went with the server).
    jack_on_info_shutdown(
        c,
        [](jack_status_t, const char*, void* arg) {
          static_cast<JackMidiBackend*>(arg)->m_lost.store(true);
          MidiDevicesMayHaveChanged();
        },
        this);
    if (!qv::ActivateJackClient(c)) return;  // released there
    m_watch = c;
    GraphChanged();  // a port that came between the listing and the activation
  }

 private:
  // Before the first port a client is opened for the listing alone (it has no port of ours).
  std::vector<std::string> Ports(unsigned long flags) {
    std::vector<std::string> names;
    if (m_lost.load()) return names;
    jack_client_t* c = m_client ? m_client : m_watch;
    if (!c && ListJackMidiPortsThroughAudio(m_server, flags, &names)) return names;
    if (!c) {
      jack_status_t status;
      c = OpenJackClient(m_name, &status);
      if (!c) return names;
    }
    const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (ports) {
      for (const char** p = ports; *p; ++p)
        if (m_prefix.empty() || std::strncmp(*p, m_prefix.c_str(), m_prefix.size()) != 0) names.emplace_back(*p);
      jack_free(ports);
    }
    if (c != m_client && c != m_watch) jack_client_close(c);
    return names;
  }

  // The client that carries the ports, opened and activated once.
  bool EnsureClient(std::string* error) {
    if (m_client) return true;
    // The client that followed the graph before the first port gives its name to this one.
    const bool watched = m_watch != nullptr;
    if (m_watch) jack_client_close(m_watch);
    m_watch = nullptr;
    jack_status_t status;
    jack_client_t* c = OpenJackClient(m_name, &status);
    if (!c) {
      if (error) *error = "The JACK server is not running.";
      return false;
    }
    FollowJackGraph(c);
    jack_set_process_callback(c, &JackMidiBackend::Process, this);
    jack_set_latency_callback(c, [](jack_latency_callback_mode_t, void*) {}, nullptr);
    jack_on_info_shutdown(c, &JackMidiBackend::Shutdown, this);
    if (!qv::ActivateJackClient(c)) {  // released there
      if (error) *error = "The JACK MIDI client could not be activated.";
      return false;
    }
    m_prefix = std::string(jack_get_client_name(c)) + ":";
    m_client = c;
    if (watched) GraphChanged();  // a port that came while the clients changed
    return true;
  }

  bool Open(int device, const std::string& name, bool output, std::string* error) {
    if (device < 0 || device >= kSlots) return false;
    if (m_lost.load()) {
      if (error) *error = "The JACK server is not running.";
      return false;
    }
    if (!EnsureClient(error)) return false;
    std::atomic<JackPort*>* table = output ? m_out : m_in;
    std::atomic<jack_port_t*>* parked = output ? m_parkedOut : m_parkedIn;
    Close(table, device);
    std::string own = (output ? "out-" : "in-") + std::to_string(device);
    jack_port_t* port = parked[device].exchange(nullptr);
    if (!port)
      port = jack_port_register(m_client, own.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                output ? JackPortIsOutput : JackPortIsInput, 0);
    if (!port) {
      if (error) *error = "Cannot register the JACK port " + own + ".";
      return false;
    }
    auto* p = new JackPort;
    p->port = port;
    p->device = device;
    if (output) {
      p->ring = new MidiByteRing(kOutRing);
      // No page fault in the process callback (a refusal leaves the ring unlocked).
      mlock(p->ring->Storage(), p->ring->Capacity());
    }
    int rc = output ? jack_connect(m_client, jack_port_name(port), name.c_str())
                    : jack_connect(m_client, name.c_str(), jack_port_name(port));
    if (rc != 0 && rc != EEXIST) {
      if (error) *error = "Cannot connect to the JACK port " + name + ".";
      parked[device].store(port);
      DropRing(p);
      delete p;
      return false;
    }
    p->peer = name;
    p->goneSeen = g_portsGone.load();
    table[device].store(p, std::memory_order_release);
    return true;
  }

  void KeepConnections() override {
    if (m_lost.load() || !m_client) return;
    const uint64_t gone = g_portsGone.load();
    for (const bool output : {false, true})
      for (int n = 0; n < kSlots; ++n) {
        JackPort* p = (output ? m_out : m_in)[n].load();
        // No port went since it was connected: a missing connection is someone's choice (a
        // patchbay's), left alone.
        if (!p || p->peer.empty() || p->goneSeen == gone) continue;
        if (!jack_port_by_name(m_client, p->peer.c_str())) continue;  // gone: the lists say so
        if (!jack_port_connected_to(p->port, p->peer.c_str())) {
          const int rc = output ? jack_connect(m_client, jack_port_name(p->port), p->peer.c_str())
                                : jack_connect(m_client, p->peer.c_str(), jack_port_name(p->port));
          if (rc != 0 && rc != EEXIST) continue;  // tried again at the next reading
        }
        p->goneSeen = gone;
      }
  }

  void Close(std::atomic<JackPort*>* table, int device) {
    if (device < 0 || device >= kSlots) return;
    JackPort* p = table[device].exchange(nullptr);
    if (!p) return;
    WaitForProcess();
    if (!m_lost.load()) {
      // Kept for the slot's next open (see the top of the file); the dead client's port is
      // left alone.
      jack_port_disconnect(m_client, p->port);
      (table == m_out ? m_parkedOut : m_parkedIn)[device].store(p->port);
    }
    Forget(p);  // our record and ring
  }

  // Waits until no process callback is running: one that began before a port left its table
  // may still hold it; one that begins later no longer finds it. A callback never blocks, so
  // the wait is short, and it holds as well when the server has gone mid-cycle.
  void WaitForProcess() {
    while (m_inProcess.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  static void DropRing(JackPort* p) {
    if (!p->ring) return;
    munlock(p->ring->Storage(), p->ring->Capacity());
    delete p->ring;
    p->ring = nullptr;
  }

  // Our own part of a port (record and ring) when the server is gone.
  static void Forget(JackPort* p) {
    if (!p) return;
    DropRing(p);
    delete p;
  }

  static int Process(jack_nframes_t nframes, void* arg) {
    auto* self = static_cast<JackMidiBackend*>(arg);
    // Counted in and out, so that a closer knows when no callback holds a port any more (the
    // table loads are sequentially consistent with the count and the closer's exchange).
    self->m_inProcess.fetch_add(1);
    for (int n = 0; n < kSlots; ++n) {
      JackPort* p = self->m_in[n].load();
      if (!p) continue;
      void* buf = jack_port_get_buffer(p->port, nframes);
      jack_nframes_t count = jack_midi_get_event_count(buf);
      for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buf, i) == 0) MidiInputBytes(p->device, ev.buffer, ev.size);
      }
    }
    for (int n = 0; n < kSlots; ++n) {
      JackPort* p = self->m_out[n].load();
      if (!p) {
        // A closed device's port sends nothing (its buffer would otherwise go out again each
        // cycle to whoever connects to it).
        if (jack_port_t* kept = self->m_parkedOut[n].load())
          jack_midi_clear_buffer(jack_port_get_buffer(kept, nframes));
        continue;
      }
      void* buf = jack_port_get_buffer(p->port, nframes);
      jack_midi_clear_buffer(buf);
      if (!p->ring) continue;
      bool wrote = false;
      uint32_t len;
      while (p->ring->FrontLength(&len)) {  // a record shows once the sender wrote it whole
        jack_midi_data_t* dst = jack_midi_event_reserve(buf, 0, len);
        if (!dst) {
          if (wrote) break;  // next cycle
          p->ring->Pop();  // never fits: dropped
          continue;
        }
        p->ring->Take(dst);
        wrote = true;
      }
    }
    self->m_inProcess.fetch_sub(1);
    return 0;
  }

  static void Shutdown(jack_status_t, const char* reason, void* arg) {
    auto* self = static_cast<JackMidiBackend*>(arg);
    self->m_lost.store(true);
    std::string text =
        "The JACK server has stopped; MIDI devices are no longer available. They open again when the server "
        "runs again and JACK is chosen again in the Audio menu.";
    if (reason && *reason) text += std::string("\n") + reason;
    MidiBackendLost(text);
  }

  std::string m_name;
  std::string m_server = DefaultServerName();
  jack_client_t* m_client = nullptr;
  jack_client_t* m_watch = nullptr;  // follows the ports that come and go before the first port
  std::string m_prefix;
  size_t m_maxEvent = 0;
  std::atomic<bool> m_lost{false};
  std::atomic<int> m_inProcess{0};  // process callbacks now running
  std::atomic<JackPort*> m_in[kSlots] = {};
  std::atomic<JackPort*> m_out[kSlots] = {};
  // Ports of closed devices, registered and disconnected, for the slot's next open.
  std::atomic<jack_port_t*> m_parkedIn[kSlots] = {};
  std::atomic<jack_port_t*> m_parkedOut[kSlots] = {};
};

}  // namespace

void PublishJackAudioClient(const std::string& server, jack_client_t* client) {
  {
    std::lock_guard<std::mutex> lk(g_graphMutex);
    if (!client && server != g_audioServer) return;
    g_audioServer = client ? server : std::string();
    g_audioClient = client;
  }
  // The MIDI layer looks again which client follows the graph (and what it shows now).
  GraphChanged();
}

void FollowJackGraph(jack_client_t* c) {
  // The notices reach functions of the process, not an object: the client of a server that
  // went is left alone, and its notice thread may outlive its owner.
  jack_set_port_registration_callback(
      c,
      [](jack_port_id_t, int registered, void*) {
        if (!registered) g_portsGone.fetch_add(1);
        GraphChanged();
      },
      nullptr);
  jack_set_port_rename_callback(c, [](jack_port_id_t, const char*, const char*, void*) { GraphChanged(); }, nullptr);
}

bool ListJackMidiPortsThroughAudio(const std::string& server, unsigned long flags, std::vector<std::string>* names) {
  std::lock_guard<std::mutex> lk(g_graphMutex);
  if (!g_audioClient || server != g_audioServer) return false;
  if (const char** ports = jack_get_ports(g_audioClient, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
    for (const char** p = ports; *p; ++p) names->emplace_back(*p);
    jack_free(ports);
  }
  return true;
}

bool JackAudioClientPublished(const std::string& server) {
  std::lock_guard<std::mutex> lk(g_graphMutex);
  return g_audioClient && server == g_audioServer;
}

std::unique_ptr<IMidiBackend> MakeJackMidiBackend() {
  jack_set_error_function([](const char*) {});  // no server is a normal answer here
  std::string name = "qv-" + std::to_string(getpid());
  jack_status_t status;
  jack_client_t* probe = OpenJackClient(name, &status);
  if (!probe) return nullptr;
  return std::make_unique<JackMidiBackend>(name, probe);
}
