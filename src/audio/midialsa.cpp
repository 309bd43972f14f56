// The ALSA sequencer back end through RtMidi, and the back end without devices.
#include <fcntl.h>
#include <unistd.h>

#include <rtmidi/RtMidi.h>

#include <memory>

#include "audio/midibackend.h"

namespace {

constexpr int kSlots = 100;

class AlsaMidiBackend : public IMidiBackend {
 public:
  std::string ApiName() const override { return "alsa"; }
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
    m_in[device].reset();
    try {
      auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, ClientName());
      int index = Find(*in, name);
      if (index < 0) throw RtMidiError("The MIDI device " + name + " is not present.");
      in->ignoreTypes(false, false, false);
      m_devices[device] = device;
      in->setCallback(&AlsaMidiBackend::OnInput, &m_devices[device]);
      in->openPort(index, "in-" + std::to_string(device));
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
    if (name.rfind(ClientName(), 0) != 0) names.push_back(name);
  }
  static int Find(RtMidi& m, const std::string& name) {
    for (unsigned i = 0; i < m.getPortCount(); ++i)
      if (m.getPortName(i) == name) return static_cast<int>(i);
    return -1;
  }
  static void OnInput(double, std::vector<unsigned char>* message, void* user) {
    if (message && !message->empty()) MidiInputBytes(*static_cast<int*>(user), message->data(), message->size());
  }

  std::unique_ptr<RtMidiIn> m_in[kSlots];
  std::unique_ptr<RtMidiOut> m_out[kSlots];
  int m_devices[kSlots] = {};
};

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
  int fd = ::open("/dev/snd/seq", O_RDWR | O_NONBLOCK);
  if (fd < 0) return nullptr;
  ::close(fd);
  return std::make_unique<AlsaMidiBackend>();
}

std::unique_ptr<IMidiBackend> MakeNoMidiBackend() { return std::make_unique<NoMidiBackend>(); }
