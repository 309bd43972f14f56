// The Phidgets motion boards: motor controller (577), stepper (575), advanced servo (574)
// and encoder (578). Input 2 selects the channel the component works with; the other inputs
// write settings of that channel; the outputs show its state.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "catalogue/conntype.h"
#include "components/devices/phidgets/phidgets.h"
#include "core/factory.h"
#include "core/inst_input.h"
#include "core/inst_output.h"
#include "core/libprobes.h"

using phidgets::Resolve;

// What the four share: the selected channel, stored outputs, the create call and names.
class CInstPhidgetsChannels : public CInstPhidgets {
 public:
  // `prefix` is the part that all library names of one board share; Name() joins it with a call,
  // so "CPhidgetStepper" and "getStopped" give "CPhidgetStepper_getStopped". It is kept as a
  // pointer and must outlive the component, as the literals of the derived classes do.
  CInstPhidgetsChannels(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y, const char* prefix,
                        std::vector<int> ids, const char* name, const char* help)
      : CInstPhidgets(e, p, s, x, y), m_prefix(prefix), m_ids(std::move(ids)), m_name(name), m_help(help) {
    m_f.assign(size_t(std::max(GetOutputCount(), 1)), 0.0f);
    m_i.assign(m_f.size(), 0);
    m_b.assign(m_f.size(), false);
  }
  ~CInstPhidgetsChannels() override { m_ctx->Clear(); }
  void CreateHandle() override {
    if (auto create = Resolve<PhidgetCreateFn>(Name("create").c_str())) create(&m_handle);
  }
  bool IsExpectedDevice(int id) override { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); }
  std::string GetTypeName() override { return m_name; }
  std::string GetHelpText() override { return m_help; }
  float R2L_GetFloat(int, int out) override { return Valid(out) ? m_f[size_t(out)] : 0.0f; }
  int32_t R2L_GetInt(int, int out) override { return Valid(out) ? m_i[size_t(out)] : 0; }
  bool R2L_GetBoolean(int id, int out) override {
    return out > 0 && Valid(out) ? bool(m_b[size_t(out)]) : CInstPhidgets::R2L_GetBoolean(id, out);
  }
  // For ids 0 and -1 the base class acts first, then the counts are read again, with -1 meaning
  // detached. Any other id must be a stored output or the event is dropped. The store is written
  // before the send, so a reader woken by it finds the new value.
  void OnSyncEvent(SyncEvent* e) override {
    const int id = e->m_id;
    if (id == 0 || id == -1) {
      CInstPhidgets::OnSyncEvent(e);
      ReadCounts(id == -1);
      return;
    }
    if (!Valid(id)) return;
    if (float* f = e->GetFloat()) m_f[size_t(id)] = *f;
    else if (int32_t* i = e->GetInt()) m_i[size_t(id)] = *i;
    else if (bool* b = e->GetBool()) m_b[size_t(id)] = *b;
    SendOut(id, NewChangeId());
  }
  int Selected() const { return m_selected; }

 protected:
  // Library names: prefix + "_" + call.
  std::string Name(const char* call) const { return std::string(m_prefix) + "_" + call; }
  template <class Fn>
  Fn Call(const char* call) const {
    return Resolve<Fn>(Name(call).c_str());
  }
  // For the library's threads: only what Call resolved before on the main thread.
  template <class Fn>
  Fn Resolved(const char* call) const {
    return phidgets::Resolved<Fn>(Name(call).c_str());
  }
  bool Valid(int out) const { return out >= 0 && out < int(m_f.size()); }
  bool Writable() { return GetSynth() && m_connected && m_handle && devlib::CheckPhidgetsLibrary(true, true); }
  // A count on output `out` (and the encoder's input count), after attach and detach.
  virtual void ReadCounts(bool detached) {
    int n = 0;
    auto get = Call<PhidgetGetIntFn>("getMotorCount");
    // The count changes only if handle and getter exist and the library returns 0. Otherwise the
    // old one stays, except on a detach with m_zeroCountWithoutAnswer set: from a stored 4, the
    // advanced servo then shows 0, while the motor controller and the stepper still show 4. Output
    // 1 is sent either way.
    const bool answered = m_handle && get && get(m_handle, &n) == 0;
    if (answered) m_i[1] = n;
    else if (m_zeroCountWithoutAnswer && detached) m_i[1] = 0;
    SendOut(1, NewChangeId());
  }
  // Reads the channel that m_selected holds at the time of the call, so an input that changes the
  // selection must store it first. A missing getter gives 0.
  double GetD(const char* call) {
    double v = 0;
    if (auto get = Call<PhidgetIdxDoubleGetFn>(call)) get(m_handle, m_selected, &v);
    return v;
  }
  // Arguments are taken by value and an atomic cannot be copied, so callers pass the channel as a
  // plain int: the local `m` or int(m_selected).
  template <class Fn, class... A>
  void Set(const char* call, A... a) {
    if (auto set = Call<Fn>(call)) set(m_handle, a...);
  }
  template <class Fn, class Cb>
  void Install(const char* name, Cb cb) {
    using SetFn = int (*)(PhidgetHandle, Fn, void*);
    if (auto set = Call<SetFn>(name)) set(m_handle, cb, m_ctx);
  }
  // The lambdas given to this run on the library's threads: they post events and leave the stores
  // to OnSyncEvent. The cast is unchecked, so T must be the class that installed the callback.
  template <class T, class F>
  static int Forward(void* ctx, F f) {
    static_cast<DeviceCallbackContext*>(ctx)->With([&](CSyncInst* o) { f(static_cast<T*>(o)); });
    return 0;
  }
  std::vector<float> m_f;
  std::vector<int32_t> m_i;
  std::vector<char> m_b;
  std::atomic<int> m_selected{0};  // read by callbacks on the library's threads
  bool m_zeroCountWithoutAnswer = false;

 private:
  const char* m_prefix;
  std::vector<int> m_ids;
  const char* m_name;
  const char* m_help;
};

// ---- Motor controller
class CInstPhidgetsMotorControl : public CInstPhidgetsChannels {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsMotorControl() override { m_ctx->Clear(); }
  CInstPhidgetsMotorControl(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsChannels(e, p, s, x, y, "CPhidgetMotorControl", {62, 88, 89}, "Ph Motor Controller",
                              "Communicates with the Phidgets Motor Controller board (both 2 motor HC and 4 motor LC)") {}
  void SetHandlers() override {
    using T = CInstPhidgetsMotorControl;
    // All motors report through this one callback, but output 2 shows a single motor, so the
    // others are filtered out.
    Install<PhidgetCbID>("set_OnVelocityChange_Handler", [](PhidgetHandle, void* c, int i, double v) {
      return Forward<T>(c, [&](T* o) {
        if (i == o->m_selected) o->PostEvent(new SyncEventFloat(float(v), 2));
      });
    });
    // Digital inputs belong to the board and not to a motor, so the selection does not filter
    // them: input i goes to output 5 + i. Sensors 0 and 1 below go to outputs 9 and 10 in the same
    // way.
    Install<PhidgetCbII>("set_OnInputChange_Handler", [](PhidgetHandle, void* c, int i, int st) {
      return Forward<T>(c, [&](T* o) {
        if (i >= 0 && i <= 3) o->PostEvent(new SyncEventBool(st == 1, 5 + i));
      });
    });
    Install<PhidgetCbII>("set_OnSensorUpdate_Handler", [](PhidgetHandle, void* c, int i, int v) {
      return Forward<T>(c, [&](T* o) {
        if (i >= 0 && i <= 1) o->PostEvent(new SyncEventInt(v, 9 + i));
      });
    });
    Call<PhidgetIdxIntGetFn>("getEncoderPosition");  // resolved here for the encoder callback
    // The position is read back from the library and the callback's own numbers are ignored. Only
    // encoder 0 has an output, 11, which matches input 6: it writes encoder 0 whichever motor is
    // selected.
    Install<PhidgetCbIII>("set_OnEncoderPositionChange_Handler", [](PhidgetHandle h, void* c, int i, int, int) {
      return Forward<T>(c, [&](T* o) {
        if (i != 0) return;
        int pos = 0;
        if (auto get = o->Resolved<PhidgetIdxIntGetFn>("getEncoderPosition")) get(h, 0, &pos);
        o->PostEvent(new SyncEventInt(pos, 11));
      });
    });
    Install<PhidgetCbID>("set_OnBackEMFUpdate_Handler", [](PhidgetHandle, void* c, int, double v) {
      return Forward<T>(c, [&](T* o) { o->PostEvent(new SyncEventFloat(float(v), 12)); });
    });
    CInstPhidgets::SetHandlers();
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in < 2 || in > 7) {
      CInstPhidgets::L2R_TriggerId(changeId, in);
      return;
    }
    if (!Writable()) return;
    CInstInput* input = Input(in);
    const int m = m_selected;
    switch (in) {
      case 2:
        // Stored before the GetD calls, which take the channel from it. Outputs 2 to 4 then
        // describe the new motor at once, without waiting for its next velocity event.
        m_selected = input->GetInt(changeId);
        m_f[2] = float(GetD("getVelocity"));
        m_f[3] = float(GetD("getAccelerationMin"));
        m_f[4] = float(GetD("getAccelerationMax"));
        for (int o = 2; o <= 4; ++o) SendOut(o, NewChangeId());
        break;
      case 3:
        // The requested velocity shows on output 2 right away, under the caller's change id; later
        // velocity events of this motor overwrite it.
        m_f[2] = input->GetFloat(changeId);
        Set<PhidgetIdxDoubleSetFn>("setVelocity", m, double(m_f[2]));
        SendOut(2, changeId);
        break;
      case 4: Set<PhidgetIdxDoubleSetFn>("setAcceleration", m, double(input->GetFloat(changeId))); break;
      case 5:
        // Braking is held between 0 and 100: 150 is sent as 100 and -5 as 0.
        Set<PhidgetIdxDoubleSetFn>("setBraking", m, std::clamp(double(input->GetFloat(changeId)), 0.0, 100.0));
        break;
      case 6: Set<PhidgetSetIndexedIntFn>("setEncoderPosition", 0, input->GetInt(changeId)); break;
      case 7: Set<PhidgetSetIndexedIntFn>("setBackEMFSensingState", m, input->GetBoolean(changeId) ? 1 : 0); break;
    }
  }
};

// ---- Stepper controller
class CInstPhidgetsStepper : public CInstPhidgetsChannels {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsStepper() override { m_ctx->Clear(); }
  CInstPhidgetsStepper(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsChannels(e, p, s, x, y, "CPhidgetStepper", {122, 123}, "Ph Stepper Controller",
                              "Communicates with the Phidgets Stepper Controller board (both 1 motor bipolar and 4 "
                              "motor unipolar)") {}
  void SetHandlers() override {
    using T = CInstPhidgetsStepper;
    // The library's position has 64 bits and the output 32: only the low 32 bits are kept, so
    // 2147483648 shows as -2147483648.
    Install<PhidgetCbIL>("set_OnPositionChange_Handler", [](PhidgetHandle, void* c, int i, long long pos) {
      return Forward<T>(c, [&](T* o) {
        if (i == o->m_selected) o->PostEvent(new SyncEventInt(int32_t(uint32_t(uint64_t(pos))), 3));
      });
    });
    Install<PhidgetCbID>("set_OnVelocityChange_Handler", [](PhidgetHandle, void* c, int i, double v) {
      return Forward<T>(c, [&](T* o) {
        if (i == o->m_selected) o->PostEvent(new SyncEventFloat(float(v), 4));
      });
    });
    Install<PhidgetCbII>("set_OnInputChange_Handler", [](PhidgetHandle, void* c, int i, int st) {
      return Forward<T>(c, [&](T* o) {
        if (i >= 0 && i <= 3) o->PostEvent(new SyncEventBool(st == 1, 13 + i));
      });
    });
    CInstPhidgets::SetHandlers();
  }
  bool Stopped() {
    int st = 0;
    if (auto get = Call<PhidgetIdxIntGetFn>("getStopped")) get(m_handle, m_selected, &st);
    return st == 1;
  }
  void OnSyncEvent(SyncEvent* e) override {
    CInstPhidgetsChannels::OnSyncEvent(e);
    // No handler is installed for stopping, so the state is asked for whenever a velocity (id 4)
    // arrives. Output 2 is sent only when the state differs from the stored one; otherwise it
    // would fire with every velocity event.
    if (e->m_id == 4 && m_handle) {
      const bool st = Stopped();
      if (st != bool(m_b[2])) {
        m_b[2] = st;
        SendOut(2, NewChangeId());
      }
    }
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in < 2 || in > 7) {
      CInstPhidgets::L2R_TriggerId(changeId, in);
      return;
    }
    if (!Writable()) return;
    CInstInput* input = Input(in);
    const int m = m_selected;
    switch (in) {
      case 2: {
        // Outputs 2 to 12 describe the selected motor, so all of them are reloaded before the
        // first is sent. The selection is stored first because Stopped(), GetD and the position
        // getters use it. Outputs 13 to 16 are the board's digital inputs and need no reload.
        m_selected = input->GetInt(changeId);
        m_b[2] = Stopped();
        long long pos = 0, lo = 0, hi = 0;
        if (auto get = Call<PhidgetIdxInt64GetFn>("getCurrentPosition")) get(m_handle, m_selected, &pos);
        m_i[3] = int32_t(uint32_t(uint64_t(pos)));
        m_f[4] = float(GetD("getVelocity"));
        // Entry k fills output 5 + k, so the acceleration maximum (k = 3) lands on output 8.
        // Moving an entry moves its output.
        const char* limits[6] = {"getVelocityMin", "getVelocityMax", "getAccelerationMin", "getAccelerationMax",
                                 "getCurrentMin", "getCurrentMax"};
        for (int k = 0; k < 6; ++k) m_f[size_t(5 + k)] = float(GetD(limits[k]));
        if (auto get = Call<PhidgetIdxInt64GetFn>("getPositionMin")) get(m_handle, m_selected, &lo);
        if (auto get = Call<PhidgetIdxInt64GetFn>("getPositionMax")) get(m_handle, m_selected, &hi);
        // Limits are clamped where the position above wraps: a minimum of -3000000000 shows as
        // -2147483648 and a maximum of 3000000000 as 2147483647. Wrapping could flip their signs
        // and turn the range round.
        m_i[11] = int32_t(std::max<long long>(lo, INT_MIN));
        m_i[12] = int32_t(std::min<long long>(hi, INT_MAX));
        for (int o = 2; o <= 12; ++o) SendOut(o, NewChangeId());
        break;
      }
      case 3: Set<PhidgetSetIndexedIntFn>("setEngaged", m, input->GetBoolean(changeId) ? 1 : 0); break;
      case 4: Set<PhidgetIdxInt64SetFn>("setTargetPosition", m, (long long)input->GetInt(changeId)); break;
      case 5: Set<PhidgetIdxDoubleSetFn>("setVelocityLimit", m, double(input->GetFloat(changeId))); break;
      case 6: Set<PhidgetIdxDoubleSetFn>("setAcceleration", m, double(input->GetFloat(changeId))); break;
      case 7: Set<PhidgetIdxDoubleSetFn>("setCurrentLimit", m, double(input->GetFloat(changeId))); break;
    }
  }
};

// ---- Advanced servo controller (inputs act with a handle, connected or not)
class CInstPhidgetsAdvServo : public CInstPhidgetsChannels {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsAdvServo() override { m_ctx->Clear(); }
  CInstPhidgetsAdvServo(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsChannels(e, p, s, x, y, "CPhidgetAdvancedServo", {58, 130}, "Ph Servo Advanced",
                              "Communicates with the Phidgets Advanced Servo board (both 1 and 8 motor)") {
    m_zeroCountWithoutAnswer = true;
  }
  void SetHandlers() override {
    using T = CInstPhidgetsAdvServo;
    Install<PhidgetCbID>("set_OnPositionChange_Handler", [](PhidgetHandle, void* c, int i, double v) {
      return Forward<T>(c, [&](T* o) {
        if (i == o->m_selected) o->PostEvent(new SyncEventFloat(float(v), 3));
      });
    });
    Install<PhidgetCbID>("set_OnVelocityChange_Handler", [](PhidgetHandle, void* c, int i, double v) {
      return Forward<T>(c, [&](T* o) {
        if (i == o->m_selected) o->PostEvent(new SyncEventFloat(float(v), 4));
      });
    });
    CInstPhidgets::SetHandlers();
  }
  void OnSyncEvent(SyncEvent* e) override {
    CInstPhidgetsChannels::OnSyncEvent(e);
    // Same rule as in the stepper. The shared handler has already sent the velocity, so the
    // stopped state follows it.
    if (e->m_id == 4 && m_handle) {
      int st = 0;
      if (auto get = Call<PhidgetIdxIntGetFn>("getStopped")) get(m_handle, m_selected, &st);
      if ((st == 1) != bool(m_b[2])) {
        m_b[2] = st == 1;
        SendOut(2, NewChangeId());
      }
    }
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in < 2 || in > 10) {
      CInstPhidgets::L2R_TriggerId(changeId, in);
      return;
    }
    if (!GetSynth() || !m_handle || !devlib::CheckPhidgetsLibrary(true, true)) return;
    CInstInput* input = Input(in);
    const int m = m_selected;
    // Indexed by input - 6: input 6 sets the position and input 10 the position maximum. The
    // default case below is reached only by 6 to 10, since the range test and cases 2 to 5 take
    // the rest; a further input handled there needs its entry here.
    static const char* kSets[] = {"setPosition", "setVelocityLimit", "setAcceleration", "setPositionMin",
                                  "setPositionMax"};
    switch (in) {
      // Selecting reads nothing back. Position and velocity follow with the new channel's next
      // events, the limits when input 3 next fires.
      case 2: m_selected = input->GetInt(changeId); break;
      case 3: {
        // The type is written before the limits are read, so outputs 5 to 10 show what the library
        // reports afterwards. An unlinked input means type 1. The last two limits are positions
        // here, where the stepper has currents.
        Set<PhidgetSetIndexedIntFn>("setServoType", m, input->GetLinkCount() > 0 ? input->GetInt(changeId) : 1);
        const char* limits[6] = {"getVelocityMin", "getVelocityMax", "getAccelerationMin",
                                 "getAccelerationMax", "getPositionMin", "getPositionMax"};
        for (int k = 0; k < 6; ++k) m_f[size_t(5 + k)] = float(GetD(limits[k]));
        for (int o = 5; o <= 10; ++o) SendOut(o, NewChangeId());
        break;
      }
      case 4: Set<PhidgetSetIndexedIntFn>("setEngaged", m, input->GetBoolean(changeId) ? 1 : 0); break;
      case 5: Set<PhidgetSetIndexedIntFn>("setSpeedRampingOn", m, input->GetBoolean(changeId) ? 1 : 0); break;
      default: Set<PhidgetIdxDoubleSetFn>(kSets[in - 6], m, double(input->GetFloat(changeId))); break;
    }
  }
};

// ---- Encoder board. A movement travels packed in one integer: sign(change) × (|change| +
// 1000 × time), a time over 600000 counted as 0.
class CInstPhidgetsEncoder : public CInstPhidgetsChannels {
 public:
  // Library callbacks find nothing before this class's members go (a base clears too late).
  ~CInstPhidgetsEncoder() override { m_ctx->Clear(); }
  CInstPhidgetsEncoder(CSynth* e, CInstCustom* p, CSymbol* s, int x, int y)
      : CInstPhidgetsChannels(e, p, s, x, y, "CPhidgetEncoder", {75, 79, 128}, "Ph Encoder",
                              "Communicates with the Phidgets Encoder boards (1x, 1xHS & 4xHS)") {}
  // A change of -5 in a time of 20 gives 5 + 20000 = 20005, sent as -20005. A time of 700000
  // becomes 0, so the time part is at most 600000000, which fits in 32 bits.
  static int32_t Pack(int change, int time) {
    if (time > 600000) time = 0;
    const int64_t v = int64_t(std::abs(change)) + 1000 * int64_t(time);
    return int32_t(change < 0 ? -v : v);
  }
  // The reverse of Pack: -20005 gives a = 20005, time 20 and change -(20005 - 20000) = -5. The
  // sign belongs to the change alone. The pair comes back exactly while |change| is below 1000,
  // the room left under the time.
  static void Unpack(int32_t packed, int& change, int& time) {
    const int64_t a = std::llabs(packed);
    time = int(a / 1000);
    change = int(packed < 0 ? -(a - 1000 * int64_t(time)) : (a - 1000 * int64_t(time)));
  }
  void SetHandlers() override {
    using T = CInstPhidgetsEncoder;
    // The library gives time before change, while Pack takes change first. Packing lets a single
    // int event carry both, so they cannot be separated on the way.
    Install<PhidgetCbIII>("set_OnPositionChange_Handler", [](PhidgetHandle, void* c, int i, int time, int change) {
      return Forward<T>(c, [&](T* o) {
        if (i == o->m_selected) o->PostEvent(new SyncEventInt(Pack(change, time), 3));
      });
    });
    Install<PhidgetCbII>("set_OnInputChange_Handler", [](PhidgetHandle, void* c, int i, int st) {
      return Forward<T>(c, [&](T* o) {
        if (i >= 0 && i <= 3) o->PostEvent(new SyncEventBool(st == 1, 7 + i));
      });
    });
    CInstPhidgets::SetHandlers();
  }
  // This board has two counts: encoders on output 1, digital inputs on output 2. Each keeps its
  // last value when the library gives no answer, after a detach too, and both are sent in any
  // case.
  void ReadCounts(bool) override {
    int n = 0;
    if (auto get = Call<PhidgetGetIntFn>("getEncoderCount"))
      if (m_handle && get(m_handle, &n) == 0) m_i[1] = n;
    if (auto get = Call<PhidgetGetIntFn>("getInputCount"))
      if (m_handle && get(m_handle, &n) == 0) m_i[2] = n;
    SendOut(1, NewChangeId());
    SendOut(2, NewChangeId());
  }
  void OnSyncEvent(SyncEvent* e) override {
    // Taken out before the shared handler, which would store the packed number as output 3. The
    // movement is split into outputs 4 (change) and 5 (time); Refresh then reads the position
    // itself, and false keeps the movement just unpacked.
    if (e->m_id == 3) {
      if (int32_t* v = e->GetInt()) Unpack(*v, m_i[4], m_i[5]);
      Refresh(false);
      return;
    }
    CInstPhidgetsChannels::OnSyncEvent(e);
  }
  void L2R_TriggerId(int changeId, int in) override {
    if (in < 2 || in > 4) {
      CInstPhidgets::L2R_TriggerId(changeId, in);
      return;
    }
    if (!Writable()) return;
    CInstInput* input = Input(in);
    if (in == 2) {
      // The movement on outputs 4 and 5 belongs to the former encoder, so the reload clears it.
      m_selected = input->GetInt(changeId);
      Refresh(true);
    } else if (in == 3) {
      Set<PhidgetSetIndexedIntFn>("setEnabled", int(m_selected), input->GetBoolean(changeId) ? 1 : 0);
    } else {
      // Setting a position is not a movement, so change and time go to 0. The position is read
      // back after the write instead of being assumed.
      Set<PhidgetSetIndexedIntFn>("setPosition", int(m_selected), input->GetInt(changeId));
      Refresh(true);
    }
  }

 private:
  // Brings outputs 3 to 6 up to date for the selected encoder: position and index are read here,
  // while change and time are what m_i[4] and m_i[5] hold. All four are stored before the first
  // send.
  void Refresh(bool clearMovement) {
    if (clearMovement) m_i[4] = m_i[5] = 0;
    int pos = 0, index = 0;
    if (auto get = Call<PhidgetIdxIntGetFn>("getPosition")) get(m_handle, m_selected, &pos);
    // The index shows 0 when the call returns 9, whatever it wrote, and also when the getter is
    // missing.
    if (auto get = Call<PhidgetIdxIntGetFn>("getIndexPosition"))
      if (get(m_handle, m_selected, &index) == 9) index = 0;
    m_i[3] = pos;
    m_i[6] = index;
    for (int o = 3; o <= 6; ++o) SendOut(o, NewChangeId());
  }
};

QV_REGISTER_IO_COMPONENT(CInstPhidgetsMotorControl, 577);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsStepper, 575);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsAdvServo, 574);
QV_REGISTER_IO_COMPONENT(CInstPhidgetsEncoder, 578);
