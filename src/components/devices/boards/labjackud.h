// Our declarations of the LabJack UD driver's C interface, as far as the U3 components call
// it: 32-bit handles, int IO types and channels, double values; every call answers 0 on
// success. Entry points are resolved by name from the library that the "LabJack Library"
// setting names (see core/libprobes.h); nothing is linked.
#pragma once

extern "C" {
typedef int (*LjOpenLabJackFn)(int deviceType, int connectionType, const char* address, int firstFound, int* handle);
typedef int (*LjEPutFn)(int handle, int ioType, int channel, double value, int x1);
typedef int (*LjAddRequestFn)(int handle, int ioType, int channel, double value, int x1, double userData);
typedef int (*LjGoOneFn)(int handle);
typedef int (*LjGetResultFn)(int handle, int ioType, int channel, double* value);
typedef int (*LjETCConfigFn)(int handle, int* enableTimers, int* enableCounters, int pinOffset, int clockBase,
                             int clockDivisor, int* timerModes, double* timerValues, int reserved1, int reserved2);
typedef int (*LjETCValuesFn)(int handle, int* readTimers, int* resetTimers, int* readCounters, int* resetCounters,
                             double* timerValues, double* counterValues, int reserved1, int reserved2);
typedef int (*LjEDACFn)(int handle, int channel, double volts, int binary, int reserved1, int reserved2);
typedef int (*LjEDOFn)(int handle, int channel, int state);
}

namespace labjack {

// The IO types and values the components pass.
enum : int {
  kDeviceU3 = 3,
  kConnectUsb = 1,
  kGetAinDiff = 15,
  kGetDigitalBit = 30,
  kGetAin = 10,
  kTemperatureChannel = 30,
  kPinConfigurationReset = 2017,
  kPutAnalogEnablePort = 2015,
};

struct Api {
  LjOpenLabJackFn openLabJack = nullptr;
  LjEPutFn ePut = nullptr;
  LjAddRequestFn addRequest = nullptr;
  LjGoOneFn goOne = nullptr;
  LjGetResultFn getResult = nullptr;
  LjETCConfigFn eTCConfig = nullptr;
  LjETCValuesFn eTCValues = nullptr;
  LjEDACFn eDAC = nullptr;
  LjEDOFn eDO = nullptr;
};
// The entry points from the loaded library (after a probe found it), or null when one is
// lacking (the family is then missing).
const Api* GetApi();

}  // namespace labjack
