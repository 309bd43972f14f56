// Wiimote, Wiimote IR and Wii Nunchuk. The Wiimote is read on the main thread by the 100 Hz
// ticker. Connected Wiimotes sit in numbered slots: a stop empties its slot and a connect
// takes the first empty one, so the numbers IR and Nunchuk components hold stay valid.
#include "components/devices/media/wiimote.h"

#include <fcntl.h>
#include <xwiimote.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/ticker100.h"

namespace media {

// Only the direction of the vector matters, because atan2 works on ratios. For a = {1, 0, 1} pitch
// is atan2(0, 1.414) = 0 and roll is atan2(1, 1) = 45. The square root is never negative, which
// keeps pitch within a quarter turn, and an all-zero vector gives 0 for both instead of dividing
// by zero.
void PitchRollOf(const float a[3], float* pitch, float* roll) {
  constexpr float kDeg = 57.29578f;
  *pitch = std::atan2(a[1], std::sqrt(a[0] * a[0] + a[2] * a[2])) * kDeg;  // -90..90
  *roll = std::atan2(a[0], a[2]) * kDeg;                                   // -180..180
}

}  // namespace media

namespace {

using media::WiimoteDevice;
using media::WiimoteState;

// ------------------------------------------------------------------------------------------
// libxwiimote. Wiimotes are found through the kernel's hid-wiimote devices; the report
// selection opens the interfaces (core, accelerometer, IR, Nunchuk when present; nothing for
// a balance board); MotionPlus stays closed.
std::set<std::string>& PathsInUse() {
  // Allocated on first use and never deleted, so a device destroyed late in program exit can still
  // erase its path.
  static auto* s = new std::set<std::string>;
  return *s;
}

// One libxwiimote handle and the state built from its events. An open device holds its path in
// PathsInUse, which keeps two components from opening the same Wiimote.
class XwiiDevice : public WiimoteDevice {
 public:
  ~XwiiDevice() override { Disconnect(); }
  // Takes the first listed device that no other XwiiDevice holds and that opens. A device that is
  // already open counts as success and keeps its state.
  bool Connect() override {
    if (m_dev) return true;
    xwii_monitor* mon = xwii_monitor_new(false, false);
    if (!mon) return false;
    // Each polled path is a heap string the caller must free, so it is copied and freed before any
    // test can skip the rest of the body. Once a device is taken, the remaining paths are just
    // drained.
    while (char* p = xwii_monitor_poll(mon)) {
      const std::string path = p;
      std::free(p);
      if (m_dev || PathsInUse().count(path)) continue;
      xwii_iface* dev = nullptr;
      if (xwii_iface_new(&dev, path.c_str()) != 0) continue;
      m_dev = dev;
      m_path = path;
    }
    xwii_monitor_unref(mon);
    if (!m_dev) return false;
    PathsInUse().insert(m_path);
    char* type = nullptr;
    if (xwii_iface_get_devtype(m_dev, &type) == 0 && type) {
      m_balance = std::string(type) == "balanceboard";
      std::free(type);
    }
    // Asks the library to report hotplug changes. Without it Apply would get no watch events and
    // would miss a Nunchuk plugged in later.
    xwii_iface_watch(m_dev, true);
    // Clears everything left from an earlier connection, including connectionLost, which
    // Disconnect leaves set.
    m_state = {};
    m_state.connected = true;
    m_state.extensionKind = m_balance ? 5 : 0;
    m_state.extension = m_balance || (xwii_iface_available(m_dev) & XWII_IFACE_NUNCHUK);
    SelectReport(m_state.extension);
    return true;
  }
  // Can be called repeatedly, since a null handle returns at once. The path is released so that
  // any device can claim it again. Apart from connected, the last state stays readable until the
  // next Connect.
  void Disconnect() override {
    if (!m_dev) return;
    xwii_iface_unref(m_dev);
    m_dev = nullptr;
    PathsInUse().erase(m_path);
    m_state.connected = false;
  }
  void SetLeds(int mask) override {
    if (!m_dev) return;
    // Bit i - 1 drives LED i, so mask 5 (binary 0101) lights LEDs 1 and 3 and turns 2 and 4 off.
    for (int i = 1; i <= 4; ++i) xwii_iface_set_led(m_dev, XWII_LED(i), (mask >> (i - 1)) & 1);
  }
  void SetRumble(bool on) override {
    if (m_dev) xwii_iface_rumble(m_dev, on);
  }
  void SelectReport(bool withExtension) override {
    if (!m_dev || m_balance) return;
    // The writable flag is needed for rumble, which the library sends through the core interface.
    unsigned ifaces = XWII_IFACE_CORE | XWII_IFACE_ACCEL | XWII_IFACE_IR | XWII_IFACE_WRITABLE;
    if (withExtension && (xwii_iface_available(m_dev) & XWII_IFACE_NUNCHUK)) ifaces |= XWII_IFACE_NUNCHUK;
    xwii_iface_open(m_dev, ifaces);
  }
  bool MotionPlusEnabled() override { return m_dev && (xwii_iface_opened(m_dev) & XWII_IFACE_MOTION_PLUS); }
  void DisableMotionPlus() override {
    if (m_dev) xwii_iface_close(m_dev, XWII_IFACE_MOTION_PLUS);
  }
  // Drains the queued events into m_state. The result says that at least one event arrived, not
  // that a value differs. A dispatch error other than -EAGAIN marks the connection lost but leaves
  // the handle open until Disconnect.
  bool Refresh() override {
    if (!m_dev) return false;
    const int fd = xwii_iface_get_fd(m_dev);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool changed = false;
    xwii_event ev;
    for (;;) {
      const int r = xwii_iface_dispatch(m_dev, &ev, sizeof ev);
      if (r == -EAGAIN) break;
      if (r != 0) {
        m_state.connectionLost = true;
        break;
      }
      changed = true;
      Apply(ev);
    }
    return changed;
  }
  const WiimoteState& State() const override { return m_state; }

 private:
  // Event and key numbers of newer library revisions for the Nunchuk and the unplug (the
  // kernel interface is the same).
  static constexpr unsigned kEventNunchukKey = 10, kEventNunchukMove = 11, kEventGone = 16;
  static constexpr unsigned kKeyC = 19, kKeyZ = 20;

  void Apply(const xwii_event& ev) {
    switch (ev.type) {
      case XWII_EVENT_KEY: {
        // Indexed by the library's key code, giving the button bits listed in wiimote.h: code 4 is
        // A and sets 0x0800. The order differs from the table in OnTick, which follows the output
        // numbers.
        static const uint16_t kBits[] = {0x0001, 0x0002, 0x0008, 0x0004, 0x0800, 0x0400,
                                         0x0010, 0x1000, 0x8000, 0x0200, 0x0100};
        // Higher codes have no entry in the 11-element table and must not index it.
        if (ev.v.key.code < 11) {
          if (ev.v.key.state) m_state.buttons |= kBits[ev.v.key.code];
          else m_state.buttons &= uint16_t(~kBits[ev.v.key.code]);
        }
        break;
      }
      case XWII_EVENT_ACCEL:
        // 100 raw units make 1 g, so a raw z of 100 is stored as 1.0.
        m_state.accel[0] = ev.v.abs[0].x / 100.0f;
        m_state.accel[1] = ev.v.abs[0].y / 100.0f;
        m_state.accel[2] = ev.v.abs[0].z / 100.0f;
        media::PitchRollOf(m_state.accel, &m_state.pitch, &m_state.roll);
        break;
      case XWII_EVENT_IR:
        for (int i = 0; i < 4; ++i) {
          // Coordinates are stored for invalid dots too, so visible alone tells whether x and y
          // mean anything.
          m_state.dots[i].visible = xwii_event_ir_is_valid(&ev.v.abs[i]);
          m_state.dots[i].x = ev.v.abs[i].x / 1023.0f;
          m_state.dots[i].y = ev.v.abs[i].y / 767.0f;
        }
        break;
      case XWII_EVENT_WATCH: {
        // The event itself does not say what changed, so the available interfaces are asked again.
        // The report selection is redone only when the Nunchuk's presence really differs.
        const bool ext = xwii_iface_available(m_dev) & XWII_IFACE_NUNCHUK;
        if (ext != m_state.extension) {
          m_state.extension = ext;
          SelectReport(ext);
        }
        break;
      }
      case kEventNunchukKey:
        if (ev.v.key.code == kKeyC) m_state.nunchuk.c = ev.v.key.state;
        if (ev.v.key.code == kKeyZ) m_state.nunchuk.z = ev.v.key.state;
        break;
      case kEventNunchukMove:
        // The first entry is the stick and the second the acceleration. A raw stick value of 100
        // is full deflection, and anything beyond it, such as 112, is cut to 1.
        m_state.nunchuk.joyX = std::clamp(ev.v.abs[0].x / 100.0f, -1.0f, 1.0f);
        m_state.nunchuk.joyY = std::clamp(ev.v.abs[0].y / 100.0f, -1.0f, 1.0f);
        for (int k = 0; k < 3; ++k) m_state.nunchuk.accel[k] = (&ev.v.abs[1].x)[k] / 100.0f;
        media::PitchRollOf(m_state.nunchuk.accel, &m_state.nunchuk.pitch, &m_state.nunchuk.roll);
        break;
      case kEventGone: m_state.connectionLost = true; break;
      default: break;
    }
  }

  // Null while disconnected. The other methods test it first, so they can be called at any time;
  // m_path is claimed just while this is set.
  xwii_iface* m_dev = nullptr;
  std::string m_path;
  bool m_balance = false;
  WiimoteState m_state;
};

media::WiimoteFactory& Factory() {
  static auto* f = new media::WiimoteFactory;
  return *f;
}
// The factory is looked up when a component is constructed, so installing another one does not
// affect components that already exist.
std::unique_ptr<WiimoteDevice> NewDevice() {
  if (Factory()) return Factory()();
  return std::make_unique<XwiiDevice>();
}

// The numbered slots of connected Wiimotes (main thread only).
std::vector<WiimoteDevice*>& Slots() {
  // The pointers are not owned; each CInstWiimote removes its own before its device is destroyed.
  // Null marks a free slot below an occupied one.
  static auto* v = new std::vector<WiimoteDevice*>;
  return *v;
}
// A device keeps the slot it holds (a Wiimote connecting again after a loss keeps its number).
int TakeSlot(WiimoteDevice* d) {
  // Numbers start at 1, leaving 0 for "no Wiimote". With slots {A, null, C}, a new D gets 2, while
  // C asking again gets 3. The search for the device's own slot must come first, or C would be
  // entered twice.
  auto& s = Slots();
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == d) return int(i) + 1;
  for (size_t i = 0; i < s.size(); ++i)
    if (!s[i]) {
      s[i] = d;
      return int(i) + 1;
    }
  s.push_back(d);
  return int(s.size());
}
// Empties the slot without shifting the others, then trims empty ones off the end. From {A, B, C},
// B leaving gives {A, null, C}, and C leaving after that gives {A}. Does nothing for a device
// without a slot.
void LeaveSlot(WiimoteDevice* d) {
  auto& s = Slots();
  for (auto& e : s)
    if (e == d) e = nullptr;
  while (!s.empty() && !s.back()) s.pop_back();
}
// Null for 0, negative numbers, numbers past the end and emptied slots, so callers can pass an
// input value unchecked.
WiimoteDevice* SlotDevice(int number) {
  auto& s = Slots();
  return number >= 1 && number <= int(s.size()) ? s[size_t(number - 1)] : nullptr;
}

void SendOut(CInst* c, int out, int id) {
  if (CInstOutput* o = c->Output(out)) o->Send(id);
}

// ------------------------------------------------------------------------------------------
}  // namespace

// Input 0 connects, inputs 1 to 4 set the LEDs and input 5 the rumble. Output 0 is the connection
// flag, 1 to 11 are buttons, 12 to 16 pitch, roll and acceleration, and 17 the slot number. The
// R2L getters return values cached here, which OnTick refreshes from the device.
class CInstWiimote : public CInstTicker100 {
 public:
  CInstWiimote(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstTicker100(e, p, s, x, y), m_device(NewDevice()) {
    AddToSynthList();
  }
  ~CInstWiimote() override {
    // The slot must go before m_device is destroyed, otherwise SlotDevice could hand out a
    // dangling pointer.
    LeaveSlot(m_device.get());
    m_device->Disconnect();
  }
  std::string GetTypeName() override { return "Wiimote"; }
  std::string GetHelpText() override {
    return "Allows you to use input from a Wiimote that is connected to your PC via Bluetooth";
  }
  bool WantsLinkChangeTrigger(int) override { return false; }
  void Init() override {
    const int id = NewChangeId();
    for (int o = 0; o < GetOutputCount(); ++o) SendOut(this, o, id);
  }
  bool R2L_GetBoolean(int, int out) override {
    if (out == 0) return m_connected;
    return out >= 1 && out <= 11 && m_buttons[out - 1];
  }
  int32_t R2L_GetInt(int, int out) override { return out == 17 ? m_number : 0; }
  float R2L_GetFloat(int, int out) override { return out >= 12 && out <= 16 ? m_values[out - 12] : 0.0f; }

  void L2R_TriggerId(int id, int in) override {
    if (in == 0) {
      if (m_connected) return;
      // After a lost connection the handle is dead: close it, so Connect opens the Wiimote
      // afresh (with a state whose lost flag is clear).
      if (m_device->State().connectionLost) m_device->Disconnect();
      if (!m_device->Connect()) return;
      // 15 is all four bits, so every LED lights until the LED inputs are applied below.
      m_device->SetLeds(15);
      m_connected = true;
      if (m_device->MotionPlusEnabled()) m_device->DisableMotionPlus();
      // Set before output 0 is sent, so whatever reacts to the connection already reads the right
      // number.
      m_number = TakeSlot(m_device.get());
      // Values that were set on the inputs before the connection never reached the Wiimote, so
      // linked LED and rumble inputs are applied now.
      if (Input(1)->GetLinkCount() > 0) L2R_TriggerId(id, 1);
      if (Input(5)->GetLinkCount() > 0) L2R_TriggerId(id, 5);
      SendOut(this, 0, id);
    } else if (in >= 1 && in <= 4) {
      // SetLeds writes all four LEDs at once, so a trigger on any one input reads them all. Inputs
      // 1 and 4 on give 1 + 8 = 9.
      int mask = 0;
      for (int i = 1; i <= 4; ++i)
        if (Input(i)->GetBoolean(id)) mask |= 1 << (i - 1);
      m_device->SetLeds(mask);
    } else if (in == 5) {
      m_device->SetRumble(Input(5)->GetBoolean(id));
    }
  }

  // The number is zeroed and the slot emptied before output 17 is sent, so IR and Nunchuk
  // components that look it up then find no device and drop their pointer.
  void Stop() override {
    m_device->Disconnect();
    m_connected = false;
    m_number = 0;
    LeaveSlot(m_device.get());
    SendOut(this, 17, NewChangeId());
    CInstTicker100::Stop();
  }
  void Start() override {
    auto& list = TickerList();
    // Registers just when not yet in the ticker list; a second entry would tick this component
    // twice.
    if (GetSynth() && std::find(list.begin(), list.end(), this) == list.end()) Register();
  }

  void OnTick() override {
    // A reference, so what Refresh reads further down shows up in st. A loss found by Refresh is
    // handled here on the next tick: output 0 is sent once, and the slot is kept for a reconnect.
    const WiimoteState& st = m_device->State();
    if (st.connectionLost) {
      if (m_connected) {
        m_connected = false;
        SendOut(this, 0, NewChangeId());
      }
      return;
    }
    if (!m_device->Refresh() || !st.connected || !m_connected) return;
    // In output order: entry b belongs to output b + 1, so 0x0800 (A) is output 1 and 0x0100 (Two)
    // is output 11.
    static const uint16_t kBits[11] = {0x0800, 0x0400, 0x0008, 0x0004, 0x0001, 0x0002,
                                       0x1000, 0x0010, 0x8000, 0x0200, 0x0100};
    const int id = NewChangeId();
    for (int b = 0; b < 11; ++b) {
      const bool on = (st.buttons & kBits[b]) != 0;
      if (on != m_buttons[b]) {
        m_buttons[b] = on;
        SendOut(this, b + 1, id);
      }
    }
    m_values[0] = st.pitch;
    m_values[1] = st.roll;
    for (int k = 0; k < 3; ++k) m_values[2 + k] = st.accel[k];
    // Unlike the buttons, these go out on each tick that brought events, changed or not. Resending
    // the unchanged number on 17 is what triggers linked IR and Nunchuk components to read the new
    // state.
    for (int o = 12; o <= 17; ++o) SendOut(this, o, id);
  }

  WiimoteDevice* Device() const { return m_device.get(); }

  std::unique_ptr<WiimoteDevice> m_device;
  int32_t m_number = 0;
  bool m_connected = false;
  bool m_buttons[11] = {};
  float m_values[5] = {};
};

namespace {

// ------------------------------------------------------------------------------------------
}  // namespace

// The IR and Nunchuk components: they find their Wiimote by the number on input 0, again at
// every trigger and link change of that input.
class CInstWiimoteReader : public CInst {
 public:
  CInstWiimoteReader(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInst(e, p, s, x, y) {
    AddToSynthList();
  }
  void Init() override {
    const int id = NewChangeId();
    for (int o = 0; o < GetOutputCount(); ++o) SendOut(this, o, id);
  }
  void AdoptInputType(int in) override {
    if (in != 0) return;
    const int id = NewChangeId();
    Find(id);
    SendOut(this, 0, id);
  }
  // Repeated before each use because the numbered slot may have been emptied or taken by another
  // Wiimote since.
  void Find(int id) { m_device = SlotDevice(Input(0)->GetInt(id)); }

  // Not owned. It is dereferenced just in the trigger handlers, after Find has renewed it;
  // elsewhere it is only compared with null.
  WiimoteDevice* m_device = nullptr;
};

// Output 0 tells whether a Wiimote was found. Each dot k then has three outputs from 3k + 1:
// visible, x and y.
class CInstWiimoteIR : public CInstWiimoteReader {
 public:
  using CInstWiimoteReader::CInstWiimoteReader;
  std::string GetTypeName() override { return "Wiimote IR"; }
  std::string GetHelpText() override {
    return "Allows you to access the ifrared input from a Wiimote that is connected to your PC via Bluetooth";
  }
  bool R2L_GetBoolean(int, int out) override {
    if (out == 0) return m_device != nullptr;
    return out >= 1 && (out - 1) % 3 == 0 && out <= 10 && m_dots[(out - 1) / 3].visible;
  }
  float R2L_GetFloat(int, int out) override {
    if (out < 1 || out > 12) return 0.0f;
    // Output 8 gives k = 2 and r = 1, the x of the third dot.
    const int k = (out - 1) / 3, r = (out - 1) % 3;
    return r == 1 ? m_dots[k].x : r == 2 ? m_dots[k].y : 0.0f;
  }
  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    Find(id);
    for (int k = 0; k < 4; ++k) {
      // Remembers the old visibility so that a dot that has just vanished is sent one last time;
      // after that it stays silent until it is seen again.
      m_previous[k] = m_dots[k].visible;
      m_dots[k] = m_device ? m_device->State().dots[k] : media::WiimoteDot{};
    }
    SendOut(this, 0, id);
    for (int k = 0; k < 4; ++k)
      if (m_dots[k].visible || m_previous[k])
        for (int r = 1; r <= 3; ++r) SendOut(this, 3 * k + r, id);
  }
  media::WiimoteDot m_dots[4];
  bool m_previous[4] = {};
};

// Output 0 tells whether a Wiimote was found, not whether a Nunchuk is plugged in. Outputs 1 and 2
// are C and Z, and 3 to 9 the stick, angles and acceleration.
class CInstWiiNunchuck : public CInstWiimoteReader {
 public:
  using CInstWiimoteReader::CInstWiimoteReader;
  std::string GetTypeName() override { return "Wii Nunchuk"; }
  std::string GetHelpText() override {
    return "Allows you to access the Nunchuk input from a Wiimote that is connected to your PC via Bluetooth";
  }
  bool R2L_GetBoolean(int, int out) override {
    return out == 0 ? m_device != nullptr : out == 1 ? m_c : out == 2 ? m_z : false;
  }
  float R2L_GetFloat(int, int out) override { return out >= 3 && out <= 9 ? m_values[out - 3] : 0.0f; }
  void L2R_TriggerId(int id, int in) override {
    if (in != 0) return;
    Find(id);
    SendOut(this, 0, id);
    for (int round = 0; round < 4; ++round) {
      if (m_device) {
        const auto& n = m_device->State().nunchuk;
        if (n.c != m_c) {
          m_c = n.c;
          SendOut(this, 1, id);
        }
        if (n.z != m_z) {
          m_z = n.z;
          SendOut(this, 2, id);
        }
        // The order fixes the output numbers: entry i is output i + 3, so pitch at index 2 is
        // output 5. The length must match m_values, since the copy takes its size from v.
        const float v[7] = {n.joyX, n.joyY, n.pitch, n.roll, n.accel[0], n.accel[1], n.accel[2]};
        std::memcpy(m_values, v, sizeof v);
        for (int o = 3; o <= 9; ++o) SendOut(this, o, id);
      } else {
        // Without a Wiimote the outputs fall back to released and zero, and are sent whether or
        // not they changed.
        m_c = m_z = false;
        std::memset(m_values, 0, sizeof m_values);
        for (int o = 1; o <= 9; ++o) SendOut(this, o, id);
      }
    }
  }
  bool m_c = false, m_z = false;
  float m_values[7] = {};
};

namespace media {
void SetWiimoteFactory(WiimoteFactory f) { Factory() = std::move(f); }
}  // namespace media

QV_REGISTER_COMPONENT(CInstWiimote, 583);
QV_REGISTER_COMPONENT(CInstWiimoteIR, 584);
QV_REGISTER_COMPONENT(CInstWiiNunchuck, 585);
