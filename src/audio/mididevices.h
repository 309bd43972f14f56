// Process-wide MIDI devices: the tables of input receivers, input devices and output
// devices (100 slots each), the operations that open, close and address a device by its
// index, and the receiver that turns what an input device delivers into calls on the
// engine.
//
// Threads. Input bytes reach a lock-free ring per device (audio/midibackend.h); one delivery
// thread parses them into a ring of messages in arrival order and delivers them: it calls the
// receiver, which calls the engine (CSynth::OnMidiShortMessage / OnMidiLongMessage) while the
// delivering thread holds the engine's GUI lock, so device MIDI never runs beside the
// engine's main-thread logic. Nobody waits for a lock on this road: while the GUI lock (or
// the table lock) is busy, or an editor action is open (CSynth::BeginEditorAction), the
// messages wait in the ring, and the main thread delivers them as soon as it lets the GUI
// lock go or the action ends (DeliverWaitingMidi, an engine hook); the delivery thread tries
// again every 2 ms meanwhile, and rings a modal loop that waits on the main thread, which
// delivers them from there (DeliverMidiInModalWait). A note-on that could not go within
// 100 ms of its arrival is dropped (its note-off and the other messages still go): what
// waited never comes out as one chord. A thread that holds the GUI lock may open, close and
// forget devices, which wait for a delivery in flight to end. After MidiDevicesForgetEngine(engine)
// returns, no delivery enters that engine.
// Sends never block the pushing thread: a device that cannot take a message drops it.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CSynth;

// The receiver of one open input device.
class CZTMidiReceiver {
 public:
  CZTMidiReceiver(int device, CSynth* engine) : m_pSynth(engine), m_device(device) {}
  virtual ~CZTMidiReceiver() = default;
  virtual void OnLongMessage(const uint8_t* bytes, uint32_t length, uint32_t timeStamp);
  // word: status | data1 << 8 | data2 << 16. Only channel messages go on.
  virtual void OnShortMessage(uint32_t word, uint32_t timeStamp);
  virtual void OnLongError() {}
  virtual void OnDeviceError() {}

  CSynth* m_pSynth = nullptr;
  int m_device = -1;
};

// Device counts and names, asked of the back end once per process.
int MidiInDeviceCount();
int MidiOutDeviceCount();
// The device's name; false with the error text when it cannot be read.
bool MidiInDeviceName(int device, std::string* name);
bool MidiOutDeviceName(int device, std::string* name);
// "jack", "alsa", "none", or an installed back end's name.
std::string MidiApiName();

bool OpenMidiInDevice(CSynth* engine, int device);
bool OpenMidiOutDevice(CSynth* engine, int device);
bool IsMidiOutDeviceOpen(int device);
bool IsMidiInDeviceOpen(int device);
void CloseAllMidiInDevices();
void CloseAllMidiOutDevices();
void OpenEngineMidiDevices(CSynth* engine);
void MidiDevicesForgetEngine(CSynth* engine);
// A trial open of an output device on a temporary object (true when it opens).
bool TryOpenMidiOutDevice(int device);

// status: a channel command (0x80-0xE0) or a system status (0xF1-0xFF but 0xF7); channel
// 0-15 for channel commands. Data bytes are masked to 7 bits; a message with its length by
// its status. Anything else is not sent (counted) and answers false; so does a full device.
bool SendMidiOutShortMessage(int device, int status, int channel, int data1, int data2);
// false for a closed device or a failed send; a send failure posts a box with its text.
bool SendMidiOutLongMessage(int device, const uint8_t* bytes, uint32_t length);

// Process-wide counters (qvtool midi-run reports them).
struct MidiCounters {
  std::atomic<uint64_t> delivered{0};  // messages handed to an engine's MIDI input
  std::atomic<uint64_t> malformed{0};  // input bytes the parser dropped as malformed
  std::atomic<uint64_t> system{0};     // input real-time and system common bytes dropped
  std::atomic<uint64_t> unsent{0};     // outgoing messages refused as invalid
  std::atomic<uint64_t> full{0};       // messages dropped because a ring or port was full
  std::atomic<uint64_t> sent{0};       // messages handed to an output device
  std::atomic<uint64_t> stale{0};      // note-ons dropped: they could not go within 100 ms
};
MidiCounters& GetMidiCounters();

// Delivers the messages that wait, as far as they can go now (the main thread; a no-op when
// none waits).
void DeliverWaitingMidi();
// The same from a modal loop's wait on the main thread (platform/mainloop.h): the loop's
// opener may hold the GUI lock (a box a component opened), yet runs nothing under it.
void DeliverMidiInModalWait();

// Waits (up to timeoutMs) until the delivery thread has handled every byte that had
// reached the rings when the call began and no message waits to be delivered. Tools and
// tests use it; true when done.
bool MidiDeliveryIdle(int timeoutMs);

// Closes every device, stops the delivery thread and forgets the back end and the cached
// lists, so that the next need chooses again (tests; the tools at exit).
void ShutdownMidiDevices();
