// The ALSA sequencer back end through RtMidi, and the back end without devices. Devices that
// come and go are followed through the sequencer's announcements: a client of our own
// subscribed to the system announce port, read by a thread that only flags a port that started,
// ended or changed (MidiDevicesMayHaveChanged).
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "audio/midibackend.h"

namespace {

constexpr int kSlots = 100;

// Keeps one RtMidi object per open device, in the slot of the device's index. The announcements
// have their own sequencer client and thread, which share only m_seq, m_wake and m_stop with the
// rest.
class AlsaMidiBackend : public IMidiBackend {
 public:
  // m_seq is set only once the pipe exists too, so null means there is nothing to stop. The thread
  // reads both the sequencer handle and the pipe, so they are closed only after the join.
  ~AlsaMidiBackend() override {
    if (!m_seq) return;
    m_stop.store(true);
    const char b = 1;
    // The thread sleeps in poll without a timeout. The flag alone would go unseen until the next
    // announcement; the byte wakes it now.
    if (write(m_wake[1], &b, 1) < 0) {
    }
    if (m_thread.joinable()) m_thread.join();
    snd_seq_close(m_seq);
    close(m_wake[0]);
    close(m_wake[1]);
  }
  std::string ApiName() const override { return "alsa"; }

  void WatchDevices(void (*changed)()) override {
    // The layer calls this after each reading. The first success stays in force, while a failed
    // attempt leaves m_seq null and the next call tries again.
    if (m_seq || !changed) return;
    snd_seq_t* seq = nullptr;
    // Non-blocking, because Announcements reads until the queue is empty and would otherwise hang
    // in that read, out of reach of the wake pipe.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return;
    snd_seq_set_client_name(seq, (ClientName() + "-devices").c_str());
    const int port = snd_seq_create_simple_port(seq, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0 || snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0) {
      snd_seq_close(seq);
      return;
    }
    // Set before the thread starts, since the thread uses it without a lock.
    m_seq = seq;
    m_thread = std::thread([this, changed] { Announcements(changed); });
  }
  // The probe lives for this one listing. When RtMidi throws, the names gathered so far are
  // returned, which is none if the probe could not be made.
  std::vector<std::string> InputNames() override {
    std::vector<std::string> names;
    try {
      RtMidiIn probe(RtMidi::LINUX_ALSA, ClientName() + "-list");
      for (unsigned i = 0; i < probe.getPortCount(); ++i) Keep(names, probe.getPortName(i));
    } catch (const RtMidiError&) {
    }
    return names;
  }
  std::vector<std::string> OutputNames() override {
    std::vector<std::string> names;
    try {
      RtMidiOut probe(RtMidi::LINUX_ALSA, ClientName() + "-list");
      for (unsigned i = 0; i < probe.getPortCount(); ++i) Keep(names, probe.getPortName(i));
    } catch (const RtMidiError&) {
    }
    return names;
  }

  bool OpenInput(int device, const std::string& name, std::string* error) override {
    if (device < 0 || device >= kSlots) return false;
    // The old port goes first, so a failed open leaves the slot empty rather than on the former
    // device.
    m_in[device].reset();
    try {
      auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, ClientName());
      // The index is looked up on the very object that opens the port, because port numbers shift
      // as devices come and go; the name is what identifies the device.
      int index = Find(*in, name);
      // Thrown so that the handler below reports a missing device the same way as a failure in
      // RtMidi.
      if (index < 0) throw RtMidiError("The MIDI device " + name + " is not present.");
      // RtMidi drops SysEx, timing and active sensing messages by default; the three false values
      // let them through.
      in->ignoreTypes(false, false, false);
      // The callback gets the address of this element, not of the parameter, which is gone after
      // the return. The array lasts as long as the back end.
      m_devices[device] = device;
      // Set before the port opens, so that no early message lands in RtMidi's own queue, which
      // nothing here reads.
      in->setCallback(&AlsaMidiBackend::OnInput, &m_devices[device]);
      in->openPort(index, "in-" + std::to_string(device));
      // Stored only once the port is open; after an exception the local pointer destroys the
      // half-opened object.
      m_in[device] = std::move(in);
      return true;
    } catch (const RtMidiError& e) {
      if (error) *error = e.getMessage();
      return false;
    }
  }
  void CloseInput(int device) override {
    if (device >= 0 && device < kSlots) m_in[device].reset();
  }
  bool OpenOutput(int device, const std::string& name, std::string* error) override {
    if (device < 0 || device >= kSlots) return false;
    // As for inputs: the old port closes first, and the slot is filled only after openPort
    // succeeded.
    m_out[device].reset();
    try {
      auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, ClientName());
      int index = Find(*out, name);
      if (index < 0) throw RtMidiError("The MIDI device " + name + " is not present.");
      out->openPort(index, "out-" + std::to_string(device));
      m_out[device] = std::move(out);
      return true;
    } catch (const RtMidiError& e) {
      if (error) *error = e.getMessage();
      return false;
    }
  }
  void CloseOutput(int device) override {
    if (device >= 0 && device < kSlots) m_out[device].reset();
  }
  SendResult Send(int device, const uint8_t* bytes, size_t n) override {
    if (device < 0 || device >= kSlots || !m_out[device]) return SendResult::Closed;
    try {
      m_out[device]->sendMessage(bytes, n);
      return SendResult::Sent;
    } catch (const RtMidiError&) {
      return SendResult::Full;
    }
  }

 private:
  static std::string ClientName() { return "qv-" + std::to_string(getpid()); }
  static void Keep(std::vector<std::string>& names, const std::string& name) {
    // Position 0 makes rfind test the start only: with process id 4321, a name beginning "qv-4321"
    // is left out.
    if (name.rfind(ClientName(), 0) != 0) names.push_back(name);
  }
  // Of several ports with the same name the first is taken; -1 means none.
  static int Find(RtMidi& m, const std::string& name) {
    for (unsigned i = 0; i < m.getPortCount(); ++i)
      if (m.getPortName(i) == name) return static_cast<int>(i);
    return -1;
  }
  // Runs on the input thread of the device's own RtMidiIn, so each device's ring has a single
  // producer. The user pointer leads to the element of m_devices that holds the index.
  static void OnInput(double, std::vector<unsigned char>* message, void* user) {
    if (message && !message->empty()) MidiInputBytes(*static_cast<int*>(user), message->data(), message->size());
  }

  // The announcement thread: a port that started, ended or changed flags the lists (our own
  // listing clients, which have no port, announce nothing that counts).
  void Announcements(void (*changed)()) {
    const int n = snd_seq_poll_descriptors_count(m_seq, POLLIN);
    // Entry 0 is for the wake pipe and the sequencer's descriptors follow from entry 1: with n = 1
    // there are two entries.
    std::vector<pollfd> fds(static_cast<size_t>(n) + 1);
    snd_seq_poll_descriptors(m_seq, fds.data() + 1, static_cast<unsigned>(n), POLLIN);
    fds[0] = {m_wake[0], POLLIN, 0};
    while (!m_stop.load()) {
      // An interrupted poll leaves nothing valid in revents, so the stop flag is checked and the
      // wait starts again.
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;  // the back end goes
      snd_seq_event_t* ev = nullptr;
      bool any = false;
      // Reads everything queued before telling anyone, so a device that leaves with two ports
      // causes one call of changed, not two. An empty queue answers -EAGAIN, which ends the loop;
      // -ENOSPC does not, as events may still follow it.
      for (int r; (r = snd_seq_event_input(m_seq, &ev)) >= 0 || r == -ENOSPC;) {
        if (r == -ENOSPC) any = true;  // announcements were lost: read the lists anyway
        else if (ev && (ev->type == SND_SEQ_EVENT_PORT_START || ev->type == SND_SEQ_EVENT_PORT_EXIT ||
                        ev->type == SND_SEQ_EVENT_PORT_CHANGE))
          any = true;
      }
      if (any) changed();
    }
  }

  std::unique_ptr<RtMidiIn> m_in[kSlots];
  std::unique_ptr<RtMidiOut> m_out[kSlots];
  int m_devices[kSlots] = {};
  snd_seq_t* m_seq = nullptr;  // the announcements' client
  // Read end, then write end.
  int m_wake[2] = {-1, -1};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Stands in when there is no MIDI system: the lists are empty, opens fail with a text and sends
// answer Closed, so callers need no special case.
class NoMidiBackend : public IMidiBackend {
 public:
  std::string ApiName() const override { return "none"; }
  std::vector<std::string> InputNames() override { return {}; }
  std::vector<std::string> OutputNames() override { return {}; }
  bool OpenInput(int, const std::string&, std::string* error) override {
    if (error) *error = "No MIDI device is present.";
    return false;
  }
  void CloseInput(int) override {}
  bool OpenOutput(int, const std::string&, std::string* error) override {
    if (error) *error = "No MIDI device is present.";
    return false;
  }
  void CloseOutput(int) override {}
  SendResult Send(int, const uint8_t*, size_t) override { return SendResult::Closed; }
};

}  // namespace

std::unique_ptr<IMidiBackend> MakeAlsaMidiBackend() {
  // Only tests that the sequencer can be opened; the descriptor is closed at once because RtMidi
  // and the announcement client open their own.
  int fd = ::open("/dev/snd/seq", O_RDWR | O_NONBLOCK);
  if (fd < 0) return nullptr;
  ::close(fd);
  return std::make_unique<AlsaMidiBackend>();
}

std::unique_ptr<IMidiBackend> MakeNoMidiBackend() { return std::make_unique<NoMidiBackend>(); }
