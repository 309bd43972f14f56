// MIDI components: device inputs and outputs (MIDI In, MIDI In Select, XMIDI In, MIDI Out,
// MIDI Out Select, XMIDI Out), the device lists (MIDI In Devices, MIDI Out Devices), the
// message components and the system-exclusive text components.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/symbol.h"
#include "core/inst.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/midievent.h"
#include "core/optionselector.h"

// ---------------------------------------------------------------------------------------
// Device inputs

// The saved ticks a MIDI In or MIDI Out could not take at load because another component held
// their device: a copy made while its original still holds the device (Make Module) takes them
// at its next ReInit (after the edit) when the device is free then; a copy of a component that
// stays (a paste) finds it held and leaves them.
class HeldAtLoad {
 public:
  // During LoadProperties: notes option n when `c` finds it held by another component.
  template <class C>
  void Note(C* c, int n) {
    if (m_loading && c->IsInUse(n)) m_options.push_back(n);
  }
  template <class F>
  void Load(F&& load) {
    m_options.clear();
    m_loading = true;
    try {
      load();
    } catch (...) {
      m_loading = false;
      throw;
    }
    m_loading = false;
  }
  // Ticks the noted options that are free now (once).
  template <class C>
  void Take(C* c) {
    const std::vector<int> options = std::move(m_options);
    m_options.clear();
    for (int n : options)
      if (!c->IsSelected(n) && !c->IsInUse(n)) c->ToggleOption(n);
  }

 private:
  bool m_loading = false;
  std::vector<int> m_options;
};

// Option list by running mode: stand-alone "PC Keyboard" then the input devices;
// partner-host "Orvell" then the devices; exported plug-in the devices only.
class CInstXMidiIn : public CInstOptionSelector {
 public:
  CInstXMidiIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstXMidiIn() override;

  std::string GetTypeName() override { return "MIDI In"; }
  std::string GetHelpText() override;
  int Select(int n, int flag) override;
  void Deselect(int n) override;
  bool IsOptionUnavailable(int n) override {
    m_heldAtLoad.Note(this, n);
    return IsBlocked(n);
  }
  std::string GetEmptyText() override { return "<no devices>"; }
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void ReInit() override;
  void Detach() override;
  void Reattach() override;
  void Stop() override;
  void Start() override;

  void RebuildOptions();
  bool IsInUse(int n);
  bool IsBlocked(int n);
  void DeselectDevice(int device);
  void SendMidiEvent(const MidiEvent& ev);

  // The offset of the first device option (0 in exported plug-in mode, else 1).
  static int DeviceOptionOffset();
  // The component that holds option n in the engine (the PC keyboard target, or the device's
  // input table entry), or null: what a menu of this component's options shows ticked.
  static CInst* HolderOf(CSynth* engine, int n);

  std::vector<bool> m_unavailable;

 protected:
  // The engine entry option n uses: a table index, kKeyboard, or kNone.
  static constexpr int kKeyboard = -2, kNone = -1;
  static int EntryFor(int n);
  // The input device of option n, or -1 (the keyboard, the partner host, out of range).
  static int DeviceFor(int n);
  void LetGo(CSynth* engine, int n, bool deliver);
  void ClearEntries(bool deliver);
  bool m_stopped = false;  // stopped (Stop): its ticks hold no device until it starts again
  HeldAtLoad m_heldAtLoad;
  bool m_startLater = false;  // a start waits for the engine lock to go (see Start)

 public:
  void StartIfLater();
};

// The Select forms: one device at a time, chosen by an index input; drawn as a component
// box, clicks on the symbol do nothing.
template <class Device>
class CInstDeviceSelect : public Device {
 public:
  CInstDeviceSelect(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y)
      : Device(context, parent, symbol, x, y) {
    this->m_singleSelection = 1;
    this->m_selection = -1;
    this->AddToSynthList();
    // The option list moved the outputs to its right edge; this box keeps them where its
    // symbol puts them, on the box's own edge.
    if (const CSymbol* s = this->GetSymbol())
      for (int i = 0; i < s->GetOutputCount() && i < this->GetOutputCount(); ++i) {
        uint8_t ox = 0, oy = 0;
        s->GetOutputOffset(i, 0, 0, ox, oy);
        if (CInstOutput* o = this->Output(i)) o->m_xOffset = ox;
      }
  }
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override {
    CInst::Draw(g, zoom, carrier, clip);
  }
  void DrawOverlay(qv::Graphics*, float, float, float) override {}
  void GetRect(int& left, int& top, int& width, int& height, float zoom) override {
    CInst::GetRect(left, top, width, height, zoom);
  }
  void OnPanelEvent(CMouseMsg*) override {}
  bool PanelHitTest(float, float) override { return false; }
  bool HasPanel() override { return false; }
  void SetPanelSize(float, float) override {}

  uint8_t m_succeeded = 1;

 protected:
  // Selects the index read from `in` unless it is already selected; `changed` fires, then
  // `failed` when the device could not be opened.
  void SelectFromInput(int changeId, int in, int changed, int failed) {
    CInstInput* input = this->Input(in);
    const int p = input ? input->GetInt(changeId) : 0;
    if (p == this->m_selection) return;
    m_succeeded = this->SelectOnly(p) ? 1 : 0;
    if (CInstOutput* o = this->Output(changed)) o->Send(this->NewChangeId());
    if (!m_succeeded)
      if (CInstOutput* o = this->Output(failed)) o->Send(this->NewChangeId());
  }
};

class CInstMidiInSelect : public CInstDeviceSelect<CInstXMidiIn> {
 public:
  using CInstDeviceSelect::CInstDeviceSelect;
  std::string GetTypeName() override { return "MIDI In Select"; }
  std::string GetHelpText() override { return "Allows you to select a single MIDI In device to receive data from"; }
  void L2R_TriggerId(int changeId, int) override { SelectFromInput(changeId, 0, 1, 2); }
  int32_t R2L_GetInt(int, int out) override { return out == 1 ? m_selection : 0; }
  void Init() override { L2R_TriggerId(NewChangeId(), 0); }
};

class CInstMidiExtIn : public CInst {
 public:
  CInstMidiExtIn(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstMidiExtIn() override;
  std::string GetTypeName() override { return "XMIDI In"; }
  std::string GetHelpText() override {
    return "Gets MIDI messages from an external MIDI controller. At the moment external MIDI input is only taken "
           "from your PC keyboard";
  }
  void Detach() override;
  void Reattach() override;
  void SendMidiEvent(int changeId, const MidiEvent& ev);
};

// ---------------------------------------------------------------------------------------
// Device outputs

class CInstXMidiOut : public CInstOptionSelector {
 public:
  CInstXMidiOut(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstXMidiOut() override;
  std::string GetTypeName() override { return "MIDI Out"; }
  std::string GetHelpText() override;
  int Select(int n, int flag) override;
  void Deselect(int n) override;
  bool IsOptionUnavailable(int n) override {
    m_heldAtLoad.Note(this, n);
    return IsBlocked(n);
  }
  std::string GetEmptyText() override { return "<no devices>"; }
  void LoadProperties(qv::CArchive& ar, int fileVersion) override;
  void ReInit() override;
  void Detach() override;
  void Reattach() override;
  void Stop() override;
  void Start() override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;

  void RebuildOptions();
  bool IsInUse(int n);
  bool IsBlocked(int n);
  void DeselectOption(int n);
  // 1 in partner-host mode ("Orvell" first), else 0.
  static int DeviceOptionOffset();

  std::vector<bool> m_unavailable;
  std::vector<bool> m_probed;

 protected:
  void SendTo(int n, const MidiEvent& ev);
  void LetGo(CSynth* engine, int n);
  void ClearEntries();
  bool m_stopped = false;  // stopped (Stop): its ticks hold no device until it starts again
  HeldAtLoad m_heldAtLoad;
  bool m_startLater = false;  // a start waits for the engine lock to go (see Start)

 public:
  void StartIfLater();
};

class CInstMidiOutSelect : public CInstDeviceSelect<CInstXMidiOut> {
 public:
  using CInstDeviceSelect::CInstDeviceSelect;
  std::string GetTypeName() override { return "MIDI Out Select"; }
  std::string GetHelpText() override { return "Allows you to select a single MIDI Out device to send data to"; }
  void L2R_TriggerId(int changeId, int in) override {
    if (in == 1) SelectFromInput(changeId, 1, 0, 1);
  }
  int32_t R2L_GetInt(int, int out) override { return out == 0 ? m_selection : 0; }
  void Init() override {
    if (CInstOutput* o = Output(0)) o->Send(NewChangeId());
  }
};

class CInstMidiExtOut : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "XMIDI Out"; }
  std::string GetHelpText() override { return "Sends midi messages to the host when running as a plugin"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
};

// ---------------------------------------------------------------------------------------
// Device lists (process-wide, built at first need and again when devices come or go; entries
// follow the MIDI In / MIDI Out options)

struct MidiDeviceList {
  int count = -1;
  CStringArray names;
  CIntArray availability;
};
MidiDeviceList& MidiInDeviceList();   // built on first call
MidiDeviceList& MidiOutDeviceList();
void MidiInDeviceListSetAvailable(int n);
void MidiInDeviceListSetInUse(int n);
void MidiOutDeviceListSetAvailable(int n);
void MidiOutDeviceListSetInUse(int n);
// Builds both lists again after the devices changed (main thread; FollowMidiDevices).
void RefreshMidiDeviceLists();
// Forgets both lists (tests, together with ShutdownMidiDevices).
void ResetMidiDeviceLists();

class CInstMidiDevices : public CInst {
 public:
  CInstMidiDevices(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y, bool input);
  std::string GetTypeName() override { return m_input ? "MIDI In Devices" : "MIDI Out Devices"; }
  std::string GetHelpText() override {
    return m_input ? "Returns the number of available MIDI In devices and their names"
                   : "Returns the number of available MIDI Out devices and their names";
  }
  void Init() override;
  int32_t R2L_GetInt(int changeId, int out) override;
  CStringArray* R2L_GetStringArray(int changeId, int out) override;
  CIntArray* R2L_GetIntArray(int changeId, int out) override;

 private:
  MidiDeviceList& List();
  bool m_input;
  CStringArray m_names;  // copies handed to the pulls
  CIntArray m_availability;
};

class CInstMidiInDevices : public CInstMidiDevices {
 public:
  CInstMidiInDevices(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstMidiDevices(c, p, s, x, y, true) {}
};
class CInstMidiOutDevices : public CInstMidiDevices {
 public:
  CInstMidiOutDevices(CSynth* c, CInstCustom* p, CSymbol* s, int x, int y) : CInstMidiDevices(c, p, s, x, y, false) {}
};

// ---------------------------------------------------------------------------------------
// Message components

class CInstMidiToInt : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "MIDI Splitter"; }
  std::string GetHelpText() override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  float R2L_GetFloat(int changeId, int out) override { return static_cast<float>(R2L_GetInt(changeId, out)); }
  uint16_t m_status = 0, m_channel = 0, m_data1 = 0, m_data2 = 0;
};

class CInstMidiAftertouch : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "MIDI Aftertouch"; }
  std::string GetHelpText() override { return "Allows you to extract Aftertouch (channel pressure) messages from MIDI data"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  int32_t R2L_GetInt(int, int) override { return m_pressure; }
  float R2L_GetFloat(int, int) override { return static_cast<float>(m_pressure); }
  int32_t m_pressure = 0;
};

class CInstMidiPitchBend : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "MIDI Pitch Bend"; }
  std::string GetHelpText() override { return "Allows you to extract pitch bend messages from MIDI data"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void AdoptInputType(int in) override;
  int32_t R2L_GetInt(int, int) override { return m_bend; }
  float R2L_GetFloat(int, int) override { return static_cast<float>(m_bend); }
  int32_t m_bend = 8192;
};

class CInstMidiCC : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "MIDI Control Change"; }
  std::string GetHelpText() override { return "Allows you to extract control change messages from MIDI data"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  int32_t R2L_GetInt(int, int) override { return m_value; }
  float R2L_GetFloat(int, int) override { return static_cast<float>(m_value); }
  int32_t m_value = 0;
};

class CInstMidiEvent : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Midi Event"; }
  std::string GetHelpText() override { return "Generates a MIDI event"; }
  void L2R_TriggerId(int changeId, int in) override;
};

// Plays whole notes: one scheduler thread per component keeps a time-ordered queue of
// note-offs (notes overlap freely) and pushes through the engine's GUI lock, as device MIDI
// does. Stop and Detach send the pending note-offs at once; the destructor cancels and joins.
class CInstNoteEvent : public CInst {
 public:
  CInstNoteEvent(CSynth* context, CInstCustom* parent, CSymbol* symbol, int x, int y);
  ~CInstNoteEvent() override;
  std::string GetTypeName() override { return "Note Event"; }
  std::string GetHelpText() override { return "Generates a full note with NoteOn and NoteOff Midi events"; }
  void L2R_TriggerId(int changeId, int in) override;
  void Init() override;
  void Stop() override;
  void Detach() override;

  int32_t m_channel = 1, m_note = 64, m_velocity = 127, m_duration = 500;

 private:
  struct Pending {
    bool noteOn;
    int changeId;
    uint16_t channel, note, velocity;
  };
  void ReadInput(int in);
  void Run();
  void Push(const Pending& p);
  void FlushNoteOffs();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Pending note-offs by due time; notes due at one time keep the order they were struck in.
  std::multimap<std::chrono::steady_clock::time_point, Pending> m_queue;
  bool m_quit = false;
  std::thread m_thread;
};

class CInstNoteEqual : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Note Equal"; }
  std::string GetHelpText() override {
    return "Filters out all midi notes allowing only those relating to the specified note to pass through";
  }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
};

class CInstMidiChannelFilter : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Filter"; }
  std::string GetHelpText() override {
    return "Filters out all the Midi channels except the specified one with range 1 to 16";
  }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
};

class CInstMidiSetPort : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Set Port"; }
  std::string GetHelpText() override { return "Sets the port for a MIDI message"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
};

class CInstMidiFilterPort : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Filter Port"; }
  std::string GetHelpText() override {
    return "Filters out midi messages allowing only those relating to the specified port to pass through";
  }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
};

class CInstMidiPort : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Get Port"; }
  std::string GetHelpText() override {
    return "Extracts the port information from a midi message\nIf no port information is present -1 is returned.";
  }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  int32_t R2L_GetInt(int, int) override { return m_port; }
  int32_t m_port = -1;
};

// Note name to note number: "C4" 60, "A4" 69, "B8" 119; see ParseNoteName.
int ParseNoteName(const std::string& text);

class CInstNoteNameToInt : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Note to Int"; }
  std::string GetHelpText() override { return "Converts a note name to the corresponding Midi note number."; }
  void L2R_TriggerId(int changeId, int in) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  void AdoptInputType(int in) override;
  int32_t m_note = 0;
  int32_t m_changeId = -2;

 private:
  void Parse(int changeId);
};

class CInstMidiMono : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Midi Mono"; }
  std::string GetHelpText() override;
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t m_note = 0;
  std::vector<uint16_t> m_held;

 private:
  void SendAll();
};

class CInstMidiChord : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Midi Chord"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
};

// The frequency of a MIDI note (440 Hz at 69, 2^(1/12) a semitone), any note number.
double MidiNoteFrequency(int note);

// ---------------------------------------------------------------------------------------
// System-exclusive text and the MIDI buffer

// Hex pairs to sysex bytes (empty when nothing is to be sent); see the component.
std::vector<uint8_t> SysexFromText(const std::string& text);
std::string SysexToText(const uint8_t* bytes, uint32_t length);

class CInstStringToSysex : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "String to Sysex"; }
  std::string GetHelpText() override { return "Takes a string of hex and sends it out as MIDI system exclusive data"; }
  void L2R_TriggerId(int changeId, int in) override;
};

class CInstSysexToString : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Sysex to String"; }
  std::string GetHelpText() override { return "Converts incoming MIDI system exclusive data to a string of hex"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  std::string R2L_GetString(int changeId, int out, void* extra = nullptr) override;
  std::string m_text;

 private:
  std::mutex m_mutex;
};

class CInstMidiBuffer : public CInst {
 public:
  using CInst::CInst;
  std::string GetTypeName() override { return "Midi Buffer"; }
  std::string GetHelpText() override { return "Collects Midi events to be sent together when a flush trigger is received"; }
  void L2R_Midi(int changeId, const MidiEvent& ev, int in) override;
  void L2R_TriggerId(int changeId, int in) override;
  struct Record {
    uint16_t status, channel, data1, data2;
  };
  size_t StoredCount();

 private:
  std::mutex m_mutex;  // the store is filled and flushed from different threads
  std::vector<Record> m_records;
};
