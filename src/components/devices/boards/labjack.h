// The LabJack U3 components: 1013 "LabJackU3-HV" (channels 0-3 fixed analog inputs AIN0-3,
// configurable pins 4-19) and 1014 "LabJackU3-LV" (all 20 channels configurable). Polled at
// 100 Hz; the I/O text and the timer text are applied by their Set triggers; pin connectors
// change type with the configuration. A reconnect sends the stored analog mask and timer
// setup to the board again (opening resets the board's pins).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "components/devices/iobase.h"

class CLabJackDevice {
 public:
  explicit CLabJackDevice(bool hv);

  bool Open(const std::string& address);
  void Close();
  void ConfigureIo(uint32_t analogMask, uint32_t inputMask, const int (&negative)[20]);
  void ConfigureTimers(int timers, int counters, int startPin, int clockBase, int divisor, int mode0, int mode1,
                       double value0, double value1, bool divisorFlag);
  // After a reconnect: the stored analog mask, and the timer setup when there is one.
  void Resend();
  void ResetTimers(bool t1, bool t2, bool c1, bool c2);
  void SetDac(int channel, double volts);
  void SetDigital(int channel, bool state);
  void Poll();

  bool IsOpen() const { return m_open; }
  bool IsRead(int c) const { return (m_inputMask >> c) & 1; }
  bool IsAnalog(int c) const { return (m_analogMask >> c) & 1; }
  // The timer or counter value a channel shows, or -1 when it is none.
  int TimerCounterIndex(int c) const;
  bool Digital(int c) const;
  float Analog(int c) const;
  int32_t TimerCounter(int k) const { return k >= 0 && k < 4 ? m_tc[k] : 0; }
  float Temperature() const { return m_temperature; }
  uint32_t InputMask() const { return m_inputMask; }
  uint32_t AnalogMask() const { return m_analogMask; }
  int Negative(int c) const { return m_negative[c]; }
  int TimerCount() const { return m_timers; }
  int CounterCount() const { return m_counters; }
  int StartPin() const { return m_startPin; }
  bool DivisorFlag() const { return m_divisorFlag; }
  bool IsHv() const { return m_hv; }

 private:
  bool m_open = false;
  int m_handle = 0;
  std::mutex m_lock;
  bool m_reset[4] = {};
  bool m_digital[20] = {};
  float m_analog[20] = {};
  float m_temperature = 0;
  int m_negative[20];
  uint32_t m_inputMask = 0xFFFFF;
  uint32_t m_analogMask;
  int m_timers = 0, m_counters = 0, m_startPin = 4;
  int32_t m_tc[4] = {};
  bool m_divisorFlag = false;
  bool m_hv;
  // The last timer setup, for a reconnect.
  bool m_haveTimerSetup = false;
  int m_enableTimers[2] = {}, m_enableCounters[2] = {}, m_clockBase = 0, m_divisor = 0, m_modes[2] = {};
  double m_values[2] = {};
};

class CInstLabJackCommon : public CInstIOComponentTickerBase {
 public:
  CInstLabJackCommon(CSynth* engine, CInstCustom* parent, CSymbol* symbol, int x, int y, bool hv);

  void Init() override;
  float R2L_GetFloat(int changeId, int out) override;
  int32_t R2L_GetInt(int changeId, int out) override;
  bool R2L_GetBoolean(int changeId, int out) override;
  void L2R_TriggerId(int changeId, int in) override;
  bool WantsLinkChangeTrigger(int in) override { return in != 0; }
  void Stop() override;
  void OnTick() override;
  // The overlay at the symbol's place.
  void Draw(qv::Graphics* g, float zoom, CInst* carrier = nullptr, const float* clip = nullptr) override;
  // Symbol and pins, then shades over the sides of the channels that do not apply, timer and
  // counter tabs, channel numbers, the pins again.
  void DrawOverlay(qv::Graphics* g, float x, float y, float zoom) override;

  bool Connect();
  void ApplyIoConfig(const std::string& text);
  void ApplyTimerConfig(const std::string& text, int counters, int startPin);
  CLabJackDevice& Device() { return m_device; }
  // The input of a configurable channel, or -1.
  int InputOfChannel(int c) const;
  int FirstChannel() const { return m_device.IsHv() ? 4 : 0; }

 private:
  void SetPinTypes(int from, int to, bool timerChannelsToo);
  void Update();
  void SendOut(int out, int changeId);
  void Repaint();
  CLabJackDevice m_device;
  bool m_connected = false;
  bool m_lastDigital[20] = {};
  float m_lastAnalog[20] = {};
  int32_t m_lastTc[20] = {};
  float m_lastTemperature = 0;
};
