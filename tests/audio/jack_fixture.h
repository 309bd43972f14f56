// A private JACK server for one test (dummy back end, its own name, ended with SIGTERM
// only) and a JACK peer client that sends raw MIDI events and records what reaches it.
#pragma once
#include <jack/jack.h>
#include <jack/midiport.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/jackopen.h"

#if defined(__SANITIZE_THREAD__)
#define QV_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TEST_TSAN 1
#endif
#endif
#ifdef QV_TEST_TSAN
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace miditest {

// Around a peer client's process callback in the test process. The peer stands for another
// program: JACK runs its cycle after ours (or before, for what it feeds us) and orders the
// two through futexes in shared memory, which ThreadSanitizer cannot see. The peer's reads
// and writes of the shared port buffers are left out of the analysis, as another process's
// would be; our own client's stay in. Nothing in other builds (where its empty constructor
// still keeps the compiler from calling the guard an unused variable).
struct UnseenPeerCycle {
#ifdef QV_TEST_TSAN
  UnseenPeerCycle() { __tsan_ignore_thread_begin(); }
  ~UnseenPeerCycle() { __tsan_ignore_thread_end(); }
#else
  UnseenPeerCycle() {}
#endif
  UnseenPeerCycle(const UnseenPeerCycle&) = delete;
  UnseenPeerCycle& operator=(const UnseenPeerCycle&) = delete;
};

class JackServer {
 public:
  // Starts the server and waits until it answers; false when it does not within 60 s. A
  // server that exits at once (JACK keeps at most 8 servers a machine, and other test
  // processes may hold them) is started again a little later, after the slots of dead test
  // servers are freed; `why` then says what holds the slots.
  // The server is started by tests/audio/jack_keeper.py, detached from this process: ctest
  // ends a test past its limit by killing everything below it with SIGKILL, and a killed
  // server keeps its slot in JACK's registry. The keeper ends it with SIGTERM when this
  // process ends, however it ends.
  // The server runs in real-time mode (-R), as JACK is meant to run: its cycle and its
  // clients' process threads then keep their deadlines on a machine busy with ordinary
  // processes. Without real time, a client that misses a cycle loses the MIDI events of
  // that cycle (an xrun); on a machine that refuses real-time scheduling jackd and the
  // clients go on without it. (tests/audio/jack_peer.py starts its servers the same way.)
  // driverArgs: the dummy driver's options (rate, period, capture and playback port counts).
  // serverArgs: jackd's own options; the default is a generous client timeout (on a loaded
  // machine a client's open or activation can take longer than JACK's default, which it
  // would treat as a failed client).
  // A half-made JACK metadata store that no process holds (left by a JACK process that died
  // while it made the store; every client would wait 18 s in each open) is made anew first
  // (jack_keeper.py heal).
  bool Start(const std::vector<std::string>& driverArgs = {"-r", "48000", "-p", "256"},
             const std::vector<std::string>& serverArgs = {"-t", "10000"}) {
    const std::string healed = Keeper({"heal"});
    if (!healed.empty()) fprintf(stderr, "%s", healed.c_str());
    static int counter = 0;
    bool reclaimed = false;
    for (int attempt = 0; attempt < 120; ++attempt) {
      m_name = "qvtest-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
      if (TryStart(driverArgs, serverArgs)) return true;
      if (!reclaimed) {
        reclaimed = true;
        Keeper({"reclaim"});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250 + 37 * (getpid() % 7)));
    }
    why = Keeper({"reclaim"});
    return false;
  }
  // SIGTERM and wait (never SIGKILL: a killed server keeps its shared-memory slot).
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    WaitGone(30000);
    close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
  }
  // Stops the server (SIGTERM) and starts it again under its name, with the default options.
  bool Restart() {
    Stop();
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (TryStart({"-r", "48000", "-p", "256"}, {"-t", "10000"})) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  ~JackServer() { Stop(); }
  const std::string& name() const { return m_name; }
  std::string why;  // after a failed Start: the registry's slots

 private:
  static std::string KeeperPath() {
    const char* src = std::getenv("QV_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/audio/jack_keeper.py";
  }
  // Runs the keeper with `args`; answers what it printed.
  static std::string Keeper(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/usr/bin/python3", KeeperPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
      if (n > 0) out.append(buf, size_t(n));
      else if (errno != EINTR) break;
    }
    close(fds[0]);
    int status;
    if (pid > 0) waitpid(pid, &status, 0);
    return out;
  }
  bool Gone() {
    pollfd p{m_pidfd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  void WaitGone(int ms) {
    pollfd p{m_pidfd, POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
  }
  bool TryStart(const std::vector<std::string>& driverArgs, const std::vector<std::string>& serverArgs) {
    // QV_JACK_LOG=DIR keeps each server's own output in DIR/<name>.log.
    const char* dir = std::getenv("QV_JACK_LOG");
    std::vector<std::string> args = {"start", std::to_string(getpid()),
                                     dir && *dir ? std::string(dir) + "/" + m_name + ".log" : "", "--",
                                     "jackd", "-n", m_name, "-R"};
    args.insert(args.end(), serverArgs.begin(), serverArgs.end());
    args.push_back("-d");
    args.push_back("dummy");
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    const std::string out = Keeper(args);
    m_pid = std::atoi(out.c_str());
    if (m_pid <= 0) {
      why = "the JACK keeper did not start jackd: " + out;
      m_pid = -1;
      return false;
    }
    m_pidfd = int(syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidfd < 0) {
      m_pid = -1;
      return false;
    }
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    jack_set_error_function([](const char*) {});
    for (int i = 0; i < 600; ++i) {
      jack_status_t st;
      jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &st);
      if (probe) {
        jack_client_close(probe);
        return true;
      }
      if (Gone()) {
        close(m_pidfd);
        m_pidfd = -1;
        m_pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
  }

  std::string m_name;
  pid_t m_pid = -1;
  int m_pidfd = -1;
};

class JackPeer {
 public:
  // outs: MIDI output ports (our input devices), ins: MIDI input ports (our output devices).
  // A peer closed may be opened again (on a server started again): it starts afresh.
  bool Open(const std::string& name, int outs = 1, int ins = 1) {
    if (!m_client) {
      m_outs.clear();
      m_ins.clear();
      m_quiet.store(false);
    }
    jack_status_t st;
    for (int i = 0; i < 40 && !m_client; ++i) {
      m_client = jack_client_open(name.c_str(), JackNoStartServer, &st);
      if (!m_client) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_client) {
      error = "client open failed, status " + std::to_string(st);
      return false;
    }
    for (int i = 0; i < outs; ++i)
      m_outs.push_back(jack_port_register(m_client, ("out" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                          JackPortIsOutput, 0));
    for (int i = 0; i < ins; ++i)
      m_ins.push_back(jack_port_register(m_client, ("in" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                         JackPortIsInput, 0));
    for (jack_port_t* p : m_outs) if (!p) error = "port registration failed";
    for (jack_port_t* p : m_ins) if (!p) error = "port registration failed";
    if (!error.empty()) return false;
    jack_set_process_callback(m_client, &JackPeer::Process, this);
    jack_set_xrun_callback(m_client, [](void* self) { return ++static_cast<JackPeer*>(self)->m_xruns, 0; }, this);
    if (!qv::ActivateJackClient(m_client)) {  // it releases the client
      m_client = nullptr;
      error = "activation failed";
      return false;
    }
    return true;
  }
  void Close() {
    if (!m_client) return;
    // Deactivation cancels the process thread wherever it is (asynchronously); a cancel
    // inside a container's reallocation or a lock's release ends the process. The callback
    // is told to idle, and a callback already past that check is waited for (a loaded
    // machine can keep it off the processor for long).
    m_quiet.store(true);
    for (int i = 0; i < 2000 && m_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    jack_deactivate(m_client);
    jack_client_close(m_client);
    m_client = nullptr;
  }
  ~JackPeer() { Close(); }

  std::string OutName(int i = 0) const { return jack_port_name(m_outs[i]); }
  std::string InName(int i = 0) const { return jack_port_name(m_ins[i]); }

  // One raw event (any bytes) on output port `port`, in the next cycle. With `lateMs` the
  // cycle that writes it then takes that many milliseconds more: the peer misses its deadline
  // on purpose, as a client on a loaded machine does, and JACK drops that cycle's MIDI.
  void Send(std::vector<uint8_t> bytes, int port = 0, int lateMs = 0) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_pending.push_back({port, std::move(bytes), lateMs});
  }
  bool Sent() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_pending.empty();
  }
  std::vector<std::vector<uint8_t>> Received() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_received;
  }
  std::vector<std::chrono::steady_clock::time_point> ReceivedAt() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_receivedAt;
  }
  void ClearReceived() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_received.clear();
    m_receivedAt.clear();
  }
  // Until somebody is connected to our port (a connection is live only once we see it).
  bool WaitConnected(bool output, int i = 0, int ms = 30000) {
    jack_port_t* p = output ? m_outs[i] : m_ins[i];
    for (int t = 0; t < ms / 5; ++t) {
      if (jack_port_connected(p) > 0) {
        // The new graph runs from a later cycle on: let a few cycles (5.3 ms each) pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Until `count` events arrived.
  bool WaitReceived(size_t count, int ms = 30000) {
    for (int t = 0; t < ms / 5; ++t) {
      if (Received().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Until every event given to Send was written into a cycle.
  bool WaitSent(int ms = 30000) {
    for (int t = 0; t < ms / 5; ++t) {
      if (Sent()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Until `n` more process cycles ran. What the peer wrote in a cycle reaches the clients
  // after it in the graph in that same cycle, unless the server missed its deadline.
  bool WaitCycles(uint64_t n, int ms = 30000) {
    uint64_t until = m_cycles.load() + n;
    for (int t = 0; t < ms / 5; ++t) {
      if (m_cycles.load() >= until) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Cycles the server reported late (xruns): MIDI of such a cycle may be lost, or read twice
  // by a client that runs late (JACK hands it the same port buffer again).
  int Xruns() const { return m_xruns.load(); }
  jack_client_t* client() { return m_client; }
  std::vector<jack_port_t*> m_outs, m_ins;
  std::string error;

 private:
  static int Process(jack_nframes_t nframes, void* arg) {
    UnseenPeerCycle unseen;
    auto* self = static_cast<JackPeer*>(arg);
    self->m_cycles.fetch_add(1);
    // Busy first, then the check: Close sets quiet first, then waits while busy.
    self->m_busy.store(true);
    if (self->m_quiet.load()) {
      self->m_busy.store(false);
      for (jack_port_t* p : self->m_outs) jack_midi_clear_buffer(jack_port_get_buffer(p, nframes));
      return 0;
    }
    const int lateMs = self->Work(nframes);
    if (lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
    self->m_busy.store(false);
    return 0;
  }
  // Returns how late the cycle is to run (the largest `lateMs` of what it wrote).
  int Work(jack_nframes_t nframes) {
    std::vector<void*> outBufs;
    for (jack_port_t* p : m_outs) {
      void* b = jack_port_get_buffer(p, nframes);
      jack_midi_clear_buffer(b);
      outBufs.push_back(b);
    }
    std::lock_guard<std::mutex> lk(m_mutex);
    size_t done = 0;
    int lateMs = 0;
    for (; done < m_pending.size(); ++done) {
      auto& e = m_pending[done];
      if (jack_midi_event_write(outBufs[e.port], 0, e.bytes.data(), e.bytes.size()) != 0) break;
      lateMs = std::max(lateMs, e.lateMs);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + done);
    for (jack_port_t* p : m_ins) {
      void* b = jack_port_get_buffer(p, nframes);
      jack_nframes_t n = jack_midi_get_event_count(b);
      for (jack_nframes_t i = 0; i < n; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, b, i) == 0) {
          m_received.emplace_back(ev.buffer, ev.buffer + ev.size);
          m_receivedAt.push_back(std::chrono::steady_clock::now());
        }
      }
    }
    return lateMs;
  }

  jack_client_t* m_client = nullptr;
  std::atomic<bool> m_quiet{false};
  std::atomic<bool> m_busy{false};  // the process callback is past its quiet check
  std::atomic<uint64_t> m_cycles{0};
  std::atomic<int> m_xruns{0};
  std::mutex m_mutex;
  struct Pending {
    int port;
    std::vector<uint8_t> bytes;
    int lateMs;
  };
  std::vector<Pending> m_pending;
  std::vector<std::vector<uint8_t>> m_received;
  std::vector<std::chrono::steady_clock::time_point> m_receivedAt;
};

}  // namespace miditest
