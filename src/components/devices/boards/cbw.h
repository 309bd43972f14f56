// Our declarations of the Measurement Computing Universal Library's C interface, as far as
// the USB-1208FS component calls it: board numbers and codes as int, 16-bit raw values, float
// engineering units; every call answers an error code (0: none). Entry points are resolved by
// name from the library that the "MCC Library" setting names (see core/libprobes.h).
#pragma once
#include <cstdint>

extern "C" {
typedef int (*CbDInFn)(int board, int portType, uint16_t* value);
typedef int (*CbAInFn)(int board, int channel, int range, uint16_t* value);
typedef int (*CbToEngUnitsFn)(int board, int range, uint16_t raw, float* value);
typedef int (*CbCInFn)(int board, int counter, uint16_t* value);
typedef int (*CbCLoadFn)(int board, int reg, uint32_t value);
typedef int (*CbDConfigPortFn)(int board, int portType, int direction);
typedef int (*CbSetConfigFn)(int infoType, int board, int device, int item, int value);
typedef int (*CbAOutFn)(int board, int channel, int range, uint16_t value);
typedef int (*CbDBitOutFn)(int board, int portType, int bit, uint16_t state);
}

namespace mcc {

enum : int { kPortA = 10, kPortB = 11, kDirIn = 2, kDirOut = 1, kAoutRange = 114 };

struct Api {
  CbDInFn dIn = nullptr;
  CbAInFn aIn = nullptr;
  CbToEngUnitsFn toEngUnits = nullptr;
  CbCInFn cIn = nullptr;
  CbCLoadFn cLoad = nullptr;
  CbDConfigPortFn dConfigPort = nullptr;
  CbSetConfigFn setConfig = nullptr;
  CbAOutFn aOut = nullptr;
  CbDBitOutFn dBitOut = nullptr;
};
// After a probe found the library: its entry points, or null when one is lacking.
const Api* GetApi();

}  // namespace mcc
