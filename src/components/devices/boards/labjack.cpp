/*
 * Runs a LabJack U3 board through driver functions looked up at run time and presents its channels
 * as the pins of two components. Triggers on the inputs reach the device object, which keeps the
 * masks and the timer setup and passes them to the driver. Each tick polls the open board, stores
 * the readings and sends only the outputs whose value changed; the getters then answer from those
 * stored readings. Connecting comes first: until it succeeds, the other triggers are ignored. A
 * mutex guards the pending reset flags that triggers set and the poll takes.
 */
#include "components/devices/boards/labjack.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "catalogue/conntype.h"
#include "catalogue/symbol.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"
#include "core/synth.h"
#include "components/devices/boards/labjackud.h"
#include "platform/draw/brush.h"
#include "platform/draw/font.h"
#include "platform/draw/graphics.h"
#include "platform/draw/path.h"

namespace labjack {

// Resolves the entry points once per library handle and again when the handle changes. The result
// is null without a library or when a single function is lacking, so callers need only one test
// before using the pointers in the table.
const Api* GetApi() {
  static std::mutex lock;
  static void* lib = nullptr;
  static Api api;
  static bool complete = false;
  void* now = devlib::DeviceLibraryHandle(devlib::Family::LabJack);
  if (!now) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  // The handle serves as the cache key: the same handle keeps the resolved table, a different one
  // makes the old pointers stale and fills the table anew.
  if (now != lib) {
    lib = now;
    auto get = [](const char* n) { return devlib::ResolveDeviceSymbol(devlib::Family::LabJack, n); };
    api.openLabJack = reinterpret_cast<LjOpenLabJackFn>(get("OpenLabJack"));
    api.ePut = reinterpret_cast<LjEPutFn>(get("ePut"));
    api.addRequest = reinterpret_cast<LjAddRequestFn>(get("AddRequest"));
    api.goOne = reinterpret_cast<LjGoOneFn>(get("GoOne"));
    api.getResult = reinterpret_cast<LjGetResultFn>(get("GetResult"));
    api.eTCConfig = reinterpret_cast<LjETCConfigFn>(get("eTCConfig"));
    api.eTCValues = reinterpret_cast<LjETCValuesFn>(get("eTCValues"));
    api.eDAC = reinterpret_cast<LjEDACFn>(get("eDAC"));
    api.eDO = reinterpret_cast<LjEDOFn>(get("eDO"));
    complete = api.openLabJack && api.ePut && api.addRequest && api.goOne && api.getResult && api.eTCConfig &&
               api.eTCValues && api.eDAC && api.eDO;
  }
  return complete ? &api : nullptr;
}

}  // namespace labjack

using labjack::GetApi;

// ---- CLabJackDevice

CLabJackDevice::CLabJackDevice(bool hv) : m_analogMask(hv ? 15u : 0u), m_hv(hv) {
  // 31 is also what the suffix "SE" stores in ApplyIoConfig, so a channel without a suffix starts
  // out as if it had that one.
  for (int& n : m_negative) n = 31;
}

// Opens the board unless it is open already, then resets its pin configuration. That reset is why
// a caller with a stored setup has to follow up with Resend.
bool CLabJackDevice::Open(const std::string& address) {
  const labjack::Api* api = GetApi();
  if (!api) return false;
  if (!m_open) {
    int handle = 0;
    // With an empty address the driver is asked for the first U3 it finds on USB (the argument 1
    // after the address); otherwise the address must match.
    const int r = address.empty() ? api->openLabJack(labjack::kDeviceU3, labjack::kConnectUsb, "1", 1, &handle)
                                  : api->openLabJack(labjack::kDeviceU3, labjack::kConnectUsb, address.c_str(), 0, &handle);
    m_open = r == 0;
    if (m_open) m_handle = handle;
  }
  if (m_open && m_handle != 0) api->ePut(m_handle, labjack::kPinConfigurationReset, 0, 0, 0);
  return m_open;
}

// Makes no driver call and only forgets the handle. With the handle at 0, the configuration calls
// and ResetTimers return early, while masks and timer setup stay stored for Resend.
void CLabJackDevice::Close() {
  m_open = false;
  m_handle = 0;
}

// Does nothing without a handle, so the stored masks change only while a board is there. Only the
// analog mask goes to the board; the input mask and the negative channels are used here, in
// IsRead, SetDigital and Poll.
void CLabJackDevice::ConfigureIo(uint32_t analogMask, uint32_t inputMask, const int (&negative)[20]) {
  const labjack::Api* api = GetApi();
  if (!m_handle || !api) return;
  m_analogMask = analogMask;
  m_inputMask = inputMask;
  std::copy(negative, negative + 20, m_negative);
  api->ePut(m_handle, labjack::kPutAnalogEnablePort, 0, double(m_analogMask), 16);
}

// Claims the channels from startPin on, timers first and counters after them, and stores the
// arguments so that Resend can repeat the call. The callers' ranges matter: the arrays have two
// places for timers and two for counters.
void CLabJackDevice::ConfigureTimers(int timers, int counters, int startPin, int clockBase, int divisor, int mode0,
                                     int mode1, double value0, double value1, bool divisorFlag) {
  const labjack::Api* api = GetApi();
  if (!m_handle || !api) return;
  int enT[2] = {timers > 0, timers > 1};
  int enC[2] = {0, 0};
  // With a clock divisor the U3 uses its first counter for the clock, so a single requested
  // counter is the second one. One counter gives {0, 1} here but {1, 0} without the divisor.
  if (divisorFlag) {
    enC[1] = counters == 1;
  } else {
    enC[0] = counters > 0;
    enC[1] = counters > 1;
  }
  // Timer and counter pins must be digital, so their analog bits go off before the setup is sent.
  // Start pin 4 with one timer and one counter clears bits 4 and 5; the bound of 20 keeps the loop
  // within the channels.
  for (int c = startPin; c < startPin + timers + counters && c < 20; ++c) m_analogMask &= ~(1u << c);
  api->ePut(m_handle, labjack::kPutAnalogEnablePort, 0, double(m_analogMask), 16);
  int modes[2] = {mode0, mode1};
  double values[2] = {value0, value1};
  api->eTCConfig(m_handle, enT, enC, startPin, clockBase, divisor, modes, values, 0, 0);
  std::lock_guard<std::mutex> g(m_lock);
  m_timers = timers;
  m_divisorFlag = divisorFlag;
  m_counters = counters;
  m_startPin = startPin;
  m_haveTimerSetup = true;
  std::copy(enT, enT + 2, m_enableTimers);
  std::copy(enC, enC + 2, m_enableCounters);
  m_clockBase = clockBase;
  m_divisor = divisor;
  std::copy(modes, modes + 2, m_modes);
  std::copy(values, values + 2, m_values);
}

// The analog mask goes first, as in ConfigureTimers, so that the timer pins are digital when the
// timer setup arrives.
void CLabJackDevice::Resend() {
  const labjack::Api* api = GetApi();
  if (!m_handle || !api) return;
  api->ePut(m_handle, labjack::kPutAnalogEnablePort, 0, double(m_analogMask), 16);
  if (m_haveTimerSetup) {
    // The driver gets local copies, so the stored setup stays as it was for the next reconnect.
    int enT[2] = {m_enableTimers[0], m_enableTimers[1]}, enC[2] = {m_enableCounters[0], m_enableCounters[1]};
    int modes[2] = {m_modes[0], m_modes[1]};
    double values[2] = {m_values[0], m_values[1]};
    api->eTCConfig(m_handle, enT, enC, m_startPin, m_clockBase, m_divisor, modes, values, 0, 0);
  }
}

// Only notes the request; the next Poll with a timer or counter configured carries it out. The
// flags are or-ed in, so several requests between two polls add up instead of replacing each
// other.
void CLabJackDevice::ResetTimers(bool t1, bool t2, bool c1, bool c2) {
  if (!m_handle) return;
  std::lock_guard<std::mutex> g(m_lock);
  m_reset[0] |= t1;
  m_reset[1] |= t2;
  m_reset[2] |= c1;
  m_reset[3] |= c2;
}

void CLabJackDevice::SetDac(int channel, double volts) {
  const labjack::Api* api = GetApi();
  if (!api) return;
  // The outputs of the board span 0 to 5 volts; a request of 7 is sent as 5 and a negative one as
  // 0.
  volts = std::clamp(volts, 0.0, 5.0);
  api->eDAC(m_handle, channel, volts, 0, 0, 0);
}

void CLabJackDevice::SetDigital(int channel, bool state) {
  const labjack::Api* api = GetApi();
  // A channel set as an input is never written, whatever its input pin delivers.
  if (!api || channel < 0 || channel > 19 || IsRead(channel)) return;
  api->eDO(m_handle, channel, state ? 1 : 0);
}

// Maps a channel to its place in the value array: 0 and 1 are timers, 2 and 3 counters. With start
// pin 4, one timer and two counters, channel 4 gives 0, channel 5 gives 2, channel 6 gives 3 and
// channel 7 gives -1.
int CLabJackDevice::TimerCounterIndex(int c) const {
  const int k = c - m_startPin;
  if (k < 0 || k >= m_timers + m_counters) return -1;
  if (k < m_timers) return k;
  const int j = k - m_timers;
  // With the divisor the only counter left is the second one, so its value lies at 3.
  return m_divisorFlag ? 3 : 2 + j;
}

// Answers false unless the channel is now a digital input, so a reading from before a change of
// configuration does not show through.
bool CLabJackDevice::Digital(int c) const { return c >= 0 && c < 20 && IsRead(c) && !IsAnalog(c) && m_digital[c]; }

// The analog counterpart of Digital, with 0 for a channel that is no analog input; analog readings
// exist for channels 0 to 15 only.
float CLabJackDevice::Analog(int c) const { return c >= 0 && c < 16 && IsRead(c) && IsAnalog(c) ? m_analog[c] : 0.0f; }

// Queues a request for every channel to be read, runs them all in one exchange with goOne and then
// collects the answers. Timers and counters follow in a call of their own.
void CLabJackDevice::Poll() {
  const labjack::Api* api = GetApi();
  if (!api || !m_open) return;
  // Remembers what was queued, because an answer is fetched by the same type and channel as its
  // request.
  std::vector<std::pair<int, int>> asked;  // (io type, channel)
  for (int c = 0; c < 20; ++c) {
    // Timer and counter channels are left out here, since their values come from eTCValues below.
    if (!IsRead(c) || TimerCounterIndex(c) >= 0) continue;
    if (IsAnalog(c) && c < 16) {
      api->addRequest(m_handle, labjack::kGetAinDiff, c, 0, m_negative[c], 0);
      asked.emplace_back(labjack::kGetAinDiff, c);
    } else {
      api->addRequest(m_handle, labjack::kGetDigitalBit, c, 0, 0, 0);
      asked.emplace_back(labjack::kGetDigitalBit, c);
    }
  }
  api->addRequest(m_handle, labjack::kGetAin, labjack::kTemperatureChannel, 0, 0, 0);
  api->goOne(m_handle);
  for (auto [type, c] : asked) {
    double v = 0;
    if (api->getResult(m_handle, type, c, &v) != 0) continue;  // keeps the previous value
    if (type == labjack::kGetAinDiff) m_analog[c] = float(v);
    else m_digital[c] = v == 1.0;
  }
  double kelvin = 0;
  // Subtracting 273 turns kelvin into degrees Celsius: 300 is kept as 27. A failed read keeps the
  // previous temperature.
  if (api->getResult(m_handle, labjack::kGetAin, labjack::kTemperatureChannel, &kelvin) == 0)
    m_temperature = float(kelvin - 273.0);
  if (m_timers > 0 || m_counters > 0) {
    bool reset[4];
    {
      // Copying and clearing happen under one lock, so a request made meanwhile falls either into
      // this poll or into the next. The driver call below runs without the lock and does not hold
      // up ResetTimers.
      std::lock_guard<std::mutex> g(m_lock);
      std::copy(m_reset, m_reset + 4, reset);
      std::fill(m_reset, m_reset + 4, false);
    }
    int readT[2] = {m_timers > 0, m_timers > 1};
    int resetT[2] = {reset[0], reset[1]};
    int readC[2] = {0, 0};
    // Must match the counters that ConfigureTimers enabled: with the divisor the second one is
    // read, otherwise they count from the first.
    if (m_divisorFlag) readC[1] = m_counters > 0;
    else readC[0] = m_counters > 0, readC[1] = m_counters > 1;
    int resetC[2] = {reset[2], reset[3]};
    double tv[2] = {0, 0}, cv[2] = {0, 0};
    if (api->eTCValues(m_handle, readT, resetT, readC, resetC, tv, cv, 0, 0) == 0) {
      m_tc[0] = int32_t(tv[0]);
      m_tc[1] = int32_t(tv[1]);
      m_tc[2] = int32_t(cv[0]);
      m_tc[3] = int32_t(cv[1]);
    }
  }
}

// ---- The components

namespace {
// A start beyond the end gives 0, so a bare "DI" means channel 0 while "DI7" read from position 2
// means 7.
int AtoiFrom(const std::string& s, size_t from, size_t n = std::string::npos) {
  return from < s.size() ? std::atoi(s.substr(from, n).c_str()) : 0;
}
// A text of nothing but white space gives an empty string; without that test the length would be
// worked out from a position that was not found.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}
// The text cut at commas (line breaks count as commas), each item trimmed; empty: none.
std::vector<std::string> Items(const std::string& text) {
  // A carriage return with its line feed becomes a single comma, so a Windows line break does not
  // add an empty item.
  std::string t;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      t += ',';
      ++i;
    } else {
      t += text[i] == '\n' ? ',' : text[i];
    }
  }
  std::vector<std::string> v;
  t = Trim(t);
  if (t.empty()) return v;
  size_t p = 0;
  for (;;) {
    const size_t c = t.find(',', p);
    // Empty items are kept, which matters to the timer text, where the position decides the
    // meaning: "1,,PWM8,5" has four items.
    v.push_back(Trim(t.substr(p, c == std::string::npos ? c : c - p)));
    if (c == std::string::npos) break;
    p = c + 1;
  }
  return v;
}
// Matches by the beginning of the item, so trailing text is ignored. FIRMCOUNTERDEBOUNCE has to
// stand before FIRMCOUNTER, or the shorter name would match first and give 5 instead of 6. An
// unknown name gives 0, the same as PWM16.
int TimerMode(const std::string& item) {
  static const std::pair<const char*, int> kModes[] = {
      {"FIRMCOUNTERDEBOUNCE", 6}, {"RISINGEDGES32", 2}, {"FALLINGEDGES32", 3}, {"RISINGEDGES16", 12},
      {"FALLINGEDGES16", 13},     {"SYSTIMERHIGH", 11}, {"SYSTIMERLOW", 10},   {"FIRMCOUNTER", 5},
      {"DUTYCYCLE", 4},           {"TIMERSTOP", 9},     {"FREQOUT", 7},       {"PWM16", 0},
      {"PWM8", 1},                {"QUAD", 8}};
  for (auto& [name, mode] : kModes)
    if (item.rfind(name, 0) == 0) return mode;
  return 0;
}
}  // namespace

CInstLabJackCommon::CInstLabJackCommon(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y, bool hv)
    : CInstIOComponentTickerBase(engine, parent, symbol, x, y), m_device(hv) {
  AddToSynthList();
}

void CInstLabJackCommon::SendOut(int out, int changeId) {
  if (CInstOutput* o = Output(out)) o->Send(changeId);
}

// All outputs go out under one change id, so the whole start-up counts as a single change.
void CInstLabJackCommon::Init() {
  const int id = NewChangeId();
  for (int o = 0; o < GetOutputCount(); ++o) SendOut(o, id);
}

// Channel inputs begin at 11 with the first configurable channel: channel 4 is input 11 on the HV
// but 15 on the LV. Outputs are not shifted this way and stay at channel + 2 on both.
int CInstLabJackCommon::InputOfChannel(int c) const {
  if (c < FirstChannel() || c > 19) return -1;
  return 11 + c - FirstChannel();
}

// Outputs are numbered 0 for the connection, 1 for the temperature and 2 to 21 for channels 0 to
// 19. The three getters answer from the last poll without asking the board.
float CInstLabJackCommon::R2L_GetFloat(int, int out) {
  if (out == 1) return m_device.Temperature();
  if (out >= 2 && out <= 21) return m_device.Analog(out - 2);
  return 0.0f;
}

int32_t CInstLabJackCommon::R2L_GetInt(int, int out) {
  if (out < 2 || out > 21) return 0;
  const int k = m_device.TimerCounterIndex(out - 2);
  return k >= 0 ? m_device.TimerCounter(k) : 0;
}

bool CInstLabJackCommon::R2L_GetBoolean(int, int out) {
  if (out == 0) return m_connected;
  const int c = out - 2;
  if (c >= FirstChannel() && c <= 19) return m_device.Digital(c);
  return false;
}

// Input 0 connects, and all others need a connection. Texts and numbers on inputs 2, 4, 5, 6 do
// nothing when they change; they are read when their set triggers, 3 and 7, arrive.
void CInstLabJackCommon::L2R_TriggerId(int changeId, int in) {
  if (in == 0) {
    Connect();
    return;
  }
  if (!m_connected) return;
  auto str = [&](int i) {
    CInstInput* p = Input(i);
    return p ? p->GetString(changeId) : std::string();
  };
  auto num = [&](int i) {
    CInstInput* p = Input(i);
    return p ? p->GetInt(changeId) : 0;
  };
  switch (in) {
    case 3: ApplyIoConfig(str(2)); return;
    case 7: ApplyTimerConfig(str(5), num(6), num(4)); return;
    case 8: {
      // The number picks one thing to reset: 1 and 2 the timers, 3 and 4 the counters. Any other
      // number resets nothing.
      const int n = num(8);
      m_device.ResetTimers(n == 1, n == 2, n == 3, n == 4);
      return;
    }
    case 9:
    case 10: {
      CInstInput* p = Input(in);
      m_device.SetDac(in - 9, p ? p->GetFloat(changeId) : 0.0f);
      return;
    }
    default: break;
  }
  if (in >= 11) {
    CInstInput* p = Input(in);
    // The pin type tells whether the channel is written: SetPinTypes makes the input Boolean only
    // for digital outputs, so triggers on other channels stop here.
    if (p && p->GetType() == ConnType::Boolean) m_device.SetDigital(in - 11 + FirstChannel(), p->GetBoolean(changeId));
  }
}

// Does nothing when the device is open already. After a failure a later trigger on input 0 simply
// tries again.
bool CInstLabJackCommon::Connect() {
  if (m_device.IsOpen()) return m_connected;
  if (!devlib::CheckLabJackLibraries(true, true)) return false;
  const int id = NewChangeId();
  m_device.Close();
  CInstInput* addr = Input(1);
  if (m_device.Open(addr ? addr->GetString(id) : std::string())) {
    // Opening reset the board's pins: the stored configuration goes to it again.
    m_device.Resend();
    // Must be set before the loop, because L2R_TriggerId ignores these inputs while there is no
    // connection. The loop sends the present DAC voltages and digital states to the newly opened
    // board.
    m_connected = true;
    for (int i = 9; i < GetInputCount(); ++i) L2R_TriggerId(id, i);
    SendOut(0, id);
  }
  return m_connected;
}

// Gives both pins of each channel the types that fit its use: timers and counters put out
// integers, inputs put out a float or a Boolean, and written channels take a Boolean. Fixed
// channels have no input and are skipped.
void CInstLabJackCommon::SetPinTypes(int from, int to, bool timerChannelsToo) {
  for (int c = from; c <= to; ++c) {
    const int tc = m_device.TimerCounterIndex(c);
    // The I/O text passes false here, so the integer outputs that the timer text set up survive a
    // new I/O configuration.
    if (tc >= 0 && !timerChannelsToo) continue;
    CInstInput* in = Input(InputOfChannel(c));
    CInstOutput* out = Output(2 + c);
    if (!in || !out) continue;
    const bool read = m_device.IsRead(c), analog = m_device.IsAnalog(c);
    int inType, outType;
    if (tc >= 0) {
      inType = read ? (analog ? 49 : 50) : 50;
      outType = ConnType::Int;
    } else if (read) {
      inType = analog ? 49 : 50;
      outType = analog ? ConnType::Float : ConnType::Boolean;
    } else {
      inType = ConnType::Boolean;
      outType = 50;
    }
    if (in->GetType() != inType) in->SetGenericType(inType);
    if (out->GetType() != outType) out->SetGenericType(outType);
  }
}

void CInstLabJackCommon::Repaint() {
  if (CSynth* s = GetSynth()) s->InvalidateView(this);
}

// Works on copies of the present masks, so channels that the text does not name keep their
// setting.
void CInstLabJackCommon::ApplyIoConfig(const std::string& text) {
  const std::vector<std::string> items = Items(text);
  uint32_t input = m_device.InputMask(), analog = m_device.AnalogMask();
  int negative[20];
  for (int c = 0; c < 20; ++c) negative[c] = m_device.Negative(c);
  // An empty text returns to the default: every channel is an input, with channels 0 to 3 analog
  // on the HV and none on the LV.
  if (items.empty()) {
    input = 0xFFFFF;
    analog = m_device.IsHv() ? 15u : 0u;
  }
  for (const std::string& item : items) {
    if (item.empty()) continue;
    // The second letter decides the direction: "DI5" sets input bit 5, while "DO5" clears it. Both
    // clear analog bit 5.
    if (item[0] == 'D') {
      const int c = AtoiFrom(item, 2);
      if (c < 0 || c > 19) continue;  // no such channel
      analog &= ~(1u << c);
      if (item.size() > 1 && item[1] == 'I') input |= 1u << c;
      else input &= ~(1u << c);
      continue;
    }
    const size_t dash = item.find('-');
    if (dash != std::string::npos) {
      // The channel number lies between the two letters and the dash: in "AI4-SE" the dash is at
      // 3, so one character is read and channel 4 gets 31. A number as suffix is stored as it is,
      // so "AI4-5" stores 5.
      int c = dash > 2 ? AtoiFrom(item, 2, dash - 2) : 0;
      if (c < 0) continue;
      c = std::min(c, 15);
      const std::string suffix = item.substr(dash + 1);
      if (suffix == "SP") negative[c] = 32;
      else if (suffix == "SE") negative[c] = 31;
      else if (suffix == "VR") negative[c] = 30;
      else if (!suffix.empty()) negative[c] = std::atoi(suffix.c_str());
      input |= 1u << c;
      analog |= 1u << c;
    } else {
      const int c = AtoiFrom(item, 2);
      // Analog readings exist for channels 0 to 15 only, so a higher number is passed over.
      if (c < 0 || c > 15) continue;
      input |= 1u << c;
      analog |= 1u << c;
    }
  }
  if (analog != m_device.AnalogMask() || input != m_device.InputMask()) m_device.ConfigureIo(analog, input, negative);
  SetPinTypes(FirstChannel(), 19, false);
  Repaint();
}

void CInstLabJackCommon::ApplyTimerConfig(const std::string& text, int counters, int startPin) {
  counters = std::clamp(counters, 0, 2);
  // With the start at most 8 and no more than two timers and two counters, the last channel used
  // is 8 + 4 - 1 = 11.
  startPin = std::clamp(startPin, 4, 8);
  const std::vector<std::string> items = Items(text);
  int timers = 0, base = 20, divisor = 0, modes[2] = {0, 0};
  double values[2] = {0, 0};
  bool divisorFlag = false;
  if (!items.empty()) {
    timers = std::min(std::atoi(items[0].c_str()), 2);
    if (timers < 0) timers = 0;
    // The text holds the timer count, the clock and then a mode and a value for each timer, so n
    // timers need 2 + 2n items. "2,48,PWM8,100" has four items instead of six and drops to one
    // timer; with three items no timer is left.
    if (int(items.size()) < 2 + 2 * timers) --timers;
    if (timers < 0 || int(items.size()) < 2 + 2 * timers) timers = 0;
  }
  // The clock (and its divisor flag, which limits the counters) is read whenever it is
  // given, with or without timers.
  if (items.size() >= 2) {
    const std::string& clock = items[1];
    const size_t slash = clock.find('/');
    const bool hasSlash = slash != std::string::npos && slash > 0;
    if (hasSlash) {
      const std::string after = clock.substr(slash + 1);
      // Only a divisor that is really given sets the flag: "48/2" gives divisor 2 and base 26,
      // while plain "48" gives base 22 and no flag.
      divisor = std::min(std::atoi(after.c_str()), 255);
      divisorFlag = !after.empty();
    }
    // The longer beginnings are tested first, as "48" would also match "4" and "12" would also
    // match "1". A "1" without a slash falls through to 20.
    if (clock.rfind("48", 0) == 0) base = hasSlash ? 26 : 22;
    else if (clock.rfind("4", 0) == 0) base = hasSlash ? 24 : 20;
    else if (clock.rfind("12", 0) == 0) base = hasSlash ? 25 : 21;
    else if (clock.rfind("1", 0) == 0 && hasSlash) base = 23;
    else base = 20;
  }
  for (int i = 0; i < timers; ++i) {
    modes[i] = TimerMode(items[size_t(2 + 2 * i)]);
    values[i] = std::atof(items[size_t(3 + 2 * i)].c_str());
  }
  // The divisor takes one of the two counters, so at most one is left to ask for.
  if (divisorFlag && counters > 1) counters = 1;
  m_device.ConfigureTimers(timers, counters, startPin, base, divisor, modes[0], modes[1], values[0], values[1],
                           divisorFlag);
  // Timers can lie on channels 4 to 11 only. Channels that the previous setup used are covered
  // too, and so get back their ordinary types.
  if (m_device.IsHv()) SetPinTypes(4, 11, true);
  else SetPinTypes(0, 19, true);
  Repaint();
}

// Both flags drop together, so the next OnTick sees no difference and sends nothing on output 0.
void CInstLabJackCommon::Stop() {
  m_device.Close();
  m_connected = false;
}

void CInstLabJackCommon::OnTick() {
  // Picks up a change of the device's open state that did not come through Connect or Stop, and
  // reports it on output 0 before any polling.
  if (m_device.IsOpen() != m_connected) {
    m_connected = m_device.IsOpen();
    SendOut(0, NewChangeId());
  }
  if (m_device.IsOpen()) Update();
}

// Compares each reading with the last one sent and sends under one change id for the whole poll.
void CInstLabJackCommon::Update() {
  m_device.Poll();
  const int id = NewChangeId();
  if (m_device.Temperature() != m_lastTemperature) {
    m_lastTemperature = m_device.Temperature();
    SendOut(1, id);
  }
  for (int c = 0; c < 20; ++c) {
    // Collects the digital, analog and timer comparisons, so a channel sends at most once per
    // poll. After a change of configuration the value that no longer applies reads as false or 0,
    // which counts as a change as well.
    bool changed = false;
    const bool d = m_device.Digital(c);
    if (d != m_lastDigital[c]) {
      m_lastDigital[c] = d;
      changed = true;
    }
    const float a = m_device.Analog(c);
    if (a != m_lastAnalog[c]) {
      m_lastAnalog[c] = a;
      changed = true;
    }
    const int k = m_device.TimerCounterIndex(c);
    if (k >= 0 && m_device.TimerCounter(k) != m_lastTc[c]) {
      m_lastTc[c] = m_device.TimerCounter(k);
      changed = true;
    }
    if (changed) SendOut(2 + c, id);
  }
}

void CInstLabJackCommon::Draw(qv::Graphics* g, float zoom, CInst*, const float*) {
  DrawOverlay(g, float(GetGridX()) * zoom, float(GetGridY()) * zoom, zoom);
}

void CInstLabJackCommon::DrawOverlay(qv::Graphics* g, float px, float py, float zoom) {
  CInst::DrawOverlay(g, px, py, zoom);
  // Besides sparing needless work, this keeps a zoom of 0 away from the divisions at the end.
  if (!g || !m_pSymbol || zoom <= 0) return;
  const float width = float(m_pSymbol->GetAreaWidth()) * zoom;
  // The channel numbers are centred across the symbol's area (the box and one square beyond
  // it on each side for the pins, so the box's own centre), in the room that the channel
  // rows' narrow labels leave in the middle.
  const float boxLeft = px + float(m_pSymbol->GetAreaX()) * zoom;
  // Fixed channels have no input pin, so their row is taken from the output pin.
  auto rowY = [&](int c) -> float {
    if (CInstInput* in = Input(InputOfChannel(c))) return py + float(in->m_yOffset) * zoom;
    if (CInstOutput* out = Output(2 + c)) return py + float(out->m_yOffset) * zoom;
    return py;
  };
  qv::SolidBrush shade(qv::Color(0xA0606060u)), tab(qv::Color(0xFF808080u)), white(qv::Color(0xFFFFFFFFu)),
      grey(qv::Color(0xFF8C8C8Cu));
  qv::Font font("Arial", 1.1f * zoom, qv::FontStyleRegular, qv::UnitPixel);
  qv::StringFormat fmt;
  fmt.SetAlignment(qv::StringAlignmentCenter);
  fmt.SetLineAlignment(qv::StringAlignmentCenter);
  for (int c = 0; c < 20; ++c) {
    // A row is 1.9 squares high, so its top lies 0.95 above the pin's centre.
    const float y = rowY(c) - 0.95f * zoom;
    if (c >= FirstChannel()) {
      const int k = m_device.TimerCounterIndex(c);
      if (k >= 0) {
        // A timer or counter channel uses only its output, so the input side is shaded.
        g->FillRectangle(&shade, px, y, 5 * zoom, 1.9f * zoom);
        // The tab covers the output's label and leaves the channel number clear. Its text, on
        // one line, ends just clear of the ring of the output's pin (1.05 squares round the
        // pin's centre, drawn over the tab's end); a text longer than the tab's room reaches
        // further left, and so does the tab under it.
        char label[16];
        // Values 2 and 3 are shown as CTR0 and CTR1; with a clock divisor the single counter is
        // therefore labelled CTR1.
        if (k < 2) std::snprintf(label, sizeof label, "TIM%d", k);
        else std::snprintf(label, sizeof label, "CTR%d", k - 2);
        qv::RectF measured;  // the text with its side bearings
        g->MeasureString(label, &font, qv::RectF(0, 0, 1000, 1000), nullptr, &measured);
        const float r = 0.5f * zoom, textRight = px + width - 2.95f * zoom, tend = px + width - 2 * zoom;
        // At zoom 10 with px 0 and width 300, the text ends at 270.5 and the tab normally starts
        // at 240. A text 40 wide needs 270.5 - 40 - 1 = 229.5, so the tab starts there instead.
        const float tx = std::min(px + width - 6 * zoom, textRight - measured.Width - 0.1f * zoom);
        qv::GraphicsPath path;
        // The half circle runs from the bottom over the left side to the top, so the top line can
        // go on to the right from where it ends.
        path.AddArc(tx, y, 2 * r, 1.9f * zoom, 90, 180);
        path.AddLine(tx + r, y, tend, y);
        path.AddLine(tend, y + 1.9f * zoom, tx + r, y + 1.9f * zoom);
        path.CloseFigure();
        g->FillPath(&tab, &path);
        qv::StringFormat tabFmt;
        tabFmt.SetAlignment(qv::StringAlignmentFar);
        tabFmt.SetLineAlignment(qv::StringAlignmentCenter);
        tabFmt.SetFormatFlags(qv::StringFormatFlagsNoWrap | qv::StringFormatFlagsNoClip);
        g->DrawString(label, &font, qv::RectF(tx, y, textRight - tx, 1.9f * zoom), &tabFmt, &white);
      } else {
        // The side not in use is shaded: the left, with the input pin, for a channel that is read,
        // and the right for one that is written.
        const float x = m_device.IsRead(c) ? px : px + width - 7 * zoom;
        g->FillRectangle(&shade, x, y, 5 * zoom, 1.9f * zoom);
      }
    }
    char n[8];
    std::snprintf(n, sizeof n, "%d", c);
    g->DrawString(n, &font, qv::RectF(boxLeft, y, width, 1.9f * zoom), &fmt, &grey);
  }
  // DrawPins is given the position in grid squares, hence the division by the zoom; it comes last
  // so that shades and tabs do not cover the pins.
  DrawPins(g, zoom, px / zoom, py / zoom);
}

class CInstLabJack : public CInstLabJackCommon {
 public:
  // The true marks the HV: channels 0 to 3 start as analog, have no input pin and are left alone
  // by the I/O text's pin types.
  CInstLabJack(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstLabJackCommon(e, p, s, x, y, true) {}
  std::string GetTypeName() override { return "LabJackU3-HV"; }
  std::string GetHelpText() override { return "Allows you to connect to a LabJack U3-HV DAQ device"; }
};

class CInstLabJackLV : public CInstLabJackCommon {
 public:
  // The false makes channel 0 the first configurable one, so input 11 belongs to channel 0 here
  // and to channel 4 on the HV. No channel starts as analog.
  CInstLabJackLV(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y) : CInstLabJackCommon(e, p, s, x, y, false) {}
  std::string GetTypeName() override { return "LabJackU3-LV"; }
  std::string GetHelpText() override { return "Allows you to connect to a LabJack U3-LV DAQ device"; }
};

QV_REGISTER_IO_COMPONENT(CInstLabJack, 1013);
QV_REGISTER_IO_COMPONENT(CInstLabJackLV, 1014);
