// The Phidgets measurement boards: temperature (569), accelerometer (570), bridge (1030),
// frequency counter (1028) and GPS (1027). Each callback posts events whose id is the
// output the value belongs to; inputs write the board's settings while it is connected.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "catalogue/conntype.h"
#include "components/devices/phidgets/phidgets.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"

using phidgets::Resolve;

// A measurement board: a create call, the accepted device ids, float/int/bool outputs kept by
// id, and helpers for the input rules.
class CInstPhidgetsMeasure : public CInstPhidgets {
 public:
  // `create` and the two texts are kept as bare pointers, so they must outlive the component; the
  // derived classes pass string literals.
  CInstPhidgetsMeasure(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y, const char* create,
                       std::initializer_list<int> ids, const char* name, const char* help)
      : CInstPhidgets(e, p, s, x, y), m_create(create), m_ids(ids), m_name(name), m_help(help) {
    // The stores are indexed directly by output id, so slot 0 is spare and outputs 1 to 6 need
    // GetOutputCount() to be 7. With no outputs there is still one slot, and the float and int
    // getters answer 0 because no id passes their range test.
    m_f.assign(size_t(std::max(GetOutputCount(), 1)), 0.0f);
    m_i.assign(m_f.size(), 0);
    m_b.assign(m_f.size(), false);
  }
  ~CInstPhidgetsMeasure() override { m_ctx->Clear(); }
  void CreateHandle() override {
    if (auto create = Resolve<PhidgetCreateFn>(m_create)) create(&m_handle);
  }
  bool IsExpectedDevice(int id) override { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }
  std::string GetTypeName() override { return m_name; }
  std::string GetHelpText() override { return m_help; }
  // Answers from the store that OnSyncEvent fills, without a library call. A board that needs a
  // live reading overrides this, as temperature does for output 1 and the frequency counter for 1
  // and 4.
  float R2L_GetFloat(int, int out) override { return out > 0 && out < int(m_f.size()) ? m_f[size_t(out)] : 0.0f; }
  int32_t R2L_GetInt(int, int out) override { return out > 0 && out < int(m_i.size()) ? m_i[size_t(out)] : 0; }
  bool R2L_GetBoolean(int id, int out) override {
    if (out > 0 && out < int(m_b.size())) return m_b[size_t(out)];
    return CInstPhidgets::R2L_GetBoolean(id, out);
  }
  // The receiving end of PostEvent: callbacks only post, and the stores change here. The type of
  // the value picks the store, which is written before the send so that a reader woken by it finds
  // the new value. An output event with none of the three types is dropped unsent; ids of 0, below
  // 0 or past the last output go to the base class.
  void OnSyncEvent(SyncEvent* e) override {
    const int id = e->m_id;
    if (id > 0 && id < GetOutputCount()) {
      if (float* f = e->GetFloat()) m_f[size_t(id)] = *f;
      else if (int32_t* i = e->GetInt()) m_i[size_t(id)] = *i;
      else if (bool* b = e->GetBool()) m_b[size_t(id)] = *b;
      else return;
      SendOut(id, NewChangeId());
      return;
    }
    CInstPhidgets::OnSyncEvent(e);
  }

 protected:
  // Whether an input may write to the board now (connected, in an engine, library there).
  bool Writable() { return GetSynth() && m_connected && m_handle && devlib::CheckPhidgetsLibrary(true, true); }
  // The sensitivity rule: a value that is not negative, and not 0 unless the input is linked.
  static bool SensitivityApplies(CInstInput* in, float v) {
    // An unlinked input reading 0 leaves the board's trigger alone, a linked 0 is written, 0.5 is
    // written either way and -1 never is. A null input counts as unlinked.
    return v >= 0 && (v != 0 || (in && in->GetLinkCount() > 0));
  }
  // The caller has to name Fn: a captureless lambda converts to that pointer type, while deduction
  // would give the lambda's own type and a wrong setter signature. The library gets m_ctx and not
  // `this`, so that clearing the context cuts its callbacks off from the component.
  template <class Fn>
  void Install(const char* name, Fn fn) {
    using SetFn = int (*)(PhidgetHandle, Fn, void*);
    if (auto set = Resolve<SetFn>(name)) set(m_handle, fn, m_ctx);
  }
  // The way back from a callback: `ctx` is the m_ctx given to Install, and With runs `f` on the
  // component behind it. The cast is unchecked, so T must be the class whose SetHandlers installed
  // the callback.
  template <class T, class F>
  static int Forward(void* ctx, F f) {
    static_cast<DeviceCallbackContext*>(ctx)->With([&](CSyncInst* o) { f(static_cast<T*>(o)); });
    return 0;
  }
  std::vector<float> m_f;
  std::vector<int32_t> m_i;
  std::vector<bool> m_b;

 private:
  const char* m_create;
  std::vector<int> m_ids;
  const char* m_name;
  const char* m_help;
};

// ---- Temperature board
class CInstPhidgetsTemp : public CInstPhidgetsMeasure {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsTemp() override { m_ctx->Clear(); }
  CInstPhidgetsTemp(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsMeasure(e, p, s, x, y, "CPhidgetTemperatureSensor_create", {50, 60, 112},
                             "Ph Temperature (1-4 inputs)",
                             "Communicates with the Phidgets Temperature board (1-4 inputs) and the Temperature IR") {}
  void SetHandlers() override {
    Install<PhidgetIntDoubleFn>("CPhidgetTemperatureSensor_set_OnTemperatureChange_Handler",
                                [](PhidgetHandle, void* ctx, int index, double t) {
                                  return Forward<CInstPhidgetsTemp>(ctx, [&](CInstPhidgetsTemp* c) {
                                    c->OnTemperatureChange(index, t);
                                  });
                                });
    CInstPhidgets::SetHandlers();
  }
  virtual void OnTemperatureChange(int index, double t) {
    // Output 1 is the ambient temperature, so channels 0 to 3 start at output 2; channel 2 posts
    // id 4. The range test also keeps an index of -1 from landing on output 1.
    if (index >= 0 && index <= 3) PostEvent(new SyncEventFloat(float(t), index + 2));
  }
  // No handler is installed for the ambient temperature, so output 1 is read from the board each
  // time it is asked for. `v` stays 0 when the board is not connected or the getter is missing.
  float R2L_GetFloat(int id, int out) override {
    if (out != 1) return CInstPhidgetsMeasure::R2L_GetFloat(id, out);
    double v = 0;
    if (m_connected && m_handle && devlib::CheckPhidgetsLibrary(true, true))
      if (auto get = Resolve<PhidgetDoubleGetFn>("CPhidgetTemperatureSensor_getAmbientTemperature")) get(m_handle, &v);
    return float(v);
  }
  void L2R_TriggerId(int changeId, int in) override {
    // Two groups of four: inputs 2 to 5 set the thermocouple type and 6 to 9 the change trigger of
    // channels 0 to 3, so input 8 is the trigger of channel 2 (8 - 6). Inputs in this range end
    // here even when the board cannot be written.
    if (in >= 2 && in <= 9) {
      if (!Writable()) return;
      CInstInput* input = Input(in);
      const int id = NewChangeId();
      if (in <= 5) {
        const std::string t = input ? input->GetString(id) : std::string();
        // The match is exact and case-sensitive: J, E and T give 2, 3 and 4; any other text, an
        // empty one or a missing input gives 1.
        const int type = t == "J" ? 2 : t == "E" ? 3 : t == "T" ? 4 : 1;
        if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetTemperatureSensor_setThermocoupleType"))
          set(m_handle, in - 2, type);
      } else {
        const float v = input ? input->GetFloat(id) : 0.0f;
        if (!SensitivityApplies(input, v)) return;
        if (auto set = Resolve<PhidgetIndexedDoubleSetFn>("CPhidgetTemperatureSensor_setTemperatureChangeTrigger"))
          set(m_handle, in - 6, v);
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }
};

// ---- Accelerometer
class CInstPhidgetsAccel : public CInstPhidgetsMeasure {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsAccel() override { m_ctx->Clear(); }
  CInstPhidgetsAccel(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsMeasure(e, p, s, x, y, "CPhidgetAccelerometer_create", {113, 126}, "Ph Accelerometer",
                             "Communicates with the Phidgets Accelerometer board (both 2 and 3 axis)") {}
  void SetHandlers() override {
    Install<PhidgetIntDoubleFn>("CPhidgetAccelerometer_set_OnAccelerationChange_Handler",
                                [](PhidgetHandle, void* ctx, int index, double a) {
                                  return Forward<CInstPhidgetsAccel>(ctx, [&](CInstPhidgetsAccel* c) {
                                    c->OnAccelerationChange(index, a);
                                  });
                                });
    CInstPhidgets::SetHandlers();
  }
  virtual void OnAccelerationChange(int index, double a) {
    if (index >= 0 && index <= 2) PostEvent(new SyncEventFloat(float(a), index + 1));
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in >= 2 && in <= 4) {
      if (!Writable()) return;
      CInstInput* input = Input(in);
      // A missing input reads as 0, which SensitivityApplies then refuses. Input 2 belongs to axis
      // 0 and input 4 to axis 2.
      const float v = input ? input->GetFloat(NewChangeId()) : 0.0f;
      if (!SensitivityApplies(input, v)) return;
      if (auto set = Resolve<PhidgetIndexedDoubleSetFn>("CPhidgetAccelerometer_setAccelerationChangeTrigger"))
        set(m_handle, in - 2, v);
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }
};

// ---- Bridge board
class CInstPhidgetsBridge : public CInstPhidgetsMeasure {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsBridge() override { m_ctx->Clear(); }
  CInstPhidgetsBridge(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsMeasure(e, p, s, x, y, "CPhidgetBridge_create", {59}, "Ph Bridge",
                             "Communicates with the Phidgets Bridge board to for interfacing to up to 4 un-amplified "
                             "Wheatstone bridges") {}
  void SetHandlers() override {
    Install<PhidgetIntDoubleFn>("CPhidgetBridge_set_OnBridgeData_Handler",
                                [](PhidgetHandle, void* ctx, int index, double v) {
                                  return Forward<CInstPhidgetsBridge>(ctx, [&](CInstPhidgetsBridge* c) {
                                    c->OnBridgeData(index, v);
                                  });
                                });
    CInstPhidgets::SetHandlers();
  }
  virtual void OnBridgeData(int index, double v) { PostEvent(new SyncEventFloat(float(v), index + 1)); }
  // Narrower than the inherited handler, which would store any id below the output count: only the
  // four bridge values, 1 to 4, reach the store.
  void OnSyncEvent(SyncEvent* e) override {
    if (e->m_id >= 1 && e->m_id <= 4) CInstPhidgetsMeasure::OnSyncEvent(e);
    else CInstPhidgets::OnSyncEvent(e);
  }
  static int RateOf(int v) { return PhidgetRateMs(v, 8, 1000); }
  // Picks the nearest gain in kGains and returns its position plus one. A request of 12 is 4 away
  // from both 8 and 16, so it becomes 16, code 3; 90 is 26 from 64 and 38 from 128, so it becomes
  // 64, code 5. The loop takes the first upper bound that is not below g, so the table must stay
  // ascending.
  static int GainCode(int g) {
    static const int kGains[6] = {1, 8, 16, 32, 64, 128};
    if (g <= 1) return 1;
    if (g >= 128) return 6;
    for (int k = 0; k < 5; ++k)
      if (g <= kGains[k + 1]) return g - kGains[k] < kGains[k + 1] - g ? k + 1 : k + 2;  // a tie: the larger
    return 6;
  }
  void L2R_TriggerId(int changeId, int in) override {
    // After the data rate on input 2 the inputs alternate: odd ones enable a channel, even ones
    // set its gain. Input 7 enables channel (7 - 3) / 2 = 2, and input 8 sets the gain of channel
    // (8 - 4) / 2 = 2.
    if (in >= 2 && in <= 10) {
      if (!Writable()) return;
      CInstInput* input = Input(in);
      const int id = NewChangeId();
      if (in == 2) {
        if (auto set = Resolve<PhidgetIntSetFn>("CPhidgetBridge_setDataRate")) set(m_handle, RateOf(input->GetInt(id)));
      } else if (in % 2 == 1) {
        if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetBridge_setEnabled"))
          set(m_handle, (in - 3) / 2, input->GetBoolean(id) ? 1 : 0);
      } else {
        if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetBridge_setGain"))
          set(m_handle, (in - 4) / 2, GainCode(input->GetInt(id)));
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }
};

// ---- Frequency counter: per channel Freq, Count (total count), Time (total time).
class CInstPhidgetsFreqCtr : public CInstPhidgetsMeasure {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsFreqCtr() override { m_ctx->Clear(); }
  CInstPhidgetsFreqCtr(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsMeasure(e, p, s, x, y, "CPhidgetFrequencyCounter_create", {53}, "Ph Frequency Counter",
                             "Communicates with the Phidgets Frequency Counter board to count events from an analog "
                             "signal over time and calculate a frequency from it") {}
  void SetHandlers() override {
    // The readers the count callback uses, resolved here on the main thread: the library's
    // thread only reads them.
    for (const char* name : {"CPhidgetFrequencyCounter_getFrequency", "CPhidgetFrequencyCounter_getTotalCount",
                             "CPhidgetFrequencyCounter_getTotalTime"})
      phidgets::Symbol(name);
    // The callback's own two numbers are ignored: the frequency is read from the library here and
    // the totals in OnCount. Each reader used on this path must be in the list above, because
    // Resolved does no lookup of its own.
    Install<PhidgetIntIntIntFn>("CPhidgetFrequencyCounter_set_OnCount_Handler",
                                [](PhidgetHandle, void* ctx, int index, int, int) {
                                  return Forward<CInstPhidgetsFreqCtr>(ctx, [&](CInstPhidgetsFreqCtr* c) {
                                    if (index < 0 || index > 1) return;
                                    double f = 0;
                                    if (auto get = phidgets::Resolved<PhidgetIndexedDoubleGetFn>(
                                            "CPhidgetFrequencyCounter_getFrequency"))
                                      get(c->m_handle, index, &f);
                                    c->OnCount(index, f);
                                  });
                                });
    CInstPhidgets::SetHandlers();
  }
  // Library thread (or the main thread after a reset): the frequency, then the totals.
  virtual void OnCount(int channel, double frequency) {
    long long count = 0, time = 0;
    if (auto get = phidgets::Resolved<PhidgetIndexedInt64GetFn>("CPhidgetFrequencyCounter_getTotalCount"))
      get(m_handle, channel, &count);
    if (auto get = phidgets::Resolved<PhidgetIndexedInt64GetFn>("CPhidgetFrequencyCounter_getTotalTime"))
      get(m_handle, channel, &time);
    // Channel 0 fills outputs 1 to 3 and channel 1 outputs 4 to 6, in the order frequency, count,
    // time.
    PostEvent(new SyncEventFloat(float(frequency), 3 * channel + 1));
    // "Count" carries the total count and "Time" the total time, as their labels say.
    PostEvent(new SyncEventInt(int32_t(uint32_t(uint64_t(count))), 3 * channel + 2));
    // The 64-bit total keeps only its low 32 bits, so it wraps and is not clamped: 3000000000
    // arrives as -1294967296.
    PostEvent(new SyncEventInt(int32_t(uint32_t(uint64_t(time))), 3 * channel + 3));
  }
  // A live read that bypasses the store: output 1 asks for channel 0, output 4 for channel 1. If
  // the library returns an error, whatever it left in `f` is discarded and the answer is 0.
  float R2L_GetFloat(int, int out) override {
    if (out != 1 && out != 4) return 0.0f;
    double f = 0;
    if (m_handle)
      if (auto get = Resolve<PhidgetIndexedDoubleGetFn>("CPhidgetFrequencyCounter_getFrequency"))
        if (get(m_handle, out == 1 ? 0 : 1, &f) != 0) f = 0;
    return float(f);
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in >= 2 && in <= 9) {
      if (!Writable()) return;
      // Each channel owns four consecutive inputs. Input 7 gives channel 1 and role (7 - 2) % 4 =
      // 1, the filter.
      const int channel = in < 6 ? 0 : 1;
      const int role = (in - 2) % 4;
      CInstInput* input = Input(in);
      const int id = NewChangeId();
      switch (role) {
        case 0:
          if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetFrequencyCounter_setEnabled"))
            set(m_handle, channel, input->GetBoolean(id) ? 1 : 0);
          break;
        case 1: {
          const int f = input->GetInt(id);
          // The input counts from 0 and the library value from 1: 0 or less becomes 1, 1 becomes
          // 2, and 2 or more becomes 3.
          if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetFrequencyCounter_setFilter"))
            set(m_handle, channel, f <= 0 ? 1 : f == 1 ? 2 : 3);
          break;
        }
        case 2:
          if (auto set = Resolve<PhidgetSetIndexedIntFn>("CPhidgetFrequencyCounter_setTimeout"))
            set(m_handle, channel, input->GetLinkCount() > 0 ? input->GetInt(id) : 1000);
          break;
        case 3:
          // The reset comes first because OnCount reads the totals from the library; in this order
          // the outputs show the state after it. The frequency is given as 0, not queried.
          if (auto reset = Resolve<PhidgetIndexFn>("CPhidgetFrequencyCounter_reset")) reset(m_handle, channel);
          OnCount(channel, 0.0);
          break;
      }
      return;
    }
    CInstPhidgets::L2R_TriggerId(changeId, in);
  }
};

// ---- GPS: the five position values travel by value in one spatial event.
class CInstPhidgetsGPS : public CInstPhidgetsMeasure {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsGPS() override { m_ctx->Clear(); }
  CInstPhidgetsGPS(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsMeasure(e, p, s, x, y, "CPhidgetGPS_create", {121}, "Ph GPS",
                             "Communicates with the Phidgets GPS board to give you positional, speed and heading "
                             "information") {}
  void SetHandlers() override {
    Install<PhidgetDoubleX3Fn>("CPhidgetGPS_set_OnPositionChange_Handler",
                               [](PhidgetHandle, void* ctx, double lat, double lon, double alt) {
                                 return Forward<CInstPhidgetsGPS>(ctx, [&](CInstPhidgetsGPS* c) {
                                   c->OnPositionChange(lat, lon, alt);
                                 });
                               });
    Install<PhidgetIntFn>("CPhidgetGPS_set_OnPositionFixStatusChange_Handler", [](PhidgetHandle, void* ctx, int status) {
      return Forward<CInstPhidgetsGPS>(ctx, [&](CInstPhidgetsGPS* c) { c->OnFixChange(status); });
    });
    CInstPhidgets::SetHandlers();
  }
  virtual void OnPositionChange(double lat, double lon, double alt) {
    // The callback brings only the position, so heading and velocity are asked for here; each
    // stays 0 if its getter is missing.
    double heading = 0, velocity = 0;
    if (auto get = Resolve<PhidgetDoubleGetFn>("CPhidgetGPS_getHeading")) get(m_handle, &heading);
    if (auto get = Resolve<PhidgetDoubleGetFn>("CPhidgetGPS_getVelocity")) get(m_handle, &velocity);
    // One event keeps the values of one position together. Heading comes before velocity, and the
    // zeros fill fields that OnSyncEvent does not read.
    PostEvent(new SyncEventSpatial(lat, lon, alt, heading, velocity, 0, 0, 0, 0, 0, 2));
  }
  // Only a status of exactly 1 counts as a fix; any other posts false to output 1.
  virtual void OnFixChange(int status) { PostEvent(new SyncEventBool(status == 1, 1)); }
  void OnSyncEvent(SyncEvent* e) override {
    // Caught before the inherited handler, which knows only float, int and bool and would drop a
    // spatial event. Id 2 stands for the whole group of outputs 2 to 6, so m_f needs at least
    // seven slots.
    if (e->m_id == 2) {
      if (double* v = e->GetSpatial()) {
        m_f[2] = float(v[0]);
        m_f[3] = float(v[1]);
        m_f[4] = float(v[2]);
        m_f[5] = float(v[4]);  // velocity
        m_f[6] = float(v[3]);  // heading
        // The five sends share one id because they report one change. All slots are filled
        // beforehand, so a reader woken by output 2 already finds the matching output 6.
        const int id = NewChangeId();
        for (int o = 2; o <= 6; ++o) SendOut(o, id);
      }
      return;
    }
    CInstPhidgetsMeasure::OnSyncEvent(e);
  }
};

QV_REGISTER_IO_COMPONENT(CInstPhidgetsTemp, 569);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsAccel, 570);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsBridge, 1030);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsFreqCtr, 1028);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsGPS, 1027);
