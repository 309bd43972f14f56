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
//
// Devices come and go. A device keeps its index (its slot) for the life of the process: one
// that goes stays listed as absent under its name, and takes its slot again when it comes back;
// a new one takes the first slot reserved for a saved selection (ReserveMidiInDevices,
// ReserveMidiOutDevices), else a new slot at the end. The back end's notices only flag; the
// main thread reads the lists again and follows them (FollowMidiDevices): a ticked device
// that went is released and closed, one that came is opened, and the components' option lists
// are built again.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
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
  // The notes (bit per key, per channel) and the sustain pedals (bit per channel) that this
  // device holds down in the component it plays (the delivering thread's, under the engine's
  // GUI lock); ReleaseMidiInDeviceNotes lets them go.
  uint64_t m_notes[16][2] = {};
  uint16_t m_sustain = 0;
};

// Device slots, present or absent (see above): their number, and a slot's name ("" for a slot
// reserved for a saved selection that no device has filled yet); false with the error text
// for an index out of range.
int MidiInDeviceCount();
int MidiOutDeviceCount();
bool MidiInDeviceName(int device, std::string* name);
bool MidiOutDeviceName(int device, std::string* name);
// Whether the slot's device is there now.
bool MidiInDevicePresent(int device);
bool MidiOutDevicePresent(int device);
// The text an option list shows for a slot: its name, marked when it is absent.
std::string MidiDeviceDisplayName(const std::string& name, bool present);
// Main thread: extends the input (output) slots to `count` (at most 100) with reserved slots,
// for a selection saved with a device that is not there now.
void ReserveMidiInDevices(int count);
void ReserveMidiOutDevices(int count);
// "jack", "alsa", "none", or an installed back end's name.
std::string MidiApiName();

bool OpenMidiInDevice(CSynth* engine, int device);
bool OpenMidiOutDevice(CSynth* engine, int device);
bool IsMidiOutDeviceOpen(int device);
bool IsMidiInDeviceOpen(int device);
// Closes one input device (its port leaves its peers) when its receiver serves `engine` (or
// none); the thread holds the engine's GUI lock.
void CloseMidiInDevice(CSynth* engine, int device);
void CloseMidiOutDevice(int device);
// Lets go of what input device `device` holds down in the component it plays: a note-off for
// each key down and a sustain-off for each pedal down, delivered as the device's own messages.
// The thread holds the engine's GUI lock; call it while the engine's entry still leads to the
// component.
void ReleaseMidiInDeviceNotes(int device);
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
// Waits (up to timeoutMs) until the delivery thread has read every byte that had reached the
// rings when the call began; what it could not deliver then waits for its turn. Tests use it.
bool MidiBytesRead(int timeoutMs);

// Main thread: reads the device lists again when the back end said they may have changed, and
// follows them (see above); false when nothing changed. Runs by itself from the main loop
// after a notice; tests and tools may call it.
bool FollowMidiDevices();
// Main thread: fn runs after each change of the device lists that FollowMidiDevices followed
// (the program's device menus). Answers a key for RemoveMidiDevicesListener.
int AddMidiDevicesListener(std::function<void()> fn);
void RemoveMidiDevicesListener(int key);

// Closes every device, stops the delivery thread and forgets the back end and the cached
// lists, so that the next need chooses again (tests; the tools at exit).
void ShutdownMidiDevices();
