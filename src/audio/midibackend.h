// The MIDI device layer's back-end interface. One back end serves the process, chosen at
// first need (MidiBackend()): JACK when a server answers (JACK_DEFAULT_SERVER is honoured,
// no server is ever started), else the ALSA sequencer when /dev/snd/seq opens, else none
// (no devices). A tool may install its own back end before the first need
// (SetMidiBackend), as `qvtool render` does with its offline MIDI source.
//
// Writing a back end:
//   - InputNames / OutputNames list the devices present now; the layer asks them at first
//     need and again whenever the back end tells it that devices may have come or gone
//     (WatchDevices, called again after each reading). Input devices are other programs' MIDI outputs, output devices their
//     MIDI inputs; the process's own ports are left out. The layer keeps each device at its
//     index for the life of the process (see mididevices.h).
//   - OpenInput(device, name) starts delivering the device's bytes through
//     MidiInputBytes(device, bytes, n) from any thread (also a real-time one: that call
//     copies into a lock-free ring and never blocks or allocates; one thread at a time per
//     device, since each device's ring has a single producer). Bytes may come in pieces
//     of any size: the layer's parser (audio/midiparser.h) rebuilds the messages, and its
//     delivery thread hands them to the engines.
//   - Send(device, bytes, n) writes one complete message and never blocks: when the device
//     cannot take it now it answers Full, when it can never take it TooLarge.
//   - Open/close and the name lists are called on one thread at a time (the layer
//     serialises them); Send may come from any thread, also concurrently.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IMidiBackend {
 public:
  enum class SendResult { Sent, Full, TooLarge, Closed, Lost };

  virtual ~IMidiBackend() = default;
  // "jack", "alsa", "none" or the tool's own name.
  virtual std::string ApiName() const = 0;
  virtual std::vector<std::string> InputNames() = 0;
  virtual std::vector<std::string> OutputNames() = 0;
  // false with the system's error text.
  virtual bool OpenInput(int device, const std::string& name, std::string* error) = 0;
  virtual void CloseInput(int device) = 0;
  virtual bool OpenOutput(int device, const std::string& name, std::string* error) = 0;
  virtual void CloseOutput(int device) = 0;
  virtual SendResult Send(int device, const uint8_t* bytes, size_t n) = 0;
  // Largest message Send can ever take.
  virtual size_t MaxMessageSize() const { return 65536; }
  // The server went away: every later send answers Lost at once.
  virtual bool IsLost() const { return false; }
  // From now on calls `changed` (from any thread, also the server's or the sequencer's
  // notification thread; it only flags) whenever devices may have come or gone. Called after
  // the first listing and again after each reading (a back end may follow through another
  // client by then). A back end without such notices never calls it.
  virtual void WatchDevices(void (*changed)()) { (void)changed; }
  // After each reading of the lists, under the tables' lock: an open device whose port went
  // and came back under its name between two readings (the lists never showed it gone, but
  // the connection went with the old port) is connected again.
  virtual void KeepConnections() {}
};

// Installs the back end (before the first device query; later calls are refused: false).
bool SetMidiBackend(std::unique_ptr<IMidiBackend> backend);
// The process's back end, chosen at first need.
IMidiBackend& MidiBackend();

// Input bytes of an open input device; see above. Unknown or closed devices are ignored.
void MidiInputBytes(int device, const uint8_t* bytes, size_t n);

// Devices may have come or gone (any thread, no lock, no allocation): the main thread reads
// the lists again soon (FollowMidiDevices, mididevices.h).
void MidiDevicesMayHaveChanged();

// The server or the sequencer went away (any thread): one posted message box, sends fail; the
// main thread lets go of what the inputs held and closes the devices (their ticks stay).
void MidiBackendLost(const std::string& text);
// A server may be back (any thread; the JACK audio driver's client has joined one): when the
// back end was lost, the main thread makes a new one and the ticked devices open again.
void ReviveMidiBackend();

// Back ends of this library.
std::unique_ptr<IMidiBackend> MakeJackMidiBackend();  // null when no JACK server answers
std::unique_ptr<IMidiBackend> MakeAlsaMidiBackend();  // null without /dev/snd/seq
std::unique_ptr<IMidiBackend> MakeNoMidiBackend();
