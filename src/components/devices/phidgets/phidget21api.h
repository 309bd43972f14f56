// Our declarations of the Phidgets library's C interface, as far as the boards call it:
// opaque handles (one handle type; the library's per-class handles are the same pointer),
// int results that the components do not examine, callbacks with the context given when
// they were installed. Entry points are resolved by name from the library that the
// "Phidgets Library" setting names (see core/libprobes.h); nothing is linked. Every board's
// declarations are here, in one place: the types below, and the list of entry points with
// the type of each (QV_PHIDGET21_ENTRY_POINTS), from which the C prototypes are declared.
// The program resolves only listed names, each with its listed type (Resolve checks it);
// the test stand-in of the library includes this header, so a definition that differs
// from its prototype does not compile.
#pragma once
#include <type_traits>
#include <typeinfo>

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
typedef int (*PhidgetSetHandlerILFn)(PhidgetHandle h, PhidgetCbIL fn, void* ctx);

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
typedef int (*PhidgetSetTagHandlerFn)(PhidgetHandle h, PhidgetTagFn fn, void* ctx);
typedef int (*PhidgetSetIRCodeHandlerFn)(PhidgetHandle h, PhidgetIRCodeFn fn, void* ctx);
typedef int (*PhidgetSetIRLearnHandlerFn)(PhidgetHandle h, PhidgetIRLearnFn fn, void* ctx);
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

// Every entry point the boards call, with its type: X(name, pointer type).
#define QV_PHIDGET21_ENTRY_POINTS(X) \
  X(CPhidget_set_OnDetach_Handler, PhidgetSetHandlerFn) \
  X(CPhidget_set_OnAttach_Handler, PhidgetSetHandlerFn) \
  X(CPhidget_open, PhidgetOpenFn) \
  X(CPhidget_openRemote, PhidgetOpenRemoteFn) \
  X(CPhidget_openRemoteIP, PhidgetOpenRemoteIPFn) \
  X(CPhidget_close, PhidgetHandleFn) \
  X(CPhidget_getDeviceID, PhidgetGetIntFn) \
  X(CPhidget_delete, PhidgetHandleFn) \
  X(CPhidgetInterfaceKit_create, PhidgetCreateFn) \
  X(CPhidgetInterfaceKit_set_OnSensorChange_Handler, PhidgetSetIntIntHandlerFn) \
  X(CPhidgetInterfaceKit_set_OnInputChange_Handler, PhidgetSetIntIntHandlerFn) \
  X(CPhidgetInterfaceKit_setSensorChangeTrigger, PhidgetSetIndexedIntFn) \
  X(CPhidgetInterfaceKit_setOutputState, PhidgetSetIndexedIntFn) \
  X(CPhidgetTemperatureSensor_create, PhidgetCreateFn) \
  X(CPhidgetAccelerometer_create, PhidgetCreateFn) \
  X(CPhidgetBridge_create, PhidgetCreateFn) \
  X(CPhidgetFrequencyCounter_create, PhidgetCreateFn) \
  X(CPhidgetGPS_create, PhidgetCreateFn) \
  X(CPhidgetTemperatureSensor_set_OnTemperatureChange_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetAccelerometer_set_OnAccelerationChange_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetBridge_set_OnBridgeData_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetFrequencyCounter_set_OnCount_Handler, PhidgetSetHandlerIIIFn) \
  X(CPhidgetGPS_set_OnPositionChange_Handler, PhidgetSetHandlerDDDFn) \
  X(CPhidgetGPS_set_OnPositionFixStatusChange_Handler, PhidgetSetHandlerIFn) \
  X(CPhidgetTemperatureSensor_setThermocoupleType, PhidgetSetIndexedIntFn) \
  X(CPhidgetTemperatureSensor_setTemperatureChangeTrigger, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetAccelerometer_setAccelerationChangeTrigger, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetBridge_setEnabled, PhidgetSetIndexedIntFn) \
  X(CPhidgetBridge_setGain, PhidgetSetIndexedIntFn) \
  X(CPhidgetFrequencyCounter_setEnabled, PhidgetSetIndexedIntFn) \
  X(CPhidgetFrequencyCounter_setFilter, PhidgetSetIndexedIntFn) \
  X(CPhidgetFrequencyCounter_setTimeout, PhidgetSetIndexedIntFn) \
  X(CPhidgetBridge_setDataRate, PhidgetIntSetFn) \
  X(CPhidgetFrequencyCounter_reset, PhidgetIndexFn) \
  X(CPhidgetTemperatureSensor_getAmbientTemperature, PhidgetDoubleGetFn) \
  X(CPhidgetFrequencyCounter_getFrequency, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetFrequencyCounter_getTotalCount, PhidgetIndexedInt64GetFn) \
  X(CPhidgetFrequencyCounter_getTotalTime, PhidgetIndexedInt64GetFn) \
  X(CPhidgetGPS_getHeading, PhidgetDoubleGetFn) \
  X(CPhidgetGPS_getVelocity, PhidgetDoubleGetFn) \
  X(CPhidgetSpatial_create, PhidgetCreateFn) \
  X(CPhidgetSpatial_set_OnSpatialData_Handler, PhidgetSetSpatialHandlerFn) \
  X(CPhidgetSpatial_getAccelerationAxisCount, PhidgetGetIntFn) \
  X(CPhidgetSpatial_getGyroAxisCount, PhidgetGetIntFn) \
  X(CPhidgetSpatial_getCompassAxisCount, PhidgetGetIntFn) \
  X(CPhidgetSpatial_setDataRate, PhidgetIntSetFn) \
  X(CPhidgetSpatial_zeroGyro, PhidgetHandleFn) \
  X(CPhidgetAnalog_create, PhidgetCreateFn) \
  X(CPhidgetLED_create, PhidgetCreateFn) \
  X(CPhidgetTextLCD_create, PhidgetCreateFn) \
  X(CPhidgetRFID_create, PhidgetCreateFn) \
  X(CPhidgetIR_create, PhidgetCreateFn) \
  X(CPhidgetRFID_set_OnTag_Handler, PhidgetSetTagHandlerFn) \
  X(CPhidgetRFID_set_OnTagLost_Handler, PhidgetSetTagHandlerFn) \
  X(CPhidgetIR_set_OnCode_Handler, PhidgetSetIRCodeHandlerFn) \
  X(CPhidgetIR_set_OnLearn_Handler, PhidgetSetIRLearnHandlerFn) \
  X(CPhidgetAnalog_setEnabled, PhidgetSetIndexedIntFn) \
  X(CPhidgetAnalog_setVoltage, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetLED_setDiscreteLED, PhidgetSetIndexedIntFn) \
  X(CPhidgetRFID_setOutputState, PhidgetSetIndexedIntFn) \
  X(CPhidgetLED_setVoltage, PhidgetIntSetFn) \
  X(CPhidgetLED_setCurrentLimit, PhidgetIntSetFn) \
  X(CPhidgetTextLCD_setCursorOn, PhidgetIntSetFn) \
  X(CPhidgetTextLCD_setCursorBlink, PhidgetIntSetFn) \
  X(CPhidgetTextLCD_setBacklight, PhidgetIntSetFn) \
  X(CPhidgetTextLCD_setContrast, PhidgetIntSetFn) \
  X(CPhidgetTextLCD_setBrightness, PhidgetIntSetFn) \
  X(CPhidgetRFID_setAntennaOn, PhidgetIntSetFn) \
  X(CPhidgetRFID_setLEDOn, PhidgetIntSetFn) \
  X(CPhidgetLED_getLEDCount, PhidgetGetIntFn) \
  X(CPhidgetLED_getDiscreteLED, PhidgetIndexedIntGetFn) \
  X(CPhidgetRFID_getAntennaOn, PhidgetGetIntFn) \
  X(CPhidgetTextLCD_setDisplayString, PhidgetStringRowFn) \
  X(CPhidgetTextLCD_setDisplayCharacter, PhidgetCharFn) \
  X(CPhidgetIR_Transmit, PhidgetIRTransmitFn) \
  X(CPhidgetMotorControl_create, PhidgetCreateFn) \
  X(CPhidgetStepper_create, PhidgetCreateFn) \
  X(CPhidgetAdvancedServo_create, PhidgetCreateFn) \
  X(CPhidgetEncoder_create, PhidgetCreateFn) \
  X(CPhidgetMotorControl_set_OnVelocityChange_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetMotorControl_set_OnInputChange_Handler, PhidgetSetIntIntHandlerFn) \
  X(CPhidgetMotorControl_set_OnSensorUpdate_Handler, PhidgetSetIntIntHandlerFn) \
  X(CPhidgetMotorControl_set_OnEncoderPositionChange_Handler, PhidgetSetHandlerIIIFn) \
  X(CPhidgetMotorControl_set_OnBackEMFUpdate_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetStepper_set_OnPositionChange_Handler, PhidgetSetHandlerILFn) \
  X(CPhidgetStepper_set_OnVelocityChange_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetStepper_set_OnInputChange_Handler, PhidgetSetIntIntHandlerFn) \
  X(CPhidgetAdvancedServo_set_OnPositionChange_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetAdvancedServo_set_OnVelocityChange_Handler, PhidgetSetHandlerIDFn) \
  X(CPhidgetEncoder_set_OnPositionChange_Handler, PhidgetSetHandlerIIIFn) \
  X(CPhidgetEncoder_set_OnInputChange_Handler, PhidgetSetIntIntHandlerFn) \
  X(CPhidgetMotorControl_getMotorCount, PhidgetGetIntFn) \
  X(CPhidgetStepper_getMotorCount, PhidgetGetIntFn) \
  X(CPhidgetAdvancedServo_getMotorCount, PhidgetGetIntFn) \
  X(CPhidgetEncoder_getEncoderCount, PhidgetGetIntFn) \
  X(CPhidgetEncoder_getInputCount, PhidgetGetIntFn) \
  X(CPhidgetMotorControl_getVelocity, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetMotorControl_getAccelerationMin, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetMotorControl_getAccelerationMax, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetMotorControl_getEncoderPosition, PhidgetIndexedIntGetFn) \
  X(CPhidgetMotorControl_setVelocity, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetMotorControl_setAcceleration, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetMotorControl_setBraking, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetMotorControl_setEncoderPosition, PhidgetSetIndexedIntFn) \
  X(CPhidgetMotorControl_setBackEMFSensingState, PhidgetSetIndexedIntFn) \
  X(CPhidgetStepper_getStopped, PhidgetIndexedIntGetFn) \
  X(CPhidgetStepper_getCurrentPosition, PhidgetIndexedInt64GetFn) \
  X(CPhidgetStepper_getVelocity, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetStepper_getVelocityMin, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetStepper_getVelocityMax, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetStepper_getAccelerationMin, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetStepper_getAccelerationMax, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetStepper_getCurrentMin, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetStepper_getCurrentMax, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetStepper_getPositionMin, PhidgetIndexedInt64GetFn) \
  X(CPhidgetStepper_getPositionMax, PhidgetIndexedInt64GetFn) \
  X(CPhidgetStepper_setEngaged, PhidgetSetIndexedIntFn) \
  X(CPhidgetStepper_setVelocityLimit, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetStepper_setAcceleration, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetStepper_setCurrentLimit, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetStepper_setTargetPosition, PhidgetIdxInt64SetFn) \
  X(CPhidgetAdvancedServo_getStopped, PhidgetIndexedIntGetFn) \
  X(CPhidgetAdvancedServo_getVelocityMin, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetAdvancedServo_getVelocityMax, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetAdvancedServo_getAccelerationMin, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetAdvancedServo_getAccelerationMax, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetAdvancedServo_getPositionMin, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetAdvancedServo_getPositionMax, PhidgetIndexedDoubleGetFn) \
  X(CPhidgetAdvancedServo_setServoType, PhidgetSetIndexedIntFn) \
  X(CPhidgetAdvancedServo_setEngaged, PhidgetSetIndexedIntFn) \
  X(CPhidgetAdvancedServo_setSpeedRampingOn, PhidgetSetIndexedIntFn) \
  X(CPhidgetAdvancedServo_setPosition, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetAdvancedServo_setVelocityLimit, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetAdvancedServo_setAcceleration, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetAdvancedServo_setPositionMin, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetAdvancedServo_setPositionMax, PhidgetIndexedDoubleSetFn) \
  X(CPhidgetEncoder_getPosition, PhidgetIndexedIntGetFn) \
  X(CPhidgetEncoder_getIndexPosition, PhidgetIndexedIntGetFn) \
  X(CPhidgetEncoder_setEnabled, PhidgetSetIndexedIntFn) \
  X(CPhidgetEncoder_setPosition, PhidgetSetIndexedIntFn)

// The prototypes. The program never calls them directly (nothing is linked): it resolves the
// names; they make the type of each name known to the compiler.
#define QV_PHIDGET21_PROTOTYPE(name, Fn) std::remove_pointer_t<Fn> name;
QV_PHIDGET21_ENTRY_POINTS(QV_PHIDGET21_PROTOTYPE)
#undef QV_PHIDGET21_PROTOTYPE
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
// later calls read what was found. Main thread. With a type, the name must be listed in
// QV_PHIDGET21_ENTRY_POINTS with that type; without one, it must be listed. A name asked
// otherwise answers null and says so once on standard error (a fault of the program).
void* Symbol(const char* name);
void* Symbol(const char* name, const std::type_info& type);
template <class Fn>
Fn Resolve(const char* name) {
  return reinterpret_cast<Fn>(Symbol(name, typeid(Fn)));
}
// What Symbol found for the name before, never resolving: for the library's threads, where
// no message may be shown. Their names are resolved on the main thread when the handle is
// made; null when that did not find it.
void* ResolvedSymbol(const char* name, const std::type_info& type);
template <class Fn>
Fn Resolved(const char* name) {
  return reinterpret_cast<Fn>(ResolvedSymbol(name, typeid(Fn)));
}
// Whether the name is listed with this type (any type when null).
bool IsDeclaredEntryPoint(const char* name, const std::type_info* type);

}  // namespace phidgets
