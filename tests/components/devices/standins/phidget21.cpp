// Stand-in of the Phidgets library: the entry points our declarations name, each logged
// with its arguments; handlers are kept per handle and fired on the test's command from a
// thread of the stand-in. Built once whole and once without CPhidget_getDeviceID.
// The entry points are defined against the program's own declarations (their prototypes
// come from the header), and the build refuses a definition the header does not declare:
// a signature that differs from the program's fails to compile.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/devices/phidgets/phidget21api.h"
#include "standin_common.h"

using standin::Handle;
using standin::Log;

// The test's controls of this stand-in (dlsym'd by the tests with these types).
QVS_EXPORT void qvs_fire_attach(int handle, int detached);
// These are declared ahead of their definitions because BoardOnOpen already calls some of them.
// The detached argument becomes the flag given to standin::OnThread; controls without it pass
// false.
QVS_EXPORT void qvs_fire_detach(int handle, int detached);
QVS_EXPORT int qvs_create(PhidgetHandle* out);
QVS_EXPORT void qvs_fire_ii(int handle, const char* name, int a, int b, int detached);
QVS_EXPORT void qvs_fire_id(int handle, const char* name, int a, double b);
QVS_EXPORT void qvs_fire_iii(int handle, const char* name, int a, int b, int c);
QVS_EXPORT void qvs_fire_ddd(int handle, const char* name, double a, double b, double c);
QVS_EXPORT void qvs_fire_i(int handle, const char* name, int a);
// v9 must hold nine values: three of acceleration, three of angular rate and three of magnetic
// field, in that order.
QVS_EXPORT void qvs_fire_spatial(int handle, const double* v9);
// Five bytes are read from tag5, whatever it holds.
QVS_EXPORT void qvs_fire_tag(int handle, const char* name, const unsigned char* tag5);
// length counts the bytes of data, while bits is handed to the callback as given and is not
// checked against length.
QVS_EXPORT void qvs_fire_ircode(int handle, const unsigned char* data, int length, int bits, int repeat);
QVS_EXPORT void qvs_fire_irlearn(int handle, const unsigned char* data, int length, int repeats);
QVS_EXPORT void qvs_fire_il(int handle, const char* name, int a, long long b);

namespace {
// The library's handles are the stand-in's Handle records.
Handle* Of(PhidgetHandle h) { return reinterpret_cast<Handle*>(h); }
PhidgetHandle As(Handle* h) { return reinterpret_cast<PhidgetHandle>(h); }
// A name the test did not set gives def, so a stored 0 differs from no value at all. The handle is
// dereferenced, so it must not be null.
[[maybe_unused]] double Value(PhidgetHandle h, const char* name, double def) {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  auto it = Of(h)->values.find(name);
  return it == Of(h)->values.end() ? def : it->second;
}
// Handlers are kept by name, and setting one again replaces it. The function is stored without its
// type, so the control that fires it must cast it back to the type it was registered with. A null
// function is stored too, and firing then does nothing.
void SetHandler(PhidgetHandle h, const char* name, void* fn, void* ctx) {
  Log("set_%s(h%d)", name, standin::IndexOf(h));
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  // A null handle is still logged, but there is no record to keep the handler in.
  if (h) Of(h)->handlers[name] = {fn, ctx};
}
// Printing a null pointer with %s is undefined, so the log gets a fixed text that tests can
// compare.
const char* Str(const char* s) { return s ? s : "(null)"; }
}  // namespace

// The name given here is the key that qvs_fire_detach looks up, so the two strings must stay the
// same.
QVS_EXPORT int CPhidget_set_OnDetach_Handler(PhidgetHandle h, PhidgetEventFn fn, void* ctx) {
  SetHandler(h, "Detach", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
QVS_EXPORT int CPhidget_set_OnAttach_Handler(PhidgetHandle h, PhidgetEventFn fn, void* ctx) {
  SetHandler(h, "Attach", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
namespace {
// A board for a program that loaded the stand-in: QVS_PHIDGET_BOARD="ID[;NAME=VALUE]...[;!CALLBACK=A,B]..."
// makes every open attach a board of device id ID, after the open returns, from a thread of
// the stand-in: the handle answers the values set (as qvs_set_value does), then the attach
// handler runs, then each (handle, context, int, int) callback named after a "!" with A and B.
// With "plug=PATH" the board is plugged in when the file PATH appears (looked for at
// most a minute): it attaches only to a handle still open then, as the library does, and the
// log says "plugged(hN)" or "plugged(hN,closed)".
void BoardOnOpen(PhidgetHandle h) {
  // The variable is read at each open. Without it an open attaches nothing by itself, and the test
  // fires the attach.
  const char* board = std::getenv("QVS_PHIDGET_BOARD");
  if (!board || !h) return;
  std::vector<std::string> parts;
  std::string cur;
  // The end of the string closes a part just as ";" does, so the last part is kept and parts[0]
  // exists even for an empty string. "70;Ambient=21;!InputChange=0,1" gives "70", "Ambient=21" and
  // "!InputChange=0,1".
  for (const char* p = board;; ++p) {
    if (*p == ';' || !*p) {
      parts.push_back(cur);
      cur.clear();
      if (!*p) break;
    } else {
      cur += *p;
    }
  }
  const int index = standin::IndexOf(h);
  // The id and the other values are set before the thread starts, so an attach handler that asks
  // for them gets the board's answers.
  qvs_set_value(index, "DeviceID", std::atof(parts[0].c_str()));
  std::vector<std::pair<std::string, std::pair<int, int>>> fires;
  std::string plug;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& item = parts[i];
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    // "plug" is taken out before the general case because its value is a path, which atof could
    // not turn into a number.
    if (name == "plug") {
      plug = value;
    } else if (!name.empty() && name[0] == '!') {
      const size_t comma = value.find(',');
      // atoi stops at the comma, so "3,1" gives 3 and 1, and "3" alone gives 3 and 0.
      fires.push_back({name.substr(1), {std::atoi(value.c_str()),
                                        comma == std::string::npos ? 0 : std::atoi(value.c_str() + comma + 1)}});
    } else {
      qvs_set_value(index, name.c_str(), std::atof(value.c_str()));
    }
  }
  // The thread outlives this call, so it takes copies. It keeps the index, not the pointer, and
  // looks the handle up again when it needs it.
  std::thread([index, fires, plug] {
    if (!plug.empty()) {
      // The file counts as present once it can be opened for reading. 6000 waits of 10 ms make up
      // the minute.
      for (int i = 0; i < 6000 && !std::ifstream(plug).good(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Handle* h = standin::ByIndex(index);
      // The program may have closed the handle during the wait, so the flag that the open calls
      // set and CPhidget_close clears is read again here.
      const bool open = h && Value(As(h), "_open", 0) != 0;
      Log(open ? "plugged(h%d)" : "plugged(h%d,closed)", index);
      if (!open) return;
    }
    // The attach comes first, so that the handler can set the board up before its data arrives.
    // The callbacks follow in the order they were listed.
    qvs_fire_attach(index, 0);
    // These go out through qvs_fire_ii, so a name after "!" must belong to a handler that takes
    // two ints.
    for (const auto& f : fires) qvs_fire_ii(index, f.first.c_str(), f.second.first, f.second.second, 0);
  }).detach();
}
}  // namespace

QVS_EXPORT int CPhidget_open(PhidgetHandle h, int serial) {
  Log("open(h%d,%d)", standin::IndexOf(h), serial);
  // The flag has to be set before BoardOnOpen, whose thread may read it at any time after the
  // start.
  qvs_set_value(standin::IndexOf(h), "_open", 1);
  BoardOnOpen(h);
  return 0;
}
QVS_EXPORT int CPhidget_openRemote(PhidgetHandle h, int serial, const char* server, const char* password) {
  // The server and the password may be null, and both are logged as they came.
  Log("openRemote(h%d,%d,%s,%s)", standin::IndexOf(h), serial, Str(server), Str(password));
  qvs_set_value(standin::IndexOf(h), "_open", 1);
  BoardOnOpen(h);
  return 0;
}
// It works as the other two opens do; the log line has the port between the address and the
// password.
QVS_EXPORT int CPhidget_openRemoteIP(PhidgetHandle h, int serial, const char* address, int port, const char* password) {
  Log("openRemoteIP(h%d,%d,%s,%d,%s)", standin::IndexOf(h), serial, Str(address), port, Str(password));
  qvs_set_value(standin::IndexOf(h), "_open", 1);
  BoardOnOpen(h);
  return 0;
}
// Closing changes the flag alone. The record keeps its handlers and values, and a later open sets
// the flag again.
QVS_EXPORT int CPhidget_close(PhidgetHandle h) {
  Log("close(h%d)", standin::IndexOf(h));
  qvs_set_value(standin::IndexOf(h), "_open", 0);
  return 0;
}
#ifndef QVS_LACK_GETDEVICEID
// Without this function the library still loads, but looking the symbol up fails, which is the
// case the probe tests need. A null id is allowed, and the answer is 0 until a DeviceID is set.
QVS_EXPORT int CPhidget_getDeviceID(PhidgetHandle h, int* id) {
  Log("getDeviceID(h%d)", standin::IndexOf(h));
  if (id) *id = int(Value(h, "DeviceID", 0));
  return 0;
}
#endif
// The record is marked and not freed, so an index or pointer that a test still holds keeps its
// target.
QVS_EXPORT int CPhidget_delete(PhidgetHandle h) {
  Log("delete(h%d)", standin::IndexOf(h));
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  if (h) Of(h)->deleted = true;
  return 0;
}

// ---- Control: attach and detach from a thread of the stand-in.
QVS_EXPORT void qvs_fire_attach(int handle, int detached) {
  // Handler and handle are looked up on the calling thread, and the callback gets copies of both.
  // If no handler was set, nothing is fired and no error is reported.
  standin::Handler hd = standin::Find(handle, "Attach");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  standin::OnThread(detached != 0, [=] { reinterpret_cast<PhidgetEventFn>(hd.fn)(As(h), hd.ctx); });
}
// This runs the "Detach" handler in the same way. It does not change "_open", so the handle still
// counts as open afterwards.
QVS_EXPORT void qvs_fire_detach(int handle, int detached) {
  standin::Handler hd = standin::Find(handle, "Detach");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  standin::OnThread(detached != 0, [=] { reinterpret_cast<PhidgetEventFn>(hd.fn)(As(h), hd.ctx); });
}
// A handle for the framework tests (a board class's create call does this in the library).
QVS_EXPORT int qvs_create(PhidgetHandle* out) {
  // This create logs "create(hN)" with no class name before it, unlike the ones that go through
  // MakeHandle.
  Handle* h = standin::NewHandle("test");
  Log("create(h%d)", h->index);
  if (out) *out = As(h);
  return 0;
}

// ---- Interface kits
namespace {
using FnII = PhidgetIntIntFn;
// kind names the record and begins the log line, as in "InterfaceKit_create(h1)". The record is
// made and logged even when out is null.
int MakeHandle(PhidgetHandle* out, const char* kind) {
  Handle* h = standin::NewHandle(kind);
  Log("%s_create(h%d)", kind, h->index);
  if (out) *out = As(h);
  return 0;
}
}  // namespace

QVS_EXPORT int CPhidgetInterfaceKit_create(PhidgetHandle* out) { return MakeHandle(out, "InterfaceKit"); }
QVS_EXPORT int CPhidgetInterfaceKit_set_OnSensorChange_Handler(PhidgetHandle h, FnII fn, void* ctx) {
  SetHandler(h, "SensorChange", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
QVS_EXPORT int CPhidgetInterfaceKit_set_OnInputChange_Handler(PhidgetHandle h, FnII fn, void* ctx) {
  SetHandler(h, "InputChange", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
// The setters log and report success but store nothing, so a getter does not see what was set. The
// answers come from the values of the test.
QVS_EXPORT int CPhidgetInterfaceKit_setSensorChangeTrigger(PhidgetHandle h, int index, int trigger) {
  Log("setSensorChangeTrigger(h%d,%d,%d)", standin::IndexOf(h), index, trigger);
  return 0;
}
QVS_EXPORT int CPhidgetInterfaceKit_setOutputState(PhidgetHandle h, int index, int state) {
  Log("setOutputState(h%d,%d,%d)", standin::IndexOf(h), index, state);
  return 0;
}

// ---- Control: a (handle, context, int, int) callback from a thread of the stand-in.
QVS_EXPORT void qvs_fire_ii(int handle, const char* name, int a, int b, int detached) {
  // The name picks the handler, and the cast assumes it takes two ints. A name registered with
  // another signature would be called with the wrong arguments.
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  standin::OnThread(detached != 0, [=] { reinterpret_cast<FnII>(hd.fn)(As(h), hd.ctx, a, b); });
}

// ---- Measurement boards
namespace {
using FnID = PhidgetIntDoubleFn;
using FnIII = PhidgetIntIntIntFn;
using FnDDD = PhidgetDoubleX3Fn;
using FnI = PhidgetIntFn;
}  // namespace

// The class name is pasted into the exported name and also used as the kind, so QVS_CREATE(GPS)
// defines CPhidgetGPS_create and logs "GPS_create(hN)".
#define QVS_CREATE(Class) \
  QVS_EXPORT int CPhidget##Class##_create(PhidgetHandle* out) { return MakeHandle(out, #Class); }
// The event name serves as the handler's key and in the log, without the class. Boards can share a
// name because handlers are kept per handle.
#define QVS_HANDLER(Class, Name, Fn)                                                   \
  QVS_EXPORT int CPhidget##Class##_set_On##Name##_Handler(PhidgetHandle h, Fn fn, void* ctx) { \
    SetHandler(h, #Name, reinterpret_cast<void*>(fn), ctx);                            \
    return 0;                                                                          \
  }
// The log line leaves the class out as well. %g keeps six significant digits, so 0.1234567 is
// logged as 0.123457, and an expected line must be written that way.
#define QVS_SET_ID(Class, Call)                                                        \
  QVS_EXPORT int CPhidget##Class##_##Call(PhidgetHandle h, int index, double value) {          \
    Log(#Call "(h%d,%d,%g)", standin::IndexOf(h), index, value);                       \
    return 0;                                                                          \
  }
// This is the form for whole numbers. Bridge, FrequencyCounter and Analog all log
// "setEnabled(hN,index,value)", so only the handle tells them apart.
#define QVS_SET_II(Class, Call)                                                        \
  QVS_EXPORT int CPhidget##Class##_##Call(PhidgetHandle h, int index, int value) {             \
    Log(#Call "(h%d,%d,%d)", standin::IndexOf(h), index, value);                       \
    return 0;                                                                          \
  }

// The type given with each handler decides which control may fire it: FnID goes with qvs_fire_id,
// FnIII with qvs_fire_iii, FnDDD with qvs_fire_ddd and FnI with qvs_fire_i.
QVS_CREATE(TemperatureSensor)
QVS_CREATE(Accelerometer)
QVS_CREATE(Bridge)
QVS_CREATE(FrequencyCounter)
QVS_CREATE(GPS)
QVS_HANDLER(TemperatureSensor, TemperatureChange, FnID)
QVS_HANDLER(Accelerometer, AccelerationChange, FnID)
QVS_HANDLER(Bridge, BridgeData, FnID)
QVS_HANDLER(FrequencyCounter, Count, FnIII)
QVS_HANDLER(GPS, PositionChange, FnDDD)
QVS_HANDLER(GPS, PositionFixStatusChange, FnI)
QVS_SET_II(TemperatureSensor, setThermocoupleType)
QVS_SET_ID(TemperatureSensor, setTemperatureChangeTrigger)
QVS_SET_ID(Accelerometer, setAccelerationChangeTrigger)
QVS_SET_II(Bridge, setEnabled)
QVS_SET_II(Bridge, setGain)
QVS_SET_II(FrequencyCounter, setEnabled)
QVS_SET_II(FrequencyCounter, setFilter)
QVS_SET_II(FrequencyCounter, setTimeout)

QVS_EXPORT int CPhidgetBridge_setDataRate(PhidgetHandle h, int ms) {
  // The call has no index, so the setter macros do not fit. The spatial board logs its rate with
  // the same text.
  Log("setDataRate(h%d,%d)", standin::IndexOf(h), ms);
  return 0;
}
QVS_EXPORT int CPhidgetFrequencyCounter_reset(PhidgetHandle h, int index) {
  Log("reset(h%d,%d)", standin::IndexOf(h), index);
  return 0;
}
// Reading is not logged here, so a program that polls does not add lines between the calls a test
// compares. v must not be null.
QVS_EXPORT int CPhidgetTemperatureSensor_getAmbientTemperature(PhidgetHandle h, double* v) {
  *v = Value(h, "Ambient", 0);
  return 0;
}
#ifndef QVS_LACK_GETFREQUENCY
// The index is part of the name, as in "Frequency0". This function has a switch of its own, so a
// build can lack one board's entry point while the common ones are there.
QVS_EXPORT int CPhidgetFrequencyCounter_getFrequency(PhidgetHandle h, int index, double* v) {
  *v = Value(h, ("Frequency" + std::to_string(index)).c_str(), 0);
  return 0;
}
#endif
// The count is stored as a double and loses any fraction on the way out. Whole numbers are exact
// up to 2 to the power of 53.
QVS_EXPORT int CPhidgetFrequencyCounter_getTotalCount(PhidgetHandle h, int index, long long* v) {
  *v = (long long)Value(h, ("TotalCount" + std::to_string(index)).c_str(), 0);
  return 0;
}
QVS_EXPORT int CPhidgetFrequencyCounter_getTotalTime(PhidgetHandle h, int index, long long* v) {
  *v = (long long)Value(h, ("TotalTime" + std::to_string(index)).c_str(), 0);
  return 0;
}
// Heading and velocity do not come with the position callback, so a test whose handler reads them
// sets both before it fires the position.
QVS_EXPORT int CPhidgetGPS_getHeading(PhidgetHandle h, double* v) {
  *v = Value(h, "Heading", 0);
  return 0;
}
QVS_EXPORT int CPhidgetGPS_getVelocity(PhidgetHandle h, double* v) {
  *v = Value(h, "Velocity", 0);
  return 0;
}

// A missing handler or handle makes this and the controls below do nothing, as with the attach.
QVS_EXPORT void qvs_fire_id(int handle, const char* name, int a, double b) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnID>(hd.fn)(As(h), hd.ctx, a, b); });
}
// Count of the frequency counter and the position events of the motor control and encoder boards
// take this form.
QVS_EXPORT void qvs_fire_iii(int handle, const char* name, int a, int b, int c) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnIII>(hd.fn)(As(h), hd.ctx, a, b, c); });
}
QVS_EXPORT void qvs_fire_ddd(int handle, const char* name, double a, double b, double c) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnDDD>(hd.fn)(As(h), hd.ctx, a, b, c); });
}
QVS_EXPORT void qvs_fire_i(int handle, const char* name, int a) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnI>(hd.fn)(As(h), hd.ctx, a); });
}

// ---- Spatial board
namespace {
using Sample = QvPhidgetSpatialSample;
using FnSpatial = PhidgetSpatialDataFn;
}  // namespace
QVS_CREATE(Spatial)
QVS_HANDLER(Spatial, SpatialData, FnSpatial)
QVS_EXPORT int CPhidgetSpatial_getAccelerationAxisCount(PhidgetHandle h, int* n) {
  *n = int(Value(h, "AccelAxes", 3));
  return 0;
}
// The axis counts default to 3. A test that sets "CompassAxes" to 0 gets a board without a
// compass, since a stored 0 wins over the default.
QVS_EXPORT int CPhidgetSpatial_getGyroAxisCount(PhidgetHandle h, int* n) {
  *n = int(Value(h, "GyroAxes", 3));
  return 0;
}
QVS_EXPORT int CPhidgetSpatial_getCompassAxisCount(PhidgetHandle h, int* n) {
  *n = int(Value(h, "CompassAxes", 3));
  return 0;
}
QVS_EXPORT int CPhidgetSpatial_setDataRate(PhidgetHandle h, int ms) {
  Log("setDataRate(h%d,%d)", standin::IndexOf(h), ms);
  return 0;
}
QVS_EXPORT int CPhidgetSpatial_zeroGyro(PhidgetHandle h) {
  Log("zeroGyro(h%d)", standin::IndexOf(h));
  return 0;
}
// One sample (nine values) from a thread of the stand-in, in a batch of two.
QVS_EXPORT void qvs_fire_spatial(int handle, const double* v9) {
  standin::Handler hd = standin::Find(handle, "SpatialData");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  // The braces zero the whole sample, so fields that the loop does not fill have a known value.
  Sample s{};
  // Each pass fills one axis of all three vectors. For i = 1 it takes v9[1], v9[4] and v9[7].
  for (int i = 0; i < 3; ++i) {
    s.acceleration[i] = v9[i];
    s.angularRate[i] = v9[3 + i];
    s.magneticField[i] = v9[6 + i];
  }
  // The thread works on its own copy of the sample, so the caller's array may go away. mutable is
  // needed because the callback takes pointers it could write through.
  standin::OnThread(false, [=]() mutable {
    // The second sample of the batch is all zeros, so a program that used it in place of the first
    // would show zeros and not the values of the test.
    Sample other{};
    Sample* batch[2] = {&s, &other};
    reinterpret_cast<FnSpatial>(hd.fn)(As(h), hd.ctx, batch, 2);
  });
}

// ---- Output and identification boards
namespace {
using IRInfo = QvPhidgetIRCodeInfo;
using FnTag = PhidgetTagFn;
using FnIRCode = PhidgetIRCodeFn;
using FnIRLearn = PhidgetIRLearnFn;
}  // namespace
// Two boards share a call name here: the Analog setVoltage logs handle, index and value, while the
// LED one logs handle and value. Both RFID events, Tag and TagLost, are fired through
// qvs_fire_tag.
QVS_CREATE(Analog)
QVS_CREATE(LED)
QVS_CREATE(TextLCD)
QVS_CREATE(RFID)
QVS_CREATE(IR)
QVS_HANDLER(RFID, Tag, FnTag)
QVS_HANDLER(RFID, TagLost, FnTag)
QVS_HANDLER(IR, Code, FnIRCode)
QVS_HANDLER(IR, Learn, FnIRLearn)
QVS_SET_II(Analog, setEnabled)
QVS_SET_ID(Analog, setVoltage)
QVS_SET_II(LED, setDiscreteLED)
QVS_SET_II(RFID, setOutputState)
#define QVS_SET_I(Class, Call)                                            \
  QVS_EXPORT int CPhidget##Class##_##Call(PhidgetHandle h, int value) {           \
    Log(#Call "(h%d,%d)", standin::IndexOf(h), value);                    \
    return 0;                                                             \
  }
QVS_SET_I(LED, setVoltage)
QVS_SET_I(LED, setCurrentLimit)
QVS_SET_I(TextLCD, setCursorOn)
QVS_SET_I(TextLCD, setCursorBlink)
QVS_SET_I(TextLCD, setBacklight)
QVS_SET_I(TextLCD, setContrast)
QVS_SET_I(TextLCD, setBrightness)
QVS_SET_I(RFID, setAntennaOn)
QVS_SET_I(RFID, setLEDOn)
QVS_EXPORT int CPhidgetLED_getLEDCount(PhidgetHandle h, int* n) {
  *n = int(Value(h, "LEDCount", 64));
  return 0;
}
// The level is the test's value "LED<index>", 0 if unset. It does not follow setDiscreteLED, which
// only logs.
QVS_EXPORT int CPhidgetLED_getDiscreteLED(PhidgetHandle h, int index, int* level) {
  *level = int(Value(h, ("LED" + std::to_string(index)).c_str(), 0));
  return 0;
}
// This too answers the value of the test and does not follow setAntennaOn.
QVS_EXPORT int CPhidgetRFID_getAntennaOn(PhidgetHandle h, int* on) {
  *on = int(Value(h, "AntennaOn", 0));
  return 0;
}
QVS_EXPORT int CPhidgetTextLCD_setDisplayString(PhidgetHandle h, int row, char* text) {
  Log("setDisplayString(h%d,%d,%s)", standin::IndexOf(h), row, text ? text : "(null)");
  return 0;
}
QVS_EXPORT int CPhidgetTextLCD_setDisplayCharacter(PhidgetHandle h, int row, int column, unsigned char c) {
  Log("setDisplayCharacter(h%d,%d,%d,%c)", standin::IndexOf(h), row, column, c);
  return 0;
}
QVS_EXPORT int CPhidgetIR_Transmit(PhidgetHandle h, unsigned char* data, IRInfo* info) {
  std::string hex;
  char b[4];
  // Only whole bytes are logged, at most 64 of them: a bitCount of 32 gives four bytes or eight
  // hex digits, while 12 gives one byte and drops the other four bits.
  for (int i = 0; i < info->bitCount / 8 && i < 64; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    hex += b;
  }
  // The repeat list ends at its first zero or after 26 entries, so 100, 101, 102, 0 counts as 3.
  int repeats = 0;
  while (repeats < 26 && info->repeat[repeats]) ++repeats;
  // The mask is printed with a limit of 16 characters because it need not end in a zero; the one
  // made by qvs_fire_irlearn does not.
  Log("Transmit(h%d,%s,bits %d,repeats %d,min %d,mask %.16s,carrier %d,duty %d)", standin::IndexOf(h), hex.c_str(),
      info->bitCount, repeats, info->minRepeat, reinterpret_cast<const char*>(info->toggleMask), info->carrierFrequency,
      info->dutyCycle);
  return 0;
}
QVS_EXPORT void qvs_fire_tag(int handle, const char* name, const unsigned char* tag5) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  // The buffer is longer than the tag and zeroed, so the five bytes are followed by zeros. The
  // callback gets a copy of it.
  unsigned char t[8] = {};
  std::memcpy(t, tag5, 5);
  standin::OnThread(false, [=]() mutable { reinterpret_cast<FnTag>(hd.fn)(As(h), hd.ctx, t); });
}
QVS_EXPORT void qvs_fire_ircode(int handle, const unsigned char* data, int length, int bits, int repeat) {
  standin::Handler hd = standin::Find(handle, "Code");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  // The bytes are copied before the thread starts, so the caller's buffer need not last until the
  // callback runs.
  std::vector<unsigned char> d(data, data + length);
  standin::OnThread(false, [=]() mutable { reinterpret_cast<FnIRCode>(hd.fn)(As(h), hd.ctx, d.data(), length, bits, repeat); });
}
// A learned code: repeats nonzero repeat values (up to 26), a toggle mask of 16 'A's (no zero).
QVS_EXPORT void qvs_fire_irlearn(int handle, const unsigned char* data, int length, int repeats) {
  standin::Handler hd = standin::Find(handle, "Learn");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  std::vector<unsigned char> d(data, data + length);
  // Starting from zeros means that the repeat list has an end mark whenever fewer than 26 repeats
  // are asked for.
  IRInfo info{};
  // The code data, this count and the repeat list depend on the arguments. The other fields are
  // the same for each learned code.
  info.bitCount = length * 8;
  info.encoding = 2;
  info.length = 1;
  info.gap = 108000;
  info.trail = 560;
  info.header[0] = 9000;
  info.header[1] = 4500;
  info.one[0] = 560;
  info.one[1] = 1690;
  info.zero[0] = 560;
  info.zero[1] = 560;
  // The values start at 100, so none is zero and the list does not end early. With repeats = 3 it
  // holds 100, 101, 102 and then zeros, which CPhidgetIR_Transmit counts as 3 again.
  for (int i = 0; i < repeats && i < 26; ++i) info.repeat[i] = 100 + i;
  info.minRepeat = 1;
  std::memset(info.toggleMask, 'A', 16);
  info.carrierFrequency = 38000;
  info.dutyCycle = 33;
  // Data and info point into the copies held by the callback's thread, so a handler has to copy
  // what it wants to keep.
  standin::OnThread(false, [=]() mutable { reinterpret_cast<FnIRLearn>(hd.fn)(As(h), hd.ctx, d.data(), length, &info); });
}

// ---- Motion boards. Getters answer the values "<call>:<index>" the test set.
namespace {
using FnIL = PhidgetCbIL;
using FnII2 = PhidgetCbII;
// A test sets for example "getVelocity:0" for the first motor. A value that was not set reads as
// 0.
double Get(PhidgetHandle h, const char* call, int index) {
  return Value(h, (std::string(call) + ":" + std::to_string(index)).c_str(), 0);
}
}  // namespace
#define QVS_GET_D(Class, Call)                                                       \
  QVS_EXPORT int CPhidget##Class##_##Call(PhidgetHandle h, int index, double* v) {           \
    *v = Get(h, #Call, index);                                                       \
    return 0;                                                                        \
  }
// The return code can be set too, as in "getStopped:result", and holds for all indexes of the
// call. The value is written even when the code is not 0.
#define QVS_GET_I(Class, Call)                                                       \
  QVS_EXPORT int CPhidget##Class##_##Call(PhidgetHandle h, int index, int* v) {              \
    *v = int(Get(h, #Call, index));                                                  \
    return int(Value(h, #Call ":result", 0));                                        \
  }
// Positions pass through a double here and are cut to a whole number.
#define QVS_GET_L(Class, Call)                                                       \
  QVS_EXPORT int CPhidget##Class##_##Call(PhidgetHandle h, int index, long long* v) {        \
    *v = (long long)Get(h, #Call, index);                                            \
    return 0;                                                                        \
  }
// Counts are named after the call without an index and default to 4, not to the 0 of the other
// getters, so a board has channels before a test sets anything.
#define QVS_COUNT(Class, Call)                                                       \
  QVS_EXPORT int CPhidget##Class##_##Call(PhidgetHandle h, int* v) {                         \
    *v = int(Value(h, #Call, 4));                                                    \
    return 0;                                                                        \
  }
// PositionChange has three forms below: the stepper takes FnIL, the servo FnID and the encoder
// FnIII. The key is the same for all, so a test must choose the firing control by the class of the
// board.
QVS_CREATE(MotorControl)
QVS_CREATE(Stepper)
QVS_CREATE(AdvancedServo)
QVS_CREATE(Encoder)
QVS_HANDLER(MotorControl, VelocityChange, FnID)
QVS_HANDLER(MotorControl, InputChange, FnII2)
QVS_HANDLER(MotorControl, SensorUpdate, FnII2)
QVS_HANDLER(MotorControl, EncoderPositionChange, FnIII)
QVS_HANDLER(MotorControl, BackEMFUpdate, FnID)
QVS_HANDLER(Stepper, PositionChange, FnIL)
QVS_HANDLER(Stepper, VelocityChange, FnID)
QVS_HANDLER(Stepper, InputChange, FnII2)
QVS_HANDLER(AdvancedServo, PositionChange, FnID)
QVS_HANDLER(AdvancedServo, VelocityChange, FnID)
QVS_HANDLER(Encoder, PositionChange, FnIII)
QVS_HANDLER(Encoder, InputChange, FnII2)
QVS_COUNT(MotorControl, getMotorCount)
QVS_COUNT(Stepper, getMotorCount)
QVS_COUNT(AdvancedServo, getMotorCount)
QVS_COUNT(Encoder, getEncoderCount)
QVS_COUNT(Encoder, getInputCount)
QVS_GET_D(MotorControl, getVelocity)
QVS_GET_D(MotorControl, getAccelerationMin)
QVS_GET_D(MotorControl, getAccelerationMax)
QVS_GET_I(MotorControl, getEncoderPosition)
QVS_SET_ID(MotorControl, setVelocity)
QVS_SET_ID(MotorControl, setAcceleration)
QVS_SET_ID(MotorControl, setBraking)
QVS_SET_II(MotorControl, setEncoderPosition)
QVS_SET_II(MotorControl, setBackEMFSensingState)
QVS_GET_I(Stepper, getStopped)
QVS_GET_L(Stepper, getCurrentPosition)
QVS_GET_D(Stepper, getVelocity)
QVS_GET_D(Stepper, getVelocityMin)
QVS_GET_D(Stepper, getVelocityMax)
QVS_GET_D(Stepper, getAccelerationMin)
QVS_GET_D(Stepper, getAccelerationMax)
QVS_GET_D(Stepper, getCurrentMin)
QVS_GET_D(Stepper, getCurrentMax)
QVS_GET_L(Stepper, getPositionMin)
QVS_GET_L(Stepper, getPositionMax)
QVS_SET_II(Stepper, setEngaged)
QVS_SET_ID(Stepper, setVelocityLimit)
QVS_SET_ID(Stepper, setAcceleration)
QVS_SET_ID(Stepper, setCurrentLimit)
QVS_EXPORT int CPhidgetStepper_setTargetPosition(PhidgetHandle h, int index, long long v) {
  // The target is a long long, which the setter macros do not cover, and it needs %lld to be
  // logged in full.
  Log("setTargetPosition(h%d,%d,%lld)", standin::IndexOf(h), index, v);
  return 0;
}
// For the servo, setPositionMin and setPositionMax only log, while the getters of the same limits
// answer "getPositionMin:<index>" and "getPositionMax:<index>". A test that needs both to agree
// sets these values itself.
QVS_GET_I(AdvancedServo, getStopped)
QVS_GET_D(AdvancedServo, getVelocityMin)
QVS_GET_D(AdvancedServo, getVelocityMax)
QVS_GET_D(AdvancedServo, getAccelerationMin)
QVS_GET_D(AdvancedServo, getAccelerationMax)
QVS_GET_D(AdvancedServo, getPositionMin)
QVS_GET_D(AdvancedServo, getPositionMax)
QVS_SET_II(AdvancedServo, setServoType)
QVS_SET_II(AdvancedServo, setEngaged)
QVS_SET_II(AdvancedServo, setSpeedRampingOn)
QVS_SET_ID(AdvancedServo, setPosition)
QVS_SET_ID(AdvancedServo, setVelocityLimit)
QVS_SET_ID(AdvancedServo, setAcceleration)
QVS_SET_ID(AdvancedServo, setPositionMin)
QVS_SET_ID(AdvancedServo, setPositionMax)
QVS_GET_I(Encoder, getPosition)
QVS_GET_I(Encoder, getIndexPosition)
QVS_SET_II(Encoder, setEnabled)
QVS_SET_II(Encoder, setPosition)
QVS_EXPORT void qvs_fire_il(int handle, const char* name, int a, long long b) {
  // The stepper's PositionChange is the one handler of this form; the position is passed on as a
  // long long without going through a double.
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnIL>(hd.fn)(As(h), hd.ctx, a, b); });
}
