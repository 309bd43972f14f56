// Our declarations of the Phidgets library's C interface, as far as the boards call it:
// opaque handles (one handle type; the library's per-class handles are the same pointer),
// int results that the components do not examine, callbacks with the context given when
// they were installed. Entry points are resolved by name from the library that the
// "Phidgets Library" setting names (see core/libprobes.h); nothing is linked. Every board's
// declarations are here, in one place.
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

// Measurement boards.
typedef int (*PhidgetIntDoubleFn)(PhidgetHandle h, void* ctx, int index, double value);
typedef int (*PhidgetIntIntIntFn)(PhidgetHandle h, void* ctx, int index, int a, int b);
typedef int (*PhidgetDoubleX3Fn)(PhidgetHandle h, void* ctx, double a, double b, double c);
typedef int (*PhidgetIntFn)(PhidgetHandle h, void* ctx, int value);
typedef int (*PhidgetSetHandlerIDFn)(PhidgetHandle h, PhidgetIntDoubleFn fn, void* ctx);
typedef int (*PhidgetSetHandlerIIIFn)(PhidgetHandle h, PhidgetIntIntIntFn fn, void* ctx);
typedef int (*PhidgetSetHandlerDDDFn)(PhidgetHandle h, PhidgetDoubleX3Fn fn, void* ctx);
typedef int (*PhidgetSetHandlerIFn)(PhidgetHandle h, PhidgetIntFn fn, void* ctx);
typedef int (*PhidgetIndexedDoubleSetFn)(PhidgetHandle h, int index, double value);
typedef int (*PhidgetDoubleGetFn)(PhidgetHandle h, double* value);
typedef int (*PhidgetIndexedDoubleGetFn)(PhidgetHandle h, int index, double* value);
typedef int (*PhidgetIndexedInt64GetFn)(PhidgetHandle h, int index, long long* value);
typedef int (*PhidgetIndexFn)(PhidgetHandle h, int index);

// Motion boards.
typedef int (*PhidgetCbID)(PhidgetHandle h, void* ctx, int index, double value);
typedef int (*PhidgetCbII)(PhidgetHandle h, void* ctx, int index, int value);
typedef int (*PhidgetCbIII)(PhidgetHandle h, void* ctx, int index, int a, int b);
typedef int (*PhidgetCbIL)(PhidgetHandle h, void* ctx, int index, long long value);
typedef int (*PhidgetIdxDoubleGetFn)(PhidgetHandle h, int index, double* value);
typedef int (*PhidgetIdxDoubleSetFn)(PhidgetHandle h, int index, double value);
typedef int (*PhidgetIdxIntGetFn)(PhidgetHandle h, int index, int* value);
typedef int (*PhidgetIdxInt64GetFn)(PhidgetHandle h, int index, long long* value);
typedef int (*PhidgetIdxInt64SetFn)(PhidgetHandle h, int index, long long value);

// Output and identification boards.
// The library's description of an IR code.
struct QvPhidgetIRCodeInfo {
  int bitCount;
  int encoding;
  int length;
  int gap;
  int trail;
  int header[2];
  int one[2];
  int zero[2];
  int repeat[26];
  int minRepeat;
  unsigned char toggleMask[16];
  int carrierFrequency;
  int dutyCycle;
};
typedef int (*PhidgetTagFn)(PhidgetHandle h, void* ctx, unsigned char* tag);
typedef int (*PhidgetIRCodeFn)(PhidgetHandle h, void* ctx, unsigned char* data, int length, int bitCount, int repeat);
typedef int (*PhidgetIRLearnFn)(PhidgetHandle h, void* ctx, unsigned char* data, int length, QvPhidgetIRCodeInfo* info);
typedef int (*PhidgetIRTransmitFn)(PhidgetHandle h, unsigned char* data, QvPhidgetIRCodeInfo* info);
typedef int (*PhidgetIndexedDoubleSetFn2)(PhidgetHandle h, int index, double value);
typedef int (*PhidgetIndexedIntGetFn)(PhidgetHandle h, int index, int* value);
typedef int (*PhidgetStringRowFn)(PhidgetHandle h, int row, char* text);
typedef int (*PhidgetCharFn)(PhidgetHandle h, int row, int column, unsigned char c);

// Spatial board.
// One sample as the library reports it.
struct QvPhidgetSpatialSample {
  double acceleration[3];
  double angularRate[3];
  double magneticField[3];
  struct {
    int seconds;
    int microseconds;
  } timestamp;
};
typedef int (*PhidgetSpatialDataFn)(PhidgetHandle h, void* ctx, QvPhidgetSpatialSample** samples, int count);
typedef int (*PhidgetSetSpatialHandlerFn)(PhidgetHandle h, PhidgetSpatialDataFn fn, void* ctx);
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
