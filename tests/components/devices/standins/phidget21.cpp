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
