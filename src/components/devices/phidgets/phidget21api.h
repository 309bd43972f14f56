// Our declarations of the Phidgets library's C interface, as far as the boards call it:
// opaque handles (one handle type; the library's per-class handles are the same pointer),
// int results that the components do not examine, callbacks with the context given when
// they were installed. Entry points are resolved by name from the library that the
// "Phidgets Library" setting names (see core/libprobes.h); nothing is linked.
#pragma once

extern "C" {
struct QvPhidget;
typedef QvPhidget* PhidgetHandle;

typedef int (*PhidgetEventFn)(PhidgetHandle h, void* ctx);
typedef int (*PhidgetIntIntFn)(PhidgetHandle h, void* ctx, int index, int value);

// Board base.
typedef int (*PhidgetSetHandlerFn)(PhidgetHandle h, PhidgetEventFn fn, void* ctx);
typedef int (*PhidgetOpenFn)(PhidgetHandle h, int serial);
typedef int (*PhidgetOpenRemoteFn)(PhidgetHandle h, int serial, const char* serverId, const char* password);
typedef int (*PhidgetOpenRemoteIPFn)(PhidgetHandle h, int serial, const char* address, int port,
                                     const char* password);
typedef int (*PhidgetHandleFn)(PhidgetHandle h);
typedef int (*PhidgetGetIntFn)(PhidgetHandle h, int* value);

// Class create calls (CPhidgetInterfaceKit_create ...).
typedef int (*PhidgetCreateFn)(PhidgetHandle* out);

// Interface kits.
typedef int (*PhidgetSetIntIntHandlerFn)(PhidgetHandle h, PhidgetIntIntFn fn, void* ctx);
typedef int (*PhidgetSetIndexedIntFn)(PhidgetHandle h, int index, int value);
typedef int (*PhidgetIntSetFn)(PhidgetHandle h, int value);
}

namespace phidgets {

// The base's entry points, resolved together.
struct BaseApi {
  PhidgetSetHandlerFn setOnDetach = nullptr;  // CPhidget_set_OnDetach_Handler
  PhidgetSetHandlerFn setOnAttach = nullptr;  // CPhidget_set_OnAttach_Handler
  PhidgetOpenFn open = nullptr;               // CPhidget_open
  PhidgetOpenRemoteFn openRemote = nullptr;   // CPhidget_openRemote
  PhidgetOpenRemoteIPFn openRemoteIP = nullptr;  // CPhidget_openRemoteIP
  PhidgetHandleFn close = nullptr;            // CPhidget_close
  PhidgetGetIntFn getDeviceID = nullptr;      // CPhidget_getDeviceID
  PhidgetHandleFn del = nullptr;              // CPhidget_delete
};

// The base's entry points from the loaded library, or null (after a probe found it; a
// lacking entry point makes the family missing).
const BaseApi* Base();
// One entry point of the loaded library, or null (the family is then missing). Each name is
// resolved once per loaded library (the first call may show the missing-library message);
// later calls read what was found. Main thread.
void* Symbol(const char* name);
template <class Fn>
Fn Resolve(const char* name) {
  return reinterpret_cast<Fn>(Symbol(name));
}
// What Symbol found for the name before, never resolving: for the library's threads, where
// no message may be shown. Their names are resolved on the main thread when the handle is
// made; null when that did not find it.
void* ResolvedSymbol(const char* name);
template <class Fn>
Fn Resolved(const char* name) {
  return reinterpret_cast<Fn>(ResolvedSymbol(name));
}

}  // namespace phidgets
