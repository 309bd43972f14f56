// The Measurement Computing USB-1208FS component (1025): polled from construction, the board
// named by input 0, the library's status on output 0. The library is probed first (a tick or
// call without it does nothing and the status is 1, "NOBOARD").
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "components/devices/boards/cbw.h"
#include "components/devices/iobase.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "core/synth.h"
#include "platform/draw/brush.h"
#include "platform/draw/font.h"
#include "platform/draw/graphics.h"

namespace mcc {

// Resolves the entry points again only when the library handle has changed since the last call, so
// a library loaded later or anew gets fresh pointers. The lock keeps two threads from filling the
// shared table at once. Callers get a pointer to the static table and must not free it.
const Api* GetApi() {
  static std::mutex lock;
  static void* lib = nullptr;
  static Api api;
  static bool complete = false;
  void* now = devlib::DeviceLibraryHandle(devlib::Family::MCC);
  if (!now) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  if (now != lib) {
    lib = now;
    auto get = [](const char* n) { return devlib::ResolveDeviceSymbol(devlib::Family::MCC, n); };
    api.dIn = reinterpret_cast<CbDInFn>(get("cbDIn"));
    api.aIn = reinterpret_cast<CbAInFn>(get("cbAIn"));
    api.toEngUnits = reinterpret_cast<CbToEngUnitsFn>(get("cbToEngUnits"));
    api.cIn = reinterpret_cast<CbCInFn>(get("cbCIn"));
    api.cLoad = reinterpret_cast<CbCLoadFn>(get("cbCLoad"));
    api.dConfigPort = reinterpret_cast<CbDConfigPortFn>(get("cbDConfigPort"));
    api.setConfig = reinterpret_cast<CbSetConfigFn>(get("cbSetConfig"));
    api.aOut = reinterpret_cast<CbAOutFn>(get("cbAOut"));
    api.dBitOut = reinterpret_cast<CbDBitOutFn>(get("cbDBitOut"));
    // One missing entry point makes the whole table unusable. Callers then get null and need not
    // test each function before calling it.
    complete = api.dIn && api.aIn && api.toEngUnits && api.cIn && api.cLoad && api.dConfigPort && api.setConfig &&
               api.aOut && api.dBitOut;
  }
  return complete ? &api : nullptr;
}

// The library when present (probed, message once per run), else null.
const Api* Probed() { return devlib::CheckMccLibrary(true, true) ? GetApi() : nullptr; }

}  // namespace mcc

// Holds the board's configuration and the values last read from it. Poll refreshes the values,
// Configure changes the directions, input mode and ranges, and the setters write straight through
// to the library. The getters answer from the stored values without a library call, so drawing and
// output reads cost no device access.
class CMCDAQDevice {
 public:
  CMCDAQDevice() { std::fill(m_ranges, m_ranges + 8, 1); }

  // One full pass over the input ports, the analog channels and the counter. Without the library
  // it sets the status to 1 and leaves the old readings as they were.
  void Poll() {
    const mcc::Api* api = mcc::Probed();
    if (!api) {
      m_status = 1;  // no library: no board
      return;
    }
    for (int port = 0; port < 2; ++port) {
      // A port set as output is not read. Its bits in m_digital keep their old values, which
      // GetDigital hides by answering false for such a port.
      if (!(port == 0 ? m_portAIn : m_portBIn)) continue;
      uint16_t v = 0;
      m_status = api->dIn(m_board, port == 0 ? mcc::kPortA : mcc::kPortB, &v);
      // Bit b of the port value goes to slot port * 8 + b, so bit 3 of port B lands in
      // m_digital[11].
      for (int b = 0; b < 8; ++b) m_digital[port * 8 + b] = (v >> b) & 1;
    }
    const int n = m_singleEnded ? 8 : 4;
    for (int i = 0; i < n; ++i) {
      uint16_t raw = 0;
      // Ranges are indexed by the library's channel number, not by the output slot. In
      // differential mode m_ranges[1] therefore belongs to pair 1, whose reading is stored in slot
      // 2.
      const int range = m_ranges[i];
      m_status = api->aIn(m_board, i, range, &raw);
      float eng = 0;
      api->toEngUnits(m_board, range, raw, &eng);
      // A differential pair takes the even slot of its two: pairs 0 to 3 go to slots 0, 2, 4 and
      // 6. GetAnalog answers 0 for the odd slots in that mode.
      m_analog[m_singleEnded ? i : 2 * i] = eng;
    }
    // A reset asked for by L2R_TriggerId is carried out here. This pass loads 0 instead of
    // reading, and the next one reads the counter again.
    if (m_counterReset) {
      m_counterReset = false;
      m_counter = 0;
      api->cLoad(m_board, 1, 0);
    } else {
      uint16_t c = 0;
      api->cIn(m_board, 1, &c);
      m_counter = c;
    }
  }

  // The configuration is kept whether or not the library is there (pins and overlay follow
  // it); the library is told only when present.
  void Configure(bool portAIn, bool portBIn, bool singleEnded, const int (&ranges)[8]) {
    // Each direction and the input mode are sent to the library only when they differ from the
    // stored value, since the stored value is updated at the same moment. Ranges need no call of
    // their own, because Poll passes them with each read.
    const mcc::Api* api = mcc::Probed();
    if (portAIn != m_portAIn) {
      m_portAIn = portAIn;
      if (api) api->dConfigPort(m_board, mcc::kPortA, portAIn ? mcc::kDirIn : mcc::kDirOut);
    }
    if (portBIn != m_portBIn) {
      m_portBIn = portBIn;
      if (api) api->dConfigPort(m_board, mcc::kPortB, portBIn ? mcc::kDirIn : mcc::kDirOut);
    }
    if (singleEnded != m_singleEnded) {
      m_singleEnded = singleEnded;
      // The last argument is the channel count, 8 single-ended or 4 differential, the same count
      // Poll loops over.
      if (api) api->setConfig(2, m_board, 0, 7, singleEnded ? 8 : 4);
    }
    std::copy(ranges, ranges + 8, m_ranges);
  }

  // Channels other than 0 and 1 are ignored. The value is clamped to 12 bits before the narrowing
  // cast, so 5000 goes out as 4095 and -1 as 0 instead of wrapping round.
  void SetDac(int channel, int value) {
    if (channel < 0 || channel > 1) return;
    const mcc::Api* api = mcc::Probed();
    if (!api) return;
    api->aOut(m_board, channel, mcc::kAoutRange, uint16_t(std::clamp(value, 0, 4095)));
  }

  // Writes are dropped for a bit whose port is set as input, so a linked pin cannot drive a port
  // that is being read.
  void SetDigital(int bit, bool state) {
    if (bit < 0 || bit > 15 || (bit < 8 ? m_portAIn : m_portBIn)) return;
    const mcc::Api* api = mcc::Probed();
    if (!api) return;
    // Bits are numbered on from port A across both ports, so the port argument stays kPortA and
    // bit 8 is the first bit of port B.
    api->dBitOut(m_board, mcc::kPortA, bit, state ? 1 : 0);
  }

  bool GetDigital(int bit) const { return bit >= 0 && bit < 16 && (bit < 8 ? m_portAIn : m_portBIn) && m_digital[bit]; }
  float GetAnalog(int c) const {
    if (c < 0 || c > 7) return 0.0f;
    if (!m_singleEnded && (c & 1)) return 0.0f;
    return m_analog[c];
  }

  int m_board = 0;
  bool m_digital[16] = {};
  bool m_portAIn = true, m_portBIn = true;
  float m_analog[8] = {};
  bool m_singleEnded = true;
  // Range codes as RangeCode gives them. The constructor fills them with 1, the code of
  // BIP10VOLTS, so they are valid before any configuration text arrives.
  int m_ranges[8];
  int32_t m_counter = 0;
  bool m_counterReset = false;
  // The number the library returned, with 0 shown as "OK". The value 1 also stands for a library
  // that could not be used.
  int m_status = 0;
};

// Connects the device to the pins. Input triggers change the device's configuration or write its
// outputs, while OnTick polls it and sends the outputs whose value differs from the last one sent.
class CInstMCDAQ1208FS : public CInstIOComponentTickerBase {
 public:
  CInstMCDAQ1208FS(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstIOComponentTickerBase(e, p, s, x, y) {
    AddToSynthList();
  }

  std::string GetTypeName() override { return "MCC-1208FS"; }
  std::string GetHelpText() override {
    return "Allows you to connect to a Measurement Computing USB-1208FS DAQ device";
  }
  bool WantsLinkChangeTrigger(int in) override { return in != 0; }

  // The configuration is applied before the outputs are sent, so their types and values already
  // follow the text on input 1.
  void Init() override {
    CInstInput* io = Input(1);
    const int id = NewChangeId();
    ApplyIoConfig(io ? io->GetString(id) : std::string());
    for (int o = 0; o < GetOutputCount(); ++o) SendOut(o, id);
  }

  // Output n carries analog slot n - 1, so outputs 1 to 8 map to slots 0 to 7.
  float R2L_GetFloat(int, int out) override { return out >= 1 && out <= 8 ? m_device.GetAnalog(out - 1) : 0.0f; }
  int32_t R2L_GetInt(int, int out) override {
    if (out == 0) return m_device.m_status;
    if (out == 25) return m_device.m_counter;
    return 0;
  }
  std::string R2L_GetString(int, int out, void*) override {
    if (out != 0) return {};
    if (m_device.m_status == 0) return "OK";
    if (m_device.m_status == 1) return "NOBOARD";
    char b[32];
    std::snprintf(b, sizeof b, "ERROR (%d)", m_device.m_status);
    return b;
  }
  bool R2L_GetBoolean(int, int out) override { return out >= 9 && out <= 24 ? m_device.GetDigital(out - 9) : false; }

  void L2R_TriggerId(int changeId, int in) override {
    CInstInput* input = Input(in);
    if (!input) return;
    if (in == 0) {
      m_device.m_board = input->GetInt(changeId);
    } else if (in == 2) {
      CInstInput* io = Input(1);
      // The configuration text sits on input 1 but is taken over only when input 2 triggers, or at
      // Init.
      ApplyIoConfig(io ? io->GetString(changeId) : std::string());
    } else if (in == 3 || in == 4) {
      m_device.SetDac(in - 3, input->GetInt(changeId));
    } else if (in >= 5 && in <= 20) {
      // ApplyIoConfig makes these pins Boolean only while their port is an output. The type test
      // skips pins of an input port.
      if (input->GetType() == ConnType::Boolean) m_device.SetDigital(in - 5, input->GetBoolean(changeId));
    } else if (in == 21) {
      m_device.m_counterReset = true;
    }
  }

  void OnTick() override {
    // This compares the status left by the previous tick's poll, so a change made by the poll
    // below goes out on the next tick.
    if (m_device.m_status != m_lastStatus) {
      m_lastStatus = m_device.m_status;
      SendOut(0, NewChangeId());
    }
    m_device.Poll();
    const int id = NewChangeId();
    if (m_device.m_counter != m_lastCounter) {
      m_lastCounter = m_device.m_counter;
      SendOut(25, id);
    }
    // All outputs that changed in this tick share one change id. The analog test comes first in
    // the condition to keep i below 8 for the analog arrays.
    for (int i = 0; i < 16; ++i) {
      if (i < 8 && m_device.GetAnalog(i) != m_lastAnalog[i]) {
        m_lastAnalog[i] = m_device.GetAnalog(i);
        SendOut(1 + i, id);
      }
      if (m_device.GetDigital(i) != m_lastDigital[i]) {
        m_lastDigital[i] = m_device.GetDigital(i);
        SendOut(9 + i, id);
      }
    }
  }

  // Parses items such as "AI", "BO", "D" or "R2=BIP5VOLTS" and applies them on top of the present
  // settings, so whatever the text does not name stays as it is. Unknown items are skipped, and a
  // later item overrides an earlier one of the same kind.
  void ApplyIoConfig(const std::string& text) {
    bool a = m_device.m_portAIn, b = m_device.m_portBIn, single = m_device.m_singleEnded;
    int ranges[8];
    std::copy(m_device.m_ranges, m_device.m_ranges + 8, ranges);
    const std::vector<std::string> items = Items(text);
    // A blank text is the one case that goes back to the defaults: both ports as inputs,
    // single-ended.
    if (items.empty()) a = b = single = true;
    for (const std::string& item : items) {
      if (item.empty()) continue;
      switch (item[0]) {
        case 'A': a = item.size() > 1 && item[1] == 'I'; break;
        case 'B': b = item.size() > 1 && item[1] == 'I'; break;
        case 'D': single = false; break;
        case 'S': single = true; break;
        case 'R': {
          // The digit picks the channel and the name starts at the fourth character, so
          // "R2=BIP5VOLTS" sets channel 2 to code 0. A missing digit means channel 0, and 8 and 9
          // are ignored.
          const int c = item.size() > 1 && item[1] >= '0' && item[1] <= '9' ? item[1] - '0' : 0;
          if (c > 7) break;
          ranges[c] = RangeCode(item.size() > 3 ? item.substr(3) : std::string());
          break;
        }
        default: break;
      }
    }
    // Single-ended mode uses code 1 on all channels, so R items count only in differential mode.
    if (single) std::fill(ranges, ranges + 8, 1);
    // Must be worked out before Configure, which overwrites the values compared here. A change of
    // ranges alone affects neither pins nor overlay and stops after Configure.
    const bool changed = a != m_device.m_portAIn || b != m_device.m_portBIn || single != m_device.m_singleEnded;
    m_device.Configure(a, b, single, ranges);
    if (!changed) return;
    for (int bit = 0; bit < 16; ++bit) {
      const bool in = bit < 8 ? m_device.m_portAIn : m_device.m_portBIn;
      // A digital bit is Boolean on one side only: on the output pin when its port is read, on the
      // input pin when it is written.
      SetType(Input(5 + bit), in ? 50 : ConnType::Boolean);
      SetType(Output(9 + bit), in ? ConnType::Boolean : 50);
    }
    for (int c = 0; c < 8; ++c) SetType(Output(1 + c), !m_device.m_singleEnded && (c & 1) ? 49 : ConnType::Float);
    if (CSynth* s = GetSynth()) s->InvalidateView(this);
  }

  void Draw(qv::Graphics* g, float zoom, CInst*, const float*) override {
    DrawOverlay(g, float(GetGridX()) * zoom, float(GetGridY()) * zoom, zoom);
  }

  void DrawOverlay(qv::Graphics* g, float px, float py, float zoom) override {
    CInst::DrawOverlay(g, px, py, zoom);
    if (!g || !m_pSymbol || zoom <= 0) return;
    const float width = float(m_pSymbol->GetAreaWidth()) * zoom;
    // The pin numbers are centred across the symbol's area (the box and one square beyond it
    // on each side for the pins), so on the box's own centre, clear of the rows' labels.
    const float areaLeft = px + float(m_pSymbol->GetAreaX()) * zoom;
    CInstOutput* first = Output(1);
    // Each row is 1.9 units high, so going up 0.95 from the first analog output centres row 0 on
    // that pin. Rows follow every 2 units.
    const float top = py + float(first ? first->m_yOffset : 2) * zoom - 0.95f * zoom;
    qv::SolidBrush shade(qv::Color(0xA0606060u)), grey(qv::Color(0xFF8C8C8Cu));
    qv::Font font("Arial", 1.1f * zoom, qv::FontStyleRegular, qv::UnitPixel);
    qv::StringFormat fmt;
    fmt.SetAlignment(qv::StringAlignmentCenter);
    fmt.SetLineAlignment(qv::StringAlignmentCenter);
    static const int kPins[8] = {1, 2, 4, 5, 7, 8, 10, 11};
    // Rows 0 to 7 are the analog channels, 8 to 23 the digital bits, and row 24 keeps the preset
    // 20.
    for (int row = 0; row < 25; ++row) {
      const float y = top + 2.0f * float(row) * zoom;
      int pin = 20;
      if (row < 8) {
        pin = kPins[row];
        if (!m_device.m_singleEnded && (row & 1)) g->FillRectangle(&shade, px + width - 7 * zoom, y, 5 * zoom, 1.9f * zoom);
      } else if (row < 24) {
        const int bit = row - 8;
        // Port A's bits are numbered 21 to 28 and port B's 32 to 39, so bit 8 shows 32.
        pin = bit < 8 ? 21 + bit : 32 + bit - 8;
        const bool in = bit < 8 ? m_device.m_portAIn : m_device.m_portBIn;
        // The shade covers the side that is not in use: the left for a bit being read, the right
        // for a bit being written.
        g->FillRectangle(&shade, in ? px : px + width - 7 * zoom, y, 5 * zoom, 1.9f * zoom);
      }
      char n[8];
      std::snprintf(n, sizeof n, "%d", pin);
      g->DrawString(n, &font, qv::RectF(areaLeft, y, width, 1.9f * zoom), &fmt, &grey);
    }
    DrawPins(g, zoom, px / zoom, py / zoom);
  }

  CMCDAQDevice& Device() { return m_device; }

 private:
  // Maps a range name to its library code by exact match. An unknown or empty name gives 1, the
  // same as BIP10VOLTS.
  static int RangeCode(const std::string& name) {
    static const std::pair<const char*, int> kRanges[] = {
        {"BIP20VOLTS", 15}, {"BIP10VOLTS", 1},    {"BIP5VOLTS", 0}, {"BIP4VOLTS", 16},
        {"BIP2PT5VOLTS", 2}, {"BIP2VOLTS", 14}, {"BIP1PT25VOLTS", 3}, {"BIP1VOLTS", 4}};
    for (auto& [n, code] : kRanges)
      if (name == n) return code;
    return 1;
  }
  // Splits at commas and line breaks and trims blanks. "AI, BO\r\nD" gives "AI", "BO", an empty
  // item and "D"; the caller skips empty items. A blank text gives an empty list, which the caller
  // treats differently from a list of empty items.
  static std::vector<std::string> Items(const std::string& text) {
    std::vector<std::string> v;
    std::string t;
    for (char ch : text) t += (ch == '\r' || ch == '\n') ? ',' : ch;
    auto trim = [](const std::string& s) {
      const size_t a = s.find_first_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(" \t") - a + 1);
    };
    if (trim(t).empty()) return v;
    size_t p = 0;
    for (;;) {
      const size_t c = t.find(',', p);
      v.push_back(trim(t.substr(p, c == std::string::npos ? c : c - p)));
      if (c == std::string::npos) break;
      p = c + 1;
    }
    return v;
  }
  template <class Conn>
  static void SetType(Conn* c, int type) {
    // Setting the type only when it differs spares pins that already have the right one.
    if (c && c->GetType() != type) c->SetGenericType(type);
  }
  void SendOut(int out, int changeId) {
    if (CInstOutput* o = Output(out)) o->Send(changeId);
  }

  CMCDAQDevice m_device;
  // The values last sent, against which OnTick decides whether an output must be sent again.
  bool m_lastDigital[16] = {};
  float m_lastAnalog[8] = {};
  int32_t m_lastCounter = 0;
  int m_lastStatus = 0;
};

QV_REGISTER_IO_COMPONENT(CInstMCDAQ1208FS, 1025);
