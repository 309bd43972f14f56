// Stand-in of the Phidgets library: the entry points our declarations name, each logged
// with its arguments; handlers are kept per handle and fired on the test's command from a
// thread of the stand-in. Built once whole and once without CPhidget_getDeviceID.
#include <cstring>

#include "standin_common.h"

using standin::Handle;
using standin::Log;

namespace {
using Fn0 = int (*)(void*, void*);
[[maybe_unused]] double Value(void* h, const char* name, double def) {
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  auto* p = static_cast<Handle*>(h);
  auto it = p->values.find(name);
  return it == p->values.end() ? def : it->second;
}
void SetHandler(void* h, const char* name, void* fn, void* ctx) {
  Log("set_%s(h%d)", name, standin::IndexOf(h));
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  if (h) static_cast<Handle*>(h)->handlers[name] = {fn, ctx};
}
const char* Str(const char* s) { return s ? s : "(null)"; }
}  // namespace

QVS_EXPORT int CPhidget_set_OnDetach_Handler(void* h, Fn0 fn, void* ctx) {
  SetHandler(h, "Detach", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
QVS_EXPORT int CPhidget_set_OnAttach_Handler(void* h, Fn0 fn, void* ctx) {
  SetHandler(h, "Attach", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
QVS_EXPORT int CPhidget_open(void* h, int serial) {
  Log("open(h%d,%d)", standin::IndexOf(h), serial);
  return 0;
}
QVS_EXPORT int CPhidget_openRemote(void* h, int serial, const char* server, const char* password) {
  Log("openRemote(h%d,%d,%s,%s)", standin::IndexOf(h), serial, Str(server), Str(password));
  return 0;
}
QVS_EXPORT int CPhidget_openRemoteIP(void* h, int serial, const char* address, int port, const char* password) {
  Log("openRemoteIP(h%d,%d,%s,%d,%s)", standin::IndexOf(h), serial, Str(address), port, Str(password));
  return 0;
}
QVS_EXPORT int CPhidget_close(void* h) {
  Log("close(h%d)", standin::IndexOf(h));
  return 0;
}
#ifndef QVS_LACK_GETDEVICEID
QVS_EXPORT int CPhidget_getDeviceID(void* h, int* id) {
  Log("getDeviceID(h%d)", standin::IndexOf(h));
  if (id) *id = int(Value(h, "DeviceID", 0));
  return 0;
}
#endif
QVS_EXPORT int CPhidget_delete(void* h) {
  Log("delete(h%d)", standin::IndexOf(h));
  std::lock_guard<std::recursive_mutex> g(standin::S().lock);
  if (h) static_cast<Handle*>(h)->deleted = true;
  return 0;
}

// ---- Control: attach and detach from a thread of the stand-in.
QVS_EXPORT void qvs_fire_attach(int handle, int detached) {
  standin::Handler hd = standin::Find(handle, "Attach");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  standin::OnThread(detached != 0, [=] { reinterpret_cast<Fn0>(hd.fn)(h, hd.ctx); });
}
QVS_EXPORT void qvs_fire_detach(int handle, int detached) {
  standin::Handler hd = standin::Find(handle, "Detach");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  standin::OnThread(detached != 0, [=] { reinterpret_cast<Fn0>(hd.fn)(h, hd.ctx); });
}
// A handle for the framework tests (a board class's create call does this in the library).
QVS_EXPORT int qvs_create(void** out) {
  Handle* h = standin::NewHandle("test");
  Log("create(h%d)", h->index);
  if (out) *out = h;
  return 0;
}

// ---- Interface kits
namespace {
using FnII = int (*)(void*, void*, int, int);
int MakeHandle(void** out, const char* kind) {
  Handle* h = standin::NewHandle(kind);
  Log("%s_create(h%d)", kind, h->index);
  if (out) *out = h;
  return 0;
}
}  // namespace

QVS_EXPORT int CPhidgetInterfaceKit_create(void** out) { return MakeHandle(out, "InterfaceKit"); }
QVS_EXPORT int CPhidgetInterfaceKit_set_OnSensorChange_Handler(void* h, FnII fn, void* ctx) {
  SetHandler(h, "SensorChange", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
QVS_EXPORT int CPhidgetInterfaceKit_set_OnInputChange_Handler(void* h, FnII fn, void* ctx) {
  SetHandler(h, "InputChange", reinterpret_cast<void*>(fn), ctx);
  return 0;
}
QVS_EXPORT int CPhidgetInterfaceKit_setSensorChangeTrigger(void* h, int index, int trigger) {
  Log("setSensorChangeTrigger(h%d,%d,%d)", standin::IndexOf(h), index, trigger);
  return 0;
}
QVS_EXPORT int CPhidgetInterfaceKit_setOutputState(void* h, int index, int state) {
  Log("setOutputState(h%d,%d,%d)", standin::IndexOf(h), index, state);
  return 0;
}

// ---- Control: a (handle, context, int, int) callback from a thread of the stand-in.
QVS_EXPORT void qvs_fire_ii(int handle, const char* name, int a, int b, int detached) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  standin::OnThread(detached != 0, [=] { reinterpret_cast<FnII>(hd.fn)(h, hd.ctx, a, b); });
}

// ---- Measurement boards
namespace {
using FnID = int (*)(void*, void*, int, double);
using FnIII = int (*)(void*, void*, int, int, int);
using FnDDD = int (*)(void*, void*, double, double, double);
using FnI = int (*)(void*, void*, int);
}  // namespace

#define QVS_CREATE(Class) \
  QVS_EXPORT int CPhidget##Class##_create(void** out) { return MakeHandle(out, #Class); }
#define QVS_HANDLER(Class, Name, Fn)                                                   \
  QVS_EXPORT int CPhidget##Class##_set_On##Name##_Handler(void* h, Fn fn, void* ctx) { \
    SetHandler(h, #Name, reinterpret_cast<void*>(fn), ctx);                            \
    return 0;                                                                          \
  }
#define QVS_SET_ID(Class, Call)                                                        \
  QVS_EXPORT int CPhidget##Class##_##Call(void* h, int index, double value) {          \
    Log(#Call "(h%d,%d,%g)", standin::IndexOf(h), index, value);                       \
    return 0;                                                                          \
  }
#define QVS_SET_II(Class, Call)                                                        \
  QVS_EXPORT int CPhidget##Class##_##Call(void* h, int index, int value) {             \
    Log(#Call "(h%d,%d,%d)", standin::IndexOf(h), index, value);                       \
    return 0;                                                                          \
  }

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

QVS_EXPORT int CPhidgetBridge_setDataRate(void* h, int ms) {
  Log("setDataRate(h%d,%d)", standin::IndexOf(h), ms);
  return 0;
}
QVS_EXPORT int CPhidgetFrequencyCounter_reset(void* h, int index) {
  Log("reset(h%d,%d)", standin::IndexOf(h), index);
  return 0;
}
QVS_EXPORT int CPhidgetTemperatureSensor_getAmbientTemperature(void* h, double* v) {
  *v = Value(h, "Ambient", 0);
  return 0;
}
QVS_EXPORT int CPhidgetFrequencyCounter_getFrequency(void* h, int index, double* v) {
  *v = Value(h, ("Frequency" + std::to_string(index)).c_str(), 0);
  return 0;
}
QVS_EXPORT int CPhidgetFrequencyCounter_getTotalCount(void* h, int index, long long* v) {
  *v = (long long)Value(h, ("TotalCount" + std::to_string(index)).c_str(), 0);
  return 0;
}
QVS_EXPORT int CPhidgetFrequencyCounter_getTotalTime(void* h, int index, long long* v) {
  *v = (long long)Value(h, ("TotalTime" + std::to_string(index)).c_str(), 0);
  return 0;
}
QVS_EXPORT int CPhidgetGPS_getHeading(void* h, double* v) {
  *v = Value(h, "Heading", 0);
  return 0;
}
QVS_EXPORT int CPhidgetGPS_getVelocity(void* h, double* v) {
  *v = Value(h, "Velocity", 0);
  return 0;
}

QVS_EXPORT void qvs_fire_id(int handle, const char* name, int a, double b) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnID>(hd.fn)(h, hd.ctx, a, b); });
}
QVS_EXPORT void qvs_fire_iii(int handle, const char* name, int a, int b, int c) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnIII>(hd.fn)(h, hd.ctx, a, b, c); });
}
QVS_EXPORT void qvs_fire_ddd(int handle, const char* name, double a, double b, double c) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnDDD>(hd.fn)(h, hd.ctx, a, b, c); });
}
QVS_EXPORT void qvs_fire_i(int handle, const char* name, int a) {
  standin::Handler hd = standin::Find(handle, name);
  Handle* h = standin::ByIndex(handle);
  if (hd.fn && h) standin::OnThread(false, [=] { reinterpret_cast<FnI>(hd.fn)(h, hd.ctx, a); });
}

// ---- Spatial board
namespace {
struct Sample {
  double acceleration[3], angularRate[3], magneticField[3];
  int seconds, microseconds;
};
using FnSpatial = int (*)(void*, void*, Sample**, int);
}  // namespace
QVS_CREATE(Spatial)
QVS_HANDLER(Spatial, SpatialData, FnSpatial)
QVS_EXPORT int CPhidgetSpatial_getAccelerationAxisCount(void* h, int* n) {
  *n = int(Value(h, "AccelAxes", 3));
  return 0;
}
QVS_EXPORT int CPhidgetSpatial_getGyroAxisCount(void* h, int* n) {
  *n = int(Value(h, "GyroAxes", 3));
  return 0;
}
QVS_EXPORT int CPhidgetSpatial_getCompassAxisCount(void* h, int* n) {
  *n = int(Value(h, "CompassAxes", 3));
  return 0;
}
QVS_EXPORT int CPhidgetSpatial_setDataRate(void* h, int ms) {
  Log("setDataRate(h%d,%d)", standin::IndexOf(h), ms);
  return 0;
}
QVS_EXPORT int CPhidgetSpatial_zeroGyro(void* h) {
  Log("zeroGyro(h%d)", standin::IndexOf(h));
  return 0;
}
// One sample (nine values) from a thread of the stand-in, in a batch of two.
QVS_EXPORT void qvs_fire_spatial(int handle, const double* v9) {
  standin::Handler hd = standin::Find(handle, "SpatialData");
  Handle* h = standin::ByIndex(handle);
  if (!hd.fn || !h) return;
  Sample s{};
  for (int i = 0; i < 3; ++i) {
    s.acceleration[i] = v9[i];
    s.angularRate[i] = v9[3 + i];
    s.magneticField[i] = v9[6 + i];
  }
  standin::OnThread(false, [=]() mutable {
    Sample other{};
    Sample* batch[2] = {&s, &other};
    reinterpret_cast<FnSpatial>(hd.fn)(h, hd.ctx, batch, 2);
  });
}
